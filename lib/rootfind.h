// Field inversion, dense polynomials over GF(2^448), the fixed-schedule gcd
// and the unique root of a sparse polynomial.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "field_path.h"
#include "gf2ext448.h"

// gf2ext448_inv_sse sets |out| to a^(2^448-2) (the inverse, 0 for 0) by a
// fixed chain of 447 squarings and 60 products. |out| may alias |a|.
namespace zor {

ZOR_PATH_BEGIN
void gf2ext448_inv_sse(gf2ext448 out, const gf2ext448 a);
// gf2ext448_product is gf2ext448_mul out of line on the fastest path the
// CPU has, whatever the mask: tests and benchmarks built outside the path
// sources take their reference values from it.
void gf2ext448_product(gf2ext448 out, const gf2ext448 a, const gf2ext448 b);

// poly_eval sets |out| to poly(x) for a polynomial of degree d.
void poly_eval(gf2ext448 out, const gf2ext448* poly, unsigned d, const gf2ext448 x);
// poly_normalize divides |src| (d + 1 coefficients) by its leading
// coefficient into |dst|, which may alias it; a zero leading coefficient
// gives zeros below a leading 1. Always returns 0.
int poly_normalize(gf2ext448* dst, const gf2ext448* src, unsigned d);
ZOR_PATH_END
// poly_fdump writes the coefficients as text, highest degree first; d = -1
// (all bits set) is the empty polynomial.
void poly_fdump(FILE* fp, const gf2ext448* poly, unsigned d);

// _get_deg1poly_gcd runs the fixed elimination schedule on two polynomials of
// formal degree d (2..519) and returns 1 when their gcd is c*(X + x0) with
// x0 != 0, result holding (c*x0, c). Constant time for a given d.
ZOR_PATH_BEGIN
int _get_deg1poly_gcd(gf2ext448 result[2], const gf2ext448* a, const gf2ext448* b, unsigned d);

// find_unique_root_sparse_poly returns 1 when the sparse polynomial
// sum coefficients[j] X^degrees[j] (last term X^513) has exactly one root in
// GF(2^448) and it is non-zero, writing it to |root|; 0 otherwise.
int find_unique_root_sparse_poly(gf2ext448 root, const gf2ext448* coefficients,
                                 const uint32_t* degrees, unsigned count);
ZOR_PATH_END

// rootfind_set_cancel sets the calling thread's cancel flag: while *flag is
// true its root findings stop between squarings and return 0 (no root).
// nullptr (the default) never cancels.
void rootfind_set_cancel(const std::atomic<bool>* flag);

// rootfind_set_threads sets how many threads (1, the default, or 2) the
// calling thread's root findings run on: with 2 a helper thread takes every
// other squaring and the two overlap. The result is the same either way.
void rootfind_set_threads(unsigned n);
// How signing spends its threads (process-wide): RF_PIPE_OFF runs every
// root finding on its caller's thread and spreads the threads over attempts;
// RF_PIPE_ALWAYS gives every attempt a pair of threads (two-thread root
// findings) from two threads up; RF_PIPE_AUTO, the default, does so from
// eight threads up, where attempts alone start about twice the root findings
// one thread needs.
enum rootfind_pipe_mode : int { RF_PIPE_OFF = 0, RF_PIPE_AUTO = 1, RF_PIPE_ALWAYS = 2 };
void rootfind_set_pipelining(rootfind_pipe_mode mode);
rootfind_pipe_mode rootfind_pipelining();

}  // namespace zor
