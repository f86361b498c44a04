/*
 * Builds bundles and reads them back with libzip, independently of the writer, to check the
 * entries' order, compression, file mode, times and content. The tests pass build()'s bytes to
 * readZip(), which inflates each entry into an Entry. The manifest and the bridge program are also
 * compared with files on disk whose paths the build supplies. The tests share no changing state,
 * so they can run in any order.
 */
#include "app/agent/mcpb_bundle.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/agent/agent_connect_recipe.h"
#include "platform/value/json.h"

namespace qm::app::agent {

// The folder of the committed manifest, and the bridge's source file: defined by the
// build (qm_path_constants).
extern const char* const kAgentTestdata;
extern const char* const kAgentBridgeSource;

namespace mcpb_bundle_test {

const std::string kEndpoint = "http://127.0.0.1:47321/mcp";

// A file that cannot be opened gives an empty string, not an error. Callers therefore assert that
// the text is not empty before comparing it, so a wrong path fails clearly.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `method` is the zip compression method, and `attributes` holds the external attributes as
// stored, with the Unix mode in the upper 16 bits.
struct Entry {
  std::string name;
  std::uint16_t method = 0;
  std::uint32_t attributes = 0;
  std::time_t mtime = 0;
  std::string content;
};

// The archive's entries as libzip reads them, with a consistency check.
std::vector<Entry> readZip(const crypto::Bytes& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The source borrows the buffer, so `bytes` must stay alive until the archive is closed. Entry
  // contents are copied out and do not depend on it.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  std::vector<Entry> entries;
  if (archive == nullptr) {
    ADD_FAILURE() << "not a zip archive: " << zip_error_strerror(&error);
    // A failed open does not take the source over, so it is freed here. After a successful open
    // the archive owns it and zip_close() releases it.
    zip_source_free(source);
    zip_error_fini(&error);
    return entries;
  }
  // Entries are taken by index, so the result keeps the archive's own order, which the order test
  // relies on.
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    // The content is sized to the uncompressed length first, because zip_fread() writes straight
    // into the string's storage.
    Entry entry{stat.name, stat.comp_method, 0, stat.mtime, std::string(stat.size, '\0')};
    zip_uint8_t system = 0;
    zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &system, &entry.attributes);
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(file, entry.content.data(), entry.content.size());
    zip_fclose(file);
    entries.push_back(std::move(entry));
  }
  zip_close(archive);
  zip_error_fini(&error);
  return entries;
}

TEST(McpbBundleTest, TwoDeflatedEntriesInOrder) {
  // The clock is read on both sides of build(), so the entry times are checked against a range and
  // a slow run does not fail.
  const std::time_t before = std::time(nullptr);
  const crypto::Bytes bundle = McpbBundle::build(kEndpoint, "1.4.2");
  const std::time_t after = std::time(nullptr);
  ASSERT_GE(bundle.size(), 4u);
  // These four bytes are the signature of a local file header. An archive without entries starts
  // with the end record instead, so this also shows that an entry comes first.
  EXPECT_EQ(std::string(bundle.begin(), bundle.begin() + 4), std::string("PK\x03\x04", 4));
  const std::vector<Entry> entries = readZip(bundle);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "manifest.json");
  EXPECT_EQ(entries[1].name, "server/index.js");
  for (const Entry& entry : entries) {
    EXPECT_EQ(entry.method, ZIP_CM_DEFLATE) << entry.name;
    // Shifting by 16 leaves the Unix mode: a regular file with 0644 is octal 100644, or 0x81A4.
    // The file type bits are compared as well as the permissions.
    EXPECT_EQ(entry.attributes >> 16, static_cast<std::uint32_t>(S_IFREG | 0644)) << entry.name;
    // Zip times have a resolution of two seconds.
    EXPECT_GE(entry.mtime, before - 2) << entry.name;
    EXPECT_LE(entry.mtime, after + 2) << entry.name;
  }
  EXPECT_EQ(entries[0].content, AgentConnectRecipe::json(McpbBundle::manifest(kEndpoint, "1.4.2")));
  EXPECT_EQ(entries[1].content, McpbBundle::bridgeProgram());
}

// The manifest against the committed file, with the maker's site of this
// build in place of the default one.
TEST(McpbBundleTest, TheManifestEqualsTheCommittedFile) {
  std::string expected = readFile(std::string(kAgentTestdata) + "/mcpb_manifest.json");
  ASSERT_FALSE(expected.empty());
  const std::string defaultSite = "https://quillmoor.example";
  // The search resumes after the text just inserted, by the length of the new site, not the old
  // one. A homepage() that itself contains the default site is therefore not replaced again, and
  // the loop ends.
  for (std::size_t at = expected.find(defaultSite); at != std::string::npos;
       at = expected.find(defaultSite, at + McpbBundle::homepage().size())) {
    expected.replace(at, defaultSite.size(), McpbBundle::homepage());
  }
  EXPECT_EQ(AgentConnectRecipe::json(McpbBundle::manifest(kEndpoint, "1.4.2")), expected);
  const Value manifest = jsonDecode(expected);
  // The value must stay this literal placeholder, which the agent app fills in from the "token"
  // setting. A real key here would mean that the file carries it.
  EXPECT_EQ(manifest["server"]["mcp_config"]["env"]["QUILLMOOR_TOKEN"].asText(), "${user_config.token}");
  EXPECT_TRUE(manifest["user_config"]["token"]["sensitive"].asBool());
}

// The bundle takes no key at all: nothing shaped like one is in the file or
// in either entry.
TEST(McpbBundleTest, NoAccessKeyInTheBundle) {
  const crypto::Bytes bundle = McpbBundle::build(kEndpoint, "1.4.2");
  // The raw bytes show names and headers but not deflated text, so the search is repeated below on
  // the inflated content of each entry.
  const std::string raw(bundle.begin(), bundle.end());
  EXPECT_EQ(raw.find("qm_agt_"), std::string::npos);
  for (const Entry& entry : readZip(bundle)) {
    EXPECT_EQ(entry.content.find("qm_agt_"), std::string::npos) << entry.name;
    EXPECT_EQ(entry.content.find("Bearer qm"), std::string::npos) << entry.name;
  }
}

// The bundle's bridge is the program the Node tests run.
TEST(McpbBundleTest, TheBridgeIsTheSourceFile) {
  const std::string source = readFile(kAgentBridgeSource);
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(McpbBundle::bridgeProgram(), source);
  // rfind() with position 0 can match only at the start, so a result of 0 means that the text
  // begins with this line.
  EXPECT_EQ(source.rfind("#!/usr/bin/env node\n", 0), 0u);
  EXPECT_NE(source.find("'use strict';"), std::string::npos);
}

}  // namespace mcpb_bundle_test
}  // namespace qm::app::agent
