// The worker's held-payment, coin, key, token and archive handlers: thin
// conversions of the catalogue's texts (hex, base64, decimal) into the
// library's requests, with their own answers when the worker cannot serve,
// plus the token listing read from the read model and the archive stamp
// paid as a transaction of data-carrier outputs.

#include "app/wallet_worker/worker_payment_handlers.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/olvane_error_codes.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "app/wallet_worker/key_messages.h"
#include "app/wallet_worker/wallet_coordinator_actor.h"
#include "app/wallet_worker/worker_payment_inputs.h"
#include "platform/log/errors.h"
#include "platform/value/hex.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/core/olvane_error.h"

namespace qm::app::worker {
namespace lib = wallet::coordinator;
namespace {

// The refusal text shared by the handlers below that check isServing. Most put it in the event as
// it stands; recordType42Addresses throws it and sends what errorText makes of it.
constexpr const char* kCoinKeyNotInitialized = "Wallet not initialized";
// A lock is given as long as the user-interface side waits for it: a reply
// that comes later than the library's usual minute is still a lock made.
const Duration kLockCoinsTimeout = Duration::seconds(360);
// Upper limit on how long timestampArchive waits for the wallet keys before it refuses.
const Duration kKeysReadyWait = Duration::seconds(30);

// Keeps an absent text absent instead of turning it into empty bytes, so the library's request
// still shows whether a context was given. A text that is present goes through hexDecode, whose
// exceptions pass to the caller.
std::optional<Bytes> coinKeyHexOrNone(const std::optional<std::string>& hex) {
  if (!hex) return std::nullopt;
  return hexDecode(*hex);
}

// The failed reply of class R that a failure carries, if any.
template <class R>
std::shared_ptr<const R> coinKeyFailedReply(const std::exception_ptr& error) {
  // Rethrowing is the way to get at the type behind an exception_ptr. Only a CoordinatorFailure
  // carries an event, and the cast gives null when that event is of another class than R. Any
  // other exception is swallowed here and also ends in null, so callers must test the result
  // before reading a field.
  try {
    std::rethrow_exception(error);
  } catch (const lib::CoordinatorFailure& failure) {
    return std::dynamic_pointer_cast<const R>(failure.event);
  } catch (...) {
  }
  return nullptr;
}

// An empty result is passed on as it is, so the reply then carries the error text without a code.
std::optional<ErrorCode> coinKeyErrorCode(const std::exception_ptr& error) {
  return errorCodeOfFailure(error);
}

}  // namespace

// ---- held payments ----

void PaymentHandlers::checkDeferredPaymentStatus(WalletCoordinatorActor& actor, std::shared_ptr<const CheckDeferredPaymentStatusCommand> m) {
  // The four held-payment handlers share one shape. A worker that is not serving answers at once
  // with success false; otherwise the command is told to the library and the handler returns
  // without waiting. m->requestId goes along in both cases, so that the answer can be matched to
  // the request that caused it.
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  // The return after the refusal matters: library_ is used below without a check of its own, and a
  // request must not be both refused and passed on.
  if (!isServing(*self)) {
    self->sendToMain(std::make_shared<DeferredPaymentStatusEvent>(DeferredPaymentStatusEventKeys{
        .walletId = m->walletId, .txid = m->txid, .requestId = m->requestId, .success = false,
        .error = kCoinKeyNotInitialized}));
    return;
  }
  self->library_->tell(std::make_shared<const lib::CheckDeferredPaymentStatusCommand>(
      lib::CheckDeferredPaymentStatusCommandFields{
          .walletId = m->walletId, .txid = m->txid, .source = wallet::DeferredPaymentNetworkSource::arc},
      m->requestId));
}

// Takes the same path as the status check, but also passes on the caller's reason; a missing
// reason becomes an empty text, because the library's field is filled from a plain string.
void PaymentHandlers::cancelDeferredPayment(WalletCoordinatorActor& actor, std::shared_ptr<const CancelDeferredPaymentCommand> m) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  if (!isServing(*self)) {
    self->sendToMain(std::make_shared<DeferredPaymentCancelledEvent>(DeferredPaymentCancelledEventKeys{
        .walletId = m->walletId, .txid = m->txid, .requestId = m->requestId, .success = false,
        .error = kCoinKeyNotInitialized}));
    return;
  }
  // Never forced: the library first asks the network, and keeps a payment it knows.
  self->library_->tell(std::make_shared<const lib::CancelDeferredPaymentCommand>(
      lib::CancelDeferredPaymentCommandFields{.walletId = m->walletId,
                                              .txid = m->txid,
                                              .reason = m->reason.value_or(""),
                                              .source = wallet::DeferredPaymentNetworkSource::arc,
                                              .force = false},
      m->requestId));
}

