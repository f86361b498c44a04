#include "app/ui/widgets/model/payment_result.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/l10n/app_localizations.h"
#include "app/ui/core/navigator.h"
#include "app/ui/widgets/model/characters.h"

namespace qm::ui {

namespace {

double bezier(double u, double a, double b) {
  const double v = 1 - u;
  return 3 * v * v * u * a + 3 * v * u * u * b + u * u * u;
}

double bezierSlope(double u, double a, double b) {
  const double v = 1 - u;
  return 3 * v * v * a + 6 * v * u * (b - a) + 3 * u * u * (1 - b);
}

}  // namespace

double CubicCurve::transform(double t) const {
  t = std::clamp(t, 0.0, 1.0);
  if (t == 0.0 || t == 1.0) return t;
  // The curve's parameter whose x is t: Newton's steps from t, falling back
  // to halving where the slope is flat; x rises monotonically in 0..1.
  double u = t;
  for (int i = 0; i < 8; ++i) {
    const double error = bezier(u, x1, x2) - t;
    if (std::abs(error) < 1e-7) return bezier(u, y1, y2);
    const double slope = bezierSlope(u, x1, x2);
    if (std::abs(slope) < 1e-6) break;
    u = std::clamp(u - error / slope, 0.0, 1.0);
  }
  double low = 0;
  double high = 1;
  u = t;
  for (int i = 0; i < 40; ++i) {
    const double x = bezier(u, x1, x2);
    if (std::abs(x - t) < 1e-7) break;
    (x < t ? low : high) = u;
    u = (low + high) / 2;
  }
  return bezier(u, y1, y2);
}

double phase(const CubicCurve& curve, double t, double start, double end) {
  const double share = std::clamp((t - start) / (end - start), 0.0, 1.0);
  return curve.transform(share);
}

SentMotionFrame sentMotionAt(double t, int s) {
  const double p = phase(kEaseOutBack, t, 0.0, 0.6);
  const double r = phase(kEaseOut, t, 0.35, 1.0);
  SentMotionFrame frame;
  frame.turnDegrees = -22.5 * s * p;
  frame.dx = -48.0 * s * (1 - p);
  frame.dy = 48.0 * (1 - p);
  frame.ring = r > 0 && r < 1;
  if (frame.ring) {
    frame.ringDiameter = payment_card::kDiscDiameter + 36.0 * r;
    frame.ringOpacity = 0.5 * (1 - r);
  }
  return frame;
}

double failedShakeAt(double t) { return std::sin(6 * std::numbers::pi * t) * 10.0 * (1 - t); }

CardEntryFrame cardEntryAt(double t) {
  const double c = kEaseOutCubic.transform(t);
  return CardEntryFrame{c, payment_card::kEntrySlideShare * (1 - c)};
}

std::string firstWord(std::string_view name) {
  const std::size_t space = name.find(' ');
  return std::string(space == std::string_view::npos ? name : name.substr(0, space));
}

std::string shortTransactionId(std::string_view id) {
  if (characterCount(id) <= static_cast<int>(payment_card::kTxidWhole)) return std::string(id);
  const int kept = static_cast<int>(payment_card::kTxidKept);
  return std::string(firstCharacters(id, kept)) + "\u2026" + std::string(lastCharacters(id, kept));
}

RouteTexts sentRouteTexts(const l10n::AppLocalizations& words, SentRoute route, std::string_view recipient,
                          bool isolate) {
  const std::string name = isolate ? "\u2068" + firstWord(recipient) + "\u2069" : firstWord(recipient);
  switch (route) {
    case SentRoute::direct:
      return {"verified", words.paymentResultDirect(), words.paymentResultDirectNext(name)};
    case SentRoute::confirming:
      return {"verified", words.paymentResultDirect(), words.paymentResultDirectConfirming(name)};
    case SentRoute::mailbox:
      return {"clock", words.paymentResultMailbox(name), words.paymentResultMailboxNext(name)};
    case SentRoute::viruDuz:
      return {"outbox", words.paymentResultViruDuz(), words.paymentResultViruDuzNext()};
  }
  return {};
}

std::string failedHeadline(const l10n::AppLocalizations& words, bool mayHaveArrived,
                           const std::optional<std::string>& to) {
  if (mayHaveArrived) return to ? words.paymentResultNotConfirmedTo(*to) : words.paymentResultNotConfirmed();
  return to ? words.paymentResultNotSentTo(*to) : words.paymentResultNotSent();
}

std::string failedLabel(const l10n::AppLocalizations& words, bool mayHaveArrived) {
  return mayHaveArrived ? words.paymentResultNotConfirmed() : words.paymentResultNotSent();
}

Future<void> paymentSentFlow(Haptics* haptics, Navigator& navigator, LifeRef caller,
                             std::function<Future<void>()> showCard) {
  if (haptics != nullptr) haptics->impact(HapticImpact::Medium);
  // The navigator belongs to the caller's pane: when the caller is gone it
  // may be gone too, so it is touched only while the caller lives.
  Navigator* pane = &navigator;
  Future<void> closed = showCard();
  co_await closed;
  if (!caller.alive()) co_return;
  pane->popUntilFirst();
}

Future<FailedChoice> paymentFailedFlow(Haptics* haptics,
                                       std::function<Future<std::optional<FailedChoice>>()> showCard) {
  if (haptics != nullptr) haptics->impact(HapticImpact::Heavy);
  Future<std::optional<FailedChoice>> closed = showCard();
  const std::optional<FailedChoice> choice = co_await closed;
  co_return choice.value_or(FailedChoice::close);
}

}  // namespace qm::ui
