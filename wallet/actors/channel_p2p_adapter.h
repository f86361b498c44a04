#pragma once

// `ChannelP2PAdapter`: the wallet's side of the conversation with the other
// wallet of a payment channel. It turns the coordinator's channel requests
// and the counterparty's peer messages into channel-manager messages, and
// the manager's answers and the channels' journaled events into peer
// messages ("channel_request" ... "channel_error", JSON maps) and
// coordinator events. It is an object of the coordinator, not an actor: the
// coordinator builds it, calls it from its own message handler, names its
// own reference as the reply address of every manager message whose answer
// the adapter handles, and disposes it when it stops.
//
// Invariants:
// - A peer message is believed only from the peer that the transport
//   authenticated as the channel's counterparty; an id written inside a
//   payload is never trusted ("clientPeerId" of a request is ignored).
// - Work that needs a channel's records runs through one ordered queue, and
//   a channel unknown in memory is restored from its journal before its
//   queued work runs. Immediate work (an idle queue and a known channel, or
//   no channel key) runs inside the caller's step, and its failure is the
//   caller's.
// - Messages that need an answer (an opening, the latest payment, a close)
//   stay in the channel's outbox and are resent after 2 s, doubling up to
//   30 s (the channel timing's values), until answered; every timer runs on
//   the loop's clock and `dispose` cancels all of them.
// - The counterparty never learns this wallet's internals: a failure told to
//   it as "channel_error" reads "Channel <channelId>: <what> failed", while
//   the local warning and the ErrorEvent keep the whole text.
// - A coordinator request waiting for its answer stays in the awaited table
//   at most its reply time-out (after that its ask has ended anyway); the
//   waits for a channel's opening, payments and re-sent opening also go
//   when the channel's records are cleaned up.
//
// Everything runs on the wallet worker's one event loop; nothing is locked.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/logger.h"
#include "platform/value/value.h"
#include "runtime/actor_ref.h"
#include "runtime/event.h"
#include "wallet/actors/wallet_coordinator_actor.h"
#include "wallet/model/channel_timing.h"

namespace qm::wallet {
class FundingTransactionBuiltResponse;
class RefundTransactionBuiltResponse;
class RefundSignatureRecordedResponse;
class ChannelOpenedResponse;
class ServerOpenRecordedResponse;
class ChannelOpenResentResponse;
class PaymentAcknowledgedResponse;
class ChannelClosedResponse;
class ChannelExpiredResponse;
class ChannelRefundClaimedResponse;
class FullChannelStateResponse;
class ChannelRequestedEvent;
class ChannelAcceptedEvent;
class ChannelRejectedEvent;
class RefundCountersignedEvent;
class FundingSentEvent;
class FundingFailedEvent;
class ChannelOpenedEvent;
class PaymentRecordedEvent;
class PaymentAcknowledgedEvent;
class ChannelClosingEvent;
class ChannelClosedEvent;
}  // namespace qm::wallet

namespace qm::wallet::coordinator {

// What the adapter is built with.
struct ChannelP2PAdapterParts {
  // "arc-actor": the policy fee rate of a funding.
  runtime::ActorRefPtr arcActor;
  // Channel events journaled after start-up; none: no live events.
  std::optional<BroadcastStream<runtime::EventPtr>> channelEvents;
  // "payment-channel-manager".
  runtime::ActorRefPtr channelManager;
  // Channel events that were journaled before this start, as the channel
  // projection catches up; none: nothing is resumed from them.
  std::optional<BroadcastStream<runtime::EventPtr>> replayedChannelEvents;
  // None: resends at 2 s up to 30 s, 20 s for an acknowledgement, no
  // settlement timer, and an opening is never too late.
  std::optional<ChannelTiming> timing;
  // "wallet-manager": the funding build.
  runtime::ActorRefPtr walletManager;
};

class ChannelP2PAdapter final : public PeerAdapter, public std::enable_shared_from_this<ChannelP2PAdapter> {
 public:
  static constexpr const char* kLoggerName = "ChannelP2PAdapter";
  static constexpr Duration kManagerAsk = Duration::seconds(60);
  static constexpr Duration kFeeRateAsk = Duration::seconds(30);
  static constexpr Duration kJournalAsk = Duration::seconds(60);

  // Subscribes to both channel-event streams at once.
  explicit ChannelP2PAdapter(ChannelP2PAdapterParts parts);
  ~ChannelP2PAdapter() override;

