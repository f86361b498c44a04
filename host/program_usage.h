#pragma once

// What the program prints on its terminal in place of a start: the usage
// (--help), its version (--version), what it did not understand with the
// hint to the usage, and that another running Quillmoor holds the profile.
// The texts come from the catalogue, in the language the window would show:
// the choice stored in the profile the command line names, else the
// device's languages. None of it needs a display, a loop or
// the profile's folders to exist: the preferences file is only read.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/l10n/catalogue.h"
#include "host/program_flags.h"
#include "platform/host/folders.h"
#include "platform/host/home_lock.h"

namespace qm::host {

// The name of the profile's preferences file in its application-support
// folder: the window's and the command line's language read the same file.
inline constexpr std::string_view kPreferencesFileName = "preferences.json";

// The language choice stored in the profile's preferences (the text under
// "app_locale" in "preferences.json" of its application-support folder), or
// none: no file, a file that is not the preferences' JSON or over a
// megabyte, no such text. Creates nothing.
std::optional<std::string> storedLanguageChoice(const Folders::Overrides& overrides,
                                                const EnvironmentLookup& environment = processEnvironment);

// The catalogue of the language the window would show for `stored` (as
// above) and the device's languages as tags, most preferred first.
l10n::Catalogue commandLineCatalogue(const std::optional<std::string>& stored,
                                     const std::vector<std::string>& deviceLanguages);

struct CommandLineAnswer {
  std::string out;
  std::string err;
  int status = 0;
};

// The answer to flags that ask for one (not Answer::start): the usage on
// standard output and status 0; "quillmoor <version>" likewise; an unknown
// option or one without its value named on standard error after
// "quillmoor: ", then the hint, with status 2.
CommandLineAnswer answerCommandLine(const ProgramFlags& flags, const l10n::Catalogue& catalogue,
                                    std::string_view version);

// The line a start prints on standard error when another running program
// holds its profile (host/main.cc): "quillmoor: " and the catalogue's text.
std::string homeInUseLine(const l10n::Catalogue& catalogue);

// The line a start prints on standard error when a folder of its profile
// cannot be locked for what is in it (host/main.cc): "quillmoor: " and the
// catalogue's text naming the folder as given, why, that nothing was
// changed, and the option that names another folder.
std::string homeLockRefusedLine(const l10n::Catalogue& catalogue, HomeLockRefused::Reason reason,
                                const std::filesystem::path& folder);

// How many columns a terminal gives the UTF-8 text: two for each wide or
// full-width character, none for combining marks and format characters
// (the right-to-left mark among them), one for every other.
std::size_t terminalColumns(std::string_view utf8);

}  // namespace qm::host
