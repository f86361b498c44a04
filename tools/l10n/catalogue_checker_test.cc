// The catalogue checker on the imported data and on small faulty catalogues.

#include "tools/l10n/catalogue_checker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/value/json.h"
#include "testing/removed_at_exit.h"

namespace qm::testing {
// Root of the source tree, declared extern so that the test binary must link a definition. The
// glossary test and the imported-data tests build their paths from it and read the real files
// under "resources". The other tests write small catalogues into a folder of their own under /tmp,
// so a change to the real data cannot alter their results.
extern const char* const kSourceDir;
}

namespace qm::l10n::check {
namespace {

// A small catalogue that passes: a fixed text with a same_text_as partner,
// an Arabic plural with every category, a select.
std::map<std::string, std::string> validFiles() {
  // The map goes from file name to file content. It is returned by value, so a test can change its
  // own copy before the fixture writes it to disk.
  std::map<std::string, std::string> files;
  // All fifteen locale files must exist, because a file that cannot be read is an error of its own
  // (see MissingFile). The empty object is a valid file for a locale that the manifest lists
  // nowhere. The assignments below overwrite en, af and ar, and the other twelve stay "{}".
  for (const std::string& language : catalogueLanguages()) files[language + ".json"] = "{}";
  // The "locales" lists decide which texts must exist, and so fix the fallback counts that
  // ValidCatalogue expects. "same_text_as" names af alone, so the English "Hi" may differ from
  // "Hello". The fault cases search this string for exact fragments, spaces and line breaks
  // included: rewording it here means changing their "from" fragments too.
  files["manifest.json"] = R"({
 "greeting": {"description": "", "placeholders": [], "locales": ["en", "af"]},
 "items": {"description": "", "placeholders": [{"name": "n", "type": "count"}], "locales": ["en", "ar"]},
 "network": {"description": "", "placeholders": [{"name": "net", "type": "choice"}], "locales": ["en"]},
 "named": {"description": "", "placeholders": [{"name": "who", "type": "text"}], "locales": ["en"]},
 "alias": {"description": "", "placeholders": [], "locales": ["en", "af"], "same_text_as": {"af": "greeting"}}
})";
  // "named" holds a pair of braces around quoted JSON, which has to pass as plain text, since it
  // is neither a numbered argument nor a marker such as {SERVER}. "items" uses "zero", which is no
  // English plural category but is allowed as a branch for exactly 0. Its "one" may write the
  // digit 1, because in English no other count takes that branch.
  files["en.json"] = R"({
 "greeting": "Hello",
 "items": {"plural": 0, "branches": {"zero": "No items", "one": "1 item", "other": "{0} items"}},
 "network": {"select": 0, "cases": {"main": "mainnet", "other": "testnet"}},
 "named": "Made by {0} · {\"json\": {}}",
 "alias": "Hi"
})";
  // Both keys hold the same word because the manifest says that alias shares the af text of
  // greeting. Changing one without the other is the fault that the "same_text_as pair that
  // differs" case makes.
  files["af.json"] = R"({"greeting": "Hallo", "alias": "Hallo"})";
  // All six Arabic categories have a branch. "zero", "one" and "two" can do without the count,
  // since one number takes each of them; "few", "many" and "other" serve many numbers and so show
  // {0}.
  files["ar.json"] =
      R"({"items": {"plural": 0, "branches": {"zero": "ص", "one": "و", "two": "ت", "few": "{0} ف", "many": "{0} م", "other": "{0} س"}}})";
  // With these files the checker reports neither an error nor a warning, which ValidCatalogue
  // asserts. The fault tests rely on that: whatever is reported after one change comes from that
  // change.
  return files;
}

// Gives each test a folder of its own, made in SetUp and removed in TearDown, so tests running at
// the same time do not see each other's files. The derived fixtures reuse the folder for the data
// and put the additions in a subfolder "app".
class CheckerTest : public ::testing::Test {
 protected:
  // An ASSERT that fails in here ends SetUp, and GoogleTest then skips the test body, so no test
  // runs without its folder.
  void SetUp() override {
    // mkdtemp writes the unique name over the six X characters in place, so this has to be a
    // writable array and not a pointer to a string literal. The template must also end with those
    // six characters.
    char pattern[] = "/tmp/qm_l10n_check_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Paired with forgetAtExit in TearDown. Both calls pass dir_.string(), so a test must not
    // assign another path to dir_ in between.
    qm::testing::removeAtExit(dir_.string());
  }
  // The folder is deleted before its path is handed to forgetAtExit, so the path stays registered
  // for as long as the folder exists.
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    qm::testing::forgetAtExit(dir_.string());
  }

  // Writes the given files as the whole content of the folder and checks the data alone, without
  // additions. A file that is not in the map does not exist on disk, which MissingFile uses. Gaps
  // are counted in this form of the check but are no errors.
  CheckReport check(const std::map<std::string, std::string>& files) {
    // A test may call this many times, once per case, so files of the previous case have to go
    // first. remove_all deletes the folder itself as well, which is why it is created again before
    // writing.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // The stream is a temporary that is destroyed at the end of the statement, which flushes and
    // closes the file before checkCatalogue reads it. Binary mode keeps the bytes exactly as they
    // stand in the map.
    for (const auto& [name, text] : files) std::ofstream(dir_ / name, std::ios::binary) << text;
    return checkCatalogue(dir_);
  }

  // Set once in SetUp. Code that empties the folder keeps the path and creates the folder again
  // under the same name.
  std::filesystem::path dir_;
};

// Replaces the first occurrence of "from" and leaves later ones alone, so a fragment needs enough
// context to be unique or to come first. The text is taken by value: the caller's string changes
// only when the result is assigned back.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  // An ASSERT cannot stand here, because it returns without a value and this function returns a
  // string. The failure is recorded, the text comes back unchanged, and the message shows the
  // fragment that was not found. This catches a case whose fragment no longer matches the base
  // files.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The base for the fault tests: if this one fails, their results mean little, since they assume
// that the unchanged files are accepted.
TEST_F(CheckerTest, ValidCatalogue) {
  CheckReport report = check(validFiles());
  // GoogleTest evaluates the streamed message only when the expectation fails, so front() is
  // reached only if there is at least one error. The same pattern is used in the other tests.
  EXPECT_TRUE(report.ok()) << report.errors.front();
  EXPECT_TRUE(report.warnings.empty());
  EXPECT_EQ(report.fallbacks["en"], 0u);
  // The manifest has five keys. Afrikaans has texts for greeting and alias, which leaves 5 - 2 = 3
  // gaps; Arabic has items alone, which leaves 4; Zulu has an empty file, so all 5 are gaps. None
  // of them is an error, because the manifest does not list those locales for those keys.
  EXPECT_EQ(report.fallbacks["af"], 3u);
  EXPECT_EQ(report.fallbacks["ar"], 4u);
  EXPECT_EQ(report.fallbacks["zu"], 5u);
}

