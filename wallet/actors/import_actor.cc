// The import actor's frame: the queue that runs one import at a time, the
// four phases, progress, completion, failure and release, the read-model
// barrier and the handling of the wallet aggregate's answers.

#include "wallet/actors/import_actor.h"

#include <exception>
#include <set>
#include <utility>

#include "platform/log/errors.h"
#include "runtime/message_dispatch.h"
#include "wallet/actors/projection_barrier.h"
#include "wallet/chain/address_discovery_service.h"
#include "wallet/chain/blockchain_data_source.h"
#include "wallet/chain/import_share.h"
#include "wallet/chain/transaction_import_service.h"
#include "wallet/chain/unmined_payment_finder.h"
#include "wallet/core/wallet_command.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

namespace {

std::string importCountText(std::int64_t n) { return std::to_string(n); }

}  // namespace

ImportActor::ImportActor(ImportActorDependencies dependencies)
    : deps_(std::move(dependencies)), logger_(Logger::get("ImportActor")) {
  // The data source is shared by all three helpers. The import service must exist before the
  // unmined finder, which is handed the same instance.
  discovery_ = std::make_shared<AddressDiscoveryService>(deps_.dataSource);
  std::shared_ptr<ReadModelStorage> storage = deps_.storage;
  // Captures its own shared pointer to the storage and not this, so the lookup does not depend on
  // the actor's lifetime.
  ImportHeaderLookup headerAt = [storage](std::int64_t height) { return storage->getBlockHeaderByHeight(height); };
  importService_ = std::make_shared<TransactionImportService>(deps_.dataSource, std::move(headerAt),
                                                              /*requireVerifiedHeader=*/false);
  unminedFinder_ = std::make_shared<UnminedPaymentFinder>(deps_.dataSource, importService_, deps_.storage, deps_.clock);
}

ImportActor::~ImportActor() = default;

// Folds six steps into four phases: fetching and recording both read as import, while finalizing
// and done fall out of the switch to finalize. There is no default case, so a new step added
// without its own case would also be reported as finalize.
std::string ImportActor::phaseOf(ImportStep step) {
  switch (step) {
    case ImportStep::opening: return "setup";
    case ImportStep::discovering: return "discovery";
    case ImportStep::fetching:
    case ImportStep::recording: return "import";
    case ImportStep::finalizing:
    case ImportStep::done: break;
  }
  return "finalize";
}

Future<void> ImportActor::onMessage(runtime::MessagePtr message) {
  using Table = runtime::MessageTable<Future<void>(ImportActor&)>;
  // Built once, on the first message, and shared by all import actors. It can be shared because it
  // holds no actor: dispatch passes in the one that received the message.
  static const Table table =
      Table(runtime::UnknownMessage::ignored)
          .on<ImportWalletMessage>(&ImportActor::handleImportWallet)
          .on<LockKeyAddedResponse>(&ImportActor::handleLockKeyAdded)
          .on<TransactionRecordedResponse>(&ImportActor::handleTransactionRecorded)
          .on<UTXOReceivedResponse>(&ImportActor::handleUTXOReceived)
          .on<CancelImportMessage>(&ImportActor::handleCancelImport)
          .on<StopImportsMessage>(&ImportActor::handleStopImports)
          .otherwise([](ImportActor& self, const runtime::Message& unknown) {
            self.logger_.warning("❓ Unknown message type: " + runtime::messageClassName(unknown));
            return makeReadyFuture();
          });
  // A null message is dropped before its class name is read below.
  if (!message) co_return;
  const std::string kind = runtime::messageClassName(*message);
  logger_.fine("📨 ImportActor received message: " + kind);
  // The error text is carried out of the catch block and logged afterwards. A handler that fails
  // with a std::exception therefore costs only its own message, and the returned future still
  // completes normally.
  std::optional<std::string> failure;
  try {
    Future<void> handled = table.dispatch(*this, *message);
    co_await handled;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) logger_.severe("💥 Error handling message: " + *failure, failure);
}

// ---- the aggregate's answers ----