  // The reply address (the coordinator's reference) and the publisher.
  void attach(runtime::ActorRefPtr coordinator, std::function<void(CoordinatorEventPtr)> publish) override;
  // Every type: the coordinator hands this adapter whatever the proof
  // adapter does not take; unknown types are logged and dropped.
  bool handles(const std::string& messageType) const override;
  // Takes one peer message from the authenticated `senderPeerId`. A message
  // handled at once that fails (a required key missing or mistyped) gives a
  // failed future; queued ones log their failure.
  Future<void> handleP2PMessage(std::string senderPeerId, std::string messageType, ValueMap payload) override;
  // Restarts the outboxes held back for `peerId` (none are held back here).
  void handlePeerReachable(const std::string& peerId);
  // Cancels every timer and both subscriptions; later work does nothing.
  void dispose() override;
  void setFallbackWallet(const std::string& walletId) override { fallbackWalletId_ = walletId; }

  // ---- the coordinator's channel requests (each returns at once) ----
  void handleOpenChannel(std::shared_ptr<const OpenChannelCommand> request);
  void handleAcceptRequest(std::shared_ptr<const AcceptChannelCommand> request);
  void handleRejectRequest(std::shared_ptr<const RejectChannelCommand> request);
  void handleMakePayment(std::shared_ptr<const ChannelPayCommand> request);
  void handleCloseChannel(std::shared_ptr<const CloseChannelCommand> request);
  void handleExpireChannel(std::shared_ptr<const ExpireChannelCommand> request);
  void handleClaimRefund(std::shared_ptr<const ClaimChannelRefundCommand> request);

  // ---- answers that reach the coordinator through the reply address ----
  void handleFundingTransactionBuilt(std::shared_ptr<const FundingTransactionBuiltResponse> answer);
  void handleRefundTransactionBuilt(std::shared_ptr<const RefundTransactionBuiltResponse> answer);
  void handleRefundSignatureRecorded(std::shared_ptr<const RefundSignatureRecordedResponse> answer);
  void handleChannelOpenedResponse(std::shared_ptr<const ChannelOpenedResponse> answer);
  void handleServerOpenRecorded(std::shared_ptr<const ServerOpenRecordedResponse> answer);
  void handleChannelOpenResent(std::shared_ptr<const ChannelOpenResentResponse> answer);
  void handlePaymentAcknowledged(std::shared_ptr<const PaymentAcknowledgedResponse> answer);
  void handleChannelCloseAnswered(std::shared_ptr<const ChannelClosedResponse> answer);
  void handleChannelExpiryAnswered(std::shared_ptr<const ChannelExpiredResponse> answer);
  void handleChannelRefundClaimed(std::shared_ptr<const ChannelRefundClaimedResponse> answer);

  // ---- restart ----
  // Queues the resumption of one channel from its journaled state; each
  // channel at most once in the adapter's life.
  void resumeAfterRestart(const std::string& channelId);
  // Arms (or re-arms) the close of a served channel at its lock time less
  // the settlement margin; at once with `now` or when that moment passed.
  // Nothing without a timing.
  void settleBeforeLockTime(const std::string& channelId, std::int64_t lockTimeUnix, bool now = false);

  // ---- inspection ----
  bool knows(const std::string& channelId) const;
  bool hasOutbox(const std::string& channelId) const { return outboxes_.contains(channelId); }
  bool settlementArmed(const std::string& channelId) const { return settlementTimers_.contains(channelId); }
  std::size_t awaitedRequestCount() const;
  std::size_t unconfirmedPayments(const std::string& channelId) const;
  bool hasPendingRequest(const std::string& channelId) const { return pendingRequests_.contains(channelId); }
  bool disposed() const { return disposed_; }

 private:
  // The kind of a coordinator request waiting for its answer.
  enum class Request { open, pay, close, expire, refund, resend };

