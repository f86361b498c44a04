// The coordinator's wallet life-cycle requests: creating, importing,
// deleting and renaming a wallet.
//
// A creation, deletion or renaming counts as done only once the wallet read
// model shows it (the projection barrier), so whoever gets the reply can read
// the change back at once; a change journaled but not yet shown is reported
// as failed with its own sentence, although it stands. An import answers
// when the import reports its end. One import of a wallet runs at a time: a
// request for a wallet whose import runs joins it (nothing new starts, the
// running import's events are the wallet's for everyone who follows it) and
// is answered with its end, so that every request still gets exactly one
// reply while the end is published once. A failed import's end says whether
// the wallet is made, so that a history that failed is not taken for a
// wallet that failed.

#include <exception>
#include <utility>

#include "platform/async/future.h"
#include "platform/log/errors.h"
#include "runtime/actor_ref.h"
#include "wallet/actors/coordinator_wallet_ask.h"
#include "wallet/actors/projection_barrier.h"
#include "wallet/actors/wallet_coordinator_actor.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_lifecycle.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet::coordinator {

namespace coordinator_wallet_requests_detail {

// Answers whether the read model has a row for the wallet. The arguments are taken by value
// because the coroutine outlives the call that started it. A failed read leaves as an exception
// and is not turned into false; failImport depends on that to tell "absent" from "not known".
Future<bool> walletRowExists(std::shared_ptr<ReadModelStorage> storage, std::string walletId) {
  Future<std::optional<Value>> reading = storage->getWallet(std::move(walletId));
  const std::optional<Value> row = co_await reading;
  co_return row.has_value();
}

// The condition a deletion waits for. A read that throws is not taken for a missing row, so a
// storage failure cannot pass for a finished deletion.
Future<bool> walletRowGone(std::shared_ptr<ReadModelStorage> storage, std::string walletId) {
  Future<std::optional<Value>> reading = storage->getWallet(std::move(walletId));
  const std::optional<Value> row = co_await reading;
  co_return !row.has_value();
}

// The condition a renaming waits for. A missing row, a row that is no map, or a name that is
// absent or not text counts as not renamed, so an odd row answers false where reading it blindly
// would fail.
Future<bool> walletRowNamed(std::shared_ptr<ReadModelStorage> storage, std::string walletId, std::string name) {
  Future<std::optional<Value>> reading = storage->getWallet(std::move(walletId));
  const std::optional<Value> row = co_await reading;
  if (!row || !row->isMap()) co_return false;
  const Value* stored = row->get("name");
  co_return stored != nullptr && stored->isText() && stored->asText() == name;
}

// A key given as empty text is no key.
bool given(const std::optional<crypto::SecretBytes>& key) { return key && !key->empty(); }

// Builds the test by which the projection barrier knows the event it waits for: the class must be
// E and the wallet the given one. A null event fails the cast and so does not match. The id is
// owned by the closure, which outlives this call.
template <class E>
std::function<bool(const runtime::EventPtr&)> eventOfWallet(std::string walletId) {
  return [walletId = std::move(walletId)](const runtime::EventPtr& event) {
    const auto* typed = dynamic_cast<const E*>(event.get());
    return typed != nullptr && typed->walletId() == walletId;
  };
}

}  // namespace coordinator_wallet_requests_detail

namespace wrd = coordinator_wallet_requests_detail;

// ---- creating a wallet ----

Future<void> WalletCoordinatorActor::handleCreateWallet(std::shared_ptr<const CreateWalletCommand> command) {
  // Holds the actor for as long as the coroutine is suspended. A member coroutine keeps just the
  // bare this pointer, so without this reference the actor could be gone when the answer arrives.
  // The other coroutines of the actor here do the same.
  auto keepAlive = shared_from_this();
  logger_.info("Creating wallet " + command->walletId);
  CreateWalletMessageFields fields;
  fields.walletId = command->walletId;
  fields.walletName = command->walletName;
  fields.mnemonic = command->mnemonic;
  fields.wif = command->wif;
  fields.xpriv = command->xpriv;
  if (command->walletMetadata) fields.walletMetadata = Value(*command->walletMetadata);
  auto message = std::make_shared<const CreateWalletMessage>(std::move(fields));
  Future<WalletCreation> creating = createWallet(std::move(message));
  const WalletCreation result = co_await creating;
  // Success is the absence of an error text. The kept and unknown flags go along so that the
  // receiver can tell a refused creation from one that stands but is not shown yet, and from one
  // whose outcome nobody reported.
  emitEvent(std::make_shared<WalletCreatedEvent>(command->requestId,
                                                 WalletCreatedEventFields{.walletId = command->walletId,
                                                                          .rootAddress = result.rootAddress,
                                                                          .success = !result.error,
                                                                          .error = result.error,
                                                                          .walletKept = result.kept,
                                                                          .walletUnknown = result.unknown}));
}