// Differs from the cancel above in the command and in having no force setting. The refusal is a
// DeferredPaymentReclaimedEvent, so each of these handlers refuses with the event that belongs to
// its own command.
void PaymentHandlers::reclaimDeferredPayment(WalletCoordinatorActor& actor, std::shared_ptr<const ReclaimDeferredPaymentCommand> m) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  if (!isServing(*self)) {
    self->sendToMain(std::make_shared<DeferredPaymentReclaimedEvent>(DeferredPaymentReclaimedEventKeys{
        .walletId = m->walletId, .txid = m->txid, .requestId = m->requestId, .success = false,
        .error = kCoinKeyNotInitialized}));
    return;
  }
  self->library_->tell(std::make_shared<const lib::ReclaimDeferredPaymentCommand>(
      lib::ReclaimDeferredPaymentCommandFields{.walletId = m->walletId,
                                               .txid = m->txid,
                                               .source = wallet::DeferredPaymentNetworkSource::arc,
                                               .reason = m->reason.value_or("")},
      m->requestId));
}

// Success is not reported from here: the only event this handler sends itself is the refusal.
// Telling the library means that the broadcast was requested, not that it took place.
void PaymentHandlers::broadcastDeferredPayment(WalletCoordinatorActor& actor, std::shared_ptr<const BroadcastDeferredPaymentCommand> m) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  if (!isServing(*self)) {
    self->sendToMain(std::make_shared<DeferredPaymentBroadcastEvent>(DeferredPaymentBroadcastEventKeys{
        .walletId = m->walletId, .txid = m->txid, .requestId = m->requestId, .success = false,
        .error = kCoinKeyNotInitialized}));
    return;
  }
  self->library_->tell(std::make_shared<const lib::BroadcastDeferredPaymentCommand>(
      lib::BroadcastDeferredPaymentCommandFields{
          .walletId = m->walletId, .txid = m->txid, .source = wallet::DeferredPaymentNetworkSource::arc},
      m->requestId));
}

// ---- coins ----

