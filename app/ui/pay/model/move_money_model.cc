/*
 * Runs the page that moves money between two of the user's own wallets. Opening it follows the
 * wallet history and reads the wallets, and each read reconciles the chosen source and target with
 * the wallets that are still there. A move then goes through a balance check, device
 * authentication and the transfer, with the form held from the authentication on. Since the page
 * can close during any wait, the coroutines check a copied life reference before they touch the
 * model again.
 */
#include "app/ui/pay/model/move_money_model.h"

#include <exception>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/formats.h"
#include "app/models/console_line.h"
#include "app/services/amounts.h"
#include "app/ui/pay/model/send_confirmation.h"
#include "app/ui/pay/model/wallet_choices.h"
#include "platform/log/errors.h"

namespace qm::ui {

// history_ is built from deps_ and not from the parameter, which has been moved from by then;
// deps_ therefore has to be declared before history_.
MoveMoneyModel::MoveMoneyModel(std::string sourceId, std::optional<std::string> targetId, Deps deps, LifeRef life)
    : givenSource_(std::move(sourceId)), givenTarget_(std::move(targetId)), deps_(std::move(deps)),
      life_(std::move(life)), history_(deps_.history) {}

// These two wallet types can be a target but not a source.
bool MoveMoneyModel::canSpend(const app::WalletInfo& wallet) {
  return wallet.walletType != "xpub" && wallet.walletType != "watch";
}

// The pointer leads into wallets_ and is good only until the next read replaces that list, so do
// not keep it across a co_await.
const app::WalletInfo* MoveMoneyModel::find(const std::optional<std::string>& id) const {
  if (!id) return nullptr;
  for (const app::WalletInfo& wallet : wallets_) {
    if (wallet.walletId == *id) return &wallet;
  }
  return nullptr;
}

// With no id given, the first wallet is the answer. The result is empty when no other wallet
// exists.
std::optional<std::string> MoveMoneyModel::firstOtherThan(const std::optional<std::string>& id) const {
  for (const app::WalletInfo& wallet : wallets_) {
    if (!id || wallet.walletId != *id) return wallet.walletId;
  }
  return std::nullopt;
}

Future<void> MoveMoneyModel::open() {
  // A read under way may have begun before the change: the new one is the
  // one kept.
  history_.follow(deps_.historyChanges, life_, [this] { unawaited(readWallets()); }, [this] { notifyListeners(); });
  return readWallets();
}

Future<void> MoveMoneyModel::readWallets() {
  const LifeRef life = life_;
  // Numbers the reads so that only the latest counts. If read 1 is still waiting when a change
  // starts read 2, read 1 later finds 1 != 2 and drops its result, whichever finishes first.
  const std::uint64_t read = ++reads_;
  std::vector<app::WalletInfo> wallets;
  try {
    if (deps_.readWallets) {
      Future<std::vector<app::WalletInfo>> reading = deps_.readWallets();
      wallets = co_await reading;
    }
  } catch (const std::exception& error) {
    // The spinner stays; a later read keeps what the last one showed.
    app::consoleLine(std::string("[MoveMoney] wallets: ") + error.what());
    co_return;
  }
  if (!life.alive() || read != reads_) co_return;
  const bool first = !loaded_;
  // A wallet none of whose keys is here can neither pay nor be paid: it
  // takes no part, and the page names it.
  withoutKeys_ = app::namesWithoutKeysHere(wallets);
  // Comes after the names are taken, because this moves the list away.
  wallets_ = app::walletsThatPay(std::move(wallets));
  loaded_ = true;
  std::vector<std::string> ids;
  for (const app::WalletInfo& wallet : wallets_) ids.push_back(wallet.walletId);
  history_.read(ids);
  // Only the first read applies the wallets the page was opened with; later ones must keep what
  // the user has chosen since. A given source that is not among the wallets leaves the source
  // empty, while an unusable target is replaced by another wallet.
  if (first) {
    source_.reset();
    if (find(givenSource_) != nullptr) source_ = givenSource_;
    if (givenTarget_ && givenTarget_ != source_ && find(givenTarget_) != nullptr) {
      target_ = givenTarget_;
    } else {
      target_ = firstOtherThan(source_);
    }
  } else {
    // A source that has disappeared is cleared and not replaced, so money never leaves a wallet
    // the user did not pick. The target is looked at second because it must differ from the source
    // as it now stands.
    if (find(source_) == nullptr) source_.reset();
    if (find(target_) == nullptr || target_ == source_) target_ = firstOtherThan(source_);
  }
  notifyListeners();
}

void MoveMoneyModel::chooseSource(const std::string& walletId) {
  source_ = walletId;
  // Choosing the present target as the source would make both the same. With source A and target
  // B, choosing B moves the target to the first wallet that is not B.
  if (target_ == source_) target_ = firstOtherThan(source_);
  error_.reset();
  notifyListeners();
}

void MoveMoneyModel::chooseTarget(const std::string& walletId) {
  target_ = walletId;
  error_.reset();
  notifyListeners();
}

void MoveMoneyModel::swap() {
  // The target must be able to spend, as it becomes the source. An empty source is allowed: the
  // target then moves over and leaves the target empty.
  if (!canSwap()) return;
  std::swap(source_, target_);
  error_.reset();
  notifyListeners();
}

void MoveMoneyModel::setAmount(std::optional<std::int64_t> sats) {
  amount_ = sats;
  error_.reset();
  notifyListeners();
}

WalletChoiceEntry MoveMoneyModel::entryOf(const app::WalletInfo& wallet) const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations t(formats.words());
  const BalanceFigure figure = [&formats](const BigInt& sats) {
    return app::Amounts::format(formats, sats.tryToInt64().value_or(0));
  };
  // The wallet's name isolated, so that the line keeps the direction of its
  // language whatever script the name is written in.
  return {wallet.walletId, t.walletWithAmount(l10n::outsideIsolate(wallet.name),
                                              walletBalanceText(formats, history_.of(wallet.walletId), wallet, figure))};
}

