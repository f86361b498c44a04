/*
 * Applies themes to the whole application or to one window, then checks what widgets take from
 * them, either by reading palettes and fonts or by drawing widgets offscreen and comparing single
 * pixels with colours worked out from the theme. The tests share process-wide state: the applied
 * theme, the application's palette and font, the installed style and Qt's pixmap cache. A test
 * that looks at widgets or at the style therefore applies the theme it expects first, and the
 * fixture resets it afterwards. Where the style should agree with Fusion, a second, plain Fusion
 * instance gives the reference.
 */
#include "app/ui/style/applied_theme.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QtGui/QFontMetrics>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmapCache>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QStyleOption>

#include <memory>

#include "app/ui/style/theme_style.h"
#include "app/ui/testing/directions.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/welcome_theme.h"

namespace qm::ui {
namespace {

// Puts the application's theme back after each test.
class AppliedThemeTest : public ::testing::Test {
 protected:
  // The applied theme sits in a static and in `QApplication`, so it would outlast the test that
  // set it. Themes of single windows need no reset here: their entry is erased when the window is
  // destroyed, and the test's local widgets are gone by now.
  void TearDown() override { applyApplicationTheme(desktopTheme(*blueDarkOneTheme())); }
};

TEST_F(AppliedThemeTest, ThePaletteFromTheRoles) {
  // This pointer keeps the theme alive for the references `t` and `s` below. `paletteFor` works
  // from its argument alone, so no theme has to be applied first.
  const auto applied = desktopTheme(*blueDarkOneTheme());
  const Theme& t = *applied;
  const QPalette p = paletteFor(t);
  const ColorScheme& s = t.colors;
  struct Case {
    QPalette::ColorRole role;
    Color expected;
  };
  const Case cases[] = {
      {QPalette::Window, t.windowBackground},
      {QPalette::Base, s.surfaceContainerLowest},
      {QPalette::WindowText, s.onSurface},
      {QPalette::Text, s.onSurface},
      {QPalette::Button, s.surfaceContainerHigh},
      {QPalette::Highlight, s.primary},
      {QPalette::HighlightedText, s.onPrimary},
      {QPalette::PlaceholderText, s.onSurfaceVariant},
      {QPalette::Link, s.primary},
      {QPalette::ToolTipBase, s.inverseSurface},
      {QPalette::ToolTipText, s.onInverseSurface},
      {QPalette::Mid, s.outlineVariant},
      {QPalette::Dark, s.outline},
  };
  // `paletteFor` sets each role for all colour groups at once and dims the disabled text
  // afterwards, so the active group must still hold the full colours. The role's number in the
  // message tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(p.color(QPalette::Active, c.role), qcolor(c.expected)) << c.role;
  // The disabled text colours are written last in `paletteFor`; set before the general ones, they
  // would be overwritten and this would see the full `onSurface`.
  EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Text), qcolor(s.onSurface.withOpacity(0.38)));
  // `Color` carries its alpha in the top byte, while `QColor` takes it as the last argument:
  // 0x80112233 is red 0x11, green 0x22, blue 0x33 at alpha 0x80. A conversion that dropped the
  // alpha would give 0xFF here.
  EXPECT_EQ(qcolor(Color(0x80112233)), QColor(0x11, 0x22, 0x33, 0x80));
}