Future<void> PaymentHandlers::quoteUnlockFee(WalletCoordinatorActor& actor, std::shared_ptr<const QuoteUnlockFeeQuery> m) {
  // Holding a shared pointer keeps the actor alive while the coroutine is suspended; the actor
  // reference alone would not. The message is safe to read after the wait for the same reason,
  // since m is a shared pointer held by value in the frame.
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  const std::string requestId = m->messageId();
  std::optional<std::int64_t> fee;
  std::exception_ptr failure;
  try {
    // Checked inside the try, so a missing library becomes an error reply like any other failure.
    // Only library_ is tested here, not isServing: a quote needs a script length and no wallet.
    if (!self->library_) throw StateError(WalletCoordinatorActor::kNotInitialized);
    auto request = std::make_shared<const lib::QuoteUnlockFeeCommand>(
        lib::QuoteUnlockFeeCommandFields{.lockingScriptLength = m->lockingScriptLength}, requestId);
    Future<std::shared_ptr<const lib::UnlockFeeQuotedEvent>> asking =
        self->library_->askFor<lib::UnlockFeeQuotedEvent>(request);
    const std::shared_ptr<const lib::UnlockFeeQuotedEvent> reply = co_await asking;
    // A reply without a fee is no failure: fee stays empty, and the event sent at the end then has
    // neither a fee nor an error.
    if (reply->fee) fee = reply->fee->toInt64();
  } catch (...) {
    failure = std::current_exception();
  }
  // Handled after the catch so that there is one place for the answer: a missing library, a failed
  // ask and a fee that cannot be converted all arrive here. The event carries no success flag, so
  // the error text is what marks the failure.
  if (failure) {
    const std::string text = errorText(failure);
    self->log().warning("[WalletCoordinator] The unlock fee could not be quoted: " + text);
    self->sendToMain(std::make_shared<UnlockFeeQuotedEvent>(UnlockFeeQuotedEventKeys{
        .requestId = requestId, .lockingScriptLength = m->lockingScriptLength, .error = text}));
    co_return;
  }
  self->sendToMain(std::make_shared<UnlockFeeQuotedEvent>(
      UnlockFeeQuotedEventKeys{.requestId = requestId, .lockingScriptLength = m->lockingScriptLength, .fee = fee}));
}

// Asks the library and waits, unlike the held-payment handlers, because the answer for the main
// side is built here from the reply. The message's own id serves as request id towards the library
// and again in the event sent back.
Future<void> PaymentHandlers::unlockCoins(WalletCoordinatorActor& actor, std::shared_ptr<const UnlockCoinsCommand> m) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  const std::string requestId = m->messageId();
  // Declared outside the try because the failure branch reads it too: the reply may have arrived
  // before something went wrong.
  std::shared_ptr<const lib::CoinsUnlockedEvent> reply;
  std::optional<std::int64_t> sats;
  std::exception_ptr failure;
  try {
    auto request = std::make_shared<const lib::UnlockCoinsCommand>(
        lib::UnlockCoinsCommandFields{.walletId = m->walletId, .utxoKey = m->utxoKey}, requestId);
    Future<std::shared_ptr<const lib::CoinsUnlockedEvent>> asking = self->library_->askFor<lib::CoinsUnlockedEvent>(request);
    reply = co_await asking;
    // An amount is optional, and sats stays empty without one. If the conversion throws, reply is
    // already set, and the unlock is reported as failed although its transaction id is known.
    if (reply->amount) sats = reply->amount->toInt64();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = errorText(failure);
    self->log().warning("[WalletCoordinator] Unlock of " + m->utxoKey + " failed: " + text);
    // The transaction id is taken from the best source there is. A failure that carries a
    // CoinsUnlockedEvent supplies its txid; failing that, a reply whose amount could not be
    // converted supplies its own; with neither, the id is left out. The main side can thus learn
    // of a transaction even when success is false.
    const auto failed = coinKeyFailedReply<lib::CoinsUnlockedEvent>(failure);
    self->sendToMain(std::make_shared<CoinsUnlockedEvent>(CoinsUnlockedEventKeys{
        .walletId = m->walletId,
        .requestId = requestId,
        .utxoKey = m->utxoKey,
        .success = false,
        .transactionId = failed ? failed->txid : (reply ? reply->txid : std::nullopt),
        .error = text,
        .errorCode = coinKeyErrorCode(failure),
    }));
    co_return;
  }
  self->sendToMain(std::make_shared<CoinsUnlockedEvent>(CoinsUnlockedEventKeys{.walletId = m->walletId,
                                                                         .requestId = requestId,
                                                                         .utxoKey = m->utxoKey,
                                                                         .success = true,
                                                                         .transactionId = reply->txid,
                                                                         .sats = sats}));
}