  struct PeerInfo {
    std::string clientPeerId = {};
    std::string serverPeerId = {};
  };
  struct PendingRequest {
    std::string peerId = {};
    std::string clientPubKey = {};
    std::string clientAddress = {};
    std::int64_t fundingAmountSats = 0;
    std::int64_t lockTimeUnix = 0;
    std::optional<std::string> context = {};
    bool operator==(const PendingRequest&) const = default;
  };
  struct ClientChannelInfo {
    std::string walletId = {};
    std::string clientPubKey = {};
    std::string clientAddress = {};
    std::int64_t clientDerivationIndex = 0;
    std::optional<std::string> serverPubKey = {};
    std::optional<std::string> serverAddress = {};
    std::optional<std::int64_t> serverDerivationIndex = {};
    std::int64_t fundingAmountSats = 0;
    std::int64_t lockTimeUnix = 0;
    std::optional<std::string> fundingTxId = {};
    std::optional<std::string> fundingTxHex = {};
    std::optional<std::int64_t> fundingOutputIndex = {};
  };
  struct ServerChannelInfo {
    std::string walletId = {};
    std::string clientPeerId = {};
    std::string clientPubKey = {};
    std::string clientAddress = {};
    std::string serverPubKey = {};
    std::string serverAddress = {};
    std::int64_t serverDerivationIndex = 0;
    std::int64_t fundingAmountSats = 0;
    std::int64_t lockTimeUnix = 0;
  };
  struct Outbox {
    std::string peerId = {};
    std::optional<ValueMap> open = {};
    std::optional<ValueMap> payment = {};
    std::int64_t paymentSequence = 0;
    std::optional<ValueMap> close = {};
    Duration interval = {};
    std::optional<Timer> timer = {};
    bool waitingForPeer = false;
  };
  struct Unconfirmed {
    std::optional<std::string> requestId = {};
    std::int64_t amountSats = 0;
    std::int64_t clientBalanceSats = 0;
    std::int64_t serverBalanceSats = 0;
    std::optional<Timer> timer = {};
    bool answered = false;
  };
  struct AwaitedRequest {
    std::string requestId = {};
    Timer expiry = {};
  };
  using Work = std::function<void()>;
  using StatePtr = std::shared_ptr<const FullChannelStateResponse>;

  // ---- peer messages and ordering (channel_p2p_adapter.cc) ----
  Future<void> sequenced(std::optional<std::string> channelId, Work work);
  Future<void> runQueued(Future<void> previous, std::optional<std::string> channelId, Work work);
  std::optional<std::string> counterpartyPeer(const std::string& channelId) const;
  std::string walletFor(const std::string& channelId) const;
  void emitP2PMessage(const std::string& peerId, const std::string& messageType, ValueMap payload);
  void publish(CoordinatorEventPtr event);
  bool fromCounterparty(const std::string& sender, const std::string& type, const Value* channelId);
  void dispatchP2PMessage(const std::string& sender, const std::string& type, const ValueMap& payload);
  void handleChannelRequest(const std::string& sender, const ValueMap& payload);
  void handleChannelAccept(const std::string& sender, const ValueMap& payload);
  void handleChannelReject(const ValueMap& payload);
  void handleRefundSignRequest(const ValueMap& payload);
  void handleRefundSigned(const ValueMap& payload);
  void handleChannelOpen(const ValueMap& payload);
  void handleChannelOpenedByServer(const ValueMap& payload);
  void handlePaymentUpdate(const ValueMap& payload);
  void handlePaymentAck(const ValueMap& payload);
  void handleChannelClose(const ValueMap& payload);
  void handleChannelClosed(const ValueMap& payload);
  void handleChannelError(const ValueMap& payload);
  bool refusedPayment(const std::string& channelId, std::int64_t sequenceNumber, const std::string& error);
  void confirmUpTo(const std::string& channelId, std::int64_t sequenceNumber);
  void tellManager(runtime::MessagePtr message, bool withReplyAddress = true);

  // ---- commands and manager answers (channel_p2p_adapter_commands.cc) ----
  void awaiting(Request kind, const std::string& channelId, const std::string& requestId, Duration replyTimeout);
  std::optional<std::string> answering(Request kind, const std::string& channelId);
  void dropAwaited(Request kind, const std::string& channelId, const std::string& requestId);
  // None on acceptance, else the refusal text. Never throws.
  template <class Expected>
  Future<std::optional<std::string>> askManager(runtime::MessagePtr message);
  void reportFailure(const std::string& channelId, const std::string& what, const std::optional<std::string>& error,
                     std::optional<Request> answers = std::nullopt, std::optional<std::int64_t> sequenceNumber = std::nullopt,
                     bool tellPeer = false);
  void tellPeerChannelError(const std::string& channelId, const std::string& text,
                            std::optional<std::int64_t> sequenceNumber);
  void cleanupChannel(const std::string& channelId);
  Future<void> buildFunding(std::string walletId, std::string channelId, ClientChannelInfo client,
                            std::string serverPubKey);
  void closeChannel(const std::string& channelId, const std::string& reason);
  Future<void> openChannel(std::shared_ptr<const OpenChannelCommand> request);
  Future<void> acceptRequest(std::shared_ptr<const AcceptChannelCommand> request);
  void rejectRequest(const RejectChannelCommand& request);
  Future<void> makePayment(std::shared_ptr<const ChannelPayCommand> request);
  void fundingTransactionBuilt(const FundingTransactionBuiltResponse& answer);
  void refundTransactionBuilt(const RefundTransactionBuiltResponse& answer);
  void openAnswered(const std::string& channelId);
  void closeAnsweredAlreadyClosed(const ChannelClosedResponse& answer);
  void runDetachedWork(const std::string& channelId, Future<void> work);