Future<void> ImportActor::handleImportWallet(std::shared_ptr<const ImportWalletMessage> request) {
  // Returns without waiting for the import. The answers that complete pendingLockKey_ and
  // pendingRecordings_, and any cancel or stop, arrive as further messages to this actor while the
  // import is running.
  enqueueImport(std::move(request));
  return makeReadyFuture();
}

Future<void> ImportActor::handleLockKeyAdded(std::shared_ptr<const LockKeyAddedResponse> response) {
  // There is one slot, so only one lock key can be waited for at a time. An answer that nobody
  // waits for, or a second one for the same wait, is dropped, because a completer must not be
  // completed twice.
  if (pendingLockKey_ && !pendingLockKey_->isCompleted()) pendingLockKey_->complete(std::move(response));
  return makeReadyFuture();
}

Future<void> ImportActor::handleTransactionRecorded(std::shared_ptr<const TransactionRecordedResponse> response) {
  logger_.info("✅ Transaction recorded: " + response->txid);
  if (auto pending = pendingRecordings_.find(response->txid); pending != pendingRecordings_.end()) {
    // The completer is copied out and its entry erased before it is completed, so code that
    // resumes on the answer already finds the map without this txid.
    Completer<RecordedAnswer> waiting = pending->second;
    pendingRecordings_.erase(pending);
    if (!waiting.isCompleted()) waiting.complete(response);
  }
  // Published whether or not an entry was waiting, so an answer that arrives after its import was
  // released is still reported.
  publish(std::make_shared<WalletImportTransactionConfirmedEvent>(WalletImportTransactionConfirmedEventFields{
      .walletId = response->walletId, .txid = response->txid, .success = true}));
  return makeReadyFuture();
}

Future<void> ImportActor::handleUTXOReceived(std::shared_ptr<const UTXOReceivedResponse> response) {
  logger_.info("✅ UTXO received: " + response->txid + ":" + std::to_string(response->vout));
  // Unlike a recorded transaction, a received output has no completer behind it here: the answer
  // is only passed on as a notification.
  publish(std::make_shared<WalletImportUTXOConfirmedEvent>(WalletImportUTXOConfirmedEventFields{
      .walletId = response->walletId, .txid = response->txid, .vout = response->vout, .success = true}));
  return makeReadyFuture();
}

Future<void> ImportActor::handleCancelImport(std::shared_ptr<const CancelImportMessage> request) {
  const std::string& walletId = request->walletId;
  std::vector<Request> waiting;
  // Waiting requests are taken out before any notification goes out, so whoever is notified finds
  // the queue already without them. enqueueImport admits a wallet only once, so at most one
  // request matches.
  std::erase_if(queue_, [&](const Request& queued) {
    if (queued->walletId != walletId) return false;
    waiting.push_back(queued);
    return true;
  });
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    logger_.info("⏹️ Queued import for wallet " + walletId + " cancelled");
    // Its request waits for an end like any other.
    notifyImportFailed(walletId, "Import cancelled", /*cancelled=*/true);
  }
  // Only the signal is completed here. currentWalletId_ stays set until the run reaches
  // releaseImport, so a new request for the same wallet is ignored as a duplicate until then.
  if (currentWalletId_ == walletId && cancelSignal_ && !cancelSignal_->isCompleted()) {
    logger_.info("⏹️ Cancelling the import of wallet " + walletId);
    // The import stops at its next wait and ends as cancelled.
    cancelSignal_->complete();
  }
  return makeReadyFuture();
}

Future<void> ImportActor::handleStopImports(std::shared_ptr<const StopImportsMessage>) {
  // Read before the wait: the context names the sender of the message being
  // handled only until the handler first suspends.
  runtime::ActorRefPtr sender = context().sender();
  runtime::ActorRefPtr self = context().self();
  // Keeps the actor alive in the coroutine while it waits for the run, since members are used
  // after the wait.
  auto keepAlive = shared_from_this();
  beginStop();
  // Nothing clears running_ when a run ends, so this may be the future of an import that finished
  // long ago, and awaiting it then simply returns. No new import starts during the wait, because
  // enqueueImport and releaseImport both check stopped_.
  if (running_) {
    // Every wait of the import is raced against the signal just fired, so
    // it ends at its next one; its failure is its own business.
    Future<void> run = *running_;
    try {
      co_await run;
    } catch (...) {
    }
  }
  logger_.info("⏹️ Imports stopped: none runs, none waits, none starts");
  if (sender) sender->tell(std::make_shared<ImportsStoppedMessage>(), self);
}

