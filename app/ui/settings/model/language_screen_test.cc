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
    LanguageScreen::choose(*locale, tag ? std::optional<l10n::Locale>(l10n::Locale::parse(*tag)) : std::nullopt);
    loop->runUntilIdle();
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

}  // namespace language_screen_test
}  // namespace qm::ui
