/*
 * Runs the form that pays an address: open() reads the wallet and follows its history, the setters
 * keep the raw text, and send() turns that text into one payment. send() judges both fields, holds
 * the form through `sending_`, then waits in turn for the confirmation, the device check, the
 * payment and the result dialog. The screen may close during any of these waits, so each coroutine
 * keeps its own LifeRef and asks it before touching members again. Messages are kept as functions
 * of the formats, not as strings, so they can be written again in another language.
 */
#include "app/ui/pay/model/send_to_address_model.h"

#include <exception>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/models/console_line.h"
#include "app/services/amounts.h"
#include "app/ui/pay/model/send_confirmation.h"
#include "app/services/address_payment_service.h"
#include "platform/log/errors.h"

#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace qm::ui {

namespace send_to_address_detail {

// Strips only space, tab, line feed and carriage return, and only at the ends: " a b\n" becomes "a
// b". Text of nothing but blanks becomes empty, which the callers treat as no input.
std::string trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t from = 0;
  std::size_t to = text.size();
  while (from < to && blank(text[from])) ++from;
  while (to > from && blank(text[to - 1])) --to;
  return std::string(text.substr(from, to - from));
}

}  // namespace send_to_address_detail

// The locale's character pattern is repeated and must match the whole text, so one foreign
// character refuses it all. If ICU cannot build the pattern or the matcher, the text is refused as
// well.
bool admitsSatsText(std::string_view text, std::string_view locale) {
  if (text.empty()) return true;
  const icu::UnicodeString pattern = icu::UnicodeString::fromUTF8("(?:" + app::Amounts::satsInputChars(locale) + ")*");
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(pattern, 0, status));
  if (U_FAILURE(status) || !compiled) return false;
  // The length is passed along because a string_view need not end in a zero byte.
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The matcher refers to `input` and to the compiled pattern without copying them, so both are
  // named locals declared before it and outlive it.
  std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
  if (U_FAILURE(status) || !matcher) return false;
  const bool whole = matcher->matches(status);
  return U_SUCCESS(status) && whole;
}

SendToAddressModel::SendToAddressModel(std::string walletId, std::string initialAddress, Deps deps, LifeRef life)
    : walletId_(std::move(walletId)), deps_(std::move(deps)), life_(std::move(life)),
      address_(std::move(initialAddress)), history_(deps_.history) {}

// Following starts before the first read, so a history change that arrives while the wallet is
// being read is not missed.
Future<void> SendToAddressModel::open() {
  history_.follow(
      deps_.historyChanges, life_, [this] { unawaited(readWallet()); }, [this] { notifyListeners(); },
      [this] { return std::optional<std::string>(walletId_); });
  return readWallet();
}

Future<void> SendToAddressModel::readWallet() {
  const LifeRef life = life_;
  if (!deps_.readWallet) co_return;
  // Taken before the wait and handed to readSince with the result, so the figures are tied to what
  // had been heard when the read began, not when it ended.
  const std::uint64_t heard = history_.heard();
  std::optional<app::WalletInfo> wallet;
  try {
    Future<std::optional<app::WalletInfo>> read = deps_.readWallet(walletId_);
    wallet = co_await read;
  } catch (const std::exception& error) {
    // The spinner stays, or what was read before.
    app::consoleLine(std::string("[SendToAddress] wallet: ") + error.what());
    co_return;
  }
  // Life comes first, since `wallet_` must not be touched once the screen is gone. A read that
  // finds no wallet keeps the one read earlier.
  if (!life.alive() || !wallet) co_return;
  wallet_ = std::move(wallet);
  history_.readSince({walletId_}, heard);
  notifyListeners();
}

Future<void> SendToAddressModel::paste() {
  const LifeRef life = life_;
  if (!deps_.readClipboard) co_return;
  Future<std::string> read = deps_.readClipboard();
  const std::string text = send_to_address_detail::trimmed(co_await read);
  // A blank clipboard leaves the address already typed.
  if (!life.alive() || text.empty()) co_return;
  address_ = text;
  notifyListeners();
}

std::optional<std::int64_t> SendToAddressModel::amountSats() const {
  return app::Amounts::parse(amountText_, app::AmountUnit::sats, deps_.formats().formattingLocale());
}

std::optional<std::string> SendToAddressModel::validateAddress() const { return addressProblem().in(deps_.formats()); }

std::optional<std::string> SendToAddressModel::validateAmount() const { return amountProblem().in(deps_.formats()); }

// An empty KeptMessage means no problem. Until the wallet is read only a missing address is
// reported, because the network to check against is not yet known.
KeptMessage SendToAddressModel::addressProblem() const {
  KeptMessage said;
  if (send_to_address_detail::trimmed(address_).empty()) {
    said.set([](const l10n::Formats& f) { return l10n::AppLocalizations(f.words()).sendAddressEmpty(); });
    return said;
  }
  if (!wallet_) return said;
  const auto problem = deps_.addressProblem ? deps_.addressProblem(address_, wallet_->network)
                                            : app::AddressPaymentService::problemWith(address_, wallet_->network);
  if (problem) said.set([code = *problem](const l10n::Formats& f) { return l10n::codeText(f.words(), code); });
  return said;
}

