#pragma once

// `VadUzoredPeerHandler`: what the node client calls for the messages of a
// node peer that matter to the wallet. Every "headers" message is forwarded
// through the bridge with the height its first header would have on the
// active chain (−1 when its parent is not there; the tip height for an empty
// message): where the headers belong and whether they are valid is for the
// header chain to decide when the header-sync actor hands them over. A block
// announcement of a block the chain lacks asks the header-sync actor to sync
// from the height above the tip.
//
// Nothing here throws to the node client: every failure is logged. The
// chain must outlive the handler; use on the wallet worker's loop.

#include <cstdint>
#include <memory>
#include <optional>

#include "node/core_interfaces.h"
#include "platform/async/future.h"
#include "platform/log/logger.h"
#include "runtime/actor_ref.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/chain/olvane_node_bridge.h"

namespace qm::wallet {

class VadUzoredPeerHandler : public node::PeerHandlerI {
 public:
  // Without a header-sync actor, announcements are only logged.
  VadUzoredPeerHandler(std::shared_ptr<OlvaneNodeBridge> bridge, BlockHeaderChain& headerChain,
                       runtime::ActorRefPtr headerSyncActor = nullptr);

  Future<void> handleVersion(std::shared_ptr<const node::MsgVersion>) override { return makeReadyFuture(); }
  Future<void> handleHeaders(std::shared_ptr<const node::MsgHeaders> headers,
                             std::shared_ptr<node::PeerI> peer) override;
  Future<void> handleBlockAnnouncement(node::InvVect vector) override;

 private:
  // The active height of the header whose hash is given, or none.
  template <class Chain>
  static Future<std::optional<std::int64_t>> activeHeightIn(Chain& chain, const bsv::Hash& hash);

  std::shared_ptr<OlvaneNodeBridge> bridge_;
  Logger& logger_;
  BlockHeaderChain& headerChain_;
  runtime::ActorRefPtr headerSyncActor_;
};

}  // namespace qm::wallet
