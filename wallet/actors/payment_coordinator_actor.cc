/*
 * Pays an invoice from a wallet's own coins and answers the requester with a BEEF payment or an
 * error text. Control runs from onMessage to handlePayInvoice, which picks coins, reads ARC's fee
 * rate, reserves the coins through the wallet manager and hands over to a pay method that builds,
 * signs and records. Small short-lived actors turn the wallet's replies into futures, and the
 * wallet projection tells when a recorded or released coin has reached the read model. The pay
 * step and its rollback share inFlight_, which holds the invoice's details and the txids recorded
 * so far. If the payment is not handed over, the recorded spends are cancelled, the reservation is
 * released and the error reply goes out last.
 */
#include "wallet/actors/payment_coordinator_actor.h"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "platform/bitcoin/templates.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/actor_system.h"
#include "runtime/persistent_actor.h"
#include "runtime/message_dispatch.h"
#include "wallet/actors/aggregate_signing_client.h"
#include "wallet/actors/payment_selection.h"
#include "wallet/actors/projection_barrier.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/core/olvane_error.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/model/beef.h"
#include "wallet/storage/read_model_storage.h"
#include "wallet/storage/transaction_row_rules.h"
#include "wallet/storage/watch_only_split.h"

namespace qm::wallet {

namespace payment_coordinator_detail {

Logger& paymentLog() { return Logger::get("PaymentCoordinatorActor"); }

// The text of a failure reply from the wallet side, or none.
std::optional<std::string> walletFailureText(const runtime::Message& message) {
  if (const auto* failed = dynamic_cast<const WalletCommandFailed*>(&message)) return failed->error;
  if (const auto* failed = dynamic_cast<const WalletManagerFailure*>(&message)) return failed->error;
  // This reply is given a fixed text, while the two types above bring their own. Any other message
  // yields none, which callers take as "not a failure".
  if (dynamic_cast<const FailureResponse*>(&message) != nullptr) return std::string("the wallet refused");
  return std::nullopt;
}

std::int64_t msSince(DateTime start) { return (runtime::actorNow() - start).inMilliseconds(); }

// Gives "txid:vout", so output 1 of transaction ab12 is "ab12:1". awaitReleased compares this text
// with the input keys of cancelled spends, so the format has to match theirs.
std::string coinName(const BitcoinUtxo& coin) { return coin.txid + ":" + std::to_string(coin.vout); }

// What the reservation receiver of one payment holds: the grants still
// awaited, and the completion the last grant (or the first refusal) settles.
struct ReservationWait {
  // Starts at the number of coins asked for and falls by one for each distinct key granted. The
  // coins must therefore be distinct: the same coin listed twice would leave the count at 1 and
  // the wait would end in a timeout.
  std::size_t outstanding = 0;
  Completer<void> done;
};

// Hears the wallet's answers to a payment's reservation: a grant for each
// coin, or a refusal of them all.
class ReservationReceiverActor final : public runtime::Actor {
 public:
  explicit ReservationReceiverActor(std::shared_ptr<ReservationWait> wait) : wait_(std::move(wait)) {}

  Future<void> onMessage(runtime::MessagePtr message) override {
    // The first settlement wins. Grants or refusals that arrive after a refusal, or after the last
    // grant, are dropped here, so the completer is not settled twice.
    if (wait_->done.isCompleted() || !message) return makeReadyFuture();
    if (const auto* reply = dynamic_cast<const UTXOReservedResponse*>(message.get())) {
      if (!reply->success) {
        // A single refusal fails the whole reservation at once, without waiting for the other
        // coins. The caller then releases whatever was granted under the same reservation name.
        wait_->done.completeError(std::make_exception_ptr(StateError(reply->error.value_or("reservation rejected"))));
      } else if (granted_.insert(reply->utxoKey).second && --wait_->outstanding == 0) {
        // Reached when the last distinct key arrives. For three coins the count goes 3, 2, 1, 0; a
        // grant repeated for a key already in granted_ fails the insert and leaves the count as it
        // is.
        wait_->done.complete();
      }
    } else if (std::optional<std::string> error = walletFailureText(*message)) {
      wait_->done.completeError(std::make_exception_ptr(StateError(*error)));
    }
    return makeReadyFuture();
  }

 private:
  std::shared_ptr<ReservationWait> wait_;
  // Keys already counted, so that a repeated grant cannot stand in for a coin still awaited.
  std::set<std::string> granted_;
};

// How a record attempt ended: refused by the wallet (with its text), or the
// projection's answer (none: applied; otherwise why not).
struct RecordOutcome {
  // Tells the two failures apart. After a refusal the wallet holds no record, so there is nothing
  // to cancel; when only the projection failed, the command may have been journaled and the spend
  // has to be cancelled.
  bool refused = false;
  std::optional<std::string> reason;
};

// Listens for the wallet's refusal only. A success reply is ignored on purpose of the protocol:
// success counts once the projection has applied the event, which relayProjectionAnswer reports
// through a copy of the same completer.
class RecordingRefusalReceiver final : public runtime::Actor {
 public:
  explicit RecordingRefusalReceiver(Completer<RecordOutcome> outcome) : outcome_(std::move(outcome)) {}

  Future<void> onMessage(runtime::MessagePtr message) override {
    if (outcome_.isCompleted() || !message) return makeReadyFuture();
    if (std::optional<std::string> error = walletFailureText(*message)) {
      outcome_.complete(RecordOutcome{.refused = true, .reason = std::move(*error)});
    }
    return makeReadyFuture();
  }

