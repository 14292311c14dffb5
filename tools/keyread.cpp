// Record files with reasons for their failures; see keyread.h.
#include "keyread.h"

#include <zor/api.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "ct.h"
#include "diag.h"
#include "keyfile.h"
#include "seckey_box.h"
#include "utils.h"

namespace keyread {

namespace {

// Labels longer than this are none of the programs' own.
constexpr size_t kLabelLimit = 256;

// classify names the kind of the label's last line, blanks at its end
// dropped (the saved output of zor-sign has the banner before its label).
Holds classify(std::string label) {
  while (!label.empty() && (label.back() == ' ' || label.back() == '\t' || label.back() == '\n' ||
                            label.back() == '\r'))
    label.pop_back();
  const size_t nl = label.rfind('\n');
  const std::string_view last =
      nl == std::string::npos ? std::string_view(label) : std::string_view(label).substr(nl + 1);
  if (last == keyfile::kPublicKeyLabel) return Holds::PublicKey;
  if (last == keyfile::kSecretKeyLabel) return Holds::SecretKey;
  if (last == seckey_box::kLabel) return Holds::EncryptedKey;
  if (last == ZOR_NAME " signature") return Holds::Signature;
  return Holds::Other;
}

}  // namespace

const char* what(Holds h) {
  switch (h) {
    case Holds::PublicKey:
      return "a public key";
    case Holds::SecretKey:
      return "a secret key";
    case Holds::EncryptedKey:
      return "an encrypted secret key";
    case Holds::Signature:
      return "a signature";
    case Holds::Other:
      break;
  }
  return "a record";
}

Record open_record(const char* path, bool secret) {
  Record rec;
  rec.fp = fopen(path, "r");
  if (rec.fp == nullptr) return rec;
  if (secret) setvbuf(rec.fp, nullptr, _IONBF, 0);
  // The label is read up to its "=", which goes back for the hex reader; a
  // byte of value 255 (the readers' end of input) goes back too.
  std::string label;
  int c;
  while (label.size() < kLabelLimit && (c = getc(rec.fp)) != EOF) {
    if (c == '=' || c == 0xff) {
      ungetc(c, rec.fp);
      rec.labelled = c == '=';
      if (rec.labelled) rec.holds = classify(label);
      break;
    }
    label.push_back(static_cast<char>(c));
  }
  return rec;
}

int read_pairs(Record& rec, unsigned char* v, unsigned n, int* err) {
  errno = 0;
  const int count = zor::byte_fget(rec.fp, v, n);
  *err = ferror(rec.fp) ? (errno != 0 ? errno : EIO) : 0;
  fclose(rec.fp);
  rec.fp = nullptr;
  return count;
}

std::string short_reason(const Record& rec, int count, unsigned n, Holds wanted) {
  if (rec.holds != Holds::Other && rec.holds != wanted)
    return std::string("holds ") + what(rec.holds) + ", not " + what(wanted);
  if (count <= 0)
    return rec.labelled ? "holds no hex pairs after its label" : "holds no hex record";
  return "holds " + std::to_string(count) + " bytes, not the " + std::to_string(n) + " of " +
         what(wanted);
}

// read_exact reads the |n| pairs of |rec| into |v|, or ends the run with
// |load_fail| and the reason.
static void read_exact(Record& rec, const char* path, unsigned char* v, unsigned n, Holds wanted,
                       const char* load_fail) {
  int err = 0;
  const int count = read_pairs(rec, v, n, &err);
  if (err != 0) diag::fail_errno(load_fail, path, err);
  if (count != static_cast<int>(n))
    diag::fail(load_fail, path, short_reason(rec, count, n, wanted));
}

void load(const char* path, unsigned char* v, unsigned n, Holds wanted, const char* open_fail,
          const char* load_fail, Holds* holds) {
  Record rec = open_record(path, wanted == Holds::SecretKey);
  if (rec.fp == nullptr) diag::fail_errno(open_fail, path, errno);
  if (holds != nullptr) *holds = rec.holds;
  read_exact(rec, path, v, n, wanted, load_fail);
}

void read_secret_key(Record& rec, const char* path, unsigned char* sk,
                     const char* passphrase_file) {
  constexpr const char* kLoadFail = "fail to load key file.";
  constexpr const char* kDecryptFail = "fail to decrypt secret key file.";
  if (rec.holds != Holds::EncryptedKey) {
    read_exact(rec, path, sk, ZOR_SECRETKEY_BYTES, Holds::SecretKey, kLoadFail);
    return;
  }
  int err = 0;
  // One pair more than the record has: a longer record is another length.
  std::vector<unsigned char> box(seckey_box::kRecordBytes + 1);
  const int count = read_pairs(rec, box.data(), static_cast<unsigned>(box.size()), &err);
  if (err != 0) diag::fail_errno(kLoadFail, path, err);
  const size_t len = count > 0 ? static_cast<size_t>(count) : 0;
  // Refused before a passphrase is asked for or a key derived.
  switch (seckey_box::check_header(box.data(), len)) {
    case seckey_box::Opened::BadLength:
      diag::fail(kDecryptFail, path,
                 "holds an encrypted secret key of " + std::to_string(len) + " bytes, not " +
                     std::to_string(seckey_box::kRecordBytes));
    case seckey_box::Opened::BadHeader:
      diag::fail(kDecryptFail, path,
                 "holds an encrypted secret key of another version or other parameters");
    default:
      break;
  }
  const passphrase::Passphrase& pass = passphrase::get(passphrase_file, false, path);
  const seckey_box::Opened opened = seckey_box::open(sk, box.data(), len, pass);
  passphrase::forget();
  if (opened == seckey_box::Opened::BadTag)
    diag::fail(kDecryptFail, path, "wrong passphrase, or the record was changed");
  if (opened != seckey_box::Opened::Ok)
    diag::fail(kDecryptFail, path, "the key could not be derived (out of memory?)");
}

void read_seed(unsigned char* seed, unsigned n, const char* path) {
  constexpr const char* kFail = "read seed file fail.";
  FILE* fp = fopen(path, "r");
  if (fp == nullptr) diag::fail_errno(kFail, path, errno);
  Record rec;
  rec.fp = fp;
  int err = 0;
  const int count = read_pairs(rec, seed, n, &err);
  if (err == 0 && count == static_cast<int>(n)) return;
  zor::ct::secure_zero(seed, n);
  if (err != 0) diag::fail_errno(kFail, path, err);
  if (count <= 0) diag::fail(kFail, path, "holds no hex record");
  diag::fail(
      kFail, path,
      "holds " + std::to_string(count) + " bytes, not the " + std::to_string(n) + " of a seed");
}

}  // namespace keyread
