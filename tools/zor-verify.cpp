// zor-verify pk_file_name signature_file_name message_file_name
//
// Checks a signature file against a message file under a public key file and
// reports the result on standard output (status 0 when valid, -1 otherwise).
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "fingerprint.h"
#include "frame.h"
#include "keyread.h"
#include "params.h"
#include "utils.h"

using namespace zor;

namespace {

constexpr frame::Program kProgram = {
    "zor-verify",
    "Usage:\n\n\tzor-verify pk_file_name signature_file_name message_file_name\n",
    "Options:\n"
    "  --fingerprint SHA256:...  verify only under a public key of this fingerprint\n"
    "                            (see zor-fingerprint); another key fails first\n"
    "  -q, --quiet               leave out the banner\n"
    "  -h, --help                print this help and exit\n"
    "  --version                 print the version and exit\n"
    "  --                        end of options: the names after it may begin with '-'\n"
    "\n"
    "A message_file_name of - reads the message from standard input. The status\n"
    "is 0 for a valid signature and 255 otherwise.\n",
    3,
    3,
    2,
    false,
    frame::kQuiet | frame::kFingerprint,
    "Usage:\n\n\tzor-verify [-q] [--fingerprint SHA256:...] [--] pk_file_name signature_file_name "
    "message_file_name\n"};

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
  keyread::load(path, pk.get(), ZOR_PUBLICKEY_BYTES, keyread::Holds::PublicKey,
                "fail to open public key file.", "fail to load key file.");
  return pk;
}

// check_pinned ends the run before anything is verified when the public key
// is not the one whose fingerprint the user gave.
void check_pinned(const frame::Args& args, const unsigned char* pk) {
  unsigned char digest[fingerprint::kDigestBytes];
  if (zor_pk_fingerprint(digest, pk) != 0)
    diag::fail("public key fingerprint mismatch.", args.files[0], "no fingerprint computed");
  if (std::memcmp(digest, args.pinned, sizeof digest) != 0)
    diag::fail("public key fingerprint mismatch.", args.files[0],
               "has the fingerprint " + fingerprint::text(digest));
}

}  // namespace

int main(int argc, char** argv) {
  const frame::Args args = frame::parse_args(kProgram, argc, argv);
  frame::print_banner();
  frame::heap_bytes pk = load_public_key(args.files[0]);
  if (args.fingerprint != nullptr) check_pinned(args, pk.get());

  // The message is hashed as a stream and checked through its digest, with
  // the verdict crypto_sign_open gives for the whole signed message.
  zor_sign_state state;
  zor_sign_init(&state);
  errno = 0;
  if (!frame::stream_message(&state, args.files[2]))
    diag::fail_errno("fail to read message file.", args.files[2], errno);

  unsigned char sig[ZOR_SIGNATURE_BYTES];
  keyread::load(args.files[1], sig, ZOR_SIGNATURE_BYTES, keyread::Holds::Signature,
                "fail to open signature file.", "fail to load signature file.");

  const int valid = zor_sign_final_verify(&state, sig, pk.get()) == 0;
  pk.reset();  // exit() runs no destructors of main's locals
  if (!valid) frame::fail("Verification fail.");
  printf("%s verification success.\n", ZOR_NAME);
  frame::finish(0);
}
