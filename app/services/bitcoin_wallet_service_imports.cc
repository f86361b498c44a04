// The facade's wallet imports: their pending entries in the keychain, the
// history an entry owes, the one import per wallet, and the resumes the
// network's state allows (see the header's paragraph on imports).

#include <algorithm>
#include <bit>
#include <cmath>

#include "app/models/worker_answer.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/stored_list_read.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/value/json.h"
#include "runtime/actor_ref.h"

namespace qm::app {

namespace {

Logger& importsLog() { return Logger::get("BitcoinWalletService"); }

Duration importLoopNow() { return EventLoop::currentOrThrow().now(); }

// How long the bridge may take to say whether the worker got a command (it
// answers at once unless it is busy starting or stopping a worker).
constexpr Duration kDeliveryWait = Duration::seconds(60);

// The wait after the n-th failure in a row: the first wait, doubled n - 1
// times, never more than the longest.
Duration importRetryWait(int failures) {
  Duration wait = BitcoinWalletService::kImportRetryFirst;
  for (int i = 1; i < failures && wait < BitcoinWalletService::kImportRetryMost; ++i) wait = wait * 2;
  return std::min(wait, BitcoinWalletService::kImportRetryMost);
}

// The entry of `walletId` in `list`, or its end.
template <typename List>
auto entryOf(List& list, const std::string& walletId) {
  return std::find_if(list.begin(), list.end(), [&](const PendingWalletImport& e) { return e.walletId == walletId; });
}

}  // namespace

// ---- the network's state ----

void BitcoinWalletService::setNetworkState(std::shared_ptr<NetworkStateSource> source) {
  if (networkState_ && networkListener_) networkState_->removeListener(*networkListener_);
  networkListener_.reset();
  networkState_ = std::move(source);
  if (!networkState_) return;
  std::weak_ptr<BitcoinWalletService> weak = weak_from_this();
  networkListener_ = networkState_->addListener([weak] {
    if (auto self = weak.lock()) self->networkChanged();
  });
  networkChanged();
}

// The import pages decide by the same test whether a new import looks its
// history up now: the two agree in every state of the network.
bool BitcoinWalletService::networkAnswers() const { return !networkState_ || canCheckHistory(networkState_->facts()); }

void BitcoinWalletService::networkChanged() {
  // Every change of the sources comes here, most of them no change of the
  // state: only what is owed, not running and not waiting out a back-off is
  // sent, so a call that finds nothing to do sends nothing.
  const bool answers = networkAnswers();
  const std::optional<bool> before = std::exchange(networkAnswered_, answers);
  if (!answers) {
    if (before == false) return;
    // A back-off is not shown while nothing answers (nothing is tried then);
    // it is kept for the next answer.
    for (const auto& [walletId, retry] : importRetries_) {
      if (!importRunning(walletId)) tellImportChange(walletId);
    }
    return;
  }
  if (before == false) {
    // The outage is over: what is owed and waits out no back-off is tried
    // at once. A back-off stays as it was: it counts only failures the
    // outage does not explain (an explorer's answer, or a failure that came
    // while the network answered), and its next try is the one the screens
    // showed. Shown again now.
    for (const auto& [walletId, retry] : importRetries_) {
      if (!importRunning(walletId)) tellImportChange(walletId);
    }
  }
  resumeWhatMayRun(/*ignoreBackOff=*/false);
}

// ---- starting and resuming ----

std::string BitcoinWalletService::startWalletImport(std::int64_t gapLimit, std::vector<crypto::SecretBytes> lockKeyWifs,
                                                    std::string walletName, std::optional<crypto::SecretBytes> wif,
                                                    std::optional<crypto::SecretBytes> xpriv, bool deferHistory) {
  if (!initialized_ || !bridge_) throw StateError("BitcoinWalletService not initialized. Call initialize() first.");
  if (xpriv.has_value() == wif.has_value()) throw ArgumentError("Provide exactly one of xpriv or wif");
  const std::string walletId = crypto::uuidV4();
  // A single key has one address: there is no gap to search.
  const std::int64_t gap = wif ? 1 : gapLimit;
  if (deferHistory) {
    importsLog().info(std::string("Making ") + (xpriv ? "xpriv" : "wif") + " wallet \"" + walletName + "\" as " +
                      walletId + " with its history deferred (network=" + network_ + ", gap=" + std::to_string(gap) +
                      ")");
  } else {
    importsLog().info(std::string("Starting ") + (xpriv ? "xpriv" : "wif") + " wallet import \"" + walletName +
                      "\" as " + walletId + " (network=" + network_ + ", gap=" + std::to_string(gap) + ")");
  }
  // Owed from the moment the worker is told: whatever cuts this import off
  // (the end of the program, a crash, a worker that exits) leaves a wallet
  // that may be made and whose history was never checked.
  markImportPending(walletId, walletName, gap, /*historyOwed=*/true);
  runningImports_[walletId] = RunningWork{Running::import, loopNow(), std::nullopt, 0};
  worker::ImportWalletKeys keys;
  keys.walletId = walletId;
  keys.walletName = walletName;
  keys.xpriv = std::move(xpriv);
  keys.wif = std::move(wif);
  keys.gapLimit = gap;
  keys.networkType = network_;
  keys.lockKeyWifs = std::move(lockKeyWifs);
  keys.deferHistory = deferHistory;
  // The entry is in the keychain before the wallet is made: an end of the
  // program at any later step finds it at the next start.
  Future<SaveOutcome> stored = savePendingImports();
  tellImportChange(walletId);
  unawaited(sendImportWhenStored(std::move(stored), std::make_shared<const worker::ImportWalletCommand>(std::move(keys))));
  return walletId;
}

Future<void> BitcoinWalletService::sendImportWhenStored(Future<SaveOutcome> stored,
                                                        std::shared_ptr<const worker::ImportWalletCommand> command) {
  auto self = shared_from_this();
  SaveOutcome outcome = co_await stored;
  const std::string walletId = command->walletId.value_or("");
  if (outcome == SaveOutcome::heldBack && !command->resume && initialized_ && bridge_) {
    // The entry is only in memory while the stored list does not read: a
    // new import waits for the read (and the write after it) before the
    // worker makes anything.
    Future<SaveOutcome> storing = storeOnceTheListReads(walletId);
    outcome = co_await storing;
  }
  if (!initialized_ || !bridge_) {
    // Stopped meanwhile: nothing runs, the stored entry waits for the next
    // start.
    importsLog().warning("Import of " + walletId + " not sent: the wallet service stopped");
    if (runningImports_.erase(walletId) > 0) tellImportChange(walletId);
    co_return;
  }
  if (outcome != SaveOutcome::stored && !command->resume) {
    // A wallet made without its entry would be cut off unseen by the end of
    // the program, its history shown as checked: nothing is made, and the
    // import's own events say why (the person still holds the key and may
    // try again). A resume goes on: its wallet is made, and the entry is
    // written again at the next chance.
    const std::string why =
        "the keychain did not store its pending entry: " +
        (outcome == SaveOutcome::failed ? pendingImportsWriteError_
                                        : "the stored list could not be read (" + pendingImportsReadError_ + ")");
    importsLog().warning("Import of " + walletId + " not started: " + why);
    unawaited(removePhraseOfWalletNotMade(walletId));
    runningImports_.erase(walletId);
    if (auto it = entryOf(pendingImports_, walletId); it != pendingImports_.end()) pendingImports_.erase(it);
    importRetries_.erase(walletId);
    unawaited(savePendingImports());
    tellImportChange(walletId);
    worker::WalletImportCompletedKeys keys;
    keys.walletId = walletId;
    keys.success = false;
    keys.error = "The import was not started: " + why;
    keys.errorCode = ErrorCode::importNotStored;
    auto notStarted = std::make_shared<const worker::WalletImportCompletedEvent>(std::move(keys));
    if (!events_.isClosed()) events_.add(std::move(notStarted));
    co_return;
  }
  co_await deliverImport(std::move(command));
}

Future<BitcoinWalletService::SaveOutcome> BitcoinWalletService::storeOnceTheListReads(std::string walletId) {
  auto self = shared_from_this();
  // The same bound as a write the keychain fails: a locked keychain opened
  // or a busy service answers within it; a "ready", the foreground or
  // another save that reads the list meanwhile ends the wait at once.
  Duration wait = kPendingWriteRetryFirst;
  for (int retry = 0; retry < kPendingWriteRetries && !pendingImportsRead_; ++retry) {
    importsLog().warning("Import of " + walletId + " waits for the stored list of pending imports to read; read again in " +
                         std::to_string(wait.inSeconds()) + " s");
    std::vector<Future<void>> wakes{delay(wait), pendingListRead()};
    Future<void> woken = firstOf(std::move(wakes));
    co_await woken;
    if (!initialized_ || !bridge_ || !isImportPending(walletId)) co_return SaveOutcome::heldBack;
    if (!pendingImportsRead_) {
      Future<void> reading = loadPendingImports();
      co_await reading;
    }
    wait = wait * 2;
  }
  if (!pendingImportsRead_) co_return SaveOutcome::heldBack;
  // Read: the entry is written with the list (a write the keychain fails
  // is tried again on its own bound).
  Future<SaveOutcome> saved = savePendingImports();
  co_return co_await saved;
}

Future<void> BitcoinWalletService::pendingListRead() {
  if (pendingImportsRead_) return makeReadyFuture();
  if (!listRead_) listRead_.emplace();
  return listRead_->future();
}

Future<std::optional<std::string>> BitcoinWalletService::deliverToWorker(worker::WalletMessagePtr message) {
  auto self = shared_from_this();
  runtime::ActorRefPtr bridge = bridge_;
  if (!bridge) co_return std::optional<std::string>("the wallet service stopped");
  std::optional<std::string> failure;
  try {
    Future<std::shared_ptr<const WalletIsolateDelivery>> delivered = bridge->ask<WalletIsolateDelivery>(
        std::make_shared<DeliverWalletIsolateCommand>(std::move(message)), kDeliveryWait);
    std::shared_ptr<const WalletIsolateDelivery> answer = co_await delivered;
    failure = answer->failure;
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  co_return failure;
}

Future<void> BitcoinWalletService::deliverImport(std::shared_ptr<const worker::ImportWalletCommand> command) {
  auto self = shared_from_this();
  const std::string walletId = command->walletId.value_or("");
  const std::uint64_t send = ++importSends_;
  if (auto running = runningImports_.find(walletId); running != runningImports_.end()) running->second.send = send;
  const std::uint64_t readiesAtSend = readiesSeen_;
  Future<std::optional<std::string>> delivering = deliverToWorker(command);
  std::optional<std::string> failure = co_await delivering;
  if (failure) onImportNotDelivered(command, send, *failure, readiesSeen_ != readiesAtSend);
}

void BitcoinWalletService::onImportNotDelivered(const std::shared_ptr<const worker::ImportWalletCommand>& command,
                                                std::uint64_t send, const std::string& why, bool readyPassed) {
  const std::string walletId = command->walletId.value_or("");
  auto running = runningImports_.find(walletId);
  // Handed over again since: that later send speaks for the wallet.
  if (running != runningImports_.end() && running->second.send != send) return;
  if (running != runningImports_.end()) runningImports_.erase(running);
  if (!isImportPending(walletId)) return;
  importsLog().warning("Import of " + walletId + " did not reach the wallet worker (" + why +
                       "); it is sent again when the worker is ready");
  // A new import's keys are in its command alone; a resume is made anew
  // from the entry.
  if (!command->resume) undelivered_[walletId] = command;
  tellImportChange(walletId);
  if (readyPassed) {
    // The "ready" that would have sent it again came first.
    resendUndelivered();
    resumeWhatMayRun(/*ignoreBackOff=*/false);
  }
}

void BitcoinWalletService::resendUndelivered() {
  if (!initialized_ || !bridge_) return;
  // Deletions first, so that the worker never makes a wallet the person
  // deleted meanwhile.
  sendOwedDeletions();
  for (auto& [walletId, command] : std::exchange(undelivered_, {})) {
    if (deletedWallets_.count(walletId) != 0) {
      // Dropped, keys and all: the worker never made the wallet, and the
      // person deleted it meanwhile.
      importsLog().info("Import of " + walletId + " not sent again: the wallet is being deleted");
      continue;
    }
    if (!isImportPending(walletId) || runningImports_.count(walletId) != 0) continue;
    importsLog().info("Sending the import of " + walletId + " again");
    runningImports_[walletId] = RunningWork{Running::import, loopNow(), std::nullopt, 0};
    tellImportChange(walletId);
    unawaited(deliverImport(command));
  }
}

ImportStart BitcoinWalletService::resumeWalletImport(std::int64_t gapLimit, std::string walletId,
                                                     std::string walletName) {
  if (!initialized_ || !bridge_) throw StateError("BitcoinWalletService not initialized. Call initialize() first.");
  auto running = runningImports_.find(walletId);
  if (running != runningImports_.end() && running->second.kind == Running::import) {
    importsLog().info("Import of \"" + walletName + "\" (" + walletId + ") runs already; the resume follows it");
    return ImportStart::joined;
  }
  if (auto kept = undelivered_.find(walletId); kept != undelivered_.end()) {
    // Its wallet is not made yet: the import the worker never got goes
    // again, keys and all, whatever the network.
    std::shared_ptr<const worker::ImportWalletCommand> command = kept->second;
    undelivered_.erase(kept);
    runningImports_[walletId] = RunningWork{Running::import, loopNow(), std::nullopt, 0};
    tellImportChange(walletId);
    unawaited(deliverImport(std::move(command)));
    return ImportStart::started;
  }
  // The person's own try: earlier failures do not hold it back.
  importRetries_.erase(walletId);
  PendingWalletImport& entry = markImportPending(walletId, walletName, gapLimit, /*historyOwed=*/true);
  if (running != runningImports_.end() || !networkAnswers()) {
    importsLog().info("Import of \"" + walletName + "\" (" + walletId +
                      ") waits: " + (running != runningImports_.end() ? "an address scan of it runs" : "the network does not answer") +
                      "; it resumes by itself");
    unawaited(savePendingImports());
    tellImportChange(walletId);
    return ImportStart::waiting;
  }
  sendResume(entry);
  return ImportStart::started;
}

void BitcoinWalletService::sendResume(const PendingWalletImport& pending) {
  importsLog().info("Resuming wallet import of \"" + pending.walletName + "\" (" + pending.walletId +
                    ", gap=" + std::to_string(pending.gapLimit) + ")");
  // A resume opens a wallet that is made: its history is owed until it ends
  // whole.
  PendingWalletImport& entry = markImportPending(pending.walletId, pending.walletName, pending.gapLimit, true);
  runningImports_[entry.walletId] = RunningWork{Running::import, loopNow(), std::nullopt, 0};
  worker::ImportWalletKeys keys;
  keys.walletId = entry.walletId;
  keys.walletName = entry.walletName;
  keys.gapLimit = entry.gapLimit;
  keys.networkType = network_;
  keys.resume = true;
  Future<SaveOutcome> stored = savePendingImports();
  tellImportChange(entry.walletId);
  unawaited(sendImportWhenStored(std::move(stored), std::make_shared<const worker::ImportWalletCommand>(std::move(keys))));
}

Future<std::size_t> BitcoinWalletService::resumePendingImports() {
  auto self = shared_from_this();
  if (!initialized_ || !bridge_) co_return 0;
  // A wallet being deleted resumes nothing.
  co_await loadOwedDeletions();
  co_await loadPendingImports();
  if (pendingImportsUnwritten_) unawaited(savePendingImports());
  if (networkAnswers()) resumeWhatMayRun(/*ignoreBackOff=*/false);
  co_return pendingImports_.size();
}

std::size_t BitcoinWalletService::resumeWhatMayRun(bool ignoreBackOff) {
  if (!initialized_ || !bridge_ || !pendingImportsLoaded_ || !networkAnswers()) return 0;
  const Duration now = importLoopNow();
  std::optional<Duration> nextTry;
  std::size_t sent = 0;
  const std::vector<PendingWalletImport> entries = pendingImports_;
  for (const PendingWalletImport& entry : entries) {
    // Running now: it reports on its own, and a second request would only
    // join it. A new import the worker never got is sent again whole.
    if (runningImports_.count(entry.walletId) != 0 || undelivered_.count(entry.walletId) != 0) continue;
    // Being deleted: nothing of it runs again.
    if (deletedWallets_.count(entry.walletId) != 0) continue;
    if (auto retry = importRetries_.find(entry.walletId); retry != importRetries_.end() && !ignoreBackOff) {
      if (retry->second.notBefore > now) {
        nextTry = nextTry ? std::min(*nextTry, retry->second.notBefore) : retry->second.notBefore;
        continue;
      }
    }
    try {
      sendResume(entry);
      ++sent;
    } catch (...) {
      importsLog().warning("Could not resume import of " + entry.walletId + ": " + errorText(std::current_exception()));
    }
  }
  if (nextTry) armImportRetry(*nextTry);
  if (sent > 0) importsLog().info("Resumed " + std::to_string(sent) + " pending wallet import(s)");
  return sent;
}

void BitcoinWalletService::armImportRetry(Duration at) {
  if (importRetryAt_ && *importRetryAt_ <= at && importRetryTimer_.isActive()) return;
  importRetryTimer_.cancel();
  importRetryAt_ = at;
  std::weak_ptr<BitcoinWalletService> weak = weak_from_this();
  importRetryTimer_ = Timer::oneShot(at - importLoopNow(), [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->importRetryAt_.reset();
    std::vector<std::string> over;
    const Duration now = importLoopNow();
    for (const auto& [walletId, retry] : self->importRetries_) {
      if (retry.notBefore <= now) over.push_back(walletId);
    }
    // While the state does not answer nothing is sent; its next answer
    // resumes what is due.
    self->networkChanged();
    // A wait that is over is no longer shown, whether or not it was tried.
    for (const std::string& walletId : over) {
      if (!self->importRunning(walletId)) self->tellImportChange(walletId);
    }
  });
}

void BitcoinWalletService::backOff(const std::string& walletId, const worker::WalletImportCompletedEvent& failed) {
  ImportRetry& retry = importRetries_[walletId];
  ++retry.failures;
  const Duration wait = importRetryWait(retry.failures);
  retry.notBefore = importLoopNow() + wait;
  retry.nextTryAt = loopNow() + wait;
  const std::optional<WorkerRefusal> refused = refusalOf(failed);
  retry.lastError = refused ? failed.error : std::nullopt;
  retry.lastErrorCode = refused ? std::optional<ErrorCode>(refused->code()) : std::nullopt;
  retry.transactionsFailed = refused ? 0 : failed.transactionsFailed;
  // The screens learn of the wait once it is over too.
  armImportRetry(retry.notBefore);
}

// ---- the entries ----

bool BitcoinWalletService::isImportPending(const std::string& walletId) const {
  return entryOf(pendingImports_, walletId) != pendingImports_.end();
}

bool BitcoinWalletService::historyOwed(const std::string& walletId) const {
  auto it = entryOf(pendingImports_, walletId);
  return it != pendingImports_.end() && it->historyOwed;
}

bool BitcoinWalletService::importRunning(const std::string& walletId) const {
  auto it = runningImports_.find(walletId);
  return it != runningImports_.end() && it->second.kind == Running::import;
}

bool BitcoinWalletService::walletDeleted(const std::string& walletId) const {
  return deletedWallets_.count(walletId) != 0;
}

std::optional<BitcoinWalletService::ImportRetryState> BitcoinWalletService::importRetry(
    const std::string& walletId) const {
  auto retry = importRetries_.find(walletId);
  if (retry == importRetries_.end() || !isImportPending(walletId) || importRunning(walletId)) return std::nullopt;
  if (!networkAnswers() || retry->second.notBefore <= importLoopNow()) return std::nullopt;
  const ImportRetry& r = retry->second;
  return ImportRetryState{r.failures, r.nextTryAt, r.lastError, r.lastErrorCode, r.transactionsFailed};
}

std::optional<BitcoinWalletService::RunningImportState> BitcoinWalletService::runningImport(
    const std::string& walletId) const {
  auto it = runningImports_.find(walletId);
  if (it == runningImports_.end() || it->second.kind != Running::import) return std::nullopt;
  const RunningWork& run = it->second;
  RunningImportState state{run.startedAt, run.fraction, run.waitsTurn, run.waitsBehind, std::nullopt, run.lastProgress};
  if (run.waitsBehind) {
    if (auto ahead = entryOf(pendingImports_, *run.waitsBehind); ahead != pendingImports_.end()) {
      state.waitsBehindName = ahead->walletName;
    }
  }
  return state;
}

std::vector<PendingWalletImport> BitcoinWalletService::pendingImports() const { return pendingImports_; }

void BitcoinWalletService::tellImportChange(const std::string& walletId) {
  if (!pendingImportChanges_.isClosed()) pendingImportChanges_.add(walletId);
}

PendingWalletImport& BitcoinWalletService::markImportPending(const std::string& walletId, const std::string& walletName,
                                                             std::int64_t gapLimit, bool historyOwed) {
  auto it = entryOf(pendingImports_, walletId);
  if (it != pendingImports_.end()) {
    // The first start's time stays; an owed history stays owed.
    it->walletName = walletName;
    it->gapLimit = gapLimit;
    it->historyOwed = it->historyOwed || historyOwed;
    return *it;
  }
  endedBeforeRead_.erase(walletId);
  pendingImports_.push_back(PendingWalletImport{walletId, walletName, gapLimit, loopNow(), historyOwed});
  return pendingImports_.back();
}

Future<BitcoinWalletService::SaveOutcome> BitcoinWalletService::savePendingImports() {
  auto self = shared_from_this();
  const std::uint64_t asked = ++savesAsked_;
  Completer<SaveOutcome> written;
  saveWaiters_.emplace_back(asked, written);
  Future<SaveOutcome> done = written.future();
  if (!writingPendingImports_) unawaited(writePendingImports());
  co_return co_await done;
}

Future<std::optional<std::string>> BitcoinWalletService::writePendingImportsOnce() {
  auto self = shared_from_this();
  std::optional<std::string> failure;
  // A text that does not read as a list is kept aside before the list is
  // written in its place.
  const std::optional<std::string> notAList = pendingImportsNotAList_;
  try {
    Future<void> writing = writeStoredList(StoredListPlace(keychain_), std::string(kPendingWalletImportsKey),
                                           pendingWalletImportsJson(pendingImports_, pendingImportsUnread_), notAList);
    co_await writing;
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if (!failure && notAList && pendingImportsNotAList_ == notAList) {
    pendingImportsNotAList_.reset();
    importsLog().info("The text of the pending wallet imports that is no list was kept aside as it was; "
                      "a list is stored in its place");
  }
  co_return failure;
}

Future<void> BitcoinWalletService::writePendingImports() {
  auto self = shared_from_this();
  writingPendingImports_ = true;
  // An entry of an earlier run must be read before the list is written over.
  co_await loadPendingImports();
  // One write at a time, each of the whole list as it is when it begins:
  // the last write is of the newest list, whatever order the store keeps.
  while (savesWritten_ < savesAsked_) {
    std::uint64_t covers = savesAsked_;
    SaveOutcome outcome = SaveOutcome::stored;
    if (!pendingImportsRead_) {
      // Written over, the stored list would take the entries of earlier
      // runs with it: this run's list waits in memory for a read that
      // succeeds.
      pendingImportsHeldBack_ = true;
      outcome = SaveOutcome::heldBack;
      importsLog().warning("Pending wallet imports not stored: the stored list could not be read; "
                           "they are stored once it reads");
    } else {
      std::optional<std::string> failure = co_await writePendingImportsOnce();
      // A keychain that fails a write now may take it a moment later (a
      // locked keychain opened, a busy service): a few tries on the loop's
      // clock, each of the newest list.
      Duration wait = kPendingWriteRetryFirst;
      for (int retry = 0; failure && retry < kPendingWriteRetries; ++retry) {
        importsLog().warning("Could not persist pending wallet imports: " + *failure + "; written again in " +
                             std::to_string(wait.inSeconds()) + " s");
        co_await delay(wait);
        wait = wait * 2;
        covers = savesAsked_;
        failure = co_await writePendingImportsOnce();
      }
      if (failure) {
        importsLog().warning("Could not persist pending wallet imports: " + *failure +
                             "; written again at the next chance");
        pendingImportsUnwritten_ = true;
        pendingImportsWriteError_ = *failure;
        outcome = SaveOutcome::failed;
      } else {
        pendingImportsUnwritten_ = false;
      }
    }
    savesWritten_ = covers;
    std::vector<Completer<SaveOutcome>> ready;
    std::erase_if(saveWaiters_, [&](auto& waiter) {
      if (waiter.first > covers) return false;
      ready.push_back(waiter.second);
      return true;
    });
    for (Completer<SaveOutcome>& waiter : ready) waiter.complete(outcome);
  }
  writingPendingImports_ = false;
}

Future<void> BitcoinWalletService::loadPendingImports() {
  if (!pendingImportsLoad_ || (!pendingImportsRead_ && pendingImportsLoad_->isCompleted())) {
    pendingImportsLoad_ = readPendingImports();
  }
  return *pendingImportsLoad_;
}

Future<void> BitcoinWalletService::readPendingImports() {
  auto self = shared_from_this();
  const DateTime now = loopNow();
  // Only a keychain that does not read the list leaves it unknown. A text
  // that does not read as a list is kept aside, byte for byte, by the
  // first write, which stores a list in its place.
  Future<StoredListRead<PendingWalletImport>> reading = readStoredList<PendingWalletImport>(
      StoredListPlace(keychain_), std::string(kPendingWalletImportsKey), "pending wallet imports",
      [now](std::string_view text) { return readPendingWalletImportsJson(text, now); }, importsLog());
  StoredListRead<PendingWalletImport> read = co_await reading;
  if (read.readFailed) {
    pendingImportsReadError_ = *read.failure;
    importsLog().warning("Could not read pending wallet imports: " + *read.failure +
                         "; the stored list is read again before it is written");
    pendingImportsLoaded_ = true;
    co_return;
  }
  // Written back with the list, as they were.
  pendingImportsUnread_ = std::move(read.content.unread);
  std::vector<PendingWalletImport> entries = std::move(read.content.entries);
  if (read.unreadableText) {
    // A single entry written outside a list is owed as any: the list written
    // in the text's place carries it.
    if (std::optional<PendingWalletImport> single = pendingWalletImportOutsideList(*read.unreadableText, now)) {
      entries.push_back(std::move(*single));
    }
    pendingImportsNotAList_ = std::move(read.unreadableText);
  }
  if (!read.keptAside.empty()) {
    // Only kept: the single entry one of them was is carried by the list
    // written in its place.
    importsLog().info(std::to_string(read.keptAside.size()) +
                      " text(s) kept aside from the pending wallet imports, which did not read as a list, stay as they "
                      "were");
  }
  takeStoredImports(std::move(entries));
}

void BitcoinWalletService::takeStoredImports(std::vector<PendingWalletImport> stored) {
  // An earlier read of this run failed: what this one brings is not waited
  // for by a "ready" or a resume that is under way.
  const bool retried = pendingImportsLoaded_;
  std::vector<std::string> taken;
  for (PendingWalletImport& entry : stored) {
    if (endedBeforeRead_.count(entry.walletId) != 0) {
      // Ended in this run (completed, failed before anything was made, or
      // deleted): the stored entry is out of date and goes with the next
      // write.
      pendingImportsHeldBack_ = true;
      continue;
    }
    taken.push_back(entry.walletId);
    auto it = entryOf(pendingImports_, entry.walletId);
    if (it != pendingImports_.end()) {
      // Taken up again in this run before the list was read: this run's
      // entry is the newer, its first start and what it owes the stored.
      it->startedAt = entry.startedAt;
      it->historyOwed = it->historyOwed || entry.historyOwed;
    } else {
      pendingImports_.push_back(std::move(entry));
    }
  }
  if (!taken.empty()) {
    importsLog().info(std::to_string(taken.size()) + " wallet import(s) pending from a previous run");
  }
  endedBeforeRead_.clear();
  pendingImportsRead_ = true;
  pendingImportsLoaded_ = true;
  if (listRead_) std::exchange(listRead_, std::nullopt)->complete();
  for (const std::string& walletId : taken) tellImportChange(walletId);
  if (std::exchange(pendingImportsHeldBack_, false)) unawaited(savePendingImports());
  if (retried) resumeWhatMayRun(/*ignoreBackOff=*/false);
}

// ---- the worker's reports ----

Future<void> BitcoinWalletService::onReady() {
  auto self = shared_from_this();
  // Read whatever the network, so that what is owed is known at once; the
  // deletions first, so that nothing of a wallet being deleted resumes.
  co_await loadOwedDeletions();
  co_await loadPendingImports();
  if (pendingImportsUnwritten_) unawaited(savePendingImports());
  // What the worker never got goes now; a new worker runs nothing of what
  // an earlier one ran: a "ready" is a new start for what waited out a
  // back-off too.
  resendUndelivered();
  resumeWhatMayRun(/*ignoreBackOff=*/true);
}

void BitcoinWalletService::onWorkerExited() {
  // The imports ran in the worker that ended; they resume at the new
  // worker's "ready".
  std::map<std::string, RunningWork> gone = std::exchange(runningImports_, {});
  for (const auto& [walletId, running] : gone) tellImportChange(walletId);
}

void BitcoinWalletService::onImportQueued(const worker::WalletImportQueuedEvent& event) {
  auto running = runningImports_.find(event.walletId);
  if (running == runningImports_.end() || running->second.kind != Running::import) return;
  // Only a run that has not started yet waits: a late word about an earlier
  // hand-over changes nothing once this run reports.
  if (running->second.lastProgress) return;
  running->second.waitsTurn = true;
  running->second.waitsBehind = event.behindWalletId;
  tellImportChange(event.walletId);
}

void BitcoinWalletService::onImportProgress(const std::shared_ptr<const worker::WalletImportProgressEvent>& event) {
  auto running = runningImports_.find(event->walletId);
  if (running == runningImports_.end() || running->second.kind != Running::import) return;
  running->second.lastProgress = event;
  // Its first progress is its start in the worker: it waits no more.
  const bool started = std::exchange(running->second.waitsTurn, false);
  if (started) running->second.waitsBehind.reset();
  std::optional<double>& highest = running->second.fraction;
  const bool higher = !std::isnan(event->progress) && (!highest || std::clamp(event->progress, 0.0, 1.0) > *highest);
  if (higher) highest = std::clamp(event->progress, 0.0, 1.0);
  if (started || higher) tellImportChange(event->walletId);
}

void BitcoinWalletService::onImportFinished(const worker::WalletImportCompletedEvent& event) {
  const std::string& walletId = event.walletId;
  auto running = runningImports_.find(walletId);
  const bool scan = running != runningImports_.end() && running->second.kind == Running::scan;
  const bool wasRunning = running != runningImports_.end();
  // A failure counts against the services only when no outage explains
  // it. An explorer that answered with an error, or took the requests and
  // answered too slowly, was reached, whatever the network's state did
  // meanwhile (a slow explorer is no answer to that state either, so it
  // would otherwise be tried again at every turn of it, never backing off);
  // any other failure is the outage's only when it comes while the state
  // does not answer. A run that saw the state go and come back says nothing
  // by that: on a link that drops for a few seconds every minute nearly
  // every long run does, and a service that cannot be reached would be
  // tried at each return for good, never backing off.
  const std::optional<WorkerRefusal> refused = refusalOf(event, nullWhenUnnamed());
  const bool succeeded = !refused;
  const bool explorerReached = refused && (refused->code() == ErrorCode::chainServiceAnsweredError ||
                                           refused->code() == ErrorCode::chainServiceSlow);
  const bool outage = !explorerReached && !networkAnswers();
  if (wasRunning) runningImports_.erase(running);
  // A wallet an import made (its history checked, deferred or owed after a
  // failure) is a new wallet as a created one is: active at once when no
  // other is, not at the next start.
  if (!scan && (succeeded || event.walletKept)) unawaited(activateIfNoneActive(walletId));
  // A wallet that is (or may be) made keeps the phrase its import page
  // stored beside its key.
  if (!scan && (succeeded || event.walletKept || event.walletUnknown)) phraseWrites_.erase(walletId);
  auto it = entryOf(pendingImports_, walletId);
  if (it == pendingImports_.end() || scan) {
    // A scan owes nothing and checks no whole history: what is owed waits
    // for its own resume, which may run now.
    if (wasRunning) tellImportChange(walletId);
    resendUndelivered();
    resumeWhatMayRun(/*ignoreBackOff=*/false);
    return;
  }
  const bool cancelled = refused && refused->code() == ErrorCode::importCancelled;
  // Only the wallet's real absence ends an entry on a failure: a worker
  // that could not read whether the wallet is made keeps it.
  const bool mayBeMade = event.walletKept || event.walletUnknown;
  if (succeeded && event.historyDeferred) {
    // The wallet is made; its history is what the entry still owes.
    it->historyOwed = true;
    importsLog().info("Wallet " + walletId + " made with its history deferred; kept pending for a resume");
  } else if (succeeded && event.transactionsFailed == 0) {
    pendingImports_.erase(it);
    importRetries_.erase(walletId);
    if (!pendingImportsRead_) endedBeforeRead_.insert(walletId);
    importsLog().info("Import of " + walletId + " complete; marker cleared");
  } else if (succeeded || (mayBeMade && !cancelled)) {
    it->historyOwed = true;
    if (!outage) backOff(walletId, event);
    if (succeeded) {
      importsLog().warning("Import of " + walletId + " finished with " + std::to_string(event.transactionsFailed) +
                           " transaction(s) missing; kept pending for a resume");
    } else if (!outage) {
      importsLog().warning("Import of " + walletId + " failed (" + refused->message() + "); " +
                           (event.walletKept ? "the wallet stays with its key"
                                             : "whether the wallet is made was not read, so its entry stays") +
                           " and its history stays owed: tried again in " +
                           std::to_string((importRetries_[walletId].notBefore - importLoopNow()).inSeconds()) +
                           " s while the network answers");
    }
    if (outage) {
      // What the import said of its missing part, refused or not.
      const std::string missing =
          refusalOf(event, {.unnamed = "some transactions missing", .emptyIsUnnamed = false, .lacking = true})
              ->message();
      importsLog().warning("Import of " + walletId + " ended without its whole history (" + missing +
                           ") while the network did not answer; its history stays owed and is tried again as soon "
                           "as the network answers");
    }
  } else {
    pendingImports_.erase(it);
    importRetries_.erase(walletId);
    if (!pendingImportsRead_) endedBeforeRead_.insert(walletId);
    importsLog().warning("Import of " + walletId + " failed (" + refused->message() + "); marker cleared");
    // No wallet was made: the phrase must not stay without one.
    if (!mayBeMade) unawaited(removePhraseOfWalletNotMade(walletId));
  }
  unawaited(savePendingImports());
  tellImportChange(walletId);
  // A deferred wallet made while the network answers resumes at once; a
  // failure waits out its back-off (one of the outage's goes at once once
  // the state answers again). The worker answered: what it never got goes
  // now.
  resendUndelivered();
  resumeWhatMayRun(/*ignoreBackOff=*/false);
}

}  // namespace qm::app
