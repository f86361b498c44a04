/*
 * Runs ThemeManager against in-memory preferences on a virtual event loop and checks the theme,
 * the console lines, the notifications and the stored text. Each test starts a manager through
 * startManager, which collects the lines printed during start-up; the tests that look at later
 * output open a capture of their own afterwards. Saves are started without being awaited, so tests
 * that look at the result of a write first let the loop run until idle.
 */
#include "app/ui/theme/theme_manager.h"

#include <gtest/gtest.h>

#include "app/models/console_line.h"
#include "app/ui/theme/theme_assets.h"
#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"

namespace qm::ui {
namespace {

// What a start leaves behind: the manager and the console lines printed while it loaded the saved
// choice.
struct ManagerRun {
  std::shared_ptr<ThemeManager> manager;
  std::vector<std::string> lines;
};

ManagerRun startManager(EventLoop& loop, std::shared_ptr<host::Preferences> preferences,
                        ThemeManager::AssetReader assets = nullptr) {
  // Lives only for this call, so lines printed later belong to whichever capture the test opens
  // itself.
  app::ConsoleCapture console;
  auto manager = loop.runUntilComplete(ThemeManager::init(std::move(preferences), std::move(assets)));
  return {manager, console.lines()};
}

// A store content with just the theme entry, holding the text exactly as given, so that malformed
// values can be tried too.
host::PreferenceMap choice(std::string text) { return {{ThemeManager::kPreferenceKey, std::move(text)}}; }

TEST(ThemeManager, SavedChoiceAtStart) {
  auto loop = EventLoop::createVirtual();
  struct Case {
    const char* name;
    host::PreferenceMap stored;
    std::optional<BuiltInTheme> builtIn;  // none: the pack is in use
    std::vector<std::string> lines;
  };
  const std::string packPath(kThemePackAsset);
  // The silent cases and the printing ones are told apart by the last column. "RetroDark" matches
  // neither the enumeration name "retroDark" nor the display name "Retro Dark", which shows that
  // ids are compared exactly; it falls back without a line. A wrong JSON shape, a wrong kind of id
  // or an unreadable asset falls back with one.
  const Case cases[] = {
      {"no entry", {}, BuiltInTheme::blueDarkOne, {}},
      {"an enumeration name", choice(R"({"type":"builtin","id":"retroLight"})"), BuiltInTheme::retroLight, {}},
      {"a display name", choice(R"({"type":"builtin","id":"Retro Dark"})"), BuiltInTheme::retroDark, {}},
      {"neither name", choice(R"({"type":"builtin","id":"RetroDark"})"), BuiltInTheme::blueDarkOne, {}},
      {"custom without id", choice(R"({"type":"custom"})"), BuiltInTheme::blueDarkOne, {}},
      {"an unknown type", choice(R"({"type":"system","id":"light"})"), BuiltInTheme::blueDarkOne, {}},
      {"a null id", choice(R"({"type":"builtin","id":null})"), BuiltInTheme::blueDarkOne, {}},
      {"a JSON list",
       choice(R"([{"type":"builtin","id":"light"}])"),
       BuiltInTheme::blueDarkOne,
       {"Error loading saved theme preference: expected map for \"selected_theme\", got list"}},
      {"text that is not JSON",
       choice("light"),
       BuiltInTheme::blueDarkOne,
       {"Error loading saved theme preference: FormatException: Invalid JSON: syntax error while parsing value - "
        "invalid literal; last read: 'l' (at character 0)"}},
      {"an id of another kind",
       choice(R"({"type":"builtin","id":3})"),
       BuiltInTheme::blueDarkOne,
       {"Error loading saved theme preference: expected text for \"id\", got int"}},
      {"the pack", choice(R"({"type":"custom","id":"assets/themes/cyber_glow.json"})"), std::nullopt, {}},
      {"a custom id that is no compiled-in asset",
       choice(R"({"type":"custom","id":"assets/themes/aurora.json"})"),
       BuiltInTheme::blueDarkOne,
       {"Error loading saved theme preference: Unable to load asset: \"assets/themes/aurora.json\"."}},
      {"a custom id naming the pack's file on disk",
       choice(R"({"type":"custom","id":"resources/themes/cyber_glow.json"})"),
       BuiltInTheme::blueDarkOne,
       {"Error loading saved theme preference: Unable to load asset: \"resources/themes/cyber_glow.json\"."}},
  };
  for (const Case& c : cases) {
    // A fresh store and manager per case keep one case's choice out of the next; only the loop is
    // shared.
    auto preferences = std::make_shared<host::InMemoryPreferences>(c.stored);
    ManagerRun run = startManager(*loop, preferences);
    EXPECT_EQ(run.lines, c.lines) << c.name;
    EXPECT_EQ(run.manager->currentBuiltIn(), c.builtIn) << c.name;
    if (c.builtIn) {
      // Compares shared pointers, so it holds only when the manager uses the very object that
      // builtInThemeData returns, not an equal copy.
      EXPECT_EQ(run.manager->currentTheme(), builtInThemeData(*c.builtIn)) << c.name;
      EXPECT_EQ(run.manager->userTheme(), nullptr) << c.name;
      EXPECT_EQ(run.manager->userThemeId(), std::nullopt) << c.name;
    } else {
      // Must be an ASSERT because the next line dereferences the pack; a failure ends the whole
      // test, including the cases after it.
      ASSERT_NE(run.manager->userTheme(), nullptr) << c.name;
      EXPECT_EQ(run.manager->userTheme()->name, "Cyber Glow") << c.name;
      EXPECT_EQ(run.manager->userThemeId(), packPath) << c.name;
    }
    // The saved value is read, never removed or rewritten.
    EXPECT_EQ(preferences->getString(ThemeManager::kPreferenceKey),
              c.stored.empty() ? std::nullopt
                               : std::optional<std::string>(std::get<std::string>(c.stored.begin()->second)))
        << c.name;
  }
}

TEST(ThemeManager, AStoreThatCannotBeReadLeavesBlueDarkOne) {
  auto loop = EventLoop::createVirtual();
  // The stored choice is light, not the default, so a read that wrongly succeeded would show up in
  // the last check.
  auto preferences = std::make_shared<host::InMemoryPreferences>(choice(R"({"type":"builtin","id":"light"})"));
  // Has to be set before the manager starts, since init does the reading.
  preferences->failReadsOf(ThemeManager::kPreferenceKey, "disk gone");
  ManagerRun run = startManager(*loop, preferences);
  ASSERT_EQ(run.lines.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // wording after the prefix is left open.
  EXPECT_EQ(run.lines[0].rfind("Error loading saved theme preference: PreferencesException: ", 0), 0u)
      << run.lines[0];
  EXPECT_EQ(run.manager->currentBuiltIn(), BuiltInTheme::blueDarkOne);
}

TEST(ThemeManager, SetBuiltInStoresTheChoiceAndTellsOnce) {
  auto loop = EventLoop::createVirtual();
  auto preferences = std::make_shared<host::InMemoryPreferences>();
  ManagerRun run = startManager(*loop, preferences);
  int told = 0;
  run.manager->addListener([&] { ++told; });
  app::ConsoleCapture console;
  run.manager->setBuiltIn(BuiltInTheme::light);
  // Checked before the loop runs again: listeners are told inside setBuiltIn itself, not when the
  // save finishes.
  EXPECT_EQ(told, 1);
  EXPECT_EQ(run.manager->currentTheme(), lightTheme());
  // Lets the started write finish; the store is looked at only after this.
  loop->runUntilIdle();
  // Compares the whole text, so the order "type" then "id" is part of what is checked.
  EXPECT_EQ(preferences->getString(ThemeManager::kPreferenceKey), R"({"type":"builtin","id":"light"})");
  EXPECT_EQ(run.manager->currentBuiltIn(), BuiltInTheme::light);
  EXPECT_TRUE(console.lines().empty());
}

TEST(ThemeManager, AFailedSaveKeepsTheThemeInUse) {
  auto loop = EventLoop::createVirtual();
  auto preferences = std::make_shared<host::InMemoryPreferences>();
  preferences->failWritesOf(ThemeManager::kPreferenceKey, "read-only");
  ManagerRun run = startManager(*loop, preferences);
  app::ConsoleCapture console;
  run.manager->setBuiltIn(BuiltInTheme::retroDark);
  loop->runUntilIdle();
  // Guards the index below, and also shows that a failed write is reported once.
  ASSERT_EQ(console.lines().size(), 1u);
  EXPECT_EQ(console.lines()[0].rfind("Error saving theme preference: PreferencesException: ", 0), 0u)
      << console.lines()[0];
  EXPECT_EQ(run.manager->currentBuiltIn(), BuiltInTheme::retroDark);
  // The theme changed although the store has no entry, so the choice would not survive a restart.
  EXPECT_FALSE(preferences->containsKey(ThemeManager::kPreferenceKey));
}

TEST(ThemeManager, APackAppliedThenABuiltInTheme) {
  auto loop = EventLoop::createVirtual();
  auto preferences = std::make_shared<host::InMemoryPreferences>();
  ManagerRun run = startManager(*loop, preferences);
  int told = 0;
  run.manager->addListener([&] { ++told; });
  app::ConsoleCapture console;
  // Completes the loading only; the save it starts is finished by the runUntilIdle that follows.
  loop->runUntilComplete(run.manager->loadAndApplyUserThemeFromAsset());
  loop->runUntilIdle();
  EXPECT_TRUE(console.lines().empty());
  // Applied, then recorded as the choice: two notifications.
  EXPECT_EQ(told, 2);
  ASSERT_NE(run.manager->userTheme(), nullptr);
  EXPECT_EQ(run.manager->userTheme()->name, "Cyber Glow");
  EXPECT_EQ(run.manager->userThemeId(), std::string(kThemePackAsset));
  EXPECT_EQ(run.manager->currentBuiltIn(), std::nullopt);
  // Traces one colour through the pack: "#00E5FF" has six digits and no alpha, so hexToColor puts
  // ff in front and gives 0xFF00E5FF.
  EXPECT_EQ(run.manager->currentTheme()->colors.primary, Color(0xFF00E5FF));
  EXPECT_EQ(preferences->getString(ThemeManager::kPreferenceKey),
            R"({"type":"custom","id":"assets/themes/cyber_glow.json"})");

  run.manager->setBuiltIn(BuiltInTheme::retroDark);
  loop->runUntilIdle();
  // Two from the pack plus one from setBuiltIn.
  EXPECT_EQ(told, 3);
  EXPECT_EQ(run.manager->currentBuiltIn(), BuiltInTheme::retroDark);
  EXPECT_EQ(run.manager->userTheme(), nullptr);
  // The pack's id stays; it counts only while a pack is in use.
  EXPECT_EQ(run.manager->userThemeId(), std::string(kThemePackAsset));
  EXPECT_EQ(preferences->getString(ThemeManager::kPreferenceKey), R"({"type":"builtin","id":"retroDark"})");
}

TEST(ThemeManager, APackThatFailsChangesNothing) {
  auto loop = EventLoop::createVirtual();
  // Differs from the default theme, so the checks below can tell "left as it was" from "reset to
  // Blue Dark One".
  const std::string stored = R"({"type":"builtin","id":"retroLight"})";
  struct Case {
    const char* name;
    ThemeManager::AssetReader assets;
    std::string line;
  };
  // Each case fails at a later or earlier stage: building the theme, reading the pack's fields, or
  // reading the asset. In the second case the colour scheme is empty as well, but "isDark" is read
  // first and so gives the message.
  const Case cases[] = {
      {"a colour text that does not parse",
       [](std::string_view) {
         std::string pack(loadThemeAsset(kThemePackAsset));
         // The 9 characters replaced are the seven of the colour and its two quotes, so the text
         // stays valid JSON and only the colour is wrong.
         pack.replace(pack.find("\"#00E5FF\""), 9, "\"red\"");
         return pack;
       },
       "Error loading user theme from JSON string: FormatException: Invalid radix-16 number: \"red\""},
      {"no isDark",
       [](std::string_view) { return std::string(R"({"name":"x","colorScheme":{}})"); },
       "Error loading user theme from JSON string: expected bool for \"isDark\", got nothing (key absent)"},
      {"a missing asset",
       [](std::string_view path) -> std::string { throw AssetError(std::string(path)); },
       "Error loading user theme from asset 'assets/themes/cyber_glow.json': Unable to load asset: "
       "\"assets/themes/cyber_glow.json\"."},
  };
  for (const Case& c : cases) {
    auto preferences = std::make_shared<host::InMemoryPreferences>(choice(stored));
    // The stored choice is built-in, so start-up does not call the failing reader; it is first
    // used by the load below.
    ManagerRun run = startManager(*loop, preferences, c.assets);
    int told = 0;
    run.manager->addListener([&] { ++told; });
    app::ConsoleCapture console;
    loop->runUntilComplete(run.manager->loadAndApplyUserThemeFromAsset());
    loop->runUntilIdle();
    EXPECT_EQ(console.lines(), std::vector<std::string>{c.line}) << c.name;
    EXPECT_EQ(told, 0) << c.name;
    EXPECT_EQ(run.manager->currentBuiltIn(), BuiltInTheme::retroLight) << c.name;
    EXPECT_EQ(run.manager->userTheme(), nullptr) << c.name;
    EXPECT_EQ(run.manager->userThemeId(), std::nullopt) << c.name;
    EXPECT_EQ(preferences->getString(ThemeManager::kPreferenceKey), stored) << c.name;
  }
}

TEST(ThemeManager, APackTextIsAppliedOrLeavesTheThemeAlone) {
  auto loop = EventLoop::createVirtual();
  ManagerRun run = startManager(*loop, std::make_shared<host::InMemoryPreferences>());
  int told = 0;
  run.manager->addListener([&] { ++told; });
  {
    // Ends with this block, before the second capture opens, so the failure line is not counted
    // against the successful load.
    app::ConsoleCapture console;
    // Valid JSON of the wrong shape: it gets past decoding and fails at the check for a map.
    loop->runUntilComplete(run.manager->loadAndApplyUserThemeFromJsonString("[1, 2]"));
    EXPECT_EQ(console.lines(), std::vector<std::string>{
                                   "Error loading user theme from JSON string: expected map for the theme pack, got list"});
    EXPECT_EQ(told, 0);
    EXPECT_EQ(run.manager->currentTheme(), blueDarkOneTheme());
  }
  app::ConsoleCapture console;
  loop->runUntilComplete(run.manager->loadAndApplyUserThemeFromJsonString(std::string(loadThemeAsset(kThemePackAsset))));
  EXPECT_TRUE(console.lines().empty());
  // One notification here against two for the asset, because no id is recorded afterwards.
  EXPECT_EQ(told, 1);
  ASSERT_NE(run.manager->userTheme(), nullptr);
  // Applying a text records no choice.
  EXPECT_EQ(run.manager->userThemeId(), std::nullopt);
}

TEST(ThemeManager, ListenersMayLeaveWhileBeingTold) {
  auto loop = EventLoop::createVirtual();
  ManagerRun run = startManager(*loop, std::make_shared<host::InMemoryPreferences>());
  int first = 0;
  int second = 0;
  std::uint64_t secondId = 0;
  // Captures secondId by reference, since that listener is registered only afterwards; the id is
  // set by the time setBuiltIn notifies.
  run.manager->addListener([&] {
    ++first;
    run.manager->removeListener(secondId);
  });
  secondId = run.manager->addListener([&] { ++second; });
  run.manager->setBuiltIn(BuiltInTheme::light);
  loop->runUntilIdle();
  EXPECT_EQ(first, 1);
  // Removal counts within the same round: the first listener runs first, and the second is then no
  // longer called.
  EXPECT_EQ(second, 0);
}

}  // namespace
}  // namespace qm::ui
