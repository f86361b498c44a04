// The worker's handlers on the road of a payment: invoices, paying them,
// validating and settling received packages, and a wallet transaction's
// package as hex (lower case) or as an export.

#include "app/wallet_worker/worker_payment_handlers.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/wallet_coordinator_actor.h"
#include "app/wallet_worker/worker_payment_inputs.h"
#include "platform/log/errors.h"
#include "platform/value/base64.h"
#include "platform/value/hex.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/model/invoice_output_spec.h"
#include "wallet/model/payment_privacy.h"

namespace qm::app::worker {
namespace lib = wallet::coordinator;
namespace {

// One hour, used when a command names no lifetime. A lifetime that is given is passed on as it is,
// zero included.
constexpr std::int64_t kDefaultInvoiceSeconds = 3600;
constexpr const char* kWalletNotInitialized = "Wallet not initialized";
constexpr const char* kNoWallets = "No wallets available";

// Local wall time taken from the running event loop, so it must be called from code that runs on a
// loop; `currentOrThrow` throws otherwise.
std::string invoiceHandlersNow() { return EventLoop::currentOrThrow().wallNow().toLocal().toIso8601String(); }

}  // namespace

// Settles the wallet for a request in a fixed order: the id given, then the active wallet, then
// what `getFirstAvailableWallet` finds. With "w1" given and "w2" active the result is "w1", and
// the id is not looked up here. An empty optional means there is no wallet, and callers must
// handle it.
Future<std::optional<std::string>> PaymentHandlers::chooseWalletFor(WalletCoordinatorActor& actor, std::string given) {
  // The parameter is a plain reference and owns nothing. This copy of the pointer lives in the
  // coroutine and keeps the actor alive while it waits; the other handlers do the same.
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  if (!given.empty()) co_return given;
  if (!self->activeWalletId_.empty()) co_return self->activeWalletId_;
  Future<std::optional<std::string>> oldest = self->getFirstAvailableWallet();
  co_return co_await oldest;
}

// Waits until the library is ready, where the other handlers here refuse at once when the worker
// is not serving. On success it sends no event itself: the invoice is reported later, when the
// library's own event is translated.
Future<void> PaymentHandlers::createInvoice(WalletCoordinatorActor& actor, std::shared_ptr<const CreateInvoiceCommand> message) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  self->ensureReady();
  co_await self->libraryReady();
  Future<std::optional<std::string>> choosing = chooseWalletFor(*self, message->walletId);
  const std::optional<std::string> walletId = co_await choosing;
  // The message id does three jobs: it marks the request as pending, it goes to the library as the
  // request id, and it ties the refusal below to its command.
  const std::string correlationId = message->messageId();
  if (!walletId) {
    // Without a wallet the request is answered here and returns before anything is marked pending,
    // so there is nothing to undo. The expiry is simply the present time.
    self->sendToMain(std::make_shared<InvoiceCreatedEvent>(InvoiceCreatedEventKeys{.walletId = "",
                                                                             .invoiceId = "",
                                                                             .addresses = {},
                                                                             .amount = message->amount,
                                                                             .expiresAt = invoiceHandlersNow(),
                                                                             .description = message->description,
                                                                             .success = false,
                                                                             .error = kNoWallets,
                                                                             .errorCode = ErrorCode::walletNone},
                                                     correlationId));
    co_return;
  }
  // Recorded before the library is told, so the id is already in place when the library's event
  // for it is translated.
  self->pendingInvoiceRequests_.insert(correlationId);
  try {
    self->library_->tell(std::make_shared<const lib::CreateInvoiceCommand>(
        lib::CreateInvoiceCommandFields{
            .walletId = *walletId,
            .amount = message->amount,
            .description = message->description,
            .expiresInSeconds = message->expiresInSeconds.value_or(kDefaultInvoiceSeconds),
            .numberOfAddresses = message->numberOfAddresses,
        },
        correlationId));
  } catch (...) {
    // Nothing will answer a request the library never took.
    self->pendingInvoiceRequests_.erase(correlationId);
    // The failure still goes on to the caller; only the pending mark is taken back.
    throw;
  }
  self->log().info("[WalletCoordinator] 📤 Invoice creation request sent (correlationId: " + correlationId + ")");
}

