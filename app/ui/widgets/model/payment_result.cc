/*
 * Computes what the payment cards draw and say, and runs the coroutines that wait for a card to
 * close. The motion functions keep no state, so a frame depends only on its arguments and may be
 * asked for in any order. Both flows give their feedback before showing the card, and a null
 * `haptics` skips only that.
 */
#include "app/ui/widgets/model/payment_result.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/l10n/app_localizations.h"
#include "app/ui/core/navigator.h"
#include "app/ui/widgets/model/characters.h"

namespace qm::ui {

// `end` must differ from `start`, as their difference divides. For 0.35..1.0, t = 0.6 gives 0.25 /
// 0.65, about 0.385, before the curve.
double phase(const CubicCurve& curve, double t, double start, double end) {
  const double share = std::clamp((t - start) / (end - start), 0.0, 1.0);
  return curve.transform(share);
}

SentMotionFrame sentMotionAt(double t, int s) {
  // The arrow lands at t = 0.6, while the ring already spreads from 0.35. Ease-out-back passes 1
  // on the way, so the arrow overshoots its place and turn before settling.
  const double p = phase(curves::easeOutBack, t, 0.0, 0.6);
  const double r = phase(curves::easeOut, t, 0.35, 1.0);
  SentMotionFrame frame;
  frame.turnDegrees = -22.5 * s * p;
  frame.dx = -48.0 * s * (1 - p);
  frame.dy = 48.0 * (1 - p);
  // Strict bounds leave no ring at rest on either end. Between them it grows from 84 towards 120
  // while fading from 0.5 towards 0.
  frame.ring = r > 0 && r < 1;
  if (frame.ring) {
    frame.ringDiameter = payment_card::kDiscDiameter + 36.0 * r;
    frame.ringOpacity = 0.5 * (1 - r);
  }
  return frame;
}

// The sine runs three full periods over 0..1 under a falling height: at t = 1/12 it peaks at 10 *
// 11/12, about 9.2.
double failedShakeAt(double t) { return std::sin(6 * std::numbers::pi * t) * 10.0 * (1 - t); }

CardEntryFrame cardEntryAt(double t) {
  const double c = curves::easeOutCubic.transform(t);
  return CardEntryFrame{c, payment_card::kEntrySlideShare * (1 - c)};
}

std::string firstWord(std::string_view name) {
  const std::size_t space = name.find(' ');
  return std::string(space == std::string_view::npos ? name : name.substr(0, space));
}

std::string shortTransactionId(std::string_view id) {
  // Counts characters, not bytes. At 17 characters the ellipsis replaces exactly one.
  if (characterCount(id) <= static_cast<int>(payment_card::kTxidWhole)) return std::string(id);
  const int kept = static_cast<int>(payment_card::kTxidKept);
  return std::string(firstCharacters(id, kept)) + "\u2026" + std::string(lastCharacters(id, kept));
}

RouteTexts sentRouteTexts(const l10n::AppLocalizations& words, SentRoute route, std::string_view recipient,
                          bool isolate) {
  // The isolation marks keep a name of the other writing direction from reordering the sentence
  // around it.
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
    case SentRoute::mailboxRelayOnly:
      return {"clock", words.paymentResultMailbox(name), words.paymentResultMailboxRelayOnly(name)};
  }
  // Reached only by a value outside the enum, as each named route returns above.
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

// `caller` and `showCard` come by value, so the coroutine keeps them while the card is open.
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
