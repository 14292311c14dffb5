// zor-genkey: makes a key pair and writes the public and secret key files.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ct.h"
#include "diag.h"
#include "frame.h"
#include "keyfile.h"
#include "params.h"
#include "passphrase.h"
#include "seckey_box.h"
#include "sign.h"

using namespace zor;

namespace {

// Generates a key pair and writes it to two files, optionally encrypting the secret half first.
// main seeds the random source, fetches any passphrase, fills two heap buffers and wraps each in a
// keyfile::Record. Both records go to one write_pair call, and report_failure turns a failure from
// it into output and an exit. The order matters: the seed is set before the key is drawn, and the
// secret is cleared only after the write has read it.
constexpr frame::Program kProgram = {
    "zor-genkey",
    "Usage:\n\n\tzor-genkey pk_file_name sk_file_name [random_seed_file]\n",
    "Options:\n"
    "  --encrypt               encrypt the secret key under a passphrase, asked for\n"
    "                          twice on the terminal\n"
    "  --passphrase-file FILE  encrypt it under FILE's first line instead\n"
    "  -q, --quiet             leave out the banner\n"
    "  -h, --help              print this help and exit\n"
    "  --version               print the version and exit\n"
    "  --                      end of options: the names after it may begin with '-'\n"
    "\n"
    "Writes a new key pair to the two files (replaced, never written through;\n"
    "the secret key file with mode 0600). A seed file makes the run repeatable:\n"
    "for tests only, since its output determines the secret key. Publish the\n"
    "public key with its fingerprint (zor-fingerprint pk_file_name), which people\n"
    "pin with zor-verify --fingerprint: see \"Publishing a key\" in the README.\n",
    2,
    3,
    -1,
    false,
    frame::kQuiet | frame::kEncrypt | frame::kPassphraseFile,
    "Usage:\n\n\tzor-genkey [-q] [--encrypt] [--passphrase-file FILE] [--] pk_file_name "
    "sk_file_name [random_seed_file]\n"};

// report_failure prints the writer's message and the line for the file it
// is about, then ends the run.
[[noreturn]] void report_failure(const char* failure, int err, const keyfile::Record& pk,
                                 const keyfile::Record& sk) {
  // The comparisons below are of addresses, not text: a file is named only when failure is the
  // very pointer stored in its record. If neither record matches, just the message is printed.
  puts(failure);
  fflush(stdout);
  if (failure == pk.open_fail || failure == pk.write_fail) diag::output_failure(pk.path, err);
  if (failure == sk.open_fail || failure == sk.write_fail) diag::output_failure(sk.path, err);
  frame::finish(-1);
}

}  // namespace

int main(int argc, char** argv) {
  const frame::Args args = frame::parse_args(kProgram, argc, argv);
  frame::print_banner();
  const char* seed_file = args.files.size() == 3 ? args.files[2] : nullptr;
  // Runs before the seed, the passphrase or the secret key enters memory.
  frame::keep_secrets_in();
  unsigned char seed[frame::kSeedBytes];
  frame::seed_random_source(seed, seed_file);
  // Asked for before the key is made; the salt and nonce come from the
  // system, so a seeded run draws as without encryption.
  const bool encrypt = args.encrypt || args.passphrase_file != nullptr;
  // Stays null without encryption, so it may be dereferenced only under encrypt.
  const passphrase::Passphrase* pass =
      encrypt ? &passphrase::get(args.passphrase_file, true, args.files[1]) : nullptr;

  frame::heap_bytes sk(static_cast<unsigned char*>(std::malloc(ZOR_SECRETKEY_BYTES)));
  frame::heap_bytes pk(static_cast<unsigned char*>(std::malloc(ZOR_PUBLICKEY_BYTES)));
  if (!sk || !pk) frame::fail("alloc memory for key buffers fail.");
  // Registered while the buffer is still empty, so that an exit during or after key generation
  // already knows which bytes to clear.
  frame::hold_secret(sk.get(), ZOR_SECRETKEY_BYTES);
  const int made = crypto_sign_keypair(pk.get(), sk.get());
  frame::check_record();
  if (made != 0) {
    printf("%s genkey fails.\n", ZOR_NAME);
    frame::finish(-1);
  }

  const keyfile::Record pk_file = {args.files[0],
                                   keyfile::kPublicKeyLabel,
                                   pk.get(),
                                   ZOR_PUBLICKEY_BYTES,
                                   0644,
                                   "fail to open public key file.",
                                   "fail to write public key file."};
  // Declared outside the branch because sk_file borrows its data pointer until write_pair returns;
  // resizing it after that record is built could leave the pointer dangling.
  std::vector<unsigned char> box;
  if (encrypt) {
    box.resize(seckey_box::kRecordBytes);
    const bool sealed = seckey_box::seal(box.data(), sk.get(), *pass);
    // Comes before the check of sealed, so the passphrase is dropped on failure as well.
    passphrase::forget();
    if (!sealed)
      diag::fail("fail to write secret key file.", args.files[1], "the key could not be encrypted");
  }
  // Label, bytes and length all switch on encrypt and must agree: a plain label over a sealed box
  // would misdescribe the file.
  const keyfile::Record sk_file = {args.files[1],
                                   encrypt ? seckey_box::kLabel : keyfile::kSecretKeyLabel,
                                   encrypt ? box.data() : sk.get(),
                                   encrypt ? seckey_box::kRecordBytes : ZOR_SECRETKEY_BYTES,
                                   0600,
                                   "fail to open secret key file.",
                                   "fail to write secret key file."};
  errno = 0;
  keyfile::Installed installed;
  const char* failure = keyfile::write_pair(pk_file, sk_file, installed);
  // Saved at once, since clear_secret may change errno before report_failure uses it.
  const int err = errno;
  // Not earlier: without encryption sk_file points straight at this buffer, and wiped bytes would
  // be written as the key.
  frame::clear_secret();
  if (failure != nullptr) report_failure(failure, err, pk_file, sk_file);

  // The old pair stays recoverable until this output is written.
  printf("generate %s pk/sk success.\n", ZOR_NAME);
  if (seed_file != nullptr) frame::print_randomness_report(seed);
  // Wiped only after the report above, which still reads the seed.
  ct::secure_zero(seed, sizeof seed);
  frame::finish_keeping(installed);
}
