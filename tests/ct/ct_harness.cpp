// Constant-time harness: run under valgrind memcheck in a ZOR_CT_CHECK build,
// where ct::secret marks memory undefined. Every branch or memory index that
// depends on a secret is then reported as a use of an uninitialised value.
//
// The seed of the random source is marked secret, so every random byte, the
// drawn key and all working values derived from them are secret. Only what
// is public by design is declassified (here and in the library, each with a
// comment): the public key, the success flag of an attempt and the
// signature.
//
//   ct_harness          run every step
//   ct_harness STEP...  run the named steps (keygen, central, iso, gcd,
//                       rootfind, sign, hex)
//   ct_harness leak     branch on a secret on purpose: memcheck must report
//                       it, which shows that the marking is live
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../field_fixtures.h"
#include "cpu.h"
#include "ct.h"
#include "entropy.h"
#include "gfext_iso_448.h"
#include "params.h"
#include "rootfind.h"
#include "sign.h"
#include "trapdoor/internal.h"
#include "utils.h"
#include "zor.h"

using namespace zor;

namespace {

using Bytes = std::vector<unsigned char>;

struct Keys {
  Bytes fk = Bytes(ZOR_SECRETKEY_BYTES);
  Bytes sk = Bytes(ZOR_SECRETKEY_BYTES);
  Bytes pk = Bytes(ZOR_PUBLICKEY_BYTES);
};

[[noreturn]] void die(const char* what) {
  fprintf(stderr, "ct_harness: %s\n", what);
  exit(2);
}

// secret_bytes draws n random bytes; they inherit the seed's secrecy.
Bytes secret_bytes(size_t n) {
  Bytes b(n);
  prng_bytes(b.data(), static_cast<unsigned>(n));
  return b;
}

// Key drawing with both Gauss-Jordan inversions.
void draw_keys(Keys& k) {
  int ok = zor_genkey_debug(k.fk.data(), k.sk.data());
  ct::declassify(&ok, sizeof ok);  // success of the draw: a redraw is visible
  if (!ok) die("key drawing failed");
  k.sk[ZOR_SECRETKEY_BYTES - 1] = 16;
}

// The public key derivation (the secret map at 113,527 points through the
// polar form), from drawn keys.
void derive_pubkey(Keys& k) {
  const int ok = zor_derive_pubkey(k.pk.data(), k.fk.data());
  if (!ok) die("public key derivation failed");
  ct::declassify(k.pk.data(), k.pk.size());  // the public key is public
}

void step_central(const Keys& k) {
  Bytes in = secret_bytes(ZOR_PUB_N_BYTES), out(ZOR_EXT_BYTES);
  zor_central_map(out.data(), k.fk.data(), in.data());
  zor_pubmap_seckey(out.data(), k.fk.data(), in.data());
}

void step_iso() {
  Bytes a = secret_bytes(ZOR_EXT_BYTES), b(ZOR_EXT_BYTES), c(ZOR_EXT_BYTES);
  gf_from_tower(b.data(), a.data());
  gf_to_tower(c.data(), b.data());
}

void step_gcd() {
  constexpr unsigned d = 512;
  Bytes a = secret_bytes((d + 1) * ZOR_EXT_BYTES), b = secret_bytes((d + 1) * ZOR_EXT_BYTES);
  gf2ext448 g[2];
  int ok = _get_deg1poly_gcd(g, reinterpret_cast<const gf2ext448*>(a.data()),
                             reinterpret_cast<const gf2ext448*>(b.data()), d);
  ct::declassify(&ok, sizeof ok);  // the gcd's verdict is an attempt's success flag
  printf("gcd: %d\n", ok);
}

void step_rootfind() {
  Bytes c = secret_bytes(ZOR_CPOLY_TERMS * ZOR_EXT_BYTES);
  gf2ext448 root;
  int ok = find_unique_root_sparse_poly(root, reinterpret_cast<const gf2ext448*>(c.data()),
                                        kCentralDegrees, ZOR_CPOLY_TERMS);
  ct::declassify(&ok, sizeof ok);  // success flag of an attempt
  printf("root finder: %d\n", ok);
}

void step_sign(const Keys& k) {
  static const unsigned char kMsg[] = "constant-time check";
  Bytes sm(sizeof kMsg + ZOR_SIGNATURE_BYTES), m(sizeof kMsg);
  unsigned long long smlen = 0, mlen = 0;
  if (crypto_sign(sm.data(), &smlen, kMsg, sizeof kMsg, k.sk.data()) != 0) die("signing failed");
  ct::declassify(sm.data(), sm.size());  // the signature is public
  if (crypto_sign_open(m.data(), &mlen, sm.data(), smlen, k.pk.data()) != 0)
    die("signature does not verify");
  printf("signature verifies\n");
}

// The secret key written as hex text and read back, as the tools do.
void step_hex(const Keys& k) {
  char* text = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&text, &len);
  if (byte_fdump(out, "secret key", k.sk.data(), ZOR_SECRETKEY_BYTES) < 0) die("byte_fdump");
  fclose(out);
  // The digits are as secret as the key; the label before them is not.
  char* digits = strchr(text, '=') + 1;
  ct::secret(digits, len - static_cast<size_t>(digits - text));
  FILE* in = fmemopen(text, len, "r");
  Bytes back(ZOR_SECRETKEY_BYTES);
  int got = byte_fget(in, back.data(), ZOR_SECRETKEY_BYTES);
  fclose(in);
  ct::declassify(&got, sizeof got);  // the count only depends on the length
  if (got != ZOR_SECRETKEY_BYTES) die("byte_fget");
  free(text);
}

void step_leak() {
  Bytes s = secret_bytes(1);
  if (s[0] & 1) printf("odd\n");  // deliberately secret-dependent
  printf("leak step done\n");
}

}  // namespace

int main(int argc, char** argv) {
  if ((cpu_features() & ~CPU_PCLMUL_AVX2) != 0)
    die("set ZOR_CPU_MASK=7 or ffffffff: valgrind runs the 128-bit and portable kernels only");
  unsigned char seed[48];
  for (int i = 0; i < 48; i++) seed[i] = static_cast<unsigned char>(0x30 + i);
  ct::secret(seed, sizeof seed);
  prng_seed(seed, sizeof seed);

  std::vector<std::string> steps(argv + 1, argv + argc);
  if (steps.empty()) steps = {"keygen", "central", "iso", "gcd", "rootfind", "sign", "hex"};
  // Each step makes what it needs once: central and hex only a drawn key,
  // so that each can run alone in its own valgrind without the derivation.
  Keys keys;
  bool drawn = false, derived = false;
  for (const std::string& s : steps) {
    printf("step %s\n", s.c_str());
    fflush(stdout);
    const bool needs_pk = s == "keygen" || s == "sign";
    if ((needs_pk || s == "central" || s == "hex") && !drawn) {
      draw_keys(keys);
      drawn = true;
    }
    if (needs_pk && !derived) {
      derive_pubkey(keys);
      derived = true;
    }
    if (s == "central")
      step_central(keys);
    else if (s == "iso")
      step_iso();
    else if (s == "gcd")
      step_gcd();
    else if (s == "rootfind")
      step_rootfind();
    else if (s == "sign")
      step_sign(keys);
    else if (s == "hex")
      step_hex(keys);
    else if (s == "leak")
      step_leak();
    else if (s != "keygen")
      die("unknown step");
  }
  printf("ct_harness: done\n");
  return 0;
}
