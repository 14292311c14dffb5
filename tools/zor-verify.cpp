// zor-verify pk_file_name signature_file_name message_file_name
//
// Checks a signature file against a message file under a public key file and
// reports the result on standard output (status 0 when valid, -1 otherwise).
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame.h"
#include "params.h"
#include "utils.h"

using namespace zor;

namespace {

constexpr frame::Program kProgram = {
    "zor-verify",
    "Usage:\n\n\tzor-verify pk_file_name signature_file_name message_file_name\n",
    "Options:\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the version and exit\n"
    "  --          end of options: the names after it may begin with '-'\n"
    "\n"
    "A message_file_name of - reads the message from standard input. The status\n"
    "is 0 for a valid signature and 255 otherwise.\n",
    3,
    3,
    2,
    false};

// load_public_key reads the whole key record; the trailing byte is read like
// the others and not examined.
// The buffer sits on whole 2 MiB pages, offered to the kernel as huge pages:
// filling 5.9 MB of 4 KiB pages took about a third of the run in page faults.
frame::heap_bytes key_buffer() {
  constexpr size_t kHuge = size_t{2} << 20;
  constexpr size_t kSize = (ZOR_PUBLICKEY_BYTES + kHuge - 1) / kHuge * kHuge;
  auto* p = static_cast<unsigned char*>(std::aligned_alloc(kHuge, kSize));
  if (p != nullptr) madvise(p, kSize, MADV_HUGEPAGE);  // a hint: refused is fine
  return frame::heap_bytes(p);
}

frame::heap_bytes load_public_key(const char* path) {
  frame::heap_bytes pk = key_buffer();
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
  const frame::Args args = frame::parse_args(kProgram, argc, argv);
  frame::print_banner();
  frame::heap_bytes pk = load_public_key(args.files[0]);

  // The message is hashed as a stream and checked through its digest, with
  // the verdict crypto_sign_open gives for the whole signed message.
  zor_sign_state state;
  zor_sign_init(&state);
  if (!frame::stream_message(&state, args.files[2])) frame::fail("fail to read message file.");

  FILE* fp = fopen(args.files[1], "r");
  if (fp == nullptr) frame::fail("fail to open signature file.");
  unsigned char sig[ZOR_SIGNATURE_BYTES];
  const int got = byte_fget(fp, sig, ZOR_SIGNATURE_BYTES);
  fclose(fp);
  if (got != ZOR_SIGNATURE_BYTES) frame::fail("fail to load signature file.");

  const int valid = zor_sign_final_verify(&state, sig, pk.get()) == 0;
  pk.reset();  // exit() runs no destructors of main's locals
  if (!valid) frame::fail("Verification fail.");
  printf("%s verification success.\n", ZOR_NAME);
  frame::finish(0);
}
