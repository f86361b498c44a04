/*
 * Splits wallet coins into several smaller outputs, one transaction per coin, and answers the
 * requester once every coin has an outcome. A split command is checked, its coins are picked and a
 * fee rate is read; each coin in turn is then reserved, built, signed and recorded in the wallet
 * before its broadcast starts. Broadcasts run alongside the loop and come back as messages to the
 * actor itself, which fill numbered slots in a shared table of pending requests. Small one-use
 * receiver actors turn the wallet manager's replies into futures that the coroutines await under a
 * time limit.
 */
#include "wallet/actors/benford_coordinator_actor.h"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/actor_system.h"
#include "runtime/message_dispatch.h"
#include "wallet/actors/aggregate_signing_client.h"
#include "wallet/actors/benford_coordinator_messages.h"
#include "wallet/actors/benford_split_transaction.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/chain/deferred_payment_network_result.h"
#include "wallet/core/deferred_network_status.h"
#include "wallet/core/olvane_error.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_queries.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/storage/watch_only_split.h"

namespace qm::wallet {

namespace benford_coordinator_detail {

Logger& benfordLog() { return Logger::get(BenfordCoordinatorActor::kLoggerName); }

// The error text of a failure answer (bare, or the payload of an envelope),
// or none for any other message.
std::optional<std::string> benfordFailureText(const runtime::Message& message) {
  const runtime::Message* inner = &message;
  // Keeps the unwrapped message alive while inner points into it; without this owner, inner could
  // dangle after the block below.
  runtime::MessagePtr payload;
  // A message that is itself a FailureResponse is never unwrapped, so its own text is reported and
  // not that of something it carries.
  if (dynamic_cast<const FailureResponse*>(inner) == nullptr) {
    if (const auto* envelope = dynamic_cast<const runtime::LocalMessage*>(inner)) {
      payload = envelope->payload();
      if (payload) inner = payload.get();
    }
  }
  if (const auto* failed = dynamic_cast<const WalletCommandFailed*>(inner)) return failed->error;
  if (const auto* failed = dynamic_cast<const WalletManagerFailure*>(inner)) return failed->error;
  if (const auto* failed = dynamic_cast<const FailureResponse*>(inner)) return failed->toString();
  return std::nullopt;
}

// Swallows a failed stop, because callers run this as cleanup after their result is already
// settled: an error here must not replace the real result or the real failure.
Future<void> stopBenfordReceiver(runtime::LocalActorSystem& system, runtime::ActorRefPtr ref) {
  try {
    co_await system.stop(std::move(ref));
  } catch (...) {
  }
}

// Makes a coin key usable as part of a receiver's actor name by replacing each colon, so "ab:1"
// becomes "ab-1". The unchanged key is still what goes into the commands.
std::string receiverKey(const BitcoinUtxo& coin) {
  std::string key = coin.key();
  std::replace(key.begin(), key.end(), ':', '-');
  return key;
}

// The addresses of one request, filled by index as the answers come.
struct AddressWait {
  // Slot i belongs to the receiver created with index i, so the order of the answers does not
  // affect the order of the addresses.
  std::vector<std::optional<std::string>> addresses;
  // Number of slots still without an address. It starts at the requested count, and the receiver
  // that brings it to 0 completes done.
  std::size_t outstanding = 0;
  // Completed once for the whole group: normally when the last address arrives, or with an error
  // at the first refusal.
  Completer<void> done;
};

}  // namespace benford_coordinator_detail

using namespace benford_coordinator_detail;

// ---- receivers ----

class BenfordCoordinatorActor::ReservationReceiverActor final : public runtime::Actor {
 public:
  explicit ReservationReceiverActor(Completer<void> done) : done_(std::move(done)) {}
  // Settles the waiting reservation on the first decisive message. Success completes the future,
  // while a refusal or a failure message ends it with a StateError, which reserveUTXO tells apart
  // from a timeout.
  Future<void> onMessage(runtime::MessagePtr message) override {
    // Completing twice is prevented here: a late or repeated answer, for instance one that comes
    // between completion and the stopping of this actor, is dropped.
    if (done_.isCompleted() || !message) return makeReadyFuture();
    if (const auto* reply = dynamic_cast<const UTXOReservedResponse*>(message.get())) {
      if (reply->success) {
        done_.complete();
      } else {
        done_.completeError(std::make_exception_ptr(StateError(reply->error.value_or("reservation rejected"))));
      }
    } else if (std::optional<std::string> error = benfordFailureText(*message)) {
      done_.completeError(std::make_exception_ptr(StateError(*error)));
    }
    return makeReadyFuture();
  }

 private:
  Completer<void> done_;
};

class BenfordCoordinatorActor::AddressReceiverActor final : public runtime::Actor {
 public:
  AddressReceiverActor(std::shared_ptr<AddressWait> wait, std::size_t index) : wait_(std::move(wait)), index_(index) {}
  Future<void> onMessage(runtime::MessagePtr message) override {
    // The answered_ flag guards the shared count. With two addresses outstanding, a repeated reply
    // to one receiver would otherwise take the count from 2 to 0 and complete the wait while the
    // other slot is still empty.
    if (answered_ || wait_->done.isCompleted() || !message) return makeReadyFuture();
    if (const auto* reply = dynamic_cast<const AddressGeneratedResponse*>(message.get())) {
      answered_ = true;
      if (reply->success) {
        wait_->addresses[index_] = reply->address;
        if (--wait_->outstanding == 0) wait_->done.complete();
      } else {
        // One refusal fails the whole group, since a split needs an address for each output. The
        // other receivers then see done as completed and ignore their answers.
        wait_->done.completeError(
            std::make_exception_ptr(NamedError("Exception", reply->error.value_or("Address generation failed"))));
      }
    }
    return makeReadyFuture();
  }

