#include "host/program_flags.h"

#include <gtest/gtest.h>

namespace qm::host {
namespace {

TEST(ProgramFlagsTest, AsATable) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::filesystem::path> documents;
    bool exitAfterFirstFrame;
    bool error;
  };
  const Case cases[] = {
      {"none", {}, std::nullopt, false, false},
      {"both", {"--documents", "/tmp/profile", "--exit-after-first-frame"}, "/tmp/profile", true, false},
      {"Qt's own flags are left alone", {"-platform", "offscreen", "--exit-after-first-frame"}, std::nullopt, true,
       false},
      {"a folder missing", {"--documents"}, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    const ProgramFlags flags = parseProgramFlags(c.arguments);
    EXPECT_EQ(flags.documents, c.documents) << c.name;
    EXPECT_EQ(flags.exitAfterFirstFrame, c.exitAfterFirstFrame) << c.name;
    EXPECT_EQ(!flags.error.empty(), c.error) << c.name;
  }
  const Folders::Overrides overrides = parseProgramFlags({"--documents", "/tmp/profile"}).folderOverrides();
  EXPECT_EQ(overrides.documents, std::filesystem::path("/tmp/profile"));
  EXPECT_EQ(overrides.applicationSupport, std::filesystem::path("/tmp/profile/application-support"));
  EXPECT_EQ(overrides.temporary, std::filesystem::path("/tmp/profile/temporary"));
  EXPECT_FALSE(parseProgramFlags({}).folderOverrides().documents.has_value());
}

TEST(ProgramFlagsTest, TheProcessStartedAMomentAgo) {
  const std::chrono::milliseconds since = sinceProcessStart();
  EXPECT_GE(since.count(), 0);
  // A test program is not an hour old.
  EXPECT_LT(since, std::chrono::hours(1));
}

}  // namespace
}  // namespace qm::host