// Takes the valid catalogue, makes one change in one file and compares the first error with the
// expected text. That text also fixes the form of the messages: file, then key, then locale, then
// the fault.
TEST_F(CheckerTest, FaultsWithTheirMessages) {
  // "from" must occur in the named file, or replaced() reports it. "error" is compared as a
  // prefix, so it may stop before a part that depends on the file's layout, such as the character
  // position in a JSON error.
  struct Case {
    std::string name;
    std::string file;
    std::string from;  // in that file of the valid catalogue
    std::string to;
    std::string error;  // the one error reported
  };
  const Case cases[] = {
      {"a missing key", "af.json", R"("greeting": "Hallo", )", "",
       R"(af.json: key "greeting" (locale af): missing text (the manifest lists this locale))"},
      {"a key in an unlisted locale", "es.json", "{}", R"({"greeting": "Hola"})",
       R"(es.json: key "greeting" (locale es): a text in a locale its manifest entry does not list)"},
      {"an unknown key", "en.json", R"("alias": "Hi")", R"("alias": "Hi", "stray": "x")",
       R"(en.json: key "stray" (locale en): unknown key (not in the manifest))"},
      {"a duplicate key", "en.json", R"("alias": "Hi")", R"("alias": "Hi", "greeting": "Hello again")",
       R"(en.json: FormatException: Invalid JSON: repeated key "greeting" (at character)"},
      {"a duplicate key in the manifest", "manifest.json", R"( "alias":)",
       R"( "items": {"description": "", "placeholders": [], "locales": ["en"]}, "alias":)",
       R"(manifest.json: FormatException: Invalid JSON: repeated key "items" (at character)"},
      {"an argument out of range", "en.json", R"("Made by {0})", R"("Made by {1})",
       R"(en.json: key "named" (locale en): argument {1} is beyond the key's 1 placeholders)"},
      {"few in English", "en.json", R"("one": "1 item",)", R"("one": "1 item", "few": "{0} items",)",
       R"(en.json: key "items" (locale en): plural branch "few", which the locale's rules never choose)"},
      {"a branch that is no category", "en.json", R"("one": "1 item",)", R"("one": "1 item", "=1": "1 item",)",
       R"(en.json: key "items" (locale en): plural branch "=1" is no plural category)"},
      {"a select without other", "en.json", R"("main": "mainnet", "other": "testnet")", R"("main": "mainnet")",
       R"(en.json: key "network" (locale en): select part without "other")"},
      {"a plural without other", "ar.json", R"(, "other": "{0} س")", "",
       R"(ar.json: key "items" (locale ar): plural part without "other")"},
      {"a plural on a choice", "en.json", R"({"select": 0, "cases")", R"({"plural": 0, "branches")",
       R"(en.json: key "network" (locale en): plural part on argument {0}, a choice)"},
      {"a select on a count", "en.json", R"({"plural": 0, "branches")", R"({"select": 0, "cases")",
       R"(en.json: key "items" (locale en): select part on argument {0}, a count)"},
      {"an empty text", "en.json", R"("greeting": "Hello")", R"("greeting": "")",
       R"(en.json: key "greeting" (locale en): empty text)"},
      {"an empty branch", "en.json", R"("one": "1 item")", R"("one": "")",
       R"(en.json: key "items" (locale en): empty text)"},
      {"a U+202E in the data", "en.json", R"("Hello")", "\"Hel\u202elo\"",
       R"(en.json: key "greeting" (locale en): invisible control U+202E in the text)"},
      {"a U+2068 in a branch", "ar.json", R"("{0} ف")", "\"{0} \u2068ف\"",
       R"(ar.json: key "items" (locale ar): invisible control U+2068 in the text)"},
      {"an unknown marker", "en.json", R"("Hello")", R"("Hello {SERVER}")",
       R"(en.json: key "greeting" (locale en): unknown marker {SERVER})"},
      {"a same_text_as pair that differs", "af.json", R"("alias": "Hallo")", R"("alias": "Hallo!")",
       R"(af.json: key "alias" (locale af): differs from the text of "greeting", which the manifest says it shares)"},
      {"a partner that is no key", "manifest.json", R"({"af": "greeting"})", R"({"af": "greetings"})",
       R"(manifest.json: key "alias" (locale af): "same_text_as" names "greetings", which is no key)"},
      {"a message that does not parse", "en.json", R"("alias": "Hi")", R"("alias": ["Hi"])",
       R"(en.json: key "alias" (locale en): does not parse: FormatException: message is neither a text nor an object)"},
      {"an unread argument in use", "manifest.json", R"({"name": "who", "type": "text"})",
       R"({"name": "who", "type": "unread"})",
       R"(en.json: key "named" (locale en): argument {0} is unread, yet the text uses it)"},
      {"a placeholder of no known type", "manifest.json", R"({"name": "who", "type": "text"})",
       R"({"name": "who", "type": "string"})", R"(manifest.json: key "named": a placeholder of no known type)"},
  };
  // The files are built anew for each case, so the faults do not add up and the order of the table
  // does not matter.
  for (const Case& c : cases) {
    std::map<std::string, std::string> files = validFiles();
    files[c.file] = replaced(files[c.file], c.from, c.to);
    CheckReport report = check(files);
    // ASSERT and not EXPECT, because the next line reads front(), which needs at least one error.
    // A case that reports nothing therefore ends the test and skips the cases after it.
    ASSERT_FALSE(report.errors.empty()) << c.name;
    // Looks at the first error and at its beginning alone. If a change leads to further errors,
    // they do not fail the case, but the expected one has to come first.
    EXPECT_EQ(report.errors.front().substr(0, c.error.size()), c.error) << c.name;
  }
}

// Dropping {0} from the English text loses the value of "who", but this is no error, since a text
// may leave an argument out on purpose. ok() looks at the errors alone, so the report still passes
// with the warning in it.
TEST_F(CheckerTest, UnshownArgumentIsAWarning) {
  std::map<std::string, std::string> files = validFiles();
  // The fragment stops before the quoted JSON braces, so they stay in the text and the missing {0}
  // is the one difference.
  files["en.json"] = replaced(files["en.json"], R"("Made by {0} · )", R"("Made by someone · )");
  CheckReport report = check(files);
  EXPECT_TRUE(report.ok()) << report.errors.front();
  ASSERT_EQ(report.warnings.size(), 1u);
  EXPECT_EQ(report.warnings.front(), R"(en.json: key "named" (locale en): argument {0}, a text, is never shown)");
}

// A locale file that cannot be read gives exactly one error. The manifest lists xh for no key, so
// no missing texts are reported on top of it.
TEST_F(CheckerTest, MissingFile) {
  std::map<std::string, std::string> files = validFiles();
  files.erase("xh.json");
  CheckReport report = check(files);
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(report.errors.front(), "xh.json: cannot be read");
}

// Additions over the valid catalogue: a new key, a toolkit-label word, a
// quoted text, an alias, a text shared with another locale and another name.
std::map<std::string, std::string> validAdditions() {
  // How the pieces meet: the slot takes the ar word of kind "hello" for greeting, and alias then
  // reads that word through "text_of". In es the kind lists a fallback, so greeting has no text
  // there and alias finds none either. For af the alias rule meets a text that the data already
  // has, which is accepted because both are "Hallo". "locale_of" gives greeting in xh the added zu
  // text. "salute" is a second name for greeting and no key of its own, so it does not count in
  // the fallbacks.
  return {
      {"slots.json", R"({
 "kinds": {"hello": {"label": "greeting", "words": {
   "ar": {"text": "مرحبا", "from": "a catalogue"}, "es": {"fallback": "no catalogue"}}}},
 "slots": {"greeting": {"kind": "hello", "locales": ["ar", "es"]}}
})"},
      {"texts.json", R"({
 "keys": {"farewell": {"description": "", "placeholders": []}},
 "texts": {"farewell": {"en": "Bye", "af": "Totsiens"}, "greeting": {"zu": "Sawubona"}},
 "aliases": {"alias": {"text_of": "greeting", "locales": ["ar", "af", "es"]},
             "greeting": {"locale_of": {"xh": "zu"}}}
})"},
      {"names.json", R"({"salute": "greeting"})"},
  };
}

// Checks additions over the unchanged valid catalogue. The subfolder is called "app", while the
// expected messages say "l10n_app": that part of a message is a fixed label and does not follow
// the folder's real name.
class AdditionsTest : public CheckerTest {
 protected:
  // With the default options a key without a text in some locale is an error. The valid catalogue
  // has many such gaps, so a test that expects a clean report has to pass refuseGaps = false.
  CheckReport checkWith(const std::map<std::string, std::string>& additions, CheckOptions options = {}) {
    std::filesystem::path folder = dir_ / "app";
    std::filesystem::remove_all(dir_);
    // Creates dir_ and "app" in one call, since remove_all has just deleted both. The data files
    // go directly into dir_ and the additions one level below it.
    std::filesystem::create_directories(folder);
    for (const auto& [name, text] : validFiles()) std::ofstream(dir_ / name, std::ios::binary) << text;
    for (const auto& [name, text] : additions) std::ofstream(folder / name, std::ios::binary) << text;
    return checkCatalogue(dir_, folder, options);
  }
};