// Follows the same course as unlockCoins, but with a longer limit on the ask. Nothing is converted
// after the reply arrives, so a failure here means that the ask itself, or building its request,
// failed.
Future<void> PaymentHandlers::lockCoins(WalletCoordinatorActor& actor, std::shared_ptr<const LockCoinsCommand> m) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  const std::string requestId = m->messageId();
  std::shared_ptr<const lib::CoinsLockedEvent> reply;
  std::exception_ptr failure;
  try {
    auto request = std::make_shared<const lib::LockCoinsCommand>(
        lib::LockCoinsCommandFields{.walletId = m->walletId, .sats = BigInt(m->sats), .lockHeight = m->lockHeight},
        requestId);
    Future<std::shared_ptr<const lib::CoinsLockedEvent>> asking =
        self->library_->askFor<lib::CoinsLockedEvent>(request, kLockCoinsTimeout);
    reply = co_await asking;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = errorText(failure);
    self->log().warning("[WalletCoordinator] Lock of " + std::to_string(m->sats) + " sats in " + m->walletId +
                  " failed: " + text);
    // The transaction id and owner address can only come from an event inside the failure; without
    // one both stay empty. Lock height and sats are copied from the request in both outcomes, so
    // they say what was asked for and not what the library confirmed.
    const auto failed = coinKeyFailedReply<lib::CoinsLockedEvent>(failure);
    self->sendToMain(std::make_shared<CoinsLockedEvent>(CoinsLockedEventKeys{
        .walletId = m->walletId,
        .requestId = requestId,
        .success = false,
        .transactionId = failed ? failed->txid : std::nullopt,
        .ownerAddress = failed ? failed->ownerAddress : std::nullopt,
        .lockHeight = m->lockHeight,
        .sats = m->sats,
        .error = text,
        .errorCode = coinKeyErrorCode(failure),
    }));
    co_return;
  }
  self->sendToMain(std::make_shared<CoinsLockedEvent>(CoinsLockedEventKeys{.walletId = m->walletId,
                                                                     .requestId = requestId,
                                                                     .success = true,
                                                                     .transactionId = reply->txid,
                                                                     .ownerAddress = reply->ownerAddress,
                                                                     .lockHeight = m->lockHeight,
                                                                     .sats = m->sats}));
}

// Sends no event to the main side, neither on success nor on failure. If ensureReady throws, the
// release is not told to the library and the log line below is not written.
Future<void> PaymentHandlers::releaseUtxos(WalletCoordinatorActor& actor, std::shared_ptr<const ReleaseUTXOsCommand> m) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  self->ensureReady();
  self->library_->tell(std::make_shared<const lib::ReleaseUTXOsCommand>(
      lib::ReleaseUTXOsCommandFields{.walletId = m->walletId, .reservationId = m->reservationId}));
  self->log().info("[WalletCoordinator] 📤 Release UTXOs command sent");
  co_return;
}

// The command is told and not awaited, so the log line records that the split was requested, not
// that it was done. The refusal fills the counts and the fee with zeros and adds the
// walletNotReady code, which the refusals of the other handlers here do not carry.
Future<void> PaymentHandlers::splitToBenford(WalletCoordinatorActor& actor, std::shared_ptr<const SplitUTXOsToBenfordCommand> m) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  if (!isServing(*self)) {
    self->sendToMain(std::make_shared<BenfordSplitCompletedEvent>(
        BenfordSplitCompletedEventKeys{.walletId = m->walletId,
                                       .transactionCount = 0,
                                       .newUtxoCount = 0,
                                       .totalFeePaid = BigInt(0),
                                       .success = false,
                                       .error = kCoinKeyNotInitialized,
                                       .errorCode = ErrorCode::walletNotReady}));
    co_return;
  }
  // benfordSplitFieldsOf does the whole conversion of the message, so a new field of the split
  // command has to be handled there.
  self->library_->tell(std::make_shared<const lib::SplitUTXOsCommand>(benfordSplitFieldsOf(*m)));
  self->log().info("[WalletCoordinator] 📤 Benford split command sent");
}

// ---- keys ----

