// Extended keys imported as text (xprv/xpub, tprv/tpub): any text ends in a
// key or a FormatError with the reason; a key that reads writes back as the
// same text, and its children derive without failing other than with a
// DerivationError (a depth past 255).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/bitcoin/hd_keys.h"
#include "platform/log/errors.h"
#include "testing/fuzz_check.h"

namespace {

using qm::bsv::ExtendedPrivateKey;
using qm::bsv::ExtendedPublicKey;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256) return 0;  // Base58 is quadratic; an extended key is 111 characters
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bool read = false;
  try {
    const ExtendedPrivateKey key = ExtendedPrivateKey::fromString(text);
    read = true;
    QM_FUZZ_CHECK(key.toString() == text);
    const ExtendedPublicKey pub = key.publicKey();
    try {
      const ExtendedPrivateKey child = key.deriveChild(0);
      const ExtendedPrivateKey hardened = key.deriveChild(qm::bsv::kHardened);
      QM_FUZZ_CHECK(child.publicKey() == pub.deriveChild(0));
      QM_FUZZ_CHECK(hardened.depth() == child.depth());
    } catch (const qm::bsv::DerivationError&) {
      QM_FUZZ_CHECK(key.depth() == 255);
    }
  } catch (const qm::FormatError&) {
  }
  try {
    const ExtendedPublicKey key = ExtendedPublicKey::fromString(text);
    QM_FUZZ_CHECK(!read);
    QM_FUZZ_CHECK(key.toString() == text);
    try {
      QM_FUZZ_CHECK(key.deriveChild(1).parentFingerprint() == key.fingerprint());
    } catch (const qm::bsv::DerivationError&) {
      QM_FUZZ_CHECK(key.depth() == 255);
    }
  } catch (const qm::FormatError&) {
  }
  return 0;
}
