/*
 * Tests the small services through which the user interface reaches the desktop: clipboard,
 * address opener, motion policy and share sheet, and the fakes that stand in for their backends.
 * Most tests pass a fake backend to the real class, act on it, then compare what the fake
 * recorded. Anything that depends on time runs on a virtual loop, which moves only when the test
 * advances it, so limits can be checked to the millisecond.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/core/address_opener.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/motion_policy.h"
#include "app/ui/core/share_sheet.h"
#include "platform/async/event_loop.h"
#include "platform/log/logger.h"

namespace qm::ui {
namespace {

TEST(ClipboardTest, ASensitiveTextIsClearedAfterSixtySecondsOnlyWhileItIsStillThere) {
  struct Case {
    const char* name;
    // What happens 30 s after the sensitive copy.
    std::function<void(Clipboard&, FakeClipboardBackend&)> meanwhile;
    std::string after;  // on the clipboard at 60 s
    std::size_t clears;
  };
  // The clipboard is cleared only in the first case. In the other two a different text has taken
  // the sensitive one's place and must survive the 60 s.
  const Case cases[] = {
      {"left alone", [](Clipboard&, FakeClipboardBackend&) {}, "", 1},
      {"the user copied something else", [](Clipboard&, FakeClipboardBackend& b) { b.userCopies("mine"); }, "mine",
       0},
      {"the program copied a plain text", [](Clipboard& c, FakeClipboardBackend&) { c.writeText("an id"); },
       "an id", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loop = EventLoop::createVirtual();
    auto backend = std::make_shared<FakeClipboardBackend>();
    Clipboard clipboard(backend);
    clipboard.writeSensitive("word1 word2 word3");
    ASSERT_EQ(backend->writes.size(), 1u);
    EXPECT_TRUE(backend->writes[0].secret);
    loop->advance(Duration::seconds(30));
    c.meanwhile(clipboard, *backend);
    // 30 000 ms have passed, so this reaches 59 999 ms, the last moment at which nothing may be
    // cleared; the next millisecond completes the 60 s.
    loop->advance(Duration::milliseconds(29999));
    EXPECT_EQ(backend->clears, 0u);
    loop->advance(Duration::milliseconds(1));
    EXPECT_EQ(backend->text(), c.after);
    EXPECT_EQ(backend->clears, c.clears);
    // No timer may be left behind, whether or not the clipboard was cleared.
    EXPECT_EQ(loop->activeTimers(), 0u);
  }
}

TEST(ClipboardTest, ASecondSensitiveCopyStartsTheWaitAgainAndPlainCopiesAreNotSecret) {
  auto loop = EventLoop::createVirtual();
  auto backend = std::make_shared<FakeClipboardBackend>();
  Clipboard clipboard(backend);
  clipboard.writeText("txid");
  EXPECT_FALSE(backend->writes.back().secret);
  EXPECT_EQ(loop->runUntilComplete(clipboard.readText()), "txid");
  clipboard.writeSensitive("key one");
  loop->advance(Duration::seconds(40));
  clipboard.writeSensitive("key two");
  // Now 80 s after the first copy but only 40 s after the second. Had the first wait gone on, it
  // would have ended at 60 s.
  loop->advance(Duration::seconds(40));
  EXPECT_EQ(backend->text(), "key two");
  // This completes the second copy's own 60 s, and the single clear counted below shows that the
  // first wait ended without one.
  loop->advance(Duration::seconds(20));
  EXPECT_EQ(backend->text(), "");
  EXPECT_EQ(backend->clears, 1u);
}

TEST(AddressOpenerTest, OnlyWebAndMailAddressesAreOpened) {
  struct Case {
    const char* url;
    bool opened;
  };
  // The scheme is matched without regard to case. A web address also needs two slashes and a host,
  // a mail address needs something after the colon, and a space or line break refuses the whole
  // address.
  const Case cases[] = {
      {"https://example.com/pay?x=1", true},
      {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"mailto:someone@example.com", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"smb://host/share", false},
      {"quillmoor://pay", false},
      {"ftp://example.com", false},
      {"https:/relative", false},
      {"https:///no-host", false},
      {"https://exa mple.com", false},
      {" https://example.com", false},
      {"https://example.com\n", false},
      {"example.com", false},
      {"mailto:", false},
      {"", false},
  };
  auto backend = std::make_shared<FakeAddressOpenerBackend>();
  AddressOpener opener(backend);
  LogCapture log;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(opener.openUrl(c.url), c.opened) << c.url;
    // The backend has to get accepted addresses unchanged and in order, so the upper-case one
    // stays upper-case.
    if (c.opened) expected.push_back(c.url);
  }
  EXPECT_EQ(backend->urls, expected);
  EXPECT_TRUE(log.contains("[Open] refused an address of the scheme \"javascript\""));
  EXPECT_TRUE(log.contains("[Open] refused an address without a scheme"));
  // Only the scheme is written, never the rest of a refused address.
  EXPECT_FALSE(log.contains("passwd"));
}

TEST(AddressOpenerTest, FilesOpenOnlyFromAnAbsoluteLocalPath) {
  auto backend = std::make_shared<FakeAddressOpenerBackend>();
  AddressOpener opener(backend);
  LogCapture log;
  EXPECT_TRUE(opener.openFile("/home/me/backup.olvanebackup"));
  EXPECT_FALSE(opener.openFile("relative/file.txt"));
  // openFile() takes paths, so a file address is refused even though the path within it is
  // absolute.
  EXPECT_FALSE(opener.openFile("file:///home/me/x"));
  EXPECT_FALSE(opener.openFile(""));
  // The length of 8 keeps the zero byte and the "b" after it in the string. Without it the text
  // would end at "/tmp/a", an ordinary absolute path.
  EXPECT_FALSE(opener.openFile(std::string("/tmp/a\0b", 8)));
  EXPECT_EQ(backend->files, std::vector<std::string>{"/home/me/backup.olvanebackup"});
}

TEST(MotionPolicyTest, ReducedMotionComesFromTheEnvironmentOrTheDesktop) {
  struct Case {
    const char* value;
    bool asks;
  };
  // An unset variable, an empty one and an unknown word such as "maybe" all count as not asking;
  // upper case is accepted, as "YES" shows.
  const Case cases[] = {{nullptr, false}, {"", false},   {"0", false}, {"false", false}, {"no", false},
                        {"1", true},      {"true", true}, {"YES", true}, {"on", true},     {"maybe", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(MotionPolicy::environmentAsks(c.value), c.asks) << (c.value ? c.value : "(unset)");
  }

  ::setenv(MotionPolicy::kEnvironmentVariable, "1", 1);
  EXPECT_TRUE(MotionPolicy::fromEnvironment().reduceMotion());
  ::unsetenv(MotionPolicy::kEnvironmentVariable);
  // The variable is removed again before this check, so the setting does not reach later tests in
  // the process.
  EXPECT_FALSE(MotionPolicy::fromEnvironment().reduceMotion());

  MotionPolicy policy;
  int changes = 0;
  policy.addListener([&] { ++changes; });
  // Animations being on asks for nothing, so the policy keeps its value and the listener is not
  // called.
  policy.setDesktopAnimations(true);
  EXPECT_FALSE(policy.reduceMotion());
  policy.setDesktopAnimations(false);
  EXPECT_TRUE(policy.reduceMotion());
  policy.setEnvironmentAsks(true);  // already reduced: no change heard
  // The desktop no longer asks, but the environment still does, so motion stays reduced and no
  // change is heard.
  policy.setDesktopAnimations(true);
  EXPECT_TRUE(policy.reduceMotion());
  policy.setEnvironmentAsks(false);
  EXPECT_FALSE(policy.reduceMotion());
  // One change when the desktop turned animations off and one when the last of the two reasons
  // went away; the three other calls left the outcome as it was.
  EXPECT_EQ(changes, 2);
}

TEST(SharePortTest, WithoutAShareSheetTheTextIsCopiedAndTheAnswerSaysSo) {
  auto loop = EventLoop::createVirtual();
  auto backend = std::make_shared<FakeClipboardBackend>();
  Clipboard clipboard(backend);
  ClipboardShareSheet share(clipboard);
  // The outcome is Copied, so a caller can tell the user that the text is on the clipboard and was
  // not shared.
  EXPECT_EQ(loop->runUntilComplete(share.shareText("quillmoor-link/1 ...")), ShareOutcome::Copied);
  EXPECT_EQ(backend->text(), "quillmoor-link/1 ...");
  // Shared text is copied as plain text, so it isn't marked secret.
  EXPECT_FALSE(backend->writes.back().secret);
}

TEST(PortFakesTest, FakesRecordWhatTheyWereAskedAndAnswerAsTold) {
  auto loop = EventLoop::createVirtual();

  FakeFilePanels panels;
  auto opened = panels.openFile("Choose a backup", {FileFilter{"Backups", {"*.olvanebackup"}}});
  auto saved = panels.saveFile("Save", "wallet.olvanebackup");
  EXPECT_EQ(panels.openPanels(), 2u);
  // Answers go to the panels in the order they were opened: the path to the open panel, then
  // nothing to the save panel, as if it had been cancelled.
  panels.answer(std::string("/tmp/in.olvanebackup"));
  panels.answer(std::nullopt);
  loop->runUntilIdle();
  EXPECT_EQ(opened.get(), std::optional<std::string>("/tmp/in.olvanebackup"));
  EXPECT_EQ(saved.get(), std::nullopt);
  EXPECT_EQ(panels.requests[1].proposedName, "wallet.olvanebackup");
  // No panel is waiting any more, so the answer is turned down.
  EXPECT_FALSE(panels.answer(std::nullopt));

  FakeHaptics haptics;
  haptics.impact(HapticImpact::Medium);
  haptics.impact(HapticImpact::Heavy);
  haptics.impact(HapticImpact::Light);
  EXPECT_EQ(haptics.impacts, (std::vector<HapticImpact>{HapticImpact::Medium, HapticImpact::Heavy, HapticImpact::Light}));

  FakeDeviceLocales locales({"ar-EG", "en-GB"});
  EXPECT_EQ(locales.preferred(), (std::vector<std::string>{"ar-EG", "en-GB"}));
}

TEST(PortFakesTest, TheFrameSourcePlaysItsFramesWhileStarted) {
  auto loop = EventLoop::createVirtual();
  // A frame two pixels wide and one high, both of the value v, so the first pixel is enough to
  // tell the frames apart.
  auto grey = [](std::uint8_t v) { return GreyFrame{2, 1, {v, v}}; };
  FakeFrameSource camera({grey(1), grey(2), grey(3)}, Duration::milliseconds(10));
  std::vector<int> seen;
  auto subscription = camera.frames().listen([&](const GreyFrame& f) { seen.push_back(f.pixels[0]); });
  loop->runUntilComplete(camera.start());
  // One frame interval, so only the first frame is played before the stop.
  loop->advance(Duration::milliseconds(10));
  loop->runUntilComplete(camera.stop());
  loop->advance(Duration::milliseconds(100));
  EXPECT_EQ(seen, std::vector<int>{1});
  // Starting again goes on with frame 2, not from the beginning. The 100 ms that follow have room
  // for more frames than the two left, yet none is repeated.
  loop->runUntilComplete(camera.start());
  loop->advance(Duration::milliseconds(100));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  // The source is still started after running out of frames, so an added one plays after the next
  // interval.
  camera.addFrame(grey(4));
  loop->advance(Duration::milliseconds(10));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
  camera.release();
  // A release is final, unlike a stop: the source can't be started again.
  EXPECT_THROW(loop->runUntilComplete(camera.start()), StateError);
  EXPECT_EQ(loop->activeTimers(), 0u);
}

}  // namespace
}  // namespace qm::ui