void PaymentHandlers::deriveType42Destination(WalletCoordinatorActor& actor, std::shared_ptr<const DeriveType42DestinationCommand> m) {
  // Both contexts are optional and stay absent when not given, while a missing invoice number
  // becomes an empty text. The request id is the first argument of this library command, not the
  // last as in the held-payment commands; signWithAnchorKey and brc100KeyOperation follow this
  // order too.
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  if (!isServing(*self)) {
    self->sendToMain(std::make_shared<Type42DestinationDerivedEvent>(Type42DestinationDerivedEventKeys{
        .walletId = m->walletId, .requestId = m->requestId, .success = false, .error = kCoinKeyNotInitialized}));
    return;
  }
  self->library_->tell(std::make_shared<const lib::DeriveType42DestinationCommand>(
      m->requestId, lib::DeriveType42DestinationCommandFields{
                        .walletId = m->walletId,
                        .anchorPublicKey = m->anchorPublicKey,
                        .anchorContext = coinKeyHexOrNone(m->anchorContextHex),
                        .invoiceNumber = m->invoiceNumber.value_or(""),
                        .payerAnchorContext = coinKeyHexOrNone(m->payerAnchorContextHex),
                    }));
}

// Has two reasons to refuse, so the refusal is a lambda that takes the text. It captures self and
// m by value and thus holds its own shares of both.
void PaymentHandlers::recordType42Destinations(WalletCoordinatorActor& actor, std::shared_ptr<const RecordType42DestinationsCommand> m) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  auto refuse = [self, m](std::string error) {
    self->sendToMain(std::make_shared<Type42DestinationsRecordedEvent>(Type42DestinationsRecordedEventKeys{
        .walletId = m->walletId, .requestId = m->requestId, .success = false, .error = std::move(error)}));
  };
  if (!isServing(*self)) {
    refuse(kCoinKeyNotInitialized);
    return;
  }
  std::vector<wallet::Type42Derivation> derivations;
  // All derivations are parsed before anything is told to the library, so a FormatError refuses
  // the whole batch and none of it is recorded. Only FormatError is turned into a refusal; other
  // exceptions go to the caller.
  try {
    derivations = parseType42Derivations(m->derivations);
  } catch (const FormatError& e) {
    refuse("A derivation is not readable: " + errorText(e));
    return;
  }
  self->library_->tell(std::make_shared<const lib::RecordType42DestinationsCommand>(
      lib::RecordType42DestinationsCommandFields{.walletId = m->walletId, .derivations = std::move(derivations)},
      m->requestId));
}

// Unlike recordType42Destinations, this one waits for the library, because the addresses in its
// reply go into the event. The library's request is made without m->requestId; that id is put back
// only on the event for the main side.
Future<void> PaymentHandlers::recordType42Addresses(WalletCoordinatorActor& actor, std::shared_ptr<const RecordType42AddressesCommand> m) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  std::vector<std::string> addresses;
  std::exception_ptr failure;
  try {
    // Thrown instead of refused on the spot, so that a worker that is not serving, an unreadable
    // derivation and a failed ask all share the one failure answer below.
    if (!isServing(*self)) throw StateError(kCoinKeyNotInitialized);
    auto request = std::make_shared<const lib::RecordType42AddressesCommand>(lib::RecordType42AddressesCommandFields{
        .walletId = m->walletId, .derivations = parseType42Derivations(m->derivations)});
    Future<std::shared_ptr<const lib::Type42AddressesRecordedEvent>> asking =
        self->library_->askFor<lib::Type42AddressesRecordedEvent>(request);
    const std::shared_ptr<const lib::Type42AddressesRecordedEvent> reply = co_await asking;
    // Copied, since the reply is const and its list cannot be moved from.
    addresses = reply->addresses;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    self->sendToMain(std::make_shared<Type42AddressesRecordedEvent>(Type42AddressesRecordedEventKeys{
        .walletId = m->walletId, .requestId = m->requestId, .success = false, .error = errorText(failure)}));
    co_return;
  }
  self->sendToMain(std::make_shared<Type42AddressesRecordedEvent>(Type42AddressesRecordedEventKeys{
      .walletId = m->walletId, .requestId = m->requestId, .addresses = std::move(addresses), .success = true}));
}

