// The key-file writer seen through its table of file operations: the
// temporaries are made exclusively and never through a link, each is synced
// before it is renamed, the secret key reaches its path before the public
// key, and the directory is synced after the renames; a failure at each
// step leaves the old pair as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "keyfile.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zor_test::read_file;
using zor_test::TempDir;

// One call through the table. Files are named by role: "pk" and "sk" (the
// paths), "tmp1", "tmp2" (temporaries in creation order), "dir:NAME".
struct Call {
  std::string op;  // open, sync, rename, rename2, lock
  std::string name, to;
  int flags = 0;
  bool ok = false;
};

// Watch puts hooks into the table for its lifetime and records every call;
// the call |fail_op| on |fail_name| fails with EIO instead of running.
class Watch {
 public:
  Watch(std::string fail_op = "", std::string fail_name = "")
      : fail_op_(std::move(fail_op)),
        fail_name_(std::move(fail_name)),
        saved_(keyfile::file_ops()) {
    current_ = this;
    keyfile::file_ops() = {open_at, sync, rename_at, rename_at2, lock};
  }
  ~Watch() {
    keyfile::file_ops() = saved_;
    current_ = nullptr;
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  const std::vector<Call>& calls() const { return calls_; }

 private:
  std::string role(const char* name) {
    const std::string n = name;
    if (n.rfind(".zor-", 0) == 0) {
      if (temps_.count(n) == 0) temps_[n] = "tmp" + std::to_string(temps_.size() + 1);
      return temps_[n];
    }
    if (n == "pk" || n == "sk") return n;
    return "dir:" + fs::path(n).filename().string();
  }
  std::string fd_role(int fd) { return fds_.count(fd) ? fds_[fd] : "fd?"; }
  bool fails(const Call& c) {
    if (c.op != fail_op_ || c.name != fail_name_) return false;
    calls_.push_back(c);
    errno = EIO;
    return true;
  }

  static int open_at(int dir, const char* name, int flags, mode_t mode) {
    Call c{"open", current_->role(name), "", flags, false};
    if (current_->fails(c)) return -1;
    const int fd = openat(dir, name, flags, mode);
    c.ok = fd >= 0;
    if (fd >= 0) current_->fds_[fd] = c.name;
    current_->calls_.push_back(c);
    return fd;
  }
  static int sync(int fd) {
    Call c{"sync", current_->fd_role(fd), "", 0, false};
    if (current_->fails(c)) return -1;
    c.ok = fsync(fd) == 0;
    current_->calls_.push_back(c);
    return c.ok ? 0 : -1;
  }
  static int rename_at(int fd, const char* from, int to_fd, const char* to) {
    Call c{"rename", current_->role(from), current_->role(to), 0, false};
    if (current_->fails(c)) return -1;
    c.ok = renameat(fd, from, to_fd, to) == 0;
    current_->calls_.push_back(c);
    return c.ok ? 0 : -1;
  }
  static int rename_at2(int fd, const char* from, int to_fd, const char* to, unsigned flags) {
    Call c{"rename2", current_->role(from), current_->role(to), static_cast<int>(flags), false};
    if (current_->fails(c)) return -1;
    const int r = renameat2(fd, from, to_fd, to, flags);
    c.ok = r == 0;
    const int err = errno;
    current_->calls_.push_back(c);
    errno = err;
    return r;
  }
  static int lock(int fd, int op) {
    Call c{"lock", current_->fd_role(fd), "", op, false};
    if (current_->fails(c)) return -1;
    c.ok = flock(fd, op) == 0;
    current_->calls_.push_back(c);
    return c.ok ? 0 : -1;
  }

  static Watch* current_;
  std::string fail_op_, fail_name_;
  keyfile::FileOps saved_;
  std::vector<Call> calls_;
  std::map<std::string, std::string> temps_;
  std::map<int, std::string> fds_;
};
Watch* Watch::current_ = nullptr;

const unsigned char kPkData[] = {0x01, 0x23, 0x45};
const unsigned char kSkData[] = {0xfe, 0xdc};
const unsigned char kOldPk[] = {0x99, 0x98, 0x97};
const unsigned char kOldSk[] = {0x96, 0x95};

keyfile::Record pk_record(const std::string& path, const unsigned char* data = kPkData) {
  return {path.c_str(), "pk", data, 3, 0644, "pk open", "pk write"};
}
keyfile::Record sk_record(const std::string& path, const unsigned char* data = kSkData) {
  return {path.c_str(), "sk", data, 2, 0600, "sk open", "sk write"};
}

// The calls of a successful write in the order that makes it safe.
void expect_safe_order(const std::vector<Call>& calls) {
  std::set<std::string> synced;
  bool sk_in = false, pk_in = false;
  size_t last_rename = 0;
  for (size_t i = 0; i < calls.size(); i++) {
    const Call& c = calls[i];
    SCOPED_TRACE("call " + std::to_string(i) + ": " + c.op + " " + c.name);
    if (c.op == "open" && (c.flags & O_CREAT)) {
      EXPECT_EQ(c.flags & (O_EXCL | O_NOFOLLOW), O_EXCL | O_NOFOLLOW) << "a temporary";
    }
    if (c.op == "sync" && c.ok) synced.insert(c.name);
    if ((c.op == "rename" || c.op == "rename2") && c.ok && c.to == "pk") {
      EXPECT_EQ(synced.count(c.name), 1u) << "renamed before it was synced";
      EXPECT_TRUE(sk_in) << "the public key is in place before the secret key";
      pk_in = true;
      last_rename = i;
    }
    if ((c.op == "rename" || c.op == "rename2") && c.ok && c.to == "sk") {
      EXPECT_EQ(synced.count(c.name), 1u) << "renamed before it was synced";
      sk_in = true;
      last_rename = i;
    }
  }
  EXPECT_TRUE(pk_in && sk_in);
  bool dir_synced = false;
  for (size_t i = last_rename + 1; i < calls.size(); i++)
    dir_synced |= calls[i].op == "sync" && calls[i].name.rfind("dir:", 0) == 0;
  EXPECT_TRUE(dir_synced) << "no directory sync after the renames";
}

std::string record_text(const char* label, const unsigned char* v, size_t n) {
  static const char* kHex = "0123456789abcdef";
  std::string s = std::string(label) + " = ";
  for (size_t i = 0; i < n; i++) s += {kHex[v[i] >> 4], kHex[v[i] & 15]};
  return s;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A new pair, a pair over an old one, and a pair in two directories.
TEST(KeyFileOps, PairGoesInSafely) {
  for (const bool old : {false, true})
    for (const bool two_dirs : {false, true}) {
      SCOPED_TRACE(std::string(old ? "over an old pair" : "new pair") +
                   (two_dirs ? ", two directories" : ""));
      TempDir dir;
      const fs::path pk_dir = two_dirs ? dir.path("a") : dir.path();
      const fs::path sk_dir = two_dirs ? dir.path("b") : dir.path();
      fs::create_directories(pk_dir);
      fs::create_directories(sk_dir);
      const std::string pk = (pk_dir / "pk").string(), sk = (sk_dir / "sk").string();
      if (old) {
        ASSERT_EQ(keyfile::write_pair(pk_record(pk, kOldPk), sk_record(sk, kOldSk)), nullptr);
      }
      const Watch watch;
      ASSERT_EQ(keyfile::write_pair(pk_record(pk), sk_record(sk)), nullptr);
      expect_safe_order(watch.calls());
      EXPECT_EQ(read_file(pk), record_text("pk", kPkData, 3));
      EXPECT_EQ(read_file(sk), record_text("sk", kSkData, 2));
      EXPECT_EQ(names_in(pk_dir).count("pk"), 1u);
      EXPECT_EQ(names_in(pk_dir).size() + names_in(sk_dir).size(), two_dirs ? 2u : 4u)
          << "a temporary is left";
    }
}

// Each step failing once over an old pair: the message, and the old pair
// untouched. A failed lock or directory sync does not fail the write (the
// renames are atomic without the lock; after them the pair is in place).
TEST(KeyFileOps, FailureAtEachStep) {
  const struct {
    const char* op;
    const char* name;
    const char* message;  // nullptr: the write succeeds
  } rows[] = {
      {"open", "tmp1", "pk open"},  {"open", "tmp2", "sk open"},     {"sync", "tmp1", "pk write"},
      {"sync", "tmp2", "sk write"}, {"rename2", "tmp2", "sk write"}, {"rename", "tmp1", "pk write"},
      {"lock", "dir:", nullptr},    {"sync", "dir:", nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.op) + " " + r.name);
    TempDir dir;
    const std::string pk = dir.path("pk").string(), sk = dir.path("sk").string();
    ASSERT_EQ(keyfile::write_pair(pk_record(pk, kOldPk), sk_record(sk, kOldSk)), nullptr);
    const std::string fail_name =
        std::string(r.name) == "dir:" ? "dir:" + dir.path().filename().string() : r.name;
    const char* got;
    {
      const Watch watch(r.op, fail_name);
      got = keyfile::write_pair(pk_record(pk), sk_record(sk));
      bool failed = false;
      for (const Call& c : watch.calls()) failed |= c.op == r.op && c.name == fail_name;
      EXPECT_TRUE(failed) << "the step was never reached";
    }
    if (r.message == nullptr) {
      EXPECT_EQ(got, nullptr);
      EXPECT_EQ(read_file(pk), record_text("pk", kPkData, 3));
      EXPECT_EQ(read_file(sk), record_text("sk", kSkData, 2));
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, r.message);
      EXPECT_EQ(read_file(pk), record_text("pk", kOldPk, 3));
      EXPECT_EQ(read_file(sk), record_text("sk", kOldSk, 2));
    }
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"pk", "sk"})) << "a temporary is left";
  }
}

}  // namespace
