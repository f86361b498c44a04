/*
 * Holds the amount and note typed on a payment request page and turns them into a link, a code
 * text and status lines. Edits and arrivals change the state and notify listeners; the link is
 * built anew from the current state at each call, so the code and the share button use the same
 * amount and note. A payment that arrived stays shown until the amount changes or the page is
 * cleared.
 */
#include "app/ui/pay/model/ask_amount_model.h"

#include <stdexcept>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/l10n/formats.h"
#include "app/services/amounts.h"
#include "app/services/payment_key_text.h"

namespace qm::ui {

namespace ask_amount_detail {

// Strips only space, tab, newline and carriage return at both ends; text made up of these alone
// comes back empty.
std::string trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// The first `limit` code points of UTF-8 text.
std::string firstCodePoints(std::string text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes in UTF-8 look like 10xxxxxx, so the others start a code point. Cutting
    // only at such a start never splits a character. Example: "aé" is the bytes 61 C3 A9; with
    // limit 1, "a" raises the count to 1 and the cut falls at C3, leaving "a".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == limit) {
        text.resize(i);
        break;
      }
      ++count;
    }
  }
  return text;
}

}  // namespace ask_amount_detail

AskAmountModel::AskAmountModel(MyCodeData data, Deps deps, LifeRef life)
    : data_(std::move(data)), deps_(std::move(deps)), life_(std::move(life)) {}

void AskAmountModel::onAmountChanged(std::optional<std::int64_t> sats) {
  // Reporting the same amount again must not wipe the arrived payment, so it returns before the
  // reset.
  if (sats == amount_) return;
  amount_ = sats;
  paid_.reset();
  notifyListeners();
}

void AskAmountModel::setNote(std::string note) {
  // Cut before comparing: typing past the limit gives the same note again and causes no redraw.
  // Spaces at the ends count towards the limit, since trimming happens only when the note is used.
  note = ask_amount_detail::firstCodePoints(std::move(note), kMaxNote);
  if (note == note_) return;
  note_ = std::move(note);
  notifyListeners();
}

void AskAmountModel::clear() {
  note_.clear();
  // Raised even when nothing had been typed, so each clear gives the amount field a new
  // generation.
  ++fieldGeneration_;
  amount_.reset();
  paid_.reset();
  notifyListeners();
}

void AskAmountModel::onArrival(ReceivedPayment payment) {
  paid_ = std::move(payment);
  notifyListeners();
}

std::optional<app::PaymentLink> AskAmountModel::amountLink() const {
  // A note alone makes no request; without an amount there is no link.
  if (!amount_) return std::nullopt;
  // Trimmed here and not in setNote, so the stored note keeps the spaces being typed. A note of
  // spaces only gives a link without a memo.
  std::string memo = ask_amount_detail::trimmed(note_);
  return data_.link(*amount_, memo.empty() ? std::nullopt : std::optional<std::string>(std::move(memo)));
}

std::optional<std::string> AskAmountModel::codeText() {
  const auto link = amountLink();
  LifeRef life = life_;
  // The callback holds this as a plain pointer and may run after the page closed, so it carries
  // its own life reference and checks it first.
  return signedCode(link, deps_.identity ? deps_.identity() : nullptr, [this, life] {
    if (life.alive()) notifyListeners();
  });
}

std::string AskAmountModel::subtitle(const l10n::Formats& formats) const {
  const l10n::AppLocalizations t(formats.words());
  const std::string name = data_.nameIn(formats.words());
  const std::string word = l10n::networkText(formats.words(), data_.network);
  const std::string note = ask_amount_detail::trimmed(note_);
  return note.empty() ? t.myCodeAskSubtitle(name, word) : t.myCodeAskSubtitleNote(note, name, word);
}

std::string AskAmountModel::missing(const l10n::Formats& formats) const {
  return l10n::AppLocalizations(formats.words()).myCodeAskMissing();
}

std::string AskAmountModel::paidTextOf(const l10n::Formats& formats, const ReceivedPayment& payment) {
  const l10n::AppLocalizations t(formats.words());
  // Amount and sender may each be absent, which gives four texts. A missing amount is left out,
  // not shown as zero.
  if (!payment.amountSats) return payment.from ? t.myCodePaidFrom(*payment.from) : t.myCodePaid();
  const std::string amount = app::Amounts::format(formats, *payment.amountSats);
  return payment.from ? t.myCodePaidAmountFrom(amount, *payment.from) : t.myCodePaidAmount(amount);
}

std::optional<std::string> AskAmountModel::paidText(const l10n::Formats& formats) const {
  if (!paid_) return std::nullopt;
  return paidTextOf(formats, *paid_);
}

std::string AskAmountModel::statusText(const l10n::Formats& formats) const {
  if (auto text = paidText(formats)) return *text;
  return l10n::AppLocalizations(formats.words()).myCodeWaiting();
}

Future<std::string> AskAmountModel::signedForShare() const {
  // The amount must be set before sharing; with none this fails with a logic_error.
  const auto link = amountLink();
  if (!link) throw std::logic_error("no amount link to share");
  // The shared pointer stays in this coroutine until signing ends, which keeps the account alive
  // behind the plain pointer that sign receives.
  auto identity = deps_.identity ? deps_.identity() : nullptr;
  co_return co_await app::PaymentLinkSigner::sign(*link, identity.get());
}

}  // namespace qm::ui
