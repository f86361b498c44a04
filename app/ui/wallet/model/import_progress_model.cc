#include "app/ui/wallet/model/import_progress_model.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/formats.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/models/console_line.h"
#include "app/models/worker_answer.h"
#include "app/services/backup_rows.h"
#include "app/services/import_key_derivation.h"
#include "app/ui/widgets/model/network_state.h"
#include "app/ui/widgets/model/wallet_history.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/async/event_loop.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace {

enum class ImportStep { setup, checking, fetching, recording, finishing };

ImportStep screenStepOf(const std::optional<wallet::ImportStep>& step) {
  if (!step) return ImportStep::setup;
  switch (*step) {
    case wallet::ImportStep::opening: return ImportStep::setup;
    case wallet::ImportStep::discovering: return ImportStep::checking;
    case wallet::ImportStep::fetching: return ImportStep::fetching;
    case wallet::ImportStep::recording: return ImportStep::recording;
    case wallet::ImportStep::finalizing:
    case wallet::ImportStep::done: break;
  }
  return ImportStep::finishing;
}

// Runs the ledger replay on its own; its outcome is only logged.
Future<void> replayInBackground(std::function<Future<app::RecoveryReport>(std::string)> replay, std::string network) {
  try {
    Future<app::RecoveryReport> running = replay(std::move(network));
    const app::RecoveryReport report = co_await running;
    if (report.paymentsRecovered > 0) {
      app::consoleLine("[WalletImport] " + std::to_string(report.paymentsRecovered) +
                       " payment-key payments recovered");
    }
  } catch (const std::exception& e) {
    app::consoleLine("[WalletImport] ledger replay failed: " + errorText(e));
  }
}

}  // namespace

Future<void> storeImportedPhrase(host::SecureStorage& keychain, std::string walletId, crypto::SecretBytes mnemonic,
                                 std::optional<crypto::SecretBytes> passphrase, std::optional<std::string> accountPath) {
  try {
    co_await keychain.setString(app::ImportedMnemonicKeys::mnemonic(walletId), std::move(mnemonic));
    if (passphrase && !passphrase->empty()) {
      co_await keychain.setString(app::ImportedMnemonicKeys::passphrase(walletId), std::move(*passphrase));
    }
    co_await keychain.setString(app::ImportedMnemonicKeys::path(walletId),
                                host::secretText(accountPath.value_or("m")));
  } catch (const std::exception& e) {
    app::consoleLine("[WalletImport] Could not store the recovery phrase metadata: " + errorText(e));
  }
}

WalletImportProgressModel::WalletImportProgressModel(WalletImportRequest request, Deps deps, LifeRef life)
    : request_(std::move(request)), deps_(std::move(deps)), life_(std::move(life)) {
  // Read before the first frame, so that it already says what the page
  // will do: while nothing answers the lookups, a new import makes the
  // wallet now and its history waits for the block explorer.
  unansweredAtOpen_ = nothingAnswersNow();
  if (request_.walletId) {
    // Told apart before the facade is asked: a rescan asked for makes the
    // entry owe the history until it ends.
    const std::shared_ptr<app::BitcoinWalletService> wallet = deps_.wallet ? deps_.wallet() : nullptr;
    const std::string& id = *request_.walletId;
    const bool pending = wallet && (wallet->historyOwed(id) || wallet->isImportPending(id) || wallet->importRunning(id));
    act_ = pending ? Act::resume : Act::rescan;
    // An import of the wallet runs already, and the page will join it: its
    // first frame shows where that run is, not where a run begins.
    if (wallet) takeRunningImport(*wallet, id);
  }
  deferHistory_ = unansweredAtOpen_ && !rescan();
  // A single key has its one address from the start: the figure counts it
  // while it is looked up, as the end page will.
  if (request_.wif && !deferHistory_) addressesNamed_ = 1;
}

WalletImportProgressModel::~WalletImportProgressModel() {
  subscription_.cancel();
  facadeChanges_.cancel();
  ticker_.cancel();
  if (deps_.network && networkListener_) deps_.network->removeListener(*networkListener_);
}

