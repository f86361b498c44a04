/*
 * Composes the texts the program prints on a terminal and picks their language.
 * storedLanguageChoice reads the language saved in the profile, commandLineCatalogue combines it
 * with the device's languages into a catalogue, and the functions that build usage, answers and
 * error lines take that catalogue as an argument. They return strings and a status instead of
 * printing, so the caller decides where the text goes. No state is kept between calls.
 * terminalColumns measures the option spellings that the usage pads into a column.
 */
#include "host/program_usage.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "platform/host/atomic_file.h"
#include "platform/host/preferences.h"

namespace qm::host {

namespace {

constexpr std::string_view kProgram = "quillmoor";
constexpr std::string_view kLinkScheme = "quillmoor:";
// A few of Qt's options, named in the usage.
constexpr std::string_view kQtExamples = "-platform, -style, -reverse";
// The preferences are a few kilobytes; a larger file is not read for a
// language.
constexpr std::uintmax_t kLargestPreferences = 1 << 20;

std::string usage(const l10n::AppLocalizations& t) {
  struct Line {
    std::string spelling;
    std::string description;
  };
  const std::string folder = t.commandLineFolder();
  const Line lines[] = {
      {"--documents " + folder, t.commandLineDocuments(folder)},
      {"--exit-after-first-frame", t.commandLineExitAfterFirstFrame()},
      {"-h, --help", t.commandLineHelp()},
      {"--version", t.commandLineVersion()},
  };
  // Two passes: the first finds the widest spelling, the second pads the others to it plus a gap
  // of two. In English the widest is --exit-after-first-frame with 24 columns; --documents FOLDER
  // takes 18, so it gets 24 + 2 - 18 = 8 spaces.
  std::size_t column = 0;
  for (const Line& line : lines) column = std::max(column, terminalColumns(line.spelling));
  std::string out = t.commandLineUsage(kProgram) + "\n" + t.commandLineSummary(kLinkScheme) + "\n\n";
  for (const Line& line : lines) {
    // The subtraction is unsigned but cannot wrap, because column is at least the width of each
    // spelling. Padding by byte count instead would misalign translated folder words.
    out += "  " + line.spelling + std::string(column + 2 - terminalColumns(line.spelling), ' ') + line.description +
           "\n";
  }
  out += "\n" + t.commandLineQtOptions(kQtExamples) + "\n";
  return out;
}

}  // namespace

std::optional<std::string> storedLanguageChoice(const Folders::Overrides& overrides,
                                                const EnvironmentLookup& environment) {
  try {
    // With an override the environment is not consulted at all, so a missing home folder does not
    // matter then.
    const std::filesystem::path support =
        overrides.applicationSupport ? *overrides.applicationSupport : Folders::defaultApplicationSupport(environment);
    const std::filesystem::path path = support / kPreferencesFileName;
    std::error_code error;
    // The error_code overload reports a missing file through error instead of throwing. A file of
    // exactly 1048576 bytes still passes the check below.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kLargestPreferences) return std::nullopt;
    const std::optional<crypto::Bytes> content = readWholeFile(path);
    if (!content) return std::nullopt;
    const PreferenceMap values = JsonFilePreferences::decode(
        std::string_view(reinterpret_cast<const char*>(content->data()), content->size()));
    auto found = values.find(l10n::AppLocale::kPreferenceKey);
    // A value of another type under the key, such as a number, counts as no choice; std::get below
    // would throw on it.
    if (found == values.end() || !std::holds_alternative<std::string>(found->second)) return std::nullopt;
    return std::get<std::string>(found->second);
  } catch (...) {
    // No home folder to find the profile in, or a file that is not the
    // preferences: the device's languages decide.
    return std::nullopt;
  }
}

l10n::Catalogue commandLineCatalogue(const std::optional<std::string>& stored,
                                     const std::vector<std::string>& deviceLanguages) {
  PreferenceMap values;
  // Without a stored choice the key stays absent, which leaves the selection to the device's
  // languages.
  if (stored) values.emplace(l10n::AppLocale::kPreferenceKey, *stored);
  l10n::AppLocale locale(std::make_shared<InMemoryPreferences>(std::move(values)),
                         [deviceLanguages] { return deviceLanguages; });
  // The stored choice must be loaded before the catalogue is taken, so that it can take part in
  // the selection.
  locale.loadChoice();
  return locale.catalogue();
}

CommandLineAnswer answerCommandLine(const ProgramFlags& flags, const l10n::Catalogue& catalogue,
                                    std::string_view version) {
  const l10n::AppLocalizations t(catalogue);
  const std::string program(kProgram);
  CommandLineAnswer answer;
  switch (flags.answer) {
    case ProgramFlags::Answer::help: answer.out = usage(t); break;
    case ProgramFlags::Answer::version: answer.out = program + " " + std::string(version) + "\n"; break;
    case ProgramFlags::Answer::unknownOption:
    case ProgramFlags::Answer::missingValue: {
      const std::string problem = flags.answer == ProgramFlags::Answer::unknownOption
                                      ? t.commandLineUnknownOption(flags.offending)
                                      : t.commandLineMissingValue(flags.offending);
      answer.err = program + ": " + problem + "\n" + t.commandLineTryHelp(program + " --help") + "\n";
      answer.status = 2;
      break;
    }
    // Both texts stay empty and the status stays 0.
    case ProgramFlags::Answer::start: break;
  }
  return answer;
}

std::string homeInUseLine(const l10n::Catalogue& catalogue) {
  const l10n::AppLocalizations t(catalogue);
  return std::string(kProgram) + ": " + t.commandLineHomeInUse() + "\n";
}

std::string homeLockRefusedLine(const l10n::Catalogue& catalogue, HomeLockRefused::Reason reason,
                                const std::filesystem::path& folder) {
  const l10n::AppLocalizations t(catalogue);
  const std::string option = "--documents " + t.commandLineFolder();
  // Every reason other than linkInPlace gets the unsupported text, so a reason added to the enum
  // needs a branch here.
  const std::string text = reason == HomeLockRefused::Reason::linkInPlace
                               ? t.commandLineHomeLockLink(folder.string(), option)
                               : t.commandLineHomeLockUnsupported(folder.string(), option);
  return std::string(kProgram) + ": " + text + "\n";
}

std::size_t terminalColumns(std::string_view utf8) {
  std::size_t columns = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  std::int32_t at = 0;
  while (at < length) {
    UChar32 c = 0;
    // Moves at past the sequence it read and sets c negative for ill-formed bytes, so the loop
    // advances on bad input too.
    U8_NEXT(bytes, at, length, c);
    if (c < 0) {
      ++columns;  // shown as one replacement character
      continue;
    }
    const auto category = static_cast<UCharCategory>(u_charType(c));
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) continue;
    const auto width = static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
    // Adds 2 or 1. Characters of ambiguous width count as one, and spacing marks, which the
    // category check lets through, count like letters.
    columns += width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
  }
  return columns;
}

}  // namespace qm::host