Future<void> ImportActor::postStop() {
  // Fires the signal but does not wait for the run to end. A run still under way holds its own
  // reference to the actor and finishes by itself.
  beginStop();
  return makeReadyFuture();
}

void ImportActor::beginStop() {
  // Set before the signal fires, because runImport uses it to tell a stop from a person's cancel,
  // publish uses it to go silent and releaseImport uses it to start nothing more. The old value
  // only keeps a second call, such as postStop after a stop message, from logging again.
  const bool wasStopped = std::exchange(stopped_, true);
  if (!queue_.empty()) {
    logger_.info("⏹️ " + std::to_string(queue_.size()) +
                 " waiting import(s) dropped with the stop; each is still owed and resumes at the next start");
    // Dropped without a failure notification, unlike a cancelled request, because these imports
    // are still owed.
    queue_.clear();
  }
  if (!currentWalletId_ || !cancelSignal_ || cancelSignal_->isCompleted()) return;
  if (!wasStopped) logger_.info("⏹️ Stopping the import of wallet " + *currentWalletId_);
  cancelSignal_->complete();
}

// ---- queue ----

void ImportActor::enqueueImport(Request request) {
  // Refers into the request itself, so walletId must not be read once request has been moved away
  // below.
  const std::string& walletId = request->walletId;
  if (stopped_) {
    logger_.warning("⚠️ Import for wallet " + walletId + " not started: the imports are stopped");
    return;
  }
  // A wallet counts as known when it is running or waiting. With A running and B waiting, another
  // request for A or B is dropped with a log line and no notification, even if its options differ
  // from the first one's.
  bool known = currentWalletId_ == walletId;
  for (const Request& waiting : queue_) known = known || waiting->walletId == walletId;
  if (known) {
    logger_.warning("⚠️ Import already in progress for wallet " + walletId + ", ignoring duplicate request");
    return;
  }
  if (!currentWalletId_) {
    startImport(std::move(request));
    return;
  }
  // The name given is that of the running import, not of the one just ahead in the queue: with A
  // running and B waiting, C is reported as waiting behind A.
  logger_.info("⏳ Import for " + walletId + " queued behind " + *currentWalletId_);
  // Its wallet is not looked up until its turn comes: the screens say that
  // it waits, and whose import it waits behind.
  publish(std::make_shared<WalletImportQueuedEvent>(
      WalletImportQueuedEventFields{.walletId = walletId, .behindWalletId = *currentWalletId_}));
  queue_.push_back(std::move(request));
}

void ImportActor::startImport(Request request) {
  // Marks the actor as busy before the run starts, so a request that arrives from now on is
  // queued. The counters are cleared here and not in releaseImport, so nothing from the previous
  // import is added to this one's totals.
  currentWalletId_ = request->walletId;
  // Each import gets a fresh signal. The previous one may already be completed, and reusing it
  // would cancel this import at its first wait.
  cancelSignal_.emplace();
  share_.reset();
  addressCount_ = 0;
  addressesLookedUp_ = 0;
  totalTransactions_ = 0;
  processedTransactions_ = 0;
  skippedTransactions_ = 0;
  failedTransactions_ = 0;
  missCause_.reset();
  unminedPayments_.clear();
  logger_.info(std::string("▶️ Starting ") + (request->resume ? "resumed " : "") + "import for wallet: " +
               request->walletId + ", network: " + request->networkType);
  Future<void> run = runImport(std::move(request));
  // Kept so that handleStopImports can wait for the run, while this caller goes on without
  // waiting.
  running_ = run;
  unawaited(std::move(run));
}

// ---- one import ----