KeptMessage SendToAddressModel::amountProblem() const {
  KeptMessage said;
  const std::optional<std::int64_t> sats = amountSats();
  // Text that is no amount, zero and negative amounts all get the same message.
  if (!sats || *sats <= 0) {
    said.set([](const l10n::Formats& f) { return l10n::AppLocalizations(f.words()).sendAddressAmountEmpty(); });
    return said;
  }
  if (!wallet_) return said;
  // The figures of the press, written again in the new language's digits.
  const app::AmountJudgement judged =
      app::judgeAmount(history_.of(walletId_), BigInt(*sats), wallet_->availableSats, wallet_->pendingSats);
  if (judged.covered()) return said;
  // `judged` is captured by value, so the message keeps its figures even if the wallet is read
  // again later.
  said.set([judged](const l10n::Formats& f) {
    return amountJudgementText(f, judged, [](const l10n::Formats& words) {
             return l10n::AppLocalizations(words.words()).sendAddressTooMuch();
           }).value_or("");
  });
  return said;
}

// Empty until the wallet is read. The amount on the way is named only when it is above zero.
std::string SendToAddressModel::availableHint() const {
  if (!wallet_) return "";
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations t(formats.words());
  if (!balanceKnown(history_.of(walletId_))) {
    return t.walletWithAmount(wallet_->name, t.walletDetailBalanceNotKnown());
  }
  const auto sats = [&](const BigInt& value) {
    return app::Amounts::withUnit(formats, value.tryToInt64().value_or(0), app::AmountUnit::sats);
  };
  if (wallet_->pendingSats.sign() <= 0) return t.sendAddressAvailable(wallet_->name, sats(wallet_->availableSats));
  return t.sendAddressAvailableOnTheWay(wallet_->name, sats(wallet_->availableSats), sats(wallet_->pendingSats));
}

Future<void> SendToAddressModel::send() {
  const LifeRef life = life_;
  if (!wallet_ || sending_) co_return;
  // Both fields are judged before returning, so one press shows both messages.
  addressError_ = addressProblem();
  amountError_ = amountProblem();
  notifyListeners();
  if (addressError_ || amountError_) co_return;
  const std::string address = send_to_address_detail::trimmed(address_);
  // Safe to dereference: amountProblem() has just reported any missing amount, and nothing is
  // awaited in between.
  const std::int64_t amount = *amountSats();
  // One press sends once: the form is held while the dialogs are open.
  sending_ = true;
  notifyListeners();
  // For the exits that leave the form open; without it a declined dialog would block every later
  // press.
  const auto release = [this, life] {
    if (!life.alive()) return;
    sending_ = false;
    notifyListeners();
  };
  // Stays false when there is no confirm port, so nothing is sent unconfirmed.
  bool yes = false;
  if (deps_.confirm) {
    // Captures values and not `this`, so an open dialog can rewrite its texts without the model.
    // Address and amount stay those of the press, whatever is typed later.
    std::function<AddressConfirmTexts()> write = [words = deps_.formats, amount, address, name = wallet_->name] {
      const l10n::Formats now = words();
      const l10n::AppLocalizations w(now.words());
      AddressConfirmTexts written;
      written.title = w.sendAddressConfirmTitle();
      written.body = w.sendAddressConfirmBody(app::Amounts::withUnit(now, amount, app::AmountUnit::sats), name);
      written.address = address;
      written.final = w.sendAddressFinal();
      written.cancel = w.commonCancel();
      written.send = w.sendAddressSend();
      return written;
    };
    AddressConfirmTexts texts = write();
    texts.again = std::move(write);
    Future<bool> asked = deps_.confirm(std::move(texts));
    yes = co_await asked;
  }
  if (!life.alive()) co_return;
  if (!yes) {
    release();
    co_return;
  }
  // Asked only after the user's yes, so declining the dialog brings no device prompt.
  Future<bool> asked = confirmedToSend(deps_.confirmSend, amount, "SendToAddress");
  const bool confirmed = co_await asked;
  if (!life.alive()) co_return;
  if (!confirmed) {
    release();
    co_return;
  }
  // An earlier failure's text goes only now, so it stays on the form if either question is
  // declined.
  error_.reset();
  notifyListeners();
  std::optional<AddressHandOver> result;
  std::exception_ptr failure;
  try {
    // Thrown inside the try, so a missing port ends like any failed payment.
    if (!deps_.pay) throw StateError("No address payment service");
    Future<AddressHandOver> paying = deps_.pay(address, amount, walletId_);
    result = co_await paying;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Logged before the life check, so a failure after the screen closed still leaves a trace.
    app::consoleLine("[SendToAddress] failed: " + qm::errorText(failure));
    if (!life.alive()) co_return;
    // The failure is judged against the history as it stands now; only the wording is left for
    // later.
    error_.set([said = app::judgedFailure(history_.of(walletId_), failure)](const l10n::Formats& f) {
      return l10n::errorText(f.words(), said, l10n::AppLocalizations(f.words()).errorPaymentFailed());
    });
    release();
    co_return;
  }
  if (!life.alive()) co_return;
  if (deps_.showResult) {
    // A payment still being retried was handed over too: it gets other texts but closes the screen
    // in the same way.
    const bool sent = result->status == AddressSendStatus::sent;
    std::function<AddressResultTexts()> write = [words = deps_.formats, sent, txid = result->txid] {
      const l10n::AppLocalizations w(words().words());
      AddressResultTexts written;
      written.title = sent ? w.txSent() : w.sendAddressSubmitted();
      written.body = sent ? w.sendAddressSentBody() : w.sendAddressSubmittedBody();
      written.txid = txid;
      written.done = w.commonDone();
      return written;
    };
    AddressResultTexts texts = write();
    texts.again = std::move(write);
    Future<void> shown = deps_.showResult(std::move(texts));
    co_await shown;
  }
  if (!life.alive()) co_return;
  // Set directly instead of through release(), as no redraw is needed before closing. Closing
  // comes last, and no member is used after it.
  sending_ = false;
  if (deps_.close) deps_.close(true);
}

}  // namespace qm::ui
