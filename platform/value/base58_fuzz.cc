// Base58 and Base58Check from outside (addresses, keys typed or scanned):
// every text of the alphabet is the one writing of its bytes, anything else is
// a FormatError, and any bytes round-trip. The checksum here is a stand-in
// (this layer takes the double SHA-256 as an argument); the real one is
// fuzzed through WIF and addresses.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/errors.h"
#include "platform/value/base58.h"
#include "testing/fuzz_check.h"

namespace {

// FNV-1a spread over 32 bytes: cheap, and any change of the payload changes it.
std::array<std::uint8_t, 32> standInHash(std::span<const std::uint8_t> payload) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (std::uint8_t b : payload) h = (h ^ b) * 0x100000001b3ULL;
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(h >> (8 * (i % 8)));
    if (i % 8 == 7) h = (h ^ i) * 0x100000001b3ULL;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Base58 is quadratic in the length; longer inputs only slow the search.
  if (size > 1024) return 0;
  const std::span<const std::uint8_t> bytes(data, size);
  const std::vector<std::uint8_t> original(bytes.begin(), bytes.end());
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  QM_FUZZ_CHECK(qm::base58Decode(qm::base58Encode(bytes)) == original);
  QM_FUZZ_CHECK(qm::base58CheckDecode(qm::base58CheckEncode(bytes, standInHash), standInHash) == original);

  try {
    const std::vector<std::uint8_t> decoded = qm::base58Decode(text);
    QM_FUZZ_CHECK(qm::base58Encode(decoded) == text);
  } catch (const qm::FormatError& e) {
    QM_FUZZ_CHECK(e.offset() && *e.offset() < size);
  }
  try {
    const std::vector<std::uint8_t> payload = qm::base58CheckDecode(text, standInHash);
    QM_FUZZ_CHECK(qm::base58CheckEncode(payload, standInHash) == text);
  } catch (const qm::FormatError&) {
  }
  return 0;
}
