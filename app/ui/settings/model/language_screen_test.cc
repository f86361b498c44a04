#include "app/ui/settings/model/language_screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"

namespace qm::ui {
namespace language_screen_test {

// The application's language over preferences in memory, on a device that
// prefers the given languages.
struct LanguageRig {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<host::InMemoryPreferences> preferences;
  std::unique_ptr<l10n::AppLocale> locale;
  std::unique_ptr<LanguageScreen> screen;
  int changes = 0;

  LanguageRig(std::vector<std::string> device, std::optional<std::string> stored) {
    host::PreferenceMap initial;
    if (stored) initial.emplace("app_locale", *stored);
    preferences = std::make_shared<host::InMemoryPreferences>(initial);
    locale = std::make_unique<l10n::AppLocale>(preferences, [device] { return device; });
    loop->runUntilComplete(locale->load());
    screen = std::make_unique<LanguageScreen>(*locale, [this] { return l10n::Formats::of(*locale); });
    screen->addListener([this] { ++changes; });
  }
  std::vector<std::string> checked() const {
    std::vector<std::string> out;
    for (const LanguageRow& row : screen->rows()) {
      if (row.checked) out.push_back(row.locale ? row.locale->tag() : "device");
    }
    return out;
  }
  std::optional<std::string> stored() const { return preferences->getString("app_locale"); }
  void choose(std::optional<std::string> tag) {
    Future<void> choosing =
        screen->choose(tag ? std::optional<l10n::Locale>(l10n::Locale::parse(*tag)) : std::nullopt);
    loop->runUntilComplete(choosing);
  }
};

TEST(LanguageScreenTest, RowsChecksAndChoices) {
  struct Case {
    const char* name;
    std::vector<std::string> device;
    std::optional<std::string> stored;
    std::optional<std::string> choose;  // "device" for the device row
    std::vector<std::string> checked;
    std::optional<std::string> storedAfter;
    std::string current;
    std::string deviceSubtitle;
  };
  const Case cases[] = {
      {"no choice: the device row is checked and names the device's language", {"ja-JP", "en-US"}, std::nullopt,
       std::nullopt, {"device"}, std::nullopt, "ja", "日本語"},
      {"a device language outside the list resolves to English", {"fr-FR"}, std::nullopt, std::nullopt, {"device"},
       std::nullopt, "en", "English"},
      {"a stored choice is checked", {"en-US"}, "pt-BR", std::nullopt, {"pt-BR"}, "pt-BR", "pt-BR", "English"},
      {"choosing the device row removes the stored language", {"th-TH"}, "ko", "device", {"device"}, std::nullopt,
       "th", "ไทย"},
      {"choosing a language stores it and applies it at once", {"en-US"}, std::nullopt, "ar", {"ar"}, "ar", "ar",
       "English"},
      {"choosing the chosen row sets it again", {"en-US"}, "es", "es", {"es"}, "es", "es", "English"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LanguageRig rig(c.device, c.stored);
    if (c.choose) rig.choose(*c.choose == "device" ? std::nullopt : c.choose);
    EXPECT_EQ(rig.checked(), c.checked);
    EXPECT_EQ(rig.stored(), c.storedAfter);
    EXPECT_EQ(rig.locale->current().tag(), c.current);
    EXPECT_EQ(rig.screen->rows()[0].subtitle, c.deviceSubtitle);
  }
}

TEST(LanguageScreenTest, TheListFollowsTheSupportedOrderWithNativeNames) {
  LanguageRig rig({"en-US"}, std::nullopt);
  std::vector<std::string> titles;
  for (const LanguageRow& row : rig.screen->rows()) titles.push_back(row.title);
  const std::vector<std::string> expected = {
      "Device language", "English", "Afrikaans", "简体中文", "العربية", "Bahasa Indonesia", "Português (Brasil)",
      "Español (Latinoamérica)", "ไทย", "हिन्दी", "اردو", "한국어", "日本語", "Tiếng Việt", "isiZulu", "isiXhosa"};
  EXPECT_EQ(titles, expected);
  EXPECT_EQ(rig.screen->title(), "Language");
  EXPECT_EQ(rig.screen->note(),
            "The language of the app's text. Dates and numbers are written as this language writes them in your "
            "device's region, with the same digits everywhere in the app.");
  const int before = rig.changes;
  rig.choose("ja");
  EXPECT_GT(rig.changes, before) << "the page rebuilds when the choice changes";
  EXPECT_EQ(rig.screen->title(), "言語") << "the page's own words follow the language";
}

// A choice the preferences refuse: the page says so in its own language,
// and nothing changes (the checked row, the language in use, what is
// stored); the next choice that is stored clears the line.
TEST(LanguageScreenTest, AChoiceThatCannotBeStoredSaysSoAndChangesNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> choose;  // none: the device row
    std::vector<std::string> checked;
    std::string current;
    std::string failure;
  };
  const Case cases[] = {
      {"English in an Arabic window", "ar", "en", {"ar"}, "ar", "تعذّر حفظ اللغة، لذا بقيت كما كانت."},
      {"a language over the device's", std::nullopt, "ja", {"device"}, "en",
       "The language could not be saved, so it was not changed."},
      {"the device's over a language", "ja", std::nullopt, {"ja"}, "ja", "言語を保存できなかったため、変更していません。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LanguageRig rig({"en-US"}, c.stored);
    EXPECT_EQ(rig.screen->failure(), std::nullopt);
    rig.preferences->failWritesOf("app_locale", "disk full");
    const int before = rig.changes;
    rig.choose(c.choose);
    EXPECT_EQ(rig.screen->failure(), c.failure);
    EXPECT_GT(rig.changes, before) << "the page shows the line";
    EXPECT_EQ(rig.checked(), c.checked);
    EXPECT_EQ(rig.locale->current().tag(), c.current);
    EXPECT_EQ(rig.stored(), c.stored);

    rig.preferences->clearFailures();
    rig.choose(c.choose);
    EXPECT_EQ(rig.screen->failure(), std::nullopt) << "a choice that is stored clears the line";
    EXPECT_EQ(rig.stored(), c.choose);
  }
}

// Applying a choice rebuilds what shows it: a listener of the choice may
// destroy the page, and with it this screen, while the others are told.
// The choice is still stored and applied, and nothing of the screen is
// used after it is gone (the sanitizers would say so).
TEST(LanguageScreenTest, APageThatARebuildDestroysIsNotToldAfterItIsGone) {
  LanguageRig rig({"en-US"}, "ar");
  int rebuilds = 0;
  // Added before the page's own listener, as the window's root is.
  rig.locale->override().addListener([&] {
    ++rebuilds;
    rig.screen.reset();
  });
  // The page made again in the new language, as the rebuild makes it.
  rig.screen = std::make_unique<LanguageScreen>(*rig.locale, [&rig] { return l10n::Formats::of(*rig.locale); });
  int told = 0;
  rig.screen->addListener([&] { ++told; });
  Future<void> choosing = rig.screen->choose(l10n::Locale::parse("en"));
  rig.loop->runUntilComplete(choosing);
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(rig.screen, nullptr);
  EXPECT_EQ(told, 0) << "the page was gone before its turn";
  EXPECT_EQ(rig.stored(), "en");
  EXPECT_EQ(rig.locale->current().tag(), "en");
}

}  // namespace language_screen_test
}  // namespace qm::ui
