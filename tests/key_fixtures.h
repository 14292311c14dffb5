// Key pairs for the signing tests: each made once per test program, right
// after seeding the program random source with a one-byte seed.
#pragma once
#include <gtest/gtest.h>
#include <zor/api.h>

#include <map>
#include <mutex>
#include <vector>

#include "entropy.h"
#include "params.h"

namespace zor_test {

struct KeyPair {
  std::vector<unsigned char> pk = std::vector<unsigned char>(ZOR_PUBLICKEY_BYTES);
  std::vector<unsigned char> sk = std::vector<unsigned char>(ZOR_SECRETKEY_BYTES);
};

// seed_with seeds the program random source with |first| followed by zeros.
inline void seed_with(unsigned char first) {
  unsigned char seed[ZOR_SEED_BYTES] = {first};
  zor::prng_seed(seed, sizeof seed);
}

// seeded_key_pair returns the key pair that crypto_sign_keypair makes right
// after seed_with(first), made on first use.
inline const KeyPair& seeded_key_pair(unsigned char first) {
  static std::mutex lock;
  static std::map<unsigned char, KeyPair> made;
  const std::lock_guard<std::mutex> hold(lock);
  const auto [it, fresh] = made.try_emplace(first);
  if (fresh) {
    seed_with(first);
    EXPECT_EQ(crypto_sign_keypair(it->second.pk.data(), it->second.sk.data()), 0);
  }
  return it->second;
}

}  // namespace zor_test
