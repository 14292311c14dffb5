// Reading the programs' record files with what a failure needs to say: the
// label of a record tells what the file holds (a public key, a plain or an
// encrypted secret key, a signature), so that a file of the wrong kind is
// named as such, and an encrypted secret key is told from a plain one. Apart
// from the encrypted record the label decides nothing: a record loads by its
// count of hex pairs, as the hex readers always read it.
#pragma once

#include <cstdio>
#include <string>

namespace keyread {

enum class Holds { PublicKey, SecretKey, EncryptedKey, Signature, Other };

// what names a kind: "a public key", "an encrypted secret key", ...
const char* what(Holds h);

// Record is an open record file whose label has been read; the stream is
// where the hex reader finds the "=" next.
struct Record {
  FILE* fp = nullptr;
  Holds holds = Holds::Other;
  bool labelled = false;  // an "=" ends the label
};

// open_record opens |path| ("r") and reads its label; fp is null, with
// errno set, when the file cannot be opened. |secret| makes the stream
// unbuffered, so that no copy of the key text stays in a freed buffer.
Record open_record(const char* path, bool secret);

// read_pairs reads up to |n| hex pairs as byte_fget does and closes the
// file. Returns the count (-1 for none); |*err| is errno of a read error, or
// 0.
int read_pairs(Record& rec, unsigned char* v, unsigned n, int* err);

// short_reason says what a record that did not yield |n| bytes holds
// instead: |wanted| names the kind the program asked for.
std::string short_reason(const Record& rec, int count, unsigned n, Holds wanted);

// load reads exactly |n| bytes of a record of the kind |wanted| from |path|,
// or ends the run with |open_fail| or |load_fail| and the line that says
// why. |holds| gets what the label says.
void load(const char* path, unsigned char* v, unsigned n, Holds wanted, const char* open_fail,
          const char* load_fail, Holds* holds = nullptr);

// read_secret_key reads the secret key of the open record |rec| of |path|
// into |sk| (ZOR_SECRETKEY_BYTES): the pairs of a plain record or, for an
// encrypted record, its decryption under the passphrase of
// |passphrase_file| (null: asked on the terminal). Any failure ends the run
// with its message ("fail to load key file.", "fail to read passphrase.",
// "fail to decrypt secret key file.") and the line that says why.
void read_secret_key(Record& rec, const char* path, unsigned char* sk, const char* passphrase_file);

// read_seed fills |seed| from the first 48 hex pairs of |path|, or ends the
// run with "read seed file fail." and the line that says why.
void read_seed(unsigned char* seed, unsigned n, const char* path);

}  // namespace keyread
