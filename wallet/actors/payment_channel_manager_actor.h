#pragma once

// `PaymentChannelManagerActor` ("payment-channel-manager"): runs the wallet's
// two-party payment channels. Each channel is a `PaymentChannelAggregate`
// with an actor of its own ("channel-<channelId>", journal stream
// "PaymentChannel_<channelId>"); the manager turns its requests
// (payment_channel_messages.h) into aggregate commands, talks to the wallet,
// the ARC actor and the SPV actor on the channel's behalf, and answers each
// request with exactly one reply when it has a sender. A failure is logged
// as a warning and answered in the failure form of the reply (success false,
// the error's text form); nothing escapes a handler.
//
// Invariants the handlers keep:
// - An aggregate is spawned on demand and stays in the table until it is
//   retired, the manager stops, or a refused command leaves a channel with
//   nothing journaled: such an aggregate is dropped and stopped, so no
//   half-created channel stays behind.
// - Replies that another actor sends to a message's sender come back through
//   a short-lived receiver ("channel-request-<n>-<micros>"), stopped on every
//   way out; a wallet failure reaching it ends the wait with its text.
// - A projection wait (10 s inside the projection, asked with 12 s) is
//   registered before the command whose event it waits for is sent.
// - The client records its funding in the wallet before it broadcasts it,
//   and its aggregate refuses the broadcast before the client holds the
//   fully signed refund. The server opens only for a funding its BEEF
//   carries byte for byte, that passes SPV, that pays no more than its
//   inputs when unconfirmed, and that the network holds uncontested.
// - Every channel signature is made by the channel's wallet (sighash type
//   65) and matched to its request by label: "refund-<channelId>",
//   "client-refund-<channelId>", "payment-<channelId>-<n>", "ack-<channelId>-<n>".
//
// The handler of each message is awaited to its end before the next message
// is taken; every wait is bounded (aggregate asks 5 s, the details query
// 10 s, wallet and fee rate 30 s, SPV 30 s, broadcasts 60 s).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/bitcoin/network.h"
#include "platform/log/duration.h"
#include "platform/value/bigint.h"
#include "runtime/actor.h"
#include "runtime/actor_ref.h"
#include "runtime/event.h"
#include "runtime/event_store.h"
#include "wallet/actors/payment_channel_messages.h"
#include "wallet/model/channel_timing.h"
#include "wallet/model/fee_rate.h"

namespace qm {
class Logger;
}
namespace qm::bsv {
class Transaction;
}

