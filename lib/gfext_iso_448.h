// Isomorphism between the polynomial form of GF(2^448) and its tower form
// GF(256)[u]/(u^56 + y*u^3 + u + w), as two 448-row GF(2) matrices.
#pragma once
#include <cstdint>

// Row i: bytes 0..55 the image of input bit i, bytes 56..63 zero.
namespace zor {

extern const uint8_t gf2448to25656[448][64];  // polynomial form -> tower form
extern const uint8_t gf25656to2448[448][64];  // tower form -> polynomial form

// gfext_iso_convert sets the 56 bytes of |out| to the exclusive-or of the
// rows of |table| selected by the bits of the 56-byte |in|. |out| must not
// alias |in|; the time does not depend on the values.
void gfext_iso_convert(uint8_t* out, const uint8_t (*table)[64], const uint8_t* in);

// gf_to_tower converts the 56-byte polynomial form |in| to tower form in
// |out| (no aliasing); gf_from_tower converts back.
inline void gf_to_tower(uint8_t* out, const uint8_t* in) {
  gfext_iso_convert(out, gf2448to25656, in);
}
inline void gf_from_tower(uint8_t* out, const uint8_t* in) {
  gfext_iso_convert(out, gf25656to2448, in);
}

}  // namespace zor
