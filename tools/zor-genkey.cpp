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

int main(int argc, char** argv) {
  frame::print_banner();
  if (argc != 3 && argc != 4) {
    puts("Usage:\n\n\tzor-genkey pk_file_name sk_file_name [random_seed_file]\n");
    frame::finish(-1);
  }
  frame::keep_secrets_in();
  unsigned char seed[frame::kSeedBytes];
  frame::seed_random_source(seed, argc == 4 ? argv[3] : nullptr);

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

  const keyfile::Record pk_file = {argv[1],
                                   ZOR_NAME " public key",
                                   pk.get(),
                                   ZOR_PUBLICKEY_BYTES,
                                   0644,
                                   "fail to open public key file.",
                                   "fail to write public key file."};
  const keyfile::Record sk_file = {argv[2],
                                   ZOR_NAME " secret key",
                                   sk.get(),
                                   ZOR_SECRETKEY_BYTES,
                                   0600,
                                   "fail to open secret key file.",
                                   "fail to write secret key file."};
  const char* failure = keyfile::write_pair(pk_file, sk_file);
  frame::clear_secret();
  if (failure != nullptr) frame::fail(failure);

  printf("generate %s pk/sk success.\n", ZOR_NAME);
  if (argc == 4) frame::print_randomness_report(seed);
  ct::secure_zero(seed, sizeof seed);
  frame::finish(0);
}
