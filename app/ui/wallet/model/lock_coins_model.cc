/*
 * Drives a form that locks an amount of coins until a block height. open() reads the chain's tip,
 * the setters take what is typed, and the texts are worked out anew from these on each call: tip
 * plus block count gives the height. submit() judges the amount, asks for confirmation, hands
 * amount and height to `onLock` and reports how it ended. Without a tip there is no height, and so
 * submit() locks nothing.
 */
#include "app/ui/wallet/model/lock_coins_model.h"

#include <algorithm>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/models/console_line.h"
#include "app/models/text_trim.h"
#include "app/models/worker_answer.h"
#include "app/services/amount_judgement.h"
#include "app/services/amounts.h"
#include "app/services/coin_locks.h"
#include "app/services/wallet_service_failure.h"
#include "app/ui/wallet/model/screen_messages.h"
#include "app/ui/widgets/model/wallet_history.h"
#include "platform/log/errors.h"

namespace qm::ui {

LockCoinsModel::LockCoinsModel(std::string walletName, Deps deps, LifeRef life)
    : walletName_(std::move(walletName)), deps_(std::move(deps)), life_(std::move(life)) {}

Future<void> LockCoinsModel::open() {
  // Copied into the coroutine, as is the reader below: the model may be gone when the read
  // returns, and its members must not be touched then.
  const LifeRef life = life_;
  auto read = deps_.chainTipHeight;
  std::optional<std::int64_t> tip;
  try {
    tip = co_await read();
  } catch (...) {
    // The line keeps its progress indicator and the button stays off.
    app::consoleLine("[LockCoins] chain height not read: " + qm::errorText(std::current_exception()));
    co_return;
  }
  if (!life.alive()) co_return;
  tip_ = tip;
  // Set even if the read gave no height. That tells "no chain height" from "still reading", which
  // is also what stays after a thrown error.
  tipLoaded_ = true;
  notifyListeners();
}

void LockCoinsModel::setBlocksText(std::string text) {
  const std::size_t digits = std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  // Text with too many digits is refused whole and the old text stays. Other characters are let
  // in, so "12a" is kept and blocksError() reports it.
  if (digits > kMaxBlockDigits || text == blocks_) return;
  blocks_ = std::move(text);
  notifyListeners();
}

void LockCoinsModel::setSats(std::optional<std::int64_t> sats) {
  sats_ = sats;
  notifyListeners();
}

// Reads the digits one by one: "144" gives 1, 14, 144. Empty text, any other character and 0 give
// nothing.
std::optional<std::int64_t> LockCoinsModel::blockCount() const {
  const std::string text = app::trimmedText(blocks_);
  if (text.empty() || text.size() > kMaxBlockDigits) return std::nullopt;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  // Keeps tip + count below the threshold, from which a lock time means a clock time and not a
  // height. With a tip of 900,000 the highest count allowed leads to the threshold less 1. An
  // unknown tip counts as 0, so a count accepted early can fail once the tip is read.
  if (n < 1 || n >= kLockTimeThreshold - std::max<std::int64_t>(tip_.value_or(0), 0)) return std::nullopt;
  return n;
}

// With a tip of 900,000 and 144 blocks this is 900,144.
std::optional<std::int64_t> LockCoinsModel::lockHeight() const {
  const std::optional<std::int64_t> count = blockCount();
  if (!tip_ || !count) return std::nullopt;
  return *tip_ + *count;
}

std::optional<std::string> LockCoinsModel::blocksError() const {
  if (blockCount()) return std::nullopt;
  return l10n::AppLocalizations(deps_.formats().words()).lockCoinsBlocksInvalid();
}

// The order matters: a missing tip also leaves lockHeight() empty, so both reasons for it are
// ruled out before the count is looked at.
LockHeightLine LockCoinsModel::heightLine() const {
  if (!tipLoaded_) return LockHeightLine::reading;
  if (!tip_) return LockHeightLine::noChainHeight;
  return lockHeight() ? LockHeightLine::unlocksAt : LockHeightLine::nothing;
}

std::string LockCoinsModel::heightText() const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations texts(formats.words());
  switch (heightLine()) {
    case LockHeightLine::noChainHeight: return texts.lockCoinsNoChainHeight();
    case LockHeightLine::unlocksAt: {
      // Both values are present here, since heightLine() answers `unlocksAt` only with a height,
      // and a height needs the tip.
      const std::int64_t height = *lockHeight();
      return texts.lockCoinsUnlocksAt(height, formats.span(app::CoinLocks::timeUntil(height, *tip_)));
    }
    default: return {};
  }
}

