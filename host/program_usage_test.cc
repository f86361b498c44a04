/*
 * Checks the command line's texts, the choice of their language and the column counting they rely
 * on. English and a few other languages are compared word for word; the rest are checked for
 * structure against the catalogue's own texts, so a reworded translation does not break them. Most
 * tests get their catalogue through catalogueOf, which runs the real language selection. Only the
 * stored-choice test touches the disk, inside a temporary folder and with an environment of its
 * own.
 */
#include "host/program_usage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/l10n/app_localizations.h"
#include "platform/db/temp_dir_for_test.h"

namespace qm::host {
namespace {

namespace fs = std::filesystem;

// Passes the language as a stored choice with no device languages, so the result does not depend
// on the machine running the tests. A language that is not supported would fall back to English,
// which is why the loop over languages checks localeName first.
l10n::Catalogue catalogueOf(const char* language) { return commandLineCatalogue(std::string(language), {}); }

// std::getline drops the newline and yields nothing after a final one, so "a\n\nb\n" becomes three
// lines: "a", an empty one and "b".
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ProgramUsageTest, TheEnglishUsage) {
  ProgramFlags help;
  help.answer = ProgramFlags::Answer::help;
  // The version is passed for every kind of answer, but the usage must not show it.
  const CommandLineAnswer answer = answerCommandLine(help, catalogueOf("en"), "1.4.2+37");
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.err, "");
  // The exact text also fixes the layout: two spaces of indent, then descriptions starting two
  // columns after the longest spelling.
  EXPECT_EQ(answer.out,
            "Usage: quillmoor [options] [link]\n"
            "Opens your wallet, and in it a quillmoor: link given on the command line. If the program is already "
            "running, the link opens in its window.\n"
            "\n"
            "  --documents FOLDER        keep the wallets, the settings and every other file in FOLDER instead of "
            "the usual folders\n"
            "  --exit-after-first-frame  once the overview shows the wallets, print the milliseconds since the "
            "start and quit\n"
            "  -h, --help                show this help and quit\n"
            "  --version                 show the version and quit\n"
            "\n"
            "Qt's standard options, such as -platform, -style, -reverse, are passed on to Qt.\n");
}

// In every language each flag has one line, its description in the
// language and starting at the same column of the terminal, wide letters
// and combining marks counted as a terminal shows them.
TEST(ProgramUsageTest, EveryLanguageListsEveryFlagInOneColumn) {
  // As the language settings store them: Portuguese is Brazil's.
  const char* languages[] = {"en", "af", "ar", "es", "hi", "id", "ja", "ko", "pt-BR", "th", "ur", "vi", "xh", "zh", "zu"};
  for (const char* language : languages) {
    const l10n::Catalogue catalogue = catalogueOf(language);
    // Guards against a silent fallback: were a language not found, the checks below would run on
    // English and mostly pass. Locale names are compared by their first two letters, so "pt-BR" is
    // expected as "pt".
    ASSERT_EQ(std::string(catalogue.localeName()), std::string(language).substr(0, 2));
    const l10n::AppLocalizations t(catalogue);
    ProgramFlags help;
    help.answer = ProgramFlags::Answer::help;
    // The version differs from the other tests' on purpose of no check; it does not reach the
    // usage.
    const std::vector<std::string> lines = linesOf(answerCommandLine(help, catalogue, "0.0.0+0").out);
    const std::pair<std::string, std::string> flags[] = {
        {"  --documents " + t.commandLineFolder(), t.commandLineDocuments(t.commandLineFolder())},
        {"  --exit-after-first-frame", t.commandLineExitAfterFirstFrame()},
        {"  -h, --help", t.commandLineHelp()},
        {"  --version", t.commandLineVersion()},
    };
    // Set by the first flag line found and then compared with the others, so the test needs no
    // fixed column for any language.
    std::optional<std::size_t> column;
    for (const auto& [spelling, description] : flags) {
      SCOPED_TRACE(std::string(language) + ": " + spelling);
      std::size_t found = 0;
      for (const std::string& line : lines) {
        // The trailing space makes the spelling match as a whole, so a longer option that begins
        // the same way is not counted.
        if (!line.starts_with(spelling + " ")) continue;
        ++found;
        // Must stop the test on failure: the next line subtracts the description's length from the
        // line's, which would wrap if the description were longer.
        ASSERT_TRUE(line.ends_with(description)) << line;
        const std::string before = line.substr(0, line.size() - description.size());
        EXPECT_EQ(before.find_first_not_of(' ', spelling.size()), std::string::npos) << "only spaces between";
        // Measured in terminal columns, not bytes. Where the folder word is not ASCII, the byte
        // offsets of the descriptions differ even though they line up on screen.
        const std::size_t at = terminalColumns(before);
        if (!column) column = at;
        EXPECT_EQ(at, *column) << line;
      }
      // Catches a flag that is missing from the usage as well as one listed twice.
      EXPECT_EQ(found, 1u);
    }
    EXPECT_EQ(lines.front(), t.commandLineUsage("quillmoor")) << language;
    EXPECT_NE(std::find(lines.begin(), lines.end(), t.commandLineSummary("quillmoor:")), lines.end()) << language;
    // A help text equal to the English one would mean that the translation is missing.
    if (std::string(language) != "en") {
      EXPECT_NE(t.commandLineHelp(), l10n::AppLocalizations(catalogueOf("en")).commandLineHelp()) << language;
    }
  }
}

