// zor-sign: signs a file with a secret key and prints the signature record.
#include <cstdio>
#include <cstdlib>

#include "ct.h"
#include "frame.h"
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

}  // namespace

int main(int argc, char** argv) {
  frame::print_banner();
  if (argc != 3 && argc != 4) {
    puts("Usage:\n\n\tzor-sign sk_file_name file_to_be_signed [random_seed_file]\n");
    frame::finish(-1);
  }
  frame::keep_secrets_in();
  unsigned char seed[frame::kSeedBytes];
  frame::seed_random_source(seed, argc == 4 ? argv[3] : nullptr);

  frame::heap_bytes sk(static_cast<unsigned char*>(std::malloc(ZOR_SECRETKEY_BYTES)));
  if (!sk) frame::fail("alloc memory for secret key buffer fail.");
  frame::hold_secret(sk.get(), ZOR_SECRETKEY_BYTES);  // cleared on every exit
  load_secret_key(sk.get(), argv[1]);

  // The message is hashed as a stream and signed through its digest, which
  // gives the signature crypto_sign gives for the whole message in memory.
  zor_sign_state state;
  zor_sign_init(&state);
  if (!frame::stream_message(&state, argv[2])) {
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

  byte_fdump(stdout, ZOR_NAME " signature", sig, ZOR_SIGNATURE_BYTES);
  printf("\n");
  if (argc == 4) frame::print_randomness_report(seed);
  ct::secure_zero(seed, sizeof seed);
  frame::finish(0);
}