 private:
  std::shared_ptr<AddressWait> wait_;
  std::size_t index_;
  bool answered_ = false;
};

class BenfordCoordinatorActor::RecordingReceiverActor final : public runtime::Actor {
 public:
  // The future carries no text when the transaction was recorded and the error text when the
  // wallet refused it. A refusal is thus an ordinary value, which leaves exceptions to mean a
  // timeout or something unexpected.
  RecordingReceiverActor(std::string txid, Completer<std::optional<std::string>> done)
      : txid_(std::move(txid)), done_(std::move(done)) {}
  Future<void> onMessage(runtime::MessagePtr message) override {
    if (done_.isCompleted() || !message) return makeReadyFuture();
    if (const auto* recorded = dynamic_cast<const TransactionRecordedResponse*>(message.get())) {
      // A confirmation for a different txid is ignored and the wait goes on, so only the record of
      // this very split can lead to its broadcast.
      if (recorded->txid == txid_) done_.complete(std::nullopt);
    } else if (std::optional<std::string> error = benfordFailureText(*message)) {
      done_.complete(std::move(*error));
    }
    return makeReadyFuture();
  }

 private:
  std::string txid_;
  Completer<std::optional<std::string>> done_;
};

// ---- the actor ----

BenfordCoordinatorActor::SplitBroadcastOutcome::SplitBroadcastOutcome(
    std::int64_t requestNumber, std::size_t slot, SplitAttempt attempt,
    std::shared_ptr<const DeferredPaymentNetworkResult> answer, std::optional<std::string> failureText)
    : requestNumber(requestNumber),
      slot(slot),
      attempt(std::move(attempt)),
      answer(std::move(answer)),
      failureText(std::move(failureText)) {}

BenfordCoordinatorActor::BenfordCoordinatorActor(runtime::ActorRefPtr arcActor,
                                                 std::shared_ptr<ReadModelStorage> storage,
                                                 runtime::ActorRefPtr walletManager,
                                                 std::shared_ptr<crypto::SeededRandom> random)
    : arcActor_(std::move(arcActor)),
      storage_(std::move(storage)),
      walletManager_(std::move(walletManager)),
      random_(std::move(random)) {}

BenfordCoordinatorActor::~BenfordCoordinatorActor() = default;

// Runs one handler per message and is the last stop for exceptions. A failed split command still
// gets an answer, while failures of the other messages are only logged.
Future<void> BenfordCoordinatorActor::onMessage(runtime::MessagePtr message) {
  if (!message) co_return;
  // Read before the first suspension, so the failure answer below does not depend on what the
  // context holds after the handler has been awaited.
  const runtime::ActorRefPtr sender = context().sender();
  using Table = runtime::MessageTable<Future<void>(BenfordCoordinatorActor&)>;
  // Built once and shared by all instances, which is why the actor is passed to dispatch as an
  // argument. Message types without an entry are ignored.
  static const Table table = Table(runtime::UnknownMessage::ignored)
                                 .on<SplitUTXOsToBenfordCommand>(&BenfordCoordinatorActor::handleSplitCommand)
                                 .on<SetCoordinatorForSplitsMessage>(&BenfordCoordinatorActor::handleSetCoordinator)
                                 .on<SplitBroadcastOutcome>(&BenfordCoordinatorActor::handleBroadcastOutcome);
  std::exception_ptr failure;
  try {
    // Dispatching and awaiting both sit inside the try, so an exception thrown before the handler
    // returns its future is caught as well as one delivered through it.
    Future<void> handled = table.dispatch(*this, *message);
    co_await handled;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  const std::string text = errorText(failure);
  benfordLog().warning("Failed to handle message: " + text, text);
  // Handlers that answer the requester themselves return normally and do not get here, so a split
  // command is not answered twice.
  if (const auto* split = dynamic_cast<const SplitUTXOsToBenfordCommand*>(message.get())) {
    reply(sender, *split, "Split failed: " + text);
  }
}

Future<void> BenfordCoordinatorActor::handleSetCoordinator(std::shared_ptr<const SetCoordinatorForSplitsMessage> m) {
  // Replaces the earlier coordinator. A null reference switches the start notice off, because
  // handleSplitCommand tests it before use.
  coordinator_ = m->coordinator;
  co_return;
}

// Checks go from cheap to costly, and nothing is reserved until they have all passed, so each
// early return leaves the wallet untouched. Past that point the answer comes from replyIfSettled,
// or from onMessage if the loop throws.
Future<void> BenfordCoordinatorActor::handleSplitCommand(std::shared_ptr<const SplitUTXOsToBenfordCommand> command) {
  const runtime::ActorRefPtr replyTo = context().sender();
  const std::string walletId = command->walletId();

  Future<std::shared_ptr<const WalletSpendableUtxosResponse>> reading = walletSpendableUtxos(walletId);
  const std::shared_ptr<const WalletSpendableUtxosResponse> wallet = co_await reading;
  // Also covers a wallet that did not answer, because walletSpendableUtxos turns a failed query
  // into "not found" with an error. The text in parentheses is what tells the two apart.
  if (!wallet->walletFound) {
    reply(replyTo, *command,
          "Wallet not found: " + walletId + (wallet->error ? " (" + *wallet->error + ")" : std::string()));
    co_return;
  }
  if (wallet->walletType == WalletType::xpub) {
    reply(replyTo, *command, "Signing (split) not supported for watch-only wallets");
    co_return;
  }
  if (wallet->spendable.empty()) {
    // Created only to produce the watch-only note for the message; no coins are put into it.
    SignableUtxos split;
    split.watchOnly = wallet->watchOnly;
    reply(replyTo, *command, "No available UTXOs to split" + split.watchOnlyNote());
    co_return;
  }

  std::vector<BitcoinUtxo> candidates;
  if (command->utxoKeys) {
    // The wallet's list is filtered by the names and not the other way round: a key named twice
    // selects its coin once, and a key that is not spendable is dropped without an error as long
    // as another one matches.
    const std::set<std::string> named(command->utxoKeys->begin(), command->utxoKeys->end());
    for (const BitcoinUtxo& coin : wallet->spendable) {
      if (named.count(coin.key()) != 0) candidates.push_back(coin);
    }
  } else {
    candidates = wallet->spendable;
  }
  std::vector<std::pair<std::string, BitcoinUtxo>> keyed;
  keyed.reserve(candidates.size());
  // Reading the key next to the move is sound: std::move is only a cast, and the coin is moved
  // inside emplace_back after both arguments have been evaluated.
  for (BitcoinUtxo& coin : candidates) keyed.emplace_back(coin.key(), std::move(coin));
  // Largest coins first, ties by key, so the same set of coins gives the same order however the
  // wallet lists it. This order also decides which coins survive the limit below and which slot
  // each outcome takes.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.satoshis != b.second.satoshis) return a.second.satoshis > b.second.satoshis;
    return a.first < b.first;
  });
  // Reached only when keys were named and none matched, because an empty wallet has already been
  // answered above.
  if (keyed.empty()) {
    reply(replyTo, *command, "None of the named UTXOs is available to split");
    co_return;
  }
  // Must follow the sort, since the cut keeps the front of the list. With coins of 900, 500 and
  // 700 sats and a limit of 2, the 900 and 700 coins are split and the 500 coin is left alone.
  if (command->maxUtxosToSplit && static_cast<std::int64_t>(keyed.size()) > *command->maxUtxosToSplit) {
    keyed.resize(static_cast<std::size_t>(*command->maxUtxosToSplit));
  }