TEST_F(AppliedThemeTest, AWindowKeepsItsOwnTheme) {
  applyApplicationTheme(desktopTheme(*lightTheme()));
  QWidget welcome;
  QLabel* inside = new QLabel(QStringLiteral("Welcome"), &welcome);
  QWidget other;
  applyWindowTheme(&welcome, welcomeTheme());
  // Shared pointers compare by address, so this asks for the very same theme object and relies on
  // `welcomeTheme()` returning one object on every call.
  EXPECT_EQ(themeOf(inside), welcomeTheme());
  EXPECT_EQ(welcome.palette().color(QPalette::Window), QColor(0x0A, 0x0E, 0x1A));
  // The label has no palette of its own; it gets the colour because Qt hands the window's palette
  // down to its children.
  EXPECT_EQ(inside->palette().color(QPalette::Window), QColor(0x0A, 0x0E, 0x1A));
  // The expected colour comes from the plain `lightTheme()` although its desktop form was applied,
  // so this also relies on `desktopTheme` keeping the window background.
  EXPECT_EQ(other.palette().color(QPalette::Window), qcolor(lightTheme()->windowBackground));
  // The application's next theme leaves the window alone.
  applyApplicationTheme(desktopTheme(*retroDarkTheme()));
  EXPECT_EQ(themeOf(inside), welcomeTheme());
  EXPECT_EQ(other.palette().color(QPalette::Window), qcolor(retroDarkTheme()->windowBackground));
  // Null erases the window's entry and gives it a default palette, which sets no roles itself and
  // so lets the application's through. The window must arrive at the retro theme applied in the
  // meantime, not at the light one in force when it got its own.
  applyWindowTheme(&welcome, nullptr);
  EXPECT_EQ(themeOf(inside), applicationTheme());
  EXPECT_EQ(welcome.palette().color(QPalette::Window), qcolor(retroDarkTheme()->windowBackground));
}

TEST_F(AppliedThemeTest, TextRolesFollowTheTheme) {
  applyApplicationTheme(desktopTheme(*blueDarkOneTheme()));
  // Without a parent the label is a top-level widget itself, so `applyApplicationTheme` reaches it
  // through `topLevelWidgets()` although it is not shown.
  QLabel label(QStringLiteral("Heading"));
  setTextRole(&label, TextRole::titleLarge);
  EXPECT_EQ(label.font().pixelSize(), 17);
  EXPECT_EQ(label.font().weight(), QFont::DemiBold);
  EXPECT_EQ(label.font().families().front(), QStringLiteral("Inter"));
  EXPECT_TRUE(label.font().families().contains(QStringLiteral("Noto Sans Arabic")));
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0xE1, 0xE8, 0xF5));
  // The role is not set again: restyling finds the role property on the label and applies the role
  // from the new theme.
  applyApplicationTheme(desktopTheme(*lightTheme()));
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0x2F, 0x4F, 0x4F));
}

// Within the rounding of anti-aliased edges.
bool close(const QColor& seen, const QColor& expected) {
  // Each channel may differ by 2 at most: 0x2F against 0x31 passes, against 0x32 it does not.
  // Alpha is not compared.
  const bool near = std::abs(seen.red() - expected.red()) <= 2 && std::abs(seen.green() - expected.green()) <= 2 &&
                    std::abs(seen.blue() - expected.blue()) <= 2;
  // The caller's `EXPECT_TRUE` would only report false, so the two colours are reported here as a
  // failure of their own.
  if (!near) ADD_FAILURE() << seen.name().toStdString() << " is not " << expected.name().toStdString();
  return near;
}

// The colour of a widget's pixel as drawn offscreen.
QColor pixelOf(QWidget& widget, QPoint at) { return widget.grab().toImage().pixelColor(at); }

