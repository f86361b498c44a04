#include "host/program_flags.h"

#include <gtest/gtest.h>

#include <map>

namespace qm::host {
namespace {

TEST(ProgramFlagsTest, AsATable) {
  using Answer = ProgramFlags::Answer;
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::filesystem::path> documents;
    bool exitAfterFirstFrame;
    Answer answer;
    std::string offending;
    std::vector<std::string> operands;
  };
  const Case cases[] = {
      {"none", {}, std::nullopt, false, Answer::start, "", {}},
      {"both", {"--documents", "/tmp/profile", "--exit-after-first-frame"}, "/tmp/profile", true, Answer::start, "", {}},
      {"a link", {"quillmoor://auth?c=1"}, std::nullopt, false, Answer::start, "", {"quillmoor://auth?c=1"}},
      {"a folder named like a link is no link",
       {"--documents", "/tmp/quillmoor:x", "quillmoor:pay"},
       "/tmp/quillmoor:x",
       false,
       Answer::start,
       "",
       {"quillmoor:pay"}},
      {"Qt's own options and their values are left to Qt",
       {"-platform", "offscreen", "--style", "Fusion", "-stylesheet=a.qss", "-reverse", "--nograb", "-qwindowtitle",
        "quillmoor:x", "--exit-after-first-frame"},
       std::nullopt,
       true,
       Answer::start,
       "",
       {}},
      {"a lone dash is an operand", {"-"}, std::nullopt, false, Answer::start, "", {"-"}},
      {"after -- every argument is an operand",
       {"--", "--help", "-x"},
       std::nullopt,
       false,
       Answer::start,
       "",
       {"--help", "-x"}},
      {"help", {"--help"}, std::nullopt, false, Answer::help, "", {}},
      {"help, short", {"-h"}, std::nullopt, false, Answer::help, "", {}},
      {"help with a profile",
       {"--documents", "/tmp/profile", "--help", "quillmoor:pay"},
       "/tmp/profile",
       false,
       Answer::help,
       "",
       {"quillmoor:pay"}},
      {"version", {"--version"}, std::nullopt, false, Answer::version, "", {}},
      {"an unknown long option", {"--frobnicate"}, std::nullopt, false, Answer::unknownOption, "--frobnicate", {}},
      {"an unknown short option", {"-x", "quillmoor:pay"}, std::nullopt, false, Answer::unknownOption, "-x",
       {"quillmoor:pay"}},
      {"a value after = where Qt takes none", {"-platform=xcb"}, std::nullopt, false, Answer::unknownOption,
       "-platform=xcb", {}},
      {"ours take no value after =", {"--documents=/tmp/p"}, std::nullopt, false, Answer::unknownOption,
       "--documents=/tmp/p", {}},
      {"the first answer wins: help", {"--help", "--frob"}, std::nullopt, false, Answer::help, "", {}},
      {"the first answer wins: unknown", {"--frob", "--help", "--version"}, std::nullopt, false,
       Answer::unknownOption, "--frob", {}},
      {"a folder missing", {"--documents"}, std::nullopt, false, Answer::missingValue, "--documents", {}},
      {"an empty folder", {"--documents", ""}, std::nullopt, false, Answer::missingValue, "--documents", {}},
      {"a Qt value missing", {"-style"}, std::nullopt, false, Answer::missingValue, "-style", {}},
  };
  for (const auto& c : cases) {
    const ProgramFlags flags = parseProgramFlags(c.arguments);
    EXPECT_EQ(flags.documents, c.documents) << c.name;
    EXPECT_EQ(flags.exitAfterFirstFrame, c.exitAfterFirstFrame) << c.name;
    EXPECT_EQ(flags.answer, c.answer) << c.name;
    EXPECT_EQ(flags.offending, c.offending) << c.name;
    EXPECT_EQ(flags.operands, c.operands) << c.name;
    EXPECT_EQ(flags.failed(), c.answer == Answer::unknownOption || c.answer == Answer::missingValue) << c.name;
  }
  const Folders::Overrides overrides = parseProgramFlags({"--documents", "/tmp/profile"}).folderOverrides();
  EXPECT_EQ(overrides.documents, std::filesystem::path("/tmp/profile"));
  EXPECT_EQ(overrides.applicationSupport, std::filesystem::path("/tmp/profile/application-support"));
  EXPECT_EQ(overrides.temporary, std::filesystem::path("/tmp/profile/temporary"));
  EXPECT_FALSE(parseProgramFlags({}).folderOverrides().documents.has_value());
}

TEST(ProgramFlagsTest, AWindowCanShowWhereQtHasADisplayToShowItOn) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    bool shows;
  };
  const Case cases[] = {
      {"nothing named", {}, {}, false},
      {"an X display", {}, {{"DISPLAY", ":0"}}, true},
      {"a Wayland display", {}, {{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {"empty names", {}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
      {"the offscreen platform over a display", {}, {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ":0"}}, false},
      {"the minimal platform with options", {}, {{"QT_QPA_PLATFORM", "minimal:enable_fonts"}}, false},
      {"a named platform", {}, {{"QT_QPA_PLATFORM", "xcb"}}, true},
      {"a list with one that shows", {}, {{"QT_QPA_PLATFORM", "offscreen;xcb"}}, true},
      {"the command line over the environment", {"-platform", "offscreen"}, {{"QT_QPA_PLATFORM", "xcb"}}, false},
      {"the command line's platform", {"--platform", "xcb"}, {}, true},
  };
  for (const auto& c : cases) {
    auto lookup = [&c](const std::string& name) -> std::optional<std::string> {
      auto it = c.environment.find(name);
      if (it == c.environment.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(windowCanShow(parseProgramFlags(c.arguments), lookup), c.shows) << c.name;
  }
}

TEST(ProgramFlagsTest, TheProcessStartedAMomentAgo) {
  const std::chrono::milliseconds since = sinceProcessStart();
  EXPECT_GE(since.count(), 0);
  // A test program is not an hour old.
  EXPECT_LT(since, std::chrono::hours(1));
}

}  // namespace
}  // namespace qm::host
