#pragma once

// `AmountFieldModel`: the rules of the amount field, the one input for
// amounts of money on the payment screens. The user types in BSV or in
// satoshis and may switch between them; each keystroke passes the unit's
// input formatter (amount_input.h); the field shows the amount in the other
// unit, the spendable balance and what is still on the way, and a problem
// under the field. The owner hears, after every edit and every unit switch,
// the typed amount in whole satoshis or none while the text is no amount.
//
// The unit starts from the shared display setting (BSV when it is bsv,
// satoshis for sats and auto) and changes only by switchUnit(); a later
// change of the setting leaves an open field alone. A field that was never
// edited shows no problem; from the first edit on it shows the validator's
// problem, so an emptied field asks for an amount.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/l10n/formats.h"
#include "app/services/amounts.h"
#include "app/ui/widgets/model/amount_input.h"
#include "platform/value/bigint.h"

namespace qm::ui {

class AmountFieldModel {
 public:
  using OnChanged = std::function<void(std::optional<std::int64_t>)>;

  // The joint of the information line's parts.
  static constexpr std::string_view kInfoSeparator = " \u00B7 ";
  static constexpr int kInfoMaxLines = 2;
  static constexpr int kErrorMaxLines = 3;
  // The examples of the two "bad amount" problems.
  static constexpr std::int64_t kSatsExample = 25'000;
  static constexpr std::string_view kBsvExample = "0.01";

  AmountFieldModel(l10n::Formats formats, OnChanged onChanged);

  // --- Set by the owner -----------------------------------------------------
  // The spendable balance (none: the field shows and checks none).
  void setBalance(std::optional<BigInt> balance) { balance_ = std::move(balance); }
  // Coins spendable after the next block (none counts as 0).
  void setOnTheWay(std::optional<BigInt> onTheWay) { onTheWay_ = std::move(onTheWay); }
  // Whether the wallet's balance is known (wallet_history.h's balanceKnown;
  // true until set). While it is not, the information line says so in place
  // of the balance and what is on the way, and no amount is judged against
  // them: the figures of a history not checked say nothing of what the
  // wallet holds, and the payment's own check of its coins decides.
  void setBalanceKnown(bool known) { balanceKnown_ = known; }
  // The label (none: `amountFieldLabel`).
  void setLabel(std::optional<std::string> label) { label_ = std::move(label); }
  // The language now in use: the texts follow it, and an amount typed is
  // written again in its digits and marks (a text that is no amount stays
  // as typed); the amount itself does not change.
  void setFormats(l10n::Formats formats);

  // --- State ----------------------------------------------------------------
  app::AmountUnit unit() const { return unit_; }
  app::AmountUnit otherUnit() const;
  const EditingValue& value() const { return value_; }
  const std::string& text() const { return value_.text; }
  // Amounts::parse of the text in the unit: whole satoshis, or none.
  std::optional<std::int64_t> sats() const;
  // Whether the user has edited the field.
  bool interacted() const { return interacted_; }

  // --- Editing --------------------------------------------------------------
  // The value an edit from the current value to `proposed` leaves: the
  // unit's formatter applied (the current value when it refuses the edit).
  EditingValue filter(const EditingValue& proposed) const;
  // Takes the user's edit (already filtered), then tells the owner sats().
  void changed(EditingValue value);
  // Switches to the other unit: the text becomes the same amount written
  // for it (empty when the text is no amount), the caret at its end; then
  // the owner hears the same sats() again.
  void switchUnit();

  // --- Derived texts --------------------------------------------------------
  std::string label() const;
  // "0" in satoshis, "0.00" in BSV, in the locale's digits and mark.
  std::string hint() const;
  // The amount in the other unit, the balance and what is on the way (or
  // that the balance is not known yet), those that apply, joined by
  // kInfoSeparator; empty when none applies.
  std::string informationLine() const;
  // The problem of a text in the current unit, or none; an empty text is a
  // problem only when `require` is set.
  std::optional<std::string> problem(std::string_view text, bool require) const;
  // The form's validator: problem(text, true).
  std::optional<std::string> validate() const { return problem(text(), true); }
  // The line under the field: none before the first edit's problem, then
  // the validator's.
  std::optional<std::string> errorLine() const { return problem(text(), interacted_); }
  // The unit chip: its label and its tooltip.
  std::string unitLabel() const { return unitLabelOf(unit_); }
  std::string switchTooltip() const;

  const l10n::Formats& formats() const { return formats_; }

 private:
  std::string unitLabelOf(app::AmountUnit unit) const;
  std::optional<std::int64_t> parse(std::string_view text) const;

  l10n::Formats formats_;
  OnChanged onChanged_;
  app::AmountUnit unit_;
  EditingValue value_;
  bool interacted_ = false;
  std::optional<BigInt> balance_;
  std::optional<BigInt> onTheWay_;
  bool balanceKnown_ = true;
  std::optional<std::string> label_;
};

}  // namespace qm::ui