// A label wider than its button wraps inside it where two lines fit, so
// none of it is cut; in a button too low for two it stays on one line.
TEST_F(AppliedThemeTest, ALabelWiderThanItsButtonWrapsWhereTwoLinesFit) {
  applyApplicationTheme(desktopTheme(*blueDarkOneTheme()));
  const QString label = QStringLiteral("Pay their BRC-100 key over ViruDuz");
  struct Case {
    const char* name;
    int height;
    bool wraps;
  };
  // 30 is the height a button asks for by itself, as `TheStyleDrawsFromTheTheme` checks, so the
  // second case is an ordinary button that is too narrow for its label.
  for (const Case& c : {Case{"tall enough for two lines", 48, true}, Case{"one line high", 30, false}}) {
    QWidget host;
    host.setAutoFillBackground(true);
    auto* button = new QPushButton(label, &host);
    setButtonKind(button, ButtonKind::text);
    // Measured in the button's own font, after its kind is set. At two thirds of this width one
    // line cannot hold the label, but two can: a label 210 wide gets a button of 140, which offers
    // 280 over two lines, less the padding.
    const int wide = QFontMetrics(button->font()).horizontalAdvance(label);
    button->setGeometry(0, 0, wide * 2 / 3, c.height);
    host.resize(button->size());
    const QImage picture = host.grab().toImage();
    const testing::InkSpan columns = testing::inkSpan(picture, QRect(QPoint(0, 0), button->size()), 1);
    // Without ink the first and last columns mean nothing, so the test stops here.
    ASSERT_TRUE(columns.found()) << c.name;
    int top = -1;
    int bottom = -1;
    // A text button has no fill, so its corner shows the host's background, and every pixel that
    // differs from it counts as ink.
    const QColor ground = picture.pixelColor(0, 0);
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) {
        if (picture.pixelColor(x, y) == ground) continue;
        // Rows are scanned downwards, so the first inked row stays in `top` and the last one seen
        // ends up in `bottom`. Ink on rows 9 to 38 gives 9 and 38, a span of 29.
        if (top < 0) top = y;
        bottom = y;
      }
    }
    const int lineHeight = QFontMetrics(button->font()).height();
    if (c.wraps) {
      // Ink that reached the button's edge would be a sign of a label cut off there, so some clear
      // columns are asked for on both sides.
      EXPECT_GT(columns.first, 4) << c.name << ": the start of the label is not cut";
      EXPECT_LT(columns.last, button->width() - 5) << c.name << ": nor its end";
      // The ink of one line fits within the line height, while two lines add a full line's advance
      // to it. With a line height of 17, a span of 29 can only come from two lines.
      EXPECT_GT(bottom - top, lineHeight) << c.name << ": on two lines";
    } else {
      EXPECT_LE(bottom - top, lineHeight) << c.name << ": on one line";
    }
  }
}