// The anchor context is required here, whereas deriveType42Destination takes it as optional. It is
// decoded only after the serving check, so a worker that is not serving refuses without looking at
// the hex.
void PaymentHandlers::issueAnchorKey(WalletCoordinatorActor& actor, std::shared_ptr<const IssueAnchorKeyCommand> m) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  if (!isServing(*self)) {
    self->sendToMain(std::make_shared<AnchorKeyIssuedEvent>(AnchorKeyIssuedEventKeys{
        .walletId = m->walletId, .requestId = m->requestId, .success = false, .error = kCoinKeyNotInitialized}));
    return;
  }
  self->library_->tell(std::make_shared<const lib::IssueAnchorKeyCommand>(
      lib::IssueAnchorKeyCommandFields{.walletId = m->walletId, .anchorContext = hexDecode(m->anchorContextHex)},
      m->requestId));
}

void PaymentHandlers::signWithAnchorKey(WalletCoordinatorActor& actor, std::shared_ptr<const SignWithAnchorKeyCommand> m) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  if (!isServing(*self)) {
    self->sendToMain(std::make_shared<AnchorSignedEvent>(AnchorSignedEventKeys{
        .walletId = m->walletId, .requestId = m->requestId, .success = false, .error = kCoinKeyNotInitialized}));
    return;
  }
  // Context and message are both turned from hex into bytes and passed on as they are; nothing is
  // hashed or prefixed on this side.
  self->library_->tell(std::make_shared<const lib::SignWithAnchorKeyCommand>(
      m->requestId, lib::SignWithAnchorKeyCommandFields{.walletId = m->walletId,
                                                        .anchorContext = hexDecode(m->anchorContextHex),
                                                        .message = hexDecode(m->messageHex)}));
}

// The serving check comes before the operation is looked at, so an unknown operation sent to a
// worker that is not serving is refused as not initialized, not as unknown.
void PaymentHandlers::brc100KeyOperation(WalletCoordinatorActor& actor, std::shared_ptr<const Brc100KeyOperationCommand> m) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  auto refuse = [self, m](std::string error) {
    self->sendToMain(std::make_shared<Brc100KeyOperationEvent>(Brc100KeyOperationEventKeys{
        .walletId = m->walletId, .requestId = m->requestId, .success = false, .error = std::move(error)}));
  };
  if (!isServing(*self)) {
    refuse(kCoinKeyNotInitialized);
    return;
  }
  // An empty result means that no request could be made of the message. It has to be caught here,
  // because the library's field is itself optional and would accept an empty one without
  // complaint.
  std::optional<wallet::Brc100KeyRequest> request = brc100RequestOf(*m);
  if (!request) {
    refuse("Unknown BRC-100 key operation " + m->operation);
    return;
  }
  self->library_->tell(std::make_shared<const lib::Brc100KeyOperationCommand>(
      m->requestId, lib::Brc100KeyOperationCommandFields{.walletId = m->walletId,
                                                         .anchorContext = hexDecode(m->anchorContextHex),
                                                         .request = std::move(request)}));
}

// ---- tokens and archive stamps ----

