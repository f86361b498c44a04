#include "app/ui/widgets/model/amount_field_model.h"

#include "app/l10n/app_localizations.h"
#include "app/services/amount_judgement.h"
#include "app/ui/widgets/model/not_spendable_yet.h"

namespace qm::ui {

namespace {

using app::AmountUnit;
using app::Amounts;

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

std::int64_t shownAmount(const BigInt& amount) {
  return amount.fitsInt64() ? amount.toInt64() : Amounts::kMaxSats;
}

}  // namespace

AmountFieldModel::AmountFieldModel(l10n::Formats formats, OnChanged onChanged)
    : formats_(std::move(formats)),
      onChanged_(std::move(onChanged)),
      unit_(Amounts::display() == app::AmountDisplay::bsv ? AmountUnit::bsv : AmountUnit::sats) {}

AmountUnit AmountFieldModel::otherUnit() const {
  return unit_ == AmountUnit::sats ? AmountUnit::bsv : AmountUnit::sats;
}

std::optional<std::int64_t> AmountFieldModel::parse(std::string_view text) const {
  return Amounts::parse(text, unit_, formats_.formattingLocale());
}

std::optional<std::int64_t> AmountFieldModel::sats() const { return parse(value_.text); }

EditingValue AmountFieldModel::filter(const EditingValue& proposed) const {
  return unit_ == AmountUnit::sats ? GroupedSats::format(formats_, value_, proposed)
                                   : BsvText::format(formats_, value_, proposed);
}

void AmountFieldModel::changed(EditingValue value) {
  value_ = std::move(value);
  interacted_ = true;
  if (onChanged_) onChanged_(sats());
}

void AmountFieldModel::switchUnit() {
  const std::optional<std::int64_t> amount = sats();
  unit_ = otherUnit();
  std::string text = amount ? Amounts::fieldText(*amount, unit_, formats_.formattingLocale()) : std::string();
  const int end = characterCount(text);
  value_ = EditingValue::caretAt(std::move(text), end);
  if (onChanged_) onChanged_(amount);
}

void AmountFieldModel::setFormats(l10n::Formats formats) {
  const std::optional<std::int64_t> amount = sats();
  formats_ = std::move(formats);
  if (!amount || value_.text.empty()) return;
  std::string text = Amounts::fieldText(*amount, unit_, formats_.formattingLocale());
  const int end = characterCount(text);
  value_ = EditingValue::caretAt(std::move(text), end);
}

std::string AmountFieldModel::label() const {
  return label_ ? *label_ : l10n::AppLocalizations(formats_.words()).amountFieldLabel();
}

std::string AmountFieldModel::hint() const {
  return formats_.localNumber(unit_ == AmountUnit::sats ? "0" : "0.00");
}

std::string AmountFieldModel::informationLine() const {
  const l10n::AppLocalizations words(formats_.words());
  std::string line;
  auto add = [&line](const std::string& part) {
    if (!line.empty()) line += kInfoSeparator;
    line += part;
  };
  if (const auto amount = sats()) add(words.amountFieldInOtherUnit(Amounts::withUnit(formats_, *amount, otherUnit())));
  if (!balanceKnown_) {
    add(words.walletDetailBalanceNotKnown());
  } else if (balance_) {
    add(words.amountFieldAvailable(Amounts::withUnit(formats_, shownAmount(*balance_), unit_)));
    if (onTheWay_ && *onTheWay_ > 0) {
      add(words.amountFieldOnTheWay(Amounts::withUnit(formats_, shownAmount(*onTheWay_), unit_)));
    }
  }
  return line;
}

std::optional<std::string> AmountFieldModel::problem(std::string_view text, bool require) const {
  const l10n::AppLocalizations words(formats_.words());
  if (blank(text)) {
    if (require) return words.amountFieldEmpty();
    return std::nullopt;
  }
  const std::optional<std::int64_t> amount = parse(text);
  if (!amount) {
    if (unit_ == AmountUnit::sats) return words.amountFieldBadSats(formats_.integer(kSatsExample));
    return words.amountFieldBadBsv(formats_.localNumber(kBsvExample));
  }
  if (!balance_) return std::nullopt;
  const app::AmountJudgement judged =
      app::judgeAmount(balanceKnown_, BigInt(*amount), *balance_, onTheWay_.value_or(BigInt()));
  switch (judged.verdict) {
    case app::AmountVerdict::covered: return std::nullopt;
    case app::AmountVerdict::onTheWay: return notSpendableYet(formats_, judged.spendable, judged.onTheWay, judged.amount);
    case app::AmountVerdict::tooMuch: return words.amountFieldTooMuch();
    // No shortfall: the screen's own check of the press says so, in the
    // pay screens' words, first of its checks.
    case app::AmountVerdict::historyNotChecked: return std::nullopt;
  }
  return std::nullopt;
}

std::string AmountFieldModel::switchTooltip() const {
  return l10n::AppLocalizations(formats_.words()).amountFieldSwitchUnit(unitLabelOf(otherUnit()));
}

std::string AmountFieldModel::unitLabelOf(AmountUnit unit) const {
  const l10n::AppLocalizations words(formats_.words());
  return unit == AmountUnit::sats ? words.unitSats() : words.unitBsv();
}

}  // namespace qm::ui
