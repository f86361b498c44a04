#pragma once

// `Amounts`: in which unit an amount of satoshis is shown, its texts in
// satoshis and in BSV (1 BSV = 100,000,000 satoshis), and the reading of an
// amount the user typed in either unit. Amounts are whole, signed 64-bit
// satoshi counts; BSV texts come from integer arithmetic only, never from
// floating point, so every amount reads back exactly as it was shown.
//
// Digits and marks follow the locale passed in (`NumberFormats`); the screens
// pass the current one. The unit choice reads one process-wide setting,
// `display`, which starts as `auto` and is set from the preference
// "amount_display" at start; it lives on the user-interface loop.
//
// Typed amounts: a satoshi text may group its digits by threes (or as
// 12,34,567) with any of the group marks (the comma, the locale's group mark,
// the space, U+00A0 and U+202F); a BSV text has at most 8 decimals after ".",
// "," or the locale's decimal mark. Every accepted amount is above 0 and at
// most 21,000,000 BSV; anything else reads as none, never as an error.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"
#include "wallet/model/enum.h"

namespace qm::host {
class Preferences;
}

namespace qm::l10n {
class Formats;
}

namespace qm::app {

QM_ENUM(AmountDisplay, auto_, sats, bsv)
QM_ENUM(AmountUnit, sats, bsv)

class Amounts {
 public:
  Amounts() = delete;

  static constexpr std::int64_t kSatsPerBsv = 100'000'000;
  // 21,000,000 BSV: the largest amount a typed text may give.
  static constexpr std::int64_t kMaxSats = 21'000'000 * kSatsPerBsv;
  static constexpr std::string_view kPreferenceKey = "amount_display";

  // Sets the setting from the preference "amount_display" (a missing or
  // unknown name gives `auto`). A store that cannot be read fails the
  // future and leaves the setting as it was. Writes nothing.
  static Future<void> load(const host::Preferences& preferences);

  // The process-wide setting; `auto` until set.
  static AmountDisplay display();
  // Sets the setting and tells the listeners when it changed.
  static void setDisplay(AmountDisplay value);
  // The display named exactly by the stored text; none or an unknown text
  // gives `auto`.
  static AmountDisplay displayByName(const std::optional<std::string>& stored);
  // Listeners run after each change of the setting; the id removes one.
  static std::uint64_t addDisplayListener(std::function<void()> listener);
  static void removeDisplayListener(std::uint64_t id);

  // BSV with `bsv`, satoshis with `sats`; with `auto`, BSV from an absolute
  // amount of 1,000,000 satoshis on and satoshis below.
  static AmountUnit unitFor(std::int64_t sats);

  // BSV digits with 4 to 8 decimals (trailing zeros dropped down to 4), in
  // the locale's number form, without unit: 100,000,000 is "1.0000".
  static std::string bsvText(std::int64_t sats, std::string_view locale = "en");
  // BSV digits rounded half away from zero to `decimals` (0 to 8; RangeError
  // otherwise) places, without the point for 0.
  static std::string bsvFixed(std::int64_t sats, int decimals, std::string_view locale = "en");
  // The plain digits of an input field: satoshis grouped as the locale
  // groups them; BSV without trailing zeros or a trailing point.
  static std::string fieldText(std::int64_t sats, AmountUnit unit, std::string_view locale = "en");

  // The amount with its unit word in the language of `formats`: in
  // satoshis the grouped local integer ("1,000 sats"), in BSV the BSV digits
  // in the locale's digits and mark ("1.0000 BSV"). Never fails.
  static std::string withUnit(const l10n::Formats& formats, std::int64_t sats, AmountUnit unit);
  // withUnit in the unit unitFor chooses.
  static std::string format(const l10n::Formats& formats, std::int64_t sats);

  // The typed amount in satoshis, or none (see the header comment).
  static std::optional<std::int64_t> parse(std::string_view text, AmountUnit unit, std::string_view locale = "en");
  // A typed satoshi count with every group mark removed wherever it stands,
  // or none when anything but digits remains or it does not fit.
  static std::optional<std::int64_t> readSats(std::string_view text, std::string_view locale = "en");
  // An ICU regular expression matching one character a satoshi field takes:
  // a decimal digit of any script or a group mark.
  static std::string satsInputChars(std::string_view locale = "en");
};

}  // namespace qm::app
