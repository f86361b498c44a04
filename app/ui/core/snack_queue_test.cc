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