// Creates the wallet and waits until the read model shows it. Failures of the ask and of the
// barrier come back as values: an ask that failed sets unknown, a refusal by the manager sets
// neither flag, and a wallet that was made but is not shown sets kept together with its root
// address.
Future<WalletCoordinatorActor::WalletCreation> WalletCoordinatorActor::createWallet(
    std::shared_ptr<const CreateWalletMessage> message) {
  auto keepAlive = shared_from_this();
  const std::string walletId = message->walletId;
  std::shared_ptr<const WalletCreatedMessage> answer;
  std::optional<std::string> askFailure;
  try {
    Future<std::shared_ptr<const WalletCreatedMessage>> asking =
        askWallet<WalletCreatedMessage>(config_.walletManager, message, config_.walletLifecycleAskTimeout);
    answer = co_await asking;
  } catch (const std::exception& e) {
    askFailure = errorText(e);
  }
  // No answer says nothing of what the manager did with the creation.
  if (askFailure) {
    co_return WalletCreation{.error = "Creating wallet " + walletId + " failed: " + *askFailure, .unknown = true};
  }
  logger_.info("Wallet created: " + walletId + " success=" + (answer->success ? "true" : "false"));
  if (!answer->success) {
    co_return WalletCreation{.error = answer->error.value_or("The wallet refused the creation"),
                             .rootAddress = answer->rootAddress};
  }
  // Done as soon as the manager confirms, ahead of the barrier, so a wallet whose row is late is
  // the fallback all the same.
  if (config_.channelAdapter) config_.channelAdapter->setFallbackWallet(walletId);

  std::optional<std::string> notApplied;
  std::optional<std::string> barrierFailure;
  try {
    // Thrown inside the try on purpose: by now the wallet exists, so a missing projection has to
    // be reported as a barrier failure with kept set and not as a failed creation.
    if (!config_.walletProjection) throw StateError("The wallet projection is not running");
    std::shared_ptr<ReadModelStorage> storage = config_.storage;
    // The barrier is given a check of the row and a test for the event. The storage pointer is
    // captured by value because the check may run after this frame has suspended. The result is
    // empty once the change is shown and holds the reason otherwise.
    Future<std::optional<std::string>> waiting = awaitProjectionApplied(
        config_.walletProjection, [storage, walletId] { return wrd::walletRowExists(storage, walletId); },
        wrd::eventOfWallet<wallet::WalletCreatedEvent>(walletId));
    notApplied = co_await waiting;
  } catch (const std::exception& e) {
    barrierFailure = errorText(e);
  }
  if (barrierFailure) {
    const std::string error = "Unexpected error awaiting projection persistence for wallet " + walletId + ": " +
                              *barrierFailure;
    logger_.warning(error, *barrierFailure);
    co_return WalletCreation{.error = error, .rootAddress = answer->rootAddress, .kept = true};
  }
  if (notApplied) {
    const std::string error =
        "Wallet " + walletId + " was created but the wallet read model failed to apply it: " + *notApplied;
    logger_.warning(error);
    co_return WalletCreation{.error = error, .rootAddress = answer->rootAddress, .kept = true};
  }
  co_return WalletCreation{.rootAddress = answer->rootAddress};
}

// ---- importing a wallet ----