Future<void> LockCoinsModel::submit() {
  if (busy_) co_return;
  const LifeRef life = life_;
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations texts(formats.words());
  const std::optional<app::AmountJudgement> judged =
      sats_ ? std::optional(app::judgeAmount(deps_.history, BigInt(*sats_), deps_.spendable, deps_.onTheWay))
            : std::nullopt;
  // Nothing is tried: the sentence alone, as the pay screens say it.
  const auto sayJudged = [this, &formats, &judged] {
    deps_.snacks.show(plainSnack(amountJudgementText(formats, *judged, [](const l10n::Formats& f) {
                                   return l10n::AppLocalizations(f.words()).amountFieldTooMuch();
                                 }).value_or("")));
  };
  // Of a history not checked, an amount above the coins found is said so
  // before anything else of the screen stands in the way.
  if (judged && judged->verdict == app::AmountVerdict::historyNotChecked) {
    sayJudged();
    co_return;
  }
  // A form that gives no check of its own counts as valid.
  const bool amountValid = !deps_.amountValid || deps_.amountValid();
  if (!amountValid || blocksError()) co_return;
  const std::optional<std::int64_t> sats = sats_;
  const std::optional<std::int64_t> height = lockHeight();
  if (!sats || !height) co_return;
  // `judged` holds a value here: it was made from the same `sats_`, with no wait in between.
  if (!judged->covered()) {
    sayJudged();
    co_return;
  }

  // All eight decimals are written: 150,000 sats are 0.00150000, with the locale's own separator.
  const std::string amount = app::Amounts::bsvFixed(*sats, 8, formats.formattingLocale());
  ReclaimConfirmation dialog{texts.lockCoinsConfirmTitle(amount, *height), texts.lockCoinsConfirmBody(),
                             texts.commonCancel(), texts.lockCoinsButton()};
  auto confirm = deps_.confirm;
  // With nobody to ask, the answer is no and nothing is locked.
  const bool yes = confirm ? co_await confirm(std::move(dialog)) : false;
  if (!yes || !life.alive()) co_return;

  busy_ = true;
  notifyListeners();
  // Taken now: the messages reach the window after the screen has closed.
  const SnackHandle snacks = deps_.snacks;
  const ShowErrorSnack showError = deps_.showError;
  const std::string failedLead = texts.lockCoinsFailed();
  auto onLock = deps_.onLock;
  std::shared_ptr<const app::worker::CoinsLockedEvent> event;
  std::exception_ptr thrown;
  try {
    // Uses the values taken before the question, so what is locked is what was confirmed even if
    // the fields or the tip have changed since.
    event = co_await onLock(*sats, *height);
  } catch (...) {
    thrown = std::current_exception();
  }
  if (!life.alive()) co_return;
  // No event and no error is treated as a failure too, so a missing answer is never reported as a
  // lock.
  if (!thrown && !event) thrown = std::make_exception_ptr(app::WalletServiceFailure("", app::ErrorCode::unknown));
  if (!thrown) {
    // The refusal's text is the worker's own, empty when it gave none.
    if (auto refused = app::refusalOf<app::WalletServiceFailure>(*event, {.unnamed = "", .emptyIsUnnamed = false})) {
      thrown = std::make_exception_ptr(*refused);
    }
  }
  if (thrown) {
    if (showError) showError(snacks, app::judgedFailure(deps_.history, thrown), failedLead);
    // Makes another try possible. After a success `busy_` stays set, so a further press does
    // nothing while the screen closes.
    busy_ = false;
    notifyListeners();
    co_return;
  }
  snacks.show(plainSnack(texts.lockCoinsDone(amount, *height)));
  if (deps_.close) deps_.close(true);
}

}  // namespace qm::ui
