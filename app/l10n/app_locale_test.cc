// The language choice: load with stored choices and device lists, set, the
// basic resolution step by step, native names and the catalogue of the
// current locale.

#include "app/l10n/app_locale.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/l10n/app_localizations.h"
#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"

namespace qm::l10n {
namespace {

using host::InMemoryPreferences;
using host::PreferenceMap;

// Tags are parsed without being checked against the supported list, so the tables can use any
// script or country.
std::vector<Locale> locales(std::initializer_list<const char*> tags) {
  std::vector<Locale> out;
  for (const char* tag : tags) out.push_back(Locale::parse(tag));
  return out;
}

class AppLocaleTest : public ::testing::Test {
 protected:
  // No value leaves the key out, whereas an empty string stores the key with empty text. The load
  // table has a row for each, and both must end up following the device.
  std::shared_ptr<InMemoryPreferences> preferences(std::optional<std::string> stored) {
    PreferenceMap values;
    if (stored) values["app_locale"] = *stored;
    return std::make_shared<InMemoryPreferences>(values);
  }

  // The futures of load() and set() are driven to completion on this loop, one after another, so a
  // test can also look at the state before a future has finished.
  std::unique_ptr<EventLoop> loop_ = EventLoop::createVirtual();
};

// Each row gives the stored text and the device's languages, then the override, language,
// formatting locale and catalogue expected after load(). A stored text that names no supported
// locale must lead to the same result as none.
TEST_F(AppLocaleTest, LoadTable) {
  struct Case {
    std::optional<std::string> stored;
    std::vector<std::string> device;
    std::optional<std::string> override;  // its tag
    std::string current;                  // its tag
    std::string formatting;               // the formatting locale's name
    std::string catalogue;                // strings().localeName()
  };
  // In the "zh" row the device's zh-Hans-CN supplies CN and its script is dropped, giving zh_CN.
  // In the rows starting with es-MX the first Spanish entry supplies the country, so es-ES does
  // not. The pt-PT row resolves to pt-BR and keeps that country, so it formats as pt_BR.
  const Case cases[] = {
      {"pt-BR", {"en-US"}, "pt-BR", "pt-BR", "pt_BR", "pt"},
      {"pt_BR", {}, "pt-BR", "pt-BR", "pt_BR", "pt"},
      {"pt", {"fr-FR"}, std::nullopt, "en", "en", "en"},  // only pt_BR is supported
      {"en-US", {"ja-JP"}, std::nullopt, "ja", "ja_JP", "ja"},
      {"en-XA", {"ja-JP"}, std::nullopt, "ja", "ja_JP", "ja"},  // a pseudo-locale is no choice
      {"\xff\xfe-", {"th"}, std::nullopt, "th", "th", "th"},    // damaged text
      {"", {"th-TH"}, std::nullopt, "th", "th_TH", "th"},
      {"zh", {"zh-Hans-CN"}, "zh", "zh", "zh_CN", "zh"},
      {"in", {}, "id", "id", "id", "id"},
      {std::nullopt, {"fr-FR", "de-DE"}, std::nullopt, "en", "en", "en"},
      {std::nullopt, {"en-GB"}, std::nullopt, "en", "en_GB", "en"},
      {std::nullopt, {"pt-PT"}, std::nullopt, "pt-BR", "pt_BR", "pt"},
      {std::nullopt, {"es-MX", "en-US"}, std::nullopt, "es", "es_MX", "es"},
      {std::nullopt, {"es-MX", "es-ES", "en-US"}, std::nullopt, "es", "es_MX", "es"},
      {std::nullopt, {"fr-FR", "ur-PK"}, std::nullopt, "ur", "ur_PK", "ur"},
      {std::nullopt, {"in-ID"}, std::nullopt, "id", "id_ID", "id"},
      {std::nullopt, {}, std::nullopt, "en", "en", "en"},
  };
  for (const Case& c : cases) {
    // The test keeps its own hold on the store so that it can read, after load(), what is still
    // kept there.
    auto prefs = preferences(c.stored);
    std::vector<std::string> device = c.device;
    AppLocale app(prefs, [device] { return device; });
    loop_->runUntilComplete(app.load());
    std::string label = c.stored.value_or("(none)");
    // This is an ASSERT because the next step reads the override's value, which must not happen
    // when there is none.
    ASSERT_EQ(app.override().value().has_value(), c.override.has_value()) << label;
    if (c.override) {
      EXPECT_EQ(app.override().value()->tag(), *c.override) << label;
    }
    EXPECT_EQ(app.current().tag(), c.current) << label;
    EXPECT_EQ(app.formattingLocaleName(), c.formatting) << label;
    EXPECT_EQ(app.strings().localeName(), c.catalogue) << label;
    EXPECT_EQ(app.catalogue().localeName(), c.catalogue) << label;
    // A stored text that names nothing supported stays stored.
    EXPECT_EQ(prefs->getString("app_locale"), c.stored) << label;
  }
}

TEST_F(AppLocaleTest, BeforeLoadEnglish) {
  // With neither preferences nor a device function, and load() never run, the state is what the
  // members start with.
  AppLocale app(nullptr, nullptr);
  EXPECT_EQ(app.current().tag(), "en");
  EXPECT_EQ(app.formattingLocaleName(), "en");
  EXPECT_FALSE(app.override().value());
  EXPECT_EQ(app.strings().localeName(), "en");
}

TEST_F(AppLocaleTest, SetStoresAndRemoves) {
  auto prefs = preferences(std::nullopt);
  AppLocale app(prefs, [] { return std::vector<std::string>{"en-GB"}; });
  loop_->runUntilComplete(app.load());
  int overrideChanges = 0;
  // What a listener sees is already stored: it may rebuild the window, and
  // the window writes the preferences again.
  std::vector<std::optional<std::string>> storedWhenTold;
  // Registered after load(), so the count covers only the calls to set() below.
  app.override().addListener([&] {
    ++overrideChanges;
    storedWhenTold.push_back(prefs->getString("app_locale"));
  });
  // The call returns before the choice is stored, so the override must still be empty and its
  // listener silent until the loop has run the future to its end.
  Future<void> done = app.set(Locale::parse("pt_BR"));
  EXPECT_FALSE(app.override().value()) << "the choice holds once it is stored";
  EXPECT_EQ(overrideChanges, 0);
  loop_->runUntilComplete(done);
  EXPECT_EQ(app.override().value()->tag(), "pt-BR");
  EXPECT_EQ(overrideChanges, 1);
  EXPECT_EQ(prefs->getString("app_locale"), "pt-BR");
  // set() changed only the override. This call makes pt-BR the language in use, and only then do
  // the strings follow.
  EXPECT_EQ(app.resolveCurrent().tag(), "pt-BR");
  EXPECT_EQ(app.strings().localeName(), "pt");

  loop_->runUntilComplete(app.set(std::nullopt));
  EXPECT_FALSE(app.override().value());
  EXPECT_EQ(overrideChanges, 2);
  // Following the device means that the key is gone, not stored as empty text.
  EXPECT_FALSE(prefs->containsKey("app_locale"));
  // At the first change the listener already finds "pt-BR" in the store, and at the second it
  // finds nothing, so storing came before telling both times.
  EXPECT_EQ(storedWhenTold, (std::vector<std::optional<std::string>>{"pt-BR", std::nullopt}));
  // The next start follows the device.
  AppLocale next(prefs, [] { return std::vector<std::string>{"ko-KR"}; });
  // A second object on the same store stands for the next start. With the key removed, ko-KR
  // decides and gives ko.
  loop_->runUntilComplete(next.load());
  EXPECT_FALSE(next.override().value());
  EXPECT_EQ(next.current().tag(), "ko");
}

// A choice the preferences refuse fails and changes nothing: not the
// choice, not the language in use, not what is stored, and no listener runs.
TEST_F(AppLocaleTest, AChoiceThatCannotBeStoredChangesNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> choice;
  };
  // The first two rows fail while writing a tag, the third while removing the key, so both
  // branches of set() are covered.
  const Case cases[] = {
      {"a language over another", "ar", "en"},
      {"a language over the device's", std::nullopt, "ja"},
      {"the device's over a language", "ur", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto prefs = preferences(c.stored);
    AppLocale app(prefs, [] { return std::vector<std::string>{"ko-KR"}; });
    loop_->runUntilComplete(app.load());
    const std::optional<Locale> before = app.override().value();
    const std::string current = app.current().tag();
    int told = 0;
    // One counter serves both kinds of listener, so a single zero at the end shows that neither
    // the override nor the language in use was announced as changed.
    app.override().addListener([&] { ++told; });
    app.addListener([&] { ++told; });
    // Writes are made to fail only after load() has run, so the starting state is a normal one.
    prefs->failWritesOf("app_locale", "disk full");
    Future<void> choosing = app.set(c.choice ? std::optional<Locale>(Locale::parse(*c.choice)) : std::nullopt);
    EXPECT_THROW(loop_->runUntilComplete(choosing), host::PreferencesException);
    EXPECT_EQ(app.override().value(), before);
    // A changed override would show in current() only after a resolution. With "ar" kept, this
    // resolves to ar again and use() returns early, so the counter stays at zero.
    app.resolveCurrent();
    EXPECT_EQ(app.current().tag(), current);
    EXPECT_EQ(prefs->getString("app_locale"), c.stored);
    EXPECT_EQ(told, 0);
  }
}

TEST_F(AppLocaleTest, LoadFailureLeavesEnglish) {
  auto prefs = preferences("ja");
  // The stored "ja" cannot be read and the device prefers th, yet neither may be used: the
  // exception comes before any choice is made, so English remains.
  prefs->failReadsOf("app_locale");
  AppLocale app(prefs, [] { return std::vector<std::string>{"th"}; });
  EXPECT_THROW(loop_->runUntilComplete(app.load()), host::PreferencesException);
  EXPECT_EQ(app.current().tag(), "en");
  EXPECT_FALSE(app.override().value());
}

// The basic resolution is private, so it is reached through resolve(). That also shows that the
// result becomes the locale in use.
TEST_F(AppLocaleTest, ResolutionSteps) {
  struct Case {
    std::vector<Locale> preferred;
    std::vector<Locale> supported;
    std::string expected;
  };
  // In the pt-AO row there is no exact match, no script to ask for and no entry for AO, so the
  // first Portuguese entry in the supported order, pt-PT, is taken. In the fr-FR, es-ES row French
  // finds nothing, es is held at the second locale, and it is returned when the list ends.
  const Case cases[] = {
      {{}, locales({"en", "fr"}), "en"},
      {locales({"fr-CA"}), locales({"en", "fr", "fr-CA"}), "fr-CA"},                // exact
      {locales({"zh-Hant-HK"}), locales({"en", "zh-Hans", "zh-Hant"}), "zh-Hant"},  // language and script
      {locales({"pt-BR"}), locales({"en", "pt", "pt-BR"}), "pt-BR"},                // language and country
      {locales({"pt-AO"}), locales({"en", "pt-PT", "pt-BR"}), "pt-PT"},             // language alone: the first
      // An earlier match by language is returned once the next locale has
      // no closer match ...
      {locales({"es-MX", "es-ES", "en-US"}), locales({"en", "es"}), "es"},
      // ... after the next locale's own exact match has had its turn.
      {locales({"es-MX", "es-ES", "en-US"}), locales({"en", "es", "es-ES"}), "es-ES"},
      {locales({"es-MX", "en-US"}), locales({"en", "es", "en-US"}), "es"},  // first locale, next another language
      {locales({"fr-BR"}), AppLocale::supported(), "pt-BR"},                // country alone
      {locales({"fr-BR", "de-DE"}), AppLocale::supported(), "pt-BR"},
      {locales({"fr-FR", "de-DE"}), AppLocale::supported(), "en"},
      {locales({"fr-FR", "es-ES"}), AppLocale::supported(), "es"},  // a language match beats a country match
      {locales({"in-ID"}), AppLocale::supported(), "id"},
  };
  for (const Case& c : cases) {
    // A new object for each row starts in English, so no row inherits the language of the one
    // before.
    AppLocale app(nullptr, nullptr);
    std::string label = c.preferred.empty() ? "(none)" : c.preferred.front().tag();
    EXPECT_EQ(app.resolve(c.preferred, c.supported).tag(), c.expected) << label;
    EXPECT_EQ(app.current().tag(), c.expected) << label;
  }
}

TEST_F(AppLocaleTest, DeviceChoiceChangesNothing) {
  AppLocale app(nullptr, [] { return std::vector<std::string>{"vi-VN"}; });
  int changes = 0;
  app.addListener([&] { ++changes; });
  // deviceChoice() only computes the answer: the language stays en and no listener runs until
  // resolveCurrent() applies it.
  EXPECT_EQ(app.deviceChoice().tag(), "vi");
  EXPECT_EQ(app.current().tag(), "en");
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(app.resolveCurrent().tag(), "vi");
  EXPECT_EQ(app.formattingLocaleName(), "vi_VN");
  // The language went from en to vi and the formatting locale from en to vi_VN, but both are set
  // before listeners run, so that counts as one change. Resolving again gives the same pair and
  // tells nobody.
  EXPECT_EQ(changes, 1);
  app.resolveCurrent();
  EXPECT_EQ(changes, 1);
}

TEST_F(AppLocaleTest, SupportedAndNativeNames) {
  std::vector<std::string> tags;
  for (const Locale& locale : AppLocale::supported()) tags.push_back(locale.tag());
  // The order is checked as well as the content, since the first entry is the fallback and the
  // language settings list them in this order.
  EXPECT_EQ(tags, (std::vector<std::string>{"en", "af", "zh", "ar", "id", "pt-BR", "es", "th", "hi", "ur", "ko", "ja",
                                            "vi", "zu", "xh"}));
  struct Case {
    const char* tag;
    const char* name;
  };
  // The last three rows have no entry in the table and give back their own tag. There is no
  // fallback to the language: zh-TW does not take the name of zh, nor pt that of pt-BR.
  const Case cases[] = {{"en", "English"},
                        {"pt-BR", "Português (Brasil)"},
                        {"es", "Español (Latinoamérica)"},
                        {"zh", "简体中文"},
                        {"xh", "isiXhosa"},
                        {"en-XA", "Pseudo: long text"},
                        {"ar-XB", "Pseudo: right to left"},
                        {"zh-TW", "zh-TW"},
                        {"pt", "pt"},
                        {"fr-FR", "fr-FR"}};
  for (const Case& c : cases) EXPECT_EQ(AppLocale::nativeName(Locale::parse(c.tag)), c.name) << c.tag;
  // nativeName() returns the tag when it finds no row, so a name that differs from the tag shows
  // that the locale has one. A supported locale added without a name fails here.
  for (const Locale& locale : AppLocale::supported()) {
    EXPECT_NE(AppLocale::nativeName(locale), locale.tag()) << locale.tag();
  }
}

}  // namespace
}  // namespace qm::l10n
