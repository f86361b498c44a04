#include "app/ui/kit/adaptive_sheet.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include "app/ui/kit/fitting_scroll_area.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/wait_until.h"

namespace qm::ui {
namespace {

using testing::waitUntil;

void click(QWidget* target, QPoint at) {
  const QPointF local(at);
  const QPointF global(target->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

// What a person's click at `at` (in the window) would reach.
QWidget* hitAt(QWidget* window, QPoint at) { return window->childAt(at); }

void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr);
  QKeyEvent down(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, key, modifiers);
  QApplication::sendEvent(target, &up);
}

// A window with a sidebar button beside a pane whose navigator shows a page
// with a button of its own.
struct PaneRig {
  explicit PaneRig(QSize size = QSize(1440, 900))
      : navigator(AnyRoute(Route<NoResult>{"root", widgetPage([this](const PageContext&) {
                                             auto* page = new QWidget();
                                             auto* layout = new QVBoxLayout(page);
                                             pageButton = new QPushButton(page);
                                             pageButton->setAccessibleName("page action");
                                             layout->addWidget(pageButton);
                                             return page;
                                           }),
                                           nullptr})) {
    window = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    sidebarButton = new QPushButton(window.get());
    sidebarButton->setAccessibleName("sidebar entry");
    sidebarButton->setFixedWidth(200);
    layout->addWidget(sidebarButton);
    view = new NavigatorView(navigator, window.get());
    layout->addWidget(view, 1);
    window->resize(size);
    window->show();
    QApplication::setActiveWindow(window.get());
    EXPECT_TRUE(waitUntil([this] { return window->isActiveWindow(); }));
  }

  OverlayHost* overlay() const { return view->overlayOf(navigator.top().id()); }
  QPoint inWindow(QWidget* w, QPoint local = QPoint(5, 5)) const { return w->mapTo(window.get(), local); }