void WalletImportProgressModel::changed() {
  ++changes_;
  notifyListeners();
}

Future<void> WalletImportProgressModel::start() {
  if (started_) co_return;
  started_ = true;
  const LifeRef life = life_;
  stopwatch_.start();
  startTicker();
  followNetwork();
  std::optional<Future<void>> storing;
  try {
    wallet_ = deps_.wallet ? deps_.wallet() : nullptr;
    if (!wallet_ || !wallet_->isInitialized()) throw StateError("Wallet service is not initialised yet");
    networkType_ = wallet_->network();
    if (!request_.walletId) {
      std::vector<crypto::SecretBytes> lockKeys;
      if (request_.mnemonic) {
        lockKeys = app::ImportKeyDerivation::lockKeysForMnemonic(*request_.mnemonic, networkType_,
                                                                 request_.passphrase.value_or(crypto::SecretBytes()));
      }
      walletId_ = wallet_->startWalletImport(request_.gapLimit, std::move(lockKeys), request_.walletName,
                                             request_.wif, request_.xpriv, deferHistory_);
      subscribe();
      stepLine_ = StepLine::creating;
      if (request_.mnemonic && deps_.keychain != nullptr) {
        storing = storeImportedPhrase(*deps_.keychain, *walletId_, *request_.mnemonic, request_.passphrase,
                                      request_.accountPath);
        if (deps_.phraseWrites) deps_.phraseWrites->add(*walletId_, *storing);
        // A creation that fails removes the phrase once it is written.
        wallet_->holdImportedPhraseWrite(*walletId_, *storing);
      }
    } else {
      walletId_ = *request_.walletId;
      // The wallet and its key are there already.
      walletKept_ = true;
      // Subscribed first: the resumed import may report at once, and one
      // that runs already (joined) reports only there.
      subscribe();
      const app::ImportStart answer = wallet_->resumeWalletImport(request_.gapLimit, *walletId_, request_.walletName);
      resumeAnswered_ = true;
      if (answer == app::ImportStart::waiting) {
        // The explorer does not answer: the facade keeps the rescan owed and
        // runs it by itself once it does.
        waitForNetwork();
        co_return;
      }
      stepLine_ = StepLine::opening;
      // A run under way has its own start, its own share done and the step
      // it is at; a run sent now starts its time now.
      if (answer == app::ImportStart::joined) {
        joinRunningImport();
      } else {
        ranBefore_ = Duration();
      }
    }
  } catch (const std::exception&) {
    const std::exception_ptr error = std::current_exception();
    if (life.alive()) {
      fail([error, rescan = act_ == Act::rescan](const l10n::AppLocalizations& words) {
        return l10n::errorSentence(words, error, rescan ? words.failedStartRescan() : words.failedStartImport());
      });
    }
    co_return;
  }
  if (life.alive()) changed();
  if (storing) co_await *storing;
}

void WalletImportProgressModel::subscribe() {
  const LifeRef life = life_;
  app::WalletEvents events =
      deps_.importEvents ? deps_.importEvents(*walletId_) : wallet_->walletImportEvents(*walletId_);
  subscription_ = events.listen(
      [this, life](const app::worker::WalletMessagePtr& message) {
        if (life.alive()) onEvent(message);
      },
      [this, life](std::exception_ptr error) {
        if (life.alive()) onStreamError(std::move(error));
      });
}

void WalletImportProgressModel::startTicker() {
  const LifeRef life = life_;
  ticker_.cancel();
  ticker_ = Timer::periodic(kTick, [this, life] {
    if (life.alive() && running_) changed();
  });
}

void WalletImportProgressModel::followFacade() {
  if (followingFacade_ || !wallet_ || !walletId_) return;
  followingFacade_ = true;
  const LifeRef life = life_;
  facadeChanges_ = wallet_->pendingImportChanges().listen([this, life](const std::string& walletId) {
    if (!life.alive() || !walletId_ || walletId != *walletId_) return;
    if (leaveIfDeleted()) return;
    if (historyWaits_ && rescan()) {
      if (wallet_->importRunning(walletId)) runAgain();
      return;
    }
    // A new import's page stays; what it says of the history follows the
    // facade's look-up of it.
    if (historyWaits_) {
      changed();
      return;
    }
    // The retry line reads the facade as it is now.
    if (failed() && walletKept_) changed();
  });
}

