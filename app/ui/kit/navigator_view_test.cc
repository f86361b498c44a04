/*
 * Drives a real Navigator with a NavigatorView over it and checks the stack, the framing and the
 * transition. The view syncs inside each push and pop, so most results are checked on the next
 * line; only widget deletion and a route's result are waited for. Each test declares its Pages
 * first, then the navigator, then the view: destruction runs backwards, and the view's destructor
 * still calls the navigator.
 */
#include "app/ui/kit/navigator_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QtCore/QPointer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QImage>
#include <QtWidgets/QLineEdit>

#include "app/ui/core/motion_policy.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/motion.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/desktop_tokens.h"

namespace qm::ui {
namespace {

using testing::waitUntil;

// Remembers, by name, the widget and the life of each page built. The factories capture this
// object, so it has to stay in place for as long as a navigator may call them.
struct Pages {
  // A page with a text field, so a page below the top can be seen to keep
  // what was typed.
  PageFactory page(const std::string& name) {
    return widgetPage([this, name](const PageContext& context) {
      auto* field = new QLineEdit();
      field->setObjectName(QString::fromStdString(name));
      widgets[name] = field;
      lives[name] = context.life;
      return field;
    });
  }
  // A QPointer turns null when its widget is deleted, which is how a test sees the deletion.
  std::map<std::string, QPointer<QWidget>> widgets;
  std::map<std::string, LifeRef> lives;
};

TEST(NavigatorViewTest, PushShowsTheNewPageAndPagesBelowStayAliveUntilPopped) {
  Pages pages;
  Navigator navigator(AnyRoute(Route<NoResult>{"list", pages.page("list"), nullptr}));
  NavigatorView view(navigator);
  view.resize(600, 400);
  view.show();
  EXPECT_EQ(NavigatorView::of(navigator), &view);
  EXPECT_EQ(view.currentPage(), pages.widgets["list"]);
  static_cast<QLineEdit*>(pages.widgets["list"].data())->setText("typed");

  auto detail = navigator.push(Route<int>{"detail", pages.page("detail"), nullptr});
  // Holds with or without motion, as the stack switches pages before a transition starts.
  EXPECT_EQ(view.currentPage(), pages.widgets["detail"]);
  EXPECT_EQ(view.pageCount(), 2);
  EXPECT_FALSE(pages.widgets["list"]->isVisible());

  navigator.pop(3);
  // The life ends within pop, while the widget itself lives until the event loop turns.
  EXPECT_FALSE(pages.lives["detail"].alive());
  EXPECT_TRUE(pages.lives["list"].alive());
  EXPECT_EQ(view.currentPage(), pages.widgets["list"]);
  EXPECT_EQ(static_cast<QLineEdit*>(pages.widgets["list"].data())->text(), "typed");
  EXPECT_EQ(view.pageCount(), 1);
  // The popped page's widget is deleted on the next turn of Qt's loop.
  EXPECT_TRUE(waitUntil([&] { return pages.widgets["detail"].isNull(); }));
  EXPECT_TRUE(waitUntil([&] { return detail.isCompleted(); }));
  EXPECT_EQ(detail.get(), std::optional<int>(3));
}

TEST(NavigatorViewTest, APageReplacingTheFirstBecomesTheRoot) {
  Pages pages;
  Navigator navigator(AnyRoute(Route<NoResult>{"start", pages.page("start"), nullptr}));
  NavigatorView view(navigator);
  (void)navigator.pushReplacement(Route<NoResult>{"home", pages.page("home"), nullptr});
  // One at once: the old page's slot leaves the stack during the sync, and only its deletion is
  // put off.
  EXPECT_EQ(view.pageCount(), 1);
  EXPECT_EQ(view.currentPage(), pages.widgets["home"]);
  EXPECT_FALSE(pages.lives["start"].alive());
}

// Sets whether views animate for one test.
class MotionForTest {
 public:
  explicit MotionForTest(bool reduced) {
    auto policy = std::make_shared<MotionPolicy>();
    policy->setEnvironmentAsks(reduced);
    setApplicationMotionPolicy(policy);
  }
  // Runs also when an ASSERT leaves the test early, so the policy does not carry over into the
  // next test.
  ~MotionForTest() { setApplicationMotionPolicy(nullptr); }
};

TEST(NavigatorViewTest, PushedPagesAreFramedWhileTheRootAndWideRoutesFillThePane) {
  // With motion on, the moving pictures would cover the page in the image grabbed below.
  MotionForTest still(true);
  const DesktopTokens tokens = DesktopTokens::of(*applicationTheme());
  struct Case {
    int paneWidth;
    int frameLeft;   // the left hairline's column
    int frameRight;  // the right hairline's column
  };
  // The frame is min(pane, 760) wide and centred. At 1200 it starts at (1200 - 760) / 2 = 220 and
  // ends at 220 + 760 - 1 = 979. At 761 the halved single pixel rounds down to 0, leaving one
  // column of background on the right; at 600 the frame is the whole pane.
  const Case cases[] = {{1200, 220, 979}, {761, 0, 759}, {600, 0, 599}};
  for (const Case& c : cases) {
    Pages pages;
    Navigator navigator(AnyRoute(Route<NoResult>{"home", pages.page("home"), nullptr}));
    NavigatorView view(navigator);
    view.resize(c.paneWidth, 400);
    view.show();
    EXPECT_FALSE(view.isFramed(pages.widgets["home"])) << c.paneWidth;
    EXPECT_EQ(pages.widgets["home"]->width(), c.paneWidth);

    (void)navigator.push(Route<NoResult>{"detail", pages.page("detail"), nullptr});
    QWidget* detail = pages.widgets["detail"];
    EXPECT_TRUE(view.isFramed(detail)) << c.paneWidth;
    // The page lies between the hairlines: 979 - 220 - 1 = 758.
    EXPECT_EQ(detail->width(), c.frameRight - c.frameLeft - 1) << c.paneWidth;
    EXPECT_LE(detail->width() + 2, NavigatorView::kFramedMaxWidth);
    EXPECT_EQ(detail->mapTo(&view, QPoint(0, 0)), QPoint(c.frameLeft + 1, 0)) << c.paneWidth;
    const QImage image = view.grab().toImage();
    const int y = image.height() - 5;
    EXPECT_EQ(image.pixelColor(c.frameLeft, y), qcolor(tokens.border)) << c.paneWidth;
    EXPECT_EQ(image.pixelColor(c.frameRight, y), qcolor(tokens.border)) << c.paneWidth;
    // Only the 1200 pane has room beside the frame, checked at columns 210 and 989.
    if (c.frameLeft > 10) {
      EXPECT_EQ(image.pixelColor(c.frameLeft - 10, y), qcolor(tokens.background)) << c.paneWidth;
      EXPECT_EQ(image.pixelColor(c.frameRight + 10, y), qcolor(tokens.background)) << c.paneWidth;
    }

    (void)navigator.push(wideRoute<NoResult>(pages.page("wide")));
    // Not the first route, so being wide is all that keeps it unframed.
    EXPECT_FALSE(view.isFramed(pages.widgets["wide"])) << c.paneWidth;
    EXPECT_EQ(pages.widgets["wide"]->width(), c.paneWidth);
    EXPECT_EQ(view.transition(), nullptr) << "with reduced motion a page simply appears";
  }
}

TEST(NavigatorViewTest, APushEntersWithTheTransitionAndAPopDoesNot) {
  MotionForTest moving(false);
  Pages pages;
  Navigator navigator(AnyRoute(Route<NoResult>{"home", pages.page("home"), nullptr}));
  NavigatorView view(navigator);
  view.resize(900, 400);
  // Shown before the push, since a hidden view starts no transition.
  view.show();
  (void)navigator.push(Route<NoResult>{"detail", pages.page("detail"), nullptr});
  QVariantAnimation* transition = view.transition();
  ASSERT_NE(transition, nullptr);
  EXPECT_EQ(transition->duration(), 450);
  // The real page is in place under the moving pictures from the start.
  EXPECT_EQ(view.currentPage(), pages.widgets["detail"]);
  // Jumping to the end fires finished at once, which hides the transition; transition() skips
  // hidden ones, though the object is deleted later.
  transition->setCurrentTime(transition->duration());
  EXPECT_EQ(view.transition(), nullptr);
  navigator.pop();
  // The route shown before has left pages_, so sync does not take this for a push.
  EXPECT_EQ(view.transition(), nullptr);
  EXPECT_EQ(view.currentPage(), pages.widgets["home"]);
}

}  // namespace
}  // namespace qm::ui