// Checks by count and by listed pair that the additions fill exactly the gaps they should. The
// keys are now six: five from the manifest and the new "farewell".
TEST_F(AdditionsTest, ValidAdditionsFillTheListedGaps) {
  // Gaps are allowed here because the small catalogue cannot fill them all; with the default
  // options every pair in the fallback list would be an error.
  CheckReport report = checkWith(validAdditions(), CheckOptions{.refuseGaps = false});
  EXPECT_TRUE(report.ok()) << report.errors.front();
  // en: every key; ar: greeting (word), alias (alias), items (data); es:
  // greeting and alias stay English (listed fallback).
  EXPECT_EQ(report.fallbacks["en"], 0u);
  // Six keys less greeting, alias and items. The listed es fallback in the next line works the
  // other way: it excuses the slot from having a word but still counts as a gap, so es stays at 6.
  EXPECT_EQ(report.fallbacks["ar"], 3u);  // network, named, farewell
  EXPECT_EQ(report.fallbacks["es"], 6u);  // every key
  EXPECT_EQ(report.fallbacks["af"], 3u);  // items, network, named
  // The searches below put a line break on both sides of the wanted text, so they match a whole
  // line and not the end of a longer key. This works because the first line of the list belongs to
  // en, so es, and the pairs after the counts, have a line before them.
  std::string list = fallbackListText(report);
  EXPECT_NE(list.find("\nes 6\n"), std::string::npos) << list;
  EXPECT_NE(list.find("\ngreeting es\n"), std::string::npos) << list;
  EXPECT_EQ(list.find("\ngreeting ar\n"), std::string::npos) << list;
  // xh takes the zu text of greeting; alias, which reads greeting only in
  // the locales its own rule names, stays English there.
  EXPECT_EQ(list.find("\ngreeting xh\n"), std::string::npos) << list;
  EXPECT_NE(list.find("\nalias xh\n"), std::string::npos) << list;
}

// These cases run with gaps refused, although the catalogue has gaps. The expected fault must
// still be the first error, so faults of the additions have to be reported before the gaps;
// changing that order in the checker breaks this test.
TEST_F(AdditionsTest, FaultsWithTheirMessages) {
  // "from" is searched in the named additions file, not in the data. "error" is again a prefix,
  // kept short where the rest of the message may vary.
  struct Case {
    std::string name;
    std::string file;
    std::string from;  // in that file of the valid additions
    std::string to;
    std::string error;  // the first error reported
  };
  // The two loop cases stop before the key or the locale, so they hold whichever member of the
  // loop is reported. In the last case the changed text is the zu one, yet the error names xh:
  // greeting in xh takes its text from zu, and the checker reaches that copy first. The unknown
  // alias target is reported for af although the rule names ar first, so the order of the rule's
  // list does not decide which locale comes first.
  const Case cases[] = {
      {"a text the data already has", "texts.json", R"("greeting": {"zu": "Sawubona"})",
       R"("greeting": {"zu": "Sawubona", "af": "Goeie dag"})",
       R"(l10n_app/texts.json: key "greeting" (locale af): the data already has a text for this key and locale)"},
      {"a word for a pair the data has", "slots.json", R"("locales": ["ar", "es"])", R"("locales": ["ar", "es", "af"])",
       R"(l10n_app/slots.json: key "greeting" (locale af): kind "hello" has neither a word nor a listed fallback here)"},
      {"an alias to an unknown key", "texts.json", R"({"text_of": "greeting",)", R"({"text_of": "greetings",)",
       R"(l10n_app/texts.json: key "alias" (locale af): an alias to "greetings", which is no key)"},
      {"an alias that does not hold", "texts.json", R"("locales": ["ar", "af", "es"])",
       R"("locales": ["ar", "af", "en", "es"])",
       R"(l10n_app/texts.json: key "alias" (locale en): differs from the text of "greeting")"},
      {"an alias chain that loops", "texts.json", R"("aliases": {)",
       R"("aliases": {"network": {"text_of": "named", "locales": ["ko"]}, "named": {"text_of": "network", "locales": ["ko"]},)",
       R"(l10n_app/texts.json: key ")"},
      {"a text of another locale that does not hold", "texts.json", R"("greeting": {"zu": "Sawubona"})",
       R"("greeting": {"zu": "Sawubona", "xh": "Molo"})",
       R"(l10n_app/texts.json: key "greeting" (locale xh): differs from the zu text of "greeting")"},
      {"a text of its own locale", "texts.json", R"({"xh": "zu"})", R"({"xh": "xh"})",
       R"(l10n_app/texts.json: key "greeting" (locale xh): "locale_of" names no other catalogue locale)"},
      {"texts of other locales that loop", "texts.json", R"({"xh": "zu"})", R"({"xh": "zu", "es": "pt", "pt": "es"})",
       R"(l10n_app/texts.json: key "greeting" (locale )"},
      {"a text of a language of another family", "texts.json", R"({"xh": "zu"})", R"({"xh": "zu", "es": "en"})",
       R"(l10n_app/texts.json: key "greeting" (locale es): "locale_of" gives it the en text, but es (West Iberian Romance) and en (Anglo-Frisian Germanic) are of different families, so it would read in another language; give es a text of its own under "texts")"},
      {"an alias with no source", "texts.json", R"({"locale_of": {"xh": "zu"}})", R"({"locales": ["xh"]})",
       R"(l10n_app/texts.json: key "greeting": an alias without "text_of" or "locale_of")"},
      {"a name equal to a key", "names.json", R"("salute")", R"("items")",
       R"(l10n_app/names.json: name "items": is itself a key, which the name would shadow)"},
      {"a name of a new key", "names.json", R"("salute")", R"("farewell")",
       R"(l10n_app/names.json: name "farewell": is itself a key, which the name would shadow)"},
      {"a name of no key", "names.json", R"("greeting")", R"("greet")",
       R"(l10n_app/names.json: name "salute": reads "greet", which is no key)"},
      {"a new key that the manifest has", "texts.json", R"("farewell": {"description")",
       R"("items": {"description": "", "placeholders": []}, "farewell": {"description")",
       R"(l10n_app/texts.json: key "items": a new key that the data's manifest already has)"},
      {"a new key without English", "texts.json", R"("en": "Bye", )", "",
       R"(l10n_app/texts.json: key "farewell" (locale en): a new key without an English text)"},
      {"an empty word", "slots.json", R"("text": "مرحبا")", R"("text": "")",
       R"(l10n_app/slots.json: kind "hello" (locale ar): an empty word)"},
      {"a word with its mnemonic", "slots.json", R"("text": "مرحبا")", R"("text": "_مرحبا")",
       R"(l10n_app/slots.json: kind "hello" (locale ar): the word keeps a mnemonic mark)"},
      {"a word without its source", "slots.json", R"(, "from": "a catalogue")", "",
       R"(l10n_app/slots.json: kind "hello" (locale ar): a word without the catalogue message it came from)"},
      {"an added text beyond the placeholders", "texts.json", R"("Sawubona")", R"("Sawubona {1}")",
       R"(l10n_app (alias): key "greeting" (locale xh): argument {1} is beyond the key's 0 placeholders)"},
  };
  // Only the additions vary here, since checkWith writes the unchanged data for each case. Faults
  // that need a changed manifest are tested separately below.
  for (const Case& c : cases) {
    std::map<std::string, std::string> files = validAdditions();
    files[c.file] = replaced(files[c.file], c.from, c.to);
    CheckReport report = checkWith(files);
    ASSERT_FALSE(report.errors.empty()) << c.name;
    // The full first error is added to the failure message because the comparison cuts it to the
    // expected length, which would hide the part that differs.
    EXPECT_EQ(report.errors.front().substr(0, c.error.size()), c.error) << c.name << ": " << report.errors.front();
  }
}

// Marks network in th as a toolkit label in the manifest while the additions say nothing about it.
// The mark alone must be enough to demand a word or a listed fallback. The files are written by
// hand because checkWith always takes the unchanged data.
TEST_F(AdditionsTest, AMarkedSlotNeedsAWordOrAListedFallback) {
  std::map<std::string, std::string> files = validFiles();
  CheckReport plain = check(files);
  // Shows first that the catalogue passes without the mark, so the error found later can be put
  // down to the mark and the emptied slots.
  ASSERT_TRUE(plain.ok());
  std::map<std::string, std::string> additions = validAdditions();
  // An empty object takes away all kinds and slots, including the ar and es entries for greeting,
  // so nothing in the additions answers for the marked pair.
  additions["slots.json"] = "{}";
  std::filesystem::path folder = dir_ / "app";
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(folder);
  // The fragment runs over the line break into "named", which ties the change to the entry just
  // before it, network. The list ["en"] alone would not do that, as "named" has the same one.
  files["manifest.json"] = replaced(files["manifest.json"], R"("locales": ["en"]},
 "named")", R"("locales": ["en"], "toolkit_labels": {"th": "a close label"}},
 "named")");
  for (const auto& [name, text] : files) std::ofstream(dir_ / name, std::ios::binary) << text;
  for (const auto& [name, text] : additions) std::ofstream(folder / name, std::ios::binary) << text;
  CheckReport report = checkCatalogue(dir_, folder);
  ASSERT_FALSE(report.errors.empty());
  EXPECT_EQ(report.errors.front(),
            R"(l10n_app/slots.json: key "network" (locale th): a toolkit-label slot with neither a word nor a listed fallback)");
}