 private:
  Completer<RecordOutcome> outcome_;
};

// Runs unawaited beside the refusal receiver, and whichever of the two answers first settles the
// outcome. The parameters are taken by value because the coroutine can outlive its caller's frame,
// for example when the wallet refuses while the projection wait is still open.
Future<void> relayProjectionAnswer(Future<std::optional<std::string>> applied, Completer<RecordOutcome> outcome) {
  std::optional<std::string> reason;
  try {
    reason = co_await applied;
  } catch (...) {
    // An exception becomes a reason text. Nobody awaits this coroutine, so an error left to escape
    // would not reach the payment waiting on the outcome.
    reason = errorText(std::current_exception());
  }
  if (!outcome.isCompleted()) outcome.complete(RecordOutcome{.refused = false, .reason = std::move(reason)});
}

// Stopping a helper is cleanup: a failure to stop is swallowed so that it cannot replace the
// result of the payment step that used the helper.
Future<void> stopPaymentReceiver(runtime::LocalActorSystem& system, runtime::ActorRefPtr ref) {
  try {
    co_await system.stop(std::move(ref));
  } catch (...) {
  }
}

// Whether the read model shows the coin free of every holder in `holders`:
// unknown, not reserved, or reserved under another name.
Future<bool> coinShownReleased(std::shared_ptr<ReadModelStorage> storage, std::string walletId, std::string txid,
                               std::int64_t vout, std::shared_ptr<const std::set<std::string>> holders) {
  Future<std::optional<BitcoinUtxo>> reading = storage->getUTXO(walletId, txid, vout);
  const std::optional<BitcoinUtxo> row = co_await reading;
  // With holders {payment-A7-1000}, a coin reserved by payment-A7-1000 is not released, while one
  // reserved by payment-B2-2000 counts as released, because someone else has taken it since. A
  // reserved row without a holder's name also counts as released.
  co_return !row || row->status != UTXOStatus::reserved || !row->reservedByTxId ||
      holders->count(*row->reservedByTxId) == 0;
}

std::string countOrNa(bool known, std::size_t count) { return known ? std::to_string(count) : "N/A"; }

}  // namespace payment_coordinator_detail

using namespace payment_coordinator_detail;

// ancestorService_ is built from the member storage_, as the parameter has been moved from by
// then. Members are initialised in the order of their declaration, so storage_ has to be declared
// ahead of ancestorService_.
PaymentCoordinatorActor::PaymentCoordinatorActor(runtime::ActorRefPtr arcActor, bsv::Network network,
                                                 std::shared_ptr<ReadModelStorage> storage,
                                                 runtime::ActorRefPtr walletManager,
                                                 runtime::ActorRefPtr walletProjection)
    : arcActor_(std::move(arcActor)),
      network_(network),
      storage_(std::move(storage)),
      walletManager_(std::move(walletManager)),
      walletProjection_(std::move(walletProjection)),
      ancestorService_(storage_) {}

PaymentCoordinatorActor::~PaymentCoordinatorActor() = default;

// Dispatches by message type and turns an exception from a handler into an error reply, so the
// requester hears of it. Messages of other types are ignored.
Future<void> PaymentCoordinatorActor::onMessage(runtime::MessagePtr message) {
  if (!message) co_return;
  // Read before the first suspension and kept, because the error reply below is sent only after
  // the handler has finished.
  const runtime::ActorRefPtr sender = context().sender();
  using Table = runtime::MessageTable<Future<void>(PaymentCoordinatorActor&)>;
  static const Table table = Table(runtime::UnknownMessage::ignored)
                                 .on<PayInvoiceMessage>(&PaymentCoordinatorActor::handlePayInvoice)
                                 .on<UnlockHodlockerMessage>(&PaymentCoordinatorActor::handleUnlockHodlocker);
  // The exception is kept and handled after the try block; C++ does not allow co_await inside a
  // catch handler, and this keeps the handling free of that limit.
  std::exception_ptr failure;
  try {
    Future<void> handled = table.dispatch(*this, *message);
    co_await handled;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  const std::string text = errorText(failure);
  paymentLog().warning("Failed to handle " + runtime::messageClassName(*message) + ": " + text, text);
  if (const auto* pay = dynamic_cast<const PayInvoiceMessage*>(message.get())) {
    // handlePayInvoice catches failures of the pay step itself, so what arrives here was thrown
    // before the coins were reserved or during the cleanup after it. The unlock request below is
    // answered under its request id instead of an invoice id.
    sendError(pay->invoiceId, failureText(failure), olvaneErrorCodeOf(failure), sender);
  } else if (const auto* unlock = dynamic_cast<const UnlockHodlockerMessage*>(message.get())) {
    sendError(unlock->requestId, "Internal error: " + text, olvaneErrorCodeOf(failure), sender);
  }
}

// Takes one payment from coin choice to reply. Until the reservation each failure just answers and
// returns; after it, every way out that did not hand the payment over must pass through the
// rollback at the end.
Future<void> PaymentCoordinatorActor::handlePayInvoice(std::shared_ptr<const PayInvoiceMessage> request) {
  const DateTime startedAt = runtime::actorNow();
  const runtime::ActorRefPtr replyTo = context().sender();
  const std::string invoiceId = request->invoiceId;
  const std::string walletId = request->walletId;
  const std::string tag = "[pay " + invoiceId + "] ";
  paymentLog().info(tag + "Starting payment: amount=" + request->effectiveAmount().toString() + " sats");

  DateTime step = runtime::actorNow();
  Future<std::vector<BitcoinUtxo>> reading = storage_->getPaymentUTXOs(walletId);
  std::vector<BitcoinUtxo> coins = co_await reading;
  // Coins the wallet can only watch are set aside because it cannot sign for them. The note made
  // from them is appended to the insufficient-funds texts, so that a user who sees a larger
  // balance learns why it could not be spent.
  Future<SignableUtxos> splitting = splitWatchOnlyUtxos(*storage_, walletId, std::move(coins));
  const SignableUtxos split = co_await splitting;
  const std::vector<BitcoinUtxo>& signable = split.signable;
  paymentLog().info(tag + "getUTXOs: " + std::to_string(msSince(step)) + "ms, count=" +
                    std::to_string(signable.size()) + ", watch-only=" + std::to_string(split.watchOnly.size()));
  std::string note = split.excludedNote();

  // A plugin transaction: the plugin builds it from the coins chosen here.
  const bool plugin = isPluginTransaction(*request);
  std::vector<BitcoinUtxo> pluginCandidates;
  bool skipSelection = false;
  if (plugin) {
    pluginCandidates = signable;
    if (!pluginSpendsAnyOutput(*request)) {
      BigInt dropped;
      std::size_t droppedCount = 0;
      // Drops bare multisig and P2PK coins, unless the plugin declares that it can spend any
      // output. The sum and the count are kept for the note: two dropped coins of 300 and 700 are
      // reported as 1000 satoshis in 2 UTXOs.
      std::erase_if(pluginCandidates, [&](const BitcoinUtxo& coin) {
        const bsv::ScriptKind kind = bsv::classify(bsv::Script::fromHex(coin.scriptPubKey));
        const bool unusable = kind == bsv::ScriptKind::multisig || kind == bsv::ScriptKind::p2pk;
        if (unusable) {
          dropped += coin.satoshis;
          ++droppedCount;
        }
        return unusable;
      });
      if (droppedCount > 0) {
        note += " (" + dropped.toString() + " satoshis in " + std::to_string(droppedCount) +
                " bare multisig or P2PK UTXO(s) cannot fund a plugin transaction)";
      }
    }
    // A plugin that asks for exactly zero funding coins needs no selection. It then passes the
    // empty-wallet check below, gets an empty choice of coins, and the reservation of no coins
    // succeeds at once. An unset count is not zero and goes through selection.
    skipSelection = pluginFundingCount(*request) == std::optional<std::int64_t>(0);
  }

  const std::vector<BitcoinUtxo>& candidates = plugin ? pluginCandidates : signable;

  // The amount the request names, for texts written before the outputs exist.
  const std::string asked = request->effectiveAmount().toString();
  // Checked before ARC is asked for its rate, so an empty wallet is answered without that wait. No
  // fee can be computed yet, which is why the text gives the shortfall as the amount "and the
  // fee".
  if (candidates.empty() && !skipSelection) {
    sendError(invoiceId,
              "Insufficient funds: need " + asked + " satoshis and the fee of the transaction, have no spendable coin (short by " +
                  asked + " satoshis and the fee)" + note,
              OlvaneErrorCode::insufficientFunds, replyTo);
    co_return;
  }

  Future<std::optional<FeeRate>> asking = policyRate(invoiceId, replyTo);
  const std::optional<FeeRate> rate = co_await asking;
  // policyRate has already sent the error reply, so a second one must not be sent here.
  if (!rate) co_return;

  std::vector<PaymentOutput> outputs;
  try {
    // For a plugin the outputs stay empty, since the plugin builds the transaction; the total and
    // the script lengths taken from them below are then those of an empty list.
    if (!plugin) outputs = paymentOutputs(*request, network_);
  } catch (const std::exception& e) {
    const std::string text = errorText(e);
    paymentLog().warning(tag + "cannot build its outputs: " + text);
    sendError(invoiceId, "Failed to build payment transaction: " + text, olvaneErrorCodeOf(e), replyTo);
    co_return;
  }
  const BigInt amount = outputsTotal(outputs);
  const std::vector<std::int64_t> lengths = outputScriptLengths(outputs);

  std::shared_ptr<crypto::SeededRandom> random;
  const std::optional<PaymentPrivacy> privacy = plugin ? std::nullopt : request->privacy;
  // Seeded from the invoice id and shared: selection draws from it first and the change split
  // continues with the same object. Adding or reordering draws changes what the later step gets.
  if (privacy) random = std::make_shared<crypto::SeededRandom>(seededRandom(invoiceId));

  const std::optional<PaymentSelection> selection =
      skipSelection ? std::optional<PaymentSelection>(PaymentSelection{})
                    : selectFor(candidates, amount, lengths, *rate, privacy, random.get());
  if (!selection) {
    // The fee is worked out for spending all candidates, the largest input set there is. Needing
    // 10000 with a fee of 50 and holding 9000, the text says short by 10000 + 50 - 9000 = 1050
    // satoshis.
    const BigInt fee = feeFor(*rate, candidates, lengths);
    const BigInt total = coinsTotal(candidates);
    sendError(invoiceId,
              "Insufficient funds: need " + amount.toString() + " satoshis and the fee of the transaction (" +
                  fee.toString() + " satoshis at ARC's policy rate of " + rate->toString() + " spending all " +
                  std::to_string(candidates.size()) + " UTXO(s)), have " + total.toString() + " (short by " +
                  (amount + fee - total).toString() + " satoshis)" + note,
              OlvaneErrorCode::insufficientFunds, replyTo);
    co_return;
  }
  const std::vector<BitcoinUtxo> chosen = selection->coinsOf(candidates);

  // Invoice A7 at 1000 ms gives "payment-A7-1000". The time keeps two attempts at one invoice
  // apart, so releasing the first does not free coins held by the second.
  const std::string reservation =
      "payment-" + invoiceId + "-" + std::to_string(runtime::actorNow().millisecondsSinceEpoch());
  // A plugin's payment leaves the process before it is recorded: its
  // reservation is journaled at once.
  Future<bool> reserving = reserveUTXOs(walletId, chosen, reservation, !plugin);
  const bool reserved = co_await reserving;
  if (!reserved) {
    // reserveUTXOs has already sent the release on failure, and nothing is recorded yet, so the
    // answer is all that remains.
    sendError(invoiceId, "Failed to reserve UTXOs — they may already be in use", OlvaneErrorCode::coinsInUse, replyTo);
    co_return;
  }

  // Set before the pay step because recordOutgoingTransaction takes the invoice id, marker and
  // memo from here and adds each txid it sends to the wallet.
  inFlight_ = InFlightPayment{.invoiceId = invoiceId,
                              .counterpartyMarker = request->counterpartyMarker,
                              .memo = request->memo,
                              .recordedTxids = {}};
  auto failure = std::make_shared<FailureNote>();
  // Stays false when the pay step throws, so an exception takes the same rollback path as a plain
  // failure.
  bool handedOver = false;
  std::optional<OlvaneErrorCode> code;
  try {
    if (plugin) {
      Future<bool> paying = payPluginWithReservedUtxos(failure, request, replyTo, *rate, chosen, startedAt);
      handedOver = co_await paying;
    } else {
      Future<bool> paying = payWithReservedUtxos(failure, selection->fee, request, replyTo, outputs, *rate, random,
                                                 chosen, startedAt);
      handedOver = co_await paying;
    }
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    const std::string text = errorText(error);
    paymentLog().warning(tag + "failed after reserving UTXOs: " + text, text);
    failure->text = failureText(error);
    code = olvaneErrorCodeOf(error);
  }
  // Copied before the reset, as the rollback below needs the list after inFlight_ is gone.
  const std::vector<std::string> recorded = inFlight_ ? inFlight_->recordedTxids : std::vector<std::string>{};
  inFlight_.reset();
  if (handedOver) co_return;

  // Recorded spends are cancelled newest first: for recorded {A, B} the commands go out for B,
  // then A. Refused transactions are no longer in the list.
  for (auto it = recorded.rbegin(); it != recorded.rend(); ++it) {
    tellManager(walletId, std::make_shared<CancelDeferredSpendCommand>(
                              walletId, CancelDeferredSpendFields{
                                            .txid = *it,
                                            .reason = "payment for invoice " + invoiceId +
                                                      " failed before it was handed over"}));
  }
  releaseReservation(walletId, reservation);
  // A coin may be shown as held by the reservation or by a recorded transaction, so the wait has
  // to treat both kinds of name as still holding it.
  std::vector<std::string> holders{reservation};
  holders.insert(holders.end(), recorded.begin(), recorded.end());
  Future<void> releasing = awaitReleased(walletId, chosen, std::move(holders));
  co_await releasing;
  // The reply comes after the wait, so a requester who retries on it finds the coins free in the
  // read model, save those for which awaitReleased logged a warning. Without a text no reply is
  // sent from here.
  if (failure->text) sendError(invoiceId, *failure->text, code, replyTo);
}

// Does the work between reservation and reply for an ordinary payment. False means that nothing
// was handed over and failure->text says why; true means that the spend stands. Exceptions it does
// not catch reach handlePayInvoice, which rolls back in the same way.
Future<bool> PaymentCoordinatorActor::payWithReservedUtxos(std::shared_ptr<FailureNote> failure, BigInt selectionFee,
                                                           std::shared_ptr<const PayInvoiceMessage> request,
                                                           runtime::ActorRefPtr replyTo,
                                                           std::vector<PaymentOutput> outputs, FeeRate rate,
                                                           std::shared_ptr<crypto::SeededRandom> random,
                                                           std::vector<BitcoinUtxo> coins, DateTime startedAt) {
  const std::string invoiceId = request->invoiceId;
  const std::string walletId = request->walletId;
  const std::string tag = "[pay " + invoiceId + "] ";
  AggregateSigningClient signing(context().system(), walletManager_, storage_, kSigningWait);

  Future<std::int64_t> bestHeight = storage_->getBestHeight();
  // A height of 0 is taken as no headers synced. Stopping here comes before any change address is
  // asked for or anything is signed or recorded.
  if (co_await bestHeight == 0) {
    paymentLog().warning(tag + "No block headers synced yet - cannot construct BEEF payment");
    failure->text = "No block headers synced yet - cannot construct BEEF payment";
    co_return false;
  }
  DateTime step = runtime::actorNow();
  std::vector<std::string> fundingTxids;
  // One entry per coin, so two coins from the same transaction put its txid in the list twice.
  for (const BitcoinUtxo& coin : coins) fundingTxids.push_back(coin.txid);
  Future<AncestorChainResult> collecting = ancestorService_.collectAncestorChainForUtxos(std::move(fundingTxids));
  const AncestorChainResult chain = co_await collecting;
  paymentLog().info(tag + "ancestorChain: " + std::to_string(msSince(step)) +
                    "ms, ancestors=" + countOrNa(chain.success, chain.transactions.size()) +
                    ", proofs=" + countOrNa(chain.success, chain.merkleProofs.size()));
  if (!chain.success) {
    failure->text = "Incomplete transaction chain: " + chain.error.value_or("unknown error");
    co_return false;
  }

  // Change: several parts when the privacy options split it, else at most one.
  const std::vector<std::int64_t> lengths = outputScriptLengths(outputs);
  std::optional<std::string> changeAddress;
  std::optional<std::vector<PaymentOutput>> changeOutputs;
  // The selection's fee holds only for a payment without privacy options. A change split brings
  // its own fee, and a private payment without a split has it worked out again from the coins and
  // output lengths.
  BigInt fee = selectionFee;
  std::optional<ChangeSplit> split;
  if (request->privacy && random) split = changeParts(*request->privacy, coins, outputs, rate, *random);
  if (split) {
    Future<ChangeAddresses> addressing =
        changeAddressesFor(walletId, invoiceId, static_cast<std::int64_t>(split->parts.size()), true);
    const ChangeAddresses addresses = co_await addressing;
    if (addresses.error) {
      failure->text = "No change address for the payment: " + *addresses.error;
      co_return false;
    }
    std::vector<PaymentOutput> parts;
    for (std::size_t i = 0; i < split->parts.size(); ++i) {
      // Address i belongs to part i, which relies on changeAddressesFor returning exactly one
      // address per part in label order.
      parts.push_back(PaymentOutput{p2pkhTo(addresses.addresses[i], network_), split->parts[i], addresses.addresses[i]});
    }
    changeOutputs = std::move(parts);
    fee = split->fee;
    // The record has room for one change address, so the first part's stands for them all; the
    // amounts of the parts are in changeOutputs.
    changeAddress = addresses.addresses.front();
  } else {
    if (request->privacy) fee = feeFor(rate, coins, lengths);
    // An address is requested only if change will be paid, so a payment whose coins are used up by
    // outputs and fee does not take one from the wallet.
    if (paysChange(coins, outputs, fee)) {
      Future<ChangeAddresses> addressing = changeAddressesFor(walletId, invoiceId, 1, true);
      const ChangeAddresses addresses = co_await addressing;
      if (addresses.error) {
        failure->text = "No change address for the payment: " + *addresses.error;
        co_return false;
      }
      changeAddress = addresses.addresses.front();
    }
  }

  step = runtime::actorNow();
  std::optional<BuiltPayment> built;
  try {
    // On an exception built stays empty and the requester gets a general text, while the cause
    // goes to the log.
    built = buildPaymentTransaction(changeAddress, changeOutputs, fee, outputs, coins, runtime::actorNow());
  } catch (const std::exception& e) {
    paymentLog().warning("[buildPaymentTx] failed: " + errorText(e), errorText(e));
  }
  paymentLog().info(tag + "buildTx: " + std::to_string(msSince(step)) + "ms, preSigned=false");
  if (!built) {
    failure->text = "Failed to build payment transaction";
    co_return false;
  }

  step = runtime::actorNow();
  std::string signedHex;
  try {
    Future<std::string> signingDone =
        signing.signTransaction(built->record.txid, built->record.rawHex, coins, walletId, true);
    signedHex = co_await signingDone;
  } catch (const AggregateSigningException& e) {
    // Only signing failures get this text. Anything else thrown while signing is caught in
    // handlePayInvoice and reported as an internal error.
    paymentLog().warning("[sign] Failed: " + errorText(e), errorText(e));
    failure->text = "Failed to sign transaction: " + errorText(e);
    co_return false;
  }
  paymentLog().info(tag + "signing: " + std::to_string(msSince(step)) + "ms");
  const bsv::Transaction signedTx = bsv::Transaction::fromHex(signedHex);
  BitcoinTransaction record = built->record;
  record.rawHex = signedHex;
  // The input scripts are part of what a txid hashes, so signing changes it. Hex and txid are both
  // taken from the signed transaction; keeping the unsigned txid would record a transaction that
  // does not exist.
  record.txid = signedTx.txid();
  record.updatedAt = runtime::actorNow();

  const std::vector<std::string> recipients = recipientAddresses(request->outputSpecs, request->addresses);
  std::vector<std::string> spentKeys;
  for (const BitcoinUtxo& coin : coins) spentKeys.push_back(coinName(coin));

  try {
    // Recording comes before the reply: once the requester holds the BEEF it can broadcast it, and
    // the wallet must by then know that these coins are spent.
    Future<void> recording = recordOutgoingTransaction(
        request->effectiveAmount(), false, "invoice-payment", recipients, std::nullopt, spentKeys, record,
        static_cast<std::int64_t>(signedTx.outputs.size()), walletId, changeAddress);
    co_await recording;
  } catch (const RecordingRefused& e) {
    // Only a refusal is handled here. A failed projection throws a StateError instead, which
    // passes to handlePayInvoice with the txid still listed, so that the spend is cancelled.
    failure->text = "The wallet refused to record payment transaction " + record.txid + ": " + e.reason();
    co_return false;
  }

  step = runtime::actorNow();
  Future<std::vector<bsv::BlockHeader>> headers = blockHeadersAt(chain.provenHeights);
  co_await headers;
  paymentLog().info(tag + "getHeaders: " + std::to_string(msSince(step)) + "ms");

  step = runtime::actorNow();
  Bytes beef;
  try {
    beef = createBEEF(chain, record);
  } catch (const std::exception& e) {
    // The spend is already recorded at this point, so returning false makes handlePayInvoice
    // cancel it as well as release the coins.
    failure->text = "Failed to create BEEF: " + errorText(e);
    co_return false;
  }
  paymentLog().info(tag + "createBEEF: " + std::to_string(msSince(step)) + "ms");
  paymentLog().info(tag + "TOTAL: " + std::to_string(msSince(startedAt)) + "ms");

  // Without a requester no reply is sent, yet the method still returns true and the recorded spend
  // is kept. With inputs of 10000, a payment of 6000 and a fee of 50, the outputs total 9950 and
  // the change reported is 3950.
  if (replyTo) {
    replyTo->tell(std::make_shared<BEEFPaymentResponse>(BEEFPaymentResponseFields{
        .invoiceId = invoiceId,
        .beef = std::move(beef),
        .txid = record.txid,
        .amount = request->effectiveAmount(),
        .changeAmount = record.totalOutput - outputsTotal(outputs),
        .ancestorCount = static_cast<std::int64_t>(chain.transactions.size()),
        .success = true}));
  }
  co_return true;
}

// Returns the rate, or none after having sent the error itself. Callers only need to stop on none.
Future<std::optional<FeeRate>> PaymentCoordinatorActor::policyRate(std::string invoiceId,
                                                                  runtime::ActorRefPtr replyTo) {
  std::optional<std::string> failureText;
  std::optional<OlvaneErrorCode> code;
  try {
    Future<FeeRate> asking = askPolicyRate();
    const FeeRate rate = co_await asking;
    co_return rate;
  } catch (const StateError& e) {
    failureText = e.message() + "; nothing was built";
    // Falls back to the fee-rate code when the exception carries none, so the requester can still
    // tell this failure from others.
    code = olvaneErrorCodeOf(e).value_or(OlvaneErrorCode::feeRateUnavailable);
  }
  sendError(invoiceId, *failureText, code, replyTo);
  co_return std::nullopt;
}

Future<FeeRate> PaymentCoordinatorActor::askPolicyRate() {
  std::string reason;
  try {
    Future<std::shared_ptr<const FeeRateQuote>> asking =
        arcActor_->ask<FeeRateQuote>(std::make_shared<GetFeeRateMessage>(), kFeeRateWait);
    const std::shared_ptr<const FeeRateQuote> quote = co_await asking;
    // Both conditions are needed: a quote marked successful but without a rate is treated as a
    // failure, with the default reason if it gives no error.
    if (quote->success && quote->rate) co_return *quote->rate;
    reason = quote->error.value_or("ARC gave no rate");
  } catch (...) {
    reason = "ARC did not answer: " + errorText(std::current_exception());
  }
  throw OlvaneStateError("ARC's policy fee rate could not be read (" + reason + ")",
                         OlvaneErrorCode::feeRateUnavailable);
}

// Asks the wallet to hold all the coins under one reservation name and waits for its grants. True
// means every coin is held; on false the release has already been sent. The helper actor is
// stopped in both cases.
Future<bool> PaymentCoordinatorActor::reserveUTXOs(std::string walletId, std::vector<BitcoinUtxo> coins,
                                                   std::string reservationId, bool withRecord) {
  runtime::LocalActorSystem& system = context().system();
  auto wait = std::make_shared<ReservationWait>();
  wait->outstanding = coins.size();
  // With no coins there is no command and no reply to wait for, so the wait is settled here and
  // the method returns true.
  if (coins.empty()) wait->done.complete();
  std::vector<runtime::ActorRefPtr> receivers;
  std::exception_ptr failure;
  try {
    if (!coins.empty()) {
      // Every coin in one command: the wallet journals the reservations
      // together (one durable write, not one per coin) and grants all of
      // them or none.
      std::string key = coins.front().key();
      // The coin key contains a colon, which is replaced for the actor's name: key ab12:1 gives
      // "reserve-receiver-ab12-1-" followed by the time in microseconds, which tells attempts on
      // the same coin apart.
      std::replace(key.begin(), key.end(), ':', '-');
      const std::string name =
          "reserve-receiver-" + key + "-" + std::to_string(runtime::actorNow().microsecondsSinceEpoch());
      runtime::ActorFactory factory = [wait] { return std::make_shared<ReservationReceiverActor>(wait); };
      Future<std::shared_ptr<runtime::LocalActorRef>> spawning = system.spawn(name, std::move(factory));
      receivers.push_back(co_await spawning);
      ReserveUTXOFields fields{.utxoKey = coins.front().key(), .reservedByTxId = reservationId, .reason = "payment"};
      for (std::size_t i = 1; i < coins.size(); ++i) fields.moreUtxoKeys.push_back(coins[i].key());
      auto command = std::make_shared<ReserveUTXOCommand>(walletId, std::move(fields));
      // A reservation lost with everything after it frees coins that nothing
      // spent.
      if (withRecord) runtime::markJournaledWithNextAppend(*command);
      tellManager(walletId, std::move(command), receivers.back());
    }
    // Without this limit a lost reply would hold the payment forever. All the coins share the one
    // wait of kReplyWait.
    Future<void> all = timeout(wait->done.future(), kReplyWait);
    co_await all;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const TimeoutError&) {
      paymentLog().warning("UTXO reservation for " + reservationId + " got no reply within " + kReplyWait.toString() +
                           "; treating as failed");
    } catch (...) {
      paymentLog().info("UTXO reservation failed: " + errorText(failure));
    }
    // Sent even after a timeout, when the wallet may have granted the coins but the answer came
    // too late. Without it those coins would stay held for a payment that has been given up.
    releaseReservation(walletId, reservationId);
  }
  for (const runtime::ActorRefPtr& receiver : receivers) {
    Future<void> stopping = stopPaymentReceiver(system, receiver);
    co_await stopping;
  }
  co_return failure == nullptr;
}

void PaymentCoordinatorActor::releaseReservation(const std::string& walletId, const std::string& reservationId) {
  tellManager(walletId, std::make_shared<ReleaseUTXOsCommand>(walletId, ReleaseUTXOsFields{.reservedByTxId = reservationId}));
}

// Finds or creates one change address per label. A label already known to the wallet gives its
// existing address, so a second attempt at the same invoice reuses what the first one generated.
Future<PaymentCoordinatorActor::ChangeAddresses> PaymentCoordinatorActor::changeAddressesFor(std::string walletId,
                                                                                            std::string invoiceId,
                                                                                            std::int64_t count,
                                                                                            bool withRecord) {
  Future<std::vector<AddressMetadata>> reading = storage_->getAddressesByPurpose(walletId, "change");
  const std::vector<AddressMetadata> known = co_await reading;
  std::map<std::string, std::string> byLabel;
  for (const AddressMetadata& row : known) {
    // emplace keeps the first row when two share a label; rows without a label cannot be matched
    // and are passed over.
    if (row.label) byLabel.emplace(*row.label, row.address);
  }
  ChangeAddresses result;
  for (const std::string& label : changeLabels(invoiceId, count)) {
    if (auto found = byLabel.find(label); found != byLabel.end()) {
      result.addresses.push_back(found->second);
      continue;
    }
    Future<ChangeAddresses> asking = freshChangeAddress(walletId, label, withRecord);
    ChangeAddresses fresh = co_await asking;
    // One failure discards the addresses found so far, so the caller gets either a full list or an
    // error and can index the list by part.
    if (fresh.error) co_return ChangeAddresses{.addresses = {}, .error = fresh.error};
    result.addresses.push_back(fresh.addresses.front());
  }
  co_return result;
}

Future<PaymentCoordinatorActor::ChangeAddresses> PaymentCoordinatorActor::freshChangeAddress(std::string walletId,
                                                                                            std::string label,
                                                                                            bool withRecord) {
  auto command = std::make_shared<GenerateAddressCommand>(
      walletId, GenerateAddressFields{.label = label, .purpose = std::string("change"), .includePublicKey = false});
  // Nobody sees the change address before the payment is recorded, and the
  // next index derives it again.
  if (withRecord) runtime::markJournaledWithNextAppend(*command);
  runtime::MessagePtr answer;
  try {
    Future<runtime::MessagePtr> asking =
        walletManager_->ask(std::make_shared<WalletCommandMessage>(walletId, std::move(command)), kReplyWait);
    answer = co_await asking;
  } catch (const TimeoutError&) {
    co_return ChangeAddresses{.addresses = {}, .error = "the wallet did not answer within " + kReplyWait.toString()};
  }
  if (const auto* generated = dynamic_cast<const AddressGeneratedResponse*>(answer.get())) {
    if (generated->success) co_return ChangeAddresses{.addresses = {generated->address}, .error = std::nullopt};
    co_return ChangeAddresses{.addresses = {}, .error = generated->error.value_or("refused")};
  }
  if (answer) {
    if (std::optional<std::string> error = walletFailureText(*answer)) {
      co_return ChangeAddresses{.addresses = {}, .error = *error};
    }
  }
  co_return ChangeAddresses{.addresses = {},
                            .error = "unexpected reply " + (answer ? runtime::messageClassName(*answer) : "null")};
}

// Sends the spend to the wallet and returns once the projection has applied it. It ends in one of
// three ways: normal return, RecordingRefused when the wallet said no, or StateError when the read
// model could not be brought up to date.
Future<void> PaymentCoordinatorActor::recordOutgoingTransaction(
    BigInt paymentAmount, bool preSigned, std::string purpose, std::vector<std::string> recipients,
    std::optional<Value> signerMetadata, std::vector<std::string> spentKeys, BitcoinTransaction transaction,
    std::int64_t outputCount, std::string walletId, std::optional<std::string> changeAddress) {
  // Change is whatever the outputs hold beyond the payment: 9950 - 6000 = 3950. Zero or less is
  // recorded as no change amount at all.
  const BigInt change = transaction.totalOutput - paymentAmount;
  const TransactionIntrinsics intrinsics = TransactionRowRules::intrinsicsOf(transaction);
  // Thrown before any command is sent, so the txid is not in the list and there is no spend to
  // cancel for it.
  if (!intrinsics.version || !intrinsics.lockTime) {
    throw StateError("Cannot record outgoing transaction " + transaction.txid +
                     ": its version and nLockTime are unknown and its raw hex does not carry them");
  }
  RecordOutgoingTransactionFields fields{
      .txid = transaction.txid,
      .rawHex = transaction.rawHex,
      .totalInputSats = transaction.totalInput.toInt64(),
      .totalOutputSats = transaction.totalOutput.toInt64(),
      .fee = transaction.fee.toInt64(),
      .numInputs = static_cast<std::int64_t>(spentKeys.size()),
      // Counted from the transaction itself: labels miss data and change parts.
      .numOutputs = outputCount,
      .txVersion = *intrinsics.version,
      .txLockTime = *intrinsics.lockTime,
      .spentUtxoKeys = spentKeys,
      .recipientAddresses = recipients,
      .paymentAmount = paymentAmount,
      .changeAddress = changeAddress,
      .changeAmount = change > BigInt(0) ? std::optional<BigInt>(change) : std::nullopt,
      .invoiceId = inFlight_ ? std::optional<std::string>(inFlight_->invoiceId) : std::nullopt,
      .purpose = purpose,
      .preSigned = preSigned,
      .signerMetadata = signerMetadata,
      .counterpartyMarker = inFlight_ ? inFlight_->counterpartyMarker : std::nullopt,
      .memo = inFlight_ ? inFlight_->memo : std::nullopt};
  auto command = std::make_shared<RecordOutgoingTransactionCommand>(walletId, std::move(fields));

  // The wait is registered before the command goes out, so the projection
  // cannot apply the event before it looks for it.
  const std::string txid = transaction.txid;
  // Constant false, because the command has not been sent yet and the event cannot have been
  // applied already.
  std::function<Future<bool>()> alreadyApplied = [] { return makeReadyFuture(false); };
  std::function<bool(const runtime::EventPtr&)> matches = [txid](const runtime::EventPtr& event) {
    const auto* deferred = dynamic_cast<const TransactionSpendDeferredEvent*>(event.get());
    return deferred != nullptr && deferred->txid == txid;
  };
  Future<std::optional<std::string>> applied =
      awaitProjectionApplied(walletProjection_, std::move(alreadyApplied), std::move(matches));

  Completer<RecordOutcome> outcome;
  runtime::LocalActorSystem& system = context().system();
  const std::string name =
      "record-receiver-" + txid + "-" + std::to_string(runtime::actorNow().microsecondsSinceEpoch());
  runtime::ActorFactory factory = [outcome] { return std::make_shared<RecordingRefusalReceiver>(outcome); };
  Future<std::shared_ptr<runtime::LocalActorRef>> spawning = system.spawn(name, std::move(factory));
  const std::shared_ptr<runtime::LocalActorRef> receiver = co_await spawning;
  tellManager(walletId, command, receiver);
  // Listed straight after sending, before the outcome is known. If the wait then fails,
  // handlePayInvoice finds the txid and cancels a spend that may well have been journaled.
  if (inFlight_) inFlight_->recordedTxids.push_back(txid);
  Future<void> relay = relayProjectionAnswer(std::move(applied), outcome);
  (void)relay;

  std::exception_ptr failure;
  RecordOutcome result;
  try {
    result = co_await outcome.future();
  } catch (...) {
    failure = std::current_exception();
  }
  // The receiver is stopped before the outcome is examined, so it does not linger after a refusal
  // or an exception.
  Future<void> stopping = stopPaymentReceiver(system, receiver);
  co_await stopping;
  if (failure) std::rethrow_exception(failure);
  if (result.refused) {
    if (inFlight_) {
      auto& list = inFlight_->recordedTxids;
      // The wallet did not record it, so the rollback must not ask for its cancellation.
      list.erase(std::remove(list.begin(), list.end(), txid), list.end());
    }
    throw RecordingRefused(result.reason.value_or("refused"));
  }
  if (result.reason) {
    throw StateError("Failed to persist outgoing transaction " + txid + " in wallet read model: " + *result.reason);
  }
}

// Joins the ancestors, their merkle proofs and the new transaction, then parses the serialized
// bytes again. Bytes that cannot be read back fail the payment here instead of at the recipient.
Bytes PaymentCoordinatorActor::createBEEF(const AncestorChainResult& chain, const BitcoinTransaction& transaction) {
  const BEEF beef = AncestorChainService::buildBeef(chain.transactions, {transaction}, chain.merkleProofs);
  Bytes bytes = beef.serialize();
  try {
    (void)BEEF::parse(bytes);
  } catch (const std::exception& e) {
    throw StateError("Created BEEF is invalid: " + errorText(e));
  }
  return bytes;
}

Future<std::vector<bsv::BlockHeader>> PaymentCoordinatorActor::blockHeadersAt(std::vector<std::int64_t> heights) {
  std::vector<bsv::BlockHeader> headers;
  for (std::int64_t height : heights) {
    Future<std::optional<bsv::BlockHeader>> reading = storage_->getBlockHeaderByHeight(height);
    std::optional<bsv::BlockHeader> header = co_await reading;
    // A height without a stored header is skipped, so the result can be shorter than the input and
    // must not be matched to it by index.
    if (header) headers.push_back(*header);
  }
  co_return headers;
}

// Waits coin by coin until the read model no longer shows it under one of the given holders. It
// does not fail the caller: a coin not seen as released in time costs a warning and the loop goes
// on.
Future<void> PaymentCoordinatorActor::awaitReleased(std::string walletId, std::vector<BitcoinUtxo> coins,
                                                    std::vector<std::string> holders) {
  auto names = std::make_shared<const std::set<std::string>>(holders.begin(), holders.end());
  for (const BitcoinUtxo& coin : coins) {
    const std::string txid = coin.txid;
    const std::int64_t vout = coin.vout;
    const std::string key = coinName(coin);
    std::shared_ptr<ReadModelStorage> storage = storage_;
    // Lets the wait notice a release that was applied before it began, which is likely for later
    // coins since they are waited for in turn. Everything is captured by value, as the function
    // can be called after this iteration's locals are gone.
    std::function<Future<bool>()> released = [storage, walletId, txid, vout, names] {
      return coinShownReleased(storage, walletId, txid, vout, names);
    };
    std::function<bool(const runtime::EventPtr&)> matches = [txid, vout, key](const runtime::EventPtr& event) {
      if (const auto* freed = dynamic_cast<const UTXOReleasedEvent*>(event.get())) {
        return freed->txid == txid && freed->vout == vout;
      }
      // A coin can be freed in two ways: by its own release event, or as one input among several
      // of a cancelled spend. Matching only the first would miss coins whose transaction had been
      // recorded.
      if (const auto* cancelled = dynamic_cast<const DeferredTransactionCancelledEvent*>(event.get())) {
        return std::any_of(cancelled->releasedInputs.begin(), cancelled->releasedInputs.end(),
                           [&key](const ReleasedDeferredInput& input) { return input.utxoKey == key; });
      }
      return false;
    };
    Future<std::optional<std::string>> waiting =
        awaitProjectionApplied(walletProjection_, std::move(released), std::move(matches));
    const std::optional<std::string> reason = co_await waiting;
    if (reason) {
      paymentLog().warning("Input " + key + " of a failed payment is not shown released yet: " + *reason);
    }
  }
}

// Rethrows to sort by type. A plugin's failure keeps its own wording; everything else is prefixed
// as an internal error.
std::string PaymentCoordinatorActor::failureText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PluginCallFailure& e) {
    return e.toString();
  } catch (...) {
  }
  return "Internal error: " + errorText(error);
}

void PaymentCoordinatorActor::sendError(const std::string& invoiceId, std::string error,
                                        std::optional<OlvaneErrorCode> code, const runtime::ActorRefPtr& sender) {
  if (!sender) return;
  sender->tell(BEEFPaymentResponse::failure(invoiceId, std::move(error), code));
}

// Wraps the command with its wallet id and sends it without waiting. Answers go to the given
// sender; the release and cancel commands name none, so their effect is observed through
// awaitReleased.
void PaymentCoordinatorActor::tellManager(const std::string& walletId, std::shared_ptr<const WalletCommand> command,
                                          runtime::ActorRefPtr sender) {
  walletManager_->tell(std::make_shared<WalletCommandMessage>(walletId, std::move(command)), std::move(sender));
}

}  // namespace qm::wallet