  // Set while the navigator makes its first page: declared before it.
  QPushButton* pageButton = nullptr;
  Navigator navigator;
  std::unique_ptr<QWidget> window;
  QPushButton* sidebarButton = nullptr;
  NavigatorView* view = nullptr;
};

// Sheet content: a text and two buttons, the first closing with "yes".
SheetBuilder sampleSheet(QPushButton** yesOut = nullptr, QPushButton** noOut = nullptr) {
  return [yesOut, noOut](const PageContext& context) {
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    auto* text = new QLabel(content);
    setPlainText(*text, "Pay this address?");
    auto* yes = new QPushButton("Yes", content);
    auto* no = new QPushButton("No", content);
    layout->addWidget(text);
    layout->addWidget(yes);
    layout->addWidget(no);
    Navigator* navigator = &context.navigator;
    QObject::connect(yes, &QPushButton::clicked, [navigator] { navigator->pop(std::string("yes")); });
    QObject::connect(no, &QPushButton::clicked, [navigator] { navigator->pop(std::string("no")); });
    if (yesOut != nullptr) *yesOut = yes;
    if (noOut != nullptr) *noOut = no;
    return content;
  };
}

TEST(AdaptiveSheetTest, ASheetCoversOnlyItsPaneAndItsShadingDismissesIt) {
  PaneRig rig;
  auto result = showAdaptiveSheet<std::string>(sampleSheet(), rig.navigator, std::nullopt, "Dismiss", "Payment");
  OverlayHost* overlay = rig.overlay();
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(overlay->isVisible());
  // The pane's own button is under the shading; the sidebar's is not.
  EXPECT_FALSE(rig.pageButton == hitAt(rig.window.get(), rig.inWindow(rig.pageButton)));
  EXPECT_EQ(hitAt(rig.window.get(), rig.inWindow(rig.sidebarButton)), rig.sidebarButton);
  int sidebarClicks = 0;
  QObject::connect(rig.sidebarButton, &QPushButton::clicked, [&] { ++sidebarClicks; });
  click(rig.sidebarButton, QPoint(5, 5));
  EXPECT_EQ(sidebarClicks, 1);

  // The card of a 1440 × 900 window: 520 wide, at most 765 high, content 20
  // below its top.
  QWidget* card = overlay->card();
  EXPECT_EQ(card->width(), 520);
  EXPECT_LE(card->height(), 765);
  EXPECT_EQ(overlay->content()->geometry().top(), 20);
  EXPECT_EQ(overlay->geometry(), rig.view->rect());

  click(overlay, QPoint(2, 2));
  ASSERT_TRUE(waitUntil([&] { return result.isCompleted(); }));
  EXPECT_EQ(result.get(), std::nullopt);
  EXPECT_EQ(rig.navigator.depth(), 1u);
}

TEST(AdaptiveSheetTest, ASheetClosesWithTheValueItsContentPops) {
  PaneRig rig;
  QPushButton* yes = nullptr;
  auto result = showAdaptiveSheet<std::string>(sampleSheet(&yes), rig.navigator);
  ASSERT_NE(yes, nullptr);
  // A click on the card itself is not a click on the shading.
  click(rig.overlay()->card(), QPoint(3, 3));
  EXPECT_EQ(rig.navigator.depth(), 2u);
  yes->click();
  ASSERT_TRUE(waitUntil([&] { return result.isCompleted(); }));
  EXPECT_EQ(result.get(), std::optional<std::string>("yes"));
}

TEST(AdaptiveSheetTest, OnAShortWindowTheCardIsAtMostEightyFivePercentHigh) {
  PaneRig rig(QSize(900, 500));
  auto tall = [](const PageContext&) {
    auto* content = new QWidget();
    content->setMinimumHeight(2000);
    return content;
  };
  auto result = showAdaptiveSheet<int>(tall, rig.navigator);
  EXPECT_EQ(rig.overlay()->card()->height(), 425);
  rig.window->resize(900, 400);
  ASSERT_TRUE(waitUntil([&] { return rig.overlay()->card()->height() == 340; }));
  EXPECT_EQ(rig.overlay()->card()->height(), 340);
  rig.navigator.pop();
}

// Content that grows after it is shown (a hidden part revealed) gets a
// card tall enough for it: nothing of it is cut off below the card.
TEST(AdaptiveSheetTest, TheCardGrowsWithItsContent) {
  PaneRig rig;
  QLabel* later = nullptr;
  auto growing = [&later](const PageContext&) {
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    layout->addWidget(new QLabel("Always shown", content));
    later = new QLabel(content);
    later->setFixedHeight(300);
    later->hide();
    layout->addWidget(later);
    return content;
  };
  auto result = showAdaptiveSheet<int>(growing, rig.navigator);
  ASSERT_NE(later, nullptr);
  const int before = rig.overlay()->card()->height();
  later->show();
  ASSERT_TRUE(waitUntil([&] { return rig.overlay()->card()->height() >= before + 300; }))
      << "card " << rig.overlay()->card()->height() << ", before " << before;
  const QRect shown(later->mapTo(rig.overlay()->card(), QPoint(0, 0)), later->size());
  EXPECT_TRUE(rig.overlay()->card()->rect().contains(shown));
  rig.navigator.pop();
}

// A body of wrapped lines in a sheet's scroll area with a button under it.
struct ScrollingSheet {
  FittingScrollArea* scroll = nullptr;
  QVBoxLayout* lines = nullptr;
  QPushButton* ok = nullptr;