// A catalogue with a text for every key in every locale: a fixed text, a
// count with each locale's forms (Arabic's six; the count's placeholder in
// "one" where that category holds 0 as well), a text with a placeholder, and
// a brand name that only English writes, listed as the same everywhere.
std::map<std::string, std::string> completeFiles() {
  // Unlike validFiles, these files leave a single key with gaps, "brand". Tests can therefore
  // refuse gaps and still expect exactly one error for one change.
  std::map<std::string, std::string> files;
  std::string locales;
  // Builds the inside of a JSON array: the first name gets a quote before it, the later ones a
  // comma, a space and a quote. The order is that of catalogueLanguages(), and it matters: tests
  // take zu off a list by searching for ', "zu"]}', which needs zu to be the last name.
  for (const std::string& language : catalogueLanguages()) {
    locales += (locales.empty() ? "\"" : ", \"") + language + "\"";
  }
  // The raw strings keep their line breaks, so an entry ends with "]}," and the next key follows
  // on a new line. Three entries have the same locale list; tests tell them apart by including the
  // name of the key that follows.
  files["manifest.json"] = R"({
 "greeting": {"description": "", "placeholders": [], "locales": [)" + locales + R"(]},
 "items": {"description": "", "placeholders": [{"name": "n", "type": "count"}], "locales": [)" + locales + R"(]},
 "named": {"description": "", "placeholders": [{"name": "who", "type": "text"}, {"name": "n", "type": "int"}], "locales": [)" + locales + R"(]},
 "brand": {"description": "", "placeholders": [], "locales": ["en"]}
})";
  for (const std::string& language : catalogueLanguages()) {
    // By the CLDR rules Hindi, Portuguese and Zulu put 0 into "one" together with 1. A fixed "1"
    // there would be wrong for 0, so their branch shows the placeholder.
    const bool oneHoldsZero = language == "hi" || language == "pt" || language == "zu";
    // The language code serves as the noun, so the locales' texts differ: pt gets "{0} pt" in both
    // branches, en gets "1 en" and "{0} en". Arabic needs its own form for six branches, and Urdu
    // for a noun in its own script. std::string around the inner choice is needed because two
    // character literals cannot be joined with +.
    const std::string items =
        language == "ar"
            ? R"({"plural": 0, "branches": {"zero": "ص", "one": "و", "two": "ت", "few": "{0} ف", "many": "{0} م", "other": "{0} س"}})"
            : language == "ur"
                ? R"({"plural": 0, "branches": {"one": "1 فائل", "other": "{0} فائلیں"}})"
                : R"({"plural": 0, "branches": {"one": ")" + std::string(oneHoldsZero ? "{0} " : "1 ") + language +
                      R"(", "other": "{0} )" + language + R"("}})";
    // The right-to-left locales' texts begin with a letter of their own.
    const std::string hello = language == "ar" || language == "ur" ? "مرحبا " : "hello ";
    // {0} is a text argument whose value may be in Latin script. A right-to-left text that begins
    // with it is refused, so the Arabic and Urdu texts put a word before it.
    const std::string named = language == "ar" || language == "ur" ? "مرحبا {0} " : "{0} ";
    // For ja the result begins {"greeting": "hello ja", "items": and ends "named": "{0} ja {1}"}.
    // The brand is added to en alone, as the manifest lists no other locale for it; a copy in
    // another file would be a text in an unlisted locale. Test fragments depend on the commas and
    // spaces written here.
    files[language + ".json"] = R"({"greeting": ")" + hello + language + R"(", "items": )" + items +
                                R"(, "named": ")" + named + language + R"( {1}")" +
                                (language == "en" ? R"(, "brand": "Quillmoor")" : "") + "}";
  }
  return files;
}

// Runs with the default options, so a gap is an error. Both the data and the additions are
// parameters, because the cases change either side.
class CompleteCatalogueTest : public CheckerTest {
 protected:
  // The catalogue and additions in `data` and `added`, checked together.
  CheckReport checkAll(const std::map<std::string, std::string>& data, const std::map<std::string, std::string>& added) {
    // The same folder layout as in AdditionsTest: the additions lie in "app" inside the data
    // folder, so clearing dir_ also removes the additions of the case before.
    std::filesystem::path folder = dir_ / "app";
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(folder);
    for (const auto& [name, text] : data) std::ofstream(dir_ / name, std::ios::binary) << text;
    for (const auto& [name, text] : added) std::ofstream(folder / name, std::ios::binary) << text;
    return checkCatalogue(dir_, folder);
  }
  // The brand, English in every locale, is marked in the right-to-left ones
  // so that it reads from their side.
  // As checkAll, the additions' names holding a folder ("glossary/ja.json").
  CheckReport checkAllWithFolders(const std::map<std::string, std::string>& data,
                                  const std::map<std::string, std::string>& added) {
    std::filesystem::path folder = dir_ / "app";
    std::filesystem::remove_all(dir_);
    // An output stream does not create folders. Without this line a name such as
    // "glossary/ja.json" would fail to open, nothing would be written, and the check would run as
    // if there were no glossary.
    std::filesystem::create_directories(folder / "glossary");
    for (const auto& [name, text] : data) std::ofstream(dir_ / name, std::ios::binary) << text;
    for (const auto& [name, text] : added) std::ofstream(folder / name, std::ios::binary) << text;
    return checkCatalogue(dir_, folder);
  }
  // The least that the complete catalogue needs to pass. The first file excuses the fourteen
  // locales without a brand text. The second is needed because ar and ur then show the English
  // name, which begins with a Latin letter and would otherwise be refused in a right-to-left
  // locale.
  static std::map<std::string, std::string> listedBrand() {
    return {{"same_in_every_language.json", R"({"brand": "the product's name, written alike everywhere"})"},
            {"right_to_left.json", R"({"ar": {"marked": ["brand"]}, "ur": {"marked": ["brand"]}})"}};
  }
};

TEST_F(CompleteCatalogueTest, ACompleteCataloguePasses) {
  // All three parts are needed for a clean report: the complete texts, the brand's listing and its
  // right-to-left marks. The warnings have to be empty as well, so every argument is shown in
  // every locale.
  CheckReport report = checkAll(completeFiles(), listedBrand());
  EXPECT_TRUE(report.ok()) << report.errors.front();
  EXPECT_TRUE(report.warnings.empty()) << report.warnings.front();
  // The listed brand shows its English text everywhere, and is no gap.
  EXPECT_EQ(report.fallbacks["zu"], 1u);
}

// The three refusals: a text missing in one locale, a translation whose
// placeholders differ from the English text's, and a plural part without a
// form its locale needs. Each names the file, the key and the locale.
TEST_F(CompleteCatalogueTest, TheRefusals) {
  // Here "error" is the whole message and not a prefix, so a change of wording in the checker
  // shows up in this test.
  struct Case {
    std::string name;
    std::string file;
    std::string from;  // in that data file of the complete catalogue
    std::string to;
    std::string error;  // the one error reported
  };
  // The number in brackets is the first count from 0 that lacks its own branch. Without "few",
  // Arabic still has branches for 0, 1 and 2, so 3 is named; without "two" it is 2. In English 0
  // takes "other" by rule, so a missing "one" is first noticed at 1. The ja case drops {1}, so the
  // set of placeholders no longer equals that of the English text.
  const Case cases[] = {
      {"a key without a text in zu", "zu.json", R"("greeting": "hello zu", )", "",
       R"(zu.json: key "greeting" (locale zu): no text (write one into l10n_app/texts.json, or list the key with its reason in l10n_app/same_in_every_language.json))"},
      {"a translation that drops a placeholder", "ja.json", R"("{0} ja {1}")", R"("{0} ja")",
       R"(ja.json: key "named" (locale ja): uses the placeholders {0}, where the English text uses {0}, {1})"},
      {"an Arabic plural without few", "ar.json", R"( "few": "{0} ف",)", "",
       R"(ar.json: key "items" (locale ar): plural part on argument {0} has no "few" branch, which ar needs (3 takes a fallback))"},
      {"an Arabic plural without two", "ar.json", R"( "two": "ت",)", "",
       R"(ar.json: key "items" (locale ar): plural part on argument {0} has no "two" branch, which ar needs (2 takes a fallback))"},
      {"an English plural without one", "en.json", R"("one": "1 en", )", "",
       R"(en.json: key "items" (locale en): plural part on argument {0} has no "one" branch, which en needs (1 takes a fallback))"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> files = completeFiles();
    files[c.file] = replaced(files[c.file], c.from, c.to);
    // Deleting the text alone would break another rule, that a locale listed in the manifest must
    // have a text. Taking zu off greeting's list as well leaves a plain gap, which is the fault
    // this case is about. The fragment reaches to "items" so that greeting's list is the one
    // changed.
    if (c.file == "zu.json") files["manifest.json"] = replaced(files["manifest.json"], R"(, "zu"]},
 "items")", R"(]},
 "items")");
    CheckReport report = checkAll(files, listedBrand());
    // Exactly one error is demanded, so a fault must not set off a second report. The message
    // checks for an empty list before it calls back(), since no error at all also ends up here.
    ASSERT_EQ(report.errors.size(), 1u) << c.name << ": " << (report.errors.empty() ? "" : report.errors.back());
    EXPECT_EQ(report.errors.front(), c.error) << c.name;
  }
}