  // ---- journal events (channel_p2p_adapter_journal.cc) ----
  void handleEvent(const runtime::EventPtr& event);
  void dispatchEvent(const runtime::EventPtr& event);
  void onChannelRequested(const wallet::ChannelRequestedEvent& event);
  void onChannelAccepted(const wallet::ChannelAcceptedEvent& event);
  void onChannelRejected(const wallet::ChannelRejectedEvent& event);
  void onRefundCountersigned(const wallet::RefundCountersignedEvent& event);
  void onFundingSent(const wallet::FundingSentEvent& event);
  void onFundingFailed(const wallet::FundingFailedEvent& event);
  void onChannelOpened(const wallet::ChannelOpenedEvent& event);
  void onPaymentRecorded(const wallet::PaymentRecordedEvent& event);
  void onPaymentAcknowledged(const wallet::PaymentAcknowledgedEvent& event);
  void onChannelClosing(const wallet::ChannelClosingEvent& event);
  void onChannelClosed(const wallet::ChannelClosedEvent& event);
  void onChannelEnded(const std::string& channelId);
  void settleUnconfirmed(const std::string& channelId, std::int64_t finalServerBalance);
  void unconfirmedTooLong(const std::string& channelId, std::int64_t sequenceNumber);

  // ---- outboxes, restore and resume (channel_p2p_adapter_restart.cc) ----
  Outbox& outboxFor(const std::string& channelId, const std::string& peerId);
  void sendOpen(const std::string& channelId, const std::string& peerId, ValueMap payload);
  void rearm(const std::string& channelId, bool reset = false);
  void resend(const std::string& channelId);
  void stopResending(const std::string& channelId);
  bool tooLateToOpen(const std::string& channelId) const;
  Future<void> restore(std::string channelId);
  Future<StatePtr> journaledState(std::string channelId);
  void adopt(const FullChannelStateResponse& state);
  Future<void> runResumption(Future<void> previous, std::string channelId);
  void resume(const FullChannelStateResponse& state);
  void resendChannelOpen(const ChannelOpenResentResponse& answer);
  void handleReplayed(const runtime::EventPtr& event);
  Duration resendAfter() const;
  Duration resendAtMost() const;
  Duration confirmWithin() const;

  ChannelP2PAdapterParts parts_;
  Logger& logger_;
  runtime::ActorRefPtr replyAddress_;
  std::function<void(CoordinatorEventPtr)> publish_;
  std::optional<StreamSubscription<runtime::EventPtr>> liveSubscription_;
  std::optional<StreamSubscription<runtime::EventPtr>> replayedSubscription_;

  std::string fallbackWalletId_;
  const std::string ownPeerId_;
  std::map<std::string, PeerInfo> peers_;
  std::map<std::string, PendingRequest> pendingRequests_;
  std::map<std::string, ClientChannelInfo> clientChannels_;
  std::map<std::string, ServerChannelInfo> serverChannels_;
  std::set<std::string> closing_;
  std::map<std::pair<Request, std::string>, std::vector<AwaitedRequest>> awaited_;
  Future<void> queueTail_;
  std::int64_t queueCount_ = 0;
  bool disposed_ = false;
  std::map<std::string, Timer> settlementTimers_;
  std::map<std::string, Outbox> outboxes_;
  std::map<std::string, std::map<std::int64_t, Unconfirmed>> unconfirmed_;
  std::map<std::string, ValueMap> lastPayments_;
  std::set<std::string> resumed_;
  std::set<std::string> ended_;
  std::map<std::string, Timer> replayTimers_;
};

}  // namespace qm::wallet::coordinator
