/*
 * Turns a LocksRecord, with its locks, a chain height that may be missing and quoted unlock fees,
 * into the texts and rows to show, and runs the unlocks. The free functions decide whether a lock
 * is too small or ready, and the summary and the section both build on them, so the two agree. The
 * section works its rows out afresh on each call and keeps only the key of the unlock under way.
 * An attempt ends in onChanged, for which the screen model has attempted(), and a new record
 * enters the section through setData().
 */
#include "app/ui/wallet/model/locked_coins_model.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/models/console_line.h"
#include "app/models/worker_answer.h"
#include "app/services/amounts.h"
#include "app/services/coin_locks.h"
#include "app/services/wallet_service_failure.h"
#include "app/ui/wallet/model/screen_messages.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace {

std::string bsv8(const l10n::Formats& formats, std::int64_t sats) {
  return app::Amounts::bsvFixed(sats, 8, formats.formattingLocale());
}

// Adds in the coins' own BigInt type and narrows to 64 bits once, at the end, for the formatting.
std::int64_t sumOf(const std::vector<app::LockedCoin>& locks) {
  BigInt total;
  for (const app::LockedCoin& lock : locks) total += lock.sats;
  return total.toInt64();
}

}  // namespace

// Coins of the same script length share one quote. None means nothing was quoted, which is not a
// fee of 0.
std::optional<std::int64_t> unlockFeeOf(const UnlockFees& fees, const app::LockedCoin& coin) {
  const auto fee = fees.find(coin.scriptBytes);
  if (fee == fees.end()) return std::nullopt;
  return fee->second;
}

bool lockTooSmall(const UnlockFees& fees, const app::LockedCoin& coin) {
  const std::optional<std::int64_t> fee = unlockFeeOf(fees, coin);
  return coin.tooSmallAt(fee ? std::optional<BigInt>(*fee) : std::nullopt);
}

// The height is tested first, so it is read only when known; without it no lock is ready.
bool lockReady(const app::LockedCoin& coin, std::optional<std::int64_t> tip) { return tip && coin.unlockableAt(*tip); }

std::string lockAmountText(const l10n::Formats& formats, std::int64_t sats) {
  return l10n::AppLocalizations(formats.words()).amountBsv(bsv8(formats, sats));
}

// The total counts every lock, while the next height and the ready count leave out those that are
// too small.
std::vector<std::string> lockedCoinsSummaryLines(const l10n::Formats& formats, const std::vector<app::LockedCoin>& locks,
                                                 std::optional<std::int64_t> tip, const UnlockFees& fees) {
  if (locks.empty()) return {};
  const l10n::AppLocalizations texts(formats.words());
  std::vector<std::string> lines{
      texts.lockedCoinsSummaryTotal(static_cast<std::int64_t>(locks.size()), bsv8(formats, sumOf(locks)))};
  std::optional<std::int64_t> next;
  std::int64_t ready = 0;
  std::int64_t tooSmall = 0;
  for (const app::LockedCoin& lock : locks) {
    if (lockTooSmall(fees, lock)) {
      ++tooSmall;
      continue;
    }
    // With tip 100 and heights 90, 120 and 150, next ends at 120. Without a tip every height is a
    // candidate and the lowest wins. value_or lets the first candidate be compared with itself.
    if (!tip || *tip < lock.lockHeight) next = std::min(next.value_or(lock.lockHeight), lock.lockHeight);
    if (lockReady(lock, tip)) ++ready;
  }
  if (next) {
    // Without a tip the next height stands in for it, so the time is taken from that height to
    // itself.
    lines.push_back(
        texts.lockedCoinsSummaryNext(*next, formats.span(app::CoinLocks::timeUntil(*next, tip.value_or(*next)))));
  }
  if (tip && ready > 0) lines.push_back(texts.lockedCoinsSummaryReady(ready));
  if (tooSmall > 0) lines.push_back(texts.lockedCoinsSummaryTooSmall(tooSmall));
  return lines;
}

LockedCoinsSectionModel::LockedCoinsSectionModel(LocksRecord data, Deps deps, LifeRef life)
    : data_(std::move(data)), deps_(std::move(deps)), life_(std::move(life)) {}

// Leaves unlocking_ alone, so a row still being unlocked keeps its spinner when new data arrives.
void LockedCoinsSectionModel::setData(LocksRecord data) {
  data_ = std::move(data);
  notifyListeners();
}

std::string LockedCoinsSectionModel::totalText() const {
  const l10n::Formats formats = deps_.formats();
  return l10n::AppLocalizations(formats.words()).lockedCoinsTotal(bsv8(formats, sumOf(data_.locks)));
}

// The order decides: an unlock under way wins over the rest, and a lock not yet mined says so
// whatever the height.
std::string LockedCoinsSectionModel::stateText(const app::LockedCoin& coin) const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations texts(formats.words());
  if (coin.isUnlocking()) return texts.lockedCoinUnlocking();
  if (!coin.isMined()) return texts.lockedCoinNotMined();
  if (lockReady(coin, data_.tip)) return texts.lockedCoinReady();
  return texts.lockedCoinUnlocksAt(
      coin.lockHeight, formats.span(app::CoinLocks::timeUntil(coin.lockHeight, data_.tip.value_or(coin.lockHeight))));
}

LockRow LockedCoinsSectionModel::rowOf(const app::LockedCoin& coin, const l10n::Formats& formats,
                                      bool withAction) const {
  LockRow row;
  row.id = "lock-" + coin.key;
  row.coin = coin;
  row.amount = lockAmountText(formats, coin.sats.toInt64());
  row.state = stateText(coin);
  if (withAction && lockReady(coin, data_.tip)) {
    // While lock A is being unlocked, A shows the spinner and a ready lock B keeps its button,
    // disabled.
    row.action = unlocking_ == coin.key ? LockAction::spinner : LockAction::button;
    row.buttonEnabled = row.action == LockAction::button && !unlocking_;
  }
  return row;
}

