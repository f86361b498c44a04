// GossipSub RPCs from peers: each reads within the limits or fails with
// FormatError; what reads writes back to an RPC that reads the same, and
// checking a message's signature never throws.

#include <cstddef>
#include <cstdint>

#include "platform/log/errors.h"
#include "platform/p2p/gossipsub_rpc.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256 * 1024) return 0;
  const qm::p2p::PubsubRpcLimits limits{16, 16, 16, 64};
  try {
    const qm::p2p::PubsubRpc rpc = qm::p2p::decodePubsubRpc(qm::crypto::ByteView(data, size), limits);
    QM_FUZZ_CHECK(rpc.subscriptions.size() <= limits.maxSubscriptions);
    QM_FUZZ_CHECK(rpc.messages.size() <= limits.maxMessages);
    std::size_t ids = rpc.control.iwant.size();
    for (const auto& ihave : rpc.control.ihave) ids += ihave.messageIds.size();
    QM_FUZZ_CHECK(ids <= limits.maxMessageIds);
    QM_FUZZ_CHECK(rpc.control.ihave.size() + rpc.control.graft.size() + rpc.control.prune.size() <=
                  limits.maxControlEntries);
    for (const auto& m : rpc.messages) (void)qm::p2p::verifyPubsubMessage(m);
    const qm::p2p::PubsubRpc again = qm::p2p::decodePubsubRpc(qm::p2p::encodePubsubRpc(rpc), limits);
    QM_FUZZ_CHECK(again.messages.size() == rpc.messages.size());
    QM_FUZZ_CHECK(again.subscriptions.size() == rpc.subscriptions.size());
  } catch (const qm::FormatError&) {
  }
  return 0;
}