  SheetBuilder builder(int lineCount) {
    return [this, lineCount](const PageContext&) {
      auto* content = new QWidget();
      auto* layout = new QVBoxLayout(content);
      auto* body = new QWidget();
      lines = new QVBoxLayout(body);
      lines->setSpacing(4);
      for (int i = 0; i < lineCount; ++i) {
        auto* line = new QLabel(body);
        line->setWordWrap(true);
        setPlainText(*line, QString("Line %1 of what the sheet says").arg(i + 1));
        lines->addWidget(line);
      }
      scroll = new FittingScrollArea(content);
      scroll->setAccessibleName("body");
      scroll->setWidget(body);
      layout->addWidget(scroll, 1);
      ok = new QPushButton("OK", content);
      layout->addWidget(ok);
      return content;
    };
  }
};

// A sheet whose body scrolls takes the height of all its lines at its width
// (more than the 24 lines of its font a plain scroll area asks for), up to
// the window's room; only then does the body scroll, and the button under
// it shows whole either way.
TEST(AdaptiveSheetTest, AScrollingBodyGrowsToItsLinesAndScrollsOnlyWithoutRoom) {
  struct Case {
    const char* name;
    int windowHeight;
    bool scrolls;
  };
  const Case cases[] = {{"a window with room", 900, false}, {"a short window", 400, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaneRig rig(QSize(1440, c.windowHeight));
    ScrollingSheet sheet;
    auto result = showAdaptiveSheet<int>(sheet.builder(30), rig.navigator);
    testing::runFor(std::chrono::milliseconds(20));
    ASSERT_NE(sheet.scroll, nullptr);
    QWidget* card = rig.overlay()->card();
    const int room = c.windowHeight * SheetGeometry::kMaxHeightPercent / 100;
    EXPECT_GT(sheet.scroll->widget()->height(), 24 * sheet.scroll->fontMetrics().height()) << "more than 24 lines";
    EXPECT_EQ(sheet.scroll->verticalScrollBar()->maximum() > 0, c.scrolls);
    if (c.scrolls) {
      EXPECT_EQ(card->height(), room);
    } else {
      EXPECT_LT(card->height(), room);
    }
    EXPECT_EQ(testing::shownPart(sheet.ok, card), QRect(sheet.ok->mapTo(card, QPoint(0, 0)), sheet.ok->size()));
    rig.navigator.pop();
  }
}

// Lines that grow once the sheet shows (a text written again, longer) make
// the card grow with them while the window has room.
TEST(AdaptiveSheetTest, TheCardFollowsAScrollingBodyThatGrows) {
  PaneRig rig;
  ScrollingSheet sheet;
  auto result = showAdaptiveSheet<int>(sheet.builder(3), rig.navigator);
  testing::runFor(std::chrono::milliseconds(20));
  QWidget* card = rig.overlay()->card();
  const int before = card->height();
  for (int i = 0; i < 10; ++i) {
    auto* line = new QLabel();
    setPlainText(*line, "A line written later");
    sheet.lines->addWidget(line);
  }
  ASSERT_TRUE(waitUntil([&] { return card->height() > before + 100; })) << "card " << card->height();
  testing::runFor(std::chrono::milliseconds(20));
  EXPECT_EQ(sheet.scroll->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(testing::shownPart(sheet.ok, card), QRect(sheet.ok->mapTo(card, QPoint(0, 0)), sheet.ok->size()));
  rig.navigator.pop();
}

TEST(AdaptiveSheetTest, ANonDismissibleDialogIgnoresTheShadingAndEscape) {
  PaneRig rig;
  OverlayOptions options;
  options.dismissible = false;
  options.accessibleName = "Delete identity";
  QPushButton* yes = nullptr;
  auto result = showModalCard<std::string>(sampleSheet(&yes), rig.navigator, options);
  OverlayHost* overlay = rig.overlay();
  click(overlay, QPoint(2, 2));
  press(Qt::Key_Escape);
  testing::runFor(std::chrono::milliseconds(20));
  EXPECT_FALSE(result.isCompleted());
  EXPECT_EQ(rig.navigator.depth(), 2u);
  yes->click();
  ASSERT_TRUE(waitUntil([&] { return result.isCompleted(); }));
  EXPECT_EQ(result.get(), std::optional<std::string>("yes"));
}

TEST(AdaptiveSheetTest, EscapeDismissesADismissibleSheet) {
  PaneRig rig;
  auto result = showAdaptiveSheet<std::string>(sampleSheet(), rig.navigator);
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  press(Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return result.isCompleted(); }));
  EXPECT_EQ(result.get(), std::nullopt);
}

TEST(AdaptiveSheetTest, TabStaysInsideTheCardAndFocusReturnsWhenItCloses) {
  PaneRig rig;
  rig.pageButton->setFocus();
  QPushButton* yes = nullptr;
  QPushButton* no = nullptr;
  auto result = showAdaptiveSheet<std::string>(sampleSheet(&yes, &no), rig.navigator);
  EXPECT_EQ(QApplication::focusWidget(), yes);
  const QWidget* expected[] = {no, yes, no, yes};
  for (const QWidget* w : expected) {
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w);
  }
  press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), no);
  rig.navigator.pop();
  EXPECT_EQ(QApplication::focusWidget(), rig.pageButton);
}

