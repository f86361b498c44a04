#include "app/ui/shell/palette_view.h"

#include <gtest/gtest.h>

#include <memory>

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QListView>

#include "app/l10n/catalogue.h"
#include "app/ui/testing/directions.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/wait_until.h"
#include "platform/async/broadcast.h"

namespace qm::ui {
namespace {

PaletteItem action(std::string title, std::string detail, std::string shortcut) {
  PaletteItem item;
  item.group = PaletteGroup::actions;
  item.title = std::move(title);
  item.detail = std::move(detail);
  item.shortcut = std::move(shortcut);
  item.action = [] {};
  return item;
}

// The palette's rows lay out from the start edge the window's direction
// names whatever the application's: the heading and a row's title 12 in
// from the row's inset (the title after the icon), the shortcut at the end.
TEST(PaletteViewTest, RowsStandAtTheirSidesInEitherDirection) {
  for (const testing::DirectionCase& c : testing::kDirectionCases) {
    testing::ApplicationDirection application(c.application);
    StreamController<PaletteList> lists;
    auto palette = std::make_shared<PaletteModel>(lists.stream());
    lists.add(PaletteList{action("Send a payment", "to a contact", "Ctrl+N"),
                          action("Receive a payment", "show your code", "Ctrl+R")});
    QWidget window;
    window.setLayoutDirection(c.window);
    auto* layout = new QVBoxLayout(&window);
    auto* view = new PaletteView(palette, *l10n::catalogueNamed("en"), &window);
    layout->addWidget(view);
    window.resize(640, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, qm::ui::testing::kWaitLimitMs)) << c.name;
    ASSERT_TRUE(testing::waitUntil([&] { return view->lines().size() == 3; })) << c.name;
    QCoreApplication::processEvents();
    const bool rtl = c.rightToLeft();
    QListView* list = view->list();
    const QImage image = list->viewport()->grab().toImage();
    // The card's padding of 6 and the row's inset of 12.
    const QRect heading = list->visualRect(list->model()->index(0, 0)).adjusted(6, 0, -6, 0);
    const testing::InkSpan headingInk = testing::inkSpan(image, heading, 8);
    ASSERT_TRUE(headingInk.found()) << c.name;
    EXPECT_NEAR(testing::startGap(headingInk, heading, rtl), 12, 2) << c.name;
    // The second match: not selected, so no fill around it.
    const QRect row = list->visualRect(list->model()->index(2, 0)).adjusted(6, 0, -6, 0);
    // Past the icon (12, 16 wide, then 12): the title.
    const int past = 12 + 16 + 6;
    const QRect texts = rtl ? row.adjusted(0, 0, -past, 0) : row.adjusted(past, 0, 0, 0);
    const testing::InkSpan textInk = testing::inkSpan(image, texts, 8);
    ASSERT_TRUE(textInk.found()) << c.name;
    EXPECT_NEAR(testing::startGap(textInk, row, rtl), 12 + 16 + 12, 2) << c.name;
    EXPECT_NEAR(testing::endGap(textInk, row, rtl), 12, 2) << c.name << ": the shortcut at the end";
  }
}

}  // namespace
}  // namespace qm::ui
