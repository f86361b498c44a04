#include "app/ui/widgets/model/desktop_widget_rules.h"

#include "app/l10n/formats.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/theme/theme.h"

namespace qm::ui {

namespace {

// Plain decimal digits grouped by threes with `mark`.
std::string groupedByThrees(const std::string& digits, const std::string& mark) {
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += mark;
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string groupedSats(const l10n::Formats& formats, const BigInt& sats) {
  const BigInt magnitude = sats.abs();
  if (auto n = magnitude.tryToInt64()) return formats.integer(*n);
  // Beyond 64 bits no wallet holds an amount; group by threes all the same.
  const std::string local = formats.localNumber(groupedByThrees(magnitude.toString(), "\x1f"));
  std::string out;
  for (char c : local) {
    if (c == '\x1f') {
      out += formats.groupMark();
    } else {
      out += c;
    }
  }
  return out;
}

std::string bsv4(const l10n::Formats& formats, const BigInt& sats) {
  // Whole ten-thousandths of a BSV (10,000 satoshis), rounded half away
  // from zero.
  const BigInt units = (sats.abs() + BigInt(5'000)) / BigInt(10'000);
  std::string whole = (units / BigInt(10'000)).toString();
  std::string fraction = (units % BigInt(10'000)).toString();
  fraction.insert(0, 4 - fraction.size(), '0');
  const bool negative = sats.isNegative() && !units.isZero();
  return formats.localNumber((negative ? "-" : "") + whole + "." + fraction);
}

PillColours pillColours(PillTone tone, const ColorScheme& scheme) {
  const bool dark = scheme.isDark();
  Color base;
  switch (tone) {
    case PillTone::good: base = kPillGood; break;
    case PillTone::waiting: base = kPillWaiting; break;
    case PillTone::bad: base = scheme.error; break;
    case PillTone::neutral: base = scheme.onSurface; break;
  }
  PillColours colours;
  colours.fill = base.withOpacity(dark ? 0.16 : 0.12);
  colours.text = tone == PillTone::neutral ? scheme.onSurface.withOpacity(0.8)
                                           : lerpColor(base, dark ? kWhite : kBlack, 0.25);
  return colours;
}

HoverRowState::Click HoverRowState::click(bool controlHeld) const {
  Click result;
  if (hasActions_ && lastPress_ && controlHeld) {
    result.kind = Click::Kind::menu;
    result.at = *lastPress_;
  } else if (hasTap_) {
    result.kind = Click::Kind::tap;
  }
  return result;
}

Color hoverRowFill(const DesktopTokens& tokens, double selectionShown, bool hovered) {
  // The hover fill lies under the selection's, which covers it as it fades in.
  const Color selection = tokens.selection.scaleOpacity(selectionShown);
  return alphaBlend(selection, hovered ? tokens.hover : kTransparent);
}

}  // namespace qm::ui