Future<void> WalletCoordinatorActor::handleImportWallet(std::shared_ptr<const ImportWalletCommand> command) {
  auto keepAlive = shared_from_this();
  const std::string walletId = command->walletId;
  const std::string requestId = command->requestId;
  logger_.info("Importing wallet " + walletId);
  if (auto running = importSubscriptions_.find(walletId); running != importSubscriptions_.end()) {
    // One import of a wallet at a time: this request follows the running
    // one, whose events are the wallet's, and gets its end as its answer.
    logger_.info("An import of wallet " + walletId + " runs already; request " + requestId + " follows it");
    // The follower's own keys and options are not looked at. If A runs and B arrives, joined holds
    // B; at the end finishImport publishes the event under A's id and completes B's waiter with
    // the same fields.
    running->second.joined.push_back(requestId);
    co_return;
  }
  // An empty key counts as not given, and the xpriv wins when both keys are present. A resumed
  // import needs neither, which is why the check below lets it through.
  const bool fromXpriv = wrd::given(command->xpriv);
  const bool fromWif = wrd::given(command->wif);
  if (!command->resume && !fromXpriv && !fromWif) {
    Future<void> refusing = failImport(requestId, walletId, "No import key provided (xpriv, wif, or mnemonic required)",
                                       std::nullopt);
    co_await refusing;
    co_return;
  }
  // Two things are needed: the notification stream, without which the end of the import would
  // never be heard, and the starter for the chosen way. A resume with nothing but importFromXpriv
  // configured is therefore refused.
  const bool available = config_.importNotifications.has_value() &&
                         (command->resume ? static_cast<bool>(config_.resumeImport)
                          : fromXpriv     ? static_cast<bool>(config_.importFromXpriv)
                                          : static_cast<bool>(config_.importFromWif));
  if (!available) {
    Future<void> refusing = failImport(
        requestId, walletId, "Importing a wallet needs a blockchain data source, and none was configured", std::nullopt);
    co_await refusing;
    co_return;
  }

  // A co_await is not allowed inside a catch block, so the text is carried out of it and the
  // failure is answered afterwards.
  std::optional<std::string> startFailure;
  try {
    // The callback holds the actor weakly, so that the notification stream does not keep it alive.
    // Once the actor is gone, lock() gives null and the notification is dropped.
    const std::weak_ptr<WalletCoordinatorActor> weak = weak_from_this();
    // Listening and the entry in the map come before the start, so a notification sent while the
    // import is starting is not lost. The stream is shared between wallets, hence the comparison
    // of ids in the callback.
    auto subscription = std::make_shared<StreamSubscription<WalletImportNotificationPtr>>(
        config_.importNotifications->listen([weak, walletId, requestId](const WalletImportNotificationPtr& n) {
          if (!n || n->notifiedWalletId() != walletId) return;
          if (auto self = weak.lock()) self->onImportNotification(requestId, n);
        }));
    // The entry does double duty: it owns the subscription, and its presence marks the wallet as
    // being imported, for later import requests as well as for a deletion.
    importSubscriptions_[walletId] = ImportInProgress{.requestId = requestId, .subscription = std::move(subscription)};

    // Awaiting the starter reports a failure to start. The reply to a started import is not sent
    // from here but from onImportNotification, when the completed or failed notification arrives.
    if (command->resume) {
      ResumedImport resumed{.walletId = walletId,
                            .walletName = command->walletName,
                            .networkType = command->networkType,
                            .addressGapLimit = command->gapLimit,
                            .addresses = command->addresses};
      Future<void> starting = config_.resumeImport(std::move(resumed));
      co_await starting;
    } else if (fromXpriv) {
      XprivImport xprivImport{.walletId = walletId,
                              .walletName = command->walletName,
                              .xpriv = *command->xpriv,
                              .networkType = command->networkType,
                              .addressGapLimit = command->gapLimit,
                              .lockKeyWifs = command->lockKeyWifs,
                              .deferHistory = command->deferHistory};
      Future<void> starting = config_.importFromXpriv(std::move(xprivImport));
      co_await starting;
    } else {
      WifImport wifImport{.walletId = walletId,
                          .walletName = command->walletName,
                          .wif = *command->wif,
                          .networkType = command->networkType,
                          .deferHistory = command->deferHistory};
      Future<void> starting = config_.importFromWif(std::move(wifImport));
      co_await starting;
    }
  } catch (const std::exception& e) {
    startFailure = errorText(e);
  }
  if (startFailure) {
    // Unsubscribing first keeps a failure notification of the same import from producing a second
    // end. The map entry stays until finishImport, so a request that arrives while failImport
    // reads the storage still joins and is answered.
    stopFollowingImport(walletId, requestId);
    Future<void> failing = failImport(requestId, walletId, *startFailure, std::nullopt);
    co_await failing;
  }
}