Future<void> ImportActor::runImport(Request request) {
  // The run is not awaited by whoever started it, so it holds the actor alive itself.
  auto keepAlive = shared_from_this();
  const std::string walletId = request->walletId;
  std::exception_ptr failure;
  try {
    logger_.info("🚀 Starting wallet import for " + walletId + " (" + request->walletName + ")");
    logger_.info("   Network: " + request->networkType + ", Gap Limit: " + std::to_string(request->addressGapLimit));

    ImportKeys keys;
    // A resumed import gets its keys from the existing wallet and a new one from the request.
    // Either way they end up in keys, which address discovery takes over below.
    if (request->resume) {
      logger_.info("📝 Phase 1/4: Opening existing wallet...");
      Future<ImportKeys> opening = openExistingWallet(request);
      keys = co_await opening;
    } else {
      logger_.info("📝 Phase 1/4: Creating wallet...");
      Future<void> creating = createWallet(request);
      co_await creating;
      keys.wif = request->wif;
      keys.xpriv = request->xpriv;
    }
    // Runs for new and resumed wallets alike, and before the deferral check, so a wallet whose
    // history is deferred still gets its lock keys.
    Future<void> locking = addLockKeys(request);
    co_await locking;

    // The deferral is ignored on a resume, since the resumed import is the one that brings the
    // deferred history in.
    if (request->deferHistory && !request->resume) {
      // Nothing is looked up: the wallet stays with its key and lock keys,
      // and a resumed import brings its history in later.
      logger_.info("⏸️ History deferred: wallet " + walletId + " made with its keys, no address looked up");
      completeDeferred(walletId);
    } else {
      logger_.info("🔍 Phase 2/4: Discovering addresses...");
      std::vector<DiscoveredAddress> addresses;
      // A list that is present but empty still takes this branch, so no discovery runs. The choice
      // of unmined addresses further down treats such a list as if none had been given.
      if (request->addresses) {
        Future<std::vector<DiscoveredAddress>> scanning = scanListedAddresses(request);
        addresses = co_await scanning;
      } else {
        Future<std::vector<DiscoveredAddress>> discovering = discoverAddresses(request, std::move(keys));
        addresses = co_await discovering;
      }
      // Only what the explorer gave a history, or a payment on its way,
      // counts as used: a single key's one address, or a listed one, with
      // neither is not.
      addressCount_ = usedAddressCount(addresses);
      // Where to look for payments still unmined: every listed address, else
      // those the lookups found payments on their way to (the confirmed
      // history leaves them out). What a lookup read of an address's
      // outputs is handed on, not asked again.
      std::vector<UnminedSearchAddress> unminedAt;
      if (request->addresses && !request->addresses->empty()) {
        std::set<std::string> listed(request->addresses->begin(), request->addresses->end());
        for (const DiscoveredAddress& address : addresses) {
          // Erasing from the set lets each listed address through once. With a and b listed and a,
          // a, c returned, only the first a is added: the second is already erased and c was never
          // listed.
          if (listed.erase(address.address) != 0) unminedAt.push_back(unminedSearchOf(address));
        }
      } else {
        for (const DiscoveredAddress& address : addresses) {
          if (!address.unminedTxids.empty()) unminedAt.push_back(unminedSearchOf(address));
        }
      }
      logger_.info("   ✅ Found " + importCountText(addressCount_) + " used addresses");

      logger_.info("💰 Phase 3/4: Importing transactions for " + importCountText(addressCount_) + " addresses...");
      // The addresses are moved away here, so the used count and the unmined search list have to
      // be worked out before this point.
      Future<void> importing = importTransactions(request, std::move(addresses));
      co_await importing;
      logger_.info("   ✅ Imported " + importCountText(processedTransactions_) + " transactions");
      // Skipped when there is nowhere to look. The payments found are kept as BEEF hex in
      // unminedPayments_, from where completeImport puts them into its event.
      if (!unminedAt.empty()) {
        // As the address scan: the search asks the cancel before each of
        // its lookups, and what answers after it adds nothing.
        Future<std::vector<UnminedPayment>> finding =
            cancellable(unminedFinder_->find(walletId, std::move(unminedAt), cancelledTest()));
        const std::vector<UnminedPayment> found = co_await finding;
        unminedPayments_.clear();
        for (const UnminedPayment& payment : found) unminedPayments_.push_back(payment.beefHex);
      }

      logger_.info("🏁 Phase 4/4: Completing import...");
      completeImport(walletId);
      logger_.info("✨ Wallet import completed: " + importCountText(addressCount_) + " addresses, " +
                   importCountText(processedTransactions_) + " transactions");
    }
  } catch (...) {
    failure = std::current_exception();
  }

  // Reporting a failure can itself throw, for instance from the notify callback. That exception is
  // held back so that releaseImport still runs; without it currentWalletId_ would stay set, the
  // queue would never move on and this wallet's next request would be dropped as a duplicate.
  std::exception_ptr publishing;
  if (failure) {
    try {
      try {
        std::rethrow_exception(failure);
      } catch (const ImportCancelledException&) {
        // A person's cancel and a stop fire the same signal and arrive as the same exception, so
        // stopped_ decides between them. If a stop follows a cancel before the run has ended, it
        // counts as a stop.
        if (stopped_) {
          // Not the person's cancel: the wallet still owes what the import
          // did not bring in, and the next start resumes it.
          logger_.info("⏹️ Import for wallet " + walletId + " stopped with its worker after " +
                       importCountText(processedTransactions_) + "/" + importCountText(totalTransactions_) +
                       " transactions; what it did not bring in is still owed");
        } else {
          logger_.info("❌ Import cancelled for wallet " + walletId + " after " +
                       importCountText(processedTransactions_) + "/" + importCountText(totalTransactions_) +
                       " transactions");
          notifyImportFailed(walletId, "Import cancelled", /*cancelled=*/true);
        }
      } catch (const std::exception& e) {
        const std::string text = errorText(e);
        logger_.severe("💥 Wallet import failed: " + text, text);
        notifyImportFailed(walletId, text, /*cancelled=*/false, olvaneErrorCodeOf(e));
      } catch (...) {
        const std::string text = errorText(std::current_exception());
        logger_.severe("💥 Wallet import failed: " + text, text);
        notifyImportFailed(walletId, text);
      }
    } catch (...) {
      publishing = std::current_exception();
    }
  }
  releaseImport(walletId);
  // Rethrown only after the release, which may already have started the next import.
  if (publishing) std::rethrow_exception(publishing);
}

