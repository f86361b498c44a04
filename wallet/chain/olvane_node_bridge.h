#pragma once

// `OlvaneNodeBridge`: the seam between the node client and the header-sync
// actor. It forwards the node client's consensus chain-tip events and every
// batch of headers a node peer sends to the header-sync actor, told without
// waiting so the actor takes them one at a time in arrival order.
//
// Created uninitialised; `initialize` subscribes once to the peer manager's
// chain-tip tracker, `shutdown` cancels that subscription, and the bridge may
// be initialised again afterwards. While it is not initialised, events are
// dropped and headers refused. Nothing here throws to the node client except
// `initialize`, whose failure means peer-to-peer mode could not start.
//
// Create with std::make_shared; use on the wallet worker's loop.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "node/core_interfaces.h"
#include "node/spv_chain_tip_tracker.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/bitcoin/block_header.h"
#include "platform/log/logger.h"
#include "runtime/actor_ref.h"

namespace qm::wallet {

class OlvaneNodeBridge {
 public:
  // The `peer` of every batch the bridge forwards.
  static constexpr const char* kPeerName = "olvanenode-bridge";

  OlvaneNodeBridge(runtime::ActorRefPtr headerSyncActor, std::shared_ptr<node::PeerManagerI> peerManager);
  OlvaneNodeBridge(const OlvaneNodeBridge&) = delete;
  OlvaneNodeBridge& operator=(const OlvaneNodeBridge&) = delete;

  // Subscribes to the chain-tip events; a second call only warns. A failure
  // is logged and passed on, and the bridge stays uninitialised.
  Future<void> initialize();
  // Tells the header-sync actor the batch (answering "getheaders"); true
  // when it was handed on, false before `initialize` or on a failure.
  Future<bool> storeHeaders(std::vector<bsv::BlockHeader> headers, std::int64_t startHeight);
  // Cancels the subscription; nothing when not initialised. Never fails.
  Future<void> shutdown();

  // The text form of each peer the peer manager lists, in its order, for
  // the worker's sync reports; empty before `initialize`, after `shutdown`,
  // and when the list cannot be read (logged as a warning). Never fails.
  std::vector<std::string> getConnectedPeerIds() const;

  bool isInitialized() const { return initialized_; }
  // Chain-tip events told to the header-sync actor so far.
  std::int64_t chainTipEventsForwarded() const { return forwarded_; }

 private:
  void handleChainTipEvent(const node::ChainTipEvent& event);
  void handleEventError(std::exception_ptr error);

  std::shared_ptr<node::PeerManagerI> peerManager_;
  runtime::ActorRefPtr headerSyncActor_;
  Logger& logger_;
  std::optional<StreamSubscription<node::ChainTipEvent>> subscription_;
  bool initialized_ = false;
  std::int64_t forwarded_ = 0;
};

}  // namespace qm::wallet
