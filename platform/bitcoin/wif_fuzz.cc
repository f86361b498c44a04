// Private keys imported as WIF text: any text ends in a key or a FormatError
// (bad Base58, checksum, version, length or suffix, a scalar outside
// 1..n-1), and a key that reads writes back as the same text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/bitcoin/keys.h"
#include "platform/log/errors.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256) return 0;  // Base58 is quadratic; a WIF is 51 or 52 characters
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const qm::bsv::WifKey key = qm::bsv::fromWif(text);
    QM_FUZZ_CHECK(qm::bsv::toWif(key.key, key.network, key.compressed) == text);
    const qm::bsv::Address address = qm::bsv::Address::fromPublicKey(key.key.publicKey(), key.network, key.compressed);
    QM_FUZZ_CHECK(qm::bsv::Address::fromString(address.toString()) == address);
  } catch (const qm::FormatError&) {
  }
  return 0;
}