// Translates the notifications of a running import into coordinator events. Progress, queue and
// confirmation notices are passed on under the wallet id alone; the failed and completed notices
// end the import and carry the request id on to the reply.
void WalletCoordinatorActor::onImportNotification(const std::string& requestId,
                                                  const WalletImportNotificationPtr& notification) {
  const std::string& walletId = notification->notifiedWalletId();
  if (const auto* progress = dynamic_cast<const WalletImportProgressEvent*>(notification.get())) {
    emitEvent(std::make_shared<ImportProgressEvent>(ImportProgressEventFields{
        .walletId = walletId,
        .phase = progress->phase,
        .step = progress->step,
        .progress = progress->progress,
        .message = progress->message,
        .addressesFound = progress->addressesFound,
        .totalAddresses = progress->totalAddresses,
        .addressesLookedUp = progress->addressesLookedUp,
        .transactionsProcessed = progress->transactionsProcessed,
        .totalTransactions = progress->totalTransactions}));
  } else if (const auto* queued = dynamic_cast<const WalletImportQueuedEvent*>(notification.get())) {
    emitEvent(std::make_shared<ImportQueuedEvent>(
        ImportQueuedEventFields{.walletId = walletId, .behindWalletId = queued->behindWalletId}));
  } else if (const auto* tx = dynamic_cast<const WalletImportTransactionConfirmedEvent*>(notification.get())) {
    emitEvent(std::make_shared<ImportTransactionConfirmedEvent>(
        ImportTransactionConfirmedEventFields{.walletId = walletId, .txid = tx->txid, .success = true}));
  } else if (const auto* coin = dynamic_cast<const WalletImportUTXOConfirmedEvent*>(notification.get())) {
    emitEvent(std::make_shared<ImportUTXOConfirmedEvent>(
        ImportUTXOConfirmedEventFields{.walletId = walletId, .txid = coin->txid, .vout = coin->vout, .success = true}));
  } else if (const auto* failed = dynamic_cast<const WalletImportFailedEvent*>(notification.get())) {
    // The id is a reference into the notification, so it is copied before the subscription that
    // delivers the notification is cancelled.
    const std::string walletOf = walletId;
    stopFollowingImport(walletOf, requestId);
    // A stream callback cannot await, so the ending runs on by itself. That works because
    // failImport owns its arguments and holds the actor alive.
    unawaited(failImport(requestId, walletOf, failed->error, failed->errorCode));
  } else if (auto completed = std::dynamic_pointer_cast<const WalletImportCompletedEvent>(notification)) {
    stopFollowingImport(completed->walletId, requestId);
    unawaited(completeImport(requestId, std::move(completed)));
  }
}

// Ends a successful import after offering the wallet its unmined payments. The map entry remains
// during that check, so a request arriving meanwhile joins this import and does not start another.
// With 12 recorded transactions and 2 payments taken, the reply counts 14.
Future<void> WalletCoordinatorActor::completeImport(std::string requestId,
                                                    std::shared_ptr<const WalletImportCompletedEvent> completed) {
  auto keepAlive = shared_from_this();
  // The payments on their way that the wallet took are transactions it
  // recorded, as the mined ones are.
  std::int64_t taken = 0;
  try {
    Future<std::int64_t> checking = checkUnminedPayments(completed->walletId, completed->unminedPaymentBeefs);
    taken = co_await checking;
  } catch (const std::exception& e) {
    // The import itself succeeded; payments left unchecked are found by a
    // later scan.
    logger_.warning("Checking the unmined payments of wallet " + completed->walletId + " failed: " + errorText(e));
  }
  finishImport(requestId, ImportCompleteEventFields{.walletId = completed->walletId,
                                                    .success = true,
                                                    .addressCount = completed->addressCount,
                                                    .addressesLookedUp = completed->addressesLookedUp,
                                                    .transactionCount = completed->transactionCount + taken,
                                                    .transactionsSkipped = completed->transactionsSkipped,
                                                    .transactionsFailed = completed->transactionsFailed,
                                                    .missCause = completed->missCause,
                                                    .historyDeferred = completed->historyDeferred});
}

