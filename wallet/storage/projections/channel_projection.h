#pragma once

// `ChannelProjection`: turns the journaled events of the payment-channel
// aggregate into channel rows of the read model (`PaymentChannel` records).
// A runtime::ProjectionActor runs it, handing it one event at a time in
// journal order; it keeps no state between events, the rows are its only
// memory.
//
// "channel.requested" (this wallet is the client) and "channel.accepted"
// (the server's new channel, or the client learning the server's key) create
// rows; every other handler reads the row of the event's channel, and writes
// nothing when there is none. Each event names the state it leaves the row
// in; no transition is checked. Row times come from the event's timestamp,
// so an event applied a second time leaves the row as it was.
//
// Only one spend of a channel's funding output can be mined, so the first
// closing transaction id a row records stays: a later close or expiry of
// another txid changes the state, balances and closing time but not the
// txid, and logs a warning on the logger "ChannelProjection".
//
// "wallet.deleted" removes the wallet's channel rows, here in this
// projection's own journal order.
//
// Storage failures end `handle` with an error; nothing is caught here.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/async/future.h"
#include "runtime/projection.h"
#include "wallet/core/channel_events.h"
#include "wallet/core/wallet_events.h"
#include "wallet/model/payment_channel.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

class ChannelProjection : public runtime::Projection {
 public:
  static constexpr const char* kProjectionId = "channel-projection";

  explicit ChannelProjection(std::shared_ptr<ReadModelStorage> storage);

  // "channel-projection".
  std::string projectionId() const override;
  // The eighteen channel event classes the read model follows and the
  // wallet's deletion, in the order of the dispatch table. The countersigned payment and the recorded return
  // leg are not among them: the acknowledged payment carries the same fully
  // signed transaction, and the return leg changes no row.
  std::vector<std::type_index> interestedEventTypes() const override;
  // True for every channel event with a place in the dispatch table and
  // for the wallet's deletion (after awaiting its handler, whether or not a
  // row was written); false for any other event. A storage failure fails the future.
  Future<bool> handle(runtime::EventPtr event) override;
  // Always 0: the runtime keeps the real position in its checkpoint row, and
  // without one the read model is rebuilt from the first event.
  Future<std::int64_t> getCheckpoint() override;

 private:
  friend class ChannelProjectionTestPeer;

  struct Dispatch;
  static const Dispatch& dispatch();

  // ---- rows created ----
  Future<void> handleChannelRequested(std::shared_ptr<const ChannelRequestedEvent> event);
  Future<void> handleChannelAccepted(std::shared_ptr<const ChannelAcceptedEvent> event);

  // ---- rows updated (nothing written without a row) ----
  Future<void> handleChannelRejected(std::shared_ptr<const ChannelRejectedEvent> event);
  Future<void> handleServerAcceptanceRecorded(std::shared_ptr<const ServerAcceptanceRecordedEvent> event);
  Future<void> handleRefundBuilt(std::shared_ptr<const RefundBuiltEvent> event);
  Future<void> handleRefundCountersigned(std::shared_ptr<const RefundCountersignedEvent> event);
  // Funding sent, or a broadcast started: the row is funding, without error.
  Future<void> handleFundingBroadcastStarted(std::string channelId);
  Future<void> handleFundingBroadcastFailed(std::shared_ptr<const FundingBroadcastFailedEvent> event);
  Future<void> handleFundingFailed(std::shared_ptr<const FundingFailedEvent> event);
  Future<void> handleChannelOpened(std::shared_ptr<const ChannelOpenedEvent> event);
  Future<void> handlePaymentRecorded(std::shared_ptr<const PaymentRecordedEvent> event);
  Future<void> handlePaymentAcknowledged(std::shared_ptr<const PaymentAcknowledgedEvent> event);
  // Reached only by a direct call of `handle`: the event is not asked for.
  Future<void> handlePaymentCountersigned(std::shared_ptr<const PaymentCountersignedEvent> event);
  Future<void> handleChannelClosing(std::shared_ptr<const ChannelClosingEvent> event);
  Future<void> handleChannelClosed(std::shared_ptr<const ChannelClosedEvent> event);
  // A claimed refund, or an expiry with the txid it may name.
  Future<void> handleRefundClaimed(std::string channelId, std::optional<std::string> txid, DateTime time);
  Future<void> handleWalletDeleted(std::shared_ptr<const WalletDeletedEvent> event);

  // Stores the row of `channelId` with `changes`; nothing without a row.
  Future<void> update(std::string channelId, PaymentChannel::Changes changes);

  // The settlement txid the row keeps once `txid` closes it: the row's own
  // when it has one (a different `txid` is logged and dropped), else `txid`.
  static std::optional<std::string> firstClosingTxId(const PaymentChannel& row, const std::optional<std::string>& txid);

  std::shared_ptr<ReadModelStorage> storage_;
  std::int64_t checkpoint_ = 0;
};

}  // namespace qm::wallet
