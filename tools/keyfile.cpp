// Atomic replacement of the key pair and the signature file; see keyfile.h.
#include "keyfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "utils.h"

using namespace zor;

namespace keyfile {

FileOps& file_ops() {
  static FileOps ops = {
      [](int dir, const char* name, int flags, mode_t mode) {
        return openat(dir, name, flags, mode);
      },
      fsync,
      renameat,
      renameat2,
      flock,
  };
  return ops;
}

namespace {

// ---------------------------------------------------------------------------
// Temporary names that a signal handler may have to remove. The handler only
// reads these slots and calls unlinkat, both async-signal-safe; the slots
// change only while SIGINT and SIGTERM are blocked.

struct TempSlot {
  volatile sig_atomic_t active;
  int dir;
  char name[40];
};
TempSlot g_temps[2];

extern "C" void remove_temps_and_reraise(int sig) {
  for (TempSlot& t : g_temps)
    if (t.active) unlinkat(t.dir, t.name, 0);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered, with the default action, once the handler returns
}

// SignalsHeld blocks SIGINT and SIGTERM for its lifetime, so that a temporary
// file and its slot appear and disappear together.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    sigprocmask(SIG_BLOCK, &s, &old_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// SignalCleanup installs the handler for the length of a write_pair call.
class SignalCleanup {
 public:
  SignalCleanup() {
    struct sigaction sa = {};
    sa.sa_handler = remove_temps_and_reraise;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGTERM, &sa, &old_term_);
  }
  ~SignalCleanup() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  SignalCleanup(const SignalCleanup&) = delete;
  SignalCleanup& operator=(const SignalCleanup&) = delete;