// Works out what is left of the wallet before reporting the failure. A row found gives kept, no
// row gives neither flag, and a read that throws gives unknown. The arguments are taken by value
// because onImportNotification does not wait for this coroutine.
Future<void> WalletCoordinatorActor::failImport(std::string requestId, std::string walletId, std::string error,
                                                std::optional<OlvaneErrorCode> code) {
  auto keepAlive = shared_from_this();
  bool kept = false;
  bool unknown = false;
  if (config_.storage) {
    try {
      Future<bool> finding = wrd::walletRowExists(config_.storage, walletId);
      kept = co_await finding;
    } catch (const std::exception& e) {
      // A read that failed is no absence: the answer says that it is not
      // known, so that what the wallet owes is not ended for it.
      unknown = true;
      logger_.warning("Whether wallet " + walletId + " is made was not read: " + errorText(e));
    }
  }
  finishImport(requestId, ImportCompleteEventFields{.walletId = walletId,
                                                    .success = false,
                                                    .error = std::move(error),
                                                    .errorCode = code,
                                                    .walletKept = kept,
                                                    .walletUnknown = unknown});
}

// Closes the import and answers everyone who asked for it. It also serves requests refused before
// they got an entry; for those the lookup finds nothing of theirs and just the event is emitted.
void WalletCoordinatorActor::finishImport(const std::string& requestId, ImportCompleteEventFields fields) {
  std::vector<std::string> joined;
  // The request id is compared as well as the wallet, so the end of one request cannot remove an
  // entry that belongs to another.
  if (auto it = importSubscriptions_.find(fields.walletId); it != importSubscriptions_.end() &&
                                                             it->second.requestId == requestId) {
    if (it->second.subscription) it->second.subscription->cancel();
    joined = std::move(it->second.joined);
    importSubscriptions_.erase(it);
  }
  emitEvent(std::make_shared<ImportCompleteEvent>(requestId, fields));
  for (const std::string& follower : joined) {
    // Followers are completed directly and not through emitEvent, which keeps the end from being
    // published again for each of them. A follower whose waiter is no longer registered is passed
    // over.
    if (auto waiter = awaitedReplies_.find(follower); waiter != awaitedReplies_.end()) {
      // The completer is moved out and its entry erased before it is completed. Code that runs on
      // completion may change awaitedReplies_, and the iterator would no longer be good.
      Completer<CoordinatorEventPtr> answered = std::move(waiter->second);
      awaitedReplies_.erase(waiter);
      answered.complete(std::make_shared<ImportCompleteEvent>(follower, fields));
    }
  }
}

// Sends the packages one after another to the coordinator itself and counts the valid ones. It
// must not be awaited from a message handler: the handler would hold the mailbox that has to
// deliver the validation it waits for. completeImport may await it because it is started from the
// stream callback.
Future<std::int64_t> WalletCoordinatorActor::checkUnminedPayments(std::string walletId,
                                                                  std::vector<std::string> beefs) {
  auto keepAlive = shared_from_this();
  std::int64_t taken = 0;
  for (const std::string& beef : beefs) {
    // The counter belongs to the actor and not to this call, so scans of different wallets that
    // overlap cannot share an id.
    const std::string requestId = "scan-unmined-" + std::to_string(++unminedScanCount_);
    CoordinatorEventPtr reply;
    std::optional<std::string> failure;
    try {
      // Registered before the command is told, so the reply finds its waiter.
      Future<CoordinatorEventPtr> waiting = awaitReply(requestId);
      if (!stopped_ && self_) {
        // The validation of a received package, through the coordinator's
        // own mailbox: one validation at a time, like every other.
        ValidateBEEFCommandFields fields{.walletId = walletId, .beef = beef};
        self_->tell(std::make_shared<const ValidateBEEFCommand>(std::move(fields), requestId), self_);
      }
      // The limit applies to a single package. Three packages without an answer take three times
      // the limit before the import's end is reported.
      Future<CoordinatorEventPtr> limited = qm::timeout(waiting, config_.unminedPaymentTimeout);
      reply = co_await limited;
      // A reply of another class is a failure too: its own failure text is used if it has one,
      // else its type name. A null reply reads as "no answer".
      if (!std::dynamic_pointer_cast<const BEEFValidationResultEvent>(reply)) {
        failure = reply ? reply->requestFailure().value_or(reply->typeName()) : "no answer";
      }
    } catch (const std::exception& e) {
      failure = errorText(e);
    }
    if (failure) {
      // Drops the waiter, so that one which timed out does not stay registered. The loop then goes
      // on, since one payment that was not taken says nothing about the others.
      forgetReply(requestId);
      logger_.info("An unmined payment to wallet " + walletId + " was not taken: " + *failure);
      continue;
    }
    // The cast needs no check: with failure empty, the reply was found above to be of this class.
    // An invalid payment is simply not counted.
    if (static_cast<const BEEFValidationResultEvent&>(*reply).valid) ++taken;
  }
  if (!beefs.empty()) {
    logger_.info(std::to_string(taken) + " of " + std::to_string(beefs.size()) + " unmined payment(s) taken by wallet " +
                 walletId);
  }
  co_return taken;
}

