// Diagnostic lines on standard error; see diag.h.
#include "diag.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame.h"

namespace diag {

namespace {
const char* g_program = "zor";
}

void set_program(const char* name) {
  g_program = name;
}

const char* program() {
  return g_program;
}

void line(const std::string& what) {
  fprintf(stderr, "%s: %s\n", g_program, what.c_str());
}

void file(const char* path, const std::string& reason) {
  fprintf(stderr, "%s: %s: %s\n", g_program, path, reason.c_str());
}

void file_errno(const char* path, int err) {
  file(path, err != 0 ? strerror(err) : "cannot be read");
}

void fail(const char* msg, const char* path, const std::string& reason) {
  puts(msg);
  fflush(stdout);  // the message comes first, as on a terminal
  file(path, reason);
  frame::finish(-1);
}

void fail_errno(const char* msg, const char* path, int err) {
  fail(msg, path, err != 0 ? strerror(err) : "cannot be read");
}

void output_failure(const char* path, int err) {
  // What is at the path says more than a stale errno: the writer refuses a
  // symbolic link or a directory there without a system error.
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
    file(path, "is a symbolic link, which is never written through");
  else if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode))
    file(path, strerror(EISDIR));
  else
    file(path, err != 0 ? strerror(err) : "cannot be written");
}

}  // namespace diag