  // Asked once per request, so all its coins are sized with the same rate. It comes before any
  // reservation, so a failed read has nothing to undo.
  std::optional<FeeRate> rate;
  std::string rateFailure;
  try {
    Future<FeeRate> asking = askFeeRate();
    rate = co_await asking;
  } catch (...) {
    rateFailure = errorText(std::current_exception());
  }
  if (!rate) {
    reply(replyTo, *command, "ARC's policy fee rate could not be read (" + rateFailure + "); nothing was split",
          OlvaneErrorCode::feeRateUnavailable);
    co_return;
  }

  // Sent only when splitting is really about to begin. The count is the number of coins that will
  // be tried, some of which may still end as not built or not recorded.
  if (coordinator_) {
    coordinator_->tell(std::make_shared<SplitUTXOsStartedMessage>(
        SplitUTXOsStartedFields{.walletId = walletId,
                                .utxoCount = static_cast<std::int64_t>(keyed.size()),
                                .targetUtxoCount = command->targetUtxoCount}));
  }

  // Identifies this request in the messages that awaitBroadcast sends back, which may arrive while
  // other requests are pending too.
  const std::int64_t requestNumber = nextRequestNumber_++;
  // The entry has to exist before the first broadcast starts, because handleBroadcastOutcome drops
  // an outcome whose request number it cannot find.
  pending_[requestNumber] = PendingSplitReply{.replyTo = replyTo,
                                              .command = command,
                                              .outcomes = {},
                                              .piecesByTxid = {},
                                              .pendingBroadcasts = 0,
                                              .allStarted = false};
  try {
    for (const auto& [key, coin] : keyed) {
      std::int64_t pieces = command->targetUtxoCount;
      // With a wanted part size, larger coins get more pieces, from 2 up to the target. For parts
      // of 30000 sats and a target of 10, a coin of 100000 gives 3 pieces, one of 20000 gives 0
      // and is raised to 2, and one of 1000000 gives 33 and is held at 10. The bounds must not
      // cross, so the target has to be at least 2 here.
      if (command->partSats) {
        // The share is compared with the target while still a BigInt, so a very large one is
        // replaced by the target before any conversion to 64 bits.
        const BigInt share = coin.satoshis / *command->partSats;
        pieces = std::clamp<std::int64_t>(share > BigInt(command->targetUtxoCount) ? command->targetUtxoCount
                                                                                    : share.toInt64(),
                                          2, command->targetUtxoCount);
      }
      Future<SplitAttempt> attempting =
          splitSingleUtxo(*rate, command->minPartSats, coin, pieces, walletId, wallet->walletType);
      SplitAttempt attempt = co_await attempting;
      // Looked up anew for each coin, after the co_await, so no reference into pending_ is held
      // across a suspension in which other messages might change the map.
      PendingSplitReply& entry = pending_.at(requestNumber);
      const std::size_t slot = entry.outcomes.size();
      // Pushed even when still empty: the slot number must be taken now, so that the broadcast can
      // fill this place later and the outcomes keep the order of the coins.
      entry.outcomes.push_back(attempt.outcome);
      if (attempt.txid) entry.piecesByTxid[*attempt.txid] = attempt.pieces;
      // An attempt without an outcome is a recorded transaction that has yet to be broadcast; one
      // with an outcome has already ended and adds nothing to the count.
      if (!attempt.outcome) {
        // Raised before the broadcast starts, so that the matching decrement in
        // handleBroadcastOutcome cannot come first.
        entry.pendingBroadcasts += 1;
        // Not awaited, so the next coin is split while this one is with the network. The result is
        // delivered as a SplitBroadcastOutcome message, and awaitBroadcast catches the errors of
        // its own calls, since nobody would see them through this future.
        Future<void> broadcasting =
            awaitBroadcast(arcActor_, context().self(), requestNumber, slot, walletId, std::move(attempt));
        (void)broadcasting;
      }
    }
  } catch (...) {
    // Without the entry, outcomes of broadcasts already under way are logged and dropped, and the
    // requester gets just the failure answer from onMessage.
    pending_.erase(requestNumber);
    throw;
  }
  // Until this is set, a count of 0 does not mean finished: the first coin's broadcast may be
  // answered while the second coin is still being signed.
  pending_.at(requestNumber).allStarted = true;
  // Needed for the case in which no further outcome will arrive, either because no coin reached
  // its broadcast or because every broadcast was answered during the loop.
  replyIfSettled(requestNumber);
}

