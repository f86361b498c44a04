/*
 * Turns typed, pasted or scanned text into one payment key and carries a send from the button
 * press to the sent or failed card. The key is never stored parsed: card, band, refusal and field
 * error are all worked out again from the current text, so they cannot drift from it. Asynchronous
 * steps hold a copy of the life reference and check it after a wait before touching members.
 * Events count only once a send has returned its payment id, which also marks the model as done.
 * Errors are kept as functions of the formats, so a change of language rewrites them.
 */
#include "app/ui/pay/model/pay_payment_key_model.h"

#include <charconv>
#include <exception>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/l10n/error_text.h"
#include "app/models/console_line.h"
#include "app/services/amounts.h"
#include "platform/bitcoin/chain_rules.h"

namespace qm::ui {

namespace pay_payment_key_model_detail {

// Compares plain characters instead of asking the locale, so bytes of a multi-byte character never
// count as blank.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result points into the caller's text and lives no longer than it; text of blanks alone gives
// an empty view.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Changes ASCII letters only and keeps the length; other bytes pass through as they are.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Drops "mainnet", "testnet" or "regtest", blanks, ":" and blanks from the
// front of `text`, when they are there.
std::string_view withoutNetworkWord(std::string_view text) {
  for (std::string_view word : {"mainnet", "testnet", "regtest"}) {
    if (text.substr(0, word.size()) != word) continue;
    std::string_view rest = text.substr(word.size());
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
    // Without a colon the word is not a prefix, so the whole text comes back and keyOfText finds
    // it left over: "testnet KEY" is turned down, while "testnet : KEY" passes.
    if (rest.empty() || rest.front() != ':') return text;
    rest.remove_prefix(1);
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
    return rest;
  }
  return text;
}

// Takes the whole text or nothing: "1200" gives 1200, while "1200 sat", "+5", an empty text or a
// number beyond 64 bits gives none.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  std::int64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first character it cannot use, so the end must be compared as
  // well as the error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace pay_payment_key_model_detail

using namespace pay_payment_key_model_detail;

std::optional<app::ParsedPaymentKey> keyOfText(std::string_view text) {
  const std::string_view trim = trimmed(text);
  std::optional<app::ParsedPaymentKey> key = app::PaymentKeyText::parse(trim);
  if (!key) return std::nullopt;
  // Lower-cased so that "TestNet:" matches the network words.
  std::string rest = lowered(trim);
  const std::size_t at = rest.find(key->key);
  if (at != std::string::npos) rest.erase(at, key->key.size());
  // With the key cut out, "Testnet: KEY" leaves "testnet: ", which reduces to nothing and is
  // accepted; "KEY thanks" leaves "thanks" and gives none, so a key buried in other text is not
  // picked up.
  if (!trimmed(withoutNetworkWord(rest)).empty()) return std::nullopt;
  return key;
}

std::optional<std::string> keyBand(const app::ParsedPaymentKey& key, std::string_view ourNetwork) {
  if (key.network) return app::PaymentKeyText::networkName(*key.network);
  if (bsv::NetworkName::isMainnet(ourNetwork)) return std::string("mainnet");
  return std::nullopt;
}

// With an edge of 4, a key of 8 characters is returned whole and one of 9 is already shortened, so
// the two ends never overlap.
std::string shortKey(std::string_view key, std::size_t edge) {
  if (key.size() <= 2 * edge) return std::string(key);
  return std::string(key.substr(0, edge)) + "\u2026" + std::string(key.substr(key.size() - edge));
}

// history_ is built from deps_, not from the moved-from parameter, which relies on deps_ being
// declared before history_ in the class.
PayPaymentKeyModel::PayPaymentKeyModel(std::string walletId, std::string balanceText,
                                       std::optional<std::string> initialKey, bool acknowledged, Deps deps,
                                       LifeRef life)
    : walletId_(std::move(walletId)), balanceText_(std::move(balanceText)), deps_(std::move(deps)),
      life_(std::move(life)), history_(deps_.history) {
  // The balance given was read as the history is now.
  history_.read({walletId_});
  // Text that is not a plain whole number leaves the balance empty, which is kept apart from a
  // balance of 0.
  balance_ = wholeNumber(balanceText_);
  if (initialKey) {
    openedWithKey_ = true;
    keyText_ = std::move(*initialKey);
    keyLocked_ = true;
    if (acknowledged) {
      // The acknowledgement is bound to the key that was parsed; if the initial text holds no
      // valid key, nothing is accepted.
      if (std::optional<app::ParsedPaymentKey> key = parsed()) acceptedBareKey_ = key->key;
    }
  }
}

PayPaymentKeyModel::~PayPaymentKeyModel() {
  // Empty when open() never subscribed, so it is tested before the call.
  if (unwatch_) unwatch_();
}

Future<void> PayPaymentKeyModel::open() {
  LifeRef life = life_;
  if (deps_.viruDuzRunning() && deps_.watch) {
    unwatch_ = deps_.watch([this, life](const KeySendEvent& event) {
      if (life.alive()) onEvent(event);
    });
  }
  // Follows the history before the first read starts, so a change that arrives during that read is
  // heard.
  history_.follow(
      deps_.historyChanges, life, [this] { unawaited(readWallet(true)); }, [this] { notifyListeners(); },
      [this] { return std::optional<std::string>(walletId_); });
  Future<void> reading = readWallet(false);
  co_await reading;
}

Future<void> PayPaymentKeyModel::readWallet(bool withBalance) {
  LifeRef life = life_;
  // Taken before the wait, so readSince is told what had been heard when the read began, not what
  // came in while it ran.
  const std::uint64_t heard = history_.heard();
  try {
    Future<std::optional<app::WalletInfo>> read = deps_.readWallet(walletId_);
    std::optional<app::WalletInfo> wallet = co_await read;
    if (!life.alive()) co_return;
    if (wallet) {
      walletName_ = wallet->name;
      // A figure too large for 64 bits leaves the previous one standing.
      if (wallet->pendingSats.fitsInt64()) onTheWay_ = wallet->pendingSats.toInt64();
      if (withBalance && wallet->availableSats.fitsInt64()) balance_ = wallet->availableSats.toInt64();
    } else {
      // A wallet that is not found loses its name and pending amount, but balance_ keeps its last
      // value.
      walletName_.reset();
      onTheWay_.reset();
    }
    if (withBalance) history_.readSince({walletId_}, heard);
  } catch (...) {
    // The From row keeps its fallback name.
    if (!life.alive()) co_return;
  }
  notifyListeners();
}

// acceptedBareKey_ is left alone: refused() compares it with the current key, so another key is
// refused again, and going back to the accepted one is not.
void PayPaymentKeyModel::setKeyText(std::string text) {
  keyText_ = std::move(text);
  keyLocked_ = false;
  keyChecked_ = false;
  notifyListeners();
}

void PayPaymentKeyModel::change() {
  keyLocked_ = false;
  notifyListeners();
}

void PayPaymentKeyModel::payAnyway() {
  if (done()) return;
  if (std::optional<app::ParsedPaymentKey> key = parsed()) acceptedBareKey_ = key->key;
  notifyListeners();
}

Future<void> PayPaymentKeyModel::paste() {
  LifeRef life = life_;
  Future<std::string> reading = deps_.readClipboard();
  std::string text = co_await reading;
  if (!life.alive()) co_return;
  const std::string clean = lowered(trimmed(text));
  // A blank clipboard changes nothing, so the text already in the field survives.
  if (clean.empty()) co_return;
  keyText_ = clean;
  keyLocked_ = true;
  keyChecked_ = false;
  notifyListeners();
}

Future<void> PayPaymentKeyModel::scan() {
  LifeRef life = life_;
  Future<std::optional<std::string>> scanning = deps_.scan();
  std::optional<std::string> text = co_await scanning;
  if (!life.alive() || !text) co_return;
  keyText_ = std::move(*text);
  keyLocked_ = true;
  keyChecked_ = false;
  notifyListeners();
}

// Locked text that does not parse, or that names another network, stays in the field, where
// keyError() can speak of it.
bool PayPaymentKeyModel::showsKeyCard() const {
  if (!keyLocked_) return false;
  std::optional<app::ParsedPaymentKey> key = parsed();
  return key && !app::PaymentKeyText::mismatch(*key, deps_.network());
}

std::optional<std::string> PayPaymentKeyModel::keyError() const {
  if (!keyChecked_) return std::nullopt;
  return validateKey();
}

std::optional<std::string> PayPaymentKeyModel::bandText() const {
  const std::optional<std::string> word = band();
  if (!word) return std::nullopt;
  return l10n::networkText(deps_.formats().words(), *word);
}

std::optional<std::string> PayPaymentKeyModel::band() const {
  std::optional<app::ParsedPaymentKey> key = parsed();
  if (!key) return std::nullopt;
  return keyBand(*key, deps_.network());
}

// Text that is no key is not refused here, so the button stays enabled and the press brings up
// validateKey()'s message.
bool PayPaymentKeyModel::refused() const {
  std::optional<app::ParsedPaymentKey> key = parsed();
  if (!key || !app::PaymentKeyText::refusesBareKey(*key, deps_.network())) return false;
  return !acceptedBareKey_ || *acceptedBareKey_ != key->key;
}

// Never true together with refused(): a bare key refused at first turns into a cautioned one once
// the user accepts it.
bool PayPaymentKeyModel::cautioned() const {
  std::optional<app::ParsedPaymentKey> key = parsed();
  if (!key || key->network || bsv::NetworkName::isMainnet(deps_.network())) return false;
  return !refused();
}

std::optional<std::string> PayPaymentKeyModel::validateKey() const {
  const l10n::AppLocalizations t(deps_.formats().words());
  std::optional<app::ParsedPaymentKey> key = parsed();
  if (!key) return t.payKeyInvalid();
  if (std::optional<app::NetworkMismatch> mismatch = app::PaymentKeyText::mismatch(*key, deps_.network())) {
    return t.paymentKeyOtherNetwork(l10n::networkText(t, mismatch->theirs), l10n::networkText(t, mismatch->ours));
  }
  return std::nullopt;
}

std::string PayPaymentKeyModel::cautionText() const {
  const l10n::AppLocalizations t(deps_.formats().words());
  return t.paymentKeyBareCaution(l10n::networkText(t, deps_.network()));
}

std::string PayPaymentKeyModel::fromText() const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations t(formats.words());
  // The wallet's name isolated, so that the sentence keeps the direction of
  // its language whatever script the name is written in.
  const std::string name = l10n::outsideIsolate(walletName_ ? *walletName_ : t.payKeyWalletFallback());
  const WalletHistoryState history = history_.of(walletId_);
  // A balance not read yet of a history that is checked.
  if (!balance_ && ui::balanceKnown(history)) return t.walletWithAmount(name, "\u2026");
  // A figure outside 64 bits is written as 0.
  const BalanceFigure figure = [&formats](const BigInt& sats) {
    return app::Amounts::format(formats, sats.tryToInt64().value_or(0));
  };
  return t.walletWithAmount(
      name, walletBalanceText(formats, history, BigInt(balance_.value_or(0)), BigInt(onTheWay_.value_or(0)), figure));
}

bool PayPaymentKeyModel::balanceKnown() const { return ui::balanceKnown(history_.of(walletId_)); }

std::string PayPaymentKeyModel::payButtonText() const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations t(formats.words());
  // Asked before the amount, which is still set after a send and would otherwise keep offering to
  // pay.
  if (done()) return t.commonDone();
  if (!amount_) return t.payKeyPay();
  return t.payKeyPayAmount(app::Amounts::format(formats, *amount_));
}

