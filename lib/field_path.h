// The sources that do field arithmetic outside the kernels (the root
// finder's driver and gcd, the inversion, the central map, public key
// derivation) are built once per field path: portable (ZOR_PATH_SOFT, the
// build's own target) and on PCLMULQDQ with AVX2 (ZOR_PATH_PCLMUL, x86-64)
// or on PMULL (ZOR_PATH_PMULL, aarch64). Each
// build puts its functions in an inline namespace of its own, so that no copy
// compiled for a wider target can stand in for another at link time, and a
// dispatch source forwards the plain names to the path the CPU allows.
//
// A path source includes every system header and the baseline headers it
// needs (bytes.h, ct.h, gfext_iso_448.h, params.h, threads.h) first, then
// opens ZOR_PATH_TARGET_PUSH before the field headers and closes it with
// ZOR_PATH_TARGET_POP at its end.
#pragma once

#if defined(ZOR_PATH_PCLMUL)
#define ZOR_PATH_NS pclmul
#define ZOR_FIELD_PCLMUL 1
#if defined(__clang__)
#define ZOR_PATH_TARGET_PUSH \
  _Pragma("clang attribute push(__attribute__((target(\"avx2,pclmul\"))), apply_to = function)")
#define ZOR_PATH_TARGET_POP _Pragma("clang attribute pop")
#else
#define ZOR_PATH_TARGET_PUSH _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,pclmul\")")
#define ZOR_PATH_TARGET_POP _Pragma("GCC pop_options")
#endif
#elif defined(ZOR_PATH_PMULL)
#define ZOR_PATH_NS pmull
#define ZOR_FIELD_PMULL 1
#define ZOR_PATH_TARGET_PUSH _Pragma("GCC push_options") _Pragma("GCC target(\"+crypto\")")
#define ZOR_PATH_TARGET_POP _Pragma("GCC pop_options")
#elif defined(ZOR_PATH_SOFT)
#define ZOR_PATH_NS soft
#endif

#ifndef ZOR_PATH_TARGET_PUSH
#define ZOR_PATH_TARGET_PUSH
#define ZOR_PATH_TARGET_POP
#endif

#ifdef ZOR_PATH_NS
#define ZOR_PATH_BEGIN inline namespace ZOR_PATH_NS {
#define ZOR_PATH_END }
#else
#define ZOR_PATH_BEGIN
#define ZOR_PATH_END
#endif
