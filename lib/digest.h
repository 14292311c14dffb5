// SHA-512 digest chain: H, SHA-512(H), SHA-512(SHA-512(H)), ...
#pragma once
#include <cstdio>

// sha2_chain sets the 64 bytes of |out| to SHA-512 of the 64 bytes of |in|
// (they may alias). Returns 0 on success.
namespace zor {

int sha2_chain(unsigned char* out, const unsigned char* in);
// sha2_file digests everything readable from |fp| into |out|; -1 if the first
// read delivered nothing.
int sha2_file(unsigned char* out, FILE* fp);
// sha2_chain_file writes the first |n| bytes of the digest stream of the
// file's SHA-512; -1 (out untouched) if it cannot be opened or is empty.
int sha2_chain_file(unsigned char* out, unsigned n, const char* f_name);
// sha2_chain_stream writes the first |n| bytes of the digest stream of the
// SHA-512 of everything readable from |fp|, read in pieces of a fixed size,
// so a stream of any length is hashed in constant memory. An empty stream
// gives the stream of SHA-512(""): the output equals sha2_chain_msg over the
// same bytes. Returns 0, or -1 (out untouched) on a read error.
int sha2_chain_stream(unsigned char* out, unsigned n, FILE* fp);
// sha2_chain_msg writes exactly |n| bytes to |out|: the digest stream of
// SHA-512 of the |mlen| bytes of |m|. Returns 0 on success.
int sha2_chain_msg(unsigned char* out, unsigned n, const unsigned char* m, unsigned long long mlen);
// sha2_chain_expand writes exactly |n| bytes to |out|: the digest stream
// that starts at the 64-byte SHA-512 |d| of a message hashed elsewhere.
void sha2_chain_expand(unsigned char* out, unsigned n, const unsigned char* d);
// sha2_chain_byte delivers |n| further bytes of the stream held by |link|
// (64 bytes) and |pos| to |out|, rehashing the link when it is used up.
// Returns 0 on success.
int sha2_chain_byte(unsigned char* out, unsigned n, unsigned* pos, unsigned char* link);

}  // namespace zor
