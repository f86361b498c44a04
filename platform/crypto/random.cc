/*
 * Offers two separate sources of randomness: libsodium for secure bytes and numbers, and a seeded
 * 64-bit Mersenne Twister for repeatable ones. The secure functions make sure libsodium is
 * initialised before drawing. The two meet in fromSecureSeed, which seeds the twister from the
 * secure source, and in formatUuid, which shapes bytes from either one.
 */
#include "platform/crypto/random.h"

#include <sodium.h>

#include <string>

#include "platform/crypto/sodium_init.h"
#include "platform/log/errors.h"

namespace qm::crypto {

namespace detail {
void ensureSodium() {
  // sodium_init returns 1 when it has already run, hence >= 0. The outcome is kept, so after a
  // failure every later call throws as well.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw StateError("libsodium could not be initialised");
}
}  // namespace detail

void secureRandomFill(std::span<uint8_t> out) {
  detail::ensureSodium();
  if (!out.empty()) randombytes_buf(out.data(), out.size());
}

Bytes secureRandomBytes(std::size_t size) {
  Bytes out(size);
  secureRandomFill(out);
  return out;
}

SecretBytes secureRandomSecret(std::size_t size) {
  SecretBytes out(size);
  secureRandomFill(out.span());
  return out;
}

uint32_t secureRandomUniform(uint32_t upperExclusive) {
  if (upperExclusive < 1) throw ArgumentError("upperExclusive", "must be at least 1", "0");
  detail::ensureSodium();
  return randombytes_uniform(upperExclusive);
}

SeededRandom SeededRandom::fromSecureSeed() {
  uint64_t seed = 0;
  secureRandomFill(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&seed), sizeof seed));
  return SeededRandom(seed);
}

int64_t SeededRandom::nextInt(int64_t max) {
  if (max < 1) throw ArgumentError("max", "must be at least 1", std::to_string(max));
  // Rejection sampling keeps every value equally likely.
  uint64_t range = static_cast<uint64_t>(max);
  // The largest multiple of range that fits. For max = 10, UINT64_MAX % 10 is 5, so the top six
  // values are drawn again; a plain remainder would favour small results.
  uint64_t limit = UINT64_MAX - (UINT64_MAX % range);
  for (;;) {
    uint64_t v = engine_();
    if (v < limit) return static_cast<int64_t>(v % range);
  }
}

double SeededRandom::nextDouble() {
  // The top 53 bits make a double in [0, 1) with every value equally spaced.
  return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
}

bool SeededRandom::nextBool() { return (engine_() >> 63) != 0; }

void SeededRandom::fill(std::span<uint8_t> out) {
  std::size_t i = 0;
  while (i < out.size()) {
    uint64_t v = engine_();
    // Each engine value supplies eight bytes, low byte first, and the unused rest is dropped:
    // filling 10 bytes takes two values and discards six bytes.
    for (int k = 0; k < 8 && i < out.size(); ++k, ++i) out[i] = static_cast<uint8_t>(v >> (8 * k));
  }
}

namespace {
// Works on its own copy of the bytes. Six bits are overwritten, which leaves 122 random ones.
std::string formatUuid(ByteArray<16> b) {
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string hex = toHex(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}
}  // namespace

std::string uuidV4() { return formatUuid(secureRandomArray<16>()); }

std::string uuidV4(SeededRandom& random) {
  ByteArray<16> b;
  random.fill(b);
  return formatUuid(b);
}

}  // namespace qm::crypto
