/*
 * Computes the card's frame and texts directly from the time and the payment.
 * `CelebrationFrame::at` cuts t into overlapping windows with `phase` and bends most of them with
 * a curve; the counted amount then goes to `CelebrationTexts::of`. Nothing is kept between frames,
 * so any t can be asked for in any order.
 */
#include "app/ui/pay/model/payment_received_motion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/services/amounts.h"
#include "app/ui/pay/model/my_code_data.h"

namespace qm::ui {

namespace celebration_curves {

// One coordinate of the curve at parameter s.
double bezierAt(double p1, double p2, double s) {
  // The end points are 0 and 1, so the first Bézier term vanishes and the last is s³. With p1 = 0,
  // p2 = 1 and s = 0.5 this gives 0.375 + 0.125 = 0.5.
  const double u = 1 - s;
  return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
}

double cubicBezier(double x1, double y1, double x2, double y2, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  // The curve's x grows monotonically with its parameter: bisect for it.
  double lo = 0;
  double hi = 1;
  // Sixty halvings shrink the interval to 2^-60, so no tolerance test is needed. The search relies
  // on x1 and x2 lying in 0 to 1; the y values may lie outside.
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2;
    if (bezierAt(x1, x2, mid) < x) lo = mid;
    else hi = mid;
  }
  return bezierAt(y1, y2, (lo + hi) / 2);
}

double easeOutCubic(double x) { return cubicBezier(0.215, 0.61, 0.355, 1.0, x); }
double easeIn(double x) { return cubicBezier(0.42, 0, 1, 1, x); }
double easeOutBack(double x) { return cubicBezier(0.175, 0.885, 0.32, 1.275, x); }

double elasticOut(double x) {
  if (x <= 0) return 0;
  // At 1 the formula still leaves 2^-10 above the target, so the end is pinned to exactly 1.
  if (x >= 1) return 1;
  return std::pow(2.0, -10 * x) * std::sin((x - 0.1) * 2 * std::numbers::pi / 0.4) + 1;
}

// Needs a < b, as equal bounds would divide by zero. For t = 0.5 in the window 0.3 to 0.85 it
// gives 0.2 / 0.55, about 0.36.
double phase(double t, double a, double b) { return std::clamp((t - a) / (b - a), 0.0, 1.0); }

}  // namespace celebration_curves

CelebrationFrame CelebrationFrame::at(double t, std::optional<std::int64_t> amountSats, bool reduceMotion) {
  namespace c = celebration_curves;
  if (reduceMotion) t = 1;
  CelebrationFrame frame;
  frame.circleScale = c::elasticOut(c::phase(t, 0, 0.35));
  frame.checkProgress = c::easeOutCubic(c::phase(t, 0.15, 0.5));
  // With t forced to 1 the burst would stand at its end value, so reduced motion sets it to 0
  // separately.
  frame.burstProgress = reduceMotion ? 0 : c::phase(t, 0.1, 0.8);
  const double count = c::easeOutCubic(c::phase(t, 0.3, 0.85));
  const std::int64_t amount = amountSats.value_or(0);
  // The finished count takes the integer itself, because a double cannot hold every amount above
  // 2^53 exactly.
  frame.countedSats = count >= 1 ? amount : static_cast<std::int64_t>(std::llround(static_cast<double>(amount) * count));
  frame.groupOpacity = c::phase(t, 0.45, 0.8);
  frame.otherUnitOpacity = c::phase(t, 0.8, 1.0);
  return frame;
}

double CelebrationFrame::entryScale(double p) {
  return 0.85 + 0.15 * celebration_curves::easeOutBack(std::clamp(p, 0.0, 1.0));
}

CelebrationTexts CelebrationTexts::of(const l10n::Formats& formats, const ReceivedPayment& payment,
                                      std::optional<std::int64_t> asked, std::int64_t countedSats) {
  const l10n::AppLocalizations t(formats.words());
  CelebrationTexts texts;
  texts.title = t.celebrationTitle();
  texts.ok = t.commonOk();
  if (payment.amountSats) {
    const std::int64_t full = *payment.amountSats;
    // Chosen from the full amount, so the unit does not change while the number counts up.
    const app::AmountUnit unit = app::Amounts::unitFor(full);
    texts.amount = app::Amounts::withUnit(formats, countedSats, unit);
    texts.amountName = app::Amounts::withUnit(formats, full, unit);
    const app::AmountUnit other = unit == app::AmountUnit::bsv ? app::AmountUnit::sats : app::AmountUnit::bsv;
    texts.otherUnit = t.celebrationEquals(app::Amounts::withUnit(formats, full, other));
    if (asked && full < *asked) texts.asked = t.celebrationAsked(app::Amounts::format(formats, *asked));
  } else {
    texts.amount = t.celebrationPaid();
    texts.amountName = t.celebrationAPayment();
  }
  if (payment.from) {
    texts.from = t.celebrationFrom(*payment.from);
    texts.fromLetter = codeAvatarLetter(*payment.from);
  }
  if (payment.walletName) texts.nowIn = t.celebrationNowIn(*payment.walletName);
  return texts;
}

}  // namespace qm::ui
