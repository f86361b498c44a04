// The coordinator's time-lock requests: locking an amount until a block
// height, unlocking a locked coin, and quoting what an unlock would cost.
// The payment coordinator builds, signs and records the lock and the
// unlock; the coordinator broadcasts what it built through the ARC actor.

#include <exception>
#include <utility>

#include "platform/bitcoin/bytes.h"
#include "platform/log/errors.h"
#include "runtime/message_dispatch.h"
#include "wallet/actors/coordinator_wallet_ask.h"
#include "wallet/actors/payment_coordinator_messages.h"
#include "wallet/actors/wallet_coordinator_actor.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/core/olvane_error.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/model/hodlocker.h"
#include "wallet/model/invoice_output_spec.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet::coordinator {

namespace coordinator_coin_requests_detail {

// Taken from the runtime's clock and used as the tail of request ids, so that two requests for the
// same height or coin made at different milliseconds get different ids.
std::string nowMillis() { return std::to_string(runtime::actorNow().millisecondsSinceEpoch()); }

}  // namespace coordinator_coin_requests_detail

using coordinator_coin_requests_detail::nowMillis;

// Builds the answer for each outcome of a lock request. No error means success; the address and
// txid are passed along whenever they are known, including on failure.
CoordinatorEventPtr WalletCoordinatorActor::lockAnswer(const LockCoinsCommand& request,
                                                       std::optional<std::string> error,
                                                       std::optional<OlvaneErrorCode> code,
                                                       std::optional<std::string> ownerAddress,
                                                       std::optional<std::string> txid) {
  // Has to be worked out before error is moved into the event.
  const bool success = !error.has_value();
  return std::make_shared<CoinsLockedEvent>(request.requestId,
                                            CoinsLockedEventFields{.walletId = request.walletId,
                                                                   .txid = std::move(txid),
                                                                   .ownerAddress = std::move(ownerAddress),
                                                                   .success = success,
                                                                   .error = std::move(error),
                                                                   .errorCode = code});
}

// Checks the request, gets a fresh address from the wallet, has the lock transaction built and
// then broadcasts it. Each step that reports a failure emits one answer and ends the request, so
// later steps can rely on the earlier results.
Future<void> WalletCoordinatorActor::handleLockCoins(std::shared_ptr<const LockCoinsCommand> request) {
  auto keepAlive = shared_from_this();
  const std::string walletId = request->walletId;
  const std::int64_t lockHeight = request->lockHeight;
  // Zero and negative amounts are turned away before the wallet or the chain height is asked for
  // anything.
  if (request->sats <= BigInt(0)) {
    emitEvent(lockAnswer(*request, "A lock needs a positive amount, not " + request->sats.toString()));
    co_return;
  }
  // From 500000000 on, a transaction's lock time is a moment, not a height.
  if (lockHeight >= 500000000) {
    // The bound itself is refused: 499999999 is the highest height that passes.
    emitEvent(lockAnswer(*request,
                         "A lock height is a block height below 500000000, not " + std::to_string(lockHeight)));
    co_return;
  }
  Future<std::int64_t> reading = config_.storage->getBestHeight();
  const std::int64_t best = co_await reading;
  // A height equal to the best one is refused too, as such a lock would already be over: with the
  // chain at block 800, 800 is refused and 801 accepted.
  if (lockHeight <= best) {
    emitEvent(lockAnswer(*request, "Block " + std::to_string(lockHeight) + " is not ahead of the chain, which is at block " +
                                       std::to_string(best)));
    co_return;
  }

  // After the try block either owner holds a usable address or addressFailure holds the reason,
  // and the code below goes on only in the first case.
  std::string owner;
  std::optional<std::string> addressFailure;
  try {
    auto generate = std::make_shared<const wallet::GenerateAddressCommand>(
        walletId, GenerateAddressFields{.label = "lock:" + std::to_string(lockHeight)});
    Future<std::shared_ptr<const AddressGeneratedResponse>> asking = askWallet<AddressGeneratedResponse>(
        config_.walletManager, std::make_shared<WalletCommandMessage>(walletId, std::move(generate)),
        config_.lockAddressTimeout);
    const std::shared_ptr<const AddressGeneratedResponse> answer = co_await asking;
    // A successful answer with an empty address counts as a failure, since the lock output needs
    // an owner.
    if (!answer->success || answer->address.empty()) {
      addressFailure = answer->error.value_or("none");
    } else {
      owner = answer->address;
    }
  } catch (const std::exception& e) {
    addressFailure = errorText(e);
  }
  if (addressFailure) {
    emitEvent(lockAnswer(*request, "The wallet gave no address to lock to: " + *addressFailure));
    co_return;
  }

  // The amount to lock travels in this output spec. The payment message therefore has no addresses
  // and an amount of 0; putting the amount there as well would state it twice.
  std::vector<OutputSpecPtr> outputs{std::make_shared<HodlockerOutputSpec>(owner, lockHeight, request->sats)};
  // The invoice id joins height and time: a lock to 900000 made at millisecond 1700000000000 gets
  // "lock-900000-1700000000000".
  auto message = std::make_shared<PayInvoiceMessage>(
      PayInvoiceMessageFields{.walletId = walletId,
                              .invoiceId = "lock-" + std::to_string(lockHeight) + "-" + nowMillis(),
                              .addresses = {},
                              .amount = BigInt(0),
                              .outputSpecs = std::move(outputs)});
  std::shared_ptr<const BEEFPaymentResponse> built;
  // Keeping the exception itself, not just its text, lets the answer carry both the message and
  // the error code drawn from it.
  std::exception_ptr failure;
  try {
    Future<std::shared_ptr<const BEEFPaymentResponse>> asking = askPartner<BEEFPaymentResponse>(
        config_.paymentCoordinator, "payment coordinator", std::move(message), config_.lockPaymentTimeout);
    built = co_await asking;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // From here on failures carry the owner address too, because the wallet has already generated
    // it.
    emitEvent(lockAnswer(*request, "The lock transaction was not built: " + errorText(failure),
                         olvaneErrorCodeOf(failure), owner));
    co_return;
  }
  if (!built->success) {
    // The payment coordinator did answer but refused, so its own error text and code are passed
    // on; the fixed text is used only when it gave none.
    emitEvent(lockAnswer(*request, built->error.value_or("The lock transaction was not built"), built->errorCode,
                         owner));
    co_return;
  }
  Future<std::optional<std::string>> broadcasting = broadcastBuilt(walletId, built);
  const std::optional<std::string> broadcastError = co_await broadcasting;
  // A null broadcastError makes this a success. On a failed broadcast the txid is still given, so
  // the caller can tell which built transaction did not go out; no error code is set.
  emitEvent(lockAnswer(*request, broadcastError, std::nullopt, owner, built->txid));
}

