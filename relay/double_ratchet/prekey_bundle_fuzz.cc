// The readers of published and stored pre-keys: a bundle, a stored signed
// pre-key and a stored one-time pre-key either read whole, and then write
// back to exactly the bytes read, or fail with the package's own failure.
// Verifying a bundle that reads never throws.

#include <cstddef>
#include <cstdint>

#include "relay/double_ratchet/exceptions.h"
#include "relay/double_ratchet/pre_keys.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qm::double_ratchet;
  const qm::crypto::ByteView input(data, size);
  try {
    const PreKeyBundle bundle = PreKeyBundle::decode(input);
    QM_FUZZ_CHECK(size == (bundle.oneTimePreKey() ? 172u : 135u));
    const qm::crypto::Bytes again = bundle.encode();
    QM_FUZZ_CHECK(again.size() == size && std::equal(again.begin(), again.end(), data));
    (void)bundle.verify();
  } catch (const DoubleRatchetException&) {
  }
  try {
    const SignedPreKey key = SignedPreKey::decode(input);
    QM_FUZZ_CHECK(key.encode() == qm::crypto::SecretBytes(input));
  } catch (const DoubleRatchetException&) {
  }
  try {
    const OneTimePreKey key = OneTimePreKey::decode(input);
    QM_FUZZ_CHECK(key.encode() == qm::crypto::SecretBytes(input));
  } catch (const DoubleRatchetException&) {
  }
  return 0;
}
