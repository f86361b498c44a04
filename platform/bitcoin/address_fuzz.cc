// Addresses typed, pasted or scanned: any text ends in a P2PKH or P2SH
// address of the main or test network, or a FormatError; an address that
// reads writes back as the same text, and a P2PKH one locks a script that
// gives the address back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/bitcoin/keys.h"
#include "platform/log/errors.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256) return 0;  // Base58 is quadratic; an address is 26 to 35 characters
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<qm::bsv::Address> tried = qm::bsv::Address::tryFromString(text);
  try {
    const qm::bsv::Address address = qm::bsv::Address::fromString(text);
    QM_FUZZ_CHECK(tried && *tried == address);
    QM_FUZZ_CHECK(address.toString() == text);
    if (address.kind == qm::bsv::AddressKind::p2pkh) {
      QM_FUZZ_CHECK(qm::bsv::addressOfScript(address.lockingScript(), address.network) == address);
    } else {
      try {
        (void)address.lockingScript();
        QM_FUZZ_CHECK(false);
      } catch (const qm::UnsupportedError&) {
      }
    }
  } catch (const qm::FormatError&) {
    QM_FUZZ_CHECK(!tried);
  }
  return 0;
}