TEST_F(AppliedThemeTest, TheStyleDrawsFromTheTheme) {
  const auto theme = desktopTheme(*blueDarkOneTheme());
  applyApplicationTheme(theme);
  // The pixels below say something about the theme's drawing only if `ThemeStyle` is the installed
  // style; `applyApplicationTheme` sees to that before it sets the palette.
  ASSERT_NE(dynamic_cast<ThemeStyle*>(QApplication::style()), nullptr);

  struct ButtonCase {
    ButtonKind kind;
    std::optional<Color> fill;  // none: no fill, the window shows through
  };
  const ButtonCase buttons[] = {
      {ButtonKind::elevated, Color(0xFF4A7BFF)},
      {ButtonKind::filled, theme->colors.primary},
      {ButtonKind::outlined, std::nullopt},
      {ButtonKind::text, std::nullopt},
  };
  for (const ButtonCase& c : buttons) {
    QWidget host;
    host.setAutoFillBackground(true);
    auto* button = new QPushButton(QStringLiteral("Send"), &host);
    setButtonKind(button, c.kind);
    button->resize(button->sizeHint());
    host.resize(button->size());
    EXPECT_EQ(button->height(), 30) << static_cast<int>(c.kind);
    // 8 pixels in at half height lies past the border and the rounded corner but before the label,
    // so the pixel is pure fill, or pure window where the button has none.
    const QColor seen = pixelOf(host, QPoint(8, button->height() / 2));
    EXPECT_EQ(seen, qcolor(c.fill.value_or(theme->windowBackground))) << static_cast<int>(c.kind);
  }

  // A button given a colour of its own: the fill of a filled one, the label
  // of a text one (its label's pixels are the only ones not the window's).
  {
    QWidget own;
    own.setAutoFillBackground(true);
    auto* filled = new QPushButton(QStringLiteral("I Understand"), &own);
    setButtonKind(filled, ButtonKind::filled);
    setButtonColour(filled, ThemeColour::fixed(QColor(0xEF, 0x6C, 0x00)), ThemeColour::fixed(Qt::white));
    filled->resize(filled->sizeHint());
    own.resize(filled->size());
    EXPECT_EQ(pixelOf(own, QPoint(8, filled->height() / 2)), QColor(0xEF, 0x6C, 0x00));
    auto* text = new QPushButton(QStringLiteral("Delete"), &own);
    setButtonKind(text, ButtonKind::text);
    setButtonColour(text, ThemeColour::fixed(QColor(0xB3, 0x26, 0x1E)), ThemeColour::fixed(Qt::white));
    text->resize(text->sizeHint());
    text->move(0, filled->height());
    // The host grows to hold both buttons, one above the other, so that the scan below can start
    // at the filled button's height and meet only the text button's rows.
    own.resize(std::max(filled->width(), text->width()), filled->height() + text->height());
    const QImage picture = own.grab().toImage();
    bool labelInColour = false;
    for (int y = filled->height(); y < picture.height(); ++y) {
      for (int x = 0; x < text->width(); ++x) {
        const QColor seen = picture.pixelColor(x, y);
        // Thin anti-aliased strokes may hold no pixel of the exact colour, so a clear lead of red
        // is enough. The full colour leads by 141 over green (179 against 38) and by 149 over blue
        // (179 against 30).
        labelInColour = labelInColour || (seen.red() > seen.green() + 60 && seen.red() > seen.blue() + 60);
      }
    }
    EXPECT_TRUE(labelInColour) << "the text button's label is drawn in its own red";
  }

  QWidget host;
  host.setAutoFillBackground(true);
  auto* field = new QLineEdit(&host);
  field->resize(200, 32);
  host.resize(200, 32);
  const OutlineBorder enabled = *theme->inputDecoration.enabledBorder;
  // The border and fill colours may be translucent, so the expected colour is blended over the
  // window's. The middle of the top row keeps clear of the rounded corners, and row 16 of 32 lies
  // inside the field.
  EXPECT_TRUE(close(pixelOf(host, QPoint(100, 0)), qcolor(alphaBlend(enabled.side.color, theme->windowBackground))));
  EXPECT_TRUE(close(pixelOf(host, QPoint(100, 16)),
                    qcolor(alphaBlend(*theme->inputDecoration.fillColor, theme->windowBackground))));
  setFieldError(field, true);
  // The error border has to show on the next drawing, without a theme being applied again.
  EXPECT_EQ(pixelOf(host, QPoint(100, 0)), qcolor(theme->colors.error));

  QWidget cardHost;
  auto* card = new QFrame(&cardHost);
  markCard(card);
  card->resize(120, 80);
  cardHost.resize(120, 80);
  // `value()` throws if the theme names no card colour, which fails the test instead of comparing
  // with a default.
  EXPECT_EQ(pixelOf(cardHost, QPoint(60, 40)), qcolor(theme->card.color.value()));
  EXPECT_EQ(pixelOf(cardHost, QPoint(60, 0)), qcolor(theme->card.shape->border->color));

  EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, card), 500);
}

TEST_F(AppliedThemeTest, AMenuKeySequenceReadsLeftToRightInARightToLeftMenu) {
  applyApplicationTheme(desktopTheme(*lightTheme()));
  QStyle* style = QApplication::style();
  ASSERT_NE(dynamic_cast<ThemeStyle*>(style), nullptr);
  std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  // The option is filled by hand, so no menu has to be opened. The tab in `text` separates the
  // label from the key sequence, for which `reservedShortcutWidth` keeps room.
  QStyleOptionMenuItem item;
  item.rect = QRect(0, 0, 240, 28);
  item.direction = Qt::RightToLeft;
  item.state = QStyle::State_Enabled;
  item.menuItemType = QStyleOptionMenuItem::Normal;
  item.palette = QApplication::palette();
  item.fontMetrics = QFontMetrics(QApplication::font());
  item.reservedShortcutWidth = 80;
  item.text = QStringLiteral("Back\tCtrl+[");
  auto draw = [](QStyle& with, const QStyleOptionMenuItem& option) {
    QImage image(option.rect.size(), QImage::Format_RGB32);
    // A new `QImage` holds undefined pixels; without this fill two identical drawings could still
    // compare unequal.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setLayoutDirection(option.direction);
    with.drawControl(QStyle::CE_MenuItem, &option, &painter, nullptr);
    return image;
  };
  QStyleOptionMenuItem isolated(item);
  // U+2066 opens a left-to-right isolate and U+2069 closes it. Without them the trailing "+[" has
  // no direction of its own, takes that of the right-to-left text and moves to the left of "Ctrl".
  isolated.text = QStringLiteral("Back\t") + QChar(0x2066) + QStringLiteral("Ctrl+[") + QChar(0x2069);
  const QImage drawn = draw(*style, item);
  EXPECT_EQ(drawn, draw(*fusion, isolated)) << "the sequence drawn as one left-to-right run";
  // Guards the check above: if Fusion drew both texts alike, the equality would hold even for a
  // style that did nothing.
  EXPECT_NE(drawn, draw(*fusion, item)) << "left alone, the sequence would be reordered";
  // Left to right nothing changes.
  item.direction = Qt::LeftToRight;
  EXPECT_EQ(draw(*style, item), draw(*fusion, item));
}

