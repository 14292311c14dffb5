// The key-file writer seen through its table of file operations: the
// temporaries are unnamed (or made exclusively, never through a link), each
// is synced before it is named and renamed, the secret key reaches its path
// before the public key, and the directory is synced after the renames; a
// failure at each step leaves the old pair as it was, and a pair in place is
// taken back or kept whole on file systems with and without exchange and
// hard links.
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
// paths), "pk.tmp" and "sk.tmp" (their temporaries, told apart by the mode
// of the record: 0600 is the secret key's), "bak" (a backup name of an old
// file), "dir:NAME". A call that makes a temporary is "tmpfile" (unnamed,
// O_TMPFILE) or "create" (named); "link" gives a name to a file.
struct Call {
  std::string op;  // open, tmpfile, create, sync, rename, rename2, link, lock
  std::string name, to;
  int flags = 0;
  bool ok = false;
};

// A call that fails instead of running: |op| on |name|, with |err|.
struct Fault {
  std::string op, name;
  int err = EIO;
};

// Watch puts hooks into the table for its lifetime and records every call;
// the calls named in |faults| fail.
class Watch {
 public:
  explicit Watch(std::vector<Fault> faults = {})
      : faults_(std::move(faults)), saved_(keyfile::file_ops()) {
    current_ = this;
    keyfile::file_ops() = {open_at, sync, rename_at, rename_at2, lock, link_at};
  }
  Watch(std::string fail_op, std::string fail_name)
      : Watch(std::vector<Fault>{{std::move(fail_op), std::move(fail_name)}}) {}
  ~Watch() {
    keyfile::file_ops() = saved_;
    current_ = nullptr;
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  const std::vector<Call>& calls() const { return calls_; }
  bool reached(const Fault& f) const {
    for (const Call& c : calls_)
      if (c.op == f.op && c.name == f.name) return true;
    return false;
  }

 private:
  std::string role(const char* name) {
    const std::string n = name;
    if (names_.count(n)) return names_[n];
    if (n == "pk" || n == "sk") return n;
    if (n.rfind(".zor-", 0) == 0) return "bak";
    return "dir:" + fs::path(n).filename().string();
  }
  std::string fd_role(int fd) { return fds_.count(fd) ? fds_[fd] : "fd?"; }
  bool fails(const Call& c) {
    for (const Fault& f : faults_)
      if (c.op == f.op && c.name == f.name) {
        calls_.push_back(c);
        errno = f.err;
        return true;
      }
    return false;
  }
  // record keeps errno for the caller.
  void record(const Call& c) {
    const int err = errno;
    calls_.push_back(c);
    errno = err;
  }

  static int open_at(int dir, const char* name, int flags, mode_t mode) {
    Watch& w = *current_;
    const std::string temp_role = (mode & 0077) == 0 ? "sk.tmp" : "pk.tmp";
    Call c{"open", w.role(name), "", flags, false};
    if ((flags & O_TMPFILE) == O_TMPFILE) c = {"tmpfile", temp_role, "", flags, false};
    if (flags & O_CREAT) c = {"create", temp_role, "", flags, false};
    if (w.fails(c)) return -1;
    const int fd = openat(dir, name, flags, mode);
    c.ok = fd >= 0;
    if (fd >= 0) w.fds_[fd] = c.name;
    if (fd >= 0 && c.op == "create") w.names_[name] = c.name;
    w.record(c);
    return fd;
  }
  static int sync(int fd) {
    Call c{"sync", current_->fd_role(fd), "", 0, false};
    if (current_->fails(c)) return -1;
    c.ok = fsync(fd) == 0;
    current_->record(c);
    return c.ok ? 0 : -1;
  }
  static int rename_at(int fd, const char* from, int to_fd, const char* to) {
    Call c{"rename", current_->role(from), current_->role(to), 0, false};
    if (current_->fails(c)) return -1;
    c.ok = renameat(fd, from, to_fd, to) == 0;
    current_->record(c);
    return c.ok ? 0 : -1;
  }
  static int rename_at2(int fd, const char* from, int to_fd, const char* to, unsigned flags) {
    Call c{"rename2", current_->role(from), current_->role(to), static_cast<int>(flags), false};
    if (current_->fails(c)) return -1;
    c.ok = renameat2(fd, from, to_fd, to, flags) == 0;
    current_->record(c);
    return c.ok ? 0 : -1;
  }
  static int link_at(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    Watch& w = *current_;
    const std::string f = from;
    const std::string proc = "/proc/self/fd/";
    const std::string name =
        f.rfind(proc, 0) == 0 ? w.fd_role(std::stoi(f.substr(proc.size()))) : w.role(from);
    Call c{"link", name, w.role(to), flags, false};
    if (w.fails(c)) return -1;
    c.ok = linkat(from_dir, from, to_dir, to, flags) == 0;
    if (c.ok && c.to == "bak" && name.find(".tmp") != std::string::npos) w.names_[to] = name;
    w.record(c);
    return c.ok ? 0 : -1;
  }
  static int lock(int fd, int op) {
    Call c{"lock", current_->fd_role(fd), "", op, false};
    if (current_->fails(c)) return -1;
    c.ok = flock(fd, op) == 0;
    current_->record(c);
    return c.ok ? 0 : -1;
  }

  static Watch* current_;
  std::vector<Fault> faults_;
  keyfile::FileOps saved_;
  std::vector<Call> calls_;
  std::map<std::string, std::string> names_;  // temporary names -> roles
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

// The calls of a successful write in the order that makes it safe: each
// temporary made unnamed (without O_EXCL, which would keep it from getting a
// name) or exclusively, synced before it goes in, named only just before it
// goes in, the secret key in before the public key, and a directory sync
// after the renames.
void expect_safe_order(const std::vector<Call>& calls) {
  std::set<std::string> synced;
  bool sk_in = false, pk_in = false;
  size_t last_rename = 0;
  for (size_t i = 0; i < calls.size(); i++) {
    const Call& c = calls[i];
    SCOPED_TRACE("call " + std::to_string(i) + ": " + c.op + " " + c.name);
    if (c.op == "create") {
      EXPECT_EQ(c.flags & (O_EXCL | O_NOFOLLOW), O_EXCL | O_NOFOLLOW) << "a named temporary";
    }
    if (c.op == "tmpfile") {
      EXPECT_EQ(c.flags & O_EXCL, 0) << "an unnamed temporary";
    }
    if (c.op == "sync" && c.ok) synced.insert(c.name);
    const bool at_path = c.to == "pk" || c.to == "sk";
    if (c.op == "link" && c.ok && c.name.find(".tmp") != std::string::npos && !at_path) {
      EXPECT_EQ(synced.count(c.name), 1u) << "named before it was synced";
      ASSERT_LT(i + 1, calls.size());
      EXPECT_EQ(calls[i + 1].name, c.name) << "named long before it goes in";
    }
    const bool in = (c.op == "rename" || c.op == "rename2" || c.op == "link") && c.ok && at_path;
    if (in && c.to == "pk") {
      EXPECT_EQ(synced.count(c.name), 1u) << "renamed before it was synced";
      EXPECT_TRUE(sk_in) << "the public key is in place before the secret key";
      pk_in = true;
      last_rename = i;
    }
    if (in && c.to == "sk") {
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
// renames are atomic without the lock; after them the pair is in place), nor
// does a refused unnamed temporary or a refused name for it: a named
// temporary is written instead.
TEST(KeyFileOps, FailureAtEachStep) {
  const struct {
    std::vector<Fault> faults;
    const char* message;  // nullptr: the write succeeds
  } rows[] = {
      {{{"tmpfile", "pk.tmp"}, {"create", "pk.tmp"}}, "pk open"},
      {{{"tmpfile", "sk.tmp"}, {"create", "sk.tmp"}}, "sk open"},
      {{{"sync", "pk.tmp"}}, "pk write"},
      {{{"sync", "sk.tmp"}}, "sk write"},
      {{{"rename2", "sk.tmp"}}, "sk write"},
      {{{"rename2", "pk.tmp"}}, "pk write"},
      {{{"lock", "dir:"}}, nullptr},
      {{{"sync", "dir:"}}, nullptr},
      {{{"tmpfile", "pk.tmp", EOPNOTSUPP}}, nullptr},
      {{{"link", "sk.tmp", ENOENT}}, nullptr},
  };
  for (const auto& r : rows) {
    std::string what;
    for (const Fault& f : r.faults) what += f.op + " " + f.name + "; ";
    SCOPED_TRACE(what);
    TempDir dir;
    const std::string pk = dir.path("pk").string(), sk = dir.path("sk").string();
    ASSERT_EQ(keyfile::write_pair(pk_record(pk, kOldPk), sk_record(sk, kOldSk)), nullptr);
    std::vector<Fault> faults = r.faults;
    for (Fault& f : faults)
      if (f.name == "dir:") f.name += dir.path().filename().string();
    const char* got;
    {
      const Watch watch(faults);
      got = keyfile::write_pair(pk_record(pk), sk_record(sk));
      for (const Fault& f : faults) EXPECT_TRUE(watch.reached(f)) << "never reached: " << f.op;
      if (r.message == nullptr) expect_safe_order(watch.calls());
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

// A pair in place but not yet kept is taken back whole, and kept whole, on
// every kind of file system: with exchange; without it (a second name for
// each old file); without exchange, hard links and unnamed temporaries (the
// old files moved to backup names, both before either new one goes in);
// over an old pair and over nothing.
TEST(KeyFileOps, PairTakenBackOrKept) {
  const std::vector<Fault> no_exchange = {{"rename2", "sk.tmp", EINVAL},
                                          {"rename2", "pk.tmp", EINVAL}};
  std::vector<Fault> no_links = no_exchange;
  for (const char* f : {"sk", "pk", "sk.tmp", "pk.tmp"}) no_links.push_back({"link", f, EPERM});
  no_links.push_back({"tmpfile", "sk.tmp", EOPNOTSUPP});
  no_links.push_back({"tmpfile", "pk.tmp", EOPNOTSUPP});
  const struct {
    const char* name;
    const std::vector<Fault>& faults;
  } file_systems[] = {{"exchange", {}}, {"no exchange", no_exchange}, {"no links", no_links}};
  for (const auto& fsys : file_systems)
    for (const bool old : {true, false})
      for (const bool keep : {false, true}) {
        SCOPED_TRACE(std::string(fsys.name) + (old ? ", over an old pair" : ", new paths") +
                     (keep ? ", kept" : ", taken back"));
        TempDir dir;
        const std::string pk = dir.path("pk").string(), sk = dir.path("sk").string();
        if (old) {
          ASSERT_EQ(keyfile::write_pair(pk_record(pk, kOldPk), sk_record(sk, kOldSk)), nullptr);
        }
        const std::set<std::string> before = names_in(dir.path());
        const Watch watch(fsys.faults);
        {
          keyfile::Installed done;
          ASSERT_EQ(keyfile::write_pair(pk_record(pk), sk_record(sk), done), nullptr);
          EXPECT_EQ(read_file(pk), record_text("pk", kPkData, 3)) << "not in place";
          EXPECT_EQ(read_file(sk), record_text("sk", kSkData, 2)) << "not in place";
          keep ? done.keep() : done.take_back();
        }
        if (keep) {
          EXPECT_EQ(read_file(pk), record_text("pk", kPkData, 3));
          EXPECT_EQ(read_file(sk), record_text("sk", kSkData, 2));
          EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"pk", "sk"}));
          expect_safe_order(watch.calls());
        } else {
          EXPECT_EQ(names_in(dir.path()), before) << "a temporary or backup is left";
          if (old) {
            EXPECT_EQ(read_file(pk), record_text("pk", kOldPk, 3));
            EXPECT_EQ(read_file(sk), record_text("sk", kOldSk, 2));
          }
        }
        if (old && &fsys.faults == &no_links) {  // both old files aside before a new one is in
          size_t aside = 0;
          for (const Call& c : watch.calls()) {
            if (c.op == "rename" && c.ok && c.to == "bak") aside++;
            if (c.op == "rename" && c.ok && c.to == "sk") break;
          }
          EXPECT_EQ(aside, 2u);
        }
      }
}

}  // namespace
