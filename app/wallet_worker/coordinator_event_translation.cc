/*
 * Turns the coordinator library's events into the worker's own messages and sends them through the
 * target. translateCoordinatorEvent is the entry: it logs the event and runs translateOne, a chain
 * of type tests in which the first match handles the event and returns. Some branches need data
 * held in EventTranslationState, such as a wallet's name or the archive behind an invoice, and
 * take the entry out as they use it. Channel events go on to the target's channelWork callback,
 * some events end in the log, and an exception abandons that one event without reaching the
 * caller.
 */
#include "app/wallet_worker/coordinator_event_translation.h"

#include <exception>
#include <utility>
#include <vector>

#include "app/models/olvane_error_codes.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/channel_messages.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/key_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/value/base64.h"
#include "runtime/actor_message.h"

namespace qm::app::worker {
namespace {

namespace lib = wallet::coordinator;

Logger& translationLog() { return Logger::get(kWorkerCoordinatorLogger); }

// Returns null when the event isn't a T. dynamic_cast also accepts classes derived from T, so if
// one event type derives from another, translateOne has to test the derived one first. The pointer
// borrows the event and owns nothing.
template <class T>
const T* eventAs(const lib::CoordinatorEvent& event) {
  return dynamic_cast<const T*>(&event);
}

// M is named by the caller, which fixes the parameter type and lets the keys be written as a
// braced list of designated initializers. Fields left out of the list keep the defaults of the
// Keys struct. The message is built const, so those who share it can't alter it through the
// pointer. It fits messages that are constructed from their keys alone.
template <class M>
void translationSend(EventTranslationTarget& target, typename M::Keys keys) {
  target.send(std::make_shared<const M>(std::move(keys)));
}

// A derivation's map form with its text entries, in order.
TextMap translationTextMap(const Value& map) {
  TextMap out;
  if (!map.isMap()) return out;
  // Entries that aren't text are dropped silently: {"a": "x", "n": 5, "b": "y"} gives a and b, in
  // the order the map yields them. A value that is no map at all has already given an empty
  // result.
  for (const auto& [key, value] : map.asMap()) {
    if (value.isText()) out.emplace_back(key, value.asText());
  }
  return out;
}

// Turns an absent value into empty text; from then on a receiver can't tell absent from empty.
std::string translationAfterEvent(const std::optional<std::string>& value) { return value.value_or(std::string()); }

// The wallet id of a pending-create entry, taken out; empty text when none.
std::string takeCreateName(EventTranslationState& state, const std::string& walletId) {
  auto it = state.pendingCreateNames.find(walletId);
  if (it == state.pendingCreateNames.end()) return {};
  // Moved out before the erase, which destroys the entry and invalidates the iterator. A second
  // call for the same wallet id finds nothing and returns empty text.
  std::string name = std::move(it->second);
  state.pendingCreateNames.erase(it);
  return name;
}

// Tells whether the request was pending and removes it in the same step, so a request can be
// claimed once. An absent id returns false and leaves the state untouched.
bool takeInvoiceRequest(EventTranslationState& state, const std::optional<std::string>& requestId) {
  if (!requestId) return false;
  return state.pendingInvoiceRequests.erase(*requestId) > 0;
}

// The translation of one event; throws what a failed step throws.
void translateOne(const lib::CoordinatorEventPtr& eventPtr, EventTranslationTarget& target) {
  const lib::CoordinatorEvent& event = *eventPtr;
  EventTranslationState& state = target.state;
  Logger& log = translationLog();

  // Names with lib:: are the coordinator's events; the same names without it are the worker's
  // messages. Both kinds of WalletCreatedEvent meet in this branch, so the prefix matters.
  if (const auto* e = eventAs<lib::WalletCreatedEvent>(event)) {
    // Taken before success is looked at, so a failed create clears its pending entry too and its
    // message still carries the name.
    std::string name = takeCreateName(state, e->walletId);
    // Set ahead of the send, so code that runs inside send already finds the new wallet active. A
    // failed create leaves the active wallet as it was.
    if (e->success) target.activeWalletId = e->walletId;
    translationSend<WalletCreatedEvent>(target, {.walletId = e->walletId,
                                                 .walletName = std::move(name),
                                                 .rootAddress = e->rootAddress,
                                                 .success = e->success,
                                                 .error = e->error,
                                                 .walletKept = e->walletKept,
                                                 .walletUnknown = e->walletUnknown});
    return;
  }
  if (const auto* e = eventAs<lib::ImportCompleteEvent>(event)) {
    // erase returns the number of entries removed, so this line both reads the scan mark and
    // clears it, for a failed import as well. With the wallet marked, a successful import leaves
    // the active wallet alone; without the mark it makes the imported wallet the active one.
    const bool wasScan = state.scanImports.erase(e->walletId) > 0;
    if (e->success && !wasScan) target.activeWalletId = e->walletId;
    // Counts are passed on as the library reports them, whether or not the import succeeded. The
    // error code is the one translated value, worked out from the library's code together with the
    // error text.
    translationSend<WalletImportCompletedEvent>(target, {.walletId = e->walletId,
                                                         .success = e->success,
                                                         .error = e->error,
                                                         .errorCode = errorCodeOfOlvane(e->errorCode, e->error),
                                                         .addressCount = e->addressCount,
                                                         .addressesLookedUp = e->addressesLookedUp,
                                                         .transactionCount = e->transactionCount,
                                                         .transactionsSkipped = e->transactionsSkipped,
                                                         .transactionsFailed = e->transactionsFailed,
                                                         .missCause = e->missCause,
                                                         .historyDeferred = e->historyDeferred,
                                                         .walletKept = e->walletKept,
                                                         .walletUnknown = e->walletUnknown});
    return;
  }
  if (const auto* e = eventAs<lib::ImportProgressEvent>(event)) {
    translationSend<WalletImportProgressEvent>(target, {.walletId = e->walletId,
                                                        .phase = e->phase,
                                                        .step = e->step,
                                                        .message = e->message,
                                                        .progress = e->progress,
                                                        .addressesFound = e->addressesFound,
                                                        .totalAddresses = e->totalAddresses,
                                                        .addressesLookedUp = e->addressesLookedUp,
                                                        .transactionsProcessed = e->transactionsProcessed,
                                                        .totalTransactions = e->totalTransactions});
    return;
  }
  if (const auto* e = eventAs<lib::ImportQueuedEvent>(event)) {
    translationSend<WalletImportQueuedEvent>(target, {.walletId = e->walletId, .behindWalletId = e->behindWalletId});
    return;
  }
  if (const auto* e = eventAs<lib::ImportTransactionConfirmedEvent>(event)) {
    // No success flag is read from the library's event: its arrival is the confirmation, hence the
    // constant true. The UTXO branch below does the same and adds vout, because a transaction id
    // alone doesn't identify one output.
    translationSend<WalletImportTransactionConfirmedEvent>(
        target, {.walletId = e->walletId, .txid = e->txid, .success = true});
    return;
  }
  if (const auto* e = eventAs<lib::ImportUTXOConfirmedEvent>(event)) {
    translationSend<WalletImportUTXOConfirmedEvent>(
        target, {.walletId = e->walletId, .txid = e->txid, .vout = e->vout, .success = true});
    return;
  }
  if (const auto* e = eventAs<lib::BalanceUpdatedEvent>(event)) {
    // The amounts leave as text from toString, not as numbers, so a receiver has to parse them
    // before doing arithmetic.
    translationSend<BalanceUpdatedEvent>(target, {.walletId = e->walletId,
                                                  .confirmedBalance = e->confirmedBalance.toString(),
                                                  .unconfirmedBalance = e->unconfirmedBalance.toString(),
                                                  .totalBalance = e->totalBalance.toString(),
                                                  .pendingBalance = e->pendingBalance.toString(),
                                                  .watchOnlyBalance = e->watchOnlyBalance.toString(),
                                                  .reservedBalance = e->reservedBalance.toString()});
    return;
  }
  if (const auto* e = eventAs<lib::TransactionConfirmedEvent>(event)) {
    translationSend<TransactionConfirmedEvent>(
        target, {.walletId = e->walletId, .txid = e->txid, .blockHeight = e->blockHeight});
    return;
  }
  if (const auto* e = eventAs<lib::TransactionConfirmationRevertedEvent>(event)) {
    // Logged as a warning besides being sent, because it takes back a confirmation: a receiver
    // that acted on TransactionConfirmedEvent for this txid has to undo that.
    log.warning("[WalletCoordinator] ⚠️ Confirmation reverted: tx=" + e->txid +
                " height=" + std::to_string(e->blockHeight) + " reason=" + e->reason);
    translationSend<TransactionConfirmationRevertedEvent>(target, {.walletId = e->walletId,
                                                                   .txid = e->txid,
                                                                   .blockHeight = e->blockHeight,
                                                                   .blockHash = e->blockHash,
                                                                   .reason = e->reason});
    return;
  }
  if (const auto* e = eventAs<lib::SPVValidationResultEvent>(event)) {
    // The result stops at the log; no message goes to the target, whether the check passed or not.
    log.info("[WalletCoordinator] SPV result: tx=" + e->txid + " valid=" + (e->valid ? "true" : "false"));
    return;
  }
  if (const auto* e = eventAs<lib::TransactionImportedEvent>(event)) {
    // The message names the transaction by the id held for it in the state, or by the txid if
    // there is none. With "ab12" mapped to "tx-7", the first event for "ab12" reports "tx-7" and
    // uses up the entry; a second one reports "ab12".
    std::string transactionId = e->txid;
    if (auto it = state.importedTransactionIds.find(e->txid); it != state.importedTransactionIds.end()) {
      transactionId = std::move(it->second);
      state.importedTransactionIds.erase(it);
    }
    translationSend<TransactionImportedEvent>(target, {.walletId = e->walletId,
                                                       .transactionId = std::move(transactionId),
                                                       .success = e->success,
                                                       .utxosCreated = e->utxosCreated,
                                                       .totalValueReceived = e->totalValueReceived,
                                                       .error = e->error});
    return;
  }
  if (const auto* e = eventAs<lib::BlockHeadersStoredEvent>(event)) {
    translationSend<BlockHeadersStoredEvent>(target, {.headersStored = e->headersStored,
                                                      .startHeight = e->startHeight,
                                                      .endHeight = e->endHeight,
                                                      .success = e->success,
                                                      .error = e->error});
    return;
  }
  if (const auto* e = eventAs<lib::WatchAddressRegisteredEvent>(event)) {
    translationSend<WatchAddressRegisteredEvent>(
        target, {.walletId = e->walletId, .address = e->address, .success = e->success, .error = e->error});
    return;
  }
  if (const auto* e = eventAs<lib::InvoiceCreatedEvent>(event)) {
    // The result is ignored on purpose of the call's side effect: clearing the pending mark keeps
    // a later ErrorEvent with the same request id from producing a second InvoiceCreatedEvent for
    // a request that has had its answer.
    takeInvoiceRequest(state, e->requestId);
    // An invoice without an expiry is reported as expiring 3600 seconds after the actor clock's
    // current time: translated at 12:00:00, it reads 13:00:00. The value is worked out here for
    // the message, and the library's event isn't changed. An absent description becomes empty
    // text.
    InvoiceCreatedEventKeys keys{.walletId = e->walletId,
                                 .invoiceId = e->invoiceId,
                                 .addresses = e->addresses,
                                 .amount = e->amount,
                                 .expiresAt = e->expiresAt ? e->expiresAt->toIso8601String()
                                                           : (runtime::actorNow() + Duration::seconds(3600))
                                                                 .toIso8601String(),
                                 .description = std::string(translationAfterEvent(e->description)),
                                 .success = e->success,
                                 .error = e->error};
    // Sent directly because this constructor takes the request id beside the keys, and
    // translationSend has no parameter for it.
    target.send(std::make_shared<const InvoiceCreatedEvent>(std::move(keys), e->requestId));
    return;
  }
  if (const auto* e = eventAs<lib::PaymentReadyEvent>(event)) {
    // An invoice listed in timestampInvoices pays for an archive, so its result goes out as
    // TimestampArchiveCompletedEvent and no BEEFCreatedEvent follows. The entry is used up even
    // when the payment failed: another PaymentReadyEvent for the same invoice would take the
    // ordinary path below.
    if (auto it = state.timestampInvoices.find(e->invoiceId); it != state.timestampInvoices.end()) {
      std::string archiveId = std::move(it->second);
      state.timestampInvoices.erase(it);
      // The transaction id is filled in on success alone; on failure it is absent, even if the
      // library's event holds text in txid.
      translationSend<TimestampArchiveCompletedEvent>(
          target, {.archiveId = std::move(archiveId),
                   .transactionId = e->success ? std::optional<std::string>(e->txid) : std::nullopt,
                   .success = e->success,
                   .error = e->error});
      return;
    }
    // On failure the BEEF field is empty text and nothing is encoded, while the txid and the
    // amounts are still passed on. A receiver should therefore look at success before it decodes.
    translationSend<BEEFCreatedEvent>(target, {.invoiceId = e->invoiceId,
                                               .beefBytesBase64 = e->success ? base64Encode(e->beef) : std::string(),
                                               .txid = e->txid,
                                               .amountPaid = e->amount,
                                               .changeAmount = e->changeAmount,
                                               .ancestorCount = e->ancestorCount,
                                               .success = e->success,
                                               .error = e->error,
                                               .errorCode = errorCodeOfOlvane(e->errorCode, e->error)});
    return;
  }
  if (const auto* e = eventAs<lib::PaymentAcceptedEvent>(event)) {
    translationSend<PaymentAcceptedEvent>(target, {.walletId = e->walletId,
                                                   .invoiceId = e->invoiceId,
                                                   .txid = e->txid,
                                                   .networkStatus = e->networkStatus});
    return;
  }
  if (const auto* e = eventAs<lib::BEEFValidationResultEvent>(event)) {
    // Stays empty unless the BEEF is valid and the library lists its spendable outputs. An empty
    // value thus means that no figure was worked out, which is different from a credit of 0.
    std::optional<std::int64_t> credited;
    if (e->valid && e->spendableUTXOs) {
      // creditedOf takes a ValueList, so each output map is copied into a Value first. The list
      // lives until the end of this block, long enough for the pointer passed below.
      ValueList outputs;
      outputs.reserve(e->spendableUTXOs->size());
      for (const ValueMap& output : *e->spendableUTXOs) outputs.emplace_back(output);
      credited = worker::BEEFValidationResultEvent::creditedOf(&outputs, e->txid);
    }
    translationSend<worker::BEEFValidationResultEvent>(target, {.invoiceId = translationAfterEvent(e->invoiceId),
                                                                .walletId = e->walletId,
                                                                .valid = e->valid,
                                                                .txid = e->txid,
                                                                .error = e->error,
                                                                .broadcasted = e->broadcasted,
                                                                .networkStatus = e->networkStatus,
                                                                .broadcastError = e->broadcastError,
                                                                .awaitingHeader = e->awaitingHeader,
                                                                .creditedSats = credited});
    return;
  }
  if (const auto* e = eventAs<lib::BEEFSettledEvent>(event)) {
    translationSend<BEEFSettledEvent>(target, {.walletId = e->walletId,
                                               .txid = e->txid,
                                               .success = e->success,
                                               .error = e->error,
                                               .submittedCount = e->submittedCount,
                                               .skippedCount = e->skippedCount,
                                               .failedCount = e->failedCount,
                                               .failedTxids = e->failedTxids,
                                               .failureErrors = e->failureErrors});
    return;
  }
  if (const auto* e = eventAs<lib::UTXOSplitStartedEvent>(event)) {
    // The library's UTXO split is reported under the Benford message names, both here and for its
    // completion below. A search for one set of names won't find the other.
    translationSend<BenfordSplitStartedEvent>(target, {.walletId = e->walletId,
                                                       .utxoCount = e->utxoCount,
                                                       .targetOutputsPerUtxo = e->targetOutputsPerUtxo});
    return;
  }
  if (const auto* e = eventAs<lib::UTXOSplitCompleteEvent>(event)) {
    translationSend<BenfordSplitCompletedEvent>(target, {.walletId = e->walletId,
                                                         .transactionCount = e->transactionCount,
                                                         .newUtxoCount = e->newUtxoCount,
                                                         .totalFeePaid = e->totalFeePaid,
                                                         .success = e->success,
                                                         .error = e->error,
                                                         .errorCode = errorCodeOfOlvane(e->errorCode, e->error)});
    return;
  }
  if (const auto* e = eventAs<lib::DeferredPaymentStatusEvent>(event)) {
    // walletHasNoRecord singles out one library error, noSuchPayment. With any other error, or
    // none, it is false, so a receiver can tell an unknown payment from a failed lookup without
    // reading the error text.
    translationSend<DeferredPaymentStatusEvent>(
        target, {.walletId = e->walletId,
                 .txid = e->txid,
                 .requestId = e->requestId,
                 .success = e->success,
                 .networkStatus = e->networkStatus,
                 .blockHeight = e->blockHeight,
                 .proofStatus = e->proofStatus,
                 .confirmed = e->confirmed,
                 .error = e->error,
                 .walletHasNoRecord = e->errorCode == wallet::OlvaneErrorCode::noSuchPayment});
    return;
  }
  if (const auto* e = eventAs<lib::DeferredPaymentBroadcastEvent>(event)) {
    translationSend<DeferredPaymentBroadcastEvent>(target, {.walletId = e->walletId,
                                                            .txid = e->txid,
                                                            .requestId = e->requestId,
                                                            .success = e->success,
                                                            .networkStatus = e->networkStatus,
                                                            .confirmed = e->confirmed,
                                                            .willRetry = e->willRetry,
                                                            .error = e->error,
                                                            .competingTxids = e->competingTxids});
    return;
  }
  if (const auto* e = eventAs<lib::DeferredPaymentCancelledEvent>(event)) {
    translationSend<DeferredPaymentCancelledEvent>(target, {.walletId = e->walletId,
                                                            .txid = e->txid,
                                                            .requestId = e->requestId,
                                                            .success = e->success,
                                                            .networkStatus = e->networkStatus,
                                                            .error = e->error});
    return;
  }
  if (const auto* e = eventAs<lib::DeferredPaymentReclaimedEvent>(event)) {
    // Keeps an absent amount absent instead of making it 0. The narrowing to 64 bits leaves ample
    // room for satoshis: 21 million coins are 2,100,000,000,000,000, far below the limit of about
    // 9.2 x 10^18.
    auto whole = [](const std::optional<BigInt>& amount) -> std::optional<std::int64_t> {
      if (!amount) return std::nullopt;
      return amount->toInt64();
    };
    translationSend<DeferredPaymentReclaimedEvent>(target, {.walletId = e->walletId,
                                                            .txid = e->txid,
                                                            .requestId = e->requestId,
                                                            .success = e->success,
                                                            .reclaimTxid = e->reclaimTxid,
                                                            .reclaimedSatoshis = whole(e->reclaimedSatoshis),
                                                            .fee = whole(e->fee),
                                                            .networkStatus = e->networkStatus,
                                                            .competingTxids = e->competingTxids,
                                                            .error = e->error});
    return;
  }
  if (const auto* e = eventAs<lib::Type42DestinationEvent>(event)) {
    // Filled in two steps because the address, derivation and payer key index exist only when the
    // library returned a destination. Without one they keep their defaults, and the message still
    // goes out so that the requester gets its answer.
    Type42DestinationDerivedEventKeys keys{
        .walletId = e->walletId, .requestId = e->requestId, .success = e->success, .error = e->error};
    if (e->destination) {
      keys.address = e->destination->address();
      // The derivation is flattened to text entries, so a field whose value isn't text doesn't
      // reach the receiver.
      keys.derivation = translationTextMap(e->destination->derivation().toMap());
      keys.payerKeyIndex = e->destination->payerKeyIndex();
    }
    translationSend<Type42DestinationDerivedEvent>(target, std::move(keys));
    return;
  }
  if (const auto* e = eventAs<lib::Type42DestinationsRecordedEvent>(event)) {
    // Only the number of addresses is passed on, not the addresses: three recorded addresses give
    // 3. The cast is needed because a braced initializer doesn't allow the implicit narrowing from
    // an unsigned size to a signed 64-bit integer.
    translationSend<Type42DestinationsRecordedEvent>(target,
                                                     {.walletId = e->walletId,
                                                      .requestId = e->requestId,
                                                      .success = e->success,
                                                      .error = e->error,
                                                      .recorded = static_cast<std::int64_t>(e->addresses.size()),
                                                      .skipped = e->skipped,
                                                      .payerKeysUsed = e->payerKeysUsed});
    return;
  }
  if (const auto* e = eventAs<lib::AnchorPublicKeyEvent>(event)) {
    translationSend<AnchorKeyIssuedEvent>(target, {.walletId = e->walletId,
                                                   .requestId = e->requestId,
                                                   .publicKey = e->publicKey,
                                                   .success = e->success,
                                                   .error = e->error});
    return;
  }
  if (const auto* e = eventAs<lib::AnchorSignedEvent>(event)) {
    translationSend<AnchorSignedEvent>(target, {.walletId = e->walletId,
                                                .requestId = e->requestId,
                                                .publicKey = e->publicKey,
                                                .signatureDer = e->signatureDer,
                                                .success = e->success,
                                                .error = e->error});
    return;
  }
  if (const auto* e = eventAs<lib::Brc100KeyOperationEvent>(event)) {
    // The result is optional, so the common fields are set first and the rest only if there is a
    // result. A failed operation still produces a message that carries its request id and error.
    Brc100KeyOperationEventKeys keys{
        .walletId = e->walletId, .requestId = e->requestId, .success = e->success, .error = e->error};
    if (e->result) {
      keys.identityKey = e->result->identityKey;
      keys.publicKey = e->result->publicKey;
      // Tested apart from the result itself, since a result may come without bytes. The field then
      // keeps its default and isn't set to an encoding of nothing.
      if (e->result->bytes) {
        // Base64 makes four characters of every three bytes, with padding, so 32 bytes become 44
        // characters. The text is moved into secretText, which keeps this code from making a
        // further copy of it; keep the move if you edit these lines.
        std::string encoded = base64Encode(*e->result->bytes);
        keys.bytesBase64 = lib::secretText(std::move(encoded));
      }
      keys.valid = e->result->valid;
    }
    translationSend<Brc100KeyOperationEvent>(target, std::move(keys));
    return;
  }
  if (const auto* e = eventAs<lib::TransactionExportedEvent>(event)) {
    // One text map for each derivation, in the library's order, so positions still correspond.
    // Like the single destination above, each map loses entries that aren't text.
    std::vector<TextMap> derivations;
    derivations.reserve(e->type42Derivations.size());
    for (const wallet::Type42Derivation& d : e->type42Derivations) derivations.push_back(translationTextMap(d.toMap()));
    // The library's requestId travels as queryId here. An export without BEEF has an absent
    // beefBase64, not empty text.
    translationSend<TransactionExportedEvent>(
        target, {.walletId = e->walletId,
                 .txid = e->txid,
                 .queryId = e->requestId,
                 .success = e->success,
                 .beefBase64 = e->beef ? std::optional<std::string>(base64Encode(*e->beef)) : std::nullopt,
                 .type42Derivations = std::move(derivations),
                 .error = e->error});
    return;
  }
  if (const auto* e = eventAs<lib::P2PMessageToSendEvent>(event)) {
    // The send to the peer comes first, and only then does the channel work get the same event. If
    // send throws, channelWork isn't called for it.
    translationSend<SendChannelP2PMessage>(
        target, {.targetPeerId = e->peerId, .messageType = e->messageType, .payload = e->payload});
    // The callback may be unset, hence the test. It receives the shared pointer, not the
    // reference, so it can keep the event alive after this function returns.
    if (target.channelWork) target.channelWork(eventPtr);
    return;
  }
  // These four channel events produce no message here: channelWork is their only destination.
  // Without a callback they are dropped, and the return keeps them from being logged as unhandled.
  if (eventAs<lib::ChannelRequestReceivedEvent>(event) != nullptr || eventAs<lib::ChannelOpenedEvent>(event) != nullptr ||
      eventAs<lib::ChannelPaymentEvent>(event) != nullptr || eventAs<lib::ChannelClosedEvent>(event) != nullptr) {
    if (target.channelWork) target.channelWork(eventPtr);
    return;
  }
  if (const auto* e = eventAs<lib::UnfinishedChannelsFoundEvent>(event)) {
    // Joins the ids for a single log line: channels c1 and c2 give "c1, c2". The separator goes in
    // front of each id but the first, so none trails at the end.
    std::string ids;
    for (const lib::UnfinishedChannel& channel : e->channels) {
      if (!ids.empty()) ids += ", ";
      ids += channel.channelId;
    }
    log.warning("[WalletCoordinator] ⚠️ " + std::to_string(e->channels.size()) +
                " unfinished channel(s) found at startup: " + ids);
    return;
  }
  if (const auto* e = eventAs<lib::ErrorEvent>(event)) {
    // The source is put in front of the text, so source "sync" with error "timeout" reads "sync:
    // timeout". Both messages below carry this same text.
    const std::string error = e->source + ": " + e->error;
    // An error that answers a pending invoice request yields two messages: first a failed
    // InvoiceCreatedEvent, so that the requester isn't left waiting, then the general
    // WalletErrorEvent. Any other error yields the second alone.
    if (takeInvoiceRequest(state, e->requestId)) {
      // A failed invoice has no id, no addresses and an amount of 0. Its expiry is the current
      // time, since no lifetime applies, and a wallet id missing from the error becomes empty
      // text.
      InvoiceCreatedEventKeys keys{.walletId = e->walletId.value_or(std::string()),
                                   .invoiceId = {},
                                   .addresses = {},
                                   .amount = BigInt(0),
                                   .expiresAt = runtime::actorNow().toIso8601String(),
                                   .description = std::nullopt,
                                   .success = false,
                                   .error = error};
      target.send(std::make_shared<const InvoiceCreatedEvent>(std::move(keys), e->requestId));
    }
    translationSend<WalletErrorEvent>(target,
                                      {.error = error, .stackTrace = e->stackTrace, .walletId = e->walletId});
    return;
  }
  if (eventAs<lib::WalletDeletedEvent>(event) != nullptr || eventAs<lib::UTXOsReleasedEvent>(event) != nullptr) {
    // The static_cast is valid because the test above admits just these two types, both derived
    // from CoordinatorReply. Adding a type to the test that isn't a CoordinatorReply would break
    // this.
    const auto& reply = static_cast<const lib::CoordinatorReply&>(event);
    if (std::optional<std::string> failure = reply.failure()) {
      const auto* deleted = eventAs<lib::WalletDeletedEvent>(event);
      // If the event isn't a WalletDeletedEvent it must be a UTXOsReleasedEvent, so the second
      // cast can't return null here. A third type in the outer test would make that dereference
      // invalid.
      std::string walletId =
          deleted != nullptr ? deleted->walletId : eventAs<lib::UTXOsReleasedEvent>(event)->walletId;
      // The event's type name leads the text, because a WalletErrorEvent by itself doesn't say
      // which operation failed.
      translationSend<WalletErrorEvent>(target,
                                        {.error = event.typeName() + ": " + *failure, .walletId = std::move(walletId)});
      return;
    }
  }
  // Reached by event types that no branch handles, and also by a WalletDeletedEvent or
  // UTXOsReleasedEvent without a failure, which needs no message. The low level keeps these out of
  // the ordinary log.
  log.fine("[WalletCoordinator] Unhandled coordinator event: " + event.typeName());
}

}  // namespace

// A null event is ignored. No exception from the logging or translation inside the try block
// reaches the caller, so one bad event doesn't stop those after it. Nothing is rolled back,
// though: if send throws, a pending name already taken out stays gone and an active wallet already
// set stays set.
void translateCoordinatorEvent(const wallet::coordinator::CoordinatorEventPtr& event, EventTranslationTarget& target) {
  if (event == nullptr) return;
  Logger& log = translationLog();
  try {
    // The header sync's status is asked for every few seconds
    // (worker_broadcast_handlers.cc): its answers are no news.
    const bool routine = eventAs<lib::HeaderSyncStatusResponse>(*event) != nullptr;
    // Logged before the translation, so that a failure line in the log comes after the type of the
    // event that caused it. Header sync answers go to FINE, the other events to INFO.
    log.log(routine ? Level::FINE : Level::INFO, "[WalletCoordinator] 📢 Coordinator event: " + event->typeName());
    translateOne(event, target);
  } catch (const std::exception& error) {
    // Nothing carries a stack trace here; the error's type stands in for it.
    log.severe("[WalletCoordinator] ❌ Error handling coordinator event: " + errorText(error));
  } catch (...) {
    // Catches what isn't derived from std::exception, which offers no text to log.
    log.severe("[WalletCoordinator] ❌ Error handling coordinator event: Unknown error");
  }
}

}  // namespace qm::app::worker
