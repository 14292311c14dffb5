// zor-sign: signs a file with a secret key and prints the signature record.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ct.h"
#include "diag.h"
#include "frame.h"
#include "keyfile.h"
#include "keyread.h"
#include "output_guard.h"
#include "params.h"
#include "utils.h"

using namespace zor;

namespace {

// load_secret_key reads exactly ZOR_SECRETKEY_BYTES hex pairs from |path|,
// or decrypts an encrypted secret key record; it returns what the label
// says the file holds.
keyread::Holds load_secret_key(unsigned char* sk, const char* path, const char* passphrase_file) {
  // Unbuffered: no copy of the key text in a freed stdio buffer.
  keyread::Record rec = keyread::open_record(path, true);
  if (rec.fp == nullptr) diag::fail_errno("fail to open secret key file.", path, errno);
  const keyread::Holds holds = rec.holds;
  keyread::read_secret_key(rec, path, sk, passphrase_file);
  return holds;
}

constexpr frame::Program kProgram = {
    "zor-sign",
    "Usage:\n\n\tzor-sign sk_file_name file_to_be_signed [random_seed_file]\n",
    "Options:\n"
    "  -o FILE                 also write the signature record to FILE, replaced only\n"
    "                          when signing succeeds (standard output is the same)\n"
    "  --passphrase-file FILE  the passphrase of an encrypted secret key is FILE's\n"
    "                          first line (else it is asked for on the terminal)\n"
    "  -q, --quiet             leave out the banner\n"
    "  -h, --help              print this help and exit\n"
    "  --version               print the version and exit\n"
    "  --                      end of options: the names after it may begin with '-'\n"
    "\n"
    "A file_to_be_signed of - reads the message from standard input. Never sign\n"
    "two different messages with one seed file.\n",
    2,
    3,
    1,
    true,
    frame::kQuiet | frame::kPassphraseFile,
    "Usage:\n\n\tzor-sign [-q] [-o FILE] [--passphrase-file FILE] [--] sk_file_name "
    "file_to_be_signed [random_seed_file]\n"};

// check_output ends the run before the key is read when the -o file is an
// input of the run or a key.
void check_output(const frame::Args& args, const char* seed_file) {
  if (args.output == nullptr) return;
  std::vector<const char*> inputs = {args.files[0], args.files[1]};
  if (seed_file != nullptr) inputs.push_back(seed_file);
  if (const char* refused = keyfile::output_refused(args.output, inputs)) frame::fail(refused);
}

// write_output puts the signature record line in the -o file; the old file
// stays recoverable in |installed| until standard output is written.
void write_output(const char* path, const unsigned char sig[ZOR_SIGNATURE_BYTES],
                  keyfile::Installed& installed) {
  const keyfile::Record rec = {path,
                               ZOR_NAME " signature",
                               sig,
                               ZOR_SIGNATURE_BYTES,
                               0644,
                               "fail to write signature file.",
                               "fail to write signature file.",
                               "\n"};
  errno = 0;
  const char* failure = keyfile::write_one(rec, installed);
  if (failure != nullptr) {
    const int err = errno;
    puts(failure);
    fflush(stdout);
    diag::output_failure(path, err);
    frame::finish(-1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const frame::Args args = frame::parse_args(kProgram, argc, argv);
  frame::print_banner();
  const char* seed_file = args.files.size() == 3 ? args.files[2] : nullptr;
  frame::keep_secrets_in();
  unsigned char seed[frame::kSeedBytes];
  frame::seed_random_source(seed, seed_file);

  frame::heap_bytes sk(static_cast<unsigned char*>(std::malloc(ZOR_SECRETKEY_BYTES)));
  if (!sk) frame::fail("alloc memory for secret key buffer fail.");
  frame::hold_secret(sk.get(), ZOR_SECRETKEY_BYTES);  // cleared on every exit
  check_output(args, seed_file);
  const keyread::Holds holds = load_secret_key(sk.get(), args.files[0], args.passphrase_file);

  // The message is hashed as a stream and signed through its digest, which
  // gives the signature crypto_sign gives for the whole message in memory.
  zor_sign_state state;
  zor_sign_init(&state);
  errno = 0;
  if (!frame::stream_message(&state, args.files[1])) {
    const int err = errno;
    zor_sign_state_clear(&state);
    ct::secure_zero(sk.get(), ZOR_SECRETKEY_BYTES);
    diag::fail_errno("fail to read message file.", args.files[1], err);
  }
  // The first 94,757 bytes of a public key load, but sign nothing: its
  // matrices are singular, so the signer's check refuses any signature.
  if (holds == keyread::Holds::PublicKey) {
    zor_sign_state_clear(&state);
    diag::fail("sign() fail.", args.files[0], "holds a public key, not a secret key");
  }
  unsigned char sig[ZOR_SIGNATURE_BYTES];
  unsigned long long siglen = 0;
  const int signed_ok = zor_sign_final_create(&state, sig, &siglen, sk.get()) == 0;
  ct::secure_zero(sk.get(), ZOR_SECRETKEY_BYTES);
  frame::check_record();
  if (!signed_ok) frame::fail("sign() fail.");
  keyfile::Installed installed;
  if (args.output != nullptr) write_output(args.output, sig, installed);

  byte_fdump(stdout, ZOR_NAME " signature", sig, ZOR_SIGNATURE_BYTES);
  printf("\n");
  if (seed_file != nullptr) frame::print_randomness_report(seed);
  ct::secure_zero(seed, sizeof seed);
  frame::finish_keeping(installed);
}
