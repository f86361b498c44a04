/*
 * Checks the result cards' texts, motions and flows without drawing anything. The text and motion
 * tests compare pure functions with tables of expected values, in English where words matter. The
 * flow tests stand a `Completer` in for the card, so the test decides when it closes, and step a
 * virtual event loop to run the coroutine up to its next wait. What a flow did is then read from
 * the recorded haptics, the navigator's depth or the answer.
 */
#include "app/ui/widgets/model/payment_result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/ui/core/navigator.h"
#include "platform/async/event_loop.h"

namespace qm::ui {
namespace {

// Built once and shared, so the references the tests take stay valid for the whole run.
const l10n::AppLocalizations& english() {
  static const l10n::AppLocalizations words = l10n::lookupAppLocalizations(l10n::Locale::parse("en"));
  return words;
}

// Keeps the impacts in order, so a test can show that exactly one came and of which strength.
struct RecordingHaptics final : Haptics {
  void impact(HapticImpact impact) override { impacts.push_back(impact); }
  std::vector<HapticImpact> impacts;
};

// Gives a null page: the flow tests look only at the stack of routes.
PageFactory noPage() {
  return [](const PageContext&) { return std::unique_ptr<Page>(); };
}

// The cases stand on both sides of the limit: 16 characters stay whole, while 17 lose just the "8"
// in the middle.
TEST(PaymentResult, TransactionIdsAreShortenedAfterSixteenCharacters) {
  struct Case {
    const char* id;
    const char* shown;
  };
  const Case cases[] = {
      {"", ""},
      {"0123456789abcdef", "0123456789abcdef"},
      {"0123456789abcdefX", "01234567\u20269abcdefX"},
      {"4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b", "4a5e1e4b\u2026fdeda33b"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortTransactionId(c.id), c.shown) << c.id;
}

TEST(PaymentResult, RouteTextsNameTheRecipientsFirstWord) {
  const auto& w = english();
  struct Case {
    SentRoute route;
    const char* recipient;
    RouteTexts expected;
  };
  // Where the expected text is taken from `w`, the row checks which message is chosen and with
  // which name, not its wording. Recipients of two words show that only the first reaches the
  // sentence.
  const Case cases[] = {
      {SentRoute::direct, "Ann Example", {"verified", "Delivered with proof", "Ann has it now."}},
      {SentRoute::confirming, "Ann Example",
       {"verified", "Delivered with proof", "Ann has it. The network is confirming it now."}},
      {SentRoute::mailbox, "Bob", {"clock", "Waiting in Bob's mailbox", w.paymentResultMailboxNext("Bob")}},
      {SentRoute::mailboxRelayOnly, "Bob Bright",
       {"clock", "Waiting in Bob's mailbox",
        "Bob is online but can be reached only through a relay, so the payment waits in their mailbox. Their "
        "wallet checks it and takes it in from there."}},
      {SentRoute::viruDuz, "Ann Example", {"outbox", w.paymentResultViruDuz(), w.paymentResultViruDuzNext()}},
  };
  for (const auto& c : cases) {
    // `isolate` stays at its default of false, so the names compare without the invisible marks.
    const RouteTexts texts = sentRouteTexts(w, c.route, c.recipient);
    EXPECT_EQ(texts.icon, c.expected.icon) << c.route;
    EXPECT_EQ(texts.headline, c.expected.headline) << c.route;
    EXPECT_EQ(texts.detail, c.expected.detail) << c.route;
  }
  EXPECT_EQ(w.paymentResultTo("Ann Example"), "to Ann Example") << "the to-line keeps the whole name";
  EXPECT_EQ(firstWord("Ann Example"), "Ann");
  EXPECT_EQ(firstWord("Bob"), "Bob");
}

// The label stays the same with and without a name; only the headline names the payee.
TEST(PaymentResult, FailedHeadlinesWithAndWithoutAName) {
  const auto& w = english();
  struct Case {
    bool mayHaveArrived;
    std::optional<std::string> to;
    const char* headline;
    const char* label;
  };
  const Case cases[] = {
      {false, std::nullopt, "Payment not sent", "Payment not sent"},
      {false, "Ann", "Payment to Ann not sent", "Payment not sent"},
      {true, std::nullopt, "Payment not confirmed", "Payment not confirmed"},
      {true, "Ann", "Payment to Ann not confirmed", "Payment not confirmed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failedHeadline(w, c.mayHaveArrived, c.to), c.headline) << c.headline;
    EXPECT_EQ(failedLabel(w, c.mayHaveArrived), c.label) << c.headline;
  }
}

// The ends are compared exactly, since the card at rest relies on a curve giving 0 and 1 without a
// rounding rest. Inputs of -1 and 2 show that values outside the range are held at the ends.
TEST(PaymentResult, CurvesStartAndEndInPlace) {
  for (const CubicCurve& curve : {curves::easeOutCubic, curves::easeOutBack, curves::easeOut}) {
    EXPECT_EQ(curve.transform(0), 0);
    EXPECT_EQ(curve.transform(1), 1);
    EXPECT_EQ(curve.transform(-1), 0);
    EXPECT_EQ(curve.transform(2), 1);
  }

  // Ease-out-cubic at the middle, solved for its control points.
  EXPECT_NEAR(curves::easeOutCubic.transform(0.5), 0.8751, 1e-3);
  // Ease-out-back overshoots before it settles.
  EXPECT_GT(curves::easeOutBack.transform(0.7), 1.0);
  // 0.2 lies before the start at 0.35, so the share is clamped to 0 rather than going negative.
  EXPECT_NEAR(phase(curves::easeOut, 0.2, 0.35, 1.0), 0.0, 1e-12);
  EXPECT_NEAR(phase(curves::easeOut, 1.0, 0.35, 1.0), 1.0, 1e-12);
}

TEST(PaymentResult, SentMotionInBothReadingDirections) {
  // The digits name the animation value, not the curve's input: t = 0.3 is half of the arrow's
  // 0..0.6, hence 0.5 here.
  const double p03 = curves::easeOutBack.transform(0.5);
  const double p06 = 1.0;
  // At t = 0.3 the ring's part, which starts at 0.35, has not begun.
  const double r03 = 0.0;
  // At t = 0.6 the ring has passed 0.25 of its 0.65.
  const double r06 = curves::easeOut.transform(0.25 / 0.65);
  struct Case {
    double t;
    double p;
    double r;
  };
  const Case cases[] = {{0.0, 0.0, 0.0}, {0.3, p03, r03}, {0.6, p06, r06}, {1.0, 1.0, 1.0}};
  for (int s : {1, -1}) {
    for (const auto& c : cases) {
      const SentMotionFrame f = sentMotionAt(c.t, s);
      const std::string at = "t=" + std::to_string(c.t) + " s=" + std::to_string(s);
      EXPECT_NEAR(f.turnDegrees, -22.5 * s * c.p, 1e-6) << at;
      EXPECT_NEAR(f.dx, -48.0 * s * (1 - c.p), 1e-6) << at;
      EXPECT_NEAR(f.dy, 48.0 * (1 - c.p), 1e-6) << at;
      // Of the four values of t only 0.6 has a ring: at 0 and 0.3 it has not started, and at 1 it
      // is over.
      EXPECT_EQ(f.ring, c.r > 0 && c.r < 1) << at;
      if (f.ring) {
        EXPECT_NEAR(f.ringDiameter, 84 + 36 * c.r, 1e-6) << at;
        EXPECT_NEAR(f.ringOpacity, 0.5 * (1 - c.r), 1e-6) << at;
      }
    }
  }
  // At rest the arrow settles tilted against the reading direction, with no
  // ring: the reduced-motion state.
  EXPECT_EQ(sentMotionAt(1.0, 1).turnDegrees, -22.5);
  EXPECT_EQ(sentMotionAt(1.0, -1).turnDegrees, 22.5);
  EXPECT_FALSE(sentMotionAt(1.0, 1).ring);
  // The arrow flies in from below and behind: from the left in left-to-right
  // text, from the right in right-to-left text.
  EXPECT_LT(sentMotionAt(0.0, 1).dx, 0);
  EXPECT_GT(sentMotionAt(0.0, -1).dx, 0);
}

// The value 1/12 is the first peak, a quarter of one swing. At 0.3 the sine's angle is 1.8 pi and
// the height 10 * 0.7 = 7.
TEST(PaymentResult, FailedShakeSwingsThreeTimesAndStops) {
  const std::pair<double, double> cases[] = {
      {0.0, 0.0}, {1.0 / 12, 10.0 * (1 - 1.0 / 12)}, {0.3, std::sin(1.8 * M_PI) * 7.0}, {0.5, 0.0}, {1.0, 0.0}};
  for (const auto& [t, shift] : cases) EXPECT_NEAR(failedShakeAt(t), shift, 1e-9) << t;
  int signChanges = 0;
  double previous = failedShakeAt(0.01);
  // Stops at 0.99, because at 1 the shift has died away and its sign would be only rounding.
  for (int i = 2; i < 100; ++i) {
    const double now = failedShakeAt(i / 100.0);
    if ((now > 0) != (previous > 0)) ++signChanges;
    previous = now;
  }
  // The sine crosses zero at each sixth strictly between 0 and 1, which makes five. The sample at
  // 0.5 falls on a crossing, but its neighbours differ in sign, so it counts once whichever way it
  // rounds.
  EXPECT_EQ(signChanges, 5) << "six half swings";
}

// Opacity and slide share one curve, so the card is fully opaque just as it reaches its place.
TEST(PaymentResult, CardEntersFromBelowFadingIn) {
  EXPECT_EQ(cardEntryAt(0).opacity, 0);
  EXPECT_NEAR(cardEntryAt(0).slideShare, 0.06, 1e-12);
  EXPECT_EQ(cardEntryAt(1).opacity, 1);
  EXPECT_EQ(cardEntryAt(1).slideShare, 0);
}

TEST(PaymentResult, SentFlowPopsToTheFirstRouteOnlyWhileTheCallerLives) {
  for (bool callerClosed : {false, true}) {
    auto loop = EventLoop::createVirtual();
    Navigator navigator(AnyRoute(Route<NoResult>{"home", noPage(), nullptr}));
    Future<std::optional<NoResult>> pay = navigator.push(Route<NoResult>{"pay", noPage(), nullptr});
    // The life of the "pay" route, the page that pays, which the pop below ends.
    const LifeRef caller = navigator.top().life();
    RecordingHaptics haptics;
    Completer<void> cardClosed;
    Future<void> done = paymentSentFlow(&haptics, navigator, caller, [&cardClosed] { return cardClosed.future(); });
    // Runs the flow up to its wait for the card: the feedback must have come by now, while the
    // card is still open.
    loop->runUntilIdle();
    EXPECT_EQ(haptics.impacts, std::vector<HapticImpact>{HapticImpact::Medium});
    if (callerClosed) {
      navigator.pop();
      // A second route makes a wrong pop visible. With "home" alone the depth would be 1 whether
      // or not the flow touched the navigator.
      navigator.push(Route<NoResult>{"other", noPage(), nullptr});
      loop->runUntilIdle();
    }
    EXPECT_FALSE(done.isCompleted());
    cardClosed.complete();
    loop->runUntilIdle();
    ASSERT_TRUE(done.isCompleted());
    // With the caller gone "home" and "other" both stay, giving 2; with it alive "pay" is popped,
    // leaving 1.
    EXPECT_EQ(navigator.depth(), callerClosed ? 2u : 1u) << (callerClosed ? "closed caller" : "caller shown");
  }
}

// A pressed button's choice comes back unchanged, and a card closed without one answers `close`,
// the same as pressing it.
TEST(PaymentResult, FailedFlowAnswersTheChoiceOrClose) {
  const std::pair<std::optional<FailedChoice>, FailedChoice> cases[] = {
      {FailedChoice::retry, FailedChoice::retry},
      {FailedChoice::alternative, FailedChoice::alternative},
      {FailedChoice::close, FailedChoice::close},
      {std::nullopt, FailedChoice::close},
  };
  for (const auto& [pressed, answer] : cases) {
    auto loop = EventLoop::createVirtual();
    RecordingHaptics haptics;
    Completer<std::optional<FailedChoice>> card;
    Future<FailedChoice> done = paymentFailedFlow(&haptics, [&card] { return card.future(); });
    card.complete(pressed);
    loop->runUntilIdle();
    // Must hold before `get` reads the answer, so a flow still waiting ends the test here.
    ASSERT_TRUE(done.isCompleted());
    EXPECT_EQ(done.get(), answer);
    EXPECT_EQ(haptics.impacts, std::vector<HapticImpact>{HapticImpact::Heavy});
  }
}

}  // namespace
}  // namespace qm::ui