 private:
  struct sigaction old_int_, old_term_;
};

// temp_name makes a name that is unlikely to exist; O_EXCL settles clashes.
void temp_name(char (&name)[40]) {
  static uint64_t counter = 0;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t z = (uint64_t{static_cast<uint32_t>(getpid())} << 32) ^
               static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 20) ^
               (++counter * 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;  // splitmix64 finaliser
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  z ^= z >> 31;
  snprintf(name, sizeof name, ".zor-genkey-%016llx.tmp", static_cast<unsigned long long>(z));
}

// ---------------------------------------------------------------------------
// One output path

enum class Kind { Absent, Regular, InPlace };

// Target is one key file on its way to its path: the directory descriptor,
// the last component, what is at the path now, and the descriptor being
// written (the temporary file's or the device's).
class Target {
 public:
  Target(const Record& rec, int slot) : rec_(rec), slot_(slot) {}
  ~Target() {
    if (fd_ >= 0) close(fd_);
    drop_temp();
    if (dir_ >= 0) close(dir_);
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  const Record& rec() const { return rec_; }
  int dir() const { return dir_; }
  const struct stat& dir_stat() const { return dir_st_; }
  const struct stat& file_stat() const { return st_; }
  const std::string& base() const { return base_; }
  Kind kind() const { return kind_; }
  const char* temp() const { return g_temps[slot_].name; }

  // classify opens the directory and looks at the last component without
  // following it: a symbolic link or a directory there is refused.
  bool classify() {
    std::string dir;
    const char* slash = strrchr(rec_.path, '/');
    if (slash == nullptr) {
      dir = ".";
      base_ = rec_.path;
    } else {
      dir = slash == rec_.path ? std::string("/") : std::string(rec_.path, slash);
      base_ = slash + 1;
    }
    if (base_.empty()) return false;
    dir_ = file_ops().open_at(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir_ < 0 || fstat(dir_, &dir_st_) != 0) return false;
    const int fd = file_ops().open_at(dir_, base_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
      kind_ = Kind::Absent;
      return errno == ENOENT;
    }
    const bool stated = fstat(fd, &st_) == 0;
    close(fd);
    if (!stated || S_ISLNK(st_.st_mode) || S_ISDIR(st_.st_mode)) return false;
    kind_ = S_ISREG(st_.st_mode) ? Kind::Regular : Kind::InPlace;
    return true;
  }

  // open_output creates the temporary file, or opens the device or FIFO at
  // the path (a FIFO waits for its reader here).
  bool open_output() {
    if (kind_ == Kind::InPlace) {
      fd_ =
          file_ops().open_at(dir_, base_.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
      struct stat st;
      // A regular file swapped in since classify is not written through.
      return fd_ >= 0 && fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    }
    TempSlot& t = g_temps[slot_];
    for (int tries = 0; tries < 100; ++tries) {
      SignalsHeld held;
      temp_name(t.name);
      fd_ = file_ops().open_at(dir_, t.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               rec_.mode);
      if (fd_ >= 0) {
        t.dir = dir_;
        t.active = 1;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  // write writes the record; a temporary file is also synced to disk.
  bool write() {
    FILE* fp = fdopen(fd_, "w");
    if (fp == nullptr) return false;
    fd_ = -1;  // closed with fp
    // Unbuffered: the hex of a secret key must not stay behind in a freed
    // stdio buffer (byte_fdump clears its own chunks).
    setvbuf(fp, nullptr, _IONBF, 0);
    bool ok = byte_fdump(fp, rec_.label, rec_.data, rec_.len) >= 0;
    if (rec_.trailer != nullptr) ok = fputs(rec_.trailer, fp) >= 0 && ok;
    ok = fflush(fp) == 0 && !ferror(fp) && ok;
    if (kind_ != Kind::InPlace) ok = file_ops().sync(fileno(fp)) == 0 && ok;
    return (fclose(fp) == 0) && ok;
  }

  // release forgets the temporary name once it has been renamed away.
  void release() {
    SignalsHeld held;
    g_temps[slot_].active = 0;
  }

  // drop_temp removes the temporary file if this run still owns it.
  void drop_temp() {
    SignalsHeld held;
    TempSlot& t = g_temps[slot_];
    if (t.active) unlinkat(dir_, t.name, 0);
    t.active = 0;
  }

 private:
  const Record& rec_;
  int slot_;
  int dir_ = -1;
  int fd_ = -1;
  std::string base_;
  Kind kind_ = Kind::Absent;
  struct stat dir_st_ = {}, st_ = {};
};

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// same_file: one directory and one name, or two names of one existing file.
bool same_file(const Target& a, const Target& b) {
  if (same_inode(a.dir_stat(), b.dir_stat()) && a.base() == b.base()) return true;
  return a.kind() != Kind::Absent && b.kind() != Kind::Absent &&
         same_inode(a.file_stat(), b.file_stat());
}

// DirLocks holds exclusive flocks on the two directories, taken in device
// and inode order so that two runs cannot wait on each other. A lock that
// cannot be taken is done without, so its result is not looked at: it only
// keeps two concurrent runs from mixing their pairs, each rename is atomic
// without it, and a file system that has no flock (some network ones) must
// still get its keys.
class DirLocks {
 public:
  DirLocks(const Target& a, const Target& b) {
    const bool swap =
        b.dir_stat().st_dev < a.dir_stat().st_dev ||
        (b.dir_stat().st_dev == a.dir_stat().st_dev && b.dir_stat().st_ino < a.dir_stat().st_ino);
    first_ = swap ? b.dir() : a.dir();
    second_ = swap ? a.dir() : b.dir();
    if (same_inode(a.dir_stat(), b.dir_stat())) second_ = -1;
    file_ops().lock(first_, LOCK_EX);
    if (second_ >= 0) file_ops().lock(second_, LOCK_EX);
  }
  ~DirLocks() {
    if (second_ >= 0) file_ops().lock(second_, LOCK_UN);
    file_ops().lock(first_, LOCK_UN);
  }
  DirLocks(const DirLocks&) = delete;
  DirLocks& operator=(const DirLocks&) = delete;

 private:
  int first_, second_;
};

// How the first rename can be taken back.
enum class Undo { None, Exchanged, Created };

// install renames the temporary file over the path. Over an existing file
// the two are exchanged, so that the old file stays under the temporary name
// until the pair is complete.
bool install(const Target& t, Undo& undo) {
  undo = Undo::None;
  if (file_ops().rename_at2(t.dir(), t.temp(), t.dir(), t.base().c_str(), RENAME_EXCHANGE) == 0) {
    undo = Undo::Exchanged;
    return true;
  }
  if (errno == ENOENT) {
    if (file_ops().rename_at2(t.dir(), t.temp(), t.dir(), t.base().c_str(), RENAME_NOREPLACE) != 0)
      return false;
    undo = Undo::Created;
    return true;
  }
  // A file system without exchange: replace, with no way back.
  if (errno != EINVAL && errno != ENOSYS) return false;
  return file_ops().rename_at(t.dir(), t.temp(), t.dir(), t.base().c_str()) == 0;
}

void take_back(const Target& t, Undo undo) {
  if (undo == Undo::Exchanged)
    file_ops().rename_at2(t.dir(), t.temp(), t.dir(), t.base().c_str(), RENAME_EXCHANGE);
  else if (undo == Undo::Created)
    unlinkat(t.dir(), t.base().c_str(), 0);
}

// commit puts both files in place, the secret key first.
const char* commit(Target& pk, Target& sk) {
  SignalsHeld held;  // a signal now would cut the pair in two
  DirLocks locks(pk, sk);
  Undo undo = Undo::None;
  if (sk.kind() != Kind::InPlace && !install(sk, undo)) return sk.rec().write_fail;
  if (pk.kind() != Kind::InPlace &&
      file_ops().rename_at(pk.dir(), pk.temp(), pk.dir(), pk.base().c_str()) != 0) {
    take_back(sk, undo);
    return pk.rec().write_fail;
  }
  if (pk.kind() != Kind::InPlace) pk.release();
  if (sk.kind() != Kind::InPlace && undo != Undo::Exchanged) sk.release();
  // After an exchange the temporary name holds the old secret key; the
  // Target removes it. The directory syncs make the renames durable; their
  // results are not looked at because the pair is in place by now and cannot
  // be taken back: a failure here means only that a crash could still lose
  // the renames, and reporting it would claim the old pair is there.
  file_ops().sync(sk.dir());
  if (!same_inode(pk.dir_stat(), sk.dir_stat())) file_ops().sync(pk.dir());
  return nullptr;
}

// commit_one puts a single file in place under a lock on its directory.
const char* commit_one(Target& t) {
  SignalsHeld held;
  file_ops().lock(t.dir(), LOCK_EX);  // done without when it cannot be had, as in DirLocks
  const bool ok = t.kind() == Kind::InPlace ||
                  file_ops().rename_at(t.dir(), t.temp(), t.dir(), t.base().c_str()) == 0;
  if (ok && t.kind() != Kind::InPlace) {
    t.release();
    file_ops().sync(t.dir());  // not looked at, as in commit: the file is in place
  }
  file_ops().lock(t.dir(), LOCK_UN);
  return ok ? nullptr : t.rec().write_fail;
}

}  // namespace

const char* write_one(const Record& rec) {
  SignalCleanup cleanup;
  Target t(rec, 0);
  if (!t.classify() || !t.open_output()) return rec.open_fail;
  if (!t.write()) return rec.write_fail;
  return commit_one(t);
}

const char* write_pair(const Record& pk_rec, const Record& sk_rec) {
  SignalCleanup cleanup;
  Target pk(pk_rec, 0), sk(sk_rec, 1);
  if (!pk.classify()) return pk_rec.open_fail;
  if (!sk.classify()) return sk_rec.open_fail;
  if (same_file(pk, sk)) return kSameFile;
  if (!pk.open_output()) return pk_rec.open_fail;
  if (!sk.open_output()) return sk_rec.open_fail;
  if (!pk.write()) return pk_rec.write_fail;
  if (!sk.write()) return sk_rec.write_fail;
  return commit(pk, sk);
}

}  // namespace keyfile