// Turns a timeout or any other failed ask into a reply with walletFound false, so the caller has
// one shape of result to check.
Future<std::shared_ptr<const WalletSpendableUtxosResponse>> BenfordCoordinatorActor::walletSpendableUtxos(
    std::string walletId) {
  std::string error;
  try {
    Future<std::shared_ptr<const WalletSpendableUtxosResponse>> asking = walletManager_->ask<WalletSpendableUtxosResponse>(
        std::make_shared<WalletSpendableUtxosQuery>(WalletSpendableUtxosQueryFields{.walletId = walletId}),
        kWalletAskWait);
    // The co_await has to be inside the try; handing the future on unawaited would let its failure
    // bypass the handler below.
    co_return co_await asking;
  } catch (...) {
    error = errorText(std::current_exception());
  }
  co_return std::make_shared<WalletSpendableUtxosResponse>(WalletSpendableUtxosReplyFields{
      .walletId = walletId, .walletFound = false, .error = "The wallet did not answer: " + error});
}

// Throws if the quote reports failure or has no rate, and lets errors of the ask itself through.
// The caller catches both and answers with feeRateUnavailable.
Future<FeeRate> BenfordCoordinatorActor::askFeeRate() {
  Future<std::shared_ptr<const FeeRateQuote>> asking =
      arcActor_->ask<FeeRateQuote>(std::make_shared<GetFeeRateMessage>(), kFeeRateWait);
  const std::shared_ptr<const FeeRateQuote> quote = co_await asking;
  if (quote->success && quote->rate) co_return *quote->rate;
  throw StateError(quote->error.value_or("ARC gave no rate"));
}

// Takes one coin from sizing to a recorded transaction. Refusals and failures in building become
// an attempt whose outcome is set, so one bad coin does not stop the rest. The arguments are taken
// by value because the coroutine needs them after it suspends.
Future<BenfordCoordinatorActor::SplitAttempt> BenfordCoordinatorActor::splitSingleUtxo(
    FeeRate rate, std::optional<BigInt> minimum, BitcoinUtxo coin, std::int64_t pieces, std::string walletId,
    std::optional<WalletType> walletType) {
  const std::string key = coin.key();
  // Capturing key by reference works across suspensions because both the lambda and key live in
  // this coroutine's frame.
  auto notBuilt = [&key](std::string detail) {
    return SplitAttempt{.txid = std::nullopt,
                        .rawHex = std::nullopt,
                        .source = key,
                        .actualFee = std::nullopt,
                        .outcome = SplitTransactionOutcome{.txid = std::nullopt,
                                                           .source = key,
                                                           .status = SplitTransactionStatus::notBuilt,
                                                           .networkStatus = std::nullopt,
                                                           .detail = std::move(detail),
                                                           .actualFee = std::nullopt},
                        .pieces = 0};
  };

  const SplitSizing sizing = sizeSplit(rate, minimum, coin, pieces);
  // Sizing precedes the reservation, so a coin that cannot be split this way is turned down
  // without involving the wallet.
  if (sizing.refusal) co_return notBuilt(*sizing.refusal);

  // The handle under which the wallet holds the coin. The same string must be given to
  // releaseReservation, so it is passed on to splitReservedUtxo and not built again from a later
  // clock reading.
  const std::string reservationId =
      "benford-split-" + key + "-" + std::to_string(runtime::actorNow().millisecondsSinceEpoch());
  Future<bool> reserving = reserveUTXO(walletId, coin, reservationId);
  if (!co_await reserving) {
    benfordLog().info("UTXO " + key + " could not be reserved, skipping");
    co_return notBuilt("the wallet would not reserve " + key +
                       " for the split: it is already spoken for, or it did not answer. Nothing was built and the "
                       "source is untouched.");
  }

  std::string failureText;
  try {
    // Uses the piece count and fee that sizing settled on, not the count that was asked for.
    Future<SplitAttempt> splitting =
        splitReservedUtxo(minimum, coin, sizing.pieces, sizing.fee, walletId, walletType, reservationId);
    co_return co_await splitting;
  } catch (...) {
    failureText = errorText(std::current_exception());
  }
  benfordLog().warning("Failed to build or record Benford split transaction: " + failureText, failureText);
  // Covers whatever was thrown between reservation and recording. The paths in splitReservedUtxo
  // that return normally with a failure release the reservation themselves.
  releaseReservation(reservationId, walletId);
  co_return notBuilt("the split of " + key + " failed before anything was recorded or broadcast (" + failureText +
                     "); its reservation is released");
}

