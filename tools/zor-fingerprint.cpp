// zor-fingerprint: prints the fingerprint of a public key file, or of the
// public key that belongs to a secret key file (plain or encrypted), as one
// line "SHA256:<base64>  KEY_FILE".
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "ct.h"
#include "diag.h"
#include "fingerprint.h"
#include "frame.h"
#include "keyread.h"
#include "params.h"
#include "zor.h"

using namespace zor;

namespace {

constexpr frame::Program kProgram = {
    "zor-fingerprint",
    "Usage:\n\n\tzor-fingerprint [--passphrase-file FILE] [--] key_file_name\n",
    "Options:\n"
    "  --passphrase-file FILE  the passphrase of an encrypted secret key is FILE's\n"
    "                          first line (else it is asked for on the terminal)\n"
    "  -h, --help              print this help and exit\n"
    "  --version               print the version and exit\n"
    "  --                      end of options: the names after it may begin with '-'\n"
    "\n"
    "Prints SHA256:<fingerprint>  key_file_name: the SHA-256 of the public key in\n"
    "base64. Given a secret key file it prints the fingerprint of its public key.\n",
    1,
    1,
    -1,
    false,
    frame::kPassphraseFile | frame::kNoBanner};

// public_key_of_secret reads the secret key of |rec| and derives its public
// key into |pk|.
void public_key_of_secret(unsigned char* pk, keyread::Record& rec, const char* path,
                          const char* passphrase_file) {
  frame::keep_secrets_in();
  frame::heap_bytes sk(static_cast<unsigned char*>(std::malloc(ZOR_SECRETKEY_BYTES)));
  if (!sk) frame::fail("alloc memory for secret key buffer fail.");
  frame::hold_secret(sk.get(), ZOR_SECRETKEY_BYTES);  // cleared on every exit
  keyread::read_secret_key(rec, path, sk.get(), passphrase_file);
  const int derived = zor_pubkey_of_seckey(pk, sk.get());
  frame::clear_secret();
  frame::hold_secret(nullptr, 0);  // the buffer goes with this function
  if (!derived)
    diag::fail("fail to load key file.", path, "holds a secret key without a public key");
}

}  // namespace

int main(int argc, char** argv) {
  const frame::Args args = frame::parse_args(kProgram, argc, argv);
  frame::print_banner();  // none: installs the report hook and SIGPIPE only
  const char* path = args.files[0];
  frame::heap_bytes pk(static_cast<unsigned char*>(std::malloc(ZOR_PUBLICKEY_BYTES)));
  if (!pk) frame::fail("alloc memory for public key buffer fail.");

  keyread::Record rec = keyread::open_record(path, true);
  if (rec.fp == nullptr) diag::fail_errno("fail to open public key file.", path, errno);
  if (rec.holds == keyread::Holds::SecretKey || rec.holds == keyread::Holds::EncryptedKey) {
    public_key_of_secret(pk.get(), rec, path, args.passphrase_file);
  } else {
    // Any other label reads as a public key, as zor-verify reads it.
    int err = 0;
    const int count = keyread::read_pairs(rec, pk.get(), ZOR_PUBLICKEY_BYTES, &err);
    if (err != 0) diag::fail_errno("fail to load key file.", path, err);
    if (count != ZOR_PUBLICKEY_BYTES)
      diag::fail("fail to load key file.", path,
                 keyread::short_reason(rec, count, ZOR_PUBLICKEY_BYTES, keyread::Holds::PublicKey));
  }
  unsigned char digest[fingerprint::kDigestBytes];
  if (zor_pk_fingerprint(digest, pk.get()) != 0)
    diag::fail("fail to load key file.", path, "no fingerprint computed");
  printf("%s  %s\n", fingerprint::text(digest).c_str(), path);
  frame::finish(0);
}