// With no source chosen there is no balance to wait for, so this answers true.
bool MoveMoneyModel::sourceBalanceKnown() const {
  const app::WalletInfo* from = source();
  return from == nullptr || balanceKnown(history_.of(from->walletId));
}

std::vector<WalletChoiceEntry> MoveMoneyModel::sourceEntries() const {
  std::vector<WalletChoiceEntry> entries;
  for (const app::WalletInfo& wallet : wallets_) {
    if (canSpend(wallet)) entries.push_back(entryOf(wallet));
  }
  return entries;
}

std::vector<WalletChoiceEntry> MoveMoneyModel::targetEntries() const {
  std::vector<WalletChoiceEntry> entries;
  for (const app::WalletInfo& wallet : wallets_) {
    // Wallets that cannot spend are listed here, since they can still receive; only the source is
    // left out.
    if (!source_ || wallet.walletId != *source_) entries.push_back(entryOf(wallet));
  }
  return entries;
}

bool MoveMoneyModel::canSwap() const {
  const app::WalletInfo* to = target();
  return !moving_ && to != nullptr && canSpend(*to);
}

std::string MoveMoneyModel::needsSecondWalletText() const {
  const l10n::Catalogue words = deps_.formats().words();
  const l10n::AppLocalizations t(words);
  if (withoutKeys_.empty()) return t.moveNeedsSecondWallet();
  // Dereferencing is allowed only because the list was found not empty above; it relies on
  // leftOutNoKeysText giving a text for such a list.
  return l10n::twoSentences(words, t.moveNeedsSecondWalletWithKeys(), *leftOutText());
}

std::optional<std::string> MoveMoneyModel::leftOutText() const {
  return leftOutNoKeysText(deps_.formats().words(), withoutKeys_);
}

std::string MoveMoneyModel::howText() const {
  const l10n::AppLocalizations t(deps_.formats().words());
  const app::WalletInfo* to = target();
  const app::WalletInfo* from = source();
  // The target is tested first, so with neither wallet chosen the text asks about the target.
  if (to == nullptr) return t.moveHowNoTarget();
  if (from == nullptr) return t.moveHowNoSource(to->name);
  return t.moveHowExplained(to->name, from->name);
}

