// The text byte_fdump writes, taken from a memory stream.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "utils.h"

namespace zor_test {

// dump_text returns what byte_fdump writes for the |n| bytes at |v| under
// |label|, and its result in |*result|.
inline std::string dump_text(const char* label, const unsigned char* v, size_t n, int* result) {
  char* text = nullptr;
  size_t size = 0;
  FILE* fp = open_memstream(&text, &size);
  *result = zor::byte_fdump(fp, label, v, static_cast<unsigned>(n));
  std::fclose(fp);
  std::string s(text, size);
  std::free(text);
  return s;
}

}  // namespace zor_test