bool WalletImportProgressModel::leaveIfDeleted() {
  if (!wallet_ || !walletId_ || !wallet_->walletDeleted(*walletId_)) return false;
  if (leaving_) return true;
  // The person deleted the wallet: its import ended for that, and nothing
  // of it stays to fail, wait or try again. The page goes as its Done
  // would, once the event that told it has been handled.
  leaving_ = true;
  running_ = false;
  subscription_.cancel();
  facadeChanges_.cancel();
  ticker_.cancel();
  const LifeRef life = life_;
  EventLoop::current()->post([this, life] {
    if (!life.alive()) return;
    if (deps_.popToFirst) {
      deps_.popToFirst();
    } else if (deps_.close) {
      deps_.close();
    }
  });
  return true;
}

void WalletImportProgressModel::runAgain() {
  historyWaits_ = false;
  running_ = true;
  resumeAnswered_ = true;
  stepLine_ = StepLine::opening;
  // This run's own time: from its start, not from the page's.
  stopwatch_.reset();
  ranBefore_ = Duration();
  joinRunningImport();
  startTicker();
  changed();
}

void WalletImportProgressModel::joinRunningImport() {
  if (wallet_ && walletId_) takeRunningImport(*wallet_, *walletId_);
}

void WalletImportProgressModel::takeRunningImport(const app::BitcoinWalletService& wallet,
                                                  const std::string& walletId) {
  const std::optional<app::BitcoinWalletService::RunningImportState> run = wallet.runningImport(walletId);
  if (!run) return;
  const Duration ran = loopNow() - run->startedAt;
  ranBefore_ = std::max(ran, Duration());
  if (run->fraction) fraction_ = std::max(fraction_, std::clamp(*run->fraction, 0.0, 1.0));
  // The page opens on the step the run is at, not on its first.
  if (run->lastProgress) takeProgress(*run->lastProgress);
  if (run->waitsTurn) stepLine_ = StepLine::queued;
}

void WalletImportProgressModel::takeProgress(const app::worker::WalletImportProgressEvent& p) {
  // The worker reports progress only once the wallet is made or opened.
  walletKept_ = true;
  // The share done never goes back, whatever a later report says.
  fraction_ = std::max(fraction_, std::clamp(p.progress, 0.0, 1.0));
  addresses_ = p.addressesLookedUp;
  if (p.totalTransactions > 0) total_ = p.totalTransactions;
  const ImportStep step = screenStepOf(p.step);
  // A scan that knows what it checks (a single key's address, the listed
  // ones of a rescan) names them in its first report, before any lookup.
  if (step == ImportStep::checking && p.addressesLookedUp == 0) {
    addressesNamed_ = std::max(addressesNamed_, p.totalAddresses);
  }
  if (step == ImportStep::fetching) fetched_ = p.transactionsProcessed;
  if (step == ImportStep::recording) {
    fetched_ = total_;
    recorded_ = p.transactionsProcessed;
  }
  // The line counts against the total kept above: an event that reports
  // no total must not turn "12 of 120" into "12 of 0" beside bars that
  // still read 120.
  stepDone_ = p.transactionsProcessed;
  stepTotal_ = total_;
  switch (step) {
    case ImportStep::setup: stepLine_ = StepLine::setup; break;
    case ImportStep::checking: stepLine_ = StepLine::checking; break;
    case ImportStep::fetching: stepLine_ = StepLine::fetching; break;
    case ImportStep::recording: stepLine_ = StepLine::recording; break;
    case ImportStep::finishing: stepLine_ = StepLine::finishing; break;
  }
}

