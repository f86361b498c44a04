// The coordinator's split requests: splitting a wallet's coins into
// Benford-distributed pieces through the Benford coordinator (reached through
// the wallet manager), releasing a reservation, and the split coordinator's
// start notice.
//
// The split is started and runs on beside later messages: its answer comes
// only once every chosen coin was tried and every broadcast answered, which
// may take minutes, and the coordinator must stay free for other requests.

#include <exception>
#include <utility>

#include "platform/log/errors.h"
#include "wallet/actors/benford_coordinator_messages.h"
#include "wallet/actors/coordinator_wallet_ask.h"
#include "wallet/actors/projection_barrier.h"
#include "wallet/actors/wallet_coordinator_actor.h"
#include "wallet/core/olvane_error.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet::coordinator {

namespace coordinator_split_requests_detail {

// Whether the read model shows the coin gone or no longer reserved.
Future<bool> coinShownUnreserved(std::shared_ptr<ReadModelStorage> storage, std::string walletId, std::string txid,
                                 std::int64_t vout) {
  // The parameters come in by value, so the coroutine frame owns its copies of the storage pointer
  // and the ids while the read is suspended. References into the caller's lambda could be gone by
  // then.
  Future<std::optional<BitcoinUtxo>> reading = storage->getUTXO(walletId, txid, vout);
  const std::optional<BitcoinUtxo> row = co_await reading;
  // A missing row answers true: a coin no longer in the read model cannot be shown as reserved. A
  // row still marked reserved gives false.
  co_return !row || row->status != UTXOStatus::reserved;
}

}  // namespace coordinator_split_requests_detail

// Wraps the request in a wallet command, asks the wallet manager and publishes one
// UTXOSplitCompleteEvent under the command's request id, whether the ask succeeds or throws.
Future<void> WalletCoordinatorActor::handleSplitUTXOs(std::shared_ptr<const SplitUTXOsCommand> command) {
  // Holds the actor alive across the co_await; after resuming, the code still uses config_ and
  // emitEvent().
  auto keepAlive = shared_from_this();
  const std::string walletId = command->walletId;
  logger_.info("Splitting UTXOs for wallet " + walletId);
  std::shared_ptr<const SplitUTXOsResponse> answer;
  std::exception_ptr failure;
  try {
    // Built inside the try, so an argument check that throws here becomes a failed completion
    // event and the manager is not asked.
    auto split = std::make_shared<const SplitUTXOsToBenfordCommand>(
        walletId, SplitUTXOsToBenfordFields{.targetUtxoCount = command->targetUtxoCount,
                                            .maxUtxosToSplit = command->maxUtxosToSplit,
                                            .utxoKeys = command->utxoKeys,
                                            .partSats = command->partSats,
                                            .minPartSats = command->minPartSats});
    Future<std::shared_ptr<const SplitUTXOsResponse>> asking = askWallet<SplitUTXOsResponse>(
        config_.walletManager, std::make_shared<const WalletCommandMessage>(walletId, std::move(split)),
        config_.splitAskTimeout);
    answer = co_await asking;
  } catch (...) {
    // Kept past the handler because both the error text and the error code are derived from it
    // below. A timed-out ask arrives here too.
    failure = std::current_exception();
  }
  if (failure) {
    emitEvent(std::make_shared<UTXOSplitCompleteEvent>(
        command->requestId,
        UTXOSplitCompleteEventFields{.walletId = walletId,
                                     .transactionCount = 0,
                                     .newUtxoCount = 0,
                                     .totalFeePaid = BigInt(0),
                                     .success = false,
                                     .error = "Splitting the UTXOs of wallet " + walletId +
                                              " failed: " + errorText(failure),
                                     .errorCode = olvaneErrorCodeOf(failure)}));
    // The answer is still null on this path, and the code below dereferences it.
    co_return;
  }
  // The total starts at zero and is summed from the outcomes, while the transaction count comes
  // from the txid list and the new coin count from the answer. A missing list or count is reported
  // as 0.
  BigInt feePaid;
  for (const SplitTransactionOutcome& outcome : answer->splits) {
    // A queued transaction counts like an accepted one. With fees of 120 accepted, 80 queued and
    // 50 rejected, the total is 200.
    const bool wentOut =
        outcome.status == SplitTransactionStatus::accepted || outcome.status == SplitTransactionStatus::queued;
    if (wentOut && outcome.actualFee) feePaid += *outcome.actualFee;
  }
  // A split with some failed coins keeps the Benford coordinator's own
  // verdict and text.
  emitEvent(std::make_shared<UTXOSplitCompleteEvent>(
      command->requestId,
      UTXOSplitCompleteEventFields{
          .walletId = walletId,
          .transactionCount = answer->txids ? static_cast<std::int64_t>(answer->txids->size()) : 0,
          .newUtxoCount = answer->splitCount.value_or(0),
          .totalFeePaid = feePaid,
          .success = answer->success,
          .error = answer->error,
          .errorCode = answer->errorCode}));
}

