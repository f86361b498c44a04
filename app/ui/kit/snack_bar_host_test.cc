/*
 * Drives the snack bar through a MainWindow: messages go into the queue, and the checks read the
 * bar's labels, buttons, pixels and geometry. Each test makes its own queue and window. The checks
 * follow show() and click() directly, without waiting, so they depend on the queue telling its
 * listener within the same call.
 */
#include "app/ui/kit/snack_bar_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/main_window.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/wait_until.h"

namespace qm::ui {
namespace {

// Ten minutes is far longer than a test runs, so a message leaves by a press or a dismiss and not
// by time.
SnackMessage message(std::string text, SnackTone tone) {
  SnackMessage m;
  m.text = std::move(text);
  m.tone = tone;
  m.duration = Duration::minutes(10);
  m.closeLabel = "Close";
  return m;
}

TEST(SnackBarHostTest, TheCurrentMessageShowsAtTheBottomCentreInItsTonesColour) {
  auto queue = SnackQueue::create();
  MainWindow window(queue);
  window.resize(960, 600);
  window.show();
  SnackBarHost* host = window.snackBarHost();
  EXPECT_FALSE(host->isVisible());

  // Text from outside is shown as it is, never as markup.
  queue->show(message("<b>Ann</b> was paid", SnackTone::Success));
  // isVisible() also needs the ancestors shown, which is why the window was shown first.
  ASSERT_TRUE(host->isVisible());
  EXPECT_EQ(host->textLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(host->textLabel()->text(), "<b>Ann</b> was paid");
  // Two pixels below the top edge lies within the layout's 6 pixel top margin, so the sample meets
  // the background and no text.
  EXPECT_EQ(host->grab().toImage().pixelColor(host->width() / 2, 2), SnackBarHost::toneColour(SnackTone::Success));
  const QRect at = host->geometry();
  const QWidget* surface = window.surface();
  // Integer centres can differ by one: a bar 288 wide on a surface 960 wide spans 336 to 623,
  // whose centre is 479, not 480.
  EXPECT_LE(std::abs(at.center().x() - surface->width() / 2), 1);
  // QRect::bottom() is the last row inside the rectangle, hence the extra 1.
  EXPECT_EQ(at.bottom(), surface->height() - SnackBarHost::kMargin - 1);
  EXPECT_FALSE(host->actionButton()->isVisible());
  EXPECT_EQ(host->closeButton()->accessibleName(), "Close");
  EXPECT_EQ(testing::unnamedControls(&window), std::vector<std::string>{});

  struct Tone {
    SnackTone tone;
    QColor colour;
  };
  const Tone tones[] = {{SnackTone::Success, QColor(0x2E, 0x7D, 0x32)},
                        {SnackTone::Warning, QColor(0xE6, 0x51, 0x00)},
                        {SnackTone::Failure, QColor(0xC6, 0x28, 0x28)},
                        {SnackTone::Plain, QColor(0x32, 0x32, 0x32)}};
  for (const auto& t : tones) EXPECT_EQ(SnackBarHost::toneColour(t.tone), t.colour);

  // Nothing else is queued, so closing this message leaves the bar with none to show.
  host->closeButton()->click();
  EXPECT_FALSE(host->isVisible());
}

// A message that can be written again follows a change of language while it
// shows, as a fresh start in the new language would show it; one that cannot
// keeps its text.
TEST(SnackBarHostTest, AMessageWrittenAgainFollowsAChangeOfLanguage) {
  auto queue = SnackQueue::create();
  MainWindow window(queue);
  window.resize(960, 600);
  window.show();
  SnackBarHost* host = window.snackBarHost();
  std::string language = "en";
  SnackMessage followed = message("A key stayed behind", SnackTone::Warning);
  followed.again = [&language] { return language == "en" ? "A key stayed behind" : "بقي مفتاح"; };
  queue->show(followed);
  ASSERT_EQ(host->textLabel()->text(), "A key stayed behind");
  // The new value shows only once the change is announced and the bar renders again.
  language = "ar";
  announceLanguageChange(&window);
  EXPECT_EQ(host->textLabel()->text(), "بقي مفتاح");
  EXPECT_EQ(host->accessibleName(), "بقي مفتاح");

  // The first message has to go, or the next one would wait behind it.
  host->closeButton()->click();
  queue->show(message("Written once", SnackTone::Plain));
  announceLanguageChange(&window);
  EXPECT_EQ(host->textLabel()->text(), "Written once");
}

TEST(SnackBarHostTest, TheActionButtonRunsTheActionAndTheLayoutMirrorsRightToLeft) {
  auto queue = SnackQueue::create();
  MainWindow window(queue);
  window.setLayoutDirection(Qt::RightToLeft);
  window.resize(960, 600);
  window.show();
  int undone = 0;
  SnackMessage undo = message("Deleted", SnackTone::Warning);
  undo.action = SnackAction{"Undo", [&] { ++undone; }};
  queue->show(undo);
  // Waits its turn while the first message shows; pressing the action should both run it and bring
  // this one up.
  queue->show(message("Next", SnackTone::Plain));
  SnackBarHost* host = window.snackBarHost();
  ASSERT_TRUE(host->actionButton()->isVisible());
  EXPECT_EQ(host->actionButton()->text(), "Undo");
  // Right to left: the close button is at the left end, the text at the right.
  EXPECT_LT(host->closeButton()->geometry().left(), host->actionButton()->geometry().left());
  EXPECT_LT(host->actionButton()->geometry().left(), host->textLabel()->geometry().left());
  host->actionButton()->click();
  EXPECT_EQ(undone, 1);
  EXPECT_EQ(host->textLabel()->text(), "Next");
  queue->dismiss();
}

}  // namespace
}  // namespace qm::ui