// Expects the coin to be reserved under reservationId already. On success the reservation is left
// in place for the recorded transaction; the failures handled here release it before returning.
Future<BenfordCoordinatorActor::SplitAttempt> BenfordCoordinatorActor::splitReservedUtxo(
    std::optional<BigInt> minimum, BitcoinUtxo coin, std::int64_t pieces, BigInt fee, std::string walletId,
    std::optional<WalletType> walletType, std::string reservationId) {
  const std::string key = coin.key();
  // Amount i is paid to address i, so both lists are made for the same number of pieces.
  const std::vector<BigInt> amounts = splitAmounts(coin, fee, pieces, minimum, random_.get());
  Future<std::vector<std::string>> making = generateAddresses(pieces, coin.address, walletId, walletType);
  const std::vector<std::string> addresses = co_await making;

  Future<std::optional<BuildResult>> building = buildAndSignTransaction(addresses, amounts, coin, walletId);
  const std::optional<BuildResult> built = co_await building;
  // The cause was logged by buildAndSignTransaction, which returns only an empty result; hence the
  // pointer to the log in the detail text.
  if (!built) {
    releaseReservation(reservationId, walletId);
    co_return SplitAttempt{
        .txid = std::nullopt,
        .rawHex = std::nullopt,
        .source = key,
        .actualFee = std::nullopt,
        .outcome = SplitTransactionOutcome{
            .txid = std::nullopt,
            .source = key,
            .status = SplitTransactionStatus::notBuilt,
            .networkStatus = std::nullopt,
            .detail = "the split of " + key +
                      " could not be built or signed; nothing was recorded or broadcast and its reservation is "
                      "released (the log names the failure)",
            .actualFee = std::nullopt},
        .pieces = 0};
  }

  BigInt total;
  for (const BigInt& amount : amounts) total += amount;
  // Recording comes before broadcasting, so the wallet knows of the spend even if the network's
  // answer is lost. All outputs count as payment, with no change, so the payment amount equals the
  // output total.
  auto record = std::make_shared<RecordOutgoingTransactionCommand>(
      walletId, RecordOutgoingTransactionFields{.txid = built->txid,
                                                .rawHex = built->hex,
                                                .totalInputSats = coin.satoshis.toInt64(),
                                                .totalOutputSats = total.toInt64(),
                                                .fee = built->actualFee.toInt64(),
                                                .numInputs = 1,
                                                .numOutputs = pieces,
                                                .txVersion = 2,
                                                .txLockTime = 0,
                                                .spentUtxoKeys = {key},
                                                .recipientAddresses = addresses,
                                                .paymentAmount = total,
                                                .changeAddress = std::nullopt,
                                                .changeAmount = std::nullopt,
                                                .invoiceId = std::nullopt,
                                                .purpose = "benford-split",
                                                .preSigned = false,
                                                .signerMetadata = std::nullopt,
                                                .counterpartyMarker = std::nullopt,
                                                .memo = std::nullopt});
  Future<RecordResult> recording = recordSplit(record);
  const RecordResult recorded = co_await recording;
  if (!recorded.error) {
    // Leaving the outcome empty is the signal to handleSplitCommand to broadcast this transaction
    // and count its pieces.
    co_return SplitAttempt{.txid = built->txid,
                           .rawHex = built->hex,
                           .source = key,
                           .actualFee = built->actualFee,
                           .outcome = std::nullopt,
                           .pieces = pieces};
  }

  const std::string& error = *recorded.error;
  benfordLog().warning("Benford split " + built->txid + " of " + key + " not recorded, not broadcast: " + error);
  std::string detail = "Benford split " + built->txid + " of " + key + " was not recorded (" + error + "); not broadcast";
  // A refusal is final, but after silence the command may still be waiting in the wallet and be
  // recorded later. The cancellation is sent for that case, so a transaction that will not be
  // broadcast does not go on holding the coin.
  if (!recorded.answered) {
    tellManager(walletId, std::make_shared<CancelDeferredSpendCommand>(
                              walletId, CancelDeferredSpendFields{
                                            .txid = built->txid,
                                            .reason = "Benford split never broadcast: the wallet did not "
                                                      "acknowledge its recording in time",
                                            .networkStatus = std::nullopt}));
    detail += "; a recording the wallet journals late is cancelled";
  }
  // Sent after the cancellation, and also after a plain refusal, where the reservation is the only
  // thing to undo.
  releaseReservation(reservationId, walletId);
  co_return SplitAttempt{.txid = built->txid,
                         .rawHex = built->hex,
                         .source = key,
                         .actualFee = built->actualFee,
                         .outcome = SplitTransactionOutcome{.txid = built->txid,
                                                            .source = key,
                                                            .status = SplitTransactionStatus::notRecorded,
                                                            .networkStatus = std::nullopt,
                                                            .detail = std::move(detail),
                                                            .actualFee = built->actualFee},
                         .pieces = 0};
}

