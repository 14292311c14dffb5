// Hex text records (label " = " hex pairs) and whole-file message reading.
#pragma once
#include <cstddef>
#include <cstdio>

// byte_fdump writes |label| " = " and two lower-case hex digits per byte of
// |v|, no line break. Returns the characters written or the negative result
// of the first failed write.
namespace zor {

int byte_fdump(FILE* fp, const char* label, const unsigned char* v, unsigned n_byte);

// byte_fget skips to the first "=", looked for in at most 1 MiB of text, and
// reads up to |n_byte| hex pairs into |v|, skipping tab, LF and space before
// each pair. Returns the count stored (1 .. n_byte) or -1 if none.
int byte_fget(FILE* fp, unsigned char* v, unsigned n_byte);

// byte_from_file parses |f_name| as byte_fget does. Returns 0 when exactly
// |n_byte| bytes were read, -1 if the file cannot be opened, -2 if short.
int byte_from_file(unsigned char* v, unsigned n_byte, const char* f_name);

// byte_read_file reads |f_name| whole into a new heap block (released with
// free) stored in *msg, which must be null. Returns 0, -1 (no memory), -2
// (*msg not null), -3 (cannot open) or -4 (read error; *msg is then null).
int byte_read_file(unsigned char** msg, unsigned long long* len, const char* f_name);

// hex_scratch_observer is a test seam: when set, the hex reader (after each
// byte_fget on a seekable stream) and byte_fdump (after each call) pass it
// their whole scratch block, which may have held secret key text, after
// clearing it. |what| is "read-ahead" or "dump". Null (the default) to stop.
using hex_scratch_observer = void (*)(const char* what, const unsigned char* block, size_t size);
void set_hex_scratch_observer(hex_scratch_observer observer);

}  // namespace zor
