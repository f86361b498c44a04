// The agent screens' small widgets on Qt's offscreen platform: the pill's
// tone colours and its cut label, the badge's initials and colour, the
// section label's colour and far-end element in either direction, the panel's
// default colours and the summary tile's highlight.

#include <gtest/gtest.h>

#include <memory>

#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/ui/agent/agent_widgets.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/theme/theme.h"

namespace qm::ui::agent_widgets::agent_widgets_test {

// A plain window the widgets stand in, shown.
struct Host {
  // The window is shown before a widget is added, so that what add() puts in becomes visible and
  // can be asked about with isVisible().
  Host() {
    window = std::make_unique<QWidget>();
    column = new QVBoxLayout(window.get());
    window->resize(600, 400);
    window->show();
  }
  // The layout makes the widget a child of the window, which deletes it with the Host; a test
  // therefore creates widgets with new and does not delete them.
  template <class W>
  W* add(W* widget) {
    column->addWidget(widget);
    // Qt shows a newly added child and runs the layout from queued events, so size, geometry and
    // pixels are read after these have been handled.
    QApplication::processEvents();
    return widget;
  }
  std::unique_ptr<QWidget> window;
  QVBoxLayout* column;
};

// Renders the widget into an image and reads one pixel; `at` counts from the widget's own top left
// corner, not the window's.
QColor pixelAt(QWidget* widget, QPoint at) { return widget->grab().toImage().pixelColor(at); }

TEST(AgentStatusPill, FilledInTheTonesBackgroundAndCutWithAnEllipsis) {
  Host host;
  auto* pill = host.add(new StatusPill("Paid · you approved", PillTone::good));
  EXPECT_EQ(pill->accessibleName(), "Paid · you approved");
  EXPECT_EQ(pill->shownText(), "Paid · you approved") << "room for the whole label";
  const ColorScheme& scheme = themeOf(pill)->colors;
  // Half way along and one pixel below the top edge the point lies clear of the rounded ends and
  // above the letters, so it shows the plain fill.
  const QColor fill = pixelAt(pill, QPoint(pill->width() / 2, 1));
  EXPECT_EQ(fill.rgb(), qcolor(pillColors(scheme, PillTone::good).background).rgb());
  // 50 pixels are too few for the label, so the text drawn must end in U+2026, the ellipsis
  // character.
  pill->setFixedWidth(50);
  QApplication::processEvents();
  EXPECT_TRUE(pill->shownText().endsWith(QChar(0x2026))) << pill->shownText().toStdString();
}

TEST(AgentBadgeWidget, InitialsAndAColourThatFollowsTheId) {
  Host host;
  auto* badge = host.add(new AgentBadge("ab", "research helper"));
  // The twin's id has the same characters in another order and its name differs; the test expects
  // one colour for both, so neither the order nor the name may count.
  auto* twin = host.add(new AgentBadge("ba", "Other name"));
  EXPECT_EQ(badge->letters(), "RH");
  // A single word gives its first two letters, where two words give the first letter of each, as
  // "research helper" gives RH.
  EXPECT_EQ(AgentBadge::initials("codex"), "CO");
  EXPECT_EQ(badge->size(), QSize(28, 28));
  EXPECT_EQ(pixelAt(badge, QPoint(14, 3)).rgb(), pixelAt(twin, QPoint(14, 3)).rgb());
  badge->set("ab", "Renamed");
  EXPECT_EQ(badge->letters(), "RE");
  EXPECT_EQ(pixelAt(badge, QPoint(14, 3)).rgb(), pixelAt(twin, QPoint(14, 3)).rgb()) << "a new name keeps the colour";
}

TEST(AgentSectionLabel, MutedByDefaultAndTheTrailingElementAtTheFarEnd) {
  // A new Host for each direction, with the direction set before the labels are added, so that
  // they inherit it from the window.
  for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    Host host;
    host.window->setLayoutDirection(direction);
    auto* plain = host.add(new SectionLabel("Spending"));
    EXPECT_EQ(plain->text(), "SPENDING");
    EXPECT_EQ(plain->textColor(), themeOf(plain)->colors.onSurfaceVariant);
    auto* button = new QPushButton("Edit limits");
    auto* withButton = host.add(new SectionLabel("Spending", ThemeColour::fixed(qcolor(Color(0xFFFF0000))), button));
    EXPECT_EQ(withButton->textColor(), Color(0xFFFF0000));
    const QRect at = button->geometry();
    if (direction == Qt::LeftToRight) {
      // QRect::right() is left + width - 1, so an element flush with the right edge ends at the
      // label's width less one.
      EXPECT_EQ(at.right(), withButton->width() - 1);
    } else {
      EXPECT_EQ(at.left(), 0);
    }
  }
}

TEST(AgentPanelAndTile, TokensByDefaultAndTheHighlightOverThePanel) {
  Host host;
  auto* panel = host.add(new AgentPanel(new QLabel("inside"), QMargins(12, 12, 12, 12)));
  const DesktopTokens tokens = DesktopTokens::of(*themeOf(panel));
  EXPECT_EQ(panel->fillColor(), tokens.surface);
  EXPECT_EQ(panel->edgeColor(), tokens.border);
  // A null child and empty margins are allowed: the panel then has just its colours.
  auto* tinted = host.add(new AgentPanel(nullptr, QMargins(), ThemeColour::fixed(qcolor(Color(0xFF123456))),
                                               ThemeColour::fixed(qcolor(Color(0xFF654321)))));
  EXPECT_EQ(tinted->fillColor(), Color(0xFF123456));
  EXPECT_EQ(tinted->edgeColor(), Color(0xFF654321));

  auto* plain = host.add(new SummaryTile("Paid", "12", "this week", false));
  auto* lit = host.add(new SummaryTile("Refused", "3", "", true));
  EXPECT_EQ(plain->fillColor(), tokens.surface);
  EXPECT_EQ(plain->labelWidget()->text(), "PAID");
  EXPECT_EQ(plain->valueWidget()->text(), "12");
  const ColorScheme& scheme = themeOf(lit)->colors;
  // The highlighted fill is blended over the panel's surface colour beforehand, while the border
  // keeps its opacity of 0.45 and is compared unblended.
  EXPECT_EQ(lit->fillColor(), alphaBlend(scheme.tertiary.withOpacity(0.10), tokens.surface));
  EXPECT_EQ(lit->edgeColor(), scheme.tertiary.withOpacity(0.45));
  EXPECT_EQ(lit->labelWidget()->textColor(), scheme.tertiary);
  // The host window is shown, so isVisible() being false means that the caption itself is hidden.
  EXPECT_FALSE(lit->captionWidget()->isVisible()) << "no caption, no line";
}

}  // namespace qm::ui::agent_widgets::agent_widgets_test
