/*
 * Drives the router with a scripted source and recording screens, then compares what was opened
 * and what was logged. The cases are tables of steps replayed in order. A frame is drawn only
 * where a step asks for it, so retries happen at known points and can be counted. Each case builds
 * its own loop, console capture, screens, source and router, so nothing held in one case reaches
 * the next.
 */
#include "app/services/deep_link_router.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/models/console_line.h"
#include "app/services/payment_link.h"
#include "platform/async/event_loop.h"
#include "platform/p2p/peer_id.h"

namespace qm::app::deep_link_router_test {
namespace {

// Stands in for the application shell. It starts without a screen and records each opening as one
// string, with "sign-in " or "pay " in front to tell which call was made.
class RecordingScreens : public DeepLinkScreens {
 public:
  bool hasScreen() const override { return screens; }
  void openSignInConsent(std::string challenge) override { opened.push_back("sign-in " + challenge); }
  void openScannedCode(std::string text) override { opened.push_back("pay " + text); }
  void afterNextFrame(std::function<void()> call) override { frameCalls.push_back(std::move(call)); }
  // Draws one frame: runs the calls asked for before it.
  void drawFrame() {
    // A callback may ask for another frame while it runs, as a payment retry does. Taking the list
    // out first leaves that request for the next frame; running from the live list would change it
    // during the iteration.
    auto calls = std::move(frameCalls);
    frameCalls.clear();
    for (auto& c : calls) c();
  }
  bool screens = false;
  std::vector<std::string> opened;
  std::vector<std::function<void()>> frameCalls;
};

class ScriptedSource : public DeepLinkSource {
 public:
  Future<std::optional<std::string>> initialLink() override { return makeReadyFuture(first); }
  // Kept so that a test can deliver a link by calling it. It stays empty until `initialize` has
  // got as far as listening.
  void listen(std::function<void(std::string)> onLink) override { listener = std::move(onLink); }
  std::optional<std::string> first;
  std::function<void(std::string)> listener;
};

// Builds a link that `PaymentLink` recognises: the host is taken from that class and the peer id
// is made from a fixed key, so the text is the same on every call.
std::string payLink() {
  crypto::Bytes32 key{};
  key.fill(2);
  return "https://" + std::string(PaymentLink::linkHost()) + "/pay?n=main&p=" +
         p2p::PeerId::fromEd25519PublicKey(key).toText();
}

// `text` matters only for a `link` step; the other two kinds leave it empty.
struct Step {
  enum What { link, frame, screensAppear } what;
  std::string text = "";
};

TEST(DeepLinkRouter, EdgeCases) {
  const std::string pay = payLink();
  struct Case {
    const char* name;
    std::optional<std::string> opening;
    std::vector<Step> steps;
    std::vector<std::string> opened;
    // Counts passes through `handle`, not links, since a held link is logged again each time it is
    // retried.
    std::size_t receivedLines;
  };
  // In the first case two arrivals and one replay give 3 lines, and the second frame adds none. In
  // the payment case the arrival, two frames without a screen and the frame that opens it give 4.
  // In the last case "a%26b%3Dc" is decoded to "a&b=c", encoded again while held and decoded once
  // more on replay.
  const Case cases[] = {
      {"two sign-in links before the first frame: the later opens once",
       std::nullopt,
       {{Step::link, "quillmoor://auth?c=one"}, {Step::link, "quillmoor://auth?c=two"}, {Step::screensAppear},
        {Step::frame}, {Step::frame}},
       {"sign-in two"},
       3},
      {"payment link before the screens opens once they exist",
       std::nullopt,
       {{Step::link, pay}, {Step::frame}, {Step::frame}, {Step::screensAppear}, {Step::frame}, {Step::frame}},
       {"pay " + pay},
       4},
      // A sign-in link without a challenge opens the consent as one with an
      // unreadable challenge does, which refuses it in words.
      {"auth without c", std::nullopt, {{Step::screensAppear}, {Step::link, "quillmoor://auth"}}, {"sign-in "}, 1},
      {"auth with another part but no c", std::nullopt, {{Step::screensAppear}, {Step::link, "quillmoor://auth?x=1"}},
       {"sign-in "}, 1},
      {"auth with an empty c", std::nullopt, {{Step::screensAppear}, {Step::link, "quillmoor://auth?c="}},
       {"sign-in "}, 1},
      {"auth whose query does not decode", std::nullopt,
       {{Step::screensAppear}, {Step::link, "quillmoor://auth?c=%C3"}}, {"sign-in "}, 1},
      {"auth with an unreadable c", std::nullopt, {{Step::screensAppear}, {Step::link, "quillmoor://auth?c=abc"}},
       {"sign-in abc"}, 1},
      {"auth without c before the screens is held as one with a c is",
       std::nullopt,
       {{Step::link, "quillmoor://auth?x=1"}, {Step::screensAppear}, {Step::frame}},
       {"sign-in "},
       2},
      {"another host", std::nullopt, {{Step::screensAppear}, {Step::link, "quillmoor://settings?x=1"}}, {}, 1},
      {"the opening link comes first",
       "quillmoor://auth?c=first",
       {{Step::screensAppear}, {Step::link, "quillmoor://auth?c=second"}},
       {"sign-in first", "sign-in second"},
       2},
      {"a challenge with & and = is held intact",
       std::nullopt,
       {{Step::link, "quillmoor://auth?c=a%26b%3Dc"}, {Step::screensAppear}, {Step::frame}},
       {"sign-in a&b=c"},
       2},
  };
  for (const Case& c : cases) {
    auto loop = EventLoop::createVirtual();
    ConsoleCapture console;
    auto screens = std::make_shared<RecordingScreens>();
    auto source = std::make_shared<ScriptedSource>();
    source->first = c.opening;
    // The opening link is handled inside `initialize`, before any step runs, so the screen has to
    // be there already for it to open at once.
    if (c.opening) screens->screens = true;
    auto router = std::make_shared<DeepLinkRouter>(source, screens);
    loop->runUntilComplete(router->initialize());
    // Calling an empty std::function throws, so the case stops here if the router never listened.
    ASSERT_TRUE(source->listener) << c.name;
    for (const Step& s : c.steps) {
      if (s.what == Step::link) source->listener(s.text);
      if (s.what == Step::frame) screens->drawFrame();
      if (s.what == Step::screensAppear) screens->screens = true;
    }
    EXPECT_EQ(screens->opened, c.opened) << c.name;
    std::size_t received = 0;
    for (const auto& line : console.lines()) received += line.starts_with("🔗 Deep link received: ") ? 1 : 0;
    EXPECT_EQ(received, c.receivedLines) << c.name;
  }
}

// The program makes its router before the window has screens; they are
// given later, and replaced when the window's screens are made again.
TEST(DeepLinkRouter, ScreensGivenLaterOpenWhatWaitedForThem) {
  const std::string pay = payLink();
  // `screens` picks the recorder for `give`, `frame` and `appear`; a `link` step ignores it and
  // goes through the source.
  struct Given {
    enum What { link, give, frame, appear } what;
    int screens = 0;  // which of the two screens
    std::string text = "";
  };
  struct Case {
    const char* name;
    std::optional<std::string> opening;
    std::vector<Given> steps;
    std::vector<std::string> openedFirst;
    std::vector<std::string> openedSecond;
  };
  // In the payment case the retry first waits inside the router, and `give` passes it to recorder
  // 0. Two frames find no screen and queue it again, the frame after `appear` opens it, and the
  // last frame has nothing left to run. In the replacement case both recorders have a screen, so
  // only the order of the two `give` steps decides where the link opens.
  const Case cases[] = {
      {"the opening sign-in link waits for screens and opens after their frame",
       "quillmoor://auth?c=first",
       {{Given::appear, 0}, {Given::give, 0}, {Given::frame, 0}},
       {"sign-in first"},
       {}},
      {"a payment link before any screens: retried on their frames until a screen exists",
       std::nullopt,
       {{Given::link, 0, pay}, {Given::give, 0}, {Given::frame, 0}, {Given::frame, 0}, {Given::appear, 0},
        {Given::frame, 0}, {Given::frame, 0}},
       {"pay " + pay},
       {}},
      {"nothing opens on screens that were replaced",
       std::nullopt,
       {{Given::appear, 0}, {Given::appear, 1}, {Given::give, 0}, {Given::give, 1},
        {Given::link, 0, "quillmoor://auth?c=later"}},
       {},
       {"sign-in later"}},
      {"links without screens ever given open nothing",
       "quillmoor://auth?c=first",
       {{Given::link, 0, pay}},
       {},
       {}},
  };
  for (const Case& c : cases) {
    auto loop = EventLoop::createVirtual();
    ConsoleCapture console;
    // Two recorders, so that an opening on the replaced screens would be seen and not just a
    // missing one on the new ones.
    std::shared_ptr<RecordingScreens> screens[2] = {std::make_shared<RecordingScreens>(),
                                                    std::make_shared<RecordingScreens>()};
    auto source = std::make_shared<ScriptedSource>();
    source->first = c.opening;
    // Made without screens, so whatever the opening link asks for during `initialize` has to wait
    // for `openOn`.
    auto router = std::make_shared<DeepLinkRouter>(source);
    loop->runUntilComplete(router->initialize());
    ASSERT_TRUE(source->listener) << c.name;
    for (const Given& s : c.steps) {
      if (s.what == Given::link) source->listener(s.text);
      if (s.what == Given::give) router->openOn(screens[s.screens]);
      if (s.what == Given::frame) screens[s.screens]->drawFrame();
      if (s.what == Given::appear) screens[s.screens]->screens = true;
    }
    EXPECT_EQ(screens[0]->opened, c.openedFirst) << c.name;
    EXPECT_EQ(screens[1]->opened, c.openedSecond) << c.name;
  }
}

TEST(DeepLinkRouter, HostileLinksAreDroppedWithOneLine) {
  struct Case {
    const char* name;
    std::string link;
  };
  // The explicit length 22 is 19 characters up to "c=" plus the three of "a", NUL and "b"; without
  // it the string would end at the NUL and be an ordinary link. The first row has 5,019 bytes,
  // over the limit of 4,096. In the UTF-8 row, C3 needs a continuation byte and 28 is not one.
  const Case cases[] = {
      {"5,000 bytes", "quillmoor://auth?c=" + std::string(5000, 'a')},
      {"a NUL", std::string("quillmoor://auth?c=a\0b", 22)},
      {"a new line", "quillmoor://auth?c=a\nb"},
      {"invalid UTF-8", "quillmoor://auth?c=\xC3\x28"},
      {"a javascript: scheme", "javascript:alert(1)"},
  };
  for (const Case& c : cases) {
    auto loop = EventLoop::createVirtual();
    ConsoleCapture console;
    auto screens = std::make_shared<RecordingScreens>();
    // With a screen present, an empty `opened` can only mean that the link was refused, not that
    // it is waiting.
    screens->screens = true;
    auto source = std::make_shared<ScriptedSource>();
    auto router = std::make_shared<DeepLinkRouter>(source, screens);
    loop->runUntilComplete(router->initialize());
    source->listener(c.link);
    EXPECT_TRUE(screens->opened.empty()) << c.name;
    ASSERT_EQ(console.lines().size(), 1u) << c.name;
    EXPECT_TRUE(console.lines()[0].starts_with("⚠️ Deep link dropped (")) << c.name << ": " << console.lines()[0];
    // The logged part is cut at 200 characters, so even the 5,019-byte link leaves room for the
    // prefix and the reason.
    EXPECT_LT(console.lines()[0].size(), 300u) << c.name;
    EXPECT_EQ(console.lines()[0].find('\n'), std::string::npos) << c.name;
  }
  // A tab is byte 0x09, written as its high and low hex digits.
  EXPECT_EQ(DeepLinkRouter::forLog("a\tb"), "a\\x09b");
  // The ellipsis appears only when something was cut, here 50 of the 250 characters.
  EXPECT_EQ(DeepLinkRouter::forLog(std::string(250, 'x')), std::string(200, 'x') + "…");
}

}  // namespace
}  // namespace qm::app::deep_link_router_test