void WalletImportProgressModel::onEvent(const app::worker::WalletMessagePtr& message) {
  if (!message) return;
  namespace w = app::worker;
  // A rescan or resume that waited runs now: the facade sent it by itself.
  if (historyWaits_ && rescan() && (dynamic_cast<const w::WalletImportProgressEvent*>(message.get()) != nullptr ||
                                    dynamic_cast<const w::WalletImportQueuedEvent*>(message.get()) != nullptr ||
                                    dynamic_cast<const w::WalletImportCompletedEvent*>(message.get()) != nullptr)) {
    runAgain();
  }
  if (!running_ || finishing_) return;
  if (auto p = dynamic_cast<const w::WalletImportProgressEvent*>(message.get())) {
    takeProgress(*p);
    changed();
    return;
  }
  if (dynamic_cast<const w::WalletImportQueuedEvent*>(message.get()) != nullptr) {
    // Held back behind another wallet's import: nothing of this one runs
    // until its first progress.
    stepLine_ = StepLine::queued;
    changed();
    return;
  }
  if (auto u = dynamic_cast<const w::WalletImportUTXOConfirmedEvent*>(message.get())) {
    if (!app::refusalOf(*u)) {
      ++coins_;
    } else {
      ++coinRefusals_;
    }
    changed();
    return;
  }
  if (auto x = dynamic_cast<const w::WalletImportTransactionConfirmedEvent*>(message.get())) {
    if (!app::refusalOf(*x)) return;
    ++transactionRefusals_;
    changed();
    return;
  }
  if (auto e = dynamic_cast<const w::WalletErrorEvent*>(message.get())) {
    fail(libraryFailure(e->error, e->errorCode));
    return;
  }
  if (auto c = dynamic_cast<const w::WalletImportCompletedEvent*>(message.get())) {
    subscription_.cancel();
    if (leaveIfDeleted()) return;
    if (std::optional<app::WorkerRefusal> refused = app::refusalOf(*c)) {
      fail(libraryFailure(c->error, refused->code()));
      return;
    }
    if (c->historyDeferred) {
      // Made, stored with its key and in the read model the list reads.
      walletKept_ = true;
      waitForNetwork();
      return;
    }
    ignore(finish(c->addressCount, c->addressesLookedUp, c->transactionCount, c->transactionsSkipped,
                  c->transactionsFailed, c->missCause));
  }
}

void WalletImportProgressModel::onStreamError(std::exception_ptr error) {
  if (!running_ || finishing_) return;
  fail([error, rescan = act_ == Act::rescan](const l10n::AppLocalizations& words) {
    return l10n::errorSentence(words, error, rescan ? words.failedRescan() : words.failedImport());
  });
}

WalletImportProgressModel::FailureText WalletImportProgressModel::libraryFailure(
    const std::optional<std::string>& error, const std::optional<app::ErrorCode>& code) const {
  const app::AppError failure(code.value_or(app::ErrorCode::unknown), {}, error);
  // An import the facade never started did not stop: its code's sentence
  // says the whole of it.
  const bool neverStarted = code == app::ErrorCode::importNotStored;
  return [failure, neverStarted, rescan = act_ == Act::rescan](const l10n::AppLocalizations& words) {
    if (neverStarted) return l10n::appErrorText(words, failure);
    return l10n::errorSentence(words, failure, rescan ? words.failedRescan() : words.failedImport());
  };
}

std::optional<std::string> WalletImportProgressModel::errorText() const {
  if (!failure_) return std::nullopt;
  return failure_(l10n::AppLocalizations(deps_.formats().words()));
}

void WalletImportProgressModel::fail(FailureText text) {
  running_ = false;
  failure_ = std::move(text);
  stepLine_ = StepLine::failed;
  subscription_.cancel();
  ticker_.cancel();
  // What is kept is tried again by the facade: the line that says when
  // follows it.
  if (walletKept_) followFacade();
  changed();
}

void WalletImportProgressModel::waitForNetwork() {
  running_ = false;
  historyWaits_ = true;
  ticker_.cancel();
  // The facade runs it by itself once the explorer answers: a rescan's or a
  // resume's events stay followed, and the page runs again with them; a
  // new import's page stays, its sentences following the facade.
  if (!rescan()) subscription_.cancel();
  followFacade();
  followNetwork();
  changed();
}

