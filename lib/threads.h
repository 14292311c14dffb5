// Worker threads of signing and key generation: how many to use, and the
// capture of the inversion's diagnostic lines on a worker. Internal to the
// library.
#pragma once
#include <string>

// zor_thread_count is the number of threads signing and key generation use:
// the value of zor_set_threads if one was set, else ZOR_THREADS when it is a
// decimal 1-256, else the CPUs the process may run on, at most 8.
namespace zor {

unsigned zor_thread_count();

// zor_diag prints a diagnostic line of the inversion on standard output, or
// appends it to the calling thread's capture when one is set.
void zor_diag(const char* line);
// zor_diag_capture sends the calling thread's diagnostics to |sink| (nullptr
// prints them again).
void zor_diag_capture(std::string* sink);

}  // namespace zor
