// The catalogue as a whole: the lookup and the delegate's functions, every
// key evaluated in every locale, failures that show English or the key's
// name, and the compiled-in data against the shared copy.

#include "app/l10n/catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue_tables.h"
#include "platform/log/logger.h"
#include "platform/value/json.h"
#include "testing/testdata.h"

namespace qm::testing {
// Root for the paths to resources/l10n and resources/l10n_app below. The extern is needed because
// a const pointer at namespace scope would otherwise have internal linkage and want its own value
// here.
extern const char* const kSourceDir;
}

namespace qm::l10n {
namespace {

// Binary mode keeps line endings as stored, which the byte-for-byte comparisons below depend on. A
// file that cannot be opened comes back as an empty string, with no error.
std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CatalogueLookup, LocalesToCatalogues) {
  struct Case {
    const char* tag;
    const char* localeName;  // null: refused
  };
  // The rows cover an old language code served under its new one (in_ID gives id), a region or
  // script dropped when the language has a catalogue (zh_Hant_TW gives zh), and the
  // pseudo-locales, whose names keep their region. "iw" is refused although it canonicalises to
  // "he", and "XA" alone does not reach en_XA.
  const Case cases[] = {
      {"in", "id"},    {"in_ID", "id"},    {"id", "id"},         {"en_XA", "en_XA"}, {"en_GB", "en"},
      {"en_US", "en"}, {"en", "en"},       {"ar_XB", "ar_XB"},   {"ar_SA", "ar"},    {"ar_EG", "ar"},
      {"pt_BR", "pt"}, {"pt_PT", "pt"},    {"zh_Hant_TW", "zh"}, {"xh", "xh"},       {"zu_ZA", "zu"},
      {"fr", nullptr}, {"de_DE", nullptr}, {"iw", nullptr},      {"XA", nullptr},
  };
  for (const Case& c : cases) {
    Locale locale = Locale::parse(c.tag);
    // The support query, the lookup and the delegate's load have to agree on each tag: a supported
    // one gives the same catalogue by both routes, a refused one throws.
    EXPECT_EQ(AppLocalizationsDelegate::isSupported(locale), c.localeName != nullptr) << c.tag;
    if (c.localeName != nullptr) {
      EXPECT_EQ(lookupAppLocalizations(locale).localeName(), c.localeName) << c.tag;
      EXPECT_EQ(AppLocalizationsDelegate::load(locale).localeName(), c.localeName) << c.tag;
    } else {
      EXPECT_THROW(AppLocalizationsDelegate::load(locale), UnsupportedLocaleError) << c.tag;
    }
  }
  EXPECT_FALSE(AppLocalizationsDelegate::shouldReload());
  try {
    lookupAppLocalizations(Locale::parse("fr"));
    ADD_FAILURE() << "fr was served";
  } catch (const UnsupportedLocaleError& e) {
    // Only the start of the message is pinned. The size check after it requires that some further
    // text follows, whatever its wording.
    const std::string start = "AppLocalizations.delegate failed to load unsupported locale \"fr\". ";
    EXPECT_EQ(e.toString().substr(0, start.size()), start);
    EXPECT_GT(e.toString().size(), start.size());
  }
  try {
    lookupAppLocalizations(Locale::parse("de-DE"));
    ADD_FAILURE() << "de_DE was served";
  } catch (const UnsupportedLocaleError& e) {
    // The tag was given with a hyphen, but the error names the locale in the underscore form.
    EXPECT_NE(e.toString().find("unsupported locale \"de_DE\"."), std::string::npos) << e.toString();
  }
}

TEST(CatalogueLookup, CanonicalCodes) {
  struct Case {
    const char* tag;
    const char* canonical;
  };
  // Replaced language and region codes are handled separately: "in-ID" changes only its language,
  // "en-BU" only its region. The last two rows check letter case, lower for the language, title
  // for the script and upper for the region.
  const Case cases[] = {{"in", "id"},       {"in-ID", "id_ID"},
                        {"iw", "he"},       {"ji", "yi"},
                        {"jw", "jv"},       {"mo", "ro"},
                        {"en-BU", "en_MM"}, {"de-DD", "de_DE"},
                        {"fr-FX", "fr_FR"}, {"pt-TP", "pt_TL"},
                        {"ar-YD", "ar_YE"}, {"fr-ZR", "fr_CD"},
                        {"pt_br", "pt_BR"}, {"zh-hant-tw", "zh_Hant_TW"}};
  for (const Case& c : cases) EXPECT_EQ(Locale::parse(c.tag).canonical().name(), c.canonical) << c.tag;
  EXPECT_EQ(Locale::parse("pt_BR").tag(), "pt-BR");
  // A region may be three digits as well as two letters.
  EXPECT_EQ(Locale::parse("es-419").country, "419");
}

// Arguments for a key: each placeholder a value of its kind.
std::vector<Arg> sampleArgs(std::string_view kinds, std::int64_t count, std::string_view choice) {
  std::vector<Arg> args;
  // One letter stands for one placeholder, so the position in the string is the argument's index.
  // Every count or integer in a key gets the same number, and every choice the same word.
  for (char kind : kinds) {
    switch (kind) {
      case 't':
        args.push_back(Arg::ofText("«T»"));
        break;
      case 's':
        args.push_back(Arg::ofChoice(choice));
        break;
      case 'i':
        args.push_back(Arg::ofInt(count));
        break;
      case 'p':
        args.push_back(Arg::ofIntPlain(count));
        break;
      case 'c':
        args.push_back(Arg::ofCount(count));
        break;
      case 'k':
        args.push_back(Arg::ofCountPlain(count));
        break;
      case '%':
        args.push_back(Arg::ofPercent(0.5));
        break;
      default:
        // Any letter not listed above yields an unread argument, so the result is always as long
        // as the kinds string.
        args.push_back(Arg::unread());
        break;
    }
  }
  return args;
}

TEST(CatalogueData, EveryKeyInEveryLocale) {
  // Created before the first message is evaluated, so that the check at the end sees whatever the
  // loops caused to be logged.
  LogCapture log;
  std::size_t evaluated = 0;
  for (std::string_view name : catalogueLocaleNames()) {
    std::optional<Catalogue> catalogue = catalogueNamed(name);
    ASSERT_TRUE(catalogue) << name;
    for (std::size_t key = 0; key < catalogueKeyCount(); ++key) {
      std::string_view kinds = catalogueKeyArgKinds(key);
      // Between them these counts reach all six Arabic plural categories: 0 zero, 1 one, 2 two, 3
      // few, 11 many, and 1000000 other, since its last two digits are 00.
      for (std::int64_t count : {0, 1, 2, 3, 11, 1000000}) {
        for (std::string_view choice : {"main", "x.open", "none"}) {
          std::vector<Arg> args = sampleArgs(kinds, count, choice);
          std::string text = catalogue->message(key, args);
          EXPECT_FALSE(text.empty()) << name << " " << catalogueKeyName(key);
          EXPECT_NE(text, catalogueKeyName(key)) << name;
          ++evaluated;
          // Repeats are cut short where they could not change the text. A key with neither count
          // nor choice is evaluated once per locale, one with only a choice 3 times, and one with
          // a count 6 × 3 = 18 times.
          if (kinds.find_first_of("cks") == std::string_view::npos) break;
        }
        if (kinds.find_first_of("ck") == std::string_view::npos) break;
      }
    }
  }
  // A lower bound of one evaluation per key and locale: 15 languages and the two pseudo-locales.
  EXPECT_GE(evaluated, 17 * catalogueKeyCount());
  EXPECT_TRUE(log.records().empty()) << (log.lines().empty() ? "" : log.lines().front());
}

// The manifest's keys come first, in its order, then the new keys of the
// project's additions.
TEST(CatalogueData, KeyTableFollowsTheManifest) {
  Value manifest = jsonDecode(readWhole(std::string(testing::kSourceDir) + "/resources/l10n/manifest.json"));
  Value added = jsonDecode(readWhole(std::string(testing::kSourceDir) + "/resources/l10n_app/texts.json"));
  // These are assertions, not expectations, because the loops below index the key table by
  // position and must stay inside it.
  ASSERT_EQ(manifest.asMap().size() + added["keys"].asMap().size(), kL10nKeyCount);
  ASSERT_EQ(catalogueKeyCount(), kL10nKeyCount);
  // Runs on through both loops without a reset, so the first added key is expected right after the
  // last manifest key.
  std::size_t index = 0;
  for (const auto& [name, entry] : manifest.asMap()) {
    EXPECT_EQ(catalogueKeyName(index), name);
    EXPECT_EQ(catalogueKeyIndex(name), index);
    EXPECT_EQ(catalogueKeyArgKinds(index).size(), entry["placeholders"].size()) << name;
    ++index;
  }
  for (const auto& [name, entry] : added["keys"].asMap()) {
    EXPECT_EQ(catalogueKeyName(index), name);
    EXPECT_EQ(catalogueKeyArgKinds(index).size(), entry["placeholders"].size()) << name;
    ++index;
  }
  EXPECT_EQ(catalogueKeyIndex("noSuchKey"), std::nullopt);
  // The generated enum and the name table must number the keys alike, since callers cast an
  // L10nKey to an index.
  EXPECT_EQ(static_cast<std::size_t>(L10nKey::walletsPaneCount), *catalogueKeyIndex("walletsPaneCount"));
  // Own texts follow the manifest's locale lists, and the additions.
  std::set<std::pair<std::size_t, std::string_view>> addedPairs;
  for (std::size_t i = 0; i < detail::kAddedTextCount; ++i) {
    addedPairs.emplace(detail::kAddedTexts[i].key, detail::kAddedTexts[i].language);
  }
  std::size_t checked = 0;
  // Starts again for a second walk over the manifest's keys only; the additions' new keys are not
  // visited here.
  index = 0;
  for (const auto& [name, entry] : manifest.asMap()) {
    for (std::string_view locale : catalogueLocaleNames()) {
      if (locale.find('_') != std::string_view::npos) continue;
      // A text counts as the locale's own if either source gives it, so an addition that replaces
      // a listed text changes nothing here.
      bool listed = addedPairs.contains({index, locale});
      for (const Value& l : entry["locales"].asList()) listed = listed || l.asText() == locale;
      EXPECT_EQ(catalogueNamed(locale)->hasOwnText(index), listed) << name << " " << locale;
      ++checked;
    }
    ++index;
  }
  // Shows that the loops really ran, with 15 names left once those with an underscore are passed
  // over.
  EXPECT_EQ(checked, 15 * manifest.asMap().size());
}

TEST(CatalogueData, FailureShowsTheKeyNameAndIsLoggedOnce) {
  LogCapture log;
  AppLocalizations ar(*catalogueNamed("ar"));
  auto key = static_cast<std::size_t>(L10nKey::nukeIdentitiesRemain);
  // Wrong arguments: neither Arabic nor English can be evaluated.
  const Arg wrong[] = {Arg::ofText("x")};
  EXPECT_EQ(ar.message(key, wrong), "nukeIdentitiesRemain");
  // The second call has to show the same name without adding a log record, hence the single record
  // expected next.
  EXPECT_EQ(ar.message(key, wrong), "nukeIdentitiesRemain");
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_TRUE(log.contains("nukeIdentitiesRemain")) << log.lines().front();
  EXPECT_TRUE(log.contains("\"ar\"")) << log.lines().front();
  // The right arguments still work afterwards.
  EXPECT_EQ(ar.nukeIdentitiesRemain(2), "بقيت هويتان");
  // One past the last key there is no name to fall back on, so the result is empty.
  EXPECT_EQ(ar.message(catalogueKeyCount(), {}), "");
}

TEST(CatalogueData, SettingMarkersAreFilled) {
  AppLocalizations en(*catalogueNamed("en"));
  for (const std::string& text : {en.errorUpdateUnreachable(), en.updateSettingsAutoCheckHint(),
                                  en.messageBoxHostInvalid(), en.nodeConfigFormatHint(), en.websiteDomainHint(),
                                  en.websiteDomainInvalid(), en.legalMadeBy("hello@example.com")}) {
    for (const char* marker :
         {"{HOST}", "{EXAMPLE_HOST}", "{EXAMPLE_IPV4}", "{SAMPLE_DOMAIN}", "{LEGAL_FORM}", "{SEAT_COUNTRY}"}) {
      EXPECT_EQ(text.find(marker), std::string::npos) << text;
    }
  }
  EXPECT_TRUE(en.legalMadeBy("hello@example.com").ends_with("Questions: hello@example.com"));
  // In the pseudo-locales a setting counts as literal text: accented.
  AppLocalizations xa(*catalogueNamed("en_XA"));
  // Searching for the English hint is stricter than testing inequality, which text merely added
  // around it would satisfy.
  EXPECT_EQ(xa.websiteDomainHint().find(en.websiteDomainHint()), std::string::npos);
}

TEST(CatalogueData, UnreadArgumentsTakeTheirFixedValues) {
  AppLocalizations en(*catalogueNamed("en"));
  AppLocalizations ar(*catalogueNamed("ar"));
  // The accessor takes no argument, so the 3 comes from the fixed value kept for the placeholder.
  EXPECT_EQ(en.walletFormNameTooShort(), "Wallet name must be at least 3 characters");
  EXPECT_EQ(ar.walletFormNameTooShort(), "يجب ألا يقل اسم المحفظة عن 3 أحرف");  // the few branch
  EXPECT_EQ(en.coinsNoneStandsOutBody("10%"),
            "None holds more than 10% of your balance, and none is more than 10 times your typical coin. There is "
            "nothing you need to split.");
  EXPECT_TRUE(en.agentRecipeNoteAny().starts_with("Most agents that read a JSON file take this shape:\n{"));
  // An unread argument need not have a fixed value: this one has none, yet the text above is still
  // produced.
  EXPECT_EQ(unreadArgumentValue(*catalogueKeyIndex("agentRecipeNoteAny"), 0), std::nullopt);
}

// The compiled-in data is the shared catalogue data, byte for byte.
TEST(CatalogueData, SameAsTheSharedData) {
  std::filesystem::path shared;
  if (const char* env = std::getenv("QUILLMOOR_TESTDATA"); env != nullptr && *env != '\0') {
    // The shared data is looked for beside the named directory: /data/testdata leads to
    // /data/l10n. The value must have no trailing slash, as parent_path would then strip only the
    // slash. An empty variable counts as unset.
    shared = std::filesystem::path(env).parent_path() / "l10n";
  } else {
    shared = std::filesystem::path(testing::kSourceDir) / ".." / "shared" / "l10n";
  }
  std::filesystem::path ours = std::filesystem::path(testing::kSourceDir) / "resources" / "l10n";
  std::set<std::string> sharedFiles;
  std::set<std::string> ourFiles;
  for (const auto& entry : std::filesystem::directory_iterator(ours)) ourFiles.insert(entry.path().filename());
  std::error_code ec;
  if (!std::filesystem::is_directory(shared, ec)) {
    // Skipping returns from the test, so the comparison with the compiled-in texts at the end is
    // not made either.
    GTEST_SKIP() << "no shared catalogue data at " << shared << " to compare resources/l10n with";
  }
  for (const auto& entry : std::filesystem::directory_iterator(shared)) sharedFiles.insert(entry.path().filename());
  EXPECT_EQ(ourFiles, sharedFiles);
  for (const std::string& file : sharedFiles) {
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole files.
    EXPECT_TRUE(readWhole(ours / file) == readWhole(shared / file)) << file << " differs from " << shared;
  }
  for (std::string_view locale : catalogueLocaleNames()) {
    // Names with an underscore are the pseudo-locales, whose texts are derived and not read from a
    // file of their own.
    if (locale.find('_') != std::string_view::npos) continue;
    EXPECT_TRUE(detail::embeddedLocaleFile(locale) == readWhole(ours / (std::string(locale) + ".json"))) << locale;
  }
}

}  // namespace
}  // namespace qm::l10n