void WalletImportProgressModel::followNetwork() {
  if (!deps_.network || networkListener_) return;
  const LifeRef life = life_;
  networkListener_ = deps_.network->addListener([this, life] {
    if (life.alive() && (running_ || historyWaits_)) changed();
  });
}

bool WalletImportProgressModel::asksASlowExplorer() const {
  if (!deps_.network || !stepLine_) return false;
  if (*stepLine_ != StepLine::checking && *stepLine_ != StepLine::fetching) return false;
  return deps_.network->facts().sync.explorer == wallet::ServiceAnswer::tooSlow;
}

std::optional<app::WalletHistoryState> WalletImportProgressModel::historyNow() const {
  if (!wallet_ || !walletId_) return std::nullopt;
  const bool answers = deps_.network ? app::canCheckHistory(deps_.network->facts()) : !unansweredAtOpen_;
  return app::walletHistoryOf(*wallet_, *walletId_, answers);
}

std::optional<std::string> WalletImportProgressModel::networkWaitsReason(const l10n::Catalogue& words) const {
  // Without the network's state, as nothing answered when the page was made.
  if (!deps_.network) return l10n::AppLocalizations(words).walletImportOffline();
  return historyWaitsReason(deps_.network->facts(), words);
}

Future<void> WalletImportProgressModel::finish(std::int64_t addressCount, std::int64_t lookedUp,
                                               std::int64_t transactionCount, std::int64_t skipped,
                                               std::int64_t failedCount,
                                               std::optional<wallet::ImportMissCause> missCause) {
  finishing_ = true;
  const LifeRef life = life_;
  stepLine_ = StepLine::finishing;
  // The worker's last report may have reached the end already.
  fraction_ = std::max(fraction_, 0.95);
  addresses_ = lookedUp;
  recorded_ = transactionCount;
  changed();

  if (deps_.replayLedger) ignore(replayInBackground(deps_.replayLedger, networkType_));

  const std::string walletId = *walletId_;
  std::optional<std::int64_t> balance;
  // A new import is told by its key; a rescan or resume by the wallet it ran
  // on, and not known when that wallet cannot be read.
  std::optional<bool> singleKey;
  if (!request_.walletId) singleKey = request_.wif.has_value();
  try {
    if (!deps_.readWallet) throw StateError("Wallet database not initialized");
    Future<std::optional<app::WalletInfo>> reading = deps_.readWallet(walletId);
    const std::optional<app::WalletInfo> info = co_await reading;
    if (info) {
      balance = info->totalBalance().tryToInt64();
      singleKey = request_.wif.has_value() || app::isSingleKeyType(info->walletType);
    }
  } catch (const std::exception& e) {
    app::consoleLine("[WalletImport] Could not read the imported wallet balance: " + qm::errorText(e));
  }
  if (!life.alive()) co_return;

  running_ = false;
  fraction_ = 1;
  stepLine_ = StepLine::complete;
  ticker_.cancel();
  changed();
  ImportResult result;
  result.walletId = walletId;
  result.walletName = request_.walletName;
  result.networkType = networkType_;
  result.source = source();
  result.singleKey = singleKey;
  result.addressCount = addressCount;
  result.addressesLookedUp = lookedUp;
  result.transactionCount = transactionCount;
  result.transactionsSkipped = skipped;
  result.transactionsFailed = failedCount;
  result.missCause = missCause;
  result.gapLimit = request_.gapLimit;
  result.utxoCount = coins_;
  result.refusedCount = coinRefusals_ + transactionRefusals_;
  result.balance = balance;
  if (deps_.showResult) deps_.showResult(std::move(result));
}

