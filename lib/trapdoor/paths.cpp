// The trapdoor's field-path entry points (central map, public key
// derivation, key pairs) on the path the CPU allows (see field_path.h).
#include "cpu.h"
#include "trapdoor/internal.h"
#include "zor.h"

namespace zor {

// The functions each path source defines, in its own namespace.
#define ZOR_TRAPDOOR_PATH(ns)                                                      \
  namespace zor_detail {                                                           \
  namespace ns {                                                                   \
  void build_coeffs(gf2ext448* c, const uint8_t* key, uint32_t vin);               \
  void _cpoly_eval(uint8_t* out, const gf2ext448* c, const uint8_t* in);           \
  }                                                                                \
  }                                                                                \
  namespace ns {                                                                   \
  int zor_derive_pubkey(uint8_t* pk, const uint8_t* fk);                           \
  int zor_derive_pubkey_threads(uint8_t* pk, const uint8_t* fk, unsigned threads); \
  int zor_genkey(uint8_t* pk, uint8_t* sk);                                        \
  void zor_central_map(uint8_t* out, const uint8_t* key, const uint8_t* in);       \
  void zor_pubmap_seckey(uint8_t* out, const uint8_t* fk, const uint8_t* x);       \
  }
// The soft path is declared on every platform because it is the fallback when the CPU check fails,
// and the sole choice on other architectures.
ZOR_TRAPDOOR_PATH(soft)
#if defined(__x86_64__)
ZOR_TRAPDOOR_PATH(pclmul)
#define ZOR_ON_PATH(call) (cpu_has(CPU_PCLMUL_AVX2) ? pclmul::call : soft::call)
#elif defined(__aarch64__)
ZOR_TRAPDOOR_PATH(pmull)
#define ZOR_ON_PATH(call) (cpu_has(CPU_PMULL) ? pmull::call : soft::call)
#else
#define ZOR_ON_PATH(call) (soft::call)
#endif

namespace zor_detail {

// The macro prefixes the call with a path namespace, which is looked up from the enclosing scope.
// Here that finds zor_detail::soft and its siblings, so this wrapper must stay inside zor_detail;
// the qualified name also keeps it from calling itself.
void build_coeffs(gf2ext448* c, const uint8_t* key, uint32_t vin) {
  ZOR_ON_PATH(build_coeffs(c, key, vin));
}

// zor_ivs_central_map changes c[0] between build_coeffs and this call, so the coefficient layout
// has to be the same on each path.
void _cpoly_eval(uint8_t* out, const gf2ext448* c, const uint8_t* in) {
  ZOR_ON_PATH(_cpoly_eval(out, c, in));
}

}  // namespace zor_detail

// Outside zor_detail the same macro resolves to zor::soft and its siblings. The path is chosen
// once on entry, not for each field operation.
int zor_derive_pubkey(uint8_t* pk, const uint8_t* fk) {
  return ZOR_ON_PATH(zor_derive_pubkey(pk, fk));
}

int zor_derive_pubkey_threads(uint8_t* pk, const uint8_t* fk, unsigned threads) {
  return ZOR_ON_PATH(zor_derive_pubkey_threads(pk, fk, threads));
}

// The commas sit inside the call's own parentheses, so the macro receives the whole call as one
// argument.
int zor_genkey(uint8_t* pk, uint8_t* sk) {
  return ZOR_ON_PATH(zor_genkey(pk, sk));
}

void zor_central_map(uint8_t* out, const uint8_t* key, const uint8_t* in) {
  ZOR_ON_PATH(zor_central_map(out, key, in));
}

// Takes the forward key, in which zor_genkey_debug puts the drawn matrices; the secret key holds
// their inverses at the same offsets, so the two are not interchangeable.
void zor_pubmap_seckey(uint8_t* out, const uint8_t* fk, const uint8_t* x) {
  ZOR_ON_PATH(zor_pubmap_seckey(out, fk, x));
}

}  // namespace zor