TEST(ProgramUsageTest, VersionAndWhatWasNotUnderstood) {
  using Answer = ProgramFlags::Answer;
  struct Case {
    const char* name;
    const char* language;
    Answer answer;
    const char* offending;
    std::string out;
    std::string err;
    int status;
  };
  // The version line is the same in English and Japanese because it holds no translated text. The
  // two errors leave standard output empty and give status 2, and the offending option appears as
  // typed in every language.
  const Case cases[] = {
      {"version", "en", Answer::version, "", "quillmoor 1.4.2+37\n", "", 0},
      {"version in Japanese", "ja", Answer::version, "", "quillmoor 1.4.2+37\n", "", 0},
      {"unknown", "en", Answer::unknownOption, "--frob", "",
       "quillmoor: unknown option: --frob\nRun quillmoor --help to see the options.\n", 2},
      {"no value", "en", Answer::missingValue, "--documents", "",
       "quillmoor: option --documents needs a value\nRun quillmoor --help to see the options.\n", 2},
      {"unknown in Japanese", "ja", Answer::unknownOption, "-x", "",
       "quillmoor: 不明なオプション: -x\nオプションを確認するには quillmoor --help を実行してください。\n", 2},
      {"unknown in Spanish", "es", Answer::unknownOption, "--frob", "",
       "quillmoor: opción desconocida: --frob\nEjecuta quillmoor --help para ver las opciones.\n", 2},
  };
  for (const auto& c : cases) {
    ProgramFlags flags;
    flags.answer = c.answer;
    flags.offending = c.offending;
    // The version is given to the error cases too, where the expected texts show that it stays
    // out.
    const CommandLineAnswer answer = answerCommandLine(flags, catalogueOf(c.language), "1.4.2+37");
    EXPECT_EQ(answer.out, c.out) << c.name;
    EXPECT_EQ(answer.err, c.err) << c.name;
    EXPECT_EQ(answer.status, c.status) << c.name;
  }
}