// Asks the wallet to release the reservation, then waits for the read model to show it. The reply
// tells three endings apart: released and visible, released but not yet visible, and failed.
Future<void> WalletCoordinatorActor::handleReleaseUTXOs(std::shared_ptr<const ReleaseUTXOsCommand> command) {
  auto keepAlive = shared_from_this();
  const std::string walletId = command->walletId;
  const std::string reservationId = command->reservationId;
  // Set when the wallet did release the coins but the read model could not be confirmed; a thrown
  // error goes to failure instead.
  std::optional<std::string> pendingReason;
  std::exception_ptr failure;
  try {
    // The wallet:: prefix is needed: this namespace has its own ReleaseUTXOsCommand, the request
    // type this method receives. The reservation id travels as reservedByTxId.
    auto release = std::make_shared<const wallet::ReleaseUTXOsCommand>(
        walletId, ReleaseUTXOsFields{.reservedByTxId = reservationId});
    Future<std::shared_ptr<const UTXOsReleasedResponse>> asking = askWallet<UTXOsReleasedResponse>(
        config_.walletManager, std::make_shared<const WalletCommandMessage>(walletId, std::move(release)),
        config_.releaseAskTimeout);
    const std::shared_ptr<const UTXOsReleasedResponse> released = co_await asking;
    // A reservation that held nothing gives an empty list; there is no change to wait for, and the
    // reply is a success.
    if (!released->releasedUtxoKeys.empty()) {
      // The wait follows the last released key alone, so success relies on the earlier releases
      // having been applied before it.
      const std::string& last = released->releasedUtxoKeys.back();
      // Keys have the form txid:vout, so "aa:0" splits into "aa" and 0. Without the npos check,
      // colon + 1 would wrap to 0 and the whole key would be parsed as the index.
      const std::size_t colon = last.rfind(':');
      if (colon == std::string::npos) throw StateError("The wallet released a coin without an output index: " + last);
      const std::string txid = last.substr(0, colon);
      const std::int64_t vout = std::stoll(last.substr(colon + 1));
      // The release already stands at this point, so a missing projection is reported as pending
      // and not as a failed release.
      if (!config_.walletProjection) {
        pendingReason = "The wallet projection is not running";
      } else {
        std::shared_ptr<ReadModelStorage> storage = config_.storage;
        // Captures copies and starts a fresh read per call, so it does not depend on this method's
        // locals.
        std::function<Future<bool>()> shown = [storage, walletId, txid, vout] {
          return coordinator_split_requests_detail::coinShownUnreserved(storage, walletId, txid, vout);
        };
        // Wallet, txid and output index must all agree; a release of another coin, or another kind
        // of event, does not end the wait.
        std::function<bool(const runtime::EventPtr&)> matches = [walletId, txid, vout](const runtime::EventPtr& e) {
          const auto* freed = dynamic_cast<const UTXOReleasedEvent*>(e.get());
          return freed != nullptr && freed->walletId() == walletId && freed->txid == txid && freed->vout == vout;
        };
        Future<std::optional<std::string>> waiting =
            awaitProjectionApplied(config_.walletProjection, std::move(shown), std::move(matches));
        // An empty result means the change was applied; otherwise it carries the reason the wait
        // ended without it.
        pendingReason = co_await waiting;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  UTXOsReleasedEventFields reply{.walletId = walletId, .success = true, .error = std::nullopt};
  // At most one of the two is set, since pendingReason is assigned as the last step of the try
  // block.
  if (failure) {
    reply.success = false;
    reply.error = "Releasing reservation " + reservationId + " failed: " + errorText(failure);
  } else if (pendingReason) {
    // Reported as unsuccessful although the release is journaled, because a caller reading the
    // read model now could still find the coin reserved. The text keeps the two cases apart.
    reply.success = false;
    reply.error = "Released and journaled, but the read model has not applied it yet: " + *pendingReason;
  }
  emitEvent(std::make_shared<UTXOsReleasedEvent>(command->requestId, std::move(reply)));
}

// Turns the split coordinator's notice into a published event. It answers no request, so no
// request id is passed; targetUtxoCount becomes the outputs per coin, for example 6 for one coin
// split six ways.
Future<void> WalletCoordinatorActor::handleSplitUTXOsStarted(std::shared_ptr<const SplitUTXOsStartedMessage> message) {
  emitEvent(std::make_shared<UTXOSplitStartedEvent>(
      UTXOSplitStartedEventFields{.walletId = message->walletId,
                                  .utxoCount = message->utxoCount,
                                  .targetOutputsPerUtxo = message->targetUtxoCount}));
  return makeReadyFuture();
}

}  // namespace qm::wallet::coordinator
