// Identify answers from peers: each reads or fails with FormatError, and
// what reads writes back to a message that reads the same.

#include <cstddef>
#include <cstdint>

#include "platform/log/errors.h"
#include "platform/p2p/identify.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > qm::p2p::kIdentifyMaxMessage) return 0;
  try {
    const qm::p2p::IdentifyInfo info = qm::p2p::decodeIdentify(qm::crypto::ByteView(data, size));
    const qm::p2p::IdentifyInfo again = qm::p2p::decodeIdentify(qm::p2p::encodeIdentify(info));
    QM_FUZZ_CHECK(again.protocolVersion == info.protocolVersion);
    QM_FUZZ_CHECK(again.agentVersion == info.agentVersion);
    QM_FUZZ_CHECK(again.publicKey == info.publicKey);
    QM_FUZZ_CHECK(again.listenAddresses == info.listenAddresses);
    QM_FUZZ_CHECK(again.protocols == info.protocols);
    QM_FUZZ_CHECK(again.observedAddress == info.observedAddress);
    // The key a peer tells either names a peer id or is refused.
    try {
      qm::p2p::peerIdOfPublicKey(info.publicKey);
    } catch (const qm::FormatError&) {
    }
  } catch (const qm::FormatError&) {
  }
  return 0;
}