// While a card is shown no key reaches what it covers: focus that leaves
// the card for the page under it, or is lost from inside it (its focused
// widget replaced as the content changes), comes back to the card, and
// Escape still closes it. Focus may go outside what the card covers (the
// sidebar beside the pane) and into a card shown over it.
TEST(AdaptiveSheetTest, TheKeyboardStaysInTheCardWhileItIsShown) {
  struct Case {
    const char* name;
    // Moves the focus; the widget it should end on.
    std::function<QWidget*(PaneRig&, QPushButton* yes, QPushButton* no)> move;
  };
  const Case cases[] = {
      {"its focused widget goes",
       [](PaneRig&, QPushButton* yes, QPushButton* no) -> QWidget* {
         yes->setFocus();
         delete yes;
         return no;
       }},
      {"its focused widget is hidden",
       [](PaneRig&, QPushButton* yes, QPushButton*) -> QWidget* {
         yes->setFocus();
         yes->hide();
         // The card's first control is the one left.
         return nullptr;
       }},
      {"the page it covers takes the focus",
       [](PaneRig& rig, QPushButton*, QPushButton* no) -> QWidget* {
         no->setFocus();
         rig.pageButton->setFocus();
         return no;
       }},
      {"the sidebar beside the pane takes it",
       [](PaneRig& rig, QPushButton*, QPushButton*) -> QWidget* {
         rig.sidebarButton->setFocus();
         return rig.sidebarButton;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaneRig rig;
    QPushButton* yes = nullptr;
    QPushButton* no = nullptr;
    auto result = showAdaptiveSheet<std::string>(sampleSheet(&yes, &no), rig.navigator);
    OverlayHost* overlay = rig.overlay();
    ASSERT_NE(overlay, nullptr);
    QWidget* expected = c.move(rig, yes, no);
    testing::runFor(std::chrono::milliseconds(20));
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr) << "no focus anywhere: Escape reaches nothing";
    if (expected != nullptr) {
      EXPECT_EQ(focused, expected) << focused->metaObject()->className();
    } else {
      EXPECT_TRUE(overlay->card()->isAncestorOf(focused)) << focused->metaObject()->className();
    }
    if (focused != rig.sidebarButton) {
      press(Qt::Key_Escape);
      ASSERT_TRUE(waitUntil([&] { return result.isCompleted(); })) << "Escape did not close the card";
    }
  }
}

TEST(AdaptiveSheetTest, ACardOverACardKeepsTheFocusTheOneUnderItLeavesIt) {
  PaneRig rig;
  QPushButton* under = nullptr;
  auto first = showAdaptiveSheet<std::string>(sampleSheet(&under), rig.navigator);
  QPushButton* over = nullptr;
  QPushButton* overNo = nullptr;
  auto second = showAdaptiveSheet<std::string>(sampleSheet(&over, &overNo), rig.navigator);
  EXPECT_EQ(QApplication::focusWidget(), over);
  overNo->setFocus();
  testing::runFor(std::chrono::milliseconds(20));
  EXPECT_EQ(QApplication::focusWidget(), overNo) << "the card under took the focus back";
  // Under the top card, the first card is covered too.
  under->setFocus();
  testing::runFor(std::chrono::milliseconds(20));
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_TRUE(rig.overlay()->card()->isAncestorOf(QApplication::focusWidget()));
}

TEST(AdaptiveSheetTest, TheAccessibilityLintPassesOnASampleDialogAndFindsAnUnnamedControl) {
  PaneRig rig;
  auto result = showAdaptiveSheet<std::string>(sampleSheet(), rig.navigator, std::nullopt, "Dismiss", "Payment");
  EXPECT_EQ(testing::unnamedControls(rig.window.get()), std::vector<std::string>{});
  QAccessibleInterface* card = QAccessible::queryAccessibleInterface(rig.overlay()->card());
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->role(), QAccessible::Dialog);
  EXPECT_EQ(card->text(QAccessible::Name), "Payment");

  auto* iconOnly = new QToolButton(rig.overlay()->content());
  iconOnly->setObjectName("copy");
  iconOnly->setFocusPolicy(Qt::StrongFocus);
  iconOnly->show();
  const auto problems = testing::unnamedControls(rig.window.get());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("\"copy\""), std::string::npos);
}

