// DHT answers from peers: each reads within the limits or fails with
// FormatError, and what reads writes back to a message that reads the same.

#include <cstddef>
#include <cstdint>

#include "platform/log/errors.h"
#include "platform/p2p/kad_message.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 128 * 1024) return 0;
  const qm::p2p::KadMessageLimits limits{8, 4};
  try {
    const qm::p2p::KadMessage message = qm::p2p::decodeKadMessage(qm::crypto::ByteView(data, size), limits);
    QM_FUZZ_CHECK(message.closerPeers.size() <= limits.maxPeers);
    QM_FUZZ_CHECK(message.providerPeers.size() <= limits.maxPeers);
    for (const auto& p : message.closerPeers) QM_FUZZ_CHECK(p.addresses.size() <= limits.maxAddressesPerPeer);
    const qm::p2p::KadMessage again = qm::p2p::decodeKadMessage(qm::p2p::encodeKadMessage(message), limits);
    QM_FUZZ_CHECK(again.type == message.type);
    QM_FUZZ_CHECK(again.key == message.key);
    QM_FUZZ_CHECK(again.closerPeers == message.closerPeers);
    QM_FUZZ_CHECK(again.providerPeers == message.providerPeers);
  } catch (const qm::FormatError&) {
  }
  return 0;
}