// Follows the same path as a lock from the build onwards: the coin is named by its utxoKey, and
// whether it can be unlocked is left to the payment coordinator instead of being checked here.
Future<void> WalletCoordinatorActor::handleUnlockCoins(std::shared_ptr<const UnlockCoinsCommand> request) {
  auto keepAlive = shared_from_this();
  const std::string walletId = request->walletId;
  // Captures the coroutine's locals by reference, which holds because it is called only from
  // within this coroutine; it must not be stored or handed to another actor.
  auto answer = [&](std::optional<std::string> error, std::optional<OlvaneErrorCode> code,
                    std::optional<std::string> txid, std::optional<BigInt> amount) {
    const bool success = !error.has_value();
    emitEvent(std::make_shared<CoinsUnlockedEvent>(request->requestId,
                                                   CoinsUnlockedEventFields{.walletId = walletId,
                                                                            .txid = std::move(txid),
                                                                            .amount = std::move(amount),
                                                                            .success = success,
                                                                            .error = std::move(error),
                                                                            .errorCode = code}));
  };
  auto message = std::make_shared<UnlockHodlockerMessage>(UnlockHodlockerMessageFields{
      .walletId = walletId,
      .utxoKey = request->utxoKey,
      .requestId = "unlock-" + request->utxoKey + "-" + nowMillis()});
  std::shared_ptr<const BEEFPaymentResponse> built;
  std::exception_ptr failure;
  try {
    Future<std::shared_ptr<const BEEFPaymentResponse>> asking = askPartner<BEEFPaymentResponse>(
        config_.paymentCoordinator, "payment coordinator", std::move(message), config_.lockPaymentTimeout);
    built = co_await asking;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    answer("The unlock was not built: " + errorText(failure), olvaneErrorCodeOf(failure), std::nullopt, std::nullopt);
    co_return;
  }
  if (!built->success) {
    answer(built->error.value_or("The unlock was not built"), built->errorCode, std::nullopt, std::nullopt);
    co_return;
  }
  Future<std::optional<std::string>> broadcasting = broadcastBuilt(walletId, built);
  const std::optional<std::string> broadcastError = co_await broadcasting;
  // The txid and amount come from the built transaction and are given even when the broadcast
  // failed, so a caller has to look at success before treating the amount as unlocked.
  answer(broadcastError, std::nullopt, built->txid, built->amount);
}

