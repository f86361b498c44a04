#pragma once

// The tour callout's rules without a toolkit: where the card, its tail, the
// ring and the bulb go around a control (`placeCallout`), how the ring's
// outline grows from the control's (`grown`), the tail's triangle
// (`tailGeometry`), and `TourCalloutModel`, the state of one callout: on
// while its mark is current and its control is on a visible page, measured
// after the next frame and again 350 ms later, with its pulsing ring and its
// entrance.
//
// Lengths are logical pixels in window coordinates; y grows downwards.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/services/peer_network_state.h"
#include "app/ui/widgets/model/animation.h"
#include "app/ui/widgets/model/guided_tour.h"
#include "platform/async/timer.h"

namespace qm::l10n {
class Catalogue;
}

namespace qm::ui {

struct TourRect {
  double x = 0, y = 0, width = 0, height = 0;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  double centreX() const { return x + width / 2.0; }
  bool operator==(const TourRect&) const = default;
};

// A control's outline. Radii of a rounded rectangle per corner, already
// resolved for the text direction: top-left, top-right, bottom-right,
// bottom-left.
struct TourOutline {
  enum class Kind { none, stadium, circle, roundedRect, other };
  Kind kind = Kind::none;
  std::array<double, 4> radii{};
  bool operator==(const TourOutline&) const = default;

  static TourOutline stadium() { return {Kind::stadium, {}}; }
  static TourOutline rounded(double radius) { return {Kind::roundedRect, {radius, radius, radius, radius}}; }
};

inline constexpr double kRingGrowth = 7.0;

// The ring's outline: a stadium or a circle unchanged, a rounded rectangle
// with every radius grown by `by`, anything else (or none) a rounded
// rectangle of radius 19.
TourOutline grown(const TourOutline& outline, double by = kRingGrowth);

struct CalloutPlacement {
  static constexpr double kMargin = 16;
  static constexpr double kMaxWidth = 300;
  static constexpr double kGap = 15;
  static constexpr double kTailInset = 24;
  static constexpr double kRoomBelow = 170;
  static constexpr double kBulbSize = 36;

  double cardWidth = 0;
  bool below = true;
  double cardLeft = 0;
  // The tail's tip inside the card, from its left edge.
  double tailX = 0;
  // The card's top edge (below) or bottom edge (above), tail band included.
  double cardEdgeY = 0;
  // The ring's box around the control.
  TourRect ring;
  // The bulb's box.
  TourRect bulb;
};

// Where a callout goes for a control at `control` in a window of `width` ×
// `height` whose system areas cover `topInset` and `bottomInset`. With
// `keepClear` (a line under the control that says what the control does,
// such as when a copy was last saved), the card and the bulb keep clear of
// it as they keep clear of the control: the sides' room and the gap are
// measured from the box of both, while the ring and the tail still mark the
// control.
CalloutPlacement placeCallout(const TourRect& control, double width, double height, double topInset = 0,
                              double bottomInset = 0, std::optional<TourRect> keepClear = std::nullopt);

struct TailGeometry {
  static constexpr double kBand = 8;
  // The filled triangle: the tip, then the base's two ends.
  std::array<std::array<double, 2>, 3> triangle{};
  // The stroked sides, from one base end over the tip to the other.
  std::array<std::array<double, 2>, 3> edge{};
};

// The tail at `x` in its 8-high band; pointing up (card below the control)
// or down.
TailGeometry tailGeometry(double x, bool below);

// One callout around one control.
class TourCalloutModel : public app::StateListeners {
 public:
  static constexpr Duration kPulse = Duration::milliseconds(900);
  static constexpr Duration kEnter = Duration::milliseconds(180);
  static constexpr Duration kRemeasure = Duration::milliseconds(350);

  // `tour` must outlive the model.
  TourCalloutModel(GuidedTour& tour, TourMark mark);
  ~TourCalloutModel();
  TourCalloutModel(const TourCalloutModel&) = delete;
  TourCalloutModel& operator=(const TourCalloutModel&) = delete;

  TourMark mark() const { return mark_; }
  // Whether the control is on the top page of a visible pane (the view
  // tells on every change).
  void setVisible(bool visible, Duration now);
  // Whether a sheet covers the control (one opened over its page or its
  // window, not the sheet the control is in). The callout is off under it:
  // it would point at something that takes no click, over the sheet's own
  // text; once the sheet goes, it is measured and enters anew. The view
  // tells on every change.
  void setCovered(bool covered, Duration now);
  // Reads the tour again (the tour changed); on/off follow.
  void update(Duration now);
  // The control's rectangle as measured now (none: not laid out).
  void measured(std::optional<TourRect> rect, Duration now);
  void setTime(Duration now);

  // Asked for when a measure is due (after the next frame, and again 350 ms
  // after the callout turned on, on the loop's clock).
  std::function<void()> onMeasureRequested;

  bool on() const { return on_; }
  const std::optional<TourRect>& rect() const { return rect_; }
  // Whether the ring and the card (or the bulb) are drawn.
  bool showing() const { return on_ && rect_.has_value(); }
  bool folded() const;
  bool animating() const { return pulse_.running() || enter_.running(); }

  double ringOpacity() const { return 0.45 + 0.55 * pulse_.value(); }
  double pulseValue() const { return pulse_.value(); }
  double cardOpacity() const;
  double cardScale() const;
  double enterValue() const { return enter_.value(); }

  // The card's texts.
  std::string title(const l10n::Catalogue& l10n) const;
  std::string text(const l10n::Catalogue& l10n) const;
  // "Step 2 of 5".
  std::string progressLabel(const l10n::Catalogue& l10n) const;
  // The progress dots' widths, one per mark (16 for the current, 6 else).
  std::vector<double> dotWidths() const;

  // The card's buttons and taps.
  void hide() { tour_.setHidden(true); }
  void unfold() { tour_.setHidden(false); }
  void skip() { tour_.stop(); }

 private:
  void follow(Duration now);

  GuidedTour& tour_;
  TourMark mark_;
  std::uint64_t listener_;
  bool visible_ = true;
  bool covered_ = false;
  bool on_ = false;
  std::optional<TourRect> rect_;
  AnimationController pulse_{kPulse};
  AnimationController enter_{kEnter};
  Timer remeasure_;
};

}  // namespace qm::ui