void ImportActor::reportProgress(ImportStep step, const std::string& message, std::int64_t addressesFound,
                                 std::int64_t totalAddresses, std::int64_t transactionsProcessed, double progress,
                                 std::int64_t totalTransactions) {
  logger_.info(message);
  // The arguments overwrite the members, so a caller must pass current totals and not increments.
  // The completion event and the cancel log read these members later.
  addressCount_ = totalAddresses;
  processedTransactions_ = transactionsProcessed;
  totalTransactions_ = totalTransactions;
  // Without a current import the message is logged and the counters are set, but there is no
  // wallet to publish for.
  if (!currentWalletId_) return;
  publish(std::make_shared<WalletImportProgressEvent>(WalletImportProgressEventFields{
      .walletId = *currentWalletId_,
      .phase = phaseOf(step),
      .step = step,
      .message = message,
      .progress = progress,
      .addressesFound = addressesFound,
      .totalAddresses = totalAddresses,
      .addressesLookedUp = addressesLookedUp_,
      .transactionsProcessed = transactionsProcessed,
      .totalTransactions = totalTransactions}));
}

void ImportActor::completeImport(const std::string& walletId) {
  logger_.info("   → Broadcasting WalletImportCompletedEvent");
  auto completed = std::make_shared<WalletImportCompletedEvent>(
      WalletImportCompletedEventFields{.walletId = walletId,
                                       .addressCount = addressCount_,
                                       .addressesLookedUp = addressesLookedUp_,
                                       .transactionCount = processedTransactions_,
                                       .transactionsSkipped = skippedTransactions_,
                                       .transactionsFailed = failedTransactions_,
                                       .missCause = failedTransactions_ != 0 ? missCause_ : std::nullopt,
                                       .unminedPaymentBeefs = unminedPayments_});
  // The type name is read before the move, which leaves completed empty. The other notifiers below
  // do the same.
  const std::string kind = completed->typeName();
  publish(std::move(completed));
  logger_.fine("Event: " + kind + " for wallet " + walletId);
  // The last progress report follows the completion event. It passes the actor's own counters back
  // in, so they keep their values.
  reportProgress(ImportStep::done, "Import complete", addressCount_, addressCount_, processedTransactions_, 1.0,
                 totalTransactions_);
  logger_.info("Import completed: " + importCountText(addressCount_) + " addresses, " +
               importCountText(processedTransactions_) + " transactions");
}