// Cancels the subscription but leaves the map entry, so the wallet still counts as importing and
// joined requests are kept until finishImport. A request that does not own the entry changes
// nothing.
void WalletCoordinatorActor::stopFollowingImport(const std::string& walletId, const std::string& requestId) {
  auto it = importSubscriptions_.find(walletId);
  if (it == importSubscriptions_.end() || it->second.requestId != requestId) return;
  if (it->second.subscription) it->second.subscription->cancel();
}

void WalletCoordinatorActor::cancelImports() {
  // The map is emptied before the first cancel, so anything a cancellation sets off finds no
  // import registered and cannot disturb the loop. The clear gives the moved-from map a definite
  // state.
  auto imports = std::move(importSubscriptions_);
  importSubscriptions_.clear();
  for (auto& [walletId, running] : imports) {
    if (running.subscription) running.subscription->cancel();
  }
}

// ---- deleting a wallet ----

Future<void> WalletCoordinatorActor::handleDeleteWallet(std::shared_ptr<const DeleteWalletCommand> command) {
  auto keepAlive = shared_from_this();
  const std::string walletId = command->walletId;
  logger_.info("Deleting wallet " + walletId);
  if (config_.cancelImport && importSubscriptions_.count(walletId) != 0) {
    // An import of a deleted wallet must not go on writing into it, nor end
    // as if it had brought the wallet in.
    logger_.info("Ending the import of wallet " + walletId + ", which is being deleted");
    // A failure to end the import is logged and the deletion goes on, as the user asked for the
    // wallet to go.
    try {
      config_.cancelImport(walletId);
    } catch (const std::exception& e) {
      logger_.warning("The import of wallet " + walletId + " was not ended: " + errorText(e));
    }
  }
  std::optional<std::string> failure;
  std::optional<std::string> notApplied;
  bool deletedBefore = false;
  try {
    if (!config_.walletProjection) throw StateError("The wallet projection is not running");
    // The barrier goes first, so a deletion applied while the wallet answers
    // is not missed.
    std::shared_ptr<ReadModelStorage> storage = config_.storage;
    // The barrier waits for the opposite of a creation: the row must be missing, or the deletion
    // event of this wallet must come by.
    Future<std::optional<std::string>> barrier = awaitProjectionApplied(
        config_.walletProjection, [storage, walletId] { return wrd::walletRowGone(storage, walletId); },
        wrd::eventOfWallet<wallet::WalletDeletedEvent>(walletId));
    DeleteWalletFields fields;
    // An empty reason leaves the field at its default and does not overwrite it with empty text.
    if (!command->reason.empty()) fields.reason = command->reason;
    auto deletion = std::make_shared<const WalletCommandMessage>(
        walletId, std::make_shared<const wallet::DeleteWalletCommand>(walletId, std::move(fields)));
    Future<std::shared_ptr<const WalletDeletedResponse>> asking =
        askWallet<WalletDeletedResponse>(config_.walletManager, std::move(deletion), config_.walletLifecycleAskTimeout);
    co_await asking;  // on failure the barrier runs on, its outcome ignored
    notApplied = co_await barrier;
  } catch (const StateError& e) {
    // An earlier deletion is recognised by its exact sentence. That depends on failureText handing
    // on the aggregate's error unchanged, so a prefix added there or a rewording in one place
    // would turn this case into a plain failure. The StateError handler has to stand before the
    // general one to see it.
    deletedBefore = e.message() == WalletLifecycle::alreadyDeletedText(walletId);
    if (!deletedBefore) failure = errorText(e);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (deletedBefore) {
    // Its deletion is journaled already, and the rows that show it (written
    // back by a restore, say) go as the deletion's own would have taken
    // them: the wallet is deleted, as asked.
    logger_.info("Wallet " + walletId + " is deleted already; its rows that show it go");
    // No event will follow for a deletion journaled earlier, so the rows are removed directly and
    // without a barrier. If this works, failure is still empty and the reply says success; if not,
    // the reply carries the storage error.
    try {
      if (!config_.storage) throw StateError("The read model is not running");
      Future<void> removing = config_.storage->deleteWallet(walletId);
      co_await removing;
    } catch (const std::exception& e) {
      failure = errorText(e);
    }
  }
  WalletDeletedEventFields reply{.walletId = walletId, .success = true};
  // A failure takes precedence over a late read model. The second text says that the deletion
  // stands, so a caller does not take it for a wallet that is still there.
  if (failure) {
    reply.success = false;
    reply.error = "Deleting wallet " + walletId + " failed: " + *failure;
  } else if (notApplied) {
    reply.success = false;
    reply.error = "Deleted and journaled, but the read model has not applied it yet: " + *notApplied;
  }
  emitEvent(std::make_shared<WalletDeletedEvent>(command->requestId, std::move(reply)));
}

// ---- renaming a wallet ----

Future<void> WalletCoordinatorActor::handleRenameWallet(std::shared_ptr<const RenameWalletCommand> command) {
  auto keepAlive = shared_from_this();
  const std::string walletId = command->walletId;
  const std::string name = command->name;
  std::optional<std::string> failure;
  std::optional<std::string> notApplied;
  try {
    std::shared_ptr<ReadModelStorage> storage = config_.storage;
    // Checked first because the command below is told without waiting for a reply: for an unknown
    // wallet the barrier would have nothing to wait for. The early reply returns at once, so the
    // request is not answered a second time at the end.
    Future<bool> finding = wrd::walletRowExists(storage, walletId);
    if (!co_await finding) {
      emitEvent(std::make_shared<WalletRenamedEvent>(
          command->requestId,
          WalletRenamedEventFields{.walletId = walletId, .success = false, .error = "No wallet " + walletId}));
      co_return;
    }
    // A tell does not go through askPartnerAnswer, which makes this check for an ask, so a missing
    // manager is caught here before the pointer is used.
    if (!config_.walletManager) throw StateError("The wallet manager is not running");
    if (!config_.walletProjection) throw StateError("The wallet projection is not running");
    // Told, not asked: the read model is the answer that counts. A refusal
    // comes back to the coordinator as a wallet failure and is published.
    config_.walletManager->tell(
        std::make_shared<const WalletCommandMessage>(
            walletId, std::make_shared<const UpdateWalletConfigurationCommand>(
                          walletId, UpdateWalletConfigurationFields{.newName = name})),
        self_);
    // Both conditions include the new name. Another configuration change of the same wallet, or a
    // row still holding the old name, therefore does not end the wait. The row check holds from
    // the start when the wallet already bears the name.
    Future<std::optional<std::string>> barrier = awaitProjectionApplied(
        config_.walletProjection, [storage, walletId, name] { return wrd::walletRowNamed(storage, walletId, name); },
        [walletId, name](const runtime::EventPtr& event) {
          const auto* updated = dynamic_cast<const WalletConfigurationUpdatedEvent*>(event.get());
          return updated != nullptr && updated->walletId() == walletId && updated->newName == name;
        });
    notApplied = co_await barrier;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  WalletRenamedEventFields reply{.walletId = walletId, .success = true};
  // The failure text is passed on as it stands, while a change that the read model did not show
  // gets a sentence of its own, so the two can be told apart in the reply.
  if (failure) {
    reply.success = false;
    reply.error = *failure;
  } else if (notApplied) {
    reply.success = false;
    reply.error = "The new name was not stored: " + *notApplied;
  }
  emitEvent(std::make_shared<WalletRenamedEvent>(command->requestId, std::move(reply)));
}

}  // namespace qm::wallet::coordinator
