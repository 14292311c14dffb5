// zor-genkey: makes a key pair and writes the public and secret key files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "ct.h"
#include "frame.h"
#include "params.h"
#include "sign.h"
#include "utils.h"

using namespace zor;

namespace {

// write_record writes one hex record to |fp| and closes it; false when a
// write or the close failed.
bool write_record(FILE* fp, const char* label, const unsigned char* data, unsigned len) {
  const bool written = byte_fdump(fp, label, data, len) >= 0;
  const bool flushed = fflush(fp) == 0 && !ferror(fp);
  return (fclose(fp) == 0) && written && flushed;
}

// open_secret_file creates or truncates |path| for the secret key. A new
// file is made 0600; an existing regular file is narrowed to 0600 before
// anything is written; other kinds of path (devices) keep their mode.
FILE* open_secret_file(const char* path) {
  const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && fchmod(fd, 0600) != 0)) {
    close(fd);
    return nullptr;
  }
  FILE* fp = fdopen(fd, "w+");
  if (fp == nullptr) close(fd);
  return fp;
}

}  // namespace

int main(int argc, char** argv) {
  frame::print_banner();
  if (argc != 3 && argc != 4) {
    puts("Usage:\n\n\tzor-genkey pk_file_name sk_file_name [random_seed_file]\n");
    frame::finish(-1);
  }
  unsigned char seed[frame::kSeedBytes];
  frame::seed_random_source(seed, argc == 4 ? argv[3] : nullptr);

  frame::heap_bytes sk(static_cast<unsigned char*>(std::malloc(ZOR_SECRETKEY_BYTES)));
  frame::heap_bytes pk(static_cast<unsigned char*>(std::malloc(ZOR_PUBLICKEY_BYTES)));
  if (!sk || !pk) frame::fail("alloc memory for key buffers fail.");
  if (crypto_sign_keypair(pk.get(), sk.get()) != 0) {
    printf("%s genkey fails.\n", ZOR_NAME);
    frame::finish(-1);
  }

  FILE* fp = fopen(argv[1], "w+");
  if (fp == nullptr) frame::fail("fail to open public key file.");
  if (!write_record(fp, ZOR_NAME " public key", pk.get(), ZOR_PUBLICKEY_BYTES))
    frame::fail("fail to write public key file.");

  fp = open_secret_file(argv[2]);
  if (fp == nullptr) {
    ct::secure_zero(sk.get(), ZOR_SECRETKEY_BYTES);
    frame::fail("fail to open secret key file.");
  }
  const bool sk_written = write_record(fp, ZOR_NAME " secret key", sk.get(), ZOR_SECRETKEY_BYTES);
  ct::secure_zero(sk.get(), ZOR_SECRETKEY_BYTES);
  if (!sk_written) frame::fail("fail to write secret key file.");

  printf("generate %s pk/sk success.\n", ZOR_NAME);
  if (argc == 4) frame::print_randomness_report(seed);
  ct::secure_zero(seed, sizeof seed);
  frame::finish(0);
}
