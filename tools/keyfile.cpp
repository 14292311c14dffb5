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
// change only while the cleanup signals are blocked.

struct TempSlot {
  volatile sig_atomic_t active;
  int dir;
  char name[40];
};
TempSlot g_temps[2];

// The catchable signals whose default action ends the process. SIGXFSZ is
// not among them: it is ignored while the files are written, so that a file
// size limit makes the write fail instead.
constexpr int kCleanupSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE};
constexpr size_t kSignals = sizeof kCleanupSignals / sizeof kCleanupSignals[0];

sigset_t cleanup_set() {
  sigset_t s;
  sigemptyset(&s);
  for (const int sig : kCleanupSignals) sigaddset(&s, sig);
  return s;
}

extern "C" void remove_temps_and_reraise(int sig) {
  for (TempSlot& t : g_temps)
    if (t.active) unlinkat(t.dir, t.name, 0);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered, with the default action, once the handler returns
}

// SignalsHeld blocks the cleanup signals for its lifetime, so that a
// temporary file and its slot appear and disappear together.
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t s = cleanup_set();
    sigprocmask(SIG_BLOCK, &s, &old_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// SignalCleanup installs the handler for the length of a write call on every
// cleanup signal that the caller did not set to be ignored (an ignored one
// stays ignored), and ignores SIGXFSZ.
class SignalCleanup {
 public:
  SignalCleanup() {
    struct sigaction sa = {};
    sa.sa_handler = remove_temps_and_reraise;
    sa.sa_mask = cleanup_set();
    for (size_t k = 0; k < kSignals; ++k) {
      installed_[k] = sigaction(kCleanupSignals[k], nullptr, &old_[k]) == 0 &&
                      old_[k].sa_handler != SIG_IGN &&
                      sigaction(kCleanupSignals[k], &sa, nullptr) == 0;
    }
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    xfsz_set_ = sigaction(SIGXFSZ, &ign, &old_xfsz_) == 0;
  }
  ~SignalCleanup() {
    for (size_t k = 0; k < kSignals; ++k)
      if (installed_[k]) sigaction(kCleanupSignals[k], &old_[k], nullptr);
    if (xfsz_set_) sigaction(SIGXFSZ, &old_xfsz_, nullptr);
  }
  SignalCleanup(const SignalCleanup&) = delete;
  SignalCleanup& operator=(const SignalCleanup&) = delete;

 private:
  struct sigaction old_[kSignals] = {}, old_xfsz_ = {};
  bool installed_[kSignals] = {};
  bool xfsz_set_ = false;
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

// lock_for_a_while takes an exclusive flock on |fd| with non-blocking
// attempts until |deadline| (CLOCK_MONOTONIC); false when it is not had by
// then or the file system has no flock. Signals stay deliverable meanwhile.
bool lock_for_a_while(int fd, const timespec& deadline) {
  for (;;) {
    if (file_ops().lock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > deadline.tv_sec ||
        (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
      return false;
    const timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// DirLocks holds exclusive flocks on the two directories, taken in device
// and inode order so that two runs cannot wait on each other. The locks
// only keep two concurrent runs from mixing their pairs; each rename is
// atomic without them. So a lock that cannot be had within 5 seconds (held
// by someone else, who may be any user able to read the directory) or at all
// (a file system without flock) is done without. The locks are on the
// directories themselves: no lock file is ever left beside the keys.
class DirLocks {
 public:
  static constexpr int kWaitSeconds = 5;

  DirLocks(const Target& a, const Target& b) {
    const bool swap =
        b.dir_stat().st_dev < a.dir_stat().st_dev ||
        (b.dir_stat().st_dev == a.dir_stat().st_dev && b.dir_stat().st_ino < a.dir_stat().st_ino);
    first_ = swap ? b.dir() : a.dir();
    second_ = swap ? a.dir() : b.dir();
    if (same_inode(a.dir_stat(), b.dir_stat())) second_ = -1;
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kWaitSeconds;
    if (!lock_for_a_while(first_, deadline)) first_ = -1;
    if (second_ >= 0 && !lock_for_a_while(second_, deadline)) second_ = -1;
  }
  ~DirLocks() {
    if (second_ >= 0) file_ops().lock(second_, LOCK_UN);
    if (first_ >= 0) file_ops().lock(first_, LOCK_UN);
  }
  DirLocks(const DirLocks&) = delete;
  DirLocks& operator=(const DirLocks&) = delete;

 private:
  int first_, second_;  // -1: not held
};

// How the first rename can be taken back.
enum class Undo { None, Exchanged, Created, Linked };

// The old secret key kept under a second name while the pair goes in on a
// file system without exchange.
struct Backup {
  char name[40] = {};
  bool made = false;
};

// link_new puts |from| in as |to| when |to| does not exist: the
// RENAME_NOREPLACE of a file system without it. The temporary's slot is
// then forgotten, as after a rename.
bool link_new(Target& t) {
  if (linkat(t.dir(), t.temp(), t.dir(), t.base().c_str(), 0) != 0) return false;
  unlinkat(t.dir(), t.temp(), 0);
  t.release();
  return true;
}

// install renames the temporary file over the path. Over an existing file
// the two are exchanged, so that the old file stays under the temporary name
// until the pair is complete. Without exchange the old file is first given a
// second name (a hard link), then replaced.
bool install(Target& t, Undo& undo, Backup& backup) {
  undo = Undo::None;
  if (file_ops().rename_at2(t.dir(), t.temp(), t.dir(), t.base().c_str(), RENAME_EXCHANGE) == 0) {
    undo = Undo::Exchanged;
    return true;
  }
  const bool no_such_flag = errno == EINVAL || errno == ENOSYS;
  if (errno == ENOENT || (no_such_flag && t.kind() == Kind::Absent)) {
    if (file_ops().rename_at2(t.dir(), t.temp(), t.dir(), t.base().c_str(), RENAME_NOREPLACE) ==
        0) {
      t.release();
    } else if ((errno != EINVAL && errno != ENOSYS) || !link_new(t)) {
      return false;
    }
    undo = Undo::Created;
    return true;
  }
  if (!no_such_flag) return false;
  for (int tries = 0; tries < 100 && !backup.made; ++tries) {
    temp_name(backup.name);
    backup.made = linkat(t.dir(), t.base().c_str(), t.dir(), backup.name, 0) == 0;
    if (!backup.made && errno != EEXIST) return false;
  }
  if (!backup.made) return false;
  if (file_ops().rename_at(t.dir(), t.temp(), t.dir(), t.base().c_str()) != 0) {
    unlinkat(t.dir(), backup.name, 0);
    backup.made = false;
    return false;
  }
  t.release();
  undo = Undo::Linked;
  return true;
}

void take_back(const Target& t, Undo undo, const Backup& backup) {
  if (undo == Undo::Exchanged)
    file_ops().rename_at2(t.dir(), t.temp(), t.dir(), t.base().c_str(), RENAME_EXCHANGE);
  else if (undo == Undo::Created)
    unlinkat(t.dir(), t.base().c_str(), 0);
  else if (undo == Undo::Linked)
    file_ops().rename_at(t.dir(), backup.name, t.dir(), t.base().c_str());
}

// commit puts both files in place, the secret key first. The locks are
// waited for with signals deliverable; the renames run with them blocked,
// since a signal between them would cut the pair in two. (SIGKILL cannot
// be blocked: between the two renames it leaves the new secret key beside
// the old public key.)
const char* commit(Target& pk, Target& sk) {
  DirLocks locks(pk, sk);
  SignalsHeld held;
  Undo undo = Undo::None;
  Backup backup;
  if (sk.kind() != Kind::InPlace && !install(sk, undo, backup)) return sk.rec().write_fail;
  if (pk.kind() != Kind::InPlace &&
      file_ops().rename_at(pk.dir(), pk.temp(), pk.dir(), pk.base().c_str()) != 0) {
    take_back(sk, undo, backup);
    return pk.rec().write_fail;
  }
  if (pk.kind() != Kind::InPlace) pk.release();
  if (sk.kind() != Kind::InPlace && undo != Undo::Exchanged) sk.release();
  if (backup.made) unlinkat(sk.dir(), backup.name, 0);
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
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += DirLocks::kWaitSeconds;
  // Done without when it cannot be had, as in DirLocks.
  const bool locked = lock_for_a_while(t.dir(), deadline);
  SignalsHeld held;
  const bool ok = t.kind() == Kind::InPlace ||
                  file_ops().rename_at(t.dir(), t.temp(), t.dir(), t.base().c_str()) == 0;
  if (ok && t.kind() != Kind::InPlace) {
    t.release();
    file_ops().sync(t.dir());  // not looked at, as in commit: the file is in place
  }
  if (locked) file_ops().lock(t.dir(), LOCK_UN);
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