TEST_F(AppliedThemeTest, ChipsShowTheirSelection) {
  const auto theme = desktopTheme(*blueDarkOneTheme());
  applyApplicationTheme(theme);
  QWidget host;
  host.setAutoFillBackground(true);
  auto* chip = new QPushButton(QStringLiteral("Sent"), &host);
  markChip(chip);
  chip->resize(chip->sizeHint());
  host.resize(chip->size());
  // Two pixels below the top edge, half way along, is inside the chip but above its label.
  const QPoint edge(chip->width() / 2, 2);
  EXPECT_EQ(pixelOf(host, edge), qcolor(alphaBlend(*theme->chip.background, theme->windowBackground)));
  // `setChecked` has no effect on a button that is not checkable, so this also needs `markChip` to
  // have made it so. The selected colour is compared unblended and must therefore be opaque.
  chip->setChecked(true);
  EXPECT_EQ(pixelOf(host, edge), qcolor(*theme->chip.selected));
}

TEST_F(AppliedThemeTest, ScrollBarsAreFlatOverFusionsLayout) {
  std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  struct Case {
    const char* name;
    std::shared_ptr<const Theme> theme;
    Qt::Orientation orientation;
    Qt::LayoutDirection direction;
  };
  const Case cases[] = {
      {"dark, down the side", desktopTheme(*blueDarkOneTheme()), Qt::Vertical, Qt::LeftToRight},
      {"light, down the side", desktopTheme(*lightTheme()), Qt::Vertical, Qt::LeftToRight},
      {"dark, along the bottom, right to left", desktopTheme(*blueDarkOneTheme()), Qt::Horizontal, Qt::RightToLeft},
  };
  for (const Case& c : cases) {
    applyApplicationTheme(c.theme);
    QScrollBar bar(c.orientation);
    bar.setLayoutDirection(c.direction);
    bar.setRange(0, 1000);
    bar.setPageStep(100);
    // Half way along the range leaves groove on both sides of the handle, whichever way the bar
    // runs.
    bar.setValue(500);
    bar.resize(c.orientation == Qt::Vertical ? QSize(14, 400) : QSize(400, 14));
    const QImage drawn = bar.grab().toImage();
    // `initStyleOption` is protected in `QScrollBar`, so the option is rebuilt here. Its range,
    // page step and value must match those set on the bar, or the rectangles would not be where
    // the grabbed picture has them.
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.orientation = c.orientation;
    option.minimum = 0;
    option.maximum = 1000;
    option.pageStep = 100;
    option.sliderPosition = option.sliderValue = 500;
    option.upsideDown = c.orientation == Qt::Horizontal && c.direction == Qt::RightToLeft;
    if (c.orientation == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
    // Where Fusion lays the bar out, and so where it answers clicks.
    for (auto part : {QStyle::SC_ScrollBarSlider, QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine}) {
      EXPECT_EQ(QApplication::style()->subControlRect(QStyle::CC_ScrollBar, &option, part, &bar),
                fusion->subControlRect(QStyle::CC_ScrollBar, &option, part, &bar))
          << c.name << ", part " << part;
    }
    const QRect handle = QApplication::style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                               QStyle::SC_ScrollBarSlider, &bar);
    const QRect groove = QApplication::style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                               QStyle::SC_ScrollBarGroove, &bar);
    // The window colour is made opaque before the blend, so the result is opaque too and can be
    // compared with a grabbed pixel.
    const Color track = alphaBlend(Color(bar.palette().color(QPalette::Base).rgba()),
                                   Color(bar.palette().color(QPalette::Window).rgba()).withAlpha(0xFF));
    const Color thumb = alphaBlend(c.theme->colors.onSurface.withOpacity(0.22), track);
    EXPECT_EQ(drawn.pixelColor(handle.center()), qcolor(thumb)) << c.name << ": the handle";
    // The groove beyond the handle, on the long axis.
    const QPoint beyond = c.orientation == Qt::Vertical ? QPoint(groove.center().x(), handle.bottom() + 20)
                                                        : QPoint(handle.right() + 20, groove.center().y());
    // A step that left the groove would sample an arrow button or miss the picture, so the point
    // is checked before it is used.
    ASSERT_TRUE(groove.contains(beyond)) << c.name;
    EXPECT_EQ(drawn.pixelColor(beyond), qcolor(track)) << c.name << ": the track";
    // Every pixel opaque: nothing to blend.
    for (int y = 0; y < drawn.height(); ++y) {
      // `ASSERT_EQ` leaves the test at the first translucent pixel; `EXPECT_EQ` could report each
      // of the 5600 pixels of a 14 by 400 bar.
      for (int x = 0; x < drawn.width(); ++x) ASSERT_EQ(drawn.pixelColor(x, y).alpha(), 255) << c.name;
    }
  }
}