void ImportActor::completeDeferred(const std::string& walletId) {
  // Only the wallet and the deferral are filled in, and the counts keep their defaults. Unlike
  // completeImport, no closing progress report is sent.
  auto completed = std::make_shared<WalletImportCompletedEvent>(
      WalletImportCompletedEventFields{.walletId = walletId, .historyDeferred = true});
  const std::string kind = completed->typeName();
  publish(std::move(completed));
  logger_.fine("Event: " + kind + " (history deferred) for wallet " + walletId);
}

void ImportActor::notifyImportFailed(const std::string& walletId, const std::string& error, bool cancelled,
                                     std::optional<OlvaneErrorCode> code) {
  // A cancel always carries the cancelled code, whatever code was passed in. Any other failure
  // carries the caller's code, or none if the caller gave none.
  auto failed = std::make_shared<WalletImportFailedEvent>(WalletImportFailedEventFields{
      .walletId = walletId, .error = error, .errorCode = cancelled ? std::optional(OlvaneErrorCode::cancelled) : code});
  const std::string kind = failed->typeName();
  publish(std::move(failed));
  logger_.fine("Event: " + kind + " for wallet " + walletId);
  if (cancelled) {
    logger_.info("Import cancelled: " + error);
  } else {
    logger_.severe("Import failed: " + error);
  }
}

std::function<bool()> ImportActor::cancelledTest() const {
  if (!cancelSignal_) return [] { return false; };
  // Captures a copy of the completer, which shares its state, and not this. The test therefore
  // keeps answering for its own import after releaseImport has reset cancelSignal_ and a later
  // import has a new one.
  Completer<void> signal = *cancelSignal_;
  return [signal] { return signal.isCompleted(); };
}

void ImportActor::releaseImport(const std::string& walletId) {
  // Ends the import's hold on the actor and then starts the oldest waiting request. runImport
  // comes here after success, failure and cancel alike, so the queue moves on in each case.
  currentWalletId_.reset();
  cancelSignal_.reset();
  share_.reset();
  unusedAddresses_.clear();
  // An answer that comes in after this finds no entry and completes nothing.
  pendingRecordings_.clear();
  logger_.info("🔓 Import lock released for wallet " + walletId);
  if (stopped_ || queue_.empty()) return;
  Request next = std::move(queue_.front());
  // The request leaves the queue before it starts, so it is never both waiting and running.
  queue_.erase(queue_.begin());
  startImport(std::move(next));
}

void ImportActor::publish(WalletImportNotificationPtr notification) {
  // After the stop the notifications' stream and its owner may be gone.
  if (stopped_) return;
  // Without a callback the notification is dropped. Whatever the callback throws passes through to
  // the caller.
  if (deps_.notify) deps_.notify(std::move(notification));
}

void ImportActor::tellWallet(const std::string& walletId, std::shared_ptr<const WalletCommand> command) {
  // Sends the command without waiting. This actor is named as the sender, so the wallet's answers
  // come back through onMessage.
  deps_.walletManager->tell(std::make_shared<WalletCommandMessage>(walletId, std::move(command)), context().self());
}

Future<std::optional<std::string>> ImportActor::awaitApplied(std::function<Future<bool>()> alreadyApplied,
                                                              std::function<bool(const runtime::EventPtr&)> matches) {
  // With no projection there is nothing to wait for: an empty result is returned at once and
  // neither function is called.
  if (!deps_.walletProjection) return makeReadyFuture(std::optional<std::string>());
  return awaitProjectionApplied(deps_.walletProjection, std::move(alreadyApplied), std::move(matches));
}

}  // namespace qm::wallet