Future<bool> WalletImportProgressModel::willPop() {
  if (!running_) co_return true;
  if (!deps_.confirmLeave) co_return false;
  const LifeRef life = life_;
  // A rescan or a resume speaks of itself: its wallet was in the list
  // before it began, and nothing of it is there to delete.
  std::function<ImportLeaveDialog()> write = [formats = deps_.formats, act = act_] {
    const l10n::AppLocalizations t(formats().words());
    switch (act) {
      case Act::rescan:
        return ImportLeaveDialog{t.walletRescanLeaveTitle(), t.walletRescanLeaveBody(), t.walletImportStay(),
                                 t.walletImportLeave()};
      case Act::resume:
        return ImportLeaveDialog{t.walletImportLeaveTitle(), t.walletResumeLeaveBody(), t.walletImportStay(),
                                 t.walletImportLeave()};
      case Act::import: break;
    }
    return ImportLeaveDialog{t.walletImportLeaveTitle(), t.walletImportLeaveBody(), t.walletImportStay(),
                             t.walletImportLeave()};
  };
  ImportLeaveDialog dialog = write();
  dialog.again = std::move(write);
  Future<bool> asked = deps_.confirmLeave(std::move(dialog));
  const bool leave = co_await asked;
  if (!leave || !life.alive()) co_return false;
  // The import goes on in the worker and the facade; only this page stops
  // following it.
  subscription_.cancel();
  ticker_.cancel();
  co_return true;
}

void WalletImportProgressModel::closePressed() {
  if (deps_.requestClose) deps_.requestClose();
}

void WalletImportProgressModel::back() {
  if (running_ || !life_.alive()) return;
  if (backLeavesFlow() && deps_.popToFirst) {
    deps_.popToFirst();
    return;
  }
  if (deps_.close) deps_.close();
}

void WalletImportProgressModel::openWallet() {
  if (!openWalletLabel() || !life_.alive()) return;
  deps_.openWallet(*walletId_);
}

bool WalletImportProgressModel::backLeavesFlow() const { return historyWaits_ && !rescan(); }

bool WalletImportProgressModel::showsLookup() const {
  if (deferHistory_) return false;
  // While nothing answers a rescan shows none until the facade says it runs.
  return !(rescan() && unansweredAtOpen_ && !resumeAnswered_);
}

void WalletImportProgressModel::retry() {
  if (!failed() || !life_.alive() || !deps_.retryImport) return;
  if (!walletKept_ || !walletId_) {
    deps_.retryImport(request_);
    return;
  }
  // The wallet and its key are there: the import goes on from what it
  // holds, never as a second wallet of the same key.
  WalletImportRequest rescan;
  rescan.walletName = request_.walletName;
  rescan.gapLimit = request_.gapLimit;
  rescan.walletId = *walletId_;
  deps_.retryImport(std::move(rescan));
}

std::string WalletImportProgressModel::pageTitle() const {
  if (failed()) return failedTitle();
  if (historyWaits_) return waitsTitle();
  const l10n::AppLocalizations t(deps_.formats().words());
  switch (act_) {
    case Act::resume: return t.walletResumeProgressTitle();
    case Act::rescan: return t.walletRescanProgressTitle();
    case Act::import: break;
  }
  return t.walletImportProgressTitle();
}

app::WalletImportSource WalletImportProgressModel::source() const {
  return act_ == Act::resume ? app::WalletImportSource::resume : request_.source();
}

std::string WalletImportProgressModel::sourceNetwork() const {
  if (!started_ && deps_.wallet) {
    if (auto wallet = deps_.wallet()) return wallet->network();
  }
  return networkType_;
}

std::string WalletImportProgressModel::sourceLine() const {
  return l10n::importSourceLine(deps_.formats().words(), source(), sourceNetwork());
}

std::string WalletImportProgressModel::percentText() const { return deps_.formats().percent(fraction_); }

