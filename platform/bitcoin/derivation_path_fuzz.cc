// Derivation paths from outside (settings, imported wallets): any text ends
// in indexes or a DerivationPathError; the indexes written back in the
// canonical form read as the same, and a short path derives from a master key
// without failing other than with a DerivationError.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bitcoin/hd_keys.h"
#include "platform/log/errors.h"
#include "testing/fuzz_check.h"

namespace {

using qm::bsv::ExtendedPrivateKey;
using qm::bsv::kHardened;

const ExtendedPrivateKey& master() {
  static const ExtendedPrivateKey key = [] {
    const std::uint8_t seed[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    return ExtendedPrivateKey::fromSeed(seed, qm::bsv::Network::mainnet);
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::uint32_t> indexes;
  try {
    indexes = qm::bsv::parseDerivationPath(text);
  } catch (const qm::bsv::DerivationPathError&) {
    return 0;
  }
  QM_FUZZ_CHECK(!indexes.empty());
  std::string canonical = "m";
  for (std::uint32_t i : indexes) {
    canonical += '/' + std::to_string(i & ~kHardened);
    if (i & kHardened) canonical += '\'';
  }
  QM_FUZZ_CHECK(qm::bsv::parseDerivationPath(canonical) == indexes);

  // Each step is a point multiplication; long paths add nothing but time.
  if (indexes.size() <= 6) {
    const ExtendedPrivateKey key = master().derivePath(text);
    QM_FUZZ_CHECK(key.depth() == indexes.size());
    QM_FUZZ_CHECK(key.childNumber() == indexes.back());
    bool hardened = false;
    for (std::uint32_t i : indexes) hardened = hardened || (i & kHardened) != 0;
    if (!hardened) QM_FUZZ_CHECK(master().publicKey().derivePath(indexes) == key.publicKey());
  }
  return 0;
}