std::vector<LockRow> LockedCoinsSectionModel::rows() const {
  const l10n::Formats formats = deps_.formats();
  std::vector<LockRow> rows;
  for (const app::LockedCoin& coin : data_.locks) {
    if (!lockTooSmall(data_.fees, coin)) rows.push_back(rowOf(coin, formats, true));
  }
  return rows;
}

// Uses the same test as rows(), negated, so each lock lands in exactly one of the two lists.
std::vector<LockRow> LockedCoinsSectionModel::tooSmallRows() const {
  const l10n::Formats formats = deps_.formats();
  std::vector<LockRow> rows;
  for (const app::LockedCoin& coin : data_.locks) {
    if (lockTooSmall(data_.fees, coin)) rows.push_back(rowOf(coin, formats, false));
  }
  return rows;
}

std::string LockedCoinsSectionModel::tooSmallTitle() const {
  const std::vector<LockRow> rows = tooSmallRows();
  if (rows.empty()) return {};
  std::vector<app::LockedCoin> coins;
  for (const LockRow& row : rows) coins.push_back(row.coin);
  const l10n::Formats formats = deps_.formats();
  return l10n::AppLocalizations(formats.words())
      .lockedCoinsTooSmallGroup(static_cast<std::int64_t>(coins.size()), bsv8(formats, sumOf(coins)));
}

// One fee is named for the whole group, the one quoted for the first row's coin.
std::string LockedCoinsSectionModel::tooSmallWhy() const {
  const std::vector<LockRow> rows = tooSmallRows();
  if (rows.empty()) return {};
  const l10n::Formats formats = deps_.formats();
  return l10n::AppLocalizations(formats.words())
      .lockedCoinsTooSmallWhy(bsv8(formats, unlockFeeOf(data_.fees, rows.front().coin).value_or(0)));
}

// A call during another unlock returns at once, without onChanged. The coin is taken by value
// because setData() may replace the list while this waits.
Future<void> LockedCoinsSectionModel::unlock(app::LockedCoin coin) {
  if (unlocking_) co_return;
  // Copied into the coroutine, so the check after the wait does not read a member of a model that
  // may be gone.
  const LifeRef life = life_;
  unlocking_ = coin.key;
  notifyListeners();
  // Taken now: the messages reach the window after the section has gone.
  const SnackHandle snacks = deps_.snacks;
  const ShowErrorSnack showError = deps_.showError;
  const auto onChanged = deps_.onChanged;
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations texts(formats.words());
  auto onUnlock = deps_.onUnlock;
  std::shared_ptr<const app::worker::CoinsUnlockedEvent> event;
  std::exception_ptr thrown;
  try {
    event = co_await onUnlock(coin.key);
  } catch (...) {
    // Kept for later, so that a failure also reaches the clearing of unlocking_ and onChanged
    // below.
    thrown = std::current_exception();
  }
  if (life.alive()) {
    // The refusal's text is the worker's own, empty when it gave none.
    const std::optional<app::WalletServiceFailure> refused =
        event ? app::refusalOf<app::WalletServiceFailure>(*event, {.unnamed = "", .emptyIsUnnamed = false})
              : std::nullopt;
    if (thrown) {
      if (showError) showError(snacks, thrown, texts.lockedCoinUnlockFailed());
    } else if (event && !refused) {
      // The amount in the event is preferred; the coin's own is used when the event has none.
      const std::int64_t sats = event->sats.value_or(coin.sats.toInt64());
      snacks.show(plainSnack(texts.lockedCoinUnlocked(bsv8(formats, sats))));
    } else if (lockTooSmall(data_.fees, coin)) {
      // Judged by the fees held now, which may have changed during the wait. Such a refusal gets a
      // plain explanation instead of an error.
      snacks.show(plainSnack(texts.lockedCoinTooSmall()));
    } else if (showError) {
      // No event and no exception also counts as a failure, with the unknown code.
      const auto failure = refused ? std::make_exception_ptr(*refused)
                                   : std::make_exception_ptr(app::WalletServiceFailure("", app::ErrorCode::unknown));
      showError(snacks, failure, texts.lockedCoinUnlockFailed());
    }
    unlocking_.reset();
    notifyListeners();
  }
  // Runs after success, refusal and exception alike, through the copy, since the model may be
  // gone.
  if (onChanged) onChanged();
}

LockedCoinsScreenModel::LockedCoinsScreenModel(std::string walletName, Deps deps, LifeRef life)
    : walletName_(std::move(walletName)), deps_(std::move(deps)), life_(std::move(life)) {}

Future<void> LockedCoinsScreenModel::reload() {
  const LifeRef life = life_;
  auto load = deps_.loadLocks;
  LocksRecord data;
  try {
    data = co_await load();
  } catch (...) {
    // The old data_ stays and listeners are not told, as nothing changed.
    app::consoleLine("[LockedCoins] locks not read: " + qm::errorText(std::current_exception()));
    co_return;
  }
  if (!life.alive()) co_return;
  // data_ is none until a first load succeeds, which tells "not loaded" from "no locks".
  data_ = std::move(data);
  notifyListeners();
}

void LockedCoinsScreenModel::attempted() {
  // Set after failed attempts too, since onChanged does not say how one ended. The reload can go
  // unawaited because reload() catches a failing load itself.
  changed_ = true;
  unawaited(reload());
}

}  // namespace qm::ui