// A slider's tick marks are the same whether Fusion drew its groove afresh
// or took it from the pixmap cache: else they change colour between paints.
TEST_F(AppliedThemeTest, ASlidersTickMarksAreTheSameFromAColdOrAWarmCache) {
  const struct Case {
    const char* name;
    std::shared_ptr<const Theme> theme;
  } cases[] = {{"light", desktopTheme(*lightTheme())}, {"dark", desktopTheme(*blueDarkOneTheme())}};
  for (const Case& c : cases) {
    applyApplicationTheme(c.theme);
    QSlider slider(Qt::Horizontal);
    slider.setRange(0, 4);
    slider.setValue(2);
    slider.setTickPosition(QSlider::TicksBelow);
    slider.setTickInterval(1);
    slider.resize(300, 40);
    // The cache is shared by the whole process and may hold a groove from an earlier paint.
    // Cleared here, it is cold for the first grab, which fills it for the second; the order of the
    // two grabs matters.
    QPixmapCache::clear();
    const QImage cold = slider.grab().toImage();
    const QImage warm = slider.grab().toImage();
    EXPECT_EQ(testing::pictureDifference(warm, cold), "") << c.name;
  }
}

// A destroying action's button in the error colours; joined buttons square
// on the side towards their neighbour, in either reading direction; a bold
// line of a text role stays bold when the theme changes.
TEST_F(AppliedThemeTest, DangerJoinedAndWeightedWidgets) {
  const auto theme = desktopTheme(*blueDarkOneTheme());
  applyApplicationTheme(theme);
  {
    QWidget host;
    host.setAutoFillBackground(true);
    auto* button = new QPushButton(QStringLiteral("Delete"), &host);
    markDanger(button);
    button->resize(button->sizeHint());
    host.resize(button->size());
    // 8 below the middle passes under the label and stays within the fill: row 23 in a button 30
    // high.
    EXPECT_EQ(pixelOf(host, QPoint(button->width() / 2, button->height() / 2 + 8)), qcolor(theme->colors.error));
  }
  // `join` names a side by reading direction, while the two flags name sides of the picture. A
  // start button has its neighbour on the right when reading left to right, and on the left when
  // reading right to left.
  struct JoinCase {
    const char* name;
    ButtonJoin join;
    Qt::LayoutDirection direction;
    bool leftSquare;
    bool rightSquare;
  };
  const JoinCase joins[] = {
      {"start, left to right", ButtonJoin::start, Qt::LeftToRight, false, true},
      {"end, left to right", ButtonJoin::end, Qt::LeftToRight, true, false},
      {"start, right to left", ButtonJoin::start, Qt::RightToLeft, true, false},
      {"middle", ButtonJoin::middle, Qt::LeftToRight, true, true},
      {"none", ButtonJoin::none, Qt::LeftToRight, false, false},
  };
  for (const JoinCase& c : joins) {
    QWidget host;
    host.setAutoFillBackground(true);
    host.setLayoutDirection(c.direction);
    auto* button = new QPushButton(QStringLiteral("Send"), &host);
    setButtonKind(button, ButtonKind::filled);
    setButtonJoin(button, c.join);
    button->resize(button->sizeHint());
    host.resize(button->size());
    const QImage image = host.grab().toImage();
    const QColor fill = qcolor(theme->colors.primary);
    // The corner pixel has the fill's colour only where the corner is square; a rounded one shows
    // the window there. Comparing the two truth values checks both outcomes: for "end, left to
    // right" the left corner must be filled and the right one must not.
    EXPECT_EQ(image.pixelColor(0, 0) == fill, c.leftSquare) << c.name;
    EXPECT_EQ(image.pixelColor(image.width() - 1, 0) == fill, c.rightSquare) << c.name;
  }
  QLabel label(QStringLiteral("This action is permanent"));
  setTextRole(&label, TextRole::bodyMedium);
  setTextWeight(&label, QFont::Bold);
  EXPECT_EQ(label.font().weight(), QFont::Bold);
  // Restyling applies the text role again from the new theme, so the weight set on top of it has
  // to be applied again with it.
  applyApplicationTheme(desktopTheme(*lightTheme()));
  EXPECT_EQ(label.font().weight(), QFont::Bold);
}