// A branch named for a number may write that number only where no other
// count takes it: Portuguese, Zulu and Hindi put 0 in "one" beside 1, so
// their "one" shows the count unless an exact branch takes 0 first. Each case
// changes the complete catalogue and names the one error it expects (none:
// it passes).
TEST_F(CompleteCatalogueTest, ABranchWritesItsNumberOnlyWhereThatNumberAloneTakesIt) {
  // An empty "error" means that the changed catalogue must pass, so the table holds refused and
  // accepted forms side by side and shows where the line between them runs.
  struct Case {
    std::string name;
    std::string file;
    std::string from;  // in that data file of the complete catalogue
    std::string to;
    std::string error;  // empty: the catalogue passes
  };
  // With "=0" or "zero" present, 0 no longer reaches "one", and the branch may then write 1. The
  // number has to stand alone: "12", "1.5" and "1,000" contain the digit 1 but are other numbers,
  // and "nenhum" and "algum" contain "um" but are other words. "Uma" is found despite its capital
  // and reported as "uma". Japanese has no "one" category, so there the branch is an exact one
  // that 1 alone takes. The Devanagari digit is written as an escape, in an ordinary literal.
  const Case cases[] = {
      {"a Portuguese one that says 1 to 0", "pt.json", R"("one": "{0} pt")", R"("one": "1 pt")",
       R"(pt.json: key "items" (locale pt): the "one" branch of the plural part on argument {0} writes the number 1, yet pt gives that branch 0 too; write the count's placeholder {0} instead)"},
      {"a Zulu one with the number after a hyphen", "zu.json", R"("one": "{0} zu")", R"("one": "umzila o-1")",
       R"(zu.json: key "items" (locale zu): the "one" branch of the plural part on argument {0} writes the number 1, yet zu gives that branch 0 too;)"},
      {"a Hindi one in Devanagari digits", "hi.json", R"("one": "{0} hi")", "\"one\": \"\u0967 hi\"",
       R"(hi.json: key "items" (locale hi): the "one" branch of the plural part on argument {0} writes the number 1, yet hi gives that branch 0 too;)"},
      {"a Portuguese one beside an exact zero", "pt.json", R"("one": "{0} pt")", R"("=0": "nenhum", "one": "1 pt")",
       ""},
      {"a Hindi one beside a zero branch", "hi.json", R"("one": "{0} hi")", R"("zero": "{0} hi", "one": "1 hi")", ""},
      {"a longer number in a Portuguese one", "pt.json", R"("one": "{0} pt")", R"("one": "{0} pt de 12, 1.5 ou 1,000")",
       ""},
      {"an English one, which only 1 takes", "en.json", R"("one": "1 en")", R"("one": "1 en")", ""},
      {"a Japanese one, an exact branch there", "ja.json", R"("one": "1 ja")", R"("one": "1 ja")", ""},
      {"an Arabic two, which only 2 takes", "ar.json", R"("two": "ت")", R"("two": "2 ت")", ""},
      {"a Portuguese one that spells 1 for 0", "pt.json", R"("one": "{0} pt")", R"("one": "um fluxo")",
       R"(pt.json: key "items" (locale pt): the "one" branch of the plural part on argument {0} spells the number 1 as "um", yet pt gives that branch 0 too; write the count's placeholder {0} instead)"},
      {"a Portuguese one in the feminine, at the start", "pt.json", R"("one": "{0} pt")", R"("one": "Uma moeda")",
       R"(pt.json: key "items" (locale pt): the "one" branch of the plural part on argument {0} spells the number 1 as "uma",)"},
      {"a Hindi one that spells 1", "hi.json", R"("one": "{0} hi")", R"("one": "एक स्ट्रीम")",
       R"(hi.json: key "items" (locale hi): the "one" branch of the plural part on argument {0} spells the number 1 as "एक",)"},
      {"the number's word inside a longer word", "pt.json", R"("one": "{0} pt")", R"("one": "{0} fluxo, nenhum algum")", ""},
      {"a Portuguese one that spells 1 beside an exact zero", "pt.json", R"("one": "{0} pt")",
       R"("=0": "nenhum fluxo", "one": "um fluxo")", ""},
      {"a Spanish one, which only 1 takes", "es.json", R"("one": "1 es")", R"("one": "un flujo")", ""},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> files = completeFiles();
    files[c.file] = replaced(files[c.file], c.from, c.to);
    CheckReport report = checkAll(files, listedBrand());
    if (c.error.empty()) {
      EXPECT_TRUE(report.ok()) << c.name << ": " << report.errors.front();
    } else {
      // Replacing {0} in "one" does not count as a lost placeholder, because "other" still shows
      // it and the comparison with English is made over the whole message. So the number in the
      // branch is the one fault to report.
      ASSERT_EQ(report.errors.size(), 1u) << c.name << ": " << (report.errors.empty() ? "none" : report.errors.back());
      EXPECT_EQ(report.errors.front().substr(0, c.error.size()), c.error) << c.name << ": " << report.errors.front();
    }
  }
}

TEST_F(CompleteCatalogueTest, ArabicZeroTakesOther) {
  // With the count in digits, Arabic writes 0 with the noun form of "other".
  std::map<std::string, std::string> files = completeFiles();
  // By the CLDR rules Arabic 0 belongs to "zero", so without the exception for it this change
  // would be refused like the missing "few" or "two" in TheRefusals.
  files["ar.json"] = replaced(files["ar.json"], R"("zero": "ص", )", "");
  CheckReport report = checkAll(files, listedBrand());
  EXPECT_TRUE(report.ok()) << report.errors.front();
}

// Two steps on the same files: an added text closes a gap and the check passes, then a second
// added text with a fault of its own is refused. The second step builds on the first, so "files"
// and "added" carry their changes over.
TEST_F(CompleteCatalogueTest, AnAddedTextFillsTheGapAndIsCheckedLikeTheData) {
  std::map<std::string, std::string> files = completeFiles();
  files["zu.json"] = replaced(files["zu.json"], R"("greeting": "hello zu", )", "");
  // As in TheRefusals, zu leaves the manifest's list together with its text; otherwise the data
  // itself would be at fault and no addition could mend that.
  files["manifest.json"] = replaced(files["manifest.json"], R"(, "zu"]},
 "items")", R"(]},
 "items")");
  std::map<std::string, std::string> added = listedBrand();
  // A file with "texts" alone is enough: "keys", "aliases" and "replaced" may be left out.
  added["texts.json"] = R"({"texts": {"greeting": {"zu": "sawubona"}}})";
  CheckReport filled = checkAll(files, added);
  EXPECT_TRUE(filled.ok()) << filled.errors.front();
  // An added translation of the count without its forms is refused too.
  files["hi.json"] = replaced(files["hi.json"], R"("items": {"plural": 0, "branches": {"one": "{0} hi", "other": "{0} hi"}}, )", "");
  // All three full lists contain this run of names, so the fragment goes on to "named", which
  // follows items and so picks that entry. hi has to go, because the data no longer has its text.
  files["manifest.json"] = replaced(files["manifest.json"], R"("es", "hi", "id", "ja", "ko", "pt", "th", "ur", "vi", "xh", "zh", "zu"]},
 "named")", R"("es", "id", "ja", "ko", "pt", "th", "ur", "vi", "xh", "zh", "zu"]},
 "named")");
  // The zu greeting has to be repeated, as this replaces the whole file and the gap from the first
  // step is still in the data. The Hindi plural has "other" alone, while 0 and 1 both need "one",
  // so the error names 0, the first count that falls back.
  added["texts.json"] = R"({"texts": {"greeting": {"zu": "sawubona"}, "items": {"hi": {"plural": 0, "branches": {"other": "{0} hi"}}}}})";
  CheckReport refused = checkAll(files, added);
  ASSERT_EQ(refused.errors.size(), 1u) << refused.errors.back();
  EXPECT_EQ(refused.errors.front(),
            R"(l10n_app (text): key "items" (locale hi): plural part on argument {0} has no "one" branch, which hi needs (0 takes a fallback))");
}