Future<void> PaymentHandlers::listTokens(WalletCoordinatorActor& actor, std::shared_ptr<const ListTokenOutputsQuery> m) {
  // Reads the database directly and does not involve the library, so it depends on walletDatabase_
  // alone and also answers when isServing is false. Nothing is awaited: the body runs from start
  // to end in one go, and a large listing holds up the event loop for as long as it takes.
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  std::vector<TokenOutput> outputs;
  std::optional<std::string> failure;
  try {
    if (!self->walletDatabase_) throw StateError("Wallet database not initialized");
    outputs = listTokenOutputs(*self->walletDatabase_, m->walletId, m->pluginId);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  // The list is sent empty on failure, so success is what tells a failed listing from a wallet
  // that has no tokens.
  if (failure) {
    self->sendToMain(std::make_shared<TokenOutputsListedEvent>(
        TokenOutputsListedKeys{.requestId = m->requestId, .outputs = {}, .success = false, .error = failure}));
    co_return;
  }
  self->sendToMain(std::make_shared<TokenOutputsListedEvent>(
      TokenOutputsListedKeys{.requestId = m->requestId, .outputs = std::move(outputs), .success = true}));
}

// Passes its gates in a fixed order: serving, keys loaded, wallet chosen. Each one refuses with
// its own text and ends the handler. Only refusals are answered from here; once the payment has
// been told to the library, this function sends nothing more.
Future<void> PaymentHandlers::timestampArchive(WalletCoordinatorActor& actor, std::shared_ptr<const TimestampArchiveCommand> m) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  auto refuse = [self, m](std::string error) {
    self->sendToMain(std::make_shared<TimestampArchiveCompletedEvent>(
        TimestampArchiveCompletedKeys{.archiveId = m->archiveId, .success = false, .error = std::move(error)}));
  };
  if (!isServing(*self)) {
    refuse(kCoinKeyNotInitialized);
    co_return;
  }
  // The outcome is kept in a flag and acted on after the try. A timeout after 30 seconds and a
  // failure of keysReady itself look the same from here and give the same refusal.
  bool keysLoaded = true;
  try {
    Future<void> waiting = qm::timeout(self->keysReady(), kKeysReadyWait);
    co_await waiting;
  } catch (...) {
    keysLoaded = false;
  }
  if (!keysLoaded) {
    refuse("Wallet keys not ready. Please wait for wallet initialization to complete.");
    co_return;
  }
  // The wallet named in the message is only the input to the choice. The payment below must use
  // the chosen walletId, and an empty choice is the one case in which no wallet can pay.
  Future<std::optional<std::string>> choosing = chooseWalletFor(*self, m->walletId);
  const std::optional<std::string> walletId = co_await choosing;
  if (!walletId) {
    refuse("No wallets available");
    co_return;
  }
  // One set of outputs is built from the archive id and all file hashes. It is moved into the
  // command below and must not be read after that.
  std::vector<wallet::OutputSpecPtr> outputs = timestampOutputSpecs(m->archiveId, m->fileHashes);
  // The id is made from the archive id and the wall clock in milliseconds, so a later stamp of the
  // same archive need not share an id with an earlier one. currentOrThrow needs a running event
  // loop; if it throws, no entry has been made yet and there is nothing to undo.
  const std::string invoiceId =
      timestampInvoiceId(m->archiveId, EventLoop::currentOrThrow().wallNow().millisecondsSinceEpoch());
  // Entered before the command is told, so the way back from invoice to archive is in place by the
  // time the library can act on it. Entering it afterwards could let an outcome arrive for an
  // invoice nobody knows.
  self->timestampInvoices_[invoiceId] = m->archiveId;
  // The payment is described by outputSpecs alone: there are no addresses and the amount is 0. The
  // exception is passed on after the clean-up, so the caller still learns that the stamp was not
  // requested.
  try {
    self->library_->tell(std::make_shared<const lib::PayInvoiceCommand>(lib::PayInvoiceCommandFields{
        .walletId = *walletId,
        .invoiceId = invoiceId,
        .addresses = {},
        .amount = BigInt(0),
        .outputSpecs = std::move(outputs),
    }));
  } catch (...) {
    // Nothing will pay an invoice the library never took.
    self->timestampInvoices_.erase(invoiceId);
    throw;
  }
  self->log().info("[WalletCoordinator] 📤 Timestamp BEEF request sent (invoiceId: " + invoiceId + ")");
}

}  // namespace qm::app::worker
