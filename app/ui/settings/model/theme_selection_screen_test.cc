/*
 * Checks the appearance page's model against a real `ThemeManager` over in-memory preferences. One
 * table runs a choice on a fresh rig and compares the selected rows and, where it is fixed, the
 * number of notices from the manager. The second test looks at what the rows carry and feeds
 * broken pack assets through the same loader that the shipped pack uses.
 */
#include "app/ui/settings/model/theme_selection_screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/models/console_line.h"
#include "app/ui/theme/theme_assets.h"
#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace theme_selection_screen_test {

inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// A manager and a screen on a virtual loop. Members are destroyed in reverse order, so the screen
// goes first and can still remove its listener, and the loop goes last.
struct ThemeRig {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  app::ConsoleCapture console;
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  std::shared_ptr<ThemeManager> manager = std::make_shared<ThemeManager>(preferences);
  std::unique_ptr<ThemeSelectionScreen> screen;
  int notified = 0;

  explicit ThemeRig(std::function<std::optional<ThemePackPreview>()> pack = nullptr) {
    // Counts the manager's own notices, not those the screen passes on, so the figure shows
    // whether a choice reached the manager and changed something.
    manager->addListener([this] { ++notified; });
    screen = std::make_unique<ThemeSelectionScreen>(ThemeSelectionScreen::Deps{manager, std::move(pack), english});
  }
  // Gathers the selected rows of both sections into one list, so a single comparison also catches
  // two rows selected at once. The pack is entered as "pack", which keeps the tables free of its
  // real name.
  std::vector<std::string> selected() const {
    std::vector<std::string> out;
    for (const ThemeRow& row : screen->builtInRows()) {
      if (row.selected) out.push_back(row.name);
    }
    if (screen->packRow().selected) out.push_back("pack");
    return out;
  }
};

TEST(ThemeSelectionScreenTest, RowsSelectionAndChoices) {
  struct Case {
    const char* name;
    std::function<void(ThemeRig&)> act;
    std::vector<std::string> selected;
    // How often the manager told its listeners; -1: not checked here.
    int notified;
  };
  const Case cases[] = {
      {"Blue Dark One is in use at first", [](ThemeRig&) {}, {"Blue Dark One"}, 0},
      {"choosing a built-in theme applies it", [](ThemeRig& r) { r.screen->chooseBuiltIn(BuiltInTheme::light); },
       {"Light"}, 1},
      {"the selected row does nothing", [](ThemeRig& r) { r.screen->chooseBuiltIn(BuiltInTheme::blueDarkOne); },
       {"Blue Dark One"}, 0},
      {"the pack applied selects its row only",
       [](ThemeRig& r) {
         Future<void> applied = r.screen->choosePack();
         // Applying the pack is asynchronous; the selection is compared only after the future has
         // completed.
         r.loop->runUntilComplete(applied);
         EXPECT_EQ(r.manager->userThemeId(), std::optional<std::string>(std::string(kThemePackAsset)));
       },
       {"pack"}, -1},
      {"choosing the applied pack again does nothing",
       [](ThemeRig& r) {
         Future<void> applied = r.screen->choosePack();
         r.loop->runUntilComplete(applied);
         // The first application may notify any number of times, so the count is taken after it
         // and only the second choice is measured against it.
         const int before = r.notified;
         Future<void> again = r.screen->choosePack();
         r.loop->runUntilComplete(again);
         EXPECT_EQ(r.notified, before);
       },
       {"pack"}, -1},
      {"a built-in theme after the pack",
       [](ThemeRig& r) {
         Future<void> applied = r.screen->choosePack();
         r.loop->runUntilComplete(applied);
         r.screen->chooseBuiltIn(BuiltInTheme::retroDark);
       },
       {"Retro Dark"}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, so a theme applied in one does not become the starting point of the
    // next.
    ThemeRig rig;
    c.act(rig);
    rig.loop->runUntilIdle();
    EXPECT_EQ(rig.selected(), c.selected);
    // The cases that apply the pack carry -1, since their number of notices is not part of what is
    // checked.
    if (c.notified >= 0) {
      EXPECT_EQ(rig.notified, c.notified);
    }
  }
}

TEST(ThemeSelectionScreenTest, TheRowsCarryTheirThemesAndAFailedPackLeavesAnEmptyRow) {
  ThemeRig rig;
  const std::vector<ThemeRow> rows = rig.screen->builtInRows();
  // Stops the test here on a wrong count, because the lines below index the rows up to 3.
  ASSERT_EQ(rows.size(), 4u);
  const std::vector<std::string> names = {rows[0].name, rows[1].name, rows[2].name, rows[3].name};
  EXPECT_EQ(names, (std::vector<std::string>{"Blue Dark One", "Retro Dark", "Retro Light", "Light"}));
  EXPECT_EQ(rows[0].brightness, "Dark");
  EXPECT_EQ(rows[3].brightness, "Light");
  for (const ThemeRow& row : rows) EXPECT_NE(row.theme, nullptr) << row.name;
  const ThemeRow pack = rig.screen->packRow();
  EXPECT_FALSE(pack.name.empty()) << "the shipped pack reads";
  EXPECT_NE(pack.theme, nullptr);
  // Equal addresses show that both calls return the same stored object and not two equal previews.
  EXPECT_EQ(&shippedThemePackPreview(), &shippedThemePackPreview()) << "read once per run";

  struct Broken {
    const char* name;
    ThemeManager::AssetReader read;
  };
  // One failure for each stage of the loader: the read throws, the decoding fails, and the decoded
  // value is a list where a map is needed.
  const Broken broken[] = {
      {"a missing asset", [](std::string_view) -> std::string { throw StateError("no asset"); }},
      {"bad JSON", [](std::string_view) { return std::string("{not json"); }},
      {"not an object", [](std::string_view) { return std::string("[1,2]"); }},
  };
  for (const Broken& b : broken) {
    EXPECT_EQ(loadThemePackPreview(b.read).has_value(), false) << b.name;
    // The screen gets the failing loader as its pack source, which shows that the failure ends as
    // an empty row and does not escape from `packRow`.
    ThemeRig failing([read = b.read] { return loadThemePackPreview(read); });
    const ThemeRow row = failing.screen->packRow();
    EXPECT_TRUE(row.name.empty()) << b.name;
    EXPECT_EQ(row.theme, nullptr) << b.name;
    EXPECT_TRUE(row.brightness.empty()) << b.name;
  }
  EXPECT_EQ(rig.screen->title(), "Appearance");
  EXPECT_EQ(rig.screen->builtInLabel(), "Built-in themes");
  EXPECT_EQ(rig.screen->customLabel(), "Custom themes");
}

}  // namespace theme_selection_screen_test
}  // namespace qm::ui
