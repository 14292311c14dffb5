// zor-verify pk_file_name signature_file_name message_file_name
//
// Checks a signature file against a message file under a public key file and
// reports the result on standard output (status 0 when valid, -1 otherwise).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame.h"
#include "params.h"
#include "sign.h"
#include "utils.h"

namespace {

constexpr const char* kUsage =
    "Usage:\n\n\tzor-verify pk_file_name signature_file_name message_file_name\n";

// load_public_key reads the whole key record; the trailing byte is read like
// the others and not examined.
frame::heap_bytes load_public_key(const char* path) {
  frame::heap_bytes pk(static_cast<unsigned char*>(malloc(ZOR_PUBLICKEY_BYTES)));
  if (!pk) frame::fail("alloc memory for public key buffer fail.");
  FILE* fp = fopen(path, "r");
  if (fp == nullptr) frame::fail("fail to open public key file.");
  const int got = byte_fget(fp, pk.get(), ZOR_PUBLICKEY_BYTES);
  fclose(fp);
  if (got != ZOR_PUBLICKEY_BYTES) frame::fail("fail to load key file.");
  return pk;
}

}  // namespace

int main(int argc, char** argv) {
  frame::print_banner();
  if (argc != 4) {
    printf("%s\n", kUsage);
    frame::finish(-1);
  }
  frame::heap_bytes pk = load_public_key(argv[1]);

  unsigned char* msg_raw = nullptr;
  unsigned long long mlen = 0;
  const int r = byte_read_file(&msg_raw, &mlen, argv[3]);
  frame::heap_bytes msg(msg_raw);
  if (r != 0) frame::fail("fail to read message file.");

  // The signed message is the message followed directly by the signature.
  const unsigned long long smlen = mlen + ZOR_SIGNATURE_BYTES;
  frame::heap_bytes sm(static_cast<unsigned char*>(malloc(smlen)));
  if (!sm) frame::fail("alloc memory for signature buffer fail.");
  if (mlen > 0) memcpy(sm.get(), msg.get(), mlen);

  FILE* fp = fopen(argv[2], "r");
  if (fp == nullptr) frame::fail("fail to open signature file.");
  const int got = byte_fget(fp, sm.get() + mlen, ZOR_SIGNATURE_BYTES);
  fclose(fp);
  if (got != ZOR_SIGNATURE_BYTES) frame::fail("fail to load signature file.");

  const int result = crypto_sign_open(msg.get(), &mlen, sm.get(), smlen, pk.get());
  // Released before the report: the program ends through exit(), which runs
  // no destructors of main's locals.
  msg.reset();
  sm.reset();
  pk.reset();
  if (result != 0) frame::fail("Verification fail.");
  printf("%s verification success.\n", ZOR_NAME);
  frame::finish(0);
}
