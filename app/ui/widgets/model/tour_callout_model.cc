#include "app/ui/widgets/model/tour_callout_model.h"

#include <algorithm>

#include "app/l10n/app_localizations.h"
#include "app/ui/widgets/model/general_text.h"
#include "platform/async/event_loop.h"

namespace qm::ui {

TourOutline grown(const TourOutline& outline, double by) {
  switch (outline.kind) {
    case TourOutline::Kind::stadium:
    case TourOutline::Kind::circle: return outline;
    case TourOutline::Kind::roundedRect: {
      TourOutline ring = outline;
      for (double& r : ring.radii) r += by;
      return ring;
    }
    case TourOutline::Kind::none:
    case TourOutline::Kind::other: break;
  }
  return TourOutline::rounded(19);
}

CalloutPlacement placeCallout(const TourRect& control, double width, double height, double topInset,
                              double bottomInset, std::optional<TourRect> keepClear) {
  using P = CalloutPlacement;
  P p;
  // The top and bottom of what the card stays off.
  double top = control.y;
  double bottom = control.bottom();
  if (keepClear) {
    top = std::min(top, keepClear->y);
    bottom = std::max(bottom, keepClear->bottom());
  }
  p.cardWidth = std::clamp(width - 2 * P::kMargin, 0.0, P::kMaxWidth);
  const double spaceBelow = height - bottomInset - bottom - 21;
  const double spaceAbove = top - topInset - 21;
  p.below = spaceBelow >= P::kRoomBelow || spaceBelow >= spaceAbove;
  // The left clamp wins when the window is too narrow for both.
  p.cardLeft = std::max(P::kMargin, std::min(control.centreX() - p.cardWidth / 2, width - P::kMargin - p.cardWidth));
  p.tailX = std::max(P::kTailInset, std::min(control.centreX() - p.cardLeft, p.cardWidth - P::kTailInset));
  p.cardEdgeY = p.below ? bottom + P::kGap : top - P::kGap;
  p.ring = TourRect{control.x - kRingGrowth, control.y - kRingGrowth, control.width + 2 * kRingGrowth,
                    control.height + 2 * kRingGrowth};
  const double bulbTop = p.below ? bottom + P::kGap : top - P::kGap - P::kBulbSize;
  p.bulb = TourRect{control.centreX() - P::kBulbSize / 2, bulbTop, P::kBulbSize, P::kBulbSize};
  return p;
}

TailGeometry tailGeometry(double x, bool below) {
  const double h = TailGeometry::kBand;
  TailGeometry t;
  const double tipY = below ? 0.0 : h;
  const double baseY = below ? h + 1.5 : -1.5;
  const double edgeY = below ? h : 0.0;
  t.triangle = {{{x, tipY}, {x - h, baseY}, {x + h, baseY}}};
  t.edge = {{{x - h, edgeY}, {x, tipY}, {x + h, edgeY}}};
  return t;
}

TourCalloutModel::TourCalloutModel(GuidedTour& tour, TourMark mark) : tour_(tour), mark_(mark) {
  listener_ = tour_.addListener([this] {
    const EventLoop* loop = EventLoop::current();
    update(loop ? loop->now() : Duration());
  });
  const EventLoop* loop = EventLoop::current();
  follow(loop ? loop->now() : Duration());
}

TourCalloutModel::~TourCalloutModel() {
  tour_.removeListener(listener_);
  remeasure_.cancel();
}

void TourCalloutModel::setVisible(bool visible, Duration now) {
  visible_ = visible;
  follow(now);
}

void TourCalloutModel::setCovered(bool covered, Duration now) {
  covered_ = covered;
  follow(now);
}

void TourCalloutModel::update(Duration now) { follow(now); }

void TourCalloutModel::follow(Duration now) {
  const bool on = visible_ && !covered_ && tour_.current() == mark_;
  if (on && !on_) {
    on_ = true;
    rect_.reset();
    pulse_.setValue(0.0);
    pulse_.repeat(now, true);
    remeasure_.cancel();
    if (EventLoop::current()) {
      remeasure_ = Timer::oneShot(kRemeasure, [this] {
        if (on_ && onMeasureRequested) onMeasureRequested();
      });
    }
    notifyListeners();
    if (onMeasureRequested) onMeasureRequested();
    return;
  }
  if (!on && on_) {
    on_ = false;
    pulse_.stop();
    enter_.setValue(0.0);
    remeasure_.cancel();
  }
  notifyListeners();
}

void TourCalloutModel::measured(std::optional<TourRect> rect, Duration now) {
  if (!on_ || !rect) return;
  if (rect_ == rect) return;
  const bool first = !rect_.has_value();
  rect_ = rect;
  if (first) {
    enter_.setValue(0.0);
    enter_.forward(now);
  }
  notifyListeners();
}

void TourCalloutModel::setTime(Duration now) {
  pulse_.setTime(now);
  enter_.setTime(now);
}

bool TourCalloutModel::folded() const { return tour_.hidden(); }

double TourCalloutModel::cardOpacity() const { return curves::easeOut.transform(enter_.value()); }

double TourCalloutModel::cardScale() const { return 0.92 + 0.08 * curves::easeOutCubic.transform(enter_.value()); }

std::string TourCalloutModel::title(const l10n::Catalogue& l10n) const {
  const auto stage = tour_.stage();
  return stage ? l10n::tourStepTitle(l10n, *stage) : std::string();
}

std::string TourCalloutModel::text(const l10n::Catalogue& l10n) const { return l10n::tourMarkText(l10n, mark_); }

std::string TourCalloutModel::progressLabel(const l10n::Catalogue& l10n) const {
  const auto index = tour_.currentIndex();
  return l10n::AppLocalizations(l10n).tourStepProgress(std::int64_t(index.value_or(0) + 1),
                                                       std::int64_t(tour_.marks().size()));
}

std::vector<double> TourCalloutModel::dotWidths() const {
  std::vector<double> widths;
  const auto index = tour_.currentIndex();
  for (std::size_t i = 0; i < tour_.marks().size(); ++i) widths.push_back(index == i ? 16.0 : 6.0);
  return widths;
}

}  // namespace qm::ui
