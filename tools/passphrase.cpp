// Reading a passphrase from a file or the terminal; see passphrase.h.
#include "passphrase.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "ct.h"
#include "diag.h"

namespace passphrase {

namespace {

constexpr const char* kFail = "fail to read passphrase.";
constexpr const char* kTty = "/dev/tty";

enum class Line { Ok, Empty, TooLong, End, Error };

// read_line reads one line from |fd| a byte at a time (nothing is read
// beyond it, and no stdio buffer keeps a copy) into |p|. The rest of a line
// that is too long is read and dropped.
Line read_line(int fd, Passphrase& p) {
  p.wipe();
  size_t n = 0;
  bool any = false, too_long = false, lf = false;
  for (;;) {
    unsigned char c;
    const ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Line::Error;
    if (got == 0) {
      if (!any) return Line::End;
      break;
    }
    any = true;
    if (c == '\n') {
      lf = true;
      break;
    }
    if (n < sizeof p.bytes)
      p.bytes[n++] = c;
    else
      too_long = true;
  }
  if (lf && !too_long && n > 0 && p.bytes[n - 1] == '\r') p.bytes[--n] = 0;  // CR LF
  p.len = n;
  if (too_long || n > kMaxBytes) {
    p.wipe();
    return Line::TooLong;
  }
  return n == 0 ? Line::Empty : Line::Ok;
}

// from_file reads the first line of |path|.
void from_file(const char* path, Passphrase& p) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) diag::fail_errno(kFail, path, errno);
  const Line got = read_line(fd, p);
  const int err = errno;
  close(fd);
  if (got == Line::Error) diag::fail_errno(kFail, path, err);
  if (got == Line::TooLong) diag::fail(kFail, path, "first line longer than 1024 bytes");
  if (got != Line::Ok) diag::fail(kFail, path, "empty first line");
}

// The terminal's settings while echo is off, put back by a signal that ends
// the run (the handler then lets the signal take its course).
int g_tty = -1;
struct termios g_saved;
constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
struct sigaction g_old_actions[sizeof kStopSignals / sizeof kStopSignals[0]];

extern "C" void restore_and_reraise(int sig) {
  if (g_tty >= 0) tcsetattr(g_tty, TCSANOW, &g_saved);
  signal(sig, SIG_DFL);
  raise(sig);
}

// EchoOff turns echo off on the terminal |fd| for its lifetime.
class EchoOff {
 public:
  explicit EchoOff(int fd) {
    struct termios quiet = g_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the line end still shows
    struct sigaction sa = {};
    sa.sa_handler = restore_and_reraise;
    sigemptyset(&sa.sa_mask);
    for (size_t k = 0; k < std::size(kStopSignals); ++k)
      sigaction(kStopSignals[k], &sa, &g_old_actions[k]);
    g_tty = fd;
    tcsetattr(fd, TCSANOW, &quiet);  // no flush: what was typed ahead stays
  }
  ~EchoOff() {
    tcsetattr(g_tty, TCSANOW, &g_saved);
    g_tty = -1;
    for (size_t k = 0; k < std::size(kStopSignals); ++k)
      sigaction(kStopSignals[k], &g_old_actions[k], nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
};

void say(int fd, const std::string& text) {
  const ssize_t ignored = write(fd, text.data(), text.size());
  (void)ignored;  // a prompt that cannot be shown still reads
}

Line ask(int fd, const std::string& prompt, Passphrase& p) {
  say(fd, prompt);
  const EchoOff off(fd);
  return read_line(fd, p);
}

[[noreturn]] void tty_failed(Line got, int err) {
  if (got == Line::End) diag::fail(kFail, kTty, "end of input");
  diag::fail_errno(kFail, kTty, err);
}

// from_tty asks on the terminal, once or twice alike.
void from_tty(bool twice, const char* what, Passphrase& p) {
  const int fd = open(kTty, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) diag::fail_errno(kFail, kTty, errno);
  if (tcgetattr(fd, &g_saved) != 0) diag::fail_errno(kFail, kTty, errno);
  const std::string prompt = std::string("Passphrase for ") + what + ": ";
  for (int tries = 0; tries < 3; ++tries) {
    Line got = ask(fd, prompt, p);
    if (got == Line::End || got == Line::Error) tty_failed(got, errno);
    if (got == Line::TooLong) {
      say(fd, "The passphrase is longer than 1024 bytes.\n");
      continue;
    }
    if (got == Line::Empty) {
      say(fd, "The passphrase is empty.\n");
      continue;
    }
    if (!twice) {
      close(fd);
      return;
    }
    Passphrase again;
    got = ask(fd, "The same passphrase again: ", again);
    if (got == Line::End || got == Line::Error) {
      const int err = errno;
      again.wipe();  // exit() does not unwind to its destructor
      tty_failed(got, err);
    }
    if (again.len == p.len && CRYPTO_memcmp(again.bytes, p.bytes, p.len) == 0) {
      close(fd);
      return;
    }
    say(fd, "The two passphrases differ.\n");
  }
  p.wipe();
  diag::fail(kFail, kTty, "no passphrase in three tries");
}

}  // namespace

Passphrase::~Passphrase() {
  wipe();
}

void Passphrase::wipe() {
  zor::ct::secure_zero(bytes, sizeof bytes);
  len = 0;
}

// The run's passphrase. Static: exit() runs its destructor, so every way out
// of the run wipes it.
Passphrase& held_passphrase() {
  static Passphrase held;
  return held;
}

void forget() {
  held_passphrase().wipe();
}

const Passphrase& get(const char* file, bool twice, const char* what) {
  Passphrase& held = held_passphrase();
  if (file != nullptr)
    from_file(file, held);
  else
    from_tty(twice, what, held);
  return held;
}

}  // namespace passphrase
