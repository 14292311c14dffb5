// Worker threads of signing and key generation: how many to use. Internal
// to the library.
#pragma once

// zor_thread_count is the number of threads signing and key generation use:
// the value of zor_set_threads if one was set, else ZOR_THREADS when it is a
// decimal 1-256, else the CPUs the process may run on, at most 8.
namespace zor {

unsigned zor_thread_count();

}  // namespace zor
