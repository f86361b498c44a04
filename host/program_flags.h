#pragma once

// The program's command line, read before anything else runs (a display
// included, so that --help and --version answer on a terminal without one):
//
//   --documents <folder>      the documents in <folder>, with the
//                             application-support and temporary folders in
//                             its subfolders "application-support" and
//                             "temporary", so one folder holds a whole
//                             profile (the sealed secret file included;
//                             in the desktop's keychain, the profile's
//                             items carry a name of its own)
//   --exit-after-first-frame  once the overview has painted its wallets'
//                             data, print "first-frame-ms <n>" (from the
//                             start of the process, loading included) and
//                             leave through the ordinary shutdown
//   -h, --help                print the usage and end with status 0
//   --version                 print the version and end with status 0
//   --                        every argument after it is an operand
//
// Qt's own options (-platform NAME, -style NAME, -reverse, …, with one dash
// or two, as Qt 6 on X11 and Wayland takes them) are left to Qt. Any other
// argument that starts with "-" (a lone "-" aside) is an option the program
// does not know: the start ends with the usage hint and status 2, as does an
// option without its value. The other arguments are operands; a "quillmoor:"
// link among them is opened (host/desktop_link_source.h).

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/folders.h"

namespace qm::host {

struct ProgramFlags {
  // What the command line asks for: a start, or an answer on the terminal
  // in its place. The first argument that asks for an answer decides.
  enum class Answer { start, help, version, unknownOption, missingValue };

  std::optional<std::filesystem::path> documents;
  bool exitAfterFirstFrame = false;
  // The value of Qt's -platform option, as given (Qt reads it itself).
  std::optional<std::string> platform;
  // The value of Qt's -display option (the X display its xcb platform
  // opens in place of DISPLAY's), as given.
  std::optional<std::string> display;
  Answer answer = Answer::start;
  // The option that was not understood or lacks its value, as given.
  std::string offending;
  // The arguments that are not options, in order.
  std::vector<std::string> operands;

  bool failed() const { return answer == Answer::unknownOption || answer == Answer::missingValue; }
  // The folders the flags ask for (none overridden without --documents).
  Folders::Overrides folderOverrides() const;
};

// Reads the arguments after the program's name.
ProgramFlags parseProgramFlags(const std::vector<std::string>& arguments);

// How long a start waits for an X server to answer its connection before
// it takes the display for one that does not answer.
inline constexpr std::chrono::milliseconds kXHandshakeLimit = std::chrono::seconds(3);

// Whether the display Qt's platform `platform` (a plugin's name) would
// show on answers now, asked cheaply and without loading Qt's platform:
// for "xcb", whether the X server of the -display option, else of DISPLAY,
// accepts a connection and answers its handshake within `xHandshakeLimit`
// (kXHandshakeLimit unless given; none named, or a listener that stays
// silent: no); for "wayland" and its variants ("wayland-egl", …), whether
// the compositor's socket accepts one
// (WAYLAND_DISPLAY, a name below XDG_RUNTIME_DIR or an absolute path,
// "wayland-0" when unset; a socket handed down in WAYLAND_SOCKET is taken
// as answering). Any other platform is not asked: yes.
bool displayAnswers(std::string_view platform, const ProgramFlags& flags,
                    const EnvironmentLookup& environment = processEnvironment);
bool displayAnswers(std::string_view platform, const ProgramFlags& flags, const EnvironmentLookup& environment,
                    std::chrono::milliseconds xHandshakeLimit);

// Whether Qt would show a window someone can see: the platforms the
// command line names, else QT_QPA_PLATFORM (a list split at ";", which Qt
// tries in order), when one of them is not "offscreen" or "minimal" and
// `answers` says its display answers; else, with none named, whether
// DISPLAY (or the -display option) names an X display that answers or
// WAYLAND_DISPLAY a Wayland display that does. A start that only needs a
// dialog asks first, since Qt ends the process (SIGABRT) when its platform
// finds no display.
using DisplayProbe = std::function<bool(std::string_view platform)>;
bool windowCanShow(const ProgramFlags& flags, const EnvironmentLookup& environment, const DisplayProbe& answers);
// As above, asking displayAnswers.
bool windowCanShow(const ProgramFlags& flags, const EnvironmentLookup& environment = processEnvironment);

// How long ago the kernel started this process (loading the program and its
// libraries included), to the kernel's clock tick; zero when it cannot be
// read.
std::chrono::milliseconds sinceProcessStart();

}  // namespace qm::host
