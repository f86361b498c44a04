#pragma once

// `HeaderSyncActor` ("header-sync"): keeps the wallet's header chain level
// with the network by asking node peers for headers.
//
// It sends one "getheaders" at a time (the chain's block locator, a stop hash
// of zeros) to the peer that claims the longest chain, hands every batch that
// comes back to the chain, and asks again after a full batch (2000 headers)
// until a short one says it caught up. A request not answered within 30
// seconds is sent again by the next trigger; after four answers in a row that
// do not connect to anything it stops re-requesting by itself. After each
// batch it tells the SPV actor of a reorganisation first and of the stored
// header second, and reports to the coordinator. It also answers asks for the
// header at one height: at once from the chain, or, above the tip, when a
// later batch brings it or its time-out passes (timers of the loop, outside
// the mailbox).
//
// Batches the application hands in (`answersGetHeaders` false) are accepted
// the same way but never touch the request state. The actor answers a
// sender only when a message was sent with one. Use on the wallet worker's
// loop; the chain must outlive the actor.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "node/core_interfaces.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "platform/log/logger.h"
#include "runtime/actor.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/chain/header_sync_messages.h"
#include "wallet/chain/specific_header_messages.h"

namespace qm::wallet {

class HeaderSyncActor : public runtime::Actor, public std::enable_shared_from_this<HeaderSyncActor> {
 public:
  static constexpr const char* kActorName = "header-sync";
  // A peer answers "getheaders" with at most this many headers.
  static constexpr std::size_t kFullBatch = 2000;
  static constexpr Duration kResendAfter = Duration::seconds(30);
  // Re-requests after unconnectable answers before giving up.
  static constexpr int kUnconnectableAttempts = 3;
  static constexpr std::uint32_t kProtocolVersion = 70016;

  HeaderSyncActor(BlockHeaderChain& headerChain, runtime::ActorRefPtr spvActor);

  Future<void> preStart() override;
  Future<void> onMessage(runtime::MessagePtr message) override;
  // Cancels every parked request's timer; their requesters get no answer.
  Future<void> postStop() override;

 private:
  struct PendingHeaderRequest {
    runtime::ActorRefPtr replyTo;
    std::string correlationId;
    Timer timer;
    std::uint64_t number = 0;  // tells a request apart from a later one
  };

  Future<void> dispatch(runtime::MessagePtr message);
  Future<void> handleSpecificHeader(std::shared_ptr<const RequestSpecificHeaderMessage> m);
  Future<void> handleChainTip(std::shared_ptr<const ChainTipEventMessage> m);
  Future<void> handleSyncRequest(std::shared_ptr<const RequestHeaderSyncMessage> m);
  Future<void> handleHeaders(std::shared_ptr<const BlockHeadersReceivedMessage> m);
  Future<void> processHeaders(std::shared_ptr<const BlockHeadersReceivedMessage> m, runtime::ActorRefPtr sender);
  Future<void> handleInitiate(std::shared_ptr<const InitiateHeaderSyncMessage> m);
  Future<void> handleSetPeerManager(std::shared_ptr<const SetPeerManagerMessage> m);
  Future<void> handleSetBridge(std::shared_ptr<const SetOlvaneNodeBridgeMessage> m);
  Future<void> handleSetCoordinator(std::shared_ptr<const SetCoordinatorForHeadersMessage> m);

  // Sends one "getheaders" of the sync loop unless one is outstanding.
  Future<void> triggerHeaderSync();
  // Starts a trigger without waiting for it.
  void startTrigger();
  Future<std::shared_ptr<const node::MsgGetHeaders>> buildGetHeaders();
  Future<void> resolvePendingHeaderRequests();
  void timeOut(std::int64_t height, std::uint64_t number, Duration timeout);
  void report(std::optional<HeaderBatchOutcome> batch, std::optional<std::string> requestId);
  std::vector<std::shared_ptr<node::PeerI>> orderedPeers() const;
  void answer(const runtime::ActorRefPtr& to, runtime::MessagePtr reply);

  BlockHeaderChain& headerChain_;
  runtime::ActorRefPtr spvActor_;
  Logger& logger_;
  std::shared_ptr<node::PeerManagerI> peerManager_;
  bool initialized_ = false;
  std::int64_t lastKnownHeight_ = 0;
  std::optional<DateTime> getHeadersSentAt_;
  bool caughtUp_ = false;
  runtime::ActorRefPtr coordinator_;
  int unconnectableBatches_ = 0;
  std::map<std::int64_t, std::vector<PendingHeaderRequest>> pendingHeaderRequests_;
  std::uint64_t requestNumber_ = 0;
  // The status query triggers a sync every few seconds: what the last
  // trigger said, and whether it found no peers, so that the log says each
  // once until it changes.
  std::string lastTrigger_;
  bool foundNoPeers_ = false;
  // Whether the missing peer manager was said: it is said once, not at every
  // status request.
  bool saidNoPeerManager_ = false;
};

}  // namespace qm::wallet