namespace qm::wallet {

class BlockHeaderChain;
class ReadModelStorage;
class SvCryptoService;
class ChannelCommand;
class FullChannelStateResponse;
class MultisigTransactionSignedResponse;
class SignMultisigTransactionCommand;
class WalletCommand;
class OpenChannelCommand;
struct ChannelTransactionResult;

struct PaymentChannelManagerDependencies {
  // "arc-actor": broadcasts and the policy fee rate.
  runtime::ActorRefPtr arcActor;
  // "projection-channel-projection".
  runtime::ActorRefPtr channelProjection;
  std::shared_ptr<const SvCryptoService> crypto;
  std::shared_ptr<runtime::EventStore> eventStore;
  // The median time past of a refund claim.
  std::shared_ptr<BlockHeaderChain> headerChain;
  // Address decoding of a return leg.
  bsv::Network addressNetwork = bsv::Network::mainnet;
  // "spv-actor": the check of a counterparty's funding.
  runtime::ActorRefPtr spvActor;
  std::shared_ptr<ReadModelStorage> readModel;
  // None: this node does no channels.
  std::optional<ChannelTiming> timing;
  // "wallet-manager".
  runtime::ActorRefPtr walletManager;
  // "projection-wallet-projection".
  runtime::ActorRefPtr walletProjection;
};

class PaymentChannelManagerActor final : public runtime::Actor,
                                         public std::enable_shared_from_this<PaymentChannelManagerActor> {
 public:
  static constexpr const char* kActorName = "payment-channel-manager";
  static constexpr const char* kLoggerName = "PaymentChannelManagerActor";
  static constexpr Duration kAggregateAsk = Duration::seconds(5);
  static constexpr Duration kDetailsAsk = Duration::seconds(10);
  static constexpr Duration kRetirementWait = Duration::seconds(30);
  static constexpr Duration kProjectionWait = Duration::seconds(10);
  static constexpr Duration kProjectionAsk = Duration::seconds(12);
  static constexpr Duration kWalletWait = Duration::seconds(30);
  static constexpr Duration kFeeRateWait = Duration::seconds(30);
  static constexpr Duration kSpvWait = Duration::seconds(30);
  static constexpr Duration kBroadcastWait = Duration::seconds(60);
  static constexpr std::int64_t kChannelSighashType = 65;

  explicit PaymentChannelManagerActor(PaymentChannelManagerDependencies dependencies);
  ~PaymentChannelManagerActor() override;

  // Dispatches by class; any other message is ignored. An error escaping a
  // handler is logged at severe level and goes no further.
  Future<void> onMessage(runtime::MessagePtr message) override;
  // Stops every aggregate of the table (without waiting) and empties it.
  Future<void> postStop() override;

  // The channel ids with an aggregate in the table, in id order (for
  // inspection).
  std::vector<std::string> aggregateIds() const;

 private:
  friend class PaymentChannelManagerTestPeer;

  // The server's refund signature in progress, by channel id.
  struct PendingRefundSignature {
    std::int64_t fundingOutputIndex = 0;
    std::optional<std::string> fundingTxHex;
    std::string fundingTxId;
    std::int64_t lockTimeUnix = 0;
    std::string refundTxHex;
    runtime::ActorRefPtr replyTo;
  };
  // One payment waiting for the wallet's multisig signature, by label.
  struct PaymentSignatureContext {
    std::string channelId;
    runtime::ActorRefPtr replyTo;
    std::string paymentTxHex;
    std::string paymentTxId;
    std::int64_t sequenceNumber = 0;
    BigInt newClientBalance;
    BigInt newServerBalance;
    BigInt amount;
    std::optional<std::string> description;
    std::optional<std::string> clientSignatureHex;
    std::optional<std::string> clientPubKeyHex;
    std::optional<std::string> serverPubKeyHex;
    std::optional<BigInt> fundingAmount;
    bool acknowledgement = false;
    bool closing = false;
    FeeRate feeRate;
    ChannelTiming timing;
  };
  // A projection wait: its outcome (none once applied, else why not) and
  // how to end it early.
  struct AppliedWait {
    std::function<void()> cancel;
    Future<std::optional<std::string>> outcome;
  };
  using Acceptance = std::function<bool(const runtime::Message&)>;
  using StatePtr = std::shared_ptr<const FullChannelStateResponse>;
  class ReplyReceiver;
  struct Handlers;
  friend struct Handlers;

  // ---- the frame (payment_channel_manager_actor.cc) ----
  Future<void> handleChannelDetailsQuery(std::shared_ptr<const ChannelDetailsQueryMessage> message);

  // The live aggregate of a channel with a table entry or a journal;
  // StateError "<notFound>: <channelId>" otherwise.
  Future<runtime::ActorRefPtr> channelAggregate(std::string channelId,
                                                std::string notFound = "Channel aggregate not found");
  // The live aggregate of the channel, spawned (and entered) when needed; a
  // retiring one is retired (at most 30 s) and replaced.
  Future<runtime::ActorRefPtr> getOrSpawnChannelAggregate(std::string channelId);
  // The events of an accepted command. A refusal drops a brand-new
  // aggregate and fails with StateError of its text ("Command failed"
  // without one); another answer fails with "Command failed: the aggregate
  // answered <replyType>, which is not its reply".
  Future<std::vector<runtime::EventPtr>> askAggregate(std::string channelId, runtime::ActorRefPtr aggregate,
                                                      std::shared_ptr<const ChannelCommand> command);
  Future<void> forgetAggregateWithoutJournal(std::string channelId, runtime::ActorRefPtr aggregate);
  // A successful FullChannelStateResponse unchanged; StateError otherwise.
  static StatePtr stateOrThrow(const runtime::MessagePtr& answer);
  // The channel's state, asked with `limit`.
  Future<StatePtr> askState(std::string channelId, runtime::ActorRefPtr aggregate,
                            Duration limit = kAggregateAsk);
  // Tells `target` the message with a fresh receiver as sender and waits at
  // most `limit` for a reply that `accepts`; TimeoutError "<label> timed out
  // after <ms> ms". The receiver is stopped in every case.
  Future<runtime::MessagePtr> request(runtime::ActorRefPtr target, runtime::MessagePtr message, Acceptance accepts,
                                      Duration limit, std::string label);
  AppliedWait awaitApplied(runtime::ActorRefPtr projection,
                           std::function<bool(const runtime::EventPtr&)> matches);
  // The channel projection's wait, without the means to end it early.
  Future<std::optional<std::string>> awaitChannelEvent(std::function<bool(const runtime::EventPtr&)> matches);

  // ---- signing, fee rate and timing (payment_channel_signing.cc) ----
  // The wallet's first reply of the accepted kind to `command`, through the
  // wallet manager, within 30 s; a wallet failure fails with its text.
  Future<runtime::MessagePtr> askWallet(std::string walletId, std::shared_ptr<const WalletCommand> command,
                                        std::string label, Acceptance accepts);
  Future<std::shared_ptr<const MultisigTransactionSignedResponse>> requestMultisigSignature(
      std::string walletId, std::shared_ptr<const SignMultisigTransactionCommand> command);
  // Asks for the signature, dispatches the reply, and runs `fail` only while
  // `stillPending` answers true (nothing else has answered the request).
  Future<void> signAndContinue(std::shared_ptr<const SignMultisigTransactionCommand> command,
                               std::function<void(std::string)> fail, std::function<bool()> stillPending,
                               std::string walletId);
  // Dispatches a signing reply by its label; unknown labels are dropped.
  Future<void> handleMultisigSignedResponse(std::shared_ptr<const MultisigTransactionSignedResponse> reply);
  // OlvaneStateError (feeRateUnavailable) "ARC's policy fee rate could not
  // be read (<error>)".
  Future<FeeRate> policyRate();
  // StateError when the library was started without channel timing.
  ChannelTiming timingOrThrow() const;
  // Removes the label's entry and answers true only when it is `context`.
  bool removePendingPayment(const std::string& label, const std::shared_ptr<PaymentSignatureContext>& context);

  // ---- opening (payment_channel_opening.cc, payment_channel_server_open.cc) ----
  Future<void> handleInitiateChannel(std::shared_ptr<const InitiateChannelMessage> message);
  Future<void> handleAcceptChannel(std::shared_ptr<const AcceptChannelMessage> message);
  Future<void> handleRecordServerAcceptance(std::shared_ptr<const RecordServerAcceptanceMessage> message);
  Future<void> handleOpenChannel(std::shared_ptr<const OpenChannelMessage> message);
  Future<void> handleRecordServerOpened(std::shared_ptr<const RecordServerOpenedMessage> message);
  Future<void> handleRecordFundingFailed(std::shared_ptr<const RecordFundingFailedMessage> message);
  Future<void> handleResendChannelOpen(std::shared_ptr<const ResendChannelOpenMessage> message);

  // The generated address of a channel key ("channel-<channelId>"), with
  // its public key.
  struct ChannelAddress {
    std::string address;
    std::string publicKeyHex;
    std::int64_t derivationIndex = 0;
  };
  Future<ChannelAddress> channelAddress(std::string walletId, std::string channelId,
                                        std::optional<std::string> context);
  Future<void> openChannelFlow(std::shared_ptr<const OpenChannelMessage> message);
  Future<std::string> fundClientChannel(std::shared_ptr<const OpenChannelMessage> message,
                                        runtime::ActorRefPtr aggregate, StatePtr state);
  // Why the wallet no longer holds the funding's inputs, or none.
  Future<std::optional<std::string>> fundingHoldReleased(std::string walletId, std::string txid);
  Future<void> recordFundingInWallet(std::string channelId, StatePtr state, std::shared_ptr<const bsv::Transaction> tx);
  Future<std::string> buildFundingBeef(std::shared_ptr<const bsv::Transaction> tx);
  Future<void> journalOpen(std::string channelId, runtime::ActorRefPtr aggregate,
                           std::shared_ptr<const OpenChannelCommand> command);
  // The txids (display-order hex) of every transaction of the BEEF but the
  // funding, in package order; empty for absent, empty or unreadable hex.
  static std::vector<std::string> beefAncestorTxids(const std::optional<std::string>& beefHex,
                                                    const std::string& fundingTxId);
  Future<void> serverOpen(std::shared_ptr<const OpenChannelMessage> message, runtime::ActorRefPtr aggregate,
                          StatePtr state);
  Future<void> verifyFundingBeef(std::shared_ptr<const OpenChannelMessage> message, StatePtr state);
  // Completes when ARC reports the network holding the transaction;
  // StateError otherwise.
  Future<void> submitUncontested(std::string walletId, std::string txHex, std::string txid, std::string label,
                                 std::optional<std::string> beefHex);
  Future<bool> walletHoldsTransaction(std::string walletId, std::string txid);
  static std::optional<std::string> counterpartyMarkerFor(const FullChannelStateResponse& state);

  // ---- refund (payment_channel_refund.cc) ----
  Future<void> handleBuildRefundTransaction(std::shared_ptr<const BuildRefundTransactionMessage> message);
  Future<void> journalClientRefund(std::shared_ptr<const BuildRefundTransactionMessage> message,
                                   runtime::ActorRefPtr aggregate, StatePtr state,
                                   std::shared_ptr<const ChannelTransactionResult> refund);
  Future<void> handleSignRefundTransaction(std::shared_ptr<const SignRefundTransactionMessage> message);
  Future<void> handleRefundSignatureResponse(std::shared_ptr<const MultisigTransactionSignedResponse> reply);
  Future<void> handleRecordRefundSignature(std::shared_ptr<const RecordRefundSignatureMessage> message);

  // ---- return leg (payment_channel_return_leg.cc) ----
  friend class PaymentChannelEndingTestPeer;
  // This side's part of the one transaction that spends the funding output:
  // the transaction as hex, this side's receiving address, and the parsed
  // transaction.
  struct ReturnLeg {
    std::string txHex;
    std::string address;
    std::shared_ptr<const bsv::Transaction> tx;
  };
  // The first signed spend of the funding output among the latest payment
  // and (with `allowRefund`) the signed refund; with a non-empty
  // `preferTxId` only the candidate of that txid. None without one, and
  // without this side's address or the funding txid.
  std::optional<ReturnLeg> returnLeg(const FullChannelStateResponse& state, bool allowRefund = false,
                                     const std::optional<std::string>& preferTxId = std::nullopt) const;
  // A BEEF of the funding and the spending transaction, neither proven, as
  // hex; none when the channel holds no funding hex.
  static std::optional<std::string> fundingSpendBeef(const FullChannelStateResponse& state,
                                                     const std::string& spendingTxHex);
  // Records the leg in the channel's wallet (unproven, with a pending coin
  // per output to this side) unless the wallet holds its txid already;
  // yields the txid. StateError when the wallet projection does not confirm
  // it and the wallet does not hold it.
  Future<std::string> recordReturnLegInWallet(std::string channelId, StatePtr state, ReturnLeg leg);
  // Journals in the channel that the wallet holds `txid`; a refusal is
  // logged, never passed on.
  Future<void> journalReturnLegRecorded(std::string channelId, runtime::ActorRefPtr aggregate, std::string txid);

  // ---- close and settlement (payment_channel_close.cc) ----
  Future<void> handleCloseChannel(std::shared_ptr<const CloseChannelMessage> message);
  Future<void> handleRecordSettlement(std::shared_ptr<const RecordSettlementMessage> message);
  // The client's return leg from a settlement its server handed over:
  // one of the channel's payments up to the latest, paying the server no
  // more than its balance, and a valid spend of the funding output.
  // StateError (or the builder's script error) otherwise.
  ReturnLeg handedOverSettlement(const FullChannelStateResponse& state, const std::string& settlementHex) const;
  // Broadcasts (server), records and journals the return leg, then
  // finalises the channel; yields the settlement txid, or none (with a
  // warning, the channel left "closing") when there is no return leg.
  Future<std::optional<std::string>> finalizeClose(std::string channelId, runtime::ActorRefPtr aggregate,
                                                   StatePtr state, std::optional<ReturnLeg> handedOver = std::nullopt);
  Future<void> broadcastSettlement(std::string channelId, StatePtr state, ReturnLeg leg);
  // The satoshis the transaction pays to the address's P2PKH script.
  static BigInt paidTo(const bsv::Transaction& tx, const std::string& address);
  // The txid of the latest payment; none when it is empty or does not parse.
  static std::optional<std::string> settlementTxId(const FullChannelStateResponse& state);

  // ---- refund claim and expiry (payment_channel_claim.cc) ----
  // The client's refund, held to the chain's median time past, broadcast
  // before it is journaled.
  Future<void> handleClaimRefund(std::shared_ptr<const ClaimRefundMessage> message);
  // The expiry, held to this machine's clock, and this side's return leg.
  Future<void> handleExpireChannel(std::shared_ptr<const ExpireChannelMessage> message);

  // ---- payments (payment_channel_payments.cc) ----
  // Client: builds the payment, has the wallet sign it and journals it;
  // server: countersigns the client's payment and journals it only with a
  // fully signed transaction that spends the funding output.
  Future<void> handleRecordPayment(std::shared_ptr<const RecordPaymentMessage> message);
  Future<void> handleAcknowledgePayment(std::shared_ptr<const AcknowledgePaymentMessage> message);
  // Completes the payment of `context` with the wallet's signature and
  // answers its reply-to; nothing is journaled on a failure.
  Future<void> handlePaymentSignatureResponse(std::shared_ptr<const MultisigTransactionSignedResponse> reply,
                                              std::shared_ptr<PaymentSignatureContext> context);
  // The client's payment path; answers `replyTo` when there is one (the
  // close's payment of nothing has none and reads the state afterwards).
  Future<void> recordPayment(std::shared_ptr<const RecordPaymentMessage> message, runtime::ActorRefPtr replyTo);
  // The server's payment with both signatures, as hex. StateError when a
  // part is missing or the two signatures do not make a valid spend of the
  // funding output (then the warning is logged): such a payment is never
  // acknowledged, so the server always holds a settlement it can broadcast.
  std::string fullySignedPayment(const PaymentSignatureContext& context, const std::string& serverSignatureHex);
  // Puts OP_0 and the two signatures (DER and sighash byte, in the order of
  // the sorted keys) on input 0 and checks the spend with the interpreter;
  // throws the parser's or the interpreter's error.
  static std::string combineSignatures(const std::string& clientPubKeyHex, const std::string& clientSignatureHex,
                                       const BigInt& fundingAmount, const std::string& paymentTxHex,
                                       const std::string& serverPubKeyHex, const std::string& serverSignatureHex);

  void tellIfAny(const runtime::ActorRefPtr& to, runtime::MessagePtr message) const;

  PaymentChannelManagerDependencies deps_;
  Logger& logger_;
  std::map<std::string, runtime::ActorRefPtr> aggregates_;
  std::map<std::string, std::shared_ptr<PendingRefundSignature>> pendingRefunds_;
  std::map<std::string, std::shared_ptr<PaymentSignatureContext>> pendingPayments_;
  std::int64_t requestCounter_ = 0;
  std::int64_t awaitCounter_ = 0;
};

}  // namespace qm::wallet