// The line of a start that finds its profile held: the program's name, then
// the catalogue's sentence in the language the window would take, on one
// line.
TEST(ProgramUsageTest, TheProfileHeldLine) {
  struct Case {
    const char* language;
    std::string line;
  };
  const Case cases[] = {
      {"en",
       "quillmoor: Another Quillmoor is already running with these wallets and settings. Use that one, or quit it "
       "before you start Quillmoor again.\n"},
      {"ja",
       "quillmoor: 同じウォレットと設定を使う別のQuillmoorがすでに実行中です。そちらを使うか、そちらを終了してから"
       "Quillmoorをもう一度起動してください。\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(homeInUseLine(catalogueOf(c.language)), c.line) << c.language;
  // As the language settings store them: Portuguese is Brazil's.
  const char* languages[] = {"af", "ar", "es", "hi", "id", "ko", "pt-BR", "th", "ur", "vi", "xh", "zh", "zu"};
  // Taken once as the reference that the translations below must differ from.
  const std::string english = l10n::AppLocalizations(catalogueOf("en")).commandLineHomeInUse();
  for (const char* language : languages) {
    const std::string line = homeInUseLine(catalogueOf(language));
    const std::string text = l10n::AppLocalizations(catalogueOf(language)).commandLineHomeInUse();
    // The expected line is rebuilt from the catalogue, so this checks the prefix and the newline;
    // the next two checks cover the text itself, which must be translated and free of line breaks.
    EXPECT_EQ(line, "quillmoor: " + text + "\n") << language;
    EXPECT_NE(text, english) << language;
    EXPECT_EQ(text.find('\n'), std::string::npos) << language;
  }
}

// A folder of the profile that cannot be locked for what is in it: the line
// names the folder as given, says why, and names the option for another
// folder, in every language.
TEST(ProgramUsageTest, AFolderThatCannotBeLockedIsNamedWithWhyAndTheWayOut) {
  // The folder need not exist: only its text goes into the line, and nothing is locked here.
  const fs::path folder = "/home/ana/Documents/Quillmoor";
  struct Case {
    const char* language;
    HomeLockRefused::Reason reason;
    std::string line;
  };
  const Case cases[] = {
      {"en", HomeLockRefused::Reason::linkInPlace,
       "quillmoor: Quillmoor cannot lock the folder /home/ana/Documents/Quillmoor: a symbolic link is where its lock "
       "file belongs. Nothing was changed. To use another folder, start Quillmoor with --documents FOLDER.\n"},
      {"en", HomeLockRefused::Reason::locksNotOffered,
       "quillmoor: Quillmoor cannot lock the folder /home/ana/Documents/Quillmoor: its file system does not offer "
       "file locks. Nothing was changed. To use another folder, start Quillmoor with --documents FOLDER.\n"},
      {"ja", HomeLockRefused::Reason::linkInPlace,
       "quillmoor: Quillmoorはフォルダ /home/ana/Documents/Quillmoor をロックできません。ロックファイルがあるべき"
       "場所にシンボリックリンクがあります。何も変更されていません。別のフォルダを使うには、--documents <フォルダ> "
       "を付けてQuillmoorを起動してください。\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(homeLockRefusedLine(catalogueOf(c.language), c.reason, folder), c.line) << c.language;
  }
  const char* languages[] = {"af", "ar", "es", "hi", "id", "ko", "pt-BR", "th", "ur", "vi", "xh", "zh", "zu"};
  for (const char* language : languages) {
    const l10n::AppLocalizations t(catalogueOf(language));
    // Built the same way as in homeLockRefusedLine, with the language's own word for the folder,
    // so the option must appear there as one unbroken piece.
    const std::string option = "--documents " + t.commandLineFolder();
    // Collects the lines for both reasons of one language; equal texts would collapse into a
    // single entry.
    std::set<std::string> lines;
    for (HomeLockRefused::Reason reason :
         {HomeLockRefused::Reason::linkInPlace, HomeLockRefused::Reason::locksNotOffered}) {
      const std::string line = homeLockRefusedLine(catalogueOf(language), reason, folder);
      EXPECT_TRUE(line.starts_with("quillmoor: ")) << language << ": " << line;
      EXPECT_NE(line.find(folder.string()), std::string::npos) << language << ": " << line;
      EXPECT_NE(line.find(option), std::string::npos) << language << ": " << line;
      // The first newline has to be the last character, which proves both that the line ends in
      // one and that there is no other.
      EXPECT_EQ(line.find('\n'), line.size() - 1) << language << ": " << line;
      // A language whose own word is FOLDER is exempt, since the word then rightly appears in its
      // line.
      if (t.commandLineFolder() != "FOLDER") {
        EXPECT_EQ(line.find("FOLDER"), std::string::npos) << language << ": the word for the folder is its own";
      }
      lines.insert(line);
    }
    EXPECT_EQ(lines.size(), 2u) << language << ": one text for each reason";
  }
}

TEST(ProgramUsageTest, TheLanguageIsTheStoredChoiceElseTheDevices) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::vector<std::string> device;
    const char* expected;
  };
  // The order of precedence is the stored choice, then the device's languages from the first on,
  // then English. For {"fr-FR", "ko-KR"} French is not supported and is passed over, which gives
  // "ko". A stored "fr" is likewise ignored, and the device's "zh-CN" gives "zh". Regions are
  // dropped from the resulting name, as in "es-MX" to "es".
  const Case cases[] = {
      {"nothing at all", std::nullopt, {}, "en"},
      {"the device", std::nullopt, {"es-MX", "en-US"}, "es"},
      {"the device's first supported language", std::nullopt, {"fr-FR", "ko-KR"}, "ko"},
      {"the stored choice over the device", "ja", {"es-MX"}, "ja"},
      {"a stored Brazilian Portuguese", "pt-BR", {"en-US"}, "pt"},
      {"a stored text that names no supported locale", "fr", {"zh-CN"}, "zh"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commandLineCatalogue(c.stored, c.device).localeName(), c.expected) << c.name;
  }
}

TEST(ProgramUsageTest, TheStoredChoiceIsReadFromTheProfileWithoutMakingIt) {
  db::testing::TempDir root;
  // Only a path at this point; the test relies on the folder not existing until write makes it.
  const fs::path profile = fs::path(root.path()) / "profile";
  // Goes through the real flag parser, so the test also covers how --documents becomes folder
  // overrides.
  const Folders::Overrides overrides = parseProgramFlags({"--documents", profile.string()}).folderOverrides();
  const std::map<std::string, std::string> environment = {{"HOME", root.path() + "/home"},
                                                          {"XDG_DATA_HOME", root.path() + "/data"}};
  // Stands in for the process environment, so the default folder lies under the temporary root and
  // the settings of whoever runs the tests are not read. The map is captured by value.
  auto lookup = [environment](const std::string& name) -> std::optional<std::string> {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  };
  // Both lookups run before any file is written: they must find nothing, and the checks that
  // follow show that looking created no folder.
  EXPECT_EQ(storedLanguageChoice(overrides, lookup), std::nullopt);
  EXPECT_EQ(storedLanguageChoice({}, lookup), std::nullopt);
  EXPECT_FALSE(fs::exists(profile)) << "nothing is made";
  EXPECT_FALSE(fs::exists(root.path() + "/data")) << "nothing is made";

  // Opening the stream truncates the file, so each case replaces the one before. The temporary
  // stream closes at the end of its statement, so the text is on disk before it is read back.
  auto write = [](const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  };
  // The two layouts differ: a folder named by --documents holds an application-support subfolder,
  // while the default is a quillmoor folder directly under XDG_DATA_HOME.
  const fs::path inProfile = profile / "application-support" / "preferences.json";
  const fs::path byDefault = fs::path(root.path()) / "data" / "quillmoor" / "preferences.json";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> expected;
  };
  // The damaged case lacks only its closing brace. The oversized one is valid JSON with a usable
  // choice, but its padding alone is 1048576 bytes, so the text around it pushes the file over the
  // limit and the size check turns it away.
  const Case cases[] = {
      {"a choice", R"({"QuillmoorMainWindow": "1,2,3,4,0", "app_locale": "ja"})", "ja"},
      {"no choice", R"({"QuillmoorMainWindow": "1,2,3,4,0"})", std::nullopt},
      {"not a text", R"({"app_locale": 7})", std::nullopt},
      {"damaged", R"({"app_locale": "ja")", std::nullopt},
      {"not the preferences", "\x89PNG\r\n", std::nullopt},
      {"larger than a megabyte", R"({"app_locale": "ja", "padding": ")" + std::string(1 << 20, 'x') + "\"}",
       std::nullopt},
  };
  for (const auto& c : cases) {
    write(inProfile, c.text);
    // Read through the overrides first and through the default folder second, so every kind of
    // content is tried on both paths.
    EXPECT_EQ(storedLanguageChoice(overrides, lookup), c.expected) << c.name;
    write(byDefault, c.text);
    EXPECT_EQ(storedLanguageChoice({}, lookup), c.expected) << c.name << " (the default folder)";
  }
}

