// The language chosen on Settings → Language in the program's window is
// kept: clicked on the page itself, over and over between languages of
// either direction and the device's own, each choice is in the preferences
// file on disk once the window shows it, a later write of another
// preference (the window's frame) keeps it, and the next start opens in it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QPushButton>

#include "app/l10n/app_locale.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/main_window.h"
#include "app/ui/root/app_root_model.h"
#include "app/ui/root/language_test_support.h"
#include "app/ui/root/root_test_support.h"
#include "app/ui/root/root_views.h"
#include "app/ui/shell/chrome_row.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/model/window_frames.h"
#include "app/ui/testing/ui_test_environment.h"
#include "app/ui/testing/wait_until.h"
#include "platform/host/preferences.h"

namespace qm::ui {
namespace language_choice_root_test {

// The preferences as the file on disk holds them now.
host::PreferenceMap onDisk(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return host::JsonFilePreferences::decode(text.str());
}

std::optional<std::string> storedLanguage(const std::filesystem::path& path) {
  const host::PreferenceMap values = onDisk(path);
  auto found = values.find(l10n::AppLocale::kPreferenceKey);
  if (found == values.end()) return std::nullopt;
  const auto* text = std::get_if<std::string>(&found->second);
  return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

// A click on the widget's middle, as a person makes it.
void click(QWidget* widget) {
  QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

ChromeRow* categoryRow(QWidget& window, const char* id) {
  for (ChromeRow* row : window.findChildren<ChromeRow*>()) {
    if (row->property("categoryId").toString() == QLatin1String(id) && row->isVisible()) return row;
  }
  return nullptr;
}

TEST(LanguageChoiceRoot, EveryChoiceOnThePageIsStoredOnDiskAndKeptByTheNextWrite) {
  app::testing::StartupRig rig(&testing::uiLoop());
  testing::prepareReturningStart(rig);
  rig.make();
  const std::filesystem::path file = rig.root.path() + "/preferences.json";
  std::shared_ptr<host::JsonFilePreferences> preferences = rig.run(host::JsonFilePreferences::open(file));
  l10n::AppLocale locale{preferences, [] { return std::vector<std::string>{"en-US"}; }};
  rig.run(locale.load());
  QtLocaleListener direction(locale);
  AppRootModel model(*rig.controller, AppRootModel::Hooks{}, &locale.override());
  model.setAppLocale(&locale);
  {
    MainWindow window(SnackQueue::create());
    const testing::OpenedApplication opened = testing::openApplication(window, model, 1280, 800);
    ASSERT_TRUE(opened.reached);
    ASSERT_NE(opened.shell, nullptr);
    opened.shell->shellModel().go("settings");
    testing::settleLanguage();
    ChromeRow* languageRow = categoryRow(window, "language");
    ASSERT_NE(languageRow, nullptr);
    click(languageRow);
    testing::settleLanguage();

    // Either direction, the device's own (English here), a choice made
    // twice, and back: many rounds, so that a fault that strikes by chance
    // strikes.
    const std::vector<std::optional<std::string>> order = {"ar", "en", "ja", std::nullopt, "ur", "en", "ar",
                                                           "ar", std::nullopt, "zh", "ar", "pt-BR"};
    int frame = 0;
    for (int round = 0; round < 4; ++round) {
      for (const std::optional<std::string>& choice : order) {
        const std::string name = choice.value_or("device");
        SCOPED_TRACE("round " + std::to_string(round) + ", " + name);
        QPushButton* row = window.findChild<QPushButton*>(QString::fromStdString("language-" + name));
        ASSERT_NE(row, nullptr) << "the Language page is shown";
        click(row);
        const std::string expected = choice.value_or("en");
        EXPECT_TRUE(testing::waitUntil([&] { return locale.current().tag() == expected; }))
            << "the window turned to " << expected;
        EXPECT_TRUE(testing::waitUntil([&] { return storedLanguage(file) == choice; }))
            << "the file holds the choice";
        testing::settleLanguage();
        EXPECT_EQ(locale.override().value() ? std::optional<std::string>(locale.override().value()->tag())
                                            : std::nullopt,
                  choice);
        EXPECT_EQ(QGuiApplication::layoutDirection(),
                  expected == "ar" || expected == "ur" ? Qt::RightToLeft : Qt::LeftToRight);
        // The window's frame is written as the window moves: the whole file
        // again, from what the store holds.
        rig.run(preferences->setString(std::string(kMainWindowFrameKey),
                                       savedFrameText(SavedFrame{FrameRect{10, 10, 1200.0 + (++frame % 7), 800}, false})));
        EXPECT_EQ(storedLanguage(file), choice) << "a later write keeps the choice";
      }
    }
  }
  rig.run(rig.controller->shutdown());

  // The next start reads the file and opens in the last choice.
  std::shared_ptr<host::JsonFilePreferences> reopened = rig.run(host::JsonFilePreferences::open(file));
  l10n::AppLocale next{reopened, [] { return std::vector<std::string>{"en-US"}; }};
  rig.run(next.load());
  EXPECT_EQ(next.current().tag(), "pt-BR");
  QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}

}  // namespace language_choice_root_test
}  // namespace qm::ui
