// Passphrases of encrypted secret keys: the bytes of the first line of a
// file, or of a line typed on the terminal (/dev/tty, echo off), without
// the line end (LF or CR LF) and with no change of encoding, 1 to 1,024
// bytes. A passphrase that cannot be had ends the run with "fail to read
// passphrase." and a line on standard error that says why.
#pragma once

#include <cstddef>

namespace passphrase {

constexpr size_t kMaxBytes = 1024;

// Passphrase holds the bytes; it is wiped when it goes, and the one of the
// run (held()) when the process exits.
struct Passphrase {
  unsigned char bytes[kMaxBytes + 2];  // room to see a line that is too long
  size_t len = 0;
  Passphrase() = default;
  Passphrase(const Passphrase&) = delete;
  Passphrase& operator=(const Passphrase&) = delete;
  ~Passphrase();
  void wipe();
};

// get returns the run's passphrase: the first line of |file| if it is not
// null, else typed on the terminal, once, or with |twice| twice alike (a
// mismatch or an empty line asks again, three tries in all). |what| names
// the key file in the prompt.
const Passphrase& get(const char* file, bool twice, const char* what);

// forget wipes the run's passphrase as soon as it is no longer needed.
void forget();

}  // namespace passphrase
