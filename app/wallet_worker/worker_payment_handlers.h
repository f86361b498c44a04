#pragma once

// The worker's coordinator actor's handlers of channels, invoices, payments,
// packages, held payments, coins, keys, tokens and archive stamps. They reach
// the actor's state as its friend; each takes the actor and the message and
// is entered in the actor's dispatch table by `registerPaymentHandlers`.
// Internal to the wallet worker.
//
// Input from the other side is checked before anything reaches the wallet
// library: hex or base64 that does not decode, a type-42 derivation that does
// not read and an unknown BRC-100 operation are answered, never handed on.
// Channel work and settlement are charged to the channel's own wallet, not to
// the active one.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "wallet/actors/coordinator_messages.h"

namespace qm::wallet {
struct PaymentChannelEntity;
}

namespace qm::app::worker {

class WalletCoordinatorActor;
namespace detail {
struct ChannelTrack;
}

class AcceptChannelRequestCommand;
class BroadcastDeferredPaymentCommand;
class BroadcastRefundCommand;
class BroadcastSettlementCommand;
class Brc100KeyOperationCommand;
class CancelDeferredPaymentCommand;
class ChannelP2PMessageReceived;
class CheckDeferredPaymentStatusCommand;
class CloseChannelCommand;
class CreateInvoiceCommand;
class DeriveType42DestinationCommand;
class ExpireChannelCommand;
class ExportTransactionQuery;
class IssueAnchorKeyCommand;
class ListTokenOutputsQuery;
class LockCoinsCommand;
class MakeChannelPaymentCommand;
class OpenChannelCommand;
class PayInvoiceCommand;
class QuoteUnlockFeeQuery;
class ReclaimDeferredPaymentCommand;
class RecordType42AddressesCommand;
class RecordType42DestinationsCommand;
class RejectChannelRequestCommand;
class ReleaseUTXOsCommand;
class SettleBEEFCommand;
class SignWithAnchorKeyCommand;
class SplitUTXOsToBenfordCommand;
class TimestampArchiveCommand;
class TransactionBeefQuery;
class UnlockCoinsCommand;
class ValidateBEEFCommand;

class PaymentHandlers {
 public:
  using Actor = WalletCoordinatorActor;
  template <class T>
  using Msg = std::shared_ptr<const T>;

  // ---- channels ----
  static void openChannel(Actor& actor, Msg<OpenChannelCommand> message);
  static void makeChannelPayment(Actor& actor, Msg<MakeChannelPaymentCommand> message);
  static void closeChannel(Actor& actor, Msg<CloseChannelCommand> message);
  static void expireChannel(Actor& actor, Msg<ExpireChannelCommand> message);
  static void rejectChannelRequest(Actor& actor, Msg<RejectChannelRequestCommand> message);
  static void channelMessageReceived(Actor& actor, Msg<ChannelP2PMessageReceived> message);
  static Future<void> handleAcceptChannel(Actor& actor, Msg<AcceptChannelRequestCommand> message);
  static Future<void> handleBroadcastSettlement(Actor& actor, Msg<BroadcastSettlementCommand> message);
  static Future<void> handleBroadcastRefund(Actor& actor, Msg<BroadcastRefundCommand> message);
  // A library channel event, or a channel message the library sent.
  static void onChannelLibraryEvent(Actor& actor, const wallet::coordinator::CoordinatorEventPtr& event);

  // ---- invoices, payments, packages ----
  static Future<void> createInvoice(Actor& actor, Msg<CreateInvoiceCommand> message);
  static Future<void> payInvoice(Actor& actor, Msg<PayInvoiceCommand> message);
  static Future<void> validateBeef(Actor& actor, Msg<ValidateBEEFCommand> message);
  static void settleBeef(Actor& actor, Msg<SettleBEEFCommand> message);
  static Future<void> transactionBeef(Actor& actor, Msg<TransactionBeefQuery> message);
  static void exportTransaction(Actor& actor, Msg<ExportTransactionQuery> message);

