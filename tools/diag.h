// Diagnostic lines of the programs: after a failure's message on standard
// output, one line on standard error names the file and says why, as
// "zor-verify: pk.txt: No such file or directory" (the program, the path as
// given, the system's reason or what the file holds instead).
#pragma once

#include <string>

namespace diag {

// set_program names the program that the lines begin with.
void set_program(const char* name);
const char* program();

// line prints "<program>: <what>" and a line break on standard error.
void line(const std::string& what);

// file prints "<program>: <path>: <reason>".
void file(const char* path, const std::string& reason);

// file_errno prints the system's reason for |err| (a generic text for 0).
void file_errno(const char* path, int err);

// fail prints |msg| on standard output, then the line for |path|, and ends
// the run with -1.
[[noreturn]] void fail(const char* msg, const char* path, const std::string& reason);
[[noreturn]] void fail_errno(const char* msg, const char* path, int err);

// output_failure prints the line for a key or signature file that could not
// be replaced: |err| is errno right after the failed write.
void output_failure(const char* path, int err);

}  // namespace diag