// Gives true only on an explicit success from the wallet. A refusal, silence or an unexpected
// error all give false, and the coin is then skipped.
Future<bool> BenfordCoordinatorActor::reserveUTXO(std::string walletId, BitcoinUtxo coin, std::string reservationId) {
  runtime::LocalActorSystem& system = context().system();
  const std::string key = coin.key();
  Completer<void> done;
  const std::string name =
      "reserve-receiver-" + receiverKey(coin) + "-" + std::to_string(runtime::actorNow().microsecondsSinceEpoch());
  // The receiver gets its own copy of the completer, while this coroutine waits on the future of
  // the original; the scheme relies on copies sharing one result.
  runtime::ActorFactory factory = [done] { return std::make_shared<ReservationReceiverActor>(done); };
  Future<std::shared_ptr<runtime::LocalActorRef>> spawning = system.spawn(name, std::move(factory));
  const std::shared_ptr<runtime::LocalActorRef> receiver = co_await spawning;
  bool reserved = false;
  try {
    // The receiver is passed as sender, which is why it had to be spawned first: the wallet's
    // answer goes there and not to this actor's own mailbox.
    tellManager(walletId,
                std::make_shared<ReserveUTXOCommand>(
                    walletId, ReserveUTXOFields{.utxoKey = key, .reservedByTxId = reservationId, .reason = "benford-split"}),
                receiver);
    Future<void> waiting = timeout(done.future(), kReservationWait);
    co_await waiting;
    reserved = true;
  } catch (const TimeoutError&) {
    // Silence counts as a refusal, since building on a coin that may not be held could spend it
    // twice.
    benfordLog().warning("No reply to reservation of " + key + "; treating as failed");
  } catch (const StateError& e) {
    benfordLog().info("UTXO reservation failed for " + key + ": " + errorText(e));
  } catch (...) {
    benfordLog().warning("UTXO reservation unexpected error for " + key + ": " + errorText(std::current_exception()));
  }
  // Outside the handlers because C++ does not allow co_await in a catch block; placed here it runs
  // after success and after failure alike.
  Future<void> stopping = stopBenfordReceiver(system, receiver);
  co_await stopping;
  co_return reserved;
}

void BenfordCoordinatorActor::releaseReservation(const std::string& reservationId, const std::string& walletId) {
  // No answer is awaited, so a release cannot delay or change the outcome being reported.
  tellManager(walletId, std::make_shared<ReleaseUTXOsCommand>(walletId, ReleaseUTXOsFields{.reservedByTxId = reservationId}));
}