// An expansion tile's title stands 16 from its start and its chevron 12
// from its end, by the button's direction whatever the application's.
TEST_F(AppliedThemeTest, AnExpansionTilesTitleAndChevronKeepTheirSides) {
  applyApplicationTheme(desktopTheme(*lightTheme()));
  for (const testing::DirectionCase& c : testing::kDirectionCases) {
    testing::ApplicationDirection application(c.application);
    QPushButton tile(QStringLiteral("Raw transaction"));
    markExpansionTile(&tile);
    // A direction set on the widget itself takes precedence over the application's, so the cases
    // where the two differ show which one the style follows.
    tile.setLayoutDirection(c.window);
    tile.resize(400, 40);
    const QImage image = tile.grab().toImage();
    const bool rtl = c.rightToLeft();
    // The tile is split at 200 of its 400 pixels so that title and chevron are measured apart.
    // Right to left, the start half is x 200 to 399 and the end half 0 to 199.
    const QRect start(rtl ? 200 : 0, 0, 200, image.height());
    const QRect end(rtl ? 0 : 200, 0, 200, image.height());
    const testing::InkSpan title = testing::inkSpan(image, start, 6);
    const testing::InkSpan chevron = testing::inkSpan(image, end, 6);
    ASSERT_TRUE(title.found() && chevron.found()) << c.name;
    // Glyphs rarely begin exactly at their origin, so gaps from 14 to 18 are accepted.
    EXPECT_NEAR(testing::startGap(title, image.rect(), rtl), 16, 2) << c.name;
    // The chevron's strokes need not reach the edge of the space it is drawn in, so its ink may
    // lie up to 8 further in than the 12 at which that space ends.
    EXPECT_LE(testing::endGap(chevron, image.rect(), rtl), 20) << c.name;
    EXPECT_GE(testing::endGap(chevron, image.rect(), rtl), 12) << c.name;
  }
}

}  // namespace
}  // namespace qm::ui
