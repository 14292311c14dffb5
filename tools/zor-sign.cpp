// zor-sign: signs a file with a secret key and prints the signature record.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ct.h"
#include "frame.h"
#include "keyfile.h"
#include "output_guard.h"
#include "params.h"
#include "utils.h"

using namespace zor;

namespace {

// load_secret_key reads exactly ZOR_SECRETKEY_BYTES hex pairs from |path|.
void load_secret_key(unsigned char* sk, const char* path) {
  FILE* fp = fopen(path, "r");
  if (fp == nullptr) frame::fail("fail to open secret key file.");
  setvbuf(fp, nullptr, _IONBF, 0);  // no copy of the key text in a freed stdio buffer
  const int n = byte_fget(fp, sk, ZOR_SECRETKEY_BYTES);
  fclose(fp);
  if (n != ZOR_SECRETKEY_BYTES) frame::fail("fail to load key file.");
}

constexpr frame::Program kProgram = {
    "zor-sign",
    "Usage:\n\n\tzor-sign sk_file_name file_to_be_signed [random_seed_file]\n",
    "Options:\n"
    "  -o FILE     also write the signature record to FILE, replaced only when\n"
    "              signing succeeds (standard output is the same)\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the version and exit\n"
    "  --          end of options: the names after it may begin with '-'\n"
    "\n"
    "A file_to_be_signed of - reads the message from standard input. Never sign\n"
    "two different messages with one seed file.\n",
    2,
    3,
    1,
    true};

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
  const char* failure = keyfile::write_one(rec, installed);
  if (failure != nullptr) frame::fail(failure);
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
  load_secret_key(sk.get(), args.files[0]);

  // The message is hashed as a stream and signed through its digest, which
  // gives the signature crypto_sign gives for the whole message in memory.
  zor_sign_state state;
  zor_sign_init(&state);
  if (!frame::stream_message(&state, args.files[1])) {
    zor_sign_state_clear(&state);
    ct::secure_zero(sk.get(), ZOR_SECRETKEY_BYTES);
    frame::fail("fail to read message file.");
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
