// Worker thread count for key generation and signing.
#pragma once

// zor_thread_count returns the number of threads a call may use: ZOR_THREADS
// when it is a decimal 1-256, else the CPUs the process may run on, at most
// 8; never 0.
unsigned zor_thread_count();
