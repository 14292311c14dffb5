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
#include <optional>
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
      linkat,
  };
  return ops;
}

namespace {

// ---------------------------------------------------------------------------
// What a signal handler may have to undo. The handler only reads these slots
// and calls renameat2, renameat and unlinkat, all plain system calls; the
// slots change only while the cleanup signals are blocked.

// How a path gets its old file back.
enum Undo : int {
  kNothing,    // the path is as it was
  kExchanged,  // the old file is under the temporary name: exchange back
  kCreated,    // there was no file: remove the new one
  kLinked,     // the old file is still at the path and has a second name
  kBackedUp,   // the old file is under the backup name only: rename it back
};

struct Slot {
  volatile sig_atomic_t temp_named;  // the temporary name exists in |dir|
  volatile sig_atomic_t undo;
  int dir;
  const char* base;
  char temp[40];
  char backup[40];
};
Slot g_slots[2];  // the public key (or -o file), the secret key

// roll_back puts the old file of |s| back and removes the temporary name.
// Async-signal-safe.
void roll_back(Slot& s) {
  switch (s.undo) {
    case kExchanged:
      // Afterwards the temporary name holds the new file, removed below.
      renameat2(s.dir, s.temp, s.dir, s.base, RENAME_EXCHANGE);
      break;
    case kCreated:
      unlinkat(s.dir, s.base, 0);
      break;
    case kLinked:
      unlinkat(s.dir, s.backup, 0);
      break;
    case kBackedUp:
      // A failed rename leaves the old file under the backup name rather
      // than nowhere.
      if (renameat(s.dir, s.backup, s.dir, s.base) == 0) unlinkat(s.dir, s.backup, 0);
      break;
    default:
      break;
  }
  s.undo = kNothing;
  if (s.temp_named) unlinkat(s.dir, s.temp, 0);
  s.temp_named = 0;
}

// drop_old removes the old file of |s| once the new one is kept.
void drop_old(Slot& s) {
  if (s.undo == kExchanged) {
    unlinkat(s.dir, s.temp, 0);
    s.temp_named = 0;
  } else if (s.undo == kLinked || s.undo == kBackedUp) {
    unlinkat(s.dir, s.backup, 0);
  }
  s.undo = kNothing;
}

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

extern "C" void put_back_and_reraise(int sig) {
  for (Slot& s : g_slots) roll_back(s);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered, with the default action, once the handler returns
}

// SignalsHeld blocks the cleanup signals for its lifetime, so that a file
// and its slot change together.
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

// SignalCleanup installs the handler, for the life of a write and until its
// files are kept or taken back, on every cleanup signal that the caller did
// not set to be ignored (an ignored one stays ignored), and ignores SIGXFSZ.
class SignalCleanup {
 public:
  SignalCleanup() {
    struct sigaction sa = {};
    sa.sa_handler = put_back_and_reraise;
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

// temp_name makes a name that is unlikely to exist; O_EXCL (or the refusal
// of an existing name) settles clashes.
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

// Target is one file on its way to its path: the directory descriptor, the
// last component, what is at the path now, the descriptor being written
// (the temporary file's or the device's) and the slot of its undo state.
class Target {
 public:
  Target(const Record& rec, int slot) : rec_(rec), slot_(g_slots[slot]) {}
  ~Target() {
    {
      SignalsHeld held;
      roll_back(slot_);
      slot_.base = nullptr;
    }
    if (fd_ >= 0) close(fd_);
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
  Slot& slot() { return slot_; }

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
    {
      SignalsHeld held;
      slot_.dir = dir_;
      slot_.base = base_.c_str();
    }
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

  // open_output makes the unnamed temporary file (a named one where that is
  // refused), or opens the device or FIFO at the path (a FIFO waits for its
  // reader here).
  bool open_output() {
    if (kind_ == Kind::InPlace) {
      fd_ =
          file_ops().open_at(dir_, base_.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
      struct stat st;
      // A regular file swapped in since classify is not written through.
      return fd_ >= 0 && fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    }
    // Without O_EXCL: that would keep it from ever getting a name.
    fd_ = file_ops().open_at(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, rec_.mode);
    unnamed_ = fd_ >= 0;
    return unnamed_ || open_named();
  }

  // write writes the record; a temporary file is also synced to disk. The
  // descriptor stays open: an unnamed file is named through it.
  bool write() {
    const int fd = dup(fd_);
    FILE* fp = fd < 0 ? nullptr : fdopen(fd, "w");
    if (fp == nullptr) {
      if (fd >= 0) close(fd);
      return false;
    }
    // Unbuffered: the hex of a secret key must not stay behind in a freed
    // stdio buffer (byte_fdump clears its own chunks).
    setvbuf(fp, nullptr, _IONBF, 0);
    bool ok = byte_fdump(fp, rec_.label, rec_.data, rec_.len) >= 0;
    if (rec_.trailer != nullptr) ok = fputs(rec_.trailer, fp) >= 0 && ok;
    ok = fflush(fp) == 0 && !ferror(fp) && ok;
    if (kind_ != Kind::InPlace) ok = file_ops().sync(fd_) == 0 && ok;
    return (fclose(fp) == 0) && ok;
  }

  // name_temp gives the unnamed temporary its name just before it goes in
  // (linkat through /proc, which needs no privilege, unlike AT_EMPTY_PATH).
  // Where that is refused the record is written again as a named temporary.
  // Runs with the cleanup signals blocked.
  bool name_temp() {
    if (!unnamed_) return true;
    char proc[40];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    for (int tries = 0; tries < 100; ++tries) {
      temp_name(slot_.temp);
      if (file_ops().link_at(AT_FDCWD, proc, dir_, slot_.temp, AT_SYMLINK_FOLLOW) == 0) {
        slot_.temp_named = 1;
        unnamed_ = false;
        return true;
      }
      if (errno != EEXIST) break;
    }
    close(fd_);
    fd_ = -1;
    unnamed_ = false;
    return open_named() && write();
  }

 private:
  // open_named creates a named temporary file exclusively.
  bool open_named() {
    for (int tries = 0; tries < 100; ++tries) {
      SignalsHeld held;
      temp_name(slot_.temp);
      fd_ = file_ops().open_at(dir_, slot_.temp,
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, rec_.mode);
      if (fd_ >= 0) {
        slot_.temp_named = 1;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  const Record& rec_;
  Slot& slot_;
  int dir_ = -1;
  int fd_ = -1;
  bool unnamed_ = false;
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

// DirLocks holds exclusive flocks on the directories, taken in device and
// inode order so that two runs cannot wait on each other, until the files
// are kept or taken back (so that a run that takes its files back cannot
// take another run's pair with them). The locks only keep concurrent runs
// from mixing their pairs; each rename is atomic without them. So a lock
// that cannot be had within 5 seconds (held by someone else, who may be any
// user able to read the directory) or at all (a file system without flock)
// is done without. The locks are on the directories themselves: no lock file
// is ever left beside the keys.
class DirLocks {
 public:
  static constexpr int kWaitSeconds = 5;

  DirLocks(const Target& a, const Target* b) {
    first_ = a.dir();
    if (b != nullptr && !same_inode(a.dir_stat(), b->dir_stat())) {
      const bool swap = b->dir_stat().st_dev < a.dir_stat().st_dev ||
                        (b->dir_stat().st_dev == a.dir_stat().st_dev &&
                         b->dir_stat().st_ino < a.dir_stat().st_ino);
      first_ = swap ? b->dir() : a.dir();
      second_ = swap ? a.dir() : b->dir();
    }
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
  int first_ = -1, second_ = -1;  // -1: not held
};

// ---------------------------------------------------------------------------
// Putting a file in place. Every step runs with the cleanup signals blocked
// and records in the slot how it is undone.

enum class Put { Done, NeedMove, Failed };

bool no_such_flag(int err) {
  return err == EINVAL || err == ENOSYS;
}

// rename_over renames the temporary over the path; the old file (if any) is
// kept under the backup name.
bool rename_over(Target& t) {
  Slot& s = t.slot();
  if (file_ops().rename_at(t.dir(), s.temp, t.dir(), s.base) != 0) return false;
  s.temp_named = 0;
  s.undo = kBackedUp;
  return true;
}

// put_new puts the temporary in at a path that has no file: without
// replacing one that appeared meanwhile where the file system can tell.
Put put_new(Target& t) {
  Slot& s = t.slot();
  bool in = file_ops().rename_at2(t.dir(), s.temp, t.dir(), s.base, RENAME_NOREPLACE) == 0;
  if (!in && !no_such_flag(errno)) return Put::Failed;
  if (!in) {  // RENAME_NOREPLACE of a file system without it: a hard link
    in = file_ops().link_at(t.dir(), s.temp, t.dir(), s.base, 0) == 0;
    if (in)
      unlinkat(t.dir(), s.temp, 0);
    else if (errno == EEXIST)
      return Put::Failed;
    else  // and without hard links: a plain rename
      in = file_ops().rename_at(t.dir(), s.temp, t.dir(), s.base) == 0;
  }
  if (!in) return Put::Failed;
  s.temp_named = 0;
  s.undo = kCreated;
  return Put::Done;
}

// put_in puts the temporary over the path. An existing file is exchanged
// with it; without exchange the old file first gets a second name (a hard
// link); without hard links the caller moves the old files aside first
// (NeedMove).
Put put_in(Target& t) {
  Slot& s = t.slot();
  if (s.undo == kBackedUp) return rename_over(t) ? Put::Done : Put::Failed;
  // Also at a path that had no file: one may have appeared meanwhile (a run
  // beside this one), and is then kept as an old file is.
  if (file_ops().rename_at2(t.dir(), s.temp, t.dir(), s.base, RENAME_EXCHANGE) == 0) {
    s.undo = kExchanged;  // the temporary name now holds the old file
    return Put::Done;
  }
  if (errno == ENOENT || (no_such_flag(errno) && t.kind() == Kind::Absent)) return put_new(t);
  if (!no_such_flag(errno)) return Put::Failed;
  for (int tries = 0; tries < 100; ++tries) {
    temp_name(s.backup);
    if (file_ops().link_at(t.dir(), s.base, t.dir(), s.backup, 0) == 0) {
      s.undo = kLinked;
      if (file_ops().rename_at(t.dir(), s.temp, t.dir(), s.base) != 0) return Put::Failed;
      s.temp_named = 0;
      s.undo = kBackedUp;
      return Put::Done;
    }
    if (errno != EEXIST) return Put::NeedMove;
  }
  return Put::Failed;
}

// move_aside moves the old file at the path to a backup name, for a file
// system with neither exchange nor hard links. A file at the backup name is
// never replaced (the plain rename would).
bool move_aside(Target& t) {
  if (t.kind() != Kind::Regular) return true;
  Slot& s = t.slot();
  for (int tries = 0; tries < 100; ++tries) {
    temp_name(s.backup);
    struct stat st;
    if (fstatat(t.dir(), s.backup, &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (file_ops().rename_at(t.dir(), s.base, t.dir(), s.backup) != 0) return false;
    s.undo = kBackedUp;
    return true;
  }
  return false;
}

// install names the temporary of |t| and puts it in; |also_aside| is moved
// aside too when the old files have to be moved (so that both old files are
// out of the way before either new one goes in, and the pair at the paths
// never mixes an old and a new key without the other old one kept).
bool install(Target& t, Target* also_aside) {
  if (t.kind() == Kind::InPlace) return true;
  if (!t.name_temp()) return false;
  Put r = put_in(t);
  if (r == Put::NeedMove) {
    if (!move_aside(t) || (also_aside != nullptr && !move_aside(*also_aside))) return false;
    r = put_in(t);
  }
  return r == Put::Done;
}

}  // namespace

// ErrnoKept puts back, at the end of its scope, the errno of a failure that
// the clean-up after it would overwrite.
struct ErrnoKept {
  const int err = errno;
  ~ErrnoKept() { errno = err; }
};

// Job is one write from its first file to keeping or taking back: the signal
// handlers (set first, restored last), the targets and the directory locks.
struct Job {
  SignalCleanup cleanup;
  std::optional<Target> pk, sk;
  std::optional<DirLocks> locks;
  bool pair = false;

  Job(const Record& pk_rec, const Record* sk_rec) {
    pk.emplace(pk_rec, 0);
    if (sk_rec != nullptr) {
      sk.emplace(*sk_rec, 1);
      pair = true;
    }
  }

  // commit puts the files in place, the secret key first. The locks are
  // waited for with signals deliverable; the renames run with them blocked,
  // since a signal between them would cut the pair in two. (SIGKILL cannot
  // be blocked: from the first rename until the run ends it leaves the old
  // files under temporary names.)
  const char* commit() {
    locks.emplace(*pk, pair ? &*sk : nullptr);
    SignalsHeld held;
    if (pair && !install(*sk, &*pk)) {
      const ErrnoKept kept;
      roll_back(pk->slot());
      roll_back(sk->slot());
      return sk->rec().write_fail;
    }
    if (!install(*pk, nullptr)) {
      const ErrnoKept kept;
      roll_back(pk->slot());
      if (pair) roll_back(sk->slot());
      return pk->rec().write_fail;
    }
    return nullptr;
  }

  void keep() {
    {
      SignalsHeld held;
      drop_old(pk->slot());
      if (pair) drop_old(sk->slot());
    }
    // The directory syncs make the renames durable; their results are not
    // looked at because the files are in place by now: a failure here means
    // only that a crash could still lose the renames, and reporting it would
    // claim the old files are there.
    if (pair) file_ops().sync(sk->dir());
    if (!pair || !same_inode(pk->dir_stat(), sk->dir_stat())) file_ops().sync(pk->dir());
  }

  void take_back() {
    SignalsHeld held;
    roll_back(pk->slot());
    if (pair) roll_back(sk->slot());
  }
};

Installed::Installed() = default;
Installed::~Installed() {
  take_back();
}

void Installed::adopt(std::unique_ptr<Job> job) {
  job_ = std::move(job);
}

void Installed::keep() {
  if (job_) job_->keep();
  job_.reset();
}

void Installed::take_back() {
  if (job_) job_->take_back();
  job_.reset();
}

void Installed::keep_until_exit() {
  const sigset_t s = cleanup_set();
  sigprocmask(SIG_BLOCK, &s, nullptr);
  keep();
}

namespace {

const char* run_one(Job& job) {
  Target& t = *job.pk;
  if (!t.classify() || !t.open_output()) return t.rec().open_fail;
  if (!t.write()) return t.rec().write_fail;
  return job.commit();
}

const char* run_pair(Job& job) {
  Target &pk = *job.pk, &sk = *job.sk;
  if (!pk.classify()) return pk.rec().open_fail;
  if (!sk.classify()) return sk.rec().open_fail;
  if (same_file(pk, sk)) return kSameFile;
  if (!pk.open_output()) return pk.rec().open_fail;
  if (!sk.open_output()) return sk.rec().open_fail;
  if (!pk.write()) return pk.rec().write_fail;
  if (!sk.write()) return sk.rec().write_fail;
  return job.commit();
}

// finish hands a committed job to |done|; on a failure it ends the job (its
// temporaries removed, locks released, handlers restored) with the errno of
// the failure kept for the caller's reason line.
const char* finish(std::unique_ptr<Job> job, const char* failure, Installed& done) {
  if (failure == nullptr) {
    done.adopt(std::move(job));
    return nullptr;
  }
  const ErrnoKept kept;
  job.reset();
  return failure;
}

}  // namespace

const char* write_one(const Record& rec, Installed& done) {
  auto job = std::make_unique<Job>(rec, nullptr);
  const char* failure = run_one(*job);
  return finish(std::move(job), failure, done);
}

const char* write_pair(const Record& pk_rec, const Record& sk_rec, Installed& done) {
  auto job = std::make_unique<Job>(pk_rec, &sk_rec);
  const char* failure = run_pair(*job);
  return finish(std::move(job), failure, done);
}

const char* write_pair(const Record& pk, const Record& sk) {
  Installed done;
  const char* failure = write_pair(pk, sk, done);
  done.keep();
  return failure;
}

const char* write_one(const Record& rec) {
  Installed done;
  const char* failure = write_one(rec, done);
  done.keep();
  return failure;
}

}  // namespace keyfile
