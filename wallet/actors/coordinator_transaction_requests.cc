// The coordinator's requests that move whole transactions: broadcasting a
// signed transaction through the ARC actor, importing a proven transaction
// handed over as a package, validating a counterparty's package (after
// recording the type-42 addresses it was paid to), and exporting a wallet
// transaction as a package with the type-42 destinations it pays.
//
// Imports and validations are answered when the SPV actor answers: its
// structural check comes back to `handleBEEFValidationResult`, which hands
// the subject on for the full check, and every final check comes back to
// `handleSPVValidationResult`, which answers an import with a
// `TransactionImportedEvent` once the read model shows it, and a received
// payment with a `BEEFValidationResultEvent` once the read model shows it and
// an unmined payment was submitted to the network.

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "platform/value/hex.h"
#include "runtime/actor_message.h"
#include "wallet/actors/coordinator_wallet_ask.h"
#include "wallet/actors/projection_barrier.h"
#include "wallet/actors/wallet_coordinator_actor.h"
#include "wallet/chain/ancestor_chain_service.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/chain/spv_messages.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/model/beef.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet::coordinator {

namespace coordinator_transaction_requests_detail {

// The txid (display hex) of the package's last transaction; FormatError
// "it holds no transaction" for an empty package.
std::string subjectTxidOf(const BEEF& beef) {
  // `size() - 1` is unsigned, so an empty package would wrap to a huge index; the throw keeps that
  // out. With three transactions, the subject is the one at index 2.
  if (beef.transactions.empty()) throw FormatError("it holds no transaction");
  return bsv::toHex(beef.txidOfMember(beef.transactions.size() - 1));
}

// The subject txid of a package in hex, or none when it cannot be read.
std::optional<std::string> subjectTxidOfHex(const std::string& beefHex) {
  // Bad hex, a package that does not parse and an empty package all end as none. The caller uses
  // the txid just to complete an event that already carries another error, so a second error must
  // not replace it.
  try {
    const Bytes bytes = hexDecode(beefHex);
    const BEEF beef = BEEF::parse(bytes);
    return subjectTxidOf(beef);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The sum of "satoshis" over the outputs (a number or decimal text; a
// missing or unreadable value counts 0).
BigInt totalSatoshisOf(const ValueList& outputs) {
  // Entries {"satoshis": 1000}, {"satoshis": "250"} and {"satoshis": "x"} give 1250: the number
  // and the decimal text are added, the unreadable text is passed over. Summing in BigInt keeps a
  // long list from overflowing.
  BigInt total;
  for (const Value& output : outputs) {
    if (!output.isMap()) continue;
    const Value* satoshis = output.get("satoshis");
    if (satoshis == nullptr) continue;
    if (satoshis->isInt()) {
      total += BigInt(satoshis->asInt());
    } else if (satoshis->isText()) {
      if (std::optional<BigInt> parsed = BigInt::tryParse(satoshis->asText())) total += *parsed;
    }
  }
  return total;
}

// Keeps the order of the list and drops entries that are not maps, so the result can be shorter
// than the input.
std::vector<ValueMap> mapsOf(const ValueList& list) {
  std::vector<ValueMap> maps;
  for (const Value& v : list) {
    if (v.isMap()) maps.push_back(v.asMap());
  }
  return maps;
}

// True when the read model holds a row of every address for the wallet.
Future<bool> allAddressesStored(std::shared_ptr<ReadModelStorage> storage, std::string walletId,
                                std::vector<std::string> addresses) {
  Future<AddressPresence> checking = storage->checkAddresses(std::move(walletId), std::move(addresses));
  const AddressPresence presence = co_await checking;
  // One address marked absent makes the answer false. An empty presence map gives true, because
  // `all_of` holds over nothing.
  co_return std::all_of(presence.begin(), presence.end(), [](const auto& entry) { return entry.second; });
}

// True when the read model holds the wallet's row of the transaction.
Future<bool> transactionStored(std::shared_ptr<ReadModelStorage> storage, std::string walletId, std::string txid) {
  // `getTransaction` takes the txid first and the wallet second, the reverse of this function's
  // parameters. Both are strings, so the compiler would not catch a swap.
  Future<std::optional<BitcoinTransaction>> reading = storage->getTransaction(std::move(txid), std::move(walletId));
  const std::optional<BitcoinTransaction> row = co_await reading;
  co_return row.has_value();
}

// Decides whether an accepted payment counts as seen by the network, which is what lets
// `answerReceivedPayment` mark its invoice paid. The comparison is exact and case-sensitive; a
// status outside these three counts as not seen.
bool isOnNetwork(const std::string& status) {
  return status == "SEEN_ON_NETWORK" || status == "SEEN_MULTIPLE_NODES" || status == "MINED";
}

}  // namespace coordinator_transaction_requests_detail

namespace txreq = coordinator_transaction_requests_detail;

// ---- broadcasting ----

Future<void> WalletCoordinatorActor::handleBroadcastTransaction(
    std::shared_ptr<const BroadcastTransactionCommand> command) {
  // The coroutine frame holds its own reference to the actor, because `config_` and `emitEvent`
  // are used again after the suspension, when the caller's reference may be gone.
  auto keepAlive = shared_from_this();
  std::string txid;
  try {
    // The txid is computed from the hex itself before ARC is asked, so every later event can name
    // the transaction. When the hex does not parse there is no txid to report, and ARC is not
    // contacted.
    txid = bsv::Transaction::fromHex(command->txHex).txid();
  } catch (const std::exception& e) {
    emitEvent(std::make_shared<TransactionBroadcastEvent>(
        command->requestId, TransactionBroadcastEventFields{
                                .walletId = command->walletId, .success = false, .error = "Not a transaction: " + errorText(e)}));
    co_return;
  }
  runtime::MessagePtr answer;
  // Set when the ask itself fails, as opposed to an answer that reports a failed broadcast. The
  // two cases get different error texts below.
  std::optional<std::string> unanswered;
  try {
    // Thrown inside the try so that an absent actor takes the same path as an ask that fails: the
    // requester gets an event with the reason instead of an exception leaving the handler.
    if (!config_.arcActor) throw StateError("The ARC actor is not running");
    auto broadcast = std::make_shared<BroadcastTransactionMessage>(BroadcastTransactionMessageFields{
        .walletId = command->walletId, .rawTxHex = command->txHex, .txid = txid, .retryOnFailure = true});
    Future<runtime::MessagePtr> asking = config_.arcActor->ask(std::move(broadcast), config_.transactionBroadcastTimeout);
    answer = co_await asking;
  } catch (const std::exception& e) {
    unanswered = errorText(e);
  }
  TransactionBroadcastEventFields fields{.walletId = command->walletId, .txid = txid};
  // This test has to come first: after a failed ask `answer` is still null, both casts would yield
  // null, and the last branch would report a wrong kind of answer instead of the real reason.
  if (unanswered) {
    fields.error = "ARC did not answer the broadcast of " + txid + ": " + *unanswered;
  } else if (dynamic_cast<const BroadcastSuccessMessage*>(answer.get()) != nullptr) {
    fields.success = true;
  } else if (const auto* failed = dynamic_cast<const BroadcastFailedMessage*>(answer.get())) {
    fields.error = "The broadcast of " + txid + " failed: " + failed->error;
  } else {
    fields.error = "ARC answered the broadcast with " + runtime::payloadTypeName(answer.get());
  }
  emitEvent(std::make_shared<TransactionBroadcastEvent>(command->requestId, std::move(fields)));
}

// ---- importing ----

Future<void> WalletCoordinatorActor::handleImportTransaction(std::shared_ptr<const ImportTransactionCommand> command) {
  // Parsing and the proof check run synchronously, before the handler returns, so a package that
  // fails either one is answered at once and leaves no pending entry behind.
  std::shared_ptr<const BEEF> beef;
  std::string txid;
  try {
    auto parsed = std::make_shared<BEEF>(BEEF::parse(command->beef));
    txid = txreq::subjectTxidOf(*parsed);
    beef = std::move(parsed);
  } catch (const std::exception& e) {
    emitEvent(std::make_shared<TransactionImportedEvent>(
        command->requestId, TransactionImportedEventFields{.walletId = command->walletId,
                                                           .success = false,
                                                           .error = "Failed to parse BEEF: " + errorText(e)}));
    return makeReadyFuture();
  }
  // Checked before any address is recorded, so a package refused here has changed nothing in the
  // wallet.
  if (!beef->carriesProofOf(txid)) {
    emitEvent(std::make_shared<TransactionImportedEvent>(
        command->requestId,
        TransactionImportedEventFields{
            .walletId = command->walletId,
            .txid = txid,
            .success = false,
            .error = "An import must carry the merkle proof of the transaction it imports, and " + txid +
                     " has none. A payment from a counterparty is received with ValidateBEEFCommand."}));
    return makeReadyFuture();
  }
  // With no derivations there is nothing to wait for and the package goes to the SPV actor within
  // this call. An exception from `receiveImport` then leaves the handler directly rather than
  // through `runDetached`.
  if (command->type42Derivations.empty()) {
    receiveImport(*command, txid, std::move(beef));
    return makeReadyFuture();
  }
  // The recording runs beside later messages; its outcome leaves as events.
  Future<void> recording = recordHandedAddressesThenImport(command, txid, std::move(beef));
  runDetached(command, std::move(recording));
  return makeReadyFuture();
}

// Holds the package back until `recordHandedAddresses` returns none, meaning the wallet accepted
// the addresses and the read model shows those it journaled. A returned text ends the import with
// a failed event, and the SPV actor does not see the package.
Future<void> WalletCoordinatorActor::recordHandedAddressesThenImport(
    std::shared_ptr<const ImportTransactionCommand> command, std::string txid, std::shared_ptr<const BEEF> beef) {
  auto keepAlive = shared_from_this();
  Future<std::optional<std::string>> recording = recordHandedAddresses(command->walletId, command->type42Derivations);
  const std::optional<std::string> refused = co_await recording;
  if (refused) {
    emitEvent(std::make_shared<TransactionImportedEvent>(
        command->requestId, TransactionImportedEventFields{
                                .walletId = command->walletId, .txid = txid, .success = false, .error = *refused}));
    co_return;
  }
  receiveImport(*command, txid, std::move(beef));
}

// Registers the import under a fresh key and hands the package to the SPV actor. Nothing is
// awaited: the answer arrives as a later message, and `handleSPVValidationResult` uses the key to
// find the wallet and the requester again.
void WalletCoordinatorActor::receiveImport(const ImportTransactionCommand& command, const std::string& txid,
                                           std::shared_ptr<const BEEF> beef) {
  logger_.info("Importing transaction " + txid + " for wallet " + command.walletId);
  // Tested before the entry is stored; otherwise an entry would stay in `pendingReceives_` with no
  // answer coming to remove it.
  if (!config_.spvActor) throw StateError("The SPV actor is not running");
  // The coordinator makes its own key because the command's request id may be absent or repeated.
  // If the counter stood at 4, this import becomes "receive-5".
  const std::string key = "receive-" + std::to_string(++receiveCount_);
  // Stored before the message is sent, so the answer finds it. `answersPayment = false` is what
  // later routes the result to `emitTransactionImported` instead of `answerReceivedPayment`.
  pendingReceives_[key] = PendingReceive{
      .walletId = command.walletId, .answersPayment = false, .invoiceId = std::nullopt, .requestId = command.requestId};
  // The message's `requestId` carries the key made above, not the requester's own id, which stays
  // in the pending entry. A missing counterparty is sent as an empty string.
  config_.spvActor->tell(std::make_shared<ReceiveTransactionMessage>(
                             ReceiveTransactionFields{.txid = txid,
                                                      .beef = std::move(beef),
                                                      .fromCounterparty = command.fromCounterparty.value_or(""),
                                                      .walletId = command.walletId,
                                                      .requestId = key,
                                                      .memo = command.memo}),
                         self_);
}

// ---- recording handed-over addresses ----

Future<std::optional<std::string>> WalletCoordinatorActor::recordHandedAddresses(
    std::string walletId, std::vector<Type42Derivation> derivations) {
  // None means success in this method and a text means refusal, so a caller with nothing to record
  // may go straight on.
  if (derivations.empty()) co_return std::nullopt;
  auto keepAlive = shared_from_this();
  std::optional<std::string> outcome;
  try {
    auto record = std::make_shared<const wallet::RecordType42AddressesCommand>(
        walletId, wallet::RecordType42AddressesFields{.derivations = std::move(derivations)});
    // The wallet's answer says which addresses it journaled, but the read model is updated
    // separately. That is why a successful answer is still followed by a wait for the projection.
    Future<std::shared_ptr<const Type42AddressesRecordedResponse>> asking =
        askWallet<Type42AddressesRecordedResponse>(
            config_.walletManager, std::make_shared<WalletCommandMessage>(walletId, record),
            config_.transactionWalletAskTimeout);
    const std::shared_ptr<const Type42AddressesRecordedResponse> answer = co_await asking;
    if (!answer->success) {
      // An answer that succeeded with an empty `journaled` list matches neither branch: there is
      // no event to wait for, and the outcome stays none.
      outcome = "The wallet did not record the type-42 addresses: " + answer->error.value_or("");
    } else if (!answer->journaled.empty()) {
      std::shared_ptr<ReadModelStorage> storage = config_.storage;
      const std::vector<std::string> addresses = answer->journaled;
      // For journaled addresses a1, a2, a3 the matcher waits for the event of a3 alone, which
      // relies on events being applied in the order of the list. The stored-rows check, in
      // contrast, requires all three. `back()` is valid because this branch has a non-empty list.
      const std::string last = addresses.back();
      // Both callbacks capture copies rather than `this` or references, so they do not depend on
      // how long the actor or this frame lives.
      auto alreadyApplied = [storage, walletId, addresses] {
        return txreq::allAddressesStored(storage, walletId, addresses);
      };
      auto matches = [walletId, last](const runtime::EventPtr& event) {
        const auto* recorded = dynamic_cast<const Type42AddressRecordedEvent*>(event.get());
        return recorded != nullptr && recorded->walletId() == walletId && recorded->address == last;
      };
      Future<std::optional<std::string>> waiting =
          awaitProjectionApplied(config_.walletProjection, std::move(alreadyApplied), std::move(matches));
      // The text that comes back is the reason the wait failed. The addresses are in the wallet's
      // journal by then, so the message says they were recorded and blames the read model.
      const std::optional<std::string> reason = co_await waiting;
      if (reason) outcome = "The type-42 addresses were recorded, but the read model did not apply them: " + *reason;
    }
  } catch (const std::exception& e) {
    // A failed ask, a wrong kind of answer or a failing read all become a text here, which leaves
    // the callers a single form of failure to handle.
    outcome = "Recording the handed-over addresses failed: " + errorText(e);
  }
  co_return outcome;
}

// ---- validating a counterparty's package ----

Future<void> WalletCoordinatorActor::handleValidateBEEF(std::shared_ptr<const ValidateBEEFCommand> command) {
  if (command->type42Derivations.empty()) {
    validateBEEF(*command);
    return makeReadyFuture();
  }
  // The recording runs beside later messages; its outcome leaves as events.
  Future<void> recording = recordType42AddressesThenValidate(command);
  runDetached(command, std::move(recording));
  return makeReadyFuture();
}

// Begins the two-step check of a received payment: the structural check is asked for here, and
// `handleBEEFValidationResult` starts the full one when it passes.
void WalletCoordinatorActor::validateBEEF(const ValidateBEEFCommand& command) {
  logger_.info("Validating BEEF for wallet " + command.walletId);
  const std::string validationId = "beef-validation-" + std::to_string(++beefValidationCount_);
  if (!config_.spvActor) throw StateError("The SPV actor is not running");
  // The package hex, counterparty and memo are kept because the second step needs them and takes
  // them from this entry, not from the structural answer. The entry is stored before the message
  // goes out so that the answer can find it.
  pendingBeefValidations_[validationId] = PendingBeefValidation{.walletId = command.walletId,
                                                                .beefHex = command.beef,
                                                                .invoiceId = command.invoiceId,
                                                                .fromCounterparty = command.fromCounterparty,
                                                                .memo = command.memo,
                                                                .requestId = command.requestId};
  // `self_` is passed as the sender so that the answer comes back to this actor; `validationId` is
  // what ties it to the entry above.
  config_.spvActor->tell(std::make_shared<ValidateBEEFMessage>(command.beef, command.walletId, validationId), self_);
}

// The package is validated only after the addresses are recorded and visible in the read model. If
// that is refused, the payment is answered as invalid with the reason, and no validation is
// started.
Future<void> WalletCoordinatorActor::recordType42AddressesThenValidate(
    std::shared_ptr<const ValidateBEEFCommand> command) {
  auto keepAlive = shared_from_this();
  Future<std::optional<std::string>> recording = recordHandedAddresses(command->walletId, command->type42Derivations);
  const std::optional<std::string> refused = co_await recording;
  if (!refused) {
    validateBEEF(*command);
    co_return;
  }
  // The txid is filled in on a best-effort basis: a package that cannot be read leaves it empty,
  // while the error still explains the refused addresses.
  emitEvent(std::make_shared<BEEFValidationResultEvent>(
      command->requestId, BEEFValidationResultEventFields{.walletId = command->walletId,
                                                          .invoiceId = command->invoiceId,
                                                          .txid = txreq::subjectTxidOfHex(command->beef),
                                                          .valid = false,
                                                          .error = *refused}));
}

// ---- the SPV actor's answers ----

Future<void> WalletCoordinatorActor::handleBEEFValidationResult(std::shared_ptr<const BEEFValidationResult> result) {
  logger_.info(std::string("BEEF validation result: valid=") + (result->valid ? "true" : "false") +
               " wallet=" + result->walletId);
  // An id without an entry, such as a second answer to the same validation, is passed on with the
  // values of the result itself and no request id, since no requester is known for it.
  auto found = pendingBeefValidations_.find(result->validationId);
  if (found == pendingBeefValidations_.end()) {
    emitEvent(std::make_shared<BEEFValidationResultEvent>(
        std::nullopt,
        BEEFValidationResultEventFields{.walletId = result->walletId, .valid = result->valid, .error = result->error}));
    return makeReadyFuture();
  }
  // Taken out of the map before the erase, which invalidates `found`. Removing the entry now means
  // one answer uses it up, whether the package passed or not.
  const PendingBeefValidation pending = std::move(found->second);
  pendingBeefValidations_.erase(found);
  if (!result->valid) {
    emitEvent(std::make_shared<BEEFValidationResultEvent>(
        pending.requestId,
        BEEFValidationResultEventFields{.walletId = pending.walletId,
                                        .invoiceId = pending.invoiceId,
                                        .valid = false,
                                        .error = result->error.value_or("BEEF structural validation failed")}));
    return makeReadyFuture();
  }
  // Collects a failure of the hand-over to the full check, so that the requester is told by an
  // event even though the structural check passed.
  std::optional<std::string> unreadable;
  try {
    if (!config_.spvActor) throw StateError("The SPV actor is not running");
    const Bytes bytes = hexDecode(pending.beefHex);
    auto beef = std::make_shared<const BEEF>(BEEF::parse(bytes));
    // The index `size() - 1` is evaluated only when the package has a transaction; an empty one
    // goes on under the text "unknown".
    const std::string txid =
        beef->transactions.empty() ? std::string("unknown") : bsv::toHex(beef->txidOfMember(beef->transactions.size() - 1));
    // Uses the same counter as `receiveImport`, because both fill `pendingReceives_`. An import
    // that took "receive-5" is followed by a payment under "receive-6", so neither overwrites the
    // other.
    const std::string key = "receive-" + std::to_string(++receiveCount_);
    // `answersPayment = true` makes the final result go to `answerReceivedPayment`, which submits
    // an unmined payment and answers with the invoice.
    pendingReceives_[key] = PendingReceive{
        .walletId = pending.walletId, .answersPayment = true, .invoiceId = pending.invoiceId, .requestId = pending.requestId};
    config_.spvActor->tell(std::make_shared<ReceiveTransactionMessage>(
                               ReceiveTransactionFields{.txid = txid,
                                                        .beef = std::move(beef),
                                                        .fromCounterparty = pending.fromCounterparty.value_or(""),
                                                        .walletId = pending.walletId,
                                                        .invoiceId = pending.invoiceId,
                                                        .requestId = key,
                                                        .memo = pending.memo}),
                           self_);
  } catch (const std::exception& e) {
    unreadable = errorText(e);
  }
  if (unreadable) {
    emitEvent(std::make_shared<BEEFValidationResultEvent>(
        pending.requestId, BEEFValidationResultEventFields{
                               .walletId = pending.walletId,
                               .invoiceId = pending.invoiceId,
                               .valid = false,
                               .error = "Failed to parse BEEF for SPV validation: " + *unreadable}));
  }
  return makeReadyFuture();
}

Future<void> WalletCoordinatorActor::handleSPVValidationResult(std::shared_ptr<const SPVValidationResult> result) {
  logger_.info("SPV validation result: txid=" + result->txid + " valid=" + (result->valid ? "true" : "false"));
  // The proof adapter completes its own receive checks; the answer below
  // goes ahead either way.
  if (config_.proofAdapter) config_.proofAdapter->handleReceiveResult(result);
  // Stays empty when the result carries no key or one that is not pending. The choices below then
  // fall back on what the result says about itself.
  std::optional<PendingReceive> receive;
  if (result->requestId) {
    auto found = pendingReceives_.find(*result->requestId);
    if (found != pendingReceives_.end()) {
      // Copied, not moved, because the entry may have to serve again. A first result for
      // "receive-7" with `awaitingHeader` set leaves it in place; the final one finds it once more
      // and erases it.
      receive = found->second;
      // A result still waiting for its header is followed by a final one.
      if (!result->awaitingHeader) pendingReceives_.erase(found);
    }
  }
  // What was noted at the request takes precedence over the result's own target wallet.
  const std::optional<std::string> walletId = receive ? std::optional<std::string>(receive->walletId) : result->targetWalletId;
  // Without a pending entry, an invoice id or a subject without its own proof marks a payment. A
  // result with no invoice whose subject carries its proof is treated as an import.
  const bool asPayment = receive ? receive->answersPayment : (result->invoiceId.has_value() || !result->subjectCarriesProof);
  const std::optional<std::string> requestId = receive ? receive->requestId : std::nullopt;
  if (asPayment) {
    if (walletId) {
      const std::optional<std::string> invoiceId = receive && receive->invoiceId ? receive->invoiceId : result->invoiceId;
      // Detached because answering waits for the read model and possibly for ARC. The handler
      // returns meanwhile, so the actor can process other messages, including the accepted notice
      // for this very payment.
      Future<void> answering = answerReceivedPayment(result, *walletId, invoiceId, requestId);
      runDetached(result, std::move(answering));
    }
    return makeReadyFuture();
  }
  // An import still waiting for its header is not announced; its pending entry was kept, so the
  // final result can do it. A payment differs: it was answered above, with `awaitingHeader` set in
  // its event.
  if (result->awaitingHeader) return makeReadyFuture();
  // Goes out as soon as the check is final, without waiting for the read model; the import's own
  // event follows from the detached step below.
  emitEvent(std::make_shared<SPVValidationResultEvent>(
      SPVValidationResultEventFields{.txid = result->txid, .valid = result->valid}));
  if (result->targetWalletId) {
    Future<void> announcing = emitTransactionImported(result, requestId);
    runDetached(result, std::move(announcing));
  }
  return makeReadyFuture();
}

// Completes with none once the read model shows the wallet's transaction, or with the reason it
// does not. Imports and received payments both wait through here.
Future<std::optional<std::string>> WalletCoordinatorActor::awaitImportApplied(std::string walletId, std::string txid) {
  std::shared_ptr<ReadModelStorage> storage = config_.storage;
  auto alreadyApplied = [storage, walletId, txid] { return txreq::transactionStored(storage, walletId, txid); };
  auto matches = [walletId, txid](const runtime::EventPtr& event) {
    // The `wallet::` qualifier matters: the unqualified name means the coordinator's own published
    // event, which is not the one the projection applies.
    const auto* imported = dynamic_cast<const wallet::TransactionImportedEvent*>(event.get());
    return imported != nullptr && imported->walletId() == walletId && imported->txid == txid;
  };
  return awaitProjectionApplied(config_.walletProjection, std::move(alreadyApplied), std::move(matches));
}

// Announces an import after a final check. A valid one first waits for the read model, so that a
// listener reacting to a successful event can already read the transaction.
Future<void> WalletCoordinatorActor::emitTransactionImported(std::shared_ptr<const SPVValidationResult> result,
                                                             std::optional<std::string> requestId) {
  auto keepAlive = shared_from_this();
  const std::string walletId = result->targetWalletId.value_or("");
  std::optional<std::string> lag;
  // An invalid transaction has nothing to be applied, so it is announced without a wait.
  if (result->valid) {
    std::optional<std::string> unexpected;
    try {
      Future<std::optional<std::string>> waiting = awaitImportApplied(walletId, result->txid);
      const std::optional<std::string> reason = co_await waiting;
      if (reason) {
        lag = "Imported transaction " + result->txid + " was validated but the wallet read model failed to apply it: " +
              *reason;
      }
    } catch (const std::exception& e) {
      unexpected = errorText(e);
    }
    if (unexpected) {
      lag = "Unexpected error awaiting projection persistence for " + result->txid + ": " + *unexpected;
    }
    if (lag) logger_.warning(*lag);
  }
  // Success needs both a valid check and an applied read model, and a lag text takes precedence
  // over the validation error. The counts come from the result either way: two outputs of 600 and
  // 400 give `utxosCreated` 2 and `totalValueReceived` "1000", even when the read model lagged.
  emitEvent(std::make_shared<TransactionImportedEvent>(
      requestId, TransactionImportedEventFields{.walletId = walletId,
                                                .txid = result->txid,
                                                .success = result->valid && !lag,
                                                .utxosCreated = static_cast<std::int64_t>(result->spendableUTXOs.size()),
                                                .totalValueReceived = txreq::totalSatoshisOf(result->spendableUTXOs).toString(),
                                                .error = lag ? lag : result->validationError}));
}

// Answers one received payment with one of several endings: invalid, mined within the package, not
// stored, or submitted to ARC. Each ending emits one event and returns.
Future<void> WalletCoordinatorActor::answerReceivedPayment(std::shared_ptr<const SPVValidationResult> result,
                                                           std::string walletId, std::optional<std::string> invoiceId,
                                                           std::optional<std::string> requestId) {
  auto keepAlive = shared_from_this();
  const std::string txid = result->txid;
  // `valid` starts as false, so the early endings need to fill in only their errors.
  BEEFValidationResultEventFields fields{.walletId = walletId,
                                         .invoiceId = invoiceId,
                                         .txid = txid,
                                         .valid = false,
                                         .awaitingHeader = result->awaitingHeader};
  if (!result->valid) {
    fields.error = result->validationError.value_or("SPV validation failed");
    emitEvent(std::make_shared<BEEFValidationResultEvent>(requestId, std::move(fields)));
    co_return;
  }
  // A read model failure does not end the method. It is remembered, makes `valid` false in the
  // answer, and still lets the invoice be marked or the payment be submitted.
  std::optional<std::string> readModelError;
  {
    // A returned reason and a thrown error are folded into one text, since both mean the same to
    // the requester: the payment passed its check but cannot be read yet.
    std::optional<std::string> reason;
    try {
      Future<std::optional<std::string>> waiting = awaitImportApplied(walletId, txid);
      reason = co_await waiting;
    } catch (const std::exception& e) {
      reason = errorText(e);
    }
    if (reason) {
      readModelError = "Payment " + txid + " was validated but the wallet read model failed to apply it: " + *reason;
    }
  }
  const bool found = !readModelError;
  // Looks for this txid among the proven transactions; a proof for an ancestor alone does not make
  // the payment itself mined.
  const bool minedInPackage =
      std::any_of(result->provenTransactions.begin(), result->provenTransactions.end(),
                  [&txid](const ProvenTransaction& proven) { return proven.txid == txid; });
  // A mined payment needs no submission, so ARC is not asked and the invoice is marked straight
  // away.
  if (minedInPackage) {
    Future<std::optional<std::string>> marking = markInvoicePaid(result, "MINED");
    const std::optional<std::string> notMarked = co_await marking;
    fields.valid = found;
    // A failed marking does not make the payment invalid: with the read model up to date and the
    // marking refused, the event has `valid` true together with that refusal as its error.
    fields.error = readModelError ? readModelError : notMarked;
    fields.networkStatus = "MINED";
    if (found) fields.spendableUTXOs = txreq::mapsOf(result->spendableUTXOs);
    emitEvent(std::make_shared<BEEFValidationResultEvent>(requestId, std::move(fields)));
    co_return;
  }
  // Read again even after a failed wait, because the row supplies the raw hex to submit. If it has
  // appeared by now, the submission goes ahead although `readModelError` is set.
  std::shared_ptr<ReadModelStorage> storage = config_.storage;
  Future<std::optional<BitcoinTransaction>> reading = storage->getTransaction(txid, walletId);
  const std::optional<BitcoinTransaction> row = co_await reading;
  if (!row || row->rawHex.empty()) {
    fields.error = readModelError.value_or("Payment " + txid + " is not stored");
    fields.broadcastError = "not submitted: the wallet does not hold the transaction";
    emitEvent(std::make_shared<BEEFValidationResultEvent>(requestId, std::move(fields)));
    co_return;
  }
  runtime::MessagePtr answer;
  std::optional<std::string> unanswered;
  // Kept while the ask runs, so an accepted notice that arrives meanwhile
  // finds the payment.
  paymentsAtNetwork_[txid] = PaymentAtNetwork{.invoiceId = invoiceId, .requestId = requestId, .walletId = walletId};
  try {
    // Inside the try, so an absent actor becomes a `broadcastError` and the code below still
    // removes the entry and answers the requester.
    if (!config_.arcActor) throw StateError("The ARC actor is not running");
    // Unlike a plain broadcast, this carries the whole package beside the raw transaction and
    // names this actor as the listener for a later accepted notice.
    auto submission = std::make_shared<BroadcastTransactionMessage>(BroadcastTransactionMessageFields{
        .walletId = walletId,
        .rawTxHex = row->rawHex,
        .txid = txid,
        .retryOnFailure = true,
        .beefHex = result->beefHex,
        .acceptedListener = self_});
    Future<runtime::MessagePtr> asking = config_.arcActor->ask(std::move(submission), config_.transactionBroadcastTimeout);
    answer = co_await asking;
  } catch (const std::exception& e) {
    unanswered = errorText(e);
  }
  // Reached after an answer and after a failed ask alike, because the catch does not leave the
  // method. The entry therefore lasts just as long as the ask.
  paymentsAtNetwork_.erase(txid);
  // Validity rests on the SPV check and the read model, not on the network. A payment that ARC
  // rejects can be `valid` with a `broadcastError`.
  fields.valid = found;
  if (found) fields.spendableUTXOs = txreq::mapsOf(result->spendableUTXOs);
  if (unanswered) {
    fields.error = readModelError;
    fields.broadcastError = "ARC did not answer the submission: " + *unanswered;
  } else if (const auto* success = dynamic_cast<const BroadcastSuccessMessage*>(answer.get())) {
    std::optional<std::string> notMarked;
    // ARC may accept a transaction that the network has not been seen to hold yet. The event then
    // says `broadcasted` with that status, and the invoice is not marked here.
    if (txreq::isOnNetwork(success->networkStatus)) {
      const std::string status = success->networkStatus;
      // The outputs are awaited before the invoice is marked, so the order of these two steps
      // matters.
      Future<void> outputs = awaitPaymentOutputs(walletId, txid, result->spendableUTXOs);
      co_await outputs;
      Future<std::optional<std::string>> marking = markInvoicePaid(result, status);
      notMarked = co_await marking;
    }
    fields.error = readModelError ? readModelError : notMarked;
    fields.broadcasted = true;
    fields.networkStatus = success->networkStatus;
  } else if (const auto* failed = dynamic_cast<const BroadcastFailedMessage*>(answer.get())) {
    // A refusal by ARC goes into `broadcastError`, while `error` is left for the read model, so a
    // listener can tell the two apart.
    fields.error = readModelError;
    fields.networkStatus = failed->networkStatus;
    fields.broadcastError = failed->error;
  } else {
    fields.error = readModelError;
    fields.broadcastError = "ARC answered the submission with " + runtime::payloadTypeName(answer.get());
  }
  emitEvent(std::make_shared<BEEFValidationResultEvent>(requestId, std::move(fields)));
}

// ---- exporting ----

Future<void> WalletCoordinatorActor::handleExportTransaction(std::shared_ptr<const ExportTransactionQuery> query) {
  // Turns whatever `exportTransaction` throws into a failed event. Its refusals emit their own
  // event and return normally, so `failure` stays empty and no second event follows them.
  auto keepAlive = shared_from_this();
  std::optional<std::string> failure;
  try {
    Future<void> exporting = exportTransaction(query);
    co_await exporting;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    emitEvent(std::make_shared<TransactionExportedEvent>(
        query->requestId, TransactionExportedEventFields{.walletId = query->walletId,
                                                         .txid = query->txid,
                                                         .success = false,
                                                         .error = "Exporting " + query->txid + " failed: " + *failure}));
  }
}

Future<void> WalletCoordinatorActor::exportTransaction(std::shared_ptr<const ExportTransactionQuery> query) {
  auto keepAlive = shared_from_this();
  // These references stay valid across the suspensions because `query` is a by-value parameter,
  // which the coroutine frame keeps alive.
  const std::string& txid = query->txid;
  const std::string& walletId = query->walletId;
  const auto refuse = [&](std::string text) {
    emitEvent(std::make_shared<TransactionExportedEvent>(
        query->requestId,
        TransactionExportedEventFields{.walletId = walletId, .txid = txid, .success = false, .error = std::move(text)}));
  };
  std::shared_ptr<ReadModelStorage> storage = config_.storage;
  Future<std::optional<BitcoinTransaction>> reading = storage->getTransaction(txid, walletId);
  const std::optional<BitcoinTransaction> row = co_await reading;
  // The wallet's ownership is settled here because the ancestor search below is given a txid and
  // no wallet.
  if (!row) {
    refuse("Transaction " + txid + " is not a transaction of wallet " + walletId);
    co_return;
  }
  const AncestorChainService ancestors(storage);
  Future<AncestorChainResult> collecting = ancestors.collectAncestorChainForUtxos({txid});
  const AncestorChainResult chain = co_await collecting;
  if (!chain.success) {
    refuse("Transaction " + txid + " cannot be proven: " + chain.error.value_or(""));
    co_return;
  }
  // A successful chain does not mean the subject itself is mined. For an unmined transaction with
  // a mined parent, the proof's txid is the parent's and `proven` is false: it is refused with
  // `requireProof` and exported without it.
  const bool proven = std::any_of(chain.merkleProofs.begin(), chain.merkleProofs.end(),
                                  [&txid](const MerkleProof& proof) { return proof.txid() == txid; });
  if (query->requireProof && !proven) {
    refuse("Transaction " + txid +
           " has no merkle proof verified on our header chain yet; it can be exported once it is mined and its proof "
           "is held");
    co_return;
  }
  const Bytes beef = AncestorChainService::buildBeef(chain.transactions, {}, chain.merkleProofs).serialize();
  // The wallet is given the raw transaction and finds which of the outputs pay type-42
  // destinations, so the recipient can be handed the derivations along with the package.
  auto lookup = std::make_shared<const LookupType42AddressesCommand>(walletId,
                                                                     LookupType42AddressesFields{.rawHex = row->rawHex});
  Future<std::shared_ptr<const Type42AddressesResponse>> asking = askWallet<Type42AddressesResponse>(
      config_.walletManager, std::make_shared<WalletCommandMessage>(walletId, lookup), config_.transactionWalletAskTimeout);
  const std::shared_ptr<const Type42AddressesResponse> destinations = co_await asking;
  // Refused rather than exported without the list, because the recipient would otherwise get a
  // package with no hint that derivations are missing.
  if (!destinations->success) {
    refuse("The wallet did not say which type-42 destinations " + txid + " pays: " + destinations->error.value_or(""));
    co_return;
  }
  // Several addresses can share a derivation, and each is listed once, at its first occurrence: A
  // with d1, B with d2 and C with d1 give d1, d2. No destinations at all give an empty list and
  // still a successful export.
  std::vector<Type42Derivation> derivations;
  for (const auto& [address, derivation] : destinations->derivations) {
    if (std::find(derivations.begin(), derivations.end(), derivation) == derivations.end()) {
      derivations.push_back(derivation);
    }
  }
  emitEvent(std::make_shared<TransactionExportedEvent>(
      query->requestId, TransactionExportedEventFields{.walletId = walletId,
                                                       .txid = txid,
                                                       .success = true,
                                                       .beef = beef,
                                                       .type42Derivations = std::move(derivations)}));
}

}  // namespace qm::wallet::coordinator
