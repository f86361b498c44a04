#pragma once

// Randomness: the operating system's secure source for keys, IVs and ids, and
// an ordinary seeded generator for tests and jitter (never for secrets).

#include <cstdint>
#include <random>
#include <span>
#include <string>

#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"

namespace qm::crypto {

void secureRandomFill(std::span<uint8_t> out);
Bytes secureRandomBytes(std::size_t size);
SecretBytes secureRandomSecret(std::size_t size);
template <std::size_t N>
ByteArray<N> secureRandomArray() {
  ByteArray<N> out;
  secureRandomFill(out);
  return out;
}
// Uniform in [0, upperExclusive); upperExclusive >= 1.
uint32_t secureRandomUniform(uint32_t upperExclusive);

class SeededRandom {
 public:
  explicit SeededRandom(uint64_t seed) : engine_(seed) {}
  // Seeded from the secure source.
  static SeededRandom fromSecureSeed();

  // Uniform in [0, max); max >= 1 (ArgumentError otherwise).
  int64_t nextInt(int64_t max);
  // Uniform in [0, 1).
  double nextDouble();
  bool nextBool();
  uint64_t nextUint64() { return engine_(); }
  void fill(std::span<uint8_t> out);

 private:
  std::mt19937_64 engine_;
};

// A random version-4 UUID, lower-case, 36 characters with hyphens.
std::string uuidV4();
// The same from a seeded generator (tests).
std::string uuidV4(SeededRandom& random);

}  // namespace qm::crypto
