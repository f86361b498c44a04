#include "app/ui/core/snack_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ui/core/lifetime.h"
#include "platform/async/event_loop.h"
#include "platform/async/future.h"

namespace qm::ui {
namespace {

SnackMessage message(const std::string& text, Duration duration, SnackTone tone = SnackTone::Plain) {
  SnackMessage m;
  m.text = text;
  m.duration = duration;
  m.tone = tone;
  return m;
}

// What shows, sampled after each step of virtual time.
std::string showing(const SnackQueue& queue) { return queue.current() ? queue.current()->text : "-"; }

TEST(SnackQueueTest, MessagesShowOneAtATimeInOrderForTheirDurations) {
  auto loop = EventLoop::createVirtual();
  auto queue = SnackQueue::create();
  int changes = 0;
  queue->addListener([&] { ++changes; });
  queue->show(message("saved", Duration::seconds(2), SnackTone::Success));
  queue->show(message("copied", Duration::seconds(3), SnackTone::Success));
  queue->show(message("failed", SnackMessage::kUsualDuration, SnackTone::Failure));
  EXPECT_EQ(showing(*queue), "saved");
  EXPECT_EQ(queue->waiting(), 2u);

  struct Step {
    Duration at;  // since the first message showed
    const char* shows;
  };
  const Step steps[] = {
      {Duration::milliseconds(1999), "saved"}, {Duration::seconds(2), "copied"},
      {Duration::milliseconds(4999), "copied"}, {Duration::seconds(5), "failed"},
      {Duration::milliseconds(8999), "failed"}, {Duration::seconds(9), "-"},
  };
  Duration now;
  for (const auto& step : steps) {
    loop->advance(step.at - now);
    now = step.at;
    EXPECT_EQ(showing(*queue), step.shows) << "at " << step.at.toString();
  }
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(loop->activeTimers(), 0u);
}

TEST(SnackQueueTest, AMessageWithAnActionStaysUntilDismissed) {
  auto loop = EventLoop::createVirtual();
  auto queue = SnackQueue::create();
  int undone = 0;
  SnackMessage undo = message("deleted", Duration::seconds(2), SnackTone::Warning);
  undo.action = SnackAction{"Undo", [&] { ++undone; }};
  queue->show(undo);
  queue->show(message("next", Duration::seconds(2)));
  loop->advance(Duration::minutes(10));
  EXPECT_EQ(showing(*queue), "deleted");
  queue->pressAction();
  EXPECT_EQ(undone, 1);
  EXPECT_EQ(showing(*queue), "next");

  queue->show(undo);
  loop->advance(Duration::seconds(2));
  EXPECT_EQ(showing(*queue), "deleted");
  queue->dismiss();
  EXPECT_EQ(showing(*queue), "-");
  EXPECT_EQ(undone, 1);
}

TEST(SnackQueueTest, DismissingEarlyShowsTheNextAtOnceWithItsFullDuration) {
  auto loop = EventLoop::createVirtual();
  auto queue = SnackQueue::create();
  queue->show(message("first", Duration::seconds(3)));
  queue->show(message("second", Duration::seconds(2)));
  loop->advance(Duration::seconds(1));
  queue->dismiss();
  EXPECT_EQ(showing(*queue), "second");
  loop->advance(Duration::milliseconds(1999));
  EXPECT_EQ(showing(*queue), "second");
  loop->advance(Duration::milliseconds(1));
  EXPECT_EQ(showing(*queue), "-");
}

// An answer to what the person just did shows at once, ahead of a notice
// that stays until it is closed; the notice is not lost: it shows again
// once the answer has gone, before what waited behind it.
TEST(SnackQueueTest, AMessageShownFirstGoesAheadAndTheOneItDisplacesComesBack) {
  auto loop = EventLoop::createVirtual();
  auto queue = SnackQueue::create();
  SnackMessage notice = message("an agent prepared a payment", Duration::seconds(4));
  notice.action = SnackAction{"Review", [] {}};
  queue->show(notice);
  queue->show(message("later", Duration::seconds(2)));
  loop->advance(Duration::minutes(1));
  ASSERT_EQ(showing(*queue), "an agent prepared a payment");
  EXPECT_TRUE(queue->handle().showFirst(message("refused", Duration::seconds(3), SnackTone::Failure)));
  EXPECT_EQ(showing(*queue), "refused") << "at once, not behind the notice";
  EXPECT_EQ(queue->waiting(), 2u);
  loop->advance(Duration::seconds(3));
  EXPECT_EQ(showing(*queue), "an agent prepared a payment");
  queue->dismiss();
  EXPECT_EQ(showing(*queue), "later");

  // A timed message displaced shows again for its whole time.
  loop->advance(Duration::seconds(1));
  queue->showFirst(message("first", Duration::seconds(1)));
  loop->advance(Duration::seconds(1));
  EXPECT_EQ(showing(*queue), "later");
  loop->advance(Duration::milliseconds(1999));
  EXPECT_EQ(showing(*queue), "later");
  loop->advance(Duration::milliseconds(1));
  EXPECT_EQ(showing(*queue), "-");
  // Into an empty queue, it simply shows.
  queue->showFirst(message("alone", Duration::seconds(1)));
  EXPECT_EQ(showing(*queue), "alone");
  EXPECT_EQ(queue->waiting(), 0u);
}

// A screen that takes the window's handle, waits, and reports afterwards.
Future<void> saveAndReport(SnackHandle snacks, LifeRef life, Future<void> saving) {
  co_await saving;
  // The screen is gone; the message is the window's and still shows.
  (void)life;
  snacks.show(message("saved after closing", Duration::seconds(2), SnackTone::Success));
}

TEST(SnackQueueTest, AMessageSentThroughAHandleShowsAfterItsScreenIsGone) {
  auto loop = EventLoop::createVirtual();
  auto queue = SnackQueue::create();
  Completer<void> saving;
  Future<void> task;
  {
    Lifetime screen;
    task = saveAndReport(queue->handle(), screen.ref(), saving.future());
  }
  saving.complete();
  loop->runUntilIdle();
  ASSERT_TRUE(task.isCompleted());
  EXPECT_EQ(showing(*queue), "saved after closing");

  // Without the window's queue the handle drops the message.
  SnackHandle orphan = queue->handle();
  queue.reset();
  EXPECT_FALSE(orphan.attached());
  EXPECT_FALSE(orphan.show(message("lost", Duration::seconds(2))));
  loop->runUntilIdle();
}

}  // namespace
}  // namespace qm::ui
