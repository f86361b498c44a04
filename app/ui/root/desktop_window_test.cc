/*
 * Drives `MainWindowSizer` against a channel that records its calls and gives a preset answer,
 * once with success and once with a refusal, and checks the futures, the number of calls and the
 * window's size limits.
 */
#include "app/ui/root/desktop_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QtWidgets/QWidget>

#include "app/ui/shell/model/window_frames.h"
#include "app/ui/testing/wait_until.h"

namespace qm::ui {
namespace {

class RecordingChannel final : public WindowChannel {
 public:
  ChannelAnswer invoke(std::string_view method, const Value& arguments) override {
    calls.push_back(std::string(method));
    // The name is recorded for each call, the size only where `growRequest` finds one in it.
    if (auto size = growRequest(method, arguments)) sizes.push_back(*size);
    return answer;
  }
  ChannelAnswer answer = ChannelAnswer::success;
  std::vector<std::string> calls;
  std::vector<FrameSize> sizes;
};

TEST(MainWindowSizerTest, TwoCallsGrowOnce) {
  QWidget window;
  // A fixed size sets the minimum and the maximum alike, so the checks at the end show that the
  // sizer lifted both.
  window.setFixedSize(480, 250);
  RecordingChannel channel;
  MainWindowSizer sizer(window, &channel);
  Future<void> first = sizer.configureMainWindow();
  Future<void> second = sizer.configureMainWindow();
  EXPECT_TRUE(first.isCompleted() && !first.hasError());
  EXPECT_TRUE(second.isCompleted() && !second.hasError());
  ASSERT_EQ(channel.calls, std::vector<std::string>{"growToMainFrame"});
  EXPECT_GT(channel.sizes[0].width, 0);
  EXPECT_EQ(window.minimumSize(), QSize(960, 600));
  EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) << "resizable again";
}

TEST(MainWindowSizerTest, AFailingStepPassesItsFailureAndIsNotRetried) {
  QWidget window;
  window.setFixedSize(480, 250);
  RecordingChannel channel;
  channel.answer = ChannelAnswer::notImplemented;
  MainWindowSizer sizer(window, &channel);
  Future<void> first = sizer.configureMainWindow();
  ASSERT_TRUE(first.isCompleted());
  EXPECT_TRUE(first.hasError());
  EXPECT_NE(window.minimumSize(), QSize(960, 600)) << "the steps after the failure did not run";
  Future<void> later = sizer.configureMainWindow();
  // The later call succeeds without reaching the channel, whose count stays at one.
  EXPECT_TRUE(later.isCompleted() && !later.hasError());
  EXPECT_EQ(channel.calls.size(), 1u);
}

}  // namespace
}  // namespace qm::ui