// Works out the fee from ARC's rate and the length of the locking script alone. No coin is looked
// up and nothing is built or signed.
Future<void> WalletCoordinatorActor::handleQuoteUnlockFee(std::shared_ptr<const QuoteUnlockFeeCommand> request) {
  auto keepAlive = shared_from_this();
  // Silence from ARC and an unreadable rate share one error code; only the text tells them apart.
  auto fail = [&](std::string error) {
    emitEvent(std::make_shared<UnlockFeeQuotedEvent>(
        request->requestId, UnlockFeeQuotedEventFields{.fee = std::nullopt,
                                                       .success = false,
                                                       .error = std::move(error),
                                                       .errorCode = OlvaneErrorCode::feeRateUnavailable}));
  };
  std::shared_ptr<const FeeRateQuote> quote;
  std::optional<std::string> silence;
  try {
    Future<std::shared_ptr<const FeeRateQuote>> asking = askPartner<FeeRateQuote>(
        config_.arcActor, "ARC actor", std::make_shared<GetFeeRateMessage>(), config_.unlockFeeQuoteTimeout);
    quote = co_await asking;
  } catch (const std::exception& e) {
    silence = errorText(e);
  }
  if (silence) {
    fail("ARC did not answer for its policy fee rate: " + *silence);
    co_return;
  }
  // Success without a rate is treated as a failure as well, because the rate is dereferenced for
  // the fee below.
  if (!quote->success || !quote->rate) {
    fail("ARC's policy fee rate could not be read (" + quote->error.value_or("none") + ")");
    co_return;
  }
  const BigInt fee = quote->rate->feeFor(HodlockerLock::unlockSize(request->lockingScriptLength));
  emitEvent(std::make_shared<UnlockFeeQuotedEvent>(
      request->requestId, UnlockFeeQuotedEventFields{.fee = fee, .success = true}));
}

// Gives nothing when ARC reports success and otherwise a sentence for the user. The lock and
// unlock answers use that result directly as their error, so a returned text, even an empty one,
// means failure.
Future<std::optional<std::string>> WalletCoordinatorActor::broadcastBuilt(
    std::string walletId, std::shared_ptr<const BEEFPaymentResponse> response) {
  const std::string txid = response->txid;
  runtime::MessagePtr answer;
  try {
    Future<runtime::MessagePtr> asking =
        askBroadcastAnswer(std::make_shared<BroadcastBEEFMessage>(walletId, bsv::toHex(response->beef), txid));
    answer = co_await asking;
  } catch (const std::exception& e) {
    // A missing ARC actor and a timeout both end up here. After a timeout it is not known whether
    // the transaction reached the network, so the text says only that no answer came.
    co_return "ARC did not answer the broadcast of " + txid + ": " + errorText(e);
  }
  if (dynamic_cast<const BroadcastSuccessMessage*>(answer.get()) != nullptr) co_return std::nullopt;
  if (const auto* failed = dynamic_cast<const BroadcastFailedMessage*>(answer.get())) {
    // A broadcast queued for a retry still counts as an error, so the request is answered as
    // failed although the transaction may go out later; the suffix tells the user so.
    co_return "The broadcast of " + txid + " failed: " + failed->error + (failed->willRetry ? " (queued for a retry)" : "");
  }
  // Any other message, or a null one, is a failure too, and the text names the class received.
  co_return "ARC answered the broadcast of " + txid + " with " +
      (answer ? runtime::messageClassName(*answer) : std::string("nothing"));
}

Future<runtime::MessagePtr> WalletCoordinatorActor::askBroadcastAnswer(runtime::MessagePtr message) {
  // As this is a coroutine, the throw travels in the future and surfaces at the co_await in
  // broadcastBuilt, inside its try block.
  if (!config_.arcActor) throw StateError("The ARC actor is not running");
  // The failure answer is an answer here, not an error: ask the actor
  // itself rather than through the partner ask, which turns failures into
  // errors.
  Future<runtime::MessagePtr> asking = config_.arcActor->ask(std::move(message), config_.lockBroadcastTimeout);
  co_return co_await asking;
}

}  // namespace qm::wallet::coordinator
