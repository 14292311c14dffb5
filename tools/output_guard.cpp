// The -o check of zor-sign; see output_guard.h.
#include "output_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "keyfile.h"

namespace keyfile {

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// starts_with_key_label: the text before the first "=" of |head|, without
// the blanks before the "=", is a key record's label.
bool starts_with_key_label(std::string_view head) {
  const size_t eq = head.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view label = head.substr(0, eq);
  while (!label.empty() && (label.back() == ' ' || label.back() == '\t')) label.remove_suffix(1);
  for (const char* key : {kPublicKeyLabel, kSecretKeyLabel, kEncryptedSecretKeyLabel})
    if (label == key) return true;
  return false;
}

// Enough for the longest key label and its " =".
constexpr size_t kHead = 64;

// holds_key reads the beginning of the regular file |path| without waiting
// (a FIFO swapped in meanwhile is not read): true when it begins with a key
// record or cannot be read.
bool holds_key(const char* path) {
  const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  char head[kHead];
  size_t got = 0;
  bool failed = false;
  while (got < sizeof head) {
    const ssize_t n = read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    got += static_cast<size_t>(n);
  }
  close(fd);
  return failed || starts_with_key_label(std::string_view(head, got));
}

}  // namespace

const char* output_refused(const char* out, const std::vector<const char*>& inputs) {
  struct stat ost;
  if (stat(out, &ost) != 0) return nullptr;  // a new file (or a dangling link, refused later)
  for (const char* in : inputs) {
    struct stat ist;
    const bool stated = strcmp(in, "-") == 0 ? fstat(STDIN_FILENO, &ist) == 0 : stat(in, &ist) == 0;
    if (stated && same_file(ost, ist)) return kOutputIsInput;
  }
  if (S_ISREG(ost.st_mode) && holds_key(out)) return kOutputHoldsKey;
  return nullptr;
}

}  // namespace keyfile