std::string MoveMoneyModel::buttonText() const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations t(formats.words());
  const app::WalletInfo* to = target();
  if (!amount_ || to == nullptr) return t.moveButton();
  return t.moveButtonAmount(app::Amounts::format(formats, *amount_), to->name);
}

bool MoveMoneyModel::canMove() const {
  const app::WalletInfo* from = source();
  const app::WalletInfo* to = target();
  // The smallest amount that can be moved is 1 sat.
  return !moving_ && from != nullptr && to != nullptr && from->walletId != to->walletId && amount_ && *amount_ >= 1;
}

Future<void> MoveMoneyModel::moveMoney() {
  const LifeRef life = life_;
  const app::WalletInfo* from = source();
  const app::WalletInfo* to = target();
  if (moving_ || from == nullptr || to == nullptr || !amount_) co_return;
  // Names, ids and amount are copied before the first wait: a wallet read during authentication
  // can replace the list that from and to point into, and the move must be the one the user
  // confirmed.
  const std::string fromId = from->walletId;
  const std::string toId = to->walletId;
  const std::string fromName = from->name;
  const std::string toName = to->name;
  const std::int64_t amount = *amount_;
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations t(formats.words());
  // Judged before authentication, so the user is not asked to confirm an amount the source cannot
  // cover.
  const app::AmountJudgement judged =
      app::judgeAmount(history_.of(fromId), BigInt(amount), from->availableSats, from->pendingSats);
  if (!judged.covered()) {
    // The figures of the press, written again in a new language's digits.
    error_.set([judged, fromName](const l10n::Formats& f) {
      return amountJudgementText(f, judged, [fromName](const l10n::Formats& words) {
               return l10n::AppLocalizations(words.words()).moveNotEnough(fromName);
             }).value_or("");
    });
    notifyListeners();
    co_return;
  }
  // One press moves once: the form is held while authentication is asked.
  moving_ = true;
  notifyListeners();
  Future<bool> asked = confirmedToSend(deps_.confirmSend, amount, "MoveMoney");
  const bool confirmed = co_await asked;
  // The page may have closed while the user was being asked; nothing is moved then.
  if (!life.alive()) co_return;
  if (!confirmed) {
    // A refusal releases the form without an error, so the user can simply press again.
    moving_ = false;
    notifyListeners();
    co_return;
  }
  error_.reset();
  notifyListeners();
  std::optional<app::WalletTransferResult> result;
  std::exception_ptr failure;
  try {
    // Thrown inside the try, so a missing transfer function is shown and the form released just as
    // for a failed transfer.
    if (!deps_.move) throw StateError("No transfer service");
    Future<app::WalletTransferResult> moved = deps_.move(fromId, toId, amount, note_);
    result = co_await moved;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Logged before the life check, so a failure leaves a trace even when the page has closed.
    app::consoleLine("[MoveMoney] failed: " + qm::errorText(failure));
    if (!life.alive()) co_return;
    // The failure is judged now, against the history as it stands, but put into words each time it
    // is shown, so it follows a change of language.
    error_.set([said = app::judgedFailure(history_.of(fromId), failure)](const l10n::Formats& f) {
      return l10n::errorText(f.words(), said, l10n::AppLocalizations(f.words()).errorTransferFailed());
    });
    moving_ = false;
    notifyListeners();
    co_return;
  }
  if (!life.alive()) co_return;
  const std::string shown = app::Amounts::format(formats, amount);
  std::string notice;
  // The result is set here, because every path without one has returned. All three outcomes count
  // as done and close the page; they differ only in the notice.
  switch (result->status) {
    case app::WalletTransferStatus::moved: notice = t.moveMoved(shown, toName); break;
    case app::WalletTransferStatus::retrying: notice = t.moveRetrying(toName, shown); break;
    case app::WalletTransferStatus::awaitingHeader: notice = t.moveAwaitingHeader(toName, shown); break;
  }
  deps_.snacks.show(briefMessage(std::move(notice)));
  moving_ = false;
  // Comes last, after the final write to a member, because closing can end the page this model
  // belongs to.
  if (deps_.close) deps_.close(true);
}

}  // namespace qm::ui