std::string WalletImportProgressModel::stepText() const {
  const l10n::AppLocalizations t(deps_.formats().words());
  if (!stepLine_) {
    // While nothing answers no lookup starts: the page only makes or opens
    // the wallet.
    if (unansweredAtOpen_) return rescan() ? t.importStepOpening() : t.importStepCreating();
    return t.importStepStarting();
  }
  switch (*stepLine_) {
    case StepLine::creating: return t.importStepCreating();
    case StepLine::opening: return t.importStepOpening();
    case StepLine::queued: {
      // Before the start (the first frame) the facade is asked as the page
      // was made.
      const std::shared_ptr<app::BitcoinWalletService> wallet =
          wallet_ ? wallet_ : (deps_.wallet ? deps_.wallet() : nullptr);
      const std::optional<std::string> id = walletId_ ? walletId_ : request_.walletId;
      const std::optional<app::BitcoinWalletService::RunningImportState> run =
          wallet && id ? wallet->runningImport(*id) : std::nullopt;
      if (run && run->waitsBehindName) return t.importStepQueuedBehind(l10n::outsideIsolate(*run->waitsBehindName));
      return t.importStepQueued();
    }
    case StepLine::setup: return t.importStepSetup();
    case StepLine::checking: return t.importStepChecking();
    case StepLine::fetching: return t.importStepFetching(stepDone_, stepTotal_);
    case StepLine::recording: return t.importStepRecording(stepDone_, stepTotal_);
    case StepLine::finishing: return t.importStepFinishing();
    case StepLine::complete: return t.importStepComplete();
    case StepLine::failed: break;
  }
  return t.importStepFailed();
}

std::string WalletImportProgressModel::elapsedText() const {
  const l10n::Formats formats = deps_.formats();
  return l10n::AppLocalizations(formats.words()).walletImportElapsed(formats.elapsed(ranBefore_ + stopwatch_.elapsed()));
}

std::vector<std::pair<std::string, std::string>> WalletImportProgressModel::stats() const {
  const l10n::Formats formats = deps_.formats();
  return {importFigure(formats, ImportFigure::addressesLookedUp, addressesChecked()),
          importFigure(formats, ImportFigure::recorded, recorded_),
          importFigure(formats, ImportFigure::coins, coins_)};
}

namespace {
double barValue(std::int64_t done, std::int64_t total) {
  if (total < 1) return 0;
  return std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
}
}  // namespace

std::optional<ImportTxBar> WalletImportProgressModel::fetchedBar() const {
  if (total_ <= 0) return std::nullopt;
  const l10n::AppLocalizations t(deps_.formats().words());
  return ImportTxBar{t.walletImportFetchedBar(), t.walletImportBarCount(fetched_, total_), barValue(fetched_, total_),
                     std::nullopt};
}

std::optional<ImportTxBar> WalletImportProgressModel::recordedBar() const {
  if (total_ <= 0) return std::nullopt;
  const l10n::AppLocalizations t(deps_.formats().words());
  ImportTxBar bar{t.walletImportRecordedBar(), t.walletImportBarCount(recorded_, total_),
                  barValue(recorded_, total_), std::nullopt};
  if (recorded_ == 0 && fetched_ < total_) bar.note = t.walletImportRecordedLater();
  return bar;
}

std::optional<std::string> WalletImportProgressModel::refusalsText() const {
  if (refusals() <= 0) return std::nullopt;
  return l10n::AppLocalizations(deps_.formats().words()).walletImportRecordsRefused(refusals());
}

std::string WalletImportProgressModel::failedTitle() const {
  const l10n::AppLocalizations t(deps_.formats().words());
  return act_ == Act::rescan ? t.walletRescanFailedTitle() : t.walletImportFailedTitle();
}

std::string WalletImportProgressModel::waitsTitle() const {
  const l10n::AppLocalizations t(deps_.formats().words());
  switch (act_) {
    case Act::resume: return t.walletResumeWaitsTitle();
    case Act::rescan: return t.walletRescanWaitsTitle();
    case Act::import: break;
  }
  return t.walletImportMadeTitle();
}

bool WalletImportProgressModel::waitsForNetwork() const {
  if (act_ != Act::import) return true;
  // The wallet stays added: once its history is looked up by itself, the
  // page says of it what the wallet's own page says.
  const std::optional<app::WalletHistoryState> history = historyNow();
  return !history || (history->kind == app::WalletHistory::owed && !history->networkAnswers);
}