TEST_F(CompleteCatalogueTest, TheListOfTextsTheSameInEveryLanguageStaysHonest) {
  // "added" is the complete set of additions for the case. listedBrand() is not mixed in, because
  // the listing itself is what the cases change.
  struct Case {
    std::string name;
    std::map<std::string, std::string> added;
    std::string error;
  };
  const Case cases[] = {
      {"a brand not listed", {},
       R"(af.json: key "brand" (locale af): no text (write one into l10n_app/texts.json, or list the key with its reason in l10n_app/same_in_every_language.json))"},
      {"a listing without its reason", {{"same_in_every_language.json", R"({"brand": ""})"}},
       R"(l10n_app/same_in_every_language.json: key "brand": listed without the reason its text needs no translation)"},
      {"a listing of no key", {{"same_in_every_language.json", R"({"brand": "a name", "brandt": "a name"})"}},
       R"(l10n_app/same_in_every_language.json: key "brandt": unknown key)"},
      {"a listed key translated otherwise",
       {{"same_in_every_language.json", R"({"brand": "a name"})"},
        {"texts.json", R"({"texts": {"brand": {"ja": "クイルムーア"}}})"}},
       R"(l10n_app/same_in_every_language.json: key "brand" (locale ja): listed as the same in every language, yet its text here differs from the English one)"},
      {"a listed key with a text everywhere", {{"same_in_every_language.json", R"({"brand": "a name", "greeting": "a word"})"}},
       R"(l10n_app/same_in_every_language.json: key "greeting": has a text in every locale, so it needs no place on the list)"},
  };
  for (const Case& c : cases) {
    CheckReport report = checkAll(completeFiles(), c.added);
    // Searches the whole list for the exact message and does not ask for a single error. Most
    // cases leave something else open: without any additions, for instance, brand is a gap in
    // fourteen locales, and the files here carry no right-to-left marks for it.
    EXPECT_NE(std::find(report.errors.begin(), report.errors.end(), c.error), report.errors.end())
        << c.name << ": " << (report.errors.empty() ? std::string("no error") : report.errors.front());
  }
}

