#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/db_service.h"
#include "app/services/diagnostics_config.h"
#include "app/services/get_started_store.h"
#include "app/services/network_folders.h"
#include "app/services/phrase_saved_store.h"
#include "app/services/reinstall.h"
#include "platform/async/event_loop.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/preferences.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;

class FirstRunStoresTest : public ::testing::Test {
 public:
  // The preferences file of one run of the program: each call reads it
  // afresh, as the next start does.
  std::shared_ptr<host::JsonFilePreferences> openPreferences() {
    return loop->runUntilComplete(host::JsonFilePreferences::open(fs::path(folder.path()) / "preferences.json"));
  }

  static void touch(const fs::path& path) { std::ofstream(path) << "x"; }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2026, 3, 14, 9, 26, 53, 589));
  db::testing::TempDir folder;
};

TEST_F(FirstRunStoresTest, ReinstallIsADocumentsDirectoryWithoutADatabaseFile) {
  const std::string extension(db_constants::dataFileExtension());
  struct Case {
    const char* name;
    // Builds the layout below the documents directory (which exists).
    void (*layout)(const fs::path& documents, const std::string& extension);
    bool missing;
    bool expected;
  };
  const Case cases[] = {
      {"missing documents directory", [](const fs::path&, const std::string&) {}, true, true},
      {"empty documents directory", [](const fs::path&, const std::string&) {}, false, true},
      {"a database file", [](const fs::path& d, const std::string& ext) { touch(d / ("ardentil_config" + ext)); },
       false, false},
      {"a database file among others",
       [](const fs::path& d, const std::string& ext) {
         touch(d / "notes.txt");
         fs::create_directory(d / "backups");
         touch(d / ("identity_ab" + ext));
       },
       false, false},
      {"only sub-directories, one named like a database",
       [](const fs::path& d, const std::string& ext) {
         fs::create_directory(d / "backups");
         fs::create_directory(d / ("old" + ext));
       },
       false, true},
      {"only files of other types",
       [](const fs::path& d, const std::string& ext) {
         touch(d / "notes.txt");
         touch(d / ("ardentil_config" + ext + "-wal"));
         touch(d / ("ardentil_config" + ext + "-shm"));
       },
       false, true},
      {"a database file only below a sub-directory",
       [](const fs::path& d, const std::string& ext) {
         fs::create_directory(d / "backups");
         touch(d / "backups" / ("ardentil_config" + ext));
       },
       false, true},
      {"a link to a database file",
       [](const fs::path& d, const std::string& ext) {
         fs::create_directory(d / "elsewhere");
         touch(d / "elsewhere" / "real.bin");
         fs::create_symlink(d / "elsewhere" / "real.bin", d / ("ardentil_config" + ext));
       },
       false, true},
  };
  for (const Case& c : cases) {
    const fs::path documents = fs::path(folder.path()) / c.name;
    if (!c.missing) {
      fs::create_directory(documents);
      c.layout(documents, extension);
    }
    EXPECT_EQ(loop->runUntilComplete(Reinstall::detected(documents)), c.expected) << c.name;
  }
}

TEST_F(FirstRunStoresTest, ReinstallPassesOnAFailedListing) {
  // A regular file where the directory should be cannot be listed.
  const fs::path notADirectory = fs::path(folder.path()) / "documents";
  touch(notADirectory);
  Future<bool> detected = Reinstall::detected(notADirectory);
  EXPECT_THROW(loop->runUntilComplete(detected), fs::filesystem_error);
}

TEST_F(FirstRunStoresTest, GetStartedHiddenSurvivesARestart) {
  {
    GetStartedStore store(openPreferences());
    store.load();
    EXPECT_FALSE(store.hidden());
    int heard = 0;
    store.addListener([&heard] { ++heard; });
    loop->runUntilComplete(store.setHidden(true));
    EXPECT_TRUE(store.hidden());
    loop->runUntilComplete(store.setHidden(true));
    EXPECT_EQ(heard, 1) << "only a change is announced";
  }
  GetStartedStore later(openPreferences());
  EXPECT_FALSE(later.hidden()) << "false until loaded";
  later.load();
  EXPECT_TRUE(later.hidden());
}

TEST_F(FirstRunStoresTest, GetStartedHiddenIsSetBeforeAFailedWrite) {
  auto preferences = std::make_shared<host::InMemoryPreferences>();
  preferences->failWritesOf(std::string(GetStartedStore::kHiddenKey));
  GetStartedStore store(preferences);
  Future<void> setting = store.setHidden(true);
  EXPECT_TRUE(store.hidden());
  EXPECT_THROW(loop->runUntilComplete(setting), host::PreferencesException);
  EXPECT_FALSE(preferences->containsKey(GetStartedStore::kHiddenKey));
}