TEST(AdaptiveSheetTest, ABottomSheetSitsOnTheBottomEdge) {
  PaneRig rig(QSize(1000, 700));
  OverlayOptions options;
  options.placement = OverlayOptions::Placement::Bottom;
  auto result = showModalCard<std::string>(sampleSheet(), rig.navigator, options);
  QWidget* card = rig.overlay()->card();
  EXPECT_EQ(card->geometry().bottom(), rig.view->height() - 1);
  EXPECT_EQ(card->width(), OverlayHost::kBottomMaxWidth);
  rig.navigator.pop();
  ASSERT_TRUE(waitUntil([&] { return result.isCompleted(); }));
}

// What lies under a card's rounded corners is painted afresh, though the
// card's content fills its background to the corners: a window painted red,
// a card shown, the window painted blue, and the pixels outside the corners
// are those of the same card over content that fills nothing.
TEST(AdaptiveSheetTest, WhatLiesUnderACardsCornersIsPaintedAfreshThoughItsContentFillsThem) {
  struct Case {
    const char* name;
    OverlayOptions::Placement placement;
  };
  const Case cases[] = {{"a placed card", OverlayOptions::Placement::Placed},
                        {"a bottom sheet", OverlayOptions::Placement::Bottom}};
  constexpr int r = SheetGeometry::kCornerRadius;
  for (const Case& c : cases) {
    // The pixels wholly outside the outline, at each rounded corner.
    auto cornersOf = [&c](bool filled) {
      PaneRig rig(QSize(900, 700));
      rig.window->setAutoFillBackground(true);
      QPalette red = rig.window->palette();
      red.setColor(QPalette::Window, Qt::red);
      rig.window->setPalette(red);
      rig.window->repaint();
      OverlayOptions options;
      options.placement = c.placement;
      options.place = [](QSize covered, QWidget*) { return QRect(QPoint(100, 100), covered - QSize(200, 200)); };
      auto result = showModalCard<int>(
          [filled](const PageContext&) {
            auto* content = new QWidget();
            content->setAutoFillBackground(filled);
            QPalette green = content->palette();
            green.setColor(QPalette::Window, Qt::green);
            content->setPalette(green);
            content->setMinimumHeight(300);
            return content;
          },
          rig.navigator, options);
      // The card placed and painted as the window's next turns would.
      testing::deliverPostedWork();
      QWidget* card = rig.overlay()->card();
      rig.window->repaint();
      QPalette blue = rig.window->palette();
      blue.setColor(QPalette::Window, Qt::blue);
      rig.window->setPalette(blue);
      rig.window->repaint();
      const QImage shown = rig.window->screen()->grabWindow(rig.window->winId()).toImage();
      std::vector<QRgb> pixels;
      const bool bottom = c.placement == OverlayOptions::Placement::Bottom;
      for (int y = 0; y < r; ++y) {
        for (int x = 0; x < r; ++x) {
          // Only pixels the outline does not wholly cover.
          if ((r - x) * (r - x) + (r - y) * (r - y) <= r * r) continue;
          const int right = card->width() - 1 - x, foot = card->height() - 1 - y;
          std::vector<QPoint> at{{x, y}, {right, y}};
          if (!bottom) at.insert(at.end(), {{x, foot}, {right, foot}});
          for (QPoint p : at) pixels.push_back(shown.pixel(card->mapTo(rig.window.get(), p)));
        }
      }
      rig.navigator.pop();
      return pixels;
    };
    const std::vector<QRgb> filled = cornersOf(true);
    const std::vector<QRgb> empty = cornersOf(false);
    ASSERT_EQ(filled.size(), empty.size()) << c.name;
    for (std::size_t i = 0; i < filled.size(); ++i) {
      EXPECT_EQ(QColor(filled[i]).name(), QColor(empty[i]).name()) << c.name << ", pixel " << i;
    }
  }
}

}  // namespace
}  // namespace qm::ui
