#include "app/ui/kit/navigator_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QtCore/QPointer>
#include <QtWidgets/QLineEdit>

#include "app/ui/kit/widget_page.h"
#include "app/ui/testing/wait_until.h"

namespace qm::ui {
namespace {

using testing::waitUntil;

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
  EXPECT_EQ(view.currentPage(), pages.widgets["detail"]);
  EXPECT_EQ(view.pageCount(), 2);
  EXPECT_FALSE(pages.widgets["list"]->isVisible());

  navigator.pop(3);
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
  EXPECT_EQ(view.pageCount(), 1);
  EXPECT_EQ(view.currentPage(), pages.widgets["home"]);
  EXPECT_FALSE(pages.lives["start"].alive());
}

}  // namespace
}  // namespace qm::ui