TEST_F(FirstRunStoresTest, PhraseWrittenDownAtIsTheLoopsLocalTime) {
  const std::string key(64, 'a');
  {
    PhraseSavedStore store(openPreferences());
    EXPECT_EQ(store.writtenDownAt(key), std::nullopt) << "never marked";
    loop->advance(Duration::minutes(5));
    loop->runUntilComplete(store.markWrittenDown(key));
  }
  auto preferences = openPreferences();
  const std::optional<std::string> stored = preferences->getString("identity_phrase_written_down_at_" + key);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find('Z'), std::string::npos) << "a local time: " << *stored;
  const std::optional<DateTime> at = PhraseSavedStore(preferences).writtenDownAt(key);
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, DateTime::utc(2026, 3, 14, 9, 31, 53, 589));
  EXPECT_FALSE(at->isUtc());
  EXPECT_EQ(PhraseSavedStore(preferences).writtenDownAt(std::string(64, 'b')), std::nullopt) << "another identity";
}

TEST_F(FirstRunStoresTest, PhraseWrittenDownAtIgnoresWhatIsNotATime) {
  auto preferences = std::make_shared<host::InMemoryPreferences>(host::PreferenceMap{
      {"identity_phrase_written_down_at_text", std::string("yesterday")},
      {"identity_phrase_written_down_at_number", std::int64_t{1700000000}},
  });
  PhraseSavedStore store(preferences);
  EXPECT_EQ(store.writtenDownAt("text"), std::nullopt);
  EXPECT_EQ(store.writtenDownAt("number"), std::nullopt);
}

TEST(NetworkFolders, NamesPerNetwork) {
  struct Case {
    std::optional<std::string> network;
    std::string expected;
  };
  const Case cases[] = {
      {"main", "wallet/offline-payments/mainnet"},
      {"mainnet", "wallet/offline-payments/mainnet"},
      {"livenet", "wallet/offline-payments/mainnet"},
      {" MainNet ", "wallet/offline-payments/mainnet"},
      {"regtest", "wallet/offline-payments/regtest"},
      {"test", "wallet/offline-payments"},
      {"testnet", "wallet/offline-payments"},
      {"anything", "wallet/offline-payments"},
      {"", "wallet/offline-payments"},
      {std::nullopt, "wallet/offline-payments"},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> network;
    if (c.network) network = *c.network;
    EXPECT_EQ(NetworkFolders::forNetwork("wallet/offline-payments", network), c.expected) << c.network.value_or("none");
  }
  EXPECT_EQ(NetworkFolders::allOf("wallet/payment-results"),
            (std::array<std::string, 3>{"wallet/payment-results", "wallet/payment-results/mainnet",
                                        "wallet/payment-results/regtest"}));
}

TEST(NetworkFolders, TheCurrentNetworksNames) {
  EXPECT_EQ(NetworkFolders::current().network(), "main") << "until start-up sets it";
  struct Case {
    std::string network;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"main",
       {"wallet/payment-results/mainnet", "wallet/offline-payments/mainnet", "wallet/brc100-identity/mainnet",
        "wallet/payment-anchor/mainnet/w/w1", "wallet/payment-anchor/mainnet/r/ABCD2345"}},
      {"test",
       {"wallet/payment-results", "wallet/offline-payments", "wallet/brc100-identity", "wallet/payment-anchor/w/w1",
        "wallet/payment-anchor/r/ABCD2345"}},
      {"regtest",
       {"wallet/payment-results/regtest", "wallet/offline-payments/regtest", "wallet/brc100-identity/regtest",
        "wallet/payment-anchor/regtest/w/w1", "wallet/payment-anchor/regtest/r/ABCD2345"}},
  };
  for (const Case& c : cases) {
    NetworkFolders folders;
    folders.setNetwork(c.network);
    const std::vector<std::string> names = {folders.paymentResults(), folders.offlinePayments(),
                                            folders.brc100IdentityDocument(), folders.walletAnchorDocument("w1"),
                                            folders.requestAnchorDocument("ABCD2345")};
    EXPECT_EQ(names, c.expected) << c.network;
  }
}

TEST(DiagnosticsConfig, DisabledAndItsMap) {
  const DiagnosticsConfig off = DiagnosticsConfig::disabled();
  EXPECT_FALSE(off.enabled);
  EXPECT_EQ(off.toJson(), Value::map({{"enabled", false},
                                      {"collectionUrl", ""},
                                      {"batchInterval", 5000},
                                      {"maxBatchSize", 100},
                                      {"reconnectDelay", 5000},
                                      {"maxReconnectAttempts", 10}}));
  DiagnosticsConfig on{true, "https://collect.example", Duration::milliseconds(1500), 7, Duration::seconds(2), 3};
  EXPECT_EQ(on.toJson().toString(), Value::map({{"enabled", true},
                                                {"collectionUrl", "https://collect.example"},
                                                {"batchInterval", 1500},
                                                {"maxBatchSize", 7},
                                                {"reconnectDelay", 2000},
                                                {"maxReconnectAttempts", 3}})
                                        .toString());
}

}  // namespace
}  // namespace qm::app
