/*
 * Checks the dialog's size at its limits and that a scope is found only through its own navigator
 * and only while it lives.
 */
#include "app/ui/pay/model/get_paid_frame.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/ui/core/navigator.h"
#include "platform/async/event_loop.h"

namespace qm::ui {
namespace get_paid_frame_test {

TEST(GetPaidFrame, SizeInTheWindow) {
  struct Case {
    const char* name;
    int width;
    int height;
    DialogSize size;
  };
  // In order: 85 % of 600 is 510; 85 % of 1200 is 1020, cut to 820; 300 - 80 = 220 is raised to
  // 280; 420 - 80 = 340 lies between the limits and stays.
  const Case cases[] = {
      {"600 high", 1200, 600, {440, 510}},
      {"1,200 high", 1200, 1200, {440, 820}},
      {"narrow window", 300, 800, {280, 680}},
      {"between", 420, 800, {340, 680}},
  };
  for (const Case& c : cases) EXPECT_EQ(getPaidDialogSize(c.width, c.height), c.size) << c.name;
}

TEST(GetPaidFrame, ScopeOfTheDialogsNavigator) {
  auto loop = EventLoop::createVirtual();
  Navigator dialog(Route<NoResult>{"code", nullptr, nullptr});
  Navigator other(Route<NoResult>{"pane", nullptr, nullptr});
  int closes = 0;
  {
    ReceiveDialogScope scope(dialog, [&closes] { ++closes; });
    ASSERT_EQ(ReceiveDialogScope::maybeOf(dialog), &scope);
    EXPECT_EQ(ReceiveDialogScope::maybeOf(other), nullptr);
    ReceiveDialogScope::maybeOf(dialog)->close();
    EXPECT_EQ(closes, 1);
  }
  // The scope's destructor has run, so the lookup must not return its old address.
  EXPECT_EQ(ReceiveDialogScope::maybeOf(dialog), nullptr);
}

}  // namespace get_paid_frame_test
}  // namespace qm::ui