// Checks the state, picks the wallet and reads the output maps before the library is told, so a
// refusal or an unreadable map means that no payment was asked for. The method ends once the
// request is sent and does not wait for the result.
Future<void> PaymentHandlers::payInvoice(WalletCoordinatorActor& actor, std::shared_ptr<const PayInvoiceCommand> message) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  // Both refusals share this shape. `amountPaid` repeats the amount that was asked for, so a
  // reader must look at `success` first. Holding `self` and `message` by value keeps them valid
  // after the wait for a wallet.
  auto refuse = [self, message](std::string error, ErrorCode code) {
    self->sendToMain(std::make_shared<BEEFCreatedEvent>(BEEFCreatedEventKeys{.invoiceId = message->invoiceId,
                                                                       .beefBytesBase64 = "",
                                                                       .txid = "",
                                                                       .amountPaid = message->amount,
                                                                       .changeAmount = BigInt(0),
                                                                       .ancestorCount = 0,
                                                                       .success = false,
                                                                       .error = std::move(error),
                                                                       .errorCode = code}));
  };
  if (!isServing(*self)) {
    refuse(kWalletNotInitialized, ErrorCode::walletNotReady);
    co_return;
  }
  Future<std::optional<std::string>> choosing = chooseWalletFor(*self, message->walletId);
  const std::optional<std::string> walletId = co_await choosing;
  if (!walletId) {
    refuse(kNoWallets, ErrorCode::walletNone);
    co_return;
  }
  // An empty list asks for no outputs of its own, as no list does.
  std::optional<std::vector<wallet::OutputSpecPtr>> outputSpecs;
  if (message->outputSpecs && !message->outputSpecs->empty()) {
    std::vector<wallet::OutputSpecPtr> specs;
    specs.reserve(message->outputSpecs->size());
    // The maps are converted in order into a separate list. If one of them throws, the handler is
    // left before the tell, so the library cannot receive half a list.
    for (const ValueMap& map : *message->outputSpecs) specs.push_back(wallet::InvoiceOutputSpec::fromMap(Value(map)));
    outputSpecs = std::move(specs);
  }
  std::optional<wallet::PaymentPrivacy> privacy;
  // Privacy that was not given stays an empty optional, so the library can tell "not stated" from
  // a stated choice.
  if (message->privacy) privacy = wallet::PaymentPrivacy::fromMap(Value(*message->privacy));
  // No request id is passed, unlike in `createInvoice`; the invoice id names the payment here and
  // in the refusals above.
  self->library_->tell(std::make_shared<const lib::PayInvoiceCommand>(lib::PayInvoiceCommandFields{
      .walletId = *walletId,
      .invoiceId = message->invoiceId,
      .addresses = message->addresses,
      .amount = message->amount,
      .outputSpecs = std::move(outputSpecs),
      .counterpartyMarker = message->counterpartyMarker,
      .memo = message->memo,
      .privacy = privacy,
  }));
  self->log().info("[WalletCoordinator] 📤 BEEF payment request sent");
}

// Turns the base64 package into the hex text the library takes, so "AQI=" becomes the bytes 01 02
// and then "0102". The wallet id is used as given, with no fallback to another wallet.
Future<void> PaymentHandlers::validateBeef(WalletCoordinatorActor& actor, std::shared_ptr<const ValidateBEEFCommand> message) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  // The event needs a text, so a missing invoice id becomes an empty one there. The library gets
  // the optional unchanged and can still see that none was given.
  const std::string invoiceId = message->invoiceId.value_or("");
  if (!isServing(*self)) {
    self->sendToMain(std::make_shared<BEEFValidationResultEvent>(
        BEEFValidationResultEventKeys{.invoiceId = invoiceId,
                                      .walletId = message->walletId,
                                      .valid = false,
                                      .error = kWalletNotInitialized,
                                      .errorCode = ErrorCode::walletNotReady}));
    co_return;
  }
  // Base64 that does not decode is refused here and never reaches the library.
  const std::string beefHex = hexEncode(base64Decode(message->beefBytesBase64));
  std::vector<wallet::Type42Derivation> derivations;
  std::optional<std::string> unreadable;
  // One unreadable derivation refuses the whole package. Only a FormatError is turned into such an
  // answer; other failures leave the handler as exceptions.
  try {
    derivations = parseType42Derivations(message->type42Derivations);
  } catch (const FormatError& e) {
    unreadable = errorText(e);
  }
  if (unreadable) {
    // This refusal carries a text but no error code, unlike the one for a worker that is not
    // serving.
    self->sendToMain(std::make_shared<BEEFValidationResultEvent>(
        BEEFValidationResultEventKeys{.invoiceId = invoiceId,
                                      .walletId = message->walletId,
                                      .valid = false,
                                      .error = "Invalid type-42 derivation: " + *unreadable}));
    co_return;
  }
  self->library_->tell(std::make_shared<const lib::ValidateBEEFCommand>(lib::ValidateBEEFCommandFields{
      .walletId = message->walletId,
      .beef = beefHex,
      .invoiceId = message->invoiceId,
      .fromCounterparty = message->fromCounterparty,
      .type42Derivations = std::move(derivations),
      .memo = message->memo,
  }));
  self->log().info("[WalletCoordinator] 📤 BEEF validation request sent");
}