TEST(ProgramUsageTest, TerminalColumns) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t columns;
  };
  // Some counts traced: the Thai word has seven code points, and its tone mark takes no column,
  // which leaves 6. The Arabic text is a right-to-left mark, counted as none, and four letters. In
  // the Devanagari word four consonants and the vowel sign take 5, while the nukta and the virama
  // take none. In the last case the stray byte counts as one column between a and b; its literal
  // is split because "\xffb" would be read as a single escape.
  const Case cases[] = {
      {"empty", "", 0},
      {"ASCII", "--documents", 11},
      {"Japanese katakana", "フォルダ", 8},
      {"Chinese", "文件夹", 6},
      {"Korean", "폴더", 4},
      {"full-width colon", "：", 2},
      {"Thai with a tone mark above", "กระเป๋า", 6},
      {"a combining accent", "e\xcc\x81", 1},
      {"Arabic after the right-to-left mark", "\xe2\x80\x8f\xd9\x85\xd8\xac\xd9\x84\xd8\xaf", 4},
      {"Devanagari: a spacing vowel sign takes a column, a nukta none", "फ़ोल्डर", 5},
      {"a byte that is no UTF-8", "a\xff" "b", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(terminalColumns(c.text), c.columns) << c.name;
}

}  // namespace
}  // namespace qm::host
