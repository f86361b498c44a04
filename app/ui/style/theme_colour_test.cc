#include "app/ui/style/theme_colour.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/theme/welcome_theme.h"

namespace qm::ui {
namespace {

std::shared_ptr<const Theme> light() {
  static const auto theme = desktopTheme(*lightTheme());
  return theme;
}

std::shared_ptr<const Theme> dark() {
  static const auto theme = desktopTheme(*blueDarkOneTheme());
  return theme;
}

// Starts every case in Blue Dark One and puts it back after.
class ThemeColourTest : public ::testing::Test {
 protected:
  void SetUp() override { applyApplicationTheme(dark()); }
  void TearDown() override { applyApplicationTheme(dark()); }
};

TEST_F(ThemeColourTest, LooksUpTheThemeItIsAskedIn) {
  // The scheme's colours as the two themes give them: Light's primary is
  // 0xFF2F4F4F and its error 0xFFB22222, Blue Dark One's 0xFF4A7BFF and
  // 0xFFFF6B6B.
  struct Case {
    const char* name;
    ThemeColour colour;
    QColor inLight;
    QColor inDark;
  };
  const Case cases[] = {
      {"a scheme role", &ColorScheme::primary, QColor(0x2F, 0x4F, 0x4F), QColor(0x4A, 0x7B, 0xFF)},
      {"another", &ColorScheme::error, QColor(0xB2, 0x22, 0x22), QColor(0xFF, 0x6B, 0x6B)},
      {"at half opacity", ThemeColour(&ColorScheme::error).atOpacity(0.5), QColor(0xB2, 0x22, 0x22, 128),
       QColor(0xFF, 0x6B, 0x6B, 128)},
      {"opaque again", ThemeColour(&ColorScheme::error).atOpacity(0.5).opaque(), QColor(0xB2, 0x22, 0x22),
       QColor(0xFF, 0x6B, 0x6B)},
      {"fixed", ThemeColour::fixed(QColor(1, 2, 3)), QColor(1, 2, 3), QColor(1, 2, 3)},
      {"picked", ThemeColour([](const Theme& t) { return t.isDark() ? QColor(Qt::white) : QColor(Qt::black); }),
       QColor(Qt::black), QColor(Qt::white)},
      {"a token", &DesktopTokens::background, qcolor(DesktopTokens::of(*light()).background),
       qcolor(DesktopTokens::of(*dark()).background)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.colour.of(*light()).rgba(), c.inLight.rgba()) << c.name;
    EXPECT_EQ(c.colour.of(*dark()).rgba(), c.inDark.rgba()) << c.name;
  }
  EXPECT_NE(qcolor(DesktopTokens::of(*light()).background), qcolor(DesktopTokens::of(*dark()).background));
  const ThemeColour none = nullptr;
  EXPECT_FALSE(none);
  EXPECT_FALSE(none.of(*light()).isValid());
  EXPECT_FALSE(none.atOpacity(0.5));
}

TEST_F(ThemeColourTest, AFollowerRunsNowAndOnEveryThemeThatReachesItsWidget) {
  QWidget window;
  QWidget* inside = new QWidget(&window);
  QWidget welcome;
  QWidget* insideWelcome = new QWidget(&welcome);
  applyWindowTheme(&welcome, welcomeTheme());
  std::vector<std::string> calls;
  followTheme(inside, "colour", [&] { calls.push_back(themeOf(inside)->isDark() ? "inside dark" : "inside light"); });
  followTheme(insideWelcome, "colour", [&] { calls.push_back("welcome"); });
  EXPECT_EQ(calls, (std::vector<std::string>{"inside dark", "welcome"}));

  // The application's theme reaches the window without one of its own.
  calls.clear();
  applyApplicationTheme(light());
  EXPECT_EQ(calls, (std::vector<std::string>{"inside light"}));

  // A window's own theme reaches only that window.
  calls.clear();
  applyWindowTheme(&welcome, welcomeTheme());
  EXPECT_EQ(calls, (std::vector<std::string>{"welcome"}));
  calls.clear();
  applyWindowTheme(&window, dark());
  EXPECT_EQ(calls, (std::vector<std::string>{"inside dark"}));
  applyWindowTheme(&window, nullptr);

  // A second call for the slot replaces the first; another slot adds one.
  calls.clear();
  followTheme(inside, "colour", [&] { calls.push_back("replaced"); });
  followTheme(inside, "border", [&] { calls.push_back("border"); });
  calls.clear();
  applyApplicationTheme(dark());
  EXPECT_EQ(calls, (std::vector<std::string>{"replaced", "border"}));

  // Gone with its widget.
  delete inside;
  calls.clear();
  applyApplicationTheme(light());
  EXPECT_TRUE(calls.empty());
}

TEST_F(ThemeColourTest, AFollowerMayDestroyWidgetsThatFollowToo) {
  QWidget window;
  auto* first = new QWidget(&window);
  QPointer<QWidget> second = new QWidget(&window);
  int secondRuns = 0;
  bool destroy = false;
  followTheme(first, "make again", [&] {
    if (destroy && second) delete second.data();
  });
  followTheme(second, "colour", [&] { ++secondRuns; });
  destroy = true;
  applyApplicationTheme(light());
  EXPECT_TRUE(second.isNull());
  EXPECT_EQ(secondRuns, 1);
}

// The colour of the middle pixel of the label's picture.
QColor middleOf(const QLabel& label) {
  const QImage image = label.pixmap().toImage();
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

TEST_F(ThemeColourTest, TheKitsColoursFollowAChangeOfTheme) {
  QWidget window;
  auto* text = new QLabel(QStringLiteral("Muted"), &window);
  // A text role sets its own colour whenever the theme changes or the
  // label is polished: the colour given after it stays.
  setTextRole(text, TextRole::bodyMedium);
  setThemedPalette(text, {{QPalette::WindowText, &ColorScheme::error}});
  auto* styled = new QLabel(QStringLiteral("Card"), &window);
  setThemedStyleSheet(styled, QStringLiteral("QLabel { background: %1; color: %2; }"),
                      {&ColorScheme::primary, &ColorScheme::error});
  auto* filled = new QLabel(&window);
  setThemedPalette(filled, {{QPalette::Window, &ColorScheme::primary}});
  auto* picture = new QLabel(&window);
  // "stop" fills its square, so its middle pixel is the tint.
  IconProvider::setPixmap(picture, "stop", 24, &ColorScheme::primary);
  auto* button = new QPushButton(QStringLiteral("Delete"), &window);
  setButtonColour(button, &ColorScheme::error, &ColorScheme::onError);
  // A new style sheet on a card puts back the palettes its widgets had at
  // their last polish: the card's follower runs after its label's.
  auto* card = new QFrame(&window);
  auto* inCard = new QLabel(QStringLiteral("In the card"), card);
  setTextRole(inCard, TextRole::bodyMedium);
  setThemedPalette(inCard, {{QPalette::WindowText, &ColorScheme::error}});
  setThemedStyleSheet(card, QStringLiteral("QFrame { background: %1; }"), {&ColorScheme::surface});
  window.show();

  for (const auto& theme : {light(), dark(), light()}) {
    applyApplicationTheme(theme);
    QCoreApplication::sendPostedEvents();
    const QColor error = qcolor(theme->colors.error);
    const QColor primary = qcolor(theme->colors.primary);
    const std::string name = theme->isDark() ? "dark" : "light";
    EXPECT_EQ(text->palette().color(QPalette::WindowText), error) << name;
    EXPECT_EQ(styled->styleSheet(), QStringLiteral("QLabel { background: %1; color: %2; }")
                                        .arg(primary.name(QColor::HexArgb), error.name(QColor::HexArgb)))
        << name;
    EXPECT_EQ(filled->palette().color(QPalette::Window), primary) << name;
    EXPECT_EQ(middleOf(*picture).rgb(), primary.rgb()) << name;
    EXPECT_EQ(button->property("qmButtonColour").value<QColor>(), error) << name;
    EXPECT_EQ(inCard->palette().color(QPalette::WindowText), error) << name;
  }
}

TEST_F(ThemeColourTest, APaletteReachesWhatAStyleSheetHolds) {
  // Qt hands a new palette down past a widget with a style sheet (which
  // takes the application's palette, whatever its window's), so that
  // nothing in it would follow a change of theme. The window here keeps
  // the application's theme, or one of its own that is the same.
  for (const bool windowOwnTheme : {false, true}) {
    QWidget window;
    if (windowOwnTheme) applyWindowTheme(&window, dark());
    auto* sheet = new QFrame(&window);
    sheet->setStyleSheet(QStringLiteral("padding: 0px;"));
    auto* label = new QLabel(QStringLiteral("Plain"), sheet);
    window.show();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(label->palette().color(QPalette::WindowText), qcolor(dark()->colors.onSurface)) << windowOwnTheme;
    applyApplicationTheme(light());
    if (windowOwnTheme) applyWindowTheme(&window, light());
    EXPECT_EQ(label->palette().color(QPalette::WindowText), qcolor(light()->colors.onSurface)) << windowOwnTheme;
    applyApplicationTheme(dark());
  }
}

TEST_F(ThemeColourTest, AnIconTakesItsColourWhenItIsDrawn) {
  const QIcon icon = IconProvider::icon("stop", &ColorScheme::primary);
  for (const auto& theme : {light(), dark()}) {
    applyApplicationTheme(theme);
    const QImage image = icon.pixmap(24, 24).toImage();
    EXPECT_EQ(image.pixelColor(12, 12).rgb(), qcolor(theme->colors.primary).rgb()) << theme->isDark();
  }
}

}  // namespace
}  // namespace qm::ui
