/*
 * Turns the counts of a finished wallet import into one outcome and derives the result page's
 * title, icon, texts and buttons from it. The constructor settles the outcome for good; what moves
 * afterwards is the balance, what is known of the history, and the busy flag of a removal. Texts
 * are built at each call from the formats current then, so a view reads them again after
 * notifyListeners. Presses enter through press and go on to a navigation callback or the removal
 * coroutine. Both coroutines hold their own copy of the life reference and test it after waiting,
 * before touching the model again.
 */
#include "app/ui/wallet/model/import_result_model.h"

#include <cmath>
#include <numbers>

#include "app/l10n/app_localizations.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/models/console_line.h"
#include "app/services/amounts.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/keychain_storage_impl.h"
#include "app/ui/wallet/model/wallet_detail_screen.h"
#include "platform/log/errors.h"

namespace qm::ui {

// The order of the tests decides mixed results: 40 recorded with 3 failed is incomplete, not
// restored, so a partial history is never shown as a success.
app::ImportOutcome importOutcome(const ImportResult& result) {
  // Transactions that could not be fetched or proven stay owed, and the
  // facade tries them again by itself: the page says so, whether or not
  // anything else came in.
  if (result.transactionsFailed > 0) return app::ImportOutcome::incomplete;
  if (result.addressCount == 0) return app::ImportOutcome::empty;
  // One new transaction is enough, however many were skipped: 1 recorded and 200 skipped is
  // restored, while 0 recorded and 200 skipped is up to date.
  if (result.transactionCount != 0) return app::ImportOutcome::restored;
  if (result.transactionsSkipped > 0) return app::ImportOutcome::upToDate;
  // A history was found and fetched, and none of it could be recorded.
  return app::ImportOutcome::historyNotImported;
}

std::string incompleteBody(const l10n::Catalogue& words, const ImportResult& result) {
  // An unknown cause is treated as notReached, which leaves the switch for the general text below.
  // A cause added to the enum without a case here would get that text too.
  const l10n::AppLocalizations t(words);
  // The explorer's own answer where it gave one, or its slowness where it
  // took the requests: the link is blamed only for what was not reached.
  switch (result.missCause.value_or(wallet::ImportMissCause::notReached)) {
    case wallet::ImportMissCause::notFound: return t.walletImportIncompleteNotFound(result.transactionsFailed);
    case wallet::ImportMissCause::answeredError:
      return t.walletImportIncompleteAnsweredError(result.transactionsFailed);
    case wallet::ImportMissCause::tooSlow: return t.walletImportIncompleteSlow(result.transactionsFailed);
    case wallet::ImportMissCause::notReached: break;
  }
  return t.walletImportIncompleteBody(result.transactionsFailed);
}

// The count is passed twice, once to choose the word's form and once to be written as digits, so
// both halves of the pair must come from the same number and the same formats.
std::pair<std::string, std::string> importFigure(const l10n::Formats& formats, ImportFigure figure,
                                                 std::int64_t count) {
  const l10n::AppLocalizations t(formats.words());
  std::string word;
  switch (figure) {
    case ImportFigure::addressesLookedUp: word = t.walletImportStatAddressCount(count); break;
    case ImportFigure::transactions: word = t.walletImportStatTransactionCount(count); break;
    case ImportFigure::recorded: word = t.walletImportStatRecordedCount(count); break;
    case ImportFigure::coins: word = t.walletImportStatUtxoCount(count); break;
  }
  return {std::move(word), formats.integer(count)};
}

// The ends are answered apart because the formula is not exact at 1: there it gives 1 + 2^-10,
// about 1.001, and the growth would stop slightly too large.
double elasticOut(double t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  constexpr double period = 0.4;
  // A quarter period puts the sine at -1 when t is 0, so the curve starts at 0. It first reaches 1
  // at t = 0.1, peaks near 1.25 around t = 0.2, dips to about 0.94 at t = 0.4, and the power of
  // two damps the rest.
  constexpr double shift = period / 4;
  return std::pow(2.0, -10 * t) * std::sin((t - shift) * (2 * std::numbers::pi) / period) + 1;
}

// The initialisers read result_ and deps_, not the parameters, which have been moved from by then.
// This relies on both members being declared before outcome_, balance_ and history_ in the class.
WalletImportCompleteModel::WalletImportCompleteModel(ImportResult result, Deps deps, LifeRef life)
    : result_(std::move(result)), deps_(std::move(deps)), life_(std::move(life)), outcome_(importOutcome(result_)),
      balance_(result_.balance), history_(deps_.history) {
  // The import's figure was read at its end, as the history was then.
  history_.read({result_.walletId});
  history_.follow(
      deps_.historyChanges, life_,
      [this] {
        // A whole history's figure is the wallet's already.
        if (success()) {
          notifyListeners();
        } else {
          // Not waited for, so several reads can be under way when changes come quickly;
          // balanceReads_ sorts them out.
          unawaited(readBalance());
        }
      },
      [this] { notifyListeners(); }, [this] { return std::optional<std::string>(result_.walletId); });
}

// Reads the stored wallet row and takes its total as the new balance. With no reader, or no row
// found, the earlier figure is kept, but the history is still read again and the listeners told.
Future<void> WalletImportCompleteModel::readBalance() {
  const LifeRef life = life_;
  // Each read takes a number, and only the newest may store its answer: if read 1 ends after read
  // 2 has begun, it is dropped even when it succeeded.
  const std::uint64_t read = ++balanceReads_;
  const std::string walletId = result_.walletId;
  std::optional<std::int64_t> balance = balance_;
  try {
    if (deps_.readWallet) {
      Future<std::optional<app::WalletInfo>> reading = deps_.readWallet(walletId);
      const std::optional<app::WalletInfo> info = co_await reading;
      if (info) balance = info->totalBalance().tryToInt64();
    }
  } catch (const std::exception& e) {
    // The line stays as it was: a balance not known stays so.
    app::consoleLine("[WalletImport] Could not read the wallet balance again: " + qm::errorText(e));
    co_return;
  }
  // The life test must come first: once the page is gone, balanceReads_ may no longer be touched.
  if (!life.alive() || read != balanceReads_) co_return;
  balance_ = balance;
  // Balance and history state are renewed together before the listeners hear of it, because
  // balanceText combines the two.
  history_.read({walletId});
  notifyListeners();
}

// False for a wallet whose kind is unknown as well, since an empty optional does not equal true.
// Code that must tell "no" from "unknown" has to ask result_.singleKey itself.
bool WalletImportCompleteModel::singleKey() const { return result_.singleKey == true; }

bool WalletImportCompleteModel::success() const {
  return outcome_ == app::ImportOutcome::restored || outcome_ == app::ImportOutcome::upToDate;
}

std::string WalletImportCompleteModel::icon() const {
  switch (outcome_) {
    case app::ImportOutcome::incomplete: return "sync-problem";
    case app::ImportOutcome::empty: return "search-off";
    case app::ImportOutcome::restored:
    case app::ImportOutcome::upToDate: return "check-circle";
    case app::ImportOutcome::historyNotImported: break;
  }
  return "warning";
}

// The counts are tested again because the empty outcome only proves that no address had history
// and nothing failed. An empty optional does not equal 0, so a balance that was not read withholds
// the offer.
bool WalletImportCompleteModel::offersRemove() const {
  return outcome_ == app::ImportOutcome::empty && result_.source != app::WalletImportSource::rescan &&
         result_.source != app::WalletImportSource::resume &&
         result_.transactionCount == 0 && result_.transactionsSkipped == 0 && result_.transactionsFailed == 0 &&
         result_.balance == std::optional<std::int64_t>(0);
}

std::string WalletImportCompleteModel::pageTitle() const { return outcomeTitle(); }

std::string WalletImportCompleteModel::outcomeTitle() const {
  return l10n::importOutcomeTitle(deps_.formats().words(), outcome_);
}

std::string WalletImportCompleteModel::sourceLine() const {
  return l10n::importSourceLine(deps_.formats().words(), result_.source, result_.networkType);
}

std::vector<std::pair<std::string, std::string>> WalletImportCompleteModel::stats() const {
  // Taken once, so that all three figures are in the same language.
  const l10n::Formats formats = deps_.formats();
  return {importFigure(formats, ImportFigure::addressesLookedUp, result_.addressesLookedUp),
          importFigure(formats, ImportFigure::transactions, result_.transactionCount),
          importFigure(formats, ImportFigure::coins, result_.utxoCount)};
}

std::string WalletImportCompleteModel::balanceLabel() const {
  return l10n::AppLocalizations(deps_.formats().words()).walletImportBalance();
}

std::optional<std::string> WalletImportCompleteModel::balanceText() const {
  if (!balance_) return std::nullopt;
  // A whole history's figure is known whatever the facade has yet to hear.
  if (!success()) {
    if (auto notKnown = balanceNotKnownText(deps_.formats().words(), history_.of(result_.walletId))) {
      return notKnown;
    }
  }
  return app::Amounts::format(deps_.formats(), *balance_);
}

// Depends on the count alone, not on the outcome, so a restored import that also met known
// transactions shows this line too.
std::optional<std::string> WalletImportCompleteModel::skippedText() const {
  if (result_.transactionsSkipped <= 0) return std::nullopt;
  return l10n::AppLocalizations(deps_.formats().words()).walletImportSkipped(result_.transactionsSkipped);
}

std::optional<ImportExplanation> WalletImportCompleteModel::explanation() const {
  const l10n::Catalogue words = deps_.formats().words();
  const l10n::AppLocalizations t(words);
  const std::string network = l10n::networkText(words, result_.networkType);
  switch (outcome_) {
    case app::ImportOutcome::empty: {
      // The page names what was imported: a new import its key or its
      // recovery phrase, the wallet it made; a rescan or a resume the
      // wallet it ran on, which it did not make.
      const bool again =
          result_.source == app::WalletImportSource::rescan || result_.source == app::WalletImportSource::resume;
      // A single key has one address and no derivation scheme: its page
      // speaks of that address alone.
      if (singleKey()) {
        const std::string unused = again ? t.walletImportEmptyWifWallet(network) : t.walletImportEmptyWif(network);
        return ImportExplanation{t.walletImportWhatThisMeans(), unused + "\n\n" + t.walletImportEmptyTipsKey(network)};
      }
      // A wallet whose kind could not be read is offered no other scheme:
      // that hint would be wrong for a single key.
      std::string tips =
          result_.singleKey.has_value() ? t.walletImportEmptyTips(network) : t.walletImportEmptyTipsKey(network);
      std::string unused;
      // Sentence and tips are chosen separately. A rescan of a wallet of unknown kind pairs the
      // wallet sentence with the single-key tips; a new phrase import replaces both with the
      // phrase's own.
      if (again) {
        unused = t.walletImportEmptyWallet(network);
      } else if (result_.source == app::WalletImportSource::mnemonic) {
        // A phrase is no key: its tips ask of the phrase.
        unused = t.walletImportEmptyPhrase(network);
        tips = t.walletImportEmptyTipsPhrase(network);
      } else {
        unused = t.walletImportEmptyHd(network);
      }
      return ImportExplanation{t.walletImportWhatThisMeans(), unused + "\n\n" + tips};
    }
    case app::ImportOutcome::historyNotImported:
      return ImportExplanation{t.walletImportWhatWentWrong(), t.walletImportNotImportedBody(result_.addressCount)};
    case app::ImportOutcome::incomplete:
      return ImportExplanation{t.walletImportWhatWentWrong(), incompleteBody(words, result_)};
    case app::ImportOutcome::restored:
    case app::ImportOutcome::upToDate: break;
  }
  return std::nullopt;
}

std::optional<std::string> WalletImportCompleteModel::refusedText() const {
  if (result_.refusedCount <= 0) return std::nullopt;
  return l10n::AppLocalizations(deps_.formats().words()).walletImportUtxoRefused(result_.refusedCount);
}

// Buttons come in a fixed order: retry, done, explore, remove. An empty phrase import with a zero
// balance, and an explorer supplied, gets the last three.
std::vector<ImportResultButton> WalletImportCompleteModel::buttons() const {
  const l10n::AppLocalizations t(deps_.formats().words());
  std::vector<ImportResultButton> out;
  if (outcome_ == app::ImportOutcome::incomplete) {
    out.push_back({ImportResultAction::retry, t.walletImportRetryMissing(), "refresh", true});
  } else if (outcome_ == app::ImportOutcome::historyNotImported) {
    out.push_back({ImportResultAction::retry, t.walletImportRescan(), "refresh", true});
  }
  out.push_back({ImportResultAction::done, success() ? t.walletImportViewWallet() : t.walletImportKeepWallet(), "wallet",
                 true});
  // A rescan or resume is not counted here even if its wallet has derivation paths, because only
  // the source is looked at.
  const bool hd = result_.source == app::WalletImportSource::xpriv || result_.source == app::WalletImportSource::mnemonic;
  if (hd && deps_.explore) out.push_back({ImportResultAction::explore, t.walletImportExplore(), "explore", false});
  if (offersRemove()) out.push_back({ImportResultAction::remove, t.walletImportRemoveEmpty(), "delete", false});
  return out;
}

std::optional<std::string> WalletImportCompleteModel::readyText() const {
  if (outcome_ != app::ImportOutcome::restored) return std::nullopt;
  return l10n::AppLocalizations(deps_.formats().words()).walletImportReady();
}

void WalletImportCompleteModel::press(ImportResultAction action) {
  // While a removal runs this holds back every button, including done, which has no busy test of
  // its own.
  if (busy_) return;
  switch (action) {
    case ImportResultAction::retry: retry(); return;
    case ImportResultAction::done: done(); return;
    case ImportResultAction::explore: explore(); return;
    case ImportResultAction::remove: ignore(remove()); return;
  }
}

void WalletImportCompleteModel::done() {
  if (life_.alive() && deps_.popToFirst) deps_.popToFirst();
}

void WalletImportCompleteModel::retry() {
  if (!life_.alive() || busy_ || !deps_.replaceWithImport) return;
  WalletImportRequest rescan;
  rescan.walletName = result_.walletName;
  rescan.gapLimit = result_.gapLimit;
  rescan.walletId = result_.walletId;
  // This replaces the page and may end the model with it, so nothing may use a member after the
  // call.
  deps_.replaceWithImport(std::move(rescan));
}

void WalletImportCompleteModel::explore() {
  if (!life_.alive() || busy_ || !deps_.explore) return;
  deps_.explore(result_.walletId, result_.walletName);
}

Future<void> WalletImportCompleteModel::remove() {
  if (busy_ || !offersRemove() || !deps_.confirmRemove) co_return;
  const LifeRef life = life_;
  // The lambda uses the model through this, so call it only after life has been found alive.
  const auto sayNotRemoved = [this](const std::exception_ptr& failure) {
    if (!deps_.errorSnack) return;
    deps_.snacks.show(deps_.errorSnack(failure, l10n::AppLocalizations(deps_.formats().words()).failedRemoveWallet()));
  };
  // A removal that could not be stored now is refused before the person is
  // asked to confirm it, saying why.
  if (std::shared_ptr<app::BitcoinWalletService> wallet = deps_.wallet) {
    // The local shared pointer keeps the service in being during the wait. Without a service this
    // check is skipped, and the lack is reported after the confirmation instead.
    Future<std::exception_ptr> checking = wallet->deletionRefusal();
    const std::exception_ptr unstorable = co_await checking;
    if (!life.alive()) co_return;
    if (unstorable) {
      sayNotRemoved(unstorable);
      co_return;
    }
  }
  // Captures a copy of the formats function rather than this, so an open dialog can still rewrite
  // itself after the model is gone.
  std::function<ImportRemoveDialog()> write = [formats = deps_.formats] {
    const l10n::AppLocalizations t(formats().words());
    return ImportRemoveDialog{t.walletImportRemoveTitle(), t.walletImportRemoveBody(), t.walletImportKeep(),
                              t.walletImportRemove()};
  };
  ImportRemoveDialog dialog = write();
  // Must follow the call above, since the move leaves write without a usable function.
  dialog.again = std::move(write);
  Future<bool> asked = deps_.confirmRemove(std::move(dialog));
  const bool yes = co_await asked;
  // busy_ is set only after the answer, so two confirmations can be open at once. Testing it again
  // here lets just one of them start a deletion.
  if (!yes || !life.alive() || busy_) co_return;
  busy_ = true;
  notifyListeners();
  const std::string walletId = result_.walletId;
  std::shared_ptr<app::BitcoinWalletService> wallet = deps_.wallet;
  std::vector<app::KeychainStorageImpl::KeyLeft> keysLeft;
  std::exception_ptr failure;
  try {
    if (!wallet) throw StateError("Wallet service is not initialised yet");
    // The facade's one deletion: once it is stored the wallet goes, even
    // when a key stays (tried again at each start, and said here).
    Future<std::vector<app::KeychainStorageImpl::KeyLeft>> deleting =
        wallet->deleteWallet(walletId, std::string(kRemoveReason));
    keysLeft = co_await deleting;
  } catch (...) {
    // Kept rather than handled here, so that success and failure both pass the life test before
    // any member is used.
    failure = std::current_exception();
  }
  if (!life.alive()) co_return;
  if (failure) {
    busy_ = false;
    notifyListeners();
    sayNotRemoved(failure);
    co_return;
  }
  // A key left behind does not count as failure: the wallet itself is gone, so the page is still
  // left below.
  if (!keysLeft.empty()) deps_.snacks.show(walletKeysLeftMessage(deps_.formats));
  busy_ = false;
  notifyListeners();
  done();
}

}  // namespace qm::ui
