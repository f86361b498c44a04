#pragma once

// What the coin screens draw, worked out without a display: the two text
// functions every coin screen writes amounts and receipt dates with, and the
// spread bar, one strip of proportional segments for a wallet's coins.
//
// The bar's geometry is a pure function of its values, its highlighted
// indices and its size, so the painter only fills the rectangles it is given
// and tests read the same rectangles the screen paints.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/services/coin_split_plan.h"
#include "platform/log/datetime.h"

namespace qm::ui {

// The warning colour of coins that stand out (ARGB).
inline constexpr std::uint32_t kCoinWarningColour = 0xFFB45309;
// The calm colour of a spread without a coin that stands out (ARGB).
inline constexpr std::uint32_t kCoinCalmColour = 0xFF0F766E;

// The amount with the satoshi unit in the language of `formats`.
std::string satsText(const l10n::Formats& formats, std::int64_t sats);
// The short date (month and day) of the time in local time.
std::string receivedText(const l10n::Formats& formats, const DateTime& time);

// The bar's inputs. The lists are shared so that a repaint can tell an
// unchanged bar by the very objects it was built from.
struct SpreadBarData {
  std::shared_ptr<const std::vector<std::int64_t>> values;
  std::shared_ptr<const std::set<std::size_t>> highlighted;
  double height = 28;
  std::string label;

  // The distribution's coins largest first, the oversized ones highlighted.
  static SpreadBarData of(const l10n::Formats& formats, const app::UtxoDistribution& distribution, double height = 28);
  // The coins as they would be after the plan's split, largest first, 16 high.
  static SpreadBarData after(const l10n::Formats& formats, const app::CoinSplitPlan& plan);
};

// The amounts after the plan's split: a chosen coin of s becomes
// max(1, piecesFor(s)) pieces of s / n whole satoshis (the remainder is not
// drawn), the others stay whole; largest first.
std::vector<std::int64_t> amountsAfterSplit(const app::CoinSplitPlan& plan);

struct SpreadColours {
  std::uint32_t bar = 0;
  std::uint32_t background = 0;
  std::uint32_t empty = 0;
  std::uint32_t warning = kCoinWarningColour;
};

struct SpreadRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::uint32_t colour = 0;
  bool operator==(const SpreadRect&) const = default;
};

// The rectangles to fill in order on a width x height canvas: one block in
// the empty colour when the values sum to 0; else the background, then one
// segment per value, proportional to it, ending in a gap of 1.5 when it is
// at least 4 wide.
std::vector<SpreadRect> spreadRects(const std::vector<std::int64_t>& values, const std::set<std::size_t>& highlighted,
                                    double width, double height, const SpreadColours& colours);

// A painter's inputs, for the repaint rule.
struct SpreadPaint {
  std::shared_ptr<const std::vector<std::int64_t>> values;
  std::shared_ptr<const std::set<std::size_t>> highlighted;
  SpreadColours colours;
};

// False only when the same value and highlight objects are painted with the
// same bar and background colours; the empty colour does not count.
bool spreadShouldRepaint(const SpreadPaint& previous, const SpreadPaint& next);

// The pieces stepper's buttons: minus while above min, plus while below max.
struct PiecesStepperState {
  std::int64_t value = 0;
  std::int64_t min = 0;
  std::int64_t max = 0;
  bool minusEnabled() const { return value > min; }
  bool plusEnabled() const { return value < max; }
};

// The size options of a plan. The piece-size text is taken once from the
// first plan and never rewritten by later ones, so what the user typed stays
// while the plan keeps its own floor. Every change answers the new plan; the
// owner decides what to keep.
class SplitSizeOptionsModel {
 public:
  static constexpr std::int64_t kMinPieces = 2;
  static constexpr std::int64_t kMaxPieces = 50;

  explicit SplitSizeOptionsModel(const app::CoinSplitPlan& firstPlan);

  const std::string& aboutText() const { return aboutText_; }
  // The field's text changed: the plan in piece-size mode when it reads as a
  // whole number, else none (nothing changes).
  std::optional<app::CoinSplitPlan> editAbout(const app::CoinSplitPlan& plan, std::string text);
  // The stepper's change: the plan in per-coin mode with n pieces.
  static app::CoinSplitPlan step(const app::CoinSplitPlan& plan, std::int64_t n);
  // A radio choice or a tap in the field; a cleared choice (none) is nothing.
  static std::optional<app::CoinSplitPlan> choose(const app::CoinSplitPlan& plan, std::optional<app::SplitSize> size);
  static PiecesStepperState stepper(const app::CoinSplitPlan& plan) { return {plan.perCoin(), kMinPieces, kMaxPieces}; }

 private:
  std::string aboutText_;
};

}  // namespace qm::ui