  // ---- held payments, coins, keys, tokens, archive stamps ----
  static void checkDeferredPaymentStatus(Actor& actor, Msg<CheckDeferredPaymentStatusCommand> message);
  static void cancelDeferredPayment(Actor& actor, Msg<CancelDeferredPaymentCommand> message);
  static void reclaimDeferredPayment(Actor& actor, Msg<ReclaimDeferredPaymentCommand> message);
  static void broadcastDeferredPayment(Actor& actor, Msg<BroadcastDeferredPaymentCommand> message);
  static Future<void> quoteUnlockFee(Actor& actor, Msg<QuoteUnlockFeeQuery> message);
  static Future<void> unlockCoins(Actor& actor, Msg<UnlockCoinsCommand> message);
  static Future<void> lockCoins(Actor& actor, Msg<LockCoinsCommand> message);
  static Future<void> releaseUtxos(Actor& actor, Msg<ReleaseUTXOsCommand> message);
  static Future<void> splitToBenford(Actor& actor, Msg<SplitUTXOsToBenfordCommand> message);
  static void deriveType42Destination(Actor& actor, Msg<DeriveType42DestinationCommand> message);
  static void recordType42Destinations(Actor& actor, Msg<RecordType42DestinationsCommand> message);
  static Future<void> recordType42Addresses(Actor& actor, Msg<RecordType42AddressesCommand> message);
  static void issueAnchorKey(Actor& actor, Msg<IssueAnchorKeyCommand> message);
  static void signWithAnchorKey(Actor& actor, Msg<SignWithAnchorKeyCommand> message);
  static void brc100KeyOperation(Actor& actor, Msg<Brc100KeyOperationCommand> message);
  static Future<void> listTokens(Actor& actor, Msg<ListTokenOutputsQuery> message);
  static Future<void> timestampArchive(Actor& actor, Msg<TimestampArchiveCommand> message);

 private:
  // Initialized and the library object exists: the own check of handlers
  // that answer "Wallet not initialized" themselves.
  static bool isServing(Actor& actor);
  // The wallet a payment, an invoice or an archive stamp uses: the given one,
  // else the active one, else the oldest wallet that is not deleted; none
  // when there is none.
  static Future<std::optional<std::string>> chooseWalletFor(Actor& actor, std::string given);

  // Channel tracking.
  static void enqueueChannelEvent(Actor& actor, std::function<Future<void>()> step);
  static void observeIncomingChannelMessage(Actor& actor, const ChannelP2PMessageReceived& message);
  static void observeOutgoingChannelMessage(Actor& actor, const wallet::coordinator::P2PMessageToSendEvent& event);
  // The stored row of a channel (first match), none without one or without
  // a database.
  static std::optional<wallet::PaymentChannelEntity> channelRow(Actor& actor, const std::string& channelId);
  // The wallet a channel belongs to: its row's, else the active wallet.
  static std::string channelWalletId(Actor& actor, const std::string& channelId);
  // The channel's track, loaded from its row and kept when not in memory;
  // null when neither has it.
  static std::shared_ptr<detail::ChannelTrack> trackFor(Actor& actor, const std::string& channelId);
  static void onChannelRequest(Actor& actor, const wallet::coordinator::ChannelRequestReceivedEvent& request);
  static void onChannelOpened(Actor& actor, const wallet::coordinator::ChannelOpenedEvent& event);
  static void onChannelPayment(Actor& actor, const wallet::coordinator::ChannelPaymentEvent& event);
  static void onChannelClosing(Actor& actor, const std::string& channelId);
  static void onChannelClosed(Actor& actor, const wallet::coordinator::ChannelClosedEvent& event);
  static void sendChannelState(Actor& actor, const std::string& channelId, const detail::ChannelTrack& track,
                               const std::string& previousState, const std::optional<std::string>& fundingTxId);
};

}  // namespace qm::app::worker