// Returns exactly count addresses in index order, or throws if one is refused or the time runs
// out. Each address has its own receiver, which is how an answer is matched to its slot.
Future<std::vector<std::string>> BenfordCoordinatorActor::generateAddresses(std::int64_t count,
                                                                            std::string coinAddress,
                                                                            std::string walletId,
                                                                            std::optional<WalletType> walletType) {
  // This wallet type reuses the coin's own address for each output, so 3 pieces give the same
  // address three times and the wallet is not asked.
  if (walletType == WalletType::wif) co_return std::vector<std::string>(static_cast<std::size_t>(count), coinAddress);
  runtime::LocalActorSystem& system = context().system();
  auto wait = std::make_shared<AddressWait>();
  wait->addresses.resize(static_cast<std::size_t>(count));
  wait->outstanding = static_cast<std::size_t>(count);
  // With nothing to ask for, no receiver would ever complete the wait, and it would run into the
  // timeout.
  if (count == 0) wait->done.complete();
  std::vector<runtime::ActorRefPtr> receivers;
  std::exception_ptr failure;
  try {
    for (std::int64_t index = 0; index < count; ++index) {
      const std::string name = "benford-addr-receiver-" + std::to_string(index) + "-" +
                               std::to_string(runtime::actorNow().millisecondsSinceEpoch());
      const auto slot = static_cast<std::size_t>(index);
      runtime::ActorFactory factory = [wait, slot] { return std::make_shared<AddressReceiverActor>(wait, slot); };
      Future<std::shared_ptr<runtime::LocalActorRef>> spawning = system.spawn(name, std::move(factory));
      // Stored before the command is sent, so the cleanup below also stops this receiver if
      // sending throws.
      receivers.push_back(co_await spawning);
      tellManager(walletId,
                  std::make_shared<GenerateAddressCommand>(
                      walletId, GenerateAddressFields{},
                      GenerateAddressOptions{.commandId = "benford-addr-gen-" + std::to_string(index) + "-" +
                                                          std::to_string(runtime::actorNow().microsecondsSinceEpoch())}),
                  receivers.back());
    }
    try {
      Future<void> all = timeout(wait->done.future(), kAddressWait);
      co_await all;
    } catch (const TimeoutError&) {
      // Becomes a StateError with a readable text, which ends up in the failure detail of the
      // coin.
      throw StateError("Address generation timed out after 30 seconds");
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs on both paths, which is why the failure is kept in a variable and rethrown only after
  // every receiver that was started has been stopped.
  for (const runtime::ActorRefPtr& receiver : receivers) {
    Future<void> stopping = stopBenfordReceiver(system, receiver);
    co_await stopping;
  }
  if (failure) std::rethrow_exception(failure);
  std::vector<std::string> addresses;
  addresses.reserve(wait->addresses.size());
  // The wait completes normally only when each slot has been filled, so the empty fallback is not
  // expected to be used.
  for (const std::optional<std::string>& address : wait->addresses) addresses.push_back(address.value_or(""));
  co_return addresses;
}

// Failures of building, signing or parsing are logged here and returned as an empty result, so the
// caller can release the reservation without handling exceptions.
Future<std::optional<BenfordCoordinatorActor::BuildResult>> BenfordCoordinatorActor::buildAndSignTransaction(
    std::vector<std::string> addresses, std::vector<BigInt> amounts, BitcoinUtxo coin, std::string walletId) {
  std::string failure;
  try {
    const UnsignedSplit split = buildUnsignedSplit(coin, addresses, amounts);
    AggregateSigningClient signing(context().system(), walletManager_, storage_, kSigningWait);
    Future<std::string> signingDone = signing.signTransaction(split.txid, split.hex, {coin}, walletId);
    const std::string signedHex = co_await signingDone;
    const bsv::Transaction signedTx = bsv::Transaction::fromHex(signedHex);
    // The txid is read from the signed transaction, because signing fills in the input script and
    // a Bitcoin txid covers that script. The id of the unsigned split serves only to address the
    // signing request.
    co_return BuildResult{.txid = signedTx.txid(), .hex = signedHex, .actualFee = split.fee};
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  benfordLog().warning("Failed to build or sign the split of " + coin.key() + ": " + failure, failure);
  co_return std::nullopt;
}

// Separates three results: recorded (answered, no error), refused (answered, with error) and
// silent (not answered). The caller needs the last distinction to decide on a cancellation. Other
// exceptions are rethrown once the receiver is stopped.
Future<BenfordCoordinatorActor::RecordResult> BenfordCoordinatorActor::recordSplit(
    std::shared_ptr<const RecordOutgoingTransactionCommand> command) {
  runtime::LocalActorSystem& system = context().system();
  Completer<std::optional<std::string>> done;
  const std::string txid = command->txid;
  const std::string name = "benford-record-" + txid + "-" + std::to_string(runtime::actorNow().microsecondsSinceEpoch());
  runtime::ActorFactory factory = [txid, done] { return std::make_shared<RecordingReceiverActor>(txid, done); };
  Future<std::shared_ptr<runtime::LocalActorRef>> spawning = system.spawn(name, std::move(factory));
  const std::shared_ptr<runtime::LocalActorRef> receiver = co_await spawning;
  RecordResult result;
  std::exception_ptr failure;
  try {
    tellManager(command->walletId(), command, receiver);
    Future<std::optional<std::string>> waiting = timeout(done.future(), kRecordingWait);
    std::optional<std::string> refusal = co_await waiting;
    result = RecordResult{.answered = true, .error = std::move(refusal)};
  } catch (const TimeoutError&) {
    result = RecordResult{.answered = false, .error = "no answer from the wallet within " + kRecordingWait.toString()};
  } catch (...) {
    failure = std::current_exception();
  }
  Future<void> stopping = stopBenfordReceiver(system, receiver);
  co_await stopping;
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

// Works only on its arguments and changes no state of the actor, since it runs outside the
// handling of a message. Exactly one of answer and failureText is filled when the result is sent
// to self.
Future<void> BenfordCoordinatorActor::awaitBroadcast(runtime::ActorRefPtr arcActor, runtime::ActorRefPtr self,
                                                     std::int64_t requestNumber, std::size_t slot,
                                                     std::string walletId, SplitAttempt attempt) {
  std::shared_ptr<const DeferredPaymentNetworkResult> answer;
  std::optional<std::string> failureText;
  try {
    Future<std::shared_ptr<const DeferredPaymentNetworkResult>> asking = arcActor->ask<DeferredPaymentNetworkResult>(
        std::make_shared<BroadcastDeferredPaymentMessage>(
            BroadcastDeferredPaymentFields{.walletId = walletId,
                                           .txid = attempt.txid.value_or(""),
                                           .rawTxHex = attempt.rawHex.value_or(""),
                                           .beefHex = std::nullopt,
                                           .networkSource = "arc"}),
        kBroadcastWait);
    answer = co_await asking;
  } catch (const TimeoutError&) {
    failureText = "ARC did not answer within " + kBroadcastWait.toString();
  } catch (...) {
    failureText = "ARC did not answer: " + errorText(std::current_exception());
  }
  // Copied now because attempt is moved into the message below, and the handler still needs the id
  // for its log line.
  const std::string txid = attempt.txid.value_or("");
  try {
    // Passing the result through the mailbox means pending_ is changed by the actor's own handlers
    // and not by this detached coroutine.
    self->tell(std::make_shared<SplitBroadcastOutcome>(requestNumber, slot, std::move(attempt), std::move(answer),
                                                       std::move(failureText)));
  } catch (...) {
    benfordLog().fine("Benford coordinator gone; dropping the broadcast outcome of " + txid + ": " +
                      errorText(std::current_exception()));
  }
}

// Fills the slot of one broadcast and lowers the count by one. The request is answered here when
// this was the last open broadcast and the loop has finished.
Future<void> BenfordCoordinatorActor::handleBroadcastOutcome(std::shared_ptr<const SplitBroadcastOutcome> outcome) {
  auto found = pending_.find(outcome->requestNumber);
  // Happens when the split loop threw and removed its entry while broadcasts were still under way.
  if (found == pending_.end()) {
    benfordLog().fine("Broadcast outcome of " + outcome->attempt.txid.value_or("") +
                      " answers no pending split request");
    co_return;
  }
  PendingSplitReply& entry = found->second;
  if (outcome->slot < entry.outcomes.size()) entry.outcomes[outcome->slot] = classify(*outcome);
  entry.pendingBroadcasts -= 1;
  replyIfSettled(outcome->requestNumber);
}

// Translates the network's answer into one status. The checks go from no answer, to an answered
// success with its network status, to a queued retry, and last to a plain failure to broadcast.
SplitTransactionOutcome BenfordCoordinatorActor::classify(const SplitBroadcastOutcome& outcome) {
  const SplitAttempt& attempt = outcome.attempt;
  const std::string txid = attempt.txid.value_or("");
  SplitTransactionOutcome result{.txid = attempt.txid,
                                 .source = attempt.source,
                                 .status = SplitTransactionStatus::accepted,
                                 .networkStatus = std::nullopt,
                                 .detail = std::nullopt,
                                 .actualFee = attempt.actualFee};
  const std::string prefix = "Benford split " + txid + " of " + attempt.source;
  const DeferredPaymentNetworkResult* answer = outcome.answer.get();
  if (answer == nullptr) {
    result.status = SplitTransactionStatus::unanswered;
    result.detail = prefix + ": " + outcome.failureText.value_or("no answer") +
                    "; it is recorded and holds its source until its network status settles it "
                    "(GetDeferredPaymentsQuery lists it)";
    return result;
  }
  const std::string reason = answer->error.value_or("no reason given");
  if (answer->success) {
    result.networkStatus = answer->networkStatus;
    const std::string status = answer->networkStatus.value_or("");
    // A successful ask is not yet an accepted transaction. The call may succeed while the status
    // it reports is a rejection, so the status must be looked at as well.
    if (DeferredNetworkStatus::isDefinitiveFailure(answer->networkStatus)) {
      result.status = SplitTransactionStatus::rejected;
      result.detail = prefix + " rejected by ARC (" + status + ": " + reason + "); its source is released";
    } else if (DeferredNetworkStatus::isContested(answer->networkStatus)) {
      result.status = SplitTransactionStatus::contested;
      result.detail = prefix + " contested: ARC reports " + status + " (" + reason +
                      "). A competing transaction spends its source, which stays held until ARC reports one of them "
                      "mined or the split is cancelled (CancelDeferredPaymentCommand)";
    }
    return result;
  }
  // Considered only when the answer is not a success. Queued counts as good in the summary, so
  // this detail is shown with the split but does not become an error.
  if (answer->willRetry) {
    result.status = SplitTransactionStatus::queued;
    result.detail = answer->error;
    return result;
  }
  result.status = SplitTransactionStatus::notBroadcast;
  result.detail = prefix + " is recorded and holds its source but was not broadcast (" + answer->error.value_or("") +
                  "); broadcast it with BroadcastDeferredPaymentCommand or cancel it with CancelDeferredPaymentCommand";
  return result;
}

// Called after each change that could finish a request, and does nothing until the loop has ended
// and no broadcast is open.
void BenfordCoordinatorActor::replyIfSettled(std::int64_t requestNumber) {
  auto found = pending_.find(requestNumber);
  if (found == pending_.end()) return;
  if (!found->second.allStarted || found->second.pendingBroadcasts != 0) return;
  // Moved out and erased before the answer is sent, so a request can be answered only once and
  // later messages no longer find it.
  PendingSplitReply entry = std::move(found->second);
  pending_.erase(found);

  std::vector<SplitTransactionOutcome> splits;
  std::vector<std::string> txids;
  std::vector<std::string> errors;
  // Counts the outputs created, not the transactions. Accepted splits of 5 and 3 pieces beside one
  // rejected split give a count of 8, two txids, and success false with the rejection as error
  // text.
  std::int64_t splitCount = 0;
  for (const std::optional<SplitTransactionOutcome>& slot : entry.outcomes) {
    // Every slot is filled once the count is 0; a missing one would be a
    // fault of this actor, and is reported rather than dropped.
    const SplitTransactionOutcome outcome = slot.value_or(SplitTransactionOutcome{
        .txid = std::nullopt, .source = "?", .status = SplitTransactionStatus::unanswered,
        .networkStatus = std::nullopt, .detail = std::nullopt, .actualFee = std::nullopt});
    if (outcome.status == SplitTransactionStatus::accepted || outcome.status == SplitTransactionStatus::queued) {
      if (outcome.txid) {
        txids.push_back(*outcome.txid);
        auto pieces = entry.piecesByTxid.find(*outcome.txid);
        if (pieces != entry.piecesByTxid.end()) splitCount += pieces->second;
      }
    } else {
      // Falls back from the detail to the txid and then to the source with the status name, so a
      // failed split does not go into the summary without a text.
      errors.push_back(outcome.detail.value_or(outcome.txid.value_or(outcome.source) + ": " +
                                               std::string(enumName(outcome.status))));
    }
    splits.push_back(outcome);
  }
  // Tested after the entry has been erased, so a request without a sender is still cleared from
  // the table.
  if (!entry.replyTo) return;
  std::optional<std::string> error;
  if (!errors.empty()) {
    std::string joined;
    for (const std::string& e : errors) joined += (joined.empty() ? "" : "; ") + e;
    error = std::move(joined);
  }
  // One failed coin makes success false, yet txids and splits still list what went through. A
  // receiver of this message must read them even on failure, or it would miss recorded
  // transactions.
  entry.replyTo->tell(std::make_shared<SplitUTXOsResponse>(SplitUTXOsFields{.error = error,
                                                                            .success = errors.empty(),
                                                                            .walletId = entry.command->walletId(),
                                                                            .errorCode = std::nullopt,
                                                                            .splitCount = splitCount,
                                                                            .splits = std::move(splits),
                                                                            .txids = std::move(txids)}));
}

// Used for requests that end before a regular summary. The split count and txids stay unset here,
// whereas a settled request sets both even when they are 0 and empty.
void BenfordCoordinatorActor::reply(const runtime::ActorRefPtr& replyTo, const SplitUTXOsToBenfordCommand& command,
                                    std::string text, std::optional<OlvaneErrorCode> code) {
  if (!replyTo) return;
  replyTo->tell(std::make_shared<SplitUTXOsResponse>(SplitUTXOsFields{.error = std::move(text),
                                                                      .success = false,
                                                                      .walletId = command.walletId(),
                                                                      .errorCode = code,
                                                                      .splitCount = std::nullopt,
                                                                      .splits = {},
                                                                      .txids = std::nullopt}));
}

// Sends the command to the wallet manager wrapped with the wallet's id. Replies go to the given
// sender, so callers that need an answer pass their receiver.
void BenfordCoordinatorActor::tellManager(const std::string& walletId, std::shared_ptr<const WalletCommand> command,
                                          runtime::ActorRefPtr sender) {
  walletManager_->tell(std::make_shared<WalletCommandMessage>(walletId, std::move(command)), std::move(sender));
}

}  // namespace qm::wallet
