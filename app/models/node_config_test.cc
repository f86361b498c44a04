/*
 * Checks the network settings logic on plain records and the database mapping through an opened
 * configuration database. Records that carry the older single-network values come from
 * withOlderFields, while the mapping tests write a row, read it back through nodeConfigs and
 * compare. The tests that compare a time with loopNow() create a virtual loop first, so that the
 * clock stands still between the two readings.
 */
#include "app/models/node_config.h"

#include <gtest/gtest.h>

#include "app/models/app_db_test_support.h"
#include "app/models/db_schemas.h"

namespace qm::app::testing {
namespace {

TEST(NodeConfig, KeyForNamesTheThreeNetworks) {
  struct Case {
    const char* name;
    const char* key;
  };
  // Outer spaces and case are ignored, but a space inside is not removed, so "main net" is no
  // main-network name and falls to "test", as do "signet" and the empty text.
  const Case cases[] = {
      {"main", "main"},       {"mainnet", "main"}, {"livenet", "main"},  {"MainNet", "main"},
      {"  main  ", "main"},   {"LIVENET", "main"}, {"regtest", "regtest"}, {"REGTEST", "regtest"},
      {" regtest ", "regtest"}, {"testnet", "test"}, {"test", "test"},     {"signet", "test"},
      {"", "test"},           {"main net", "test"},
  };
  for (const auto& c : cases) EXPECT_EQ(NetworkSettings::keyFor(c.name), c.key) << "\"" << c.name << "\"";
}

// The three values differ from the defaults, so a test can tell a carried-over value from a fresh
// one.
NodeConfig withOlderFields() {
  NodeConfig c;
  c.arcBaseUrl = "https://arc.old";
  c.cdnBaseUrl = "https://cdn.old";
  c.startHeight = 1500;
  return c;
}

TEST(NodeConfig, SettingsForFindsOrMakesTheEntry) {
  NetworkSettings mainEntry{"main", "https://arc.main", "https://cdn.main", 800000};
  NetworkSettings regEntry{"regtest", std::nullopt, std::nullopt, 7};
  NodeConfig withEntries = withOlderFields();
  // Regtest comes before main, so the lookup has to go by key and not by position; the second main
  // entry must lose to the first. There is no test entry, so the last row still falls back to the
  // older fields.
  withEntries.networkSettings = {regEntry, mainEntry, NetworkSettings{"main", "https://second", std::nullopt, 1}};

  struct Case {
    const char* name;
    NodeConfig config;
    const char* network;
    NetworkSettings expected;
  };
  const Case cases[] = {
      // The older fields belong to the test network only.
      {"main without entry", withOlderFields(), "main", NetworkSettings{"main", std::nullopt, std::nullopt, 0}},
      {"regtest without entry", withOlderFields(), "regtest",
       NetworkSettings{"regtest", std::nullopt, std::nullopt, 0}},
      {"testnet migrates older fields", withOlderFields(), "testnet",
       NetworkSettings{"test", "https://arc.old", "https://cdn.old", 1500}},
      {"test without older fields", NodeConfig(), "test", NetworkSettings{"test", std::nullopt, std::nullopt, 0}},
      {"first main entry", withEntries, "mainnet", mainEntry},
      {"regtest entry", withEntries, "REGTEST", regEntry},
      {"test still migrated beside others", withEntries, "",
       NetworkSettings{"test", "https://arc.old", "https://cdn.old", 1500}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.config.settingsFor(c.network), c.expected) << c.name;
    // Reading never adds an entry.
    NodeConfig copy = c.config;
    (void)copy.settingsFor(c.network);
    EXPECT_EQ(copy.networkSettings.size(), c.config.networkSettings.size()) << c.name;
  }
}

TEST(NodeConfig, CopyWithRebuildsOneEntryAndMovesItLast) {
  auto loop = EventLoop::createVirtual();
  NodeConfig stored = withOlderFields();
  stored.id = 4;
  stored.networkSettings = {NetworkSettings{"main", "https://arc.main", "https://cdn.main", 10},
                            NetworkSettings{"regtest", std::nullopt, "https://cdn.reg", 0}};
  const std::vector<std::string> nodes = {"a:1"};

  struct Case {
    const char* name;
    NodeConfig source;
    const char* networkType;
    std::optional<std::string> arc;
    bool clear;
    std::int64_t height;
    NetworkSettings expectedEntry;
    // Two when the main entry is replaced, three when a test entry joins main and regtest.
    std::size_t expectedCount;
  };
  // In the rows for the test network, settingsFor first makes an entry with height 1500 from the
  // older fields; copyWith then takes from it the URLs that are not given but writes the given
  // height, so 99 is expected.
  const Case cases[] = {
      {"main keeps its ARC URL", stored, "main", std::nullopt, false, 20,
       NetworkSettings{"main", "https://arc.main", "https://cdn.main", 20}, 2},
      {"main with the clearing flag", stored, "mainnet", std::nullopt, true, 20,
       NetworkSettings{"main", std::nullopt, "https://cdn.main", 20}, 2},
      {"main with a new ARC URL", stored, "main", "https://arc.new", false, 0,
       NetworkSettings{"main", "https://arc.new", "https://cdn.main", 0}, 2},
      {"clearing wins over a given URL", stored, "main", "https://arc.new", true, 0,
       NetworkSettings{"main", std::nullopt, "https://cdn.main", 0}, 2},
      {"test entry made from the older fields", stored, "testnet", std::nullopt, false, 99,
       NetworkSettings{"test", "https://arc.old", "https://cdn.old", 99}, 3},
      {"test entry with a given ARC URL", stored, "test", "https://arc.given", false, 99,
       NetworkSettings{"test", "https://arc.given", "https://cdn.old", 99}, 3},
  };
  for (const auto& c : cases) {
    // Moves the clock past the time in the source record, so an updatedAt merely copied from it
    // would not equal loopNow().
    loop->advance(Duration::seconds(1));
    NodeConfig before = c.source;
    // The braces fill Changes by position: network type, the main, test and regtest lists, the
    // peer switch, height, URL, clearing flag. Reordering its members, such as two of the lists,
    // could change the meaning here without a compile error.
    NodeConfig copy = c.source.copyWith({c.networkType, nodes, nodes, nodes, false, c.height, c.arc, c.clear});
    EXPECT_EQ(c.source, before) << c.name;
    // An ASSERT, because back() and end() - 1 below need at least one entry.
    ASSERT_EQ(copy.networkSettings.size(), c.expectedCount) << c.name;
    EXPECT_EQ(copy.networkSettings.back(), c.expectedEntry) << c.name;
    EXPECT_EQ(copy.id, 4) << c.name;
    EXPECT_EQ(copy.networkType, c.networkType) << c.name;
    EXPECT_EQ(copy.mainnetNodes, nodes) << c.name;
    EXPECT_FALSE(copy.enableP2P) << c.name;
    // The older fields ride along unchanged.
    EXPECT_EQ(copy.arcBaseUrl, "https://arc.old") << c.name;
    EXPECT_EQ(copy.cdnBaseUrl, "https://cdn.old") << c.name;
    EXPECT_EQ(copy.startHeight, 1500) << c.name;
    EXPECT_EQ(copy.updatedAt, loopNow()) << c.name;
    // The other entries keep their order ahead of the rebuilt one.
    std::string key = NetworkSettings::keyFor(c.networkType);
    std::vector<NetworkSettings> others;
    for (const auto& e : c.source.networkSettings) {
      if (e.network != key) others.push_back(e);
    }
    EXPECT_EQ(std::vector<NetworkSettings>(copy.networkSettings.begin(), copy.networkSettings.end() - 1), others)
        << c.name;
  }
}

TEST(NodeConfig, DefaultRecord) {
  auto loop = EventLoop::createVirtual();
  NodeConfig c;
  EXPECT_EQ(c.id, db::kAutoIncrement);
  EXPECT_EQ(c.networkType, "main");
  EXPECT_TRUE(c.enableP2P);
  EXPECT_EQ(c.startHeight, 0);
  EXPECT_TRUE(c.networkSettings.empty());
  EXPECT_FALSE(c.arcBaseUrl);
  EXPECT_FALSE(c.cdnBaseUrl);
  ASSERT_EQ(c.mainnetNodes.size(), 3u);
  ASSERT_EQ(c.testnetNodes.size(), 3u);
  // Stops the test on a wrong count, since regtestNodes[0] is read below.
  ASSERT_EQ(c.regtestNodes.size(), 1u);
  for (const auto& n : c.mainnetNodes) EXPECT_TRUE(n.ends_with(":8333")) << n;
  for (const auto& n : c.testnetNodes) EXPECT_TRUE(n.ends_with(":18333")) << n;
  EXPECT_TRUE(c.regtestNodes[0].ends_with(":18333"));
  EXPECT_EQ(c.updatedAt, loopNow());
  EXPECT_FALSE(c.updatedAt.isUtc());
}

TEST(NodeConfig, StoredRowReadsBackWhole) {
  for (const char* zone : kAppTestZones) {
    AppTzGuard tz(zone);
    AppDbFixture f;
    auto database = f.open("ardentil_config", configSchemas());
    NodeConfig c = withOlderFields();
    c.networkType = "regtest";
    c.enableP2P = false;
    // 01:30 UTC on this day is half an hour after the clocks in the European Union went forward,
    // and the 457 microseconds would be lost by storage that keeps only milliseconds.
    c.updatedAt = DateTime::utc(2024, 3, 31, 1, 30, 0, 123, 457);
    c.networkSettings = {NetworkSettings{"main", "https://arc", std::nullopt, 5},
                         NetworkSettings{"regtest", std::nullopt, "https://cdn", 0}};
    // put writes the new id into c, which is why the whole records can be compared below.
    nodeConfigs(*database).put(c);
    EXPECT_NE(c.id, db::kAutoIncrement);
    auto read = nodeConfigs(*database).findFirst(nodeConfigs(*database).query());
    ASSERT_TRUE(read) << zone;
    // c still holds a UTC time while the one read is local, so this needs DateTime equality to go
    // by the instant; the checks below pin the local form.
    EXPECT_EQ(*read, c) << zone;
    // The same instant, shown in local time.
    EXPECT_FALSE(read->updatedAt.isUtc()) << zone;
    EXPECT_EQ(read->updatedAt.microsecondsSinceEpoch(), c.updatedAt.microsecondsSinceEpoch()) << zone;
    EXPECT_EQ(read->updatedAt.hour(), c.updatedAt.toLocal().hour()) << zone;
  }
}

TEST(NodeConfig, MissingFieldsReadTheConstructorDefaults) {
  AppDbFixture f;
  {
    // An older descriptor without the switch, the height and the node lists.
    auto old = f.open("ardentil_config", {db::CollectionSchema("NodeConfig", {db::prop::text("networkType")})});
    auto row = old->collection("NodeConfig").newRow();
    row.set("networkType", "test");
    old->collection("NodeConfig").put(row);
    old->close();
  }
  // The row now lacks most of the declared properties, so the values expected below come from the
  // schema's defaults and not from the row.
  auto database = f.open("ardentil_config", configSchemas());
  auto read = nodeConfigs(*database).findFirst(nodeConfigs(*database).query());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->networkType, "test");
  EXPECT_TRUE(read->enableP2P);
  EXPECT_EQ(read->startHeight, 0);
  EXPECT_EQ(read->mainnetNodes, NodeConfig::defaultMainnetNodes());
  EXPECT_EQ(read->regtestNodes, NodeConfig::defaultRegtestNodes());
  EXPECT_TRUE(read->networkSettings.empty());
  EXPECT_FALSE(read->arcBaseUrl);
}

TEST(NodeConfig, UnreadableEntryReadsAsDefaultEntry) {
  AppDbFixture f;
  auto database = f.open("ardentil_config", configSchemas());
  auto rows = database->collection("NodeConfig");
  auto row = rows.newRow();
  // Fills the row from a default record, so that only the entry list set next is out of the
  // ordinary.
  NodeConfig::entityType().toRow(NodeConfig(), row);
  // The three texts take different paths: the first does not decode, the second lacks the other
  // keys, and the third decodes to a list and not a map.
  row.set("networkSettings", std::vector<std::string>{"not json", "{\"network\":\"main\"}", "[1]"});
  rows.put(row);
  auto read = nodeConfigs(*database).get(row.id());
  ASSERT_TRUE(read);
  // Nothing is dropped: three texts give three entries in order, and the default ones name the
  // network "test".
  EXPECT_EQ(read->networkSettings,
            (std::vector<NetworkSettings>{NetworkSettings(), NetworkSettings{"main", std::nullopt, std::nullopt, 0},
                                          NetworkSettings()}));
}

}  // namespace
}  // namespace qm::app::testing
