// zor-genkey: makes a key pair and writes the public and secret key files.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "ct.h"
#include "frame.h"
#include "keyfile.h"
#include "params.h"
#include "sign.h"

using namespace zor;

namespace {

constexpr frame::Program kProgram = {
    "zor-genkey",
    "Usage:\n\n\tzor-genkey pk_file_name sk_file_name [random_seed_file]\n",
    "Options:\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the version and exit\n"
    "  --          end of options: the names after it may begin with '-'\n"
    "\n"
    "Writes a new key pair to the two files (replaced, never written through;\n"
    "the secret key file with mode 0600). A seed file makes the run repeatable:\n"
    "for tests only, since its output determines the secret key.\n",
    2,
    3,
    -1,
    false};

}  // namespace

int main(int argc, char** argv) {
  const frame::Args args = frame::parse_args(kProgram, argc, argv);
  frame::print_banner();
  const char* seed_file = args.files.size() == 3 ? args.files[2] : nullptr;
  frame::keep_secrets_in();
  unsigned char seed[frame::kSeedBytes];
  frame::seed_random_source(seed, seed_file);

  frame::heap_bytes sk(static_cast<unsigned char*>(std::malloc(ZOR_SECRETKEY_BYTES)));
  frame::heap_bytes pk(static_cast<unsigned char*>(std::malloc(ZOR_PUBLICKEY_BYTES)));
  if (!sk || !pk) frame::fail("alloc memory for key buffers fail.");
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
  const keyfile::Record sk_file = {args.files[1],
                                   keyfile::kSecretKeyLabel,
                                   sk.get(),
                                   ZOR_SECRETKEY_BYTES,
                                   0600,
                                   "fail to open secret key file.",
                                   "fail to write secret key file."};
  keyfile::Installed installed;
  const char* failure = keyfile::write_pair(pk_file, sk_file, installed);
  frame::clear_secret();
  if (failure != nullptr) frame::fail(failure);

  // The old pair stays recoverable until this output is written.
  printf("generate %s pk/sk success.\n", ZOR_NAME);
  if (seed_file != nullptr) frame::print_randomness_report(seed);
  ct::secure_zero(seed, sizeof seed);
  frame::finish_keeping(installed);
}