// What the additions must keep to beyond a text per key: a reuse of another
// locale's text only within a family, each locale's glossary, and the
// direction of right-to-left texts. Each case adds to the complete catalogue
// and names the one error it expects (none: it passes).
TEST_F(CompleteCatalogueTest, GlossariesFamiliesAndDirections) {
  // Each entry of "data" makes one change in one file: the part before "=>" is searched and the
  // part after it is put in its place. As this is a map by file name, a case can change a file
  // once.
  struct Case {
    std::string name;
    std::map<std::string, std::string> data;   // file -> (from, to) in "from=>to" form
    std::map<std::string, std::string> added;  // additions beside the listed brand
    std::string error;                         // empty: the catalogue passes
  };
  // "Peer ID" stays English with a reason, while "peer" has a Japanese word. The longer term has
  // to win, so that "Peer ID" is not reported for the "peer" inside it, yet a separate "peer" in
  // the same text still is.
  const std::string glossaryJa = R"({"terms": {"wallet": "ウォレット", "Peer ID": "Peer ID", "peer": "ピア"},
 "english": {"Peer ID": "the id's name as peers and their tools show it"}})";
  // An English term counts as a whole word in any case, but not inside a longer word or a file
  // name. It is allowed in brackets directly after the locale's own word, and alone in them: "ピア
  // (peer)" passes, "ピア (peer node)" does not. A glossary key may give several forms parted by " /
  // ", and a note in brackets after the word is no part of it. In the family cases the data is
  // first made equal to the source, so that the alias holds and the family is the one question.
  // The R"x( form is used where the text contains )" itself.
  const Case cases[] = {
      {"an English word where the glossary has its own",
       {{"ja.json", R"("hello ja"=>"wallet ja")"}},
       {{"glossary/ja.json", glossaryJa}},
       R"(ja.json: key "greeting" (locale ja): holds the English "wallet", where glossary/ja.json writes "wallet" as "ウォレット"; write the glossary's word (a text of the data is replaced under "replaced" in l10n_app/texts.json), or name the key under "keys" in glossary/ja.json with the reason it keeps the English)"},
      {"the English word in another case, in an added text",
       {},
       {{"glossary/ja.json", glossaryJa},
        {"texts.json", R"({"replaced": {"greeting": {"ja": {"data": "hello ja", "text": "My Wallet", "why": "a test"}}}})"}},
       R"(l10n_app (replaced): key "greeting" (locale ja): holds the English "wallet", where glossary/ja.json writes "wallet" as "ウォレット")"},
      {"the glossary's own word", {{"ja.json", R"("hello ja"=>"ウォレット ja")"}}, {{"glossary/ja.json", glossaryJa}}, ""},
      {"a key named with its reason",
       {{"ja.json", R"("hello ja"=>"wallet ja")"}},
       {{"glossary/ja.json", R"({"terms": {"wallet": "ウォレット"}, "keys": {"greeting": "names another program's menu"}})"}},
       ""},
      {"a word inside a file's name", {{"ja.json", R"("hello ja"=>"~/.wallet/wallet.json")"}}, {{"glossary/ja.json", glossaryJa}}, ""},
      {"a word inside a longer word", {{"ja.json", R"("hello ja"=>"wallets2 ja")"}}, {{"glossary/ja.json", glossaryJa}}, ""},
      {"a term kept in English with its reason, beside an own one",
       {{"ja.json", R"("hello ja"=>"Peer IDをコピー")"}},
       {{"glossary/ja.json", glossaryJa}},
       ""},
      {"the own word's English beside the kept term",
       {{"ja.json", R"("hello ja"=>"Peer IDとpeer")"}},
       {{"glossary/ja.json", glossaryJa}},
       R"(ja.json: key "greeting" (locale ja): holds the English "peer", where glossary/ja.json writes "peer" as "ピア")"},
      {"a term kept in English without its reason",
       {},
       {{"glossary/es.json", R"x({"terms": {"relay": "relay (relay server: servidor relay)"}})x"}},
       R"x(l10n_app/glossary/es.json: term "relay" is written in English ("relay (relay server: servidor relay)"); name it under "english" with the reason, or give the locale's own word)x"},
      {"an English gloss in brackets after the glossary's word",
       {{"ja.json", R"x("hello ja"=>"ピア (peer)")x"}},
       {{"glossary/ja.json", glossaryJa}},
       ""},
      {"a gloss in full-width brackets", {{"ja.json", R"("hello ja"=>"ピア（peer）に接続")"}}, {{"glossary/ja.json", glossaryJa}}, ""},
      {"a gloss after another word",
       {{"ja.json", R"x("hello ja"=>"ノード (peer)")x"}},
       {{"glossary/ja.json", glossaryJa}},
       R"(ja.json: key "greeting" (locale ja): holds the English "peer", where glossary/ja.json writes "peer" as "ピア")"},
      {"more than the English word in the brackets",
       {{"ja.json", R"x("hello ja"=>"ピア (peer node)")x"}},
       {{"glossary/ja.json", glossaryJa}},
       R"(ja.json: key "greeting" (locale ja): holds the English "peer", where glossary/ja.json writes "peer" as "ピア")"},
      {"a gloss after words of Latin script",
       {{"es.json", R"x("hello es"=>"Activar perforación de NAT (hole punching)")x"}},
       {{"glossary/es.json", R"x({"terms": {"hole punch / hole punching": "perforación de NAT (the setting: perforación de NAT (hole punching))"}})x"}},
       ""},
      {"the English term alone in a sentence",
       {{"es.json", R"("hello es"=>"cuando el hole punching funciona")"}},
       {{"glossary/es.json", R"x({"terms": {"hole punch / hole punching": "perforación de NAT (the setting: perforación de NAT (hole punching))"}})x"}},
       R"(es.json: key "greeting" (locale es): holds the English "hole punching", where glossary/es.json writes "hole punch / hole punching" as)"},
      {"a gloss after the end of a longer word",
       {{"es.json", R"x("hello es"=>"Activar superforación de NAT (hole punching)")x"}},
       {{"glossary/es.json", R"({"terms": {"hole punch / hole punching": "perforación de NAT"}})"}},
       R"(es.json: key "greeting" (locale es): holds the English "hole punching")"},
      {"a string the register never writes",
       {{"zh.json", R"("hello zh"=>"您好")"}},
       {{"glossary/zh.json", R"({"terms": {}, "never": {"您": "the user is 你"}})"}},
       R"(zh.json: key "greeting" (locale zh): holds "您", which glossary/zh.json never writes (the user is 你))"},
      {"a reuse within a family",
       {{"pt.json", R"("hello pt"=>"hello es")"}},
       {{"texts.json", R"({"aliases": {"greeting": {"locale_of": {"pt": "es"}}}})"}},
       ""},
      {"a reuse across families",
       {{"af.json", R"("hello af"=>"hello en")"}},
       {{"texts.json", R"({"aliases": {"greeting": {"locale_of": {"af": "en"}}}})"}},
       R"(l10n_app/texts.json: key "greeting" (locale af): "locale_of" gives it the en text, but af (Low Franconian Germanic) and en (Anglo-Frisian Germanic) are of different families, so it would read in another language; give af a text of its own under "texts")"},
      {"a right-to-left text that begins with a Latin word",
       {{"ur.json", R"("مرحبا ur"=>"Peer ID مرحبا")"}},
       {},
       R"(ur.json: key "greeting" (locale ur): begins with a Latin word, so a label would lay it out left to right; list the key under "ur" "marked" in l10n_app/right_to_left.json (the build writes a right-to-left mark, U+200F, before it), or under "as_written" with the reason it stays as it is)"},
      {"a right-to-left text that begins with a text placeholder",
       {{"ar.json", R"("مرحبا {0} ar {1}"=>"{0} مرحبا {1}")"}},
       {},
       R"(ar.json: key "named" (locale ar): begins with a text placeholder, so a label would lay it out left to right;)"},
      {"a right-to-left text that begins with a number", {{"ar.json", R"("مرحبا {0} ar {1}"=>"{1} مرحبا {0}")"}}, {}, ""},
      {"a right-to-left text that begins with a plural branch in Latin",
       {{"ar.json", R"("و"=>"x و")"}},
       {},
       R"(ar.json: key "items" (locale ar): begins with a Latin word)"},
      {"a marked right-to-left text",
       {{"ur.json", R"("مرحبا ur"=>"Peer ID مرحبا")"}},
       {{"right_to_left.json", R"({"ar": {"marked": ["brand"]}, "ur": {"marked": ["brand", "greeting"]}})"}},
       ""},
      {"a right-to-left text shown as written",
       {{"ur.json", R"("مرحبا ur"=>"Peer ID مرحبا")"}},
       {{"right_to_left.json",
         R"({"ar": {"marked": ["brand"]}, "ur": {"marked": ["brand"], "as_written": {"greeting": "a test"}}})"}},
       ""},
      {"a marked text that needs no mark",
       {},
       {{"right_to_left.json", R"({"ar": {"marked": ["brand", "greeting"]}, "ur": {"marked": ["brand"]}})"}},
       R"(l10n_app/right_to_left.json: key "greeting" (locale ar): listed under "marked", yet its text begins with a right-to-left letter; take it off the list)"},
      {"a fallback in a right-to-left locale",
       {},
       {{"right_to_left.json", R"({"ar": {"marked": ["brand"]}})"}},
       R"(ur.json: key "brand" (locale ur): begins with a Latin word)"},
      {"a left-to-right locale in the list",
       {},
       {{"right_to_left.json", R"({"ar": {"marked": ["brand"]}, "ur": {"marked": ["brand"]}, "ja": {"marked": ["brand"]}})"}},
       R"(l10n_app/right_to_left.json: locale ja: not a catalogue locale written right to left)"},
      {"a replacement of the data's text", {}, {{"texts.json", R"({"replaced": {"greeting": {"ja": {"data": "hello ja", "text": "こんにちは", "why": "a test"}}}})"}}, ""},
      {"a replacement that quotes another text",
       {},
       {{"texts.json", R"({"replaced": {"greeting": {"ja": {"data": "hi ja", "text": "こんにちは", "why": "a test"}}}})"}},
       R"(l10n_app/texts.json: key "greeting" (locale ja): the data's text is now "hello ja", not the "hi ja" this replacement quotes; read the new text, then update or remove the replacement)"},
      {"a replacement without its reason",
       {},
       {{"texts.json", R"({"replaced": {"greeting": {"ja": {"data": "hello ja", "text": "こんにちは"}}}})"}},
       R"(l10n_app/texts.json: key "greeting" (locale ja): a replacement needs "data" (the data's text), "text" and "why")"},
      {"a replacement where the data has no text",
       {},
       {{"texts.json", R"({"replaced": {"brand": {"ja": {"data": "Quillmoor", "text": "クイルムーア", "why": "a test"}}}})"}},
       R"(l10n_app/texts.json: key "brand" (locale ja): the data has no text here to replace; give the text under "texts")"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> files = completeFiles();
    for (const auto& [file, change] : c.data) {
      // The text is split at the first "=>", and 2 is the length of that arrow. So "from" must not
      // contain "=>" itself, while "to" may.
      const std::size_t arrow = change.find("=>");
      files[file] = replaced(files[file], change.substr(0, arrow), change.substr(arrow + 2));
    }
    std::map<std::string, std::string> added = listedBrand();
    // A case that brings its own file replaces the one from listedBrand() entirely; nothing is
    // merged. Cases with a right_to_left.json therefore repeat the marks for brand. The case that
    // leaves out ur shows the effect: the English brand is then refused in Urdu.
    for (const auto& [file, text] : c.added) added[file] = text;
    std::filesystem::create_directories(dir_ / "app" / "glossary");
    CheckReport report = checkAllWithFolders(files, added);
    if (c.error.empty()) {
      EXPECT_TRUE(report.ok()) << c.name << ": " << report.errors.front();
    } else {
      // One error and no more, so a case has to avoid side effects, for example by keeping every
      // placeholder when it changes the order of a text.
      ASSERT_EQ(report.errors.size(), 1u) << c.name << ": " << (report.errors.empty() ? "none" : report.errors.back());
      EXPECT_EQ(report.errors.front().substr(0, c.error.size()), c.error) << c.name << ": " << report.errors.front();
    }
  }
}

// A desktop program's texts never speak of tapping or of a phone: each
// locale's own glossary in l10n_app refuses, under "never", the texts of the
// shared data that did, each named by the string it holds. The glossary's
// list is taken alone, so that only it can refuse the text.
TEST_F(CompleteCatalogueTest, TheGlossariesRefuseAPhonesWords) {
  // The needle is written exactly as the message quotes it, in the same case and with its spaces.
  // "Toca " and " toca " are separate entries for the start of a text and the middle of a
  // sentence, and the space keeps them from matching a longer word.
  struct Case {
    std::string locale;
    std::string text;    // the shared data's own text
    std::string needle;  // what the locale's glossary never writes
  };
  // The Arabic and Urdu sentences begin with a letter of their own script, so the direction rule
  // stays silent and the glossary alone can object. A sentence added here must break just one
  // rule, as the loop accepts exactly one error.
  const Case cases[] = {
      // A tap, on a button and in a sentence.
      {"en", "Tap to Reveal Keys", "Tap"},
      {"af", "Tik om sleutels te wys", "Tik om"},
      {"es", "Toca para mostrar las claves", "Toca "},
      {"hi", "कुंजियां देखने के लिए टैप करें", "टैप"},
      {"id", "Ketuk untuk Melihat Kunci", "Ketuk"},
      {"ja", "タップして鍵を表示", "タップ"},
      {"pt", "Toque para revelar as chaves", "Toque "},
      {"th", "แตะเพื่อแสดงกุญแจ", "แตะ"},
      {"ur", "کلیدیں دیکھنے کے لیے ٹیپ کریں", "ٹیپ"},
      {"zu", "Thepha ukuze ubone okhiye", "Thepha"},
      {"vi", "Chạm để hiện cụm từ", "Chạm"},
      {"en", "Write the words on paper, in order. Keep the paper apart from your backups. Then tap here.", " tap"},
      {"af", "Tik op jou foto om jou identiteit oop te maak.", "Tik op"},
      {"af",
       "Nog geen BRC-100-betaalsleutel nie. Stel een op onder jou identiteit: tik op jou profiel, dan op "
       "die betaalsleutelkaart.",
       "tik op"},
      {"af", "Tik hier om jou eerste beursie te maak.", "Tik hier om"},
      {"af",
       "Skryf die woorde in volgorde op papier. Hou die papier apart van jou rugsteune. Tik dan hier.",
       "Tik dan hier"},
      {"af", "Maak seker niemand kan jou skerm sien nie en tik dan hier om die frase te wys.", "tik dan hier"},
      {"es",
       "Escribe las palabras en papel, en orden. Guarda el papel separado de tus respaldos. Luego toca aquí.",
       " toca "},
      {"id",
       "Tulis kata-katanya di kertas, sesuai urutan. Simpan kertasnya terpisah dari cadangan kamu. Lalu "
       "ketuk di sini.",
       "ketuk"},
      {"pt",
       "Escreva as palavras no papel, na ordem. Guarde o papel separado dos seus backups. Depois toque aqui.",
       " toque "},
      {"zu",
       "Bhala amagama ephepheni, ngokulandelana. Gcina iphepha kude nezipele zakho. Bese uthepha lapha.",
       "thepha"},
      // A phone.
      {"en",
       "No copy was saved. The backup is only inside the app: deleting the app, or losing the phone, "
       "deletes it.",
       "phone"},
      {"af",
       "Geen afskrif is gestoor nie. Die rugsteun is net binne die app: as jy die app skrap of die foon "
       "verloor, is dit weg.",
       "foon"},
      {"ar",
       "لم تُحفظ أي نسخة. النسخة الاحتياطية موجودة داخل التطبيق فقط: حذف التطبيق أو فقدان الهاتف يحذفها.",
       "هاتف"},
      {"es",
       "No se guardó ninguna copia. El respaldo está solo dentro de la app: si eliminas la app o pierdes el "
       "celular, se elimina también.",
       "celular"},
      {"hi",
       "कोई कॉपी सेव नहीं हुई. बैकअप सिर्फ़ ऐप के अंदर है: ऐप डिलीट होने या फ़ोन खोने पर यह भी डिलीट हो "
       "जाएगा.",
       "फ़ोन"},
      {"id",
       "Tidak ada salinan yang disimpan. Cadangan hanya ada di dalam aplikasi: menghapus aplikasi atau "
       "kehilangan ponsel akan menghapusnya juga.",
       "ponsel"},
      {"ja",
       "コピーは保存されていません。"
       "バックアップはアプリ内にしかないため、アプリを削除したりスマートフォンを紛失したりすると失われます。",
       "スマートフォン"},
      {"ko", "사본을 저장하지 않았어요. 백업은 앱 안에만 있어서, 앱을 삭제하거나 휴대폰을 잃어버리면 함께 사라져요.",
       "휴대폰"},
      {"pt",
       "Nenhuma cópia foi salva. O backup está só dentro do app: excluir o app, ou perder o celular, exclui "
       "o backup também.",
       "celular"},
      {"th",
       "ยังไม่ได้บันทึกสำเนา ข้อมูลสำรองอยู่ในแอปเท่านั้น หากลบแอปหรือโทรศัพท์หาย ข้อมูลสำรองจะหายไปด้วย",
       "โทรศัพท์"},
      {"ur",
       "کوئی کاپی محفوظ نہیں ہوئی۔ بیک اپ صرف ایپ کے اندر ہے: ایپ حذف ہونے یا فون گم ہونے پر یہ بھی ختم ہو "
       "جاتا ہے۔",
       "فون "},
      {"vi",
       "Chưa lưu bản sao nào. Bản sao lưu chỉ nằm trong ứng dụng: xóa ứng dụng hoặc mất điện thoại là mất "
       "luôn bản sao lưu.",
       "điện thoại"},
      {"xh",
       "Akukho kopi igciniweyo. Ikopi egcinwayo ingaphakathi kwe-app kuphela: ukucima i-app, okanye "
       "ukulahleka kwefowuni, kuyayicima.",
       "fowuni"},
      {"zh", "未保存副本。备份只存在于应用内：删除应用或丢失手机，备份也会随之丢失。", "手机"},
      {"zu",
       "Ayikho ikhophi elondoloziwe. Isipele sikuphela ngaphakathi kwe-app: ukususa i-app, noma "
       "ukulahlekelwa yifoni, kusisusa.",
       "foni"},
  };
  // These are the project's real glossaries and not test data. Removing or rewording a string
  // under "never" in one of them fails this test, which is how it guards those lists.
  const std::filesystem::path glossaries =
      std::filesystem::path(testing::kSourceDir) / "resources" / "l10n_app" / "glossary";
  for (const Case& c : cases) {
    std::ifstream in(glossaries / (c.locale + ".json"), std::ios::binary);
    std::ostringstream raw;
    raw << in.rdbuf();
    const Value glossary = jsonDecode(raw.str(), JsonRepeatedKeys::refuse);
    // find gives a pointer into "glossary", so that value has to live as long as "never" is used;
    // both last until the end of the loop's round. A file that is no JSON object is treated like
    // one without the entry.
    const Value* never = glossary.isMap() ? glossary.asMap().find("never") : nullptr;
    ASSERT_NE(never, nullptr) << c.locale << ": no \"never\" in its glossary";
    // Must spell the greeting exactly as completeFiles() does, since the next replacement searches
    // for it. A change there has to be made here too.
    const std::string hello = c.locale == "ar" || c.locale == "ur" ? "مرحبا " : "hello ";
    std::map<std::string, std::string> files = completeFiles();
    const std::string file = c.locale + ".json";
    // jsonEncode returns the text with its quotes and escapes, so the fragment to replace includes
    // the quotes as well. The file stays valid JSON whatever characters the sentence holds.
    files[file] = replaced(files[file], "\"" + hello + c.locale + "\"", jsonEncode(Value(c.text)));
    std::map<std::string, std::string> added = listedBrand();
    added["glossary/" + c.locale + ".json"] = R"({"never": )" + jsonEncode(*never) + "}";
    CheckReport report = checkAllWithFolders(files, added);
    // Stops at the opening bracket, before the reason that the glossary gives, so the reasons can
    // be reworded without touching this test.
    const std::string error = c.locale + ".json: key \"greeting\" (locale " + c.locale + "): holds \"" + c.needle +
                              "\", which glossary/" + c.locale + ".json never writes (";
    // If a sentence held two forbidden strings, or a forbidden string and another fault, this
    // would fail. The message prints the last error to show what was reported too much.
    ASSERT_EQ(report.errors.size(), 1u) << c.locale << " " << c.needle << ": "
                                        << (report.errors.empty() ? "none" : report.errors.back());
    EXPECT_EQ(report.errors.front().substr(0, error.size()), error) << c.locale << ": " << report.errors.front();
  }
}

// Runs the check over the real data without additions, so gaps are counted but not refused, and
// errors can come only from the data itself.
TEST(CatalogueCheck, ImportedDataPasses) {
  CheckReport report = checkCatalogue(std::filesystem::path(testing::kSourceDir) / "resources" / "l10n");
  EXPECT_TRUE(report.ok()) << report.errors.size() << " errors, the first: " << report.errors.front();
  EXPECT_EQ(report.fallbacks["en"], 0u);
  // The README's table: 2394 keys, 1623 of them with an Afrikaans text.
  EXPECT_EQ(report.fallbacks["af"], 2394u - 1623u);
  // 2394 - 1616 = 778 keys without a Chinese text, as against 771 without an Afrikaans one. Both
  // are exact counts, so they have to be brought up to date whenever an import adds or removes
  // keys or texts.
  EXPECT_EQ(report.fallbacks["zh"], 2394u - 1616u);
}

// The same data together with the project's additions, under the default options. Passing
// therefore also means that each key has a text in all fifteen locales or is listed as the same in
// every language.
TEST(CatalogueCheck, ImportedDataWithTheAdditionsPasses) {
  std::filesystem::path resources = std::filesystem::path(testing::kSourceDir) / "resources";
  CheckReport report = checkCatalogue(resources / "l10n", resources / "l10n_app");
  EXPECT_TRUE(report.ok()) << report.errors.size() << " errors, the first: " << report.errors.front();
  EXPECT_EQ(report.fallbacks["en"], 0u);
  // The additions only shrink the list.
  EXPECT_LT(report.fallbacks["af"], 2394u - 1623u);
  // The list and the counts describe the same gaps in two ways: a pair for each key and locale,
  // and a number for each locale. The lambda is called on the spot to add up the numbers, and the
  // sum has to equal the length of the list.
  EXPECT_EQ(report.fallbackList.size(), [&] {
    std::size_t total = 0;
    for (const auto& [language, count] : report.fallbacks) total += count;
    return total;
  }());
}

}  // namespace
}  // namespace qm::l10n::check
