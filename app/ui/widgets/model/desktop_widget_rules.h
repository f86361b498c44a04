#pragma once

// The rules of the shared desktop elements, without Qt: the text functions
// every pane writes amounts and names with, the status pill's colours, and
// the state of a hover row with its click rules.
//
// A hover row: hovered under the pointer; its background is the selection
// colour while selected (a change fading over 200 ms), over the hover colour
// while hovered. A row with actions opens its actions menu on a
// right click, on a Control-click (a secondary click where a mouse has one
// button) and from its "more" button, shown while the row is hovered or
// selected; a plain click calls the row's tap, when it has one. A row
// without actions has no menu, no "more" button, and takes a Control-click
// as a plain click.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/theme/color.h"
#include "platform/log/duration.h"
#include "platform/value/bigint.h"

namespace qm::l10n {
class Formats;
}

namespace qm::ui {

struct ColorScheme;
class DesktopTokens;

// The absolute amount of satoshis with the locale's grouping and digits, no
// sign, no unit.
std::string groupedSats(const l10n::Formats& formats, const BigInt& sats);

// The amount in BSV with exactly four decimals, rounded half away from zero,
// its sign kept, in the locale's digits and decimal mark, no unit.
std::string bsv4(const l10n::Formats& formats, const BigInt& sats);

enum class PillTone { good, waiting, bad, neutral };

// The fixed status colours of pills.
inline constexpr Color kPillGood{0xFF4CAF50};
inline constexpr Color kPillWaiting{0xFFE0A030};
// The colour of an incoming amount in the transaction lists.
inline constexpr Color kIncomingAmount{0xFF5BD07A};

struct PillColours {
  Color fill;
  Color text;
};

// The pill's fill (the tone's colour at 0.16 in a dark scheme, 0.12 in a
// light one) and text (on-surface at 0.8 for neutral; else the tone's colour
// mixed 25 % toward white in a dark scheme, toward black in a light one).
PillColours pillColours(PillTone tone, const ColorScheme& scheme);

// One entry of a row's actions menu. `icon` names an icon of the icon table.
struct RowAction {
  std::string label;
  std::string icon;
  std::function<void()> onSelected;
};

// Asked when the menu opens, so the list reflects the state of that moment.
using RowActions = std::function<std::vector<RowAction>()>;

struct RowPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const RowPoint&, const RowPoint&) = default;
};

class HoverRowState {
 public:
  static constexpr Duration kSelectionFade = Duration::milliseconds(200);

  HoverRowState(bool hasTap, bool hasActions, bool selected)
      : hasTap_(hasTap), hasActions_(hasActions), selected_(selected) {}

  bool hasTap() const { return hasTap_; }
  bool hasActions() const { return hasActions_; }
  bool hovered() const { return hovered_; }
  bool selected() const { return selected_; }
  const std::optional<RowPoint>& lastPress() const { return lastPress_; }

  void setHovered(bool hovered) { hovered_ = hovered; }
  void setSelected(bool selected) { selected_ = selected; }
  // Records a press at a global position.
  void press(RowPoint global) { lastPress_ = global; }

  // Whether the "more" button shows.
  bool showsMoreButton() const { return hasActions_ && (hovered_ || selected_); }
  // Whether a right click opens the menu.
  bool takesSecondaryClick() const { return hasActions_; }

  struct Click {
    enum class Kind { nothing, tap, menu };
    Kind kind = Kind::nothing;
    RowPoint at;  // with menu: where the menu opens
  };
  // What a click (press and release on the row) does, with or without the
  // Control key held.
  Click click(bool controlHeld) const;

 private:
  bool hasTap_;
  bool hasActions_;
  bool selected_;
  bool hovered_ = false;
  std::optional<RowPoint> lastPress_;
};

// The row's fill: the hover colour while hovered, under the selection
// colour at `selectionShown` (0 to 1, the fade's progress toward selected).
Color hoverRowFill(const DesktopTokens& tokens, double selectionShown, bool hovered);

}  // namespace qm::ui