// A plain function, not a coroutine, since nothing here has to wait. The package arrives as hex
// already and is passed on without being decoded or checked.
void PaymentHandlers::settleBeef(WalletCoordinatorActor& actor, std::shared_ptr<const SettleBEEFCommand> message) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  if (!isServing(*self)) {
    self->sendToMain(std::make_shared<BEEFSettledEvent>(BEEFSettledEventKeys{
        .walletId = message->walletId, .txid = message->txid, .success = false, .error = kWalletNotInitialized}));
    return;
  }
  self->library_->tell(std::make_shared<const lib::SettleBEEFCommand>(lib::SettleBEEFCommandFields{
      .walletId = message->walletId, .beefHex = message->beefHex, .txid = message->txid}));
  self->log().info("[WalletCoordinator] 📤 SettleBEEF request sent for txid=" + message->txid);
}

// Asks the library, waits for the reply and answers in this same method, so success and failure
// both end in one TransactionBeefEvent under the id of the query.
Future<void> PaymentHandlers::transactionBeef(WalletCoordinatorActor& actor, std::shared_ptr<const TransactionBeefQuery> message) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  const std::string requestId = message->messageId();
  const std::string txid = message->txid;
  if (!isServing(*self)) {
    self->sendToMain(std::make_shared<TransactionBeefEvent>(TransactionBeefEventKeys{
        .requestId = requestId, .txid = txid, .success = false, .error = kWalletNotInitialized}));
    co_return;
  }
  std::optional<std::string> beefHex;
  std::exception_ptr failure;
  // A failed request and a reply without a package end up in the same place, so the caller sees
  // one form of error for both.
  try {
    // A transaction whose proof is not held yet is exported too.
    auto query = std::make_shared<const lib::ExportTransactionQuery>(
        lib::ExportTransactionQueryFields{.walletId = message->walletId, .txid = txid, .requireProof = false});
    Future<std::shared_ptr<const lib::TransactionExportedEvent>> asking =
        self->library_->askFor<lib::TransactionExportedEvent>(query);
    const std::shared_ptr<const lib::TransactionExportedEvent> reply = co_await asking;
    // Treating a missing package as a failure keeps the rule that an event with `success` true has
    // a package in it.
    if (!reply->beef) throw StateError("The export of " + txid + " carried no package");
    beefHex = hexEncode(*reply->beef);
  } catch (...) {
    // Kept as an exception pointer so that the logging and the answer can follow outside the catch
    // block, whatever type was thrown.
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = errorText(failure);
    self->log().warning("[WalletCoordinator] BEEF of " + txid + " failed: " + text);
    self->sendToMain(std::make_shared<TransactionBeefEvent>(
        TransactionBeefEventKeys{.requestId = requestId, .txid = txid, .success = false, .error = text}));
    co_return;
  }
  // Reached only when `beefHex` was set, because each path that leaves it empty has stored a
  // failure.
  self->sendToMain(std::make_shared<TransactionBeefEvent>(
      TransactionBeefEventKeys{.requestId = requestId, .txid = txid, .success = true, .beefHex = beefHex}));
}

// Sends the export request on and returns, while `transactionBeef` waits for its reply. A worker
// that is not serving is answered here at once, under the same query id.
void PaymentHandlers::exportTransaction(WalletCoordinatorActor& actor, std::shared_ptr<const ExportTransactionQuery> message) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  if (!isServing(*self)) {
    self->sendToMain(std::make_shared<TransactionExportedEvent>(TransactionExportedKeys{.walletId = message->walletId,
                                                                                 .txid = message->txid,
                                                                                 .queryId = message->queryId,
                                                                                 .success = false,
                                                                                 .error = kWalletNotInitialized}));
    return;
  }
  // The query id goes along as the request id, so that the later reply can be matched to this
  // query. `requireProof` is not set and keeps the library's default, whereas `transactionBeef`
  // turns it off.
  self->library_->tell(std::make_shared<const lib::ExportTransactionQuery>(
      lib::ExportTransactionQueryFields{.walletId = message->walletId, .txid = message->txid}, message->queryId));
}

}  // namespace qm::app::worker