std::optional<std::string> WalletImportProgressModel::waitsReason() const {
  // Only where nothing answered: a rescan the facade holds back while an
  // address scan of the wallet runs waits for that scan, not the network.
  if (!historyWaits_ || !unansweredAtOpen_) return std::nullopt;
  const l10n::Formats formats = deps_.formats();
  if (!waitsForNetwork()) {
    if (const std::optional<app::WalletHistoryState> history = historyNow()) {
      return walletHistoryLine(formats, *history);
    }
  }
  return networkWaitsReason(formats.words());
}

std::string WalletImportProgressModel::backLabel() const {
  const l10n::AppLocalizations t(deps_.formats().words());
  return backLeavesFlow() ? t.commonDone() : t.walletImportBack();
}

std::optional<std::string> WalletImportProgressModel::keptText() const {
  if (!(failed() || historyWaits_) || !walletKept_) return std::nullopt;
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations t(formats.words());
  const std::string name = l10n::outsideIsolate(request_.walletName);
  if (historyWaits_) {
    switch (act_) {
      case Act::resume: return t.walletResumeWaits(name);
      case Act::rescan: return t.walletRescanWaits(name);
      case Act::import: break;
    }
    const std::optional<app::WalletHistoryState> history = historyNow();
    if (history && history->kind == app::WalletHistory::checked) return t.walletImportAddedChecked(name);
    return t.walletImportKeptUntilOnline(name);
  }
  // A rescan came from the wallet's own menu: its texts never name the
  // menu item the person used.
  std::string kept;
  if (act_ == Act::rescan) {
    kept = recorded_ > 0 ? t.walletRescanKeptRecorded(name, formats.integer(recorded_)) : t.walletRescanKept(name);
  } else {
    kept = recorded_ > 0 ? t.walletImportKeptRecorded(name, formats.integer(recorded_)) : t.walletImportKept(name);
  }
  return l10n::twoSentences(formats.words(), kept, retryLine(formats));
}

std::string WalletImportProgressModel::retryLine(const l10n::Formats& formats) const {
  const l10n::AppLocalizations t(formats.words());
  if (!wallet_ || !walletId_) return t.walletImportRetryByHand();
  const std::string& id = *walletId_;
  if (wallet_->importRunning(id)) return t.walletImportRetryRunning();
  if (const auto retry = wallet_->importRetry(id)) {
    return t.walletImportRetryAt(formats.timeInSentence(retry->nextTryAt));
  }
  // Owed and waiting out no back-off: the facade runs it at the explorer's
  // next answer.
  if (wallet_->historyOwed(id)) return t.walletImportRetryOnceAnswered();
  return t.walletImportRetryByHand();
}

std::optional<std::string> WalletImportProgressModel::openWalletLabel() const {
  if (!backLeavesFlow() || !deps_.openWallet || !walletId_) return std::nullopt;
  return l10n::AppLocalizations(deps_.formats().words()).walletImportOpenWallet();
}

std::optional<std::string> WalletImportProgressModel::retryLabel() const {
  if (!failed() || !deps_.retryImport) return std::nullopt;
  return l10n::AppLocalizations(deps_.formats().words()).commonTryAgain();
}

std::string WalletImportProgressModel::closeLabel() const {
  return l10n::AppLocalizations(deps_.formats().words()).commonClose();
}

std::string WalletImportProgressModel::barBackLabel() const {
  return l10n::AppLocalizations(deps_.formats().words()).commonBack();
}

std::optional<std::string> WalletImportProgressModel::slowNote() const {
  if (!running_ || failure_) return std::nullopt;
  const l10n::Catalogue words = deps_.formats().words();
  const l10n::AppLocalizations t(words);
  if (deferHistory_) {
    // What the history waits for, then what the import does meanwhile.
    const std::string meanwhile = t.importNetworkOfflineHistory(l10n::networkText(words, sourceNetwork()));
    const std::optional<std::string> why = networkWaitsReason(words);
    return why ? l10n::twoSentences(words, *why, meanwhile) : meanwhile;
  }
  if (!showsLookup()) return std::nullopt;
  if (asksASlowExplorer()) return t.walletImportExplorerSlowAsking();
  return t.walletImportSlowNote();
}

}  // namespace qm::ui