std::optional<std::string> PayPaymentKeyModel::statusText() const {
  if (!status_) return std::nullopt;
  const l10n::AppLocalizations t(deps_.formats().words());
  switch (*status_) {
    case KeySendStatus::built:
      return t.payKeyStatusBuilt();
    case KeySendStatus::broadcast:
      return t.payKeyStatusBroadcast();
    case KeySendStatus::delivered:
      return t.payKeyStatusDelivered();
    // These two show no status card, and txLine() vanishes with it; a failure is told through the
    // error text instead.
    case KeySendStatus::received:
    case KeySendStatus::failed:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> PayPaymentKeyModel::txLine() const {
  if (!statusText() || !txid_ || txid_->size() < 16) return std::nullopt;
  const l10n::AppLocalizations t(deps_.formats().words());
  return t.incomingTx(txid_->substr(0, 16) + "...");
}

void PayPaymentKeyModel::onEvent(const KeySendEvent& event) {
  // Before pay() has stored an id every event is dropped, as are events of other payments.
  if (!paymentId_ || event.paymentId != *paymentId_) return;
  status_ = event.status;
  // A later event without a transaction id does not wipe the one already known.
  if (event.txid) txid_ = event.txid;
  if (event.status == KeySendStatus::failed) {
    const app::ErrorCode problem = event.problem.value_or(app::ErrorCode::paymentFailed);
    // The code is judged now, against the history at the time of the event, and only its wording
    // waits for the language: a shortfall of a wallet whose history is unchecked is said as not
    // checked.
    error_.set([code = app::judgedAnswer(history_.of(walletId_), problem)](const l10n::Formats& f) {
      return l10n::codeText(f.words(), code);
    });
  }
  notifyListeners();
}

// The order of the checks decides which message the user sees: unchecked history, then key and
// amount, refusal, ViruDuz, coverage, and last the device confirmation, so nobody is asked to
// authenticate a send already known to fail.
Future<void> PayPaymentKeyModel::pay() {
  if (paying_ || done()) co_return;
  LifeRef life = life_;
  keyChecked_ = true;
  // The figures of the press, written again in a new language's digits.
  const std::optional<app::AmountJudgement> judged =
      amount_ ? std::optional(app::judgeAmount(history_.of(walletId_), BigInt(*amount_), BigInt(balance_.value_or(0)),
                                               BigInt(onTheWay_.value_or(0))))
              : std::nullopt;
  // Only to be called when an amount was judged, since it dereferences the optional as it builds
  // the message.
  const auto sayJudged = [this, judged] {
    error_.set([judged = *judged](const l10n::Formats& f) {
      return amountJudgementText(f, judged, [](const l10n::Formats& words) {
               return l10n::AppLocalizations(words.words()).sendInsufficientBalance();
             }).value_or("");
    });
    notifyListeners();
  };
  // Of a history not checked, an amount above the coins found is said so
  // before anything else of the screen stands in the way.
  if (judged && judged->verdict == app::AmountVerdict::historyNotChecked) {
    sayJudged();
    co_return;
  }
  // Run on its own line, so the form's check takes place even when the key is already at fault.
  const std::optional<std::string> amountProblem = deps_.amountProblem ? deps_.amountProblem() : std::nullopt;
  if (validateKey() || amountProblem || !amount_) {
    notifyListeners();
    co_return;
  }
  if (refused()) co_return;
  if (!deps_.viruDuzRunning()) {
    error_.set([](const l10n::Formats& f) { return l10n::AppLocalizations(f.words()).payKeyViruDuzNotRunning(); });
    notifyListeners();
    co_return;
  }
  const std::int64_t amount = *amount_;
  // judged holds a value here, because a missing amount has returned above.
  if (!judged->covered()) {
    sayJudged();
    co_return;
  }
  Future<bool> asking = deps_.confirmSend(amount);
  // A declined confirmation returns before anything is reset, so an earlier message stays on the
  // screen.
  const bool confirmed = co_await asking;
  if (!life.alive() || !confirmed) co_return;

  paying_ = true;
  error_.reset();
  status_.reset();
  txid_.reset();
  notifyListeners();
  const app::ParsedPaymentKey key = *parsed();
  // A note of blanks alone is sent as no memo.
  std::string memo(trimmed(note_));
  std::exception_ptr failure;
  std::optional<KeySend> sent;
  try {
    Future<KeySend> sending =
        deps_.pay(amount, memo.empty() ? std::nullopt : std::optional<std::string>(memo), key.key, walletId_);
    sent = co_await sending;
  } catch (...) {
    // Held for later because a coroutine cannot co_await inside a catch block, and the failure
    // path waits for a card.
    failure = std::current_exception();
  }
  if (sent) {
    if (!life.alive()) co_return;
    // From here done() is true and onEvent() starts to match this payment.
    paymentId_ = sent->paymentId;
    if (sent->txid) txid_ = sent->txid;
    if (!status_) status_ = KeySendStatus::built;
    paying_ = false;
    notifyListeners();
    // Captures the formats function and the shortened key rather than the model, so the card can
    // rewrite its text without it.
    SentRecipient recipient([formats = deps_.formats, shown = shortKey(key.key, 4)] {
      return l10n::AppLocalizations(formats().words()).payKeySentDetail(shown);
    });
    Future<void> card = deps_.showSent(SentRoute::viruDuz, amount, std::move(recipient), txid_);
    co_await card;
    if (!life.alive()) co_return;
    deps_.toFirstPage();
    co_return;
  }
  std::string logged = "unknown error";
  try {
    // Rethrown only to get at the text for the console; anything not derived from std::exception
    // is logged as "unknown error".
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    logged = error.what();
  } catch (...) {
  }
  // Logged before the life check, so a failure leaves its trace even when the screen has gone.
  app::consoleLine("[PayPaymentKey] failed: " + logged);
  if (!life.alive()) co_return;
  KeptMessage::Write message = [said = app::judgedFailure(history_.of(walletId_), failure)](const l10n::Formats& f) {
    return l10n::errorText(f.words(), said, l10n::AppLocalizations(f.words()).errorPaymentFailed());
  };
  // The screen and the failure card get the same message, so both say the same in any language.
  error_.set(message);
  // Cleared before the card is shown, or the retry's pay() would return at its first line.
  paying_ = false;
  notifyListeners();
  FailedCardRequest request;
  request.message = message;
  Future<FailedChoice> card = deps_.showFailed(std::move(request));
  const FailedChoice choice = co_await card;
  if (!life.alive() || choice != FailedChoice::retry) co_return;
  // A retry goes through every check again, the device confirmation included, with the amount,
  // balance and history of that moment.
  Future<void> again = pay();
  co_await again;
}

}  // namespace qm::ui
