// The node settings service over a real configuration database in a
// temporary folder, on the virtual loop: what each read gives for the
// records earlier releases and the settings screen leave, what the change
// operations store, and what a load that fails leaves readable.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/models/app_db_test_support.h"
#include "app/models/console_line.h"
#include "app/models/db_service.h"
#include "app/services/app_node_config_service.h"
#include "app/services/network_policy.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::app {
namespace {

struct NodeConfigRig : testing::AppDbFixture {
  explicit NodeConfigRig(bool withCollection = true)
      : configDb(open("node_config_test", withCollection ? DbService::configSchemas()
                                                           : std::vector<db::CollectionSchema>{})) {}

  void storeRecord(NodeConfig record) { nodeConfigs(*configDb).put(record); }
  std::vector<NodeConfig> stored() {
    auto rows = nodeConfigs(*configDb);
    return rows.findAll(rows.query());
  }
  void start() {
    service = AppNodeConfigService::create(configDb, &policy);
    service->addListener([this] { ++notifications; });
    loop().runUntilComplete(service->loaded());
    loop().runUntilIdle();
  }
  template <class T>
  T run(Future<T> f) {
    return loop().runUntilComplete(f);
  }
  void run(Future<void> f) { loop().runUntilComplete(f); }

  ConsoleCapture console;
  LogCapture logs;
  NetworkPolicy policy{{"main", "test", "regtest"}};
  std::shared_ptr<db::Database> configDb;
  std::shared_ptr<AppNodeConfigService> service;
  int notifications = 0;
};

NodeConfig recordWith(std::function<void(NodeConfig&)> change) {
  NodeConfig record;
  change(record);
  return record;
}

TEST(AppNodeConfigService, EdgeCases) {
  struct Case {
    std::string name;
    bool withCollection = true;
    std::optional<NodeConfig> stored;
    std::set<std::string> offered = {"main", "test", "regtest"};
    std::function<void(NodeConfigRig&)> act;
    std::function<void(NodeConfigRig&, const std::string&)> check;
  };
  const std::string defaultUrl = AppNodeConfigService::defaultCdnBaseUrl();
  const Case cases[] = {
      {"a network the build does not offer reads as main", true,
       recordWith([](NodeConfig& r) {
         r.networkType = "regtest";
         r.mainnetNodes = {"main.example:8333"};
         r.regtestNodes = {"127.0.0.1:18444"};
       }),
       {"main"}, nullptr,
       [](NodeConfigRig& rig, const std::string& name) {
         EXPECT_EQ(rig.service->networkType(), "main") << name;
         EXPECT_TRUE(rig.service->isMainnet()) << name;
         EXPECT_FALSE(rig.service->isRegtest()) << name;
         EXPECT_EQ(rig.service->activeNodes(), std::vector<std::string>{"main.example:8333"}) << name;
       }},
      {"an offered network is kept", true,
       recordWith([](NodeConfig& r) {
         r.networkType = "regtest";
         r.regtestNodes = {"127.0.0.1:18444"};
       }),
       {"main", "test", "regtest"}, nullptr,
       [](NodeConfigRig& rig, const std::string& name) {
         EXPECT_EQ(rig.service->networkType(), "regtest") << name;
         EXPECT_TRUE(rig.service->isRegtest()) << name;
         EXPECT_FALSE(rig.service->isTestnet()) << name;
         EXPECT_EQ(rig.service->activeNodes(), std::vector<std::string>{"127.0.0.1:18444"}) << name;
       }},
      {"no main entry: the default header service, no processor, height 0", true,
       recordWith([](NodeConfig& r) {
         r.networkSettings = {NetworkSettings{.network = "test", .arcBaseUrl = "https://arc.test",
                                              .cdnBaseUrl = "https://cdn.test", .startHeight = 7}};
       }),
       {"main", "test", "regtest"}, nullptr,
       [defaultUrl](NodeConfigRig& rig, const std::string& name) {
         EXPECT_EQ(rig.service->cdnBaseUrl(), defaultUrl) << name;
         EXPECT_EQ(rig.service->arcBaseUrl(), std::nullopt) << name;
         EXPECT_EQ(rig.service->startHeight(), 0) << name;
         EXPECT_EQ(rig.service->cdnBaseUrlFor("test"), "https://cdn.test") << name;
       }},
      {"an older single-network record seeds the test network only", true,
       recordWith([](NodeConfig& r) {
         r.networkType = "test";
         r.arcBaseUrl = "https://old-arc.test";
         r.cdnBaseUrl = "https://old-cdn.test";
         r.startHeight = 1500;
       }),
       {"main", "test", "regtest"}, nullptr,
       [defaultUrl](NodeConfigRig& rig, const std::string& name) {
         EXPECT_TRUE(rig.service->isTestnet()) << name;
         EXPECT_EQ(rig.service->arcBaseUrl(), "https://old-arc.test") << name;
         EXPECT_EQ(rig.service->cdnBaseUrl(), "https://old-cdn.test") << name;
         EXPECT_EQ(rig.service->startHeight(), 1500) << name;
         EXPECT_EQ(rig.service->arcBaseUrlFor("main"), std::nullopt) << name;
         EXPECT_EQ(rig.service->cdnBaseUrlFor("main"), defaultUrl) << name;
         EXPECT_EQ(rig.service->startHeightFor("main"), 0) << name;
       }},
      {"the processor URL is kept without the clear flag, removed with it; the header URL survives both", true,
       recordWith([](NodeConfig& r) {
         r.networkSettings = {NetworkSettings{.network = "main", .arcBaseUrl = "https://arc.main",
                                              .cdnBaseUrl = "https://cdn.main", .startHeight = 3}};
       }),
       {"main", "test", "regtest"},
       [](NodeConfigRig& rig) {
         NodeConfig::Changes keep{.networkType = "main", .mainnetNodes = {"a:8333"}, .testnetNodes = {"b:18333"},
                                  .regtestNodes = {"c:18333"}, .enableP2P = false, .startHeight = 10};
         rig.run(rig.service->updateSettings(keep));
         EXPECT_EQ(rig.service->arcBaseUrl(), "https://arc.main");
         EXPECT_EQ(rig.service->cdnBaseUrl(), "https://cdn.main");
         EXPECT_EQ(rig.service->startHeight(), 10);
         NodeConfig::Changes clear = keep;
         clear.arcBaseUrl = "https://ignored.example";
         clear.clearArcBaseUrl = true;
         rig.run(rig.service->updateSettings(clear));
       },
       [](NodeConfigRig& rig, const std::string& name) {
         EXPECT_EQ(rig.service->arcBaseUrl(), std::nullopt) << name;
         EXPECT_EQ(rig.service->cdnBaseUrl(), "https://cdn.main") << name;
         ASSERT_EQ(rig.stored().size(), 1u) << name;
         EXPECT_EQ(rig.stored()[0], *rig.service->config()) << name;
         EXPECT_FALSE(rig.stored()[0].enableP2P) << name;
         EXPECT_EQ(rig.notifications, 2) << name << ": one per change";
       }},
      {"reset keeps the record's identity: one record", true,
       recordWith([](NodeConfig& r) {
         r.networkType = "test";
         r.testnetNodes = {"t:18333"};
       }),
       {"main", "test", "regtest"},
       [](NodeConfigRig& rig) { rig.run(rig.service->resetToDefaults()); },
       [](NodeConfigRig& rig, const std::string& name) {
         ASSERT_EQ(rig.stored().size(), 1u) << name;
         EXPECT_EQ(rig.stored()[0].id, rig.service->config()->id) << name;
         EXPECT_EQ(rig.service->networkType(), "main") << name;
         EXPECT_EQ(rig.service->testnetNodes(), NodeConfig::defaultTestnetNodes()) << name;
       }},
      {"marking a restart notifies and writes nothing", true,
       recordWith([](NodeConfig& r) { r.networkType = "test"; }), {"main", "test", "regtest"},
       [](NodeConfigRig& rig) {
         const int before = rig.notifications;
         const std::vector<NodeConfig> storedBefore = rig.stored();
         rig.service->markRestartNeeded();
         EXPECT_EQ(rig.notifications, before + 1);
         EXPECT_EQ(rig.stored(), storedBefore);
       },
       [](NodeConfigRig& rig, const std::string& name) { EXPECT_TRUE(rig.service->restartNeeded()) << name; }},
      {"no record: one with the defaults is stored", true, std::nullopt, {"main", "test", "regtest"}, nullptr,
       [](NodeConfigRig& rig, const std::string& name) {
         ASSERT_EQ(rig.stored().size(), 1u) << name;
         EXPECT_EQ(rig.service->networkType(), "main") << name;
         EXPECT_EQ(rig.service->mainnetNodes(), NodeConfig::defaultMainnetNodes()) << name;
       }},
      {"a load that fails leaves every default", false, std::nullopt, {"main", "test", "regtest"}, nullptr,
       [defaultUrl](NodeConfigRig& rig, const std::string& name) {
         EXPECT_EQ(rig.service->config(), std::nullopt) << name;
         EXPECT_EQ(rig.service->networkType(), "main") << name;
         EXPECT_EQ(rig.service->activeNodes(), NodeConfig::defaultMainnetNodes()) << name;
         EXPECT_EQ(rig.service->regtestNodes(), NodeConfig::defaultRegtestNodes()) << name;
         EXPECT_EQ(rig.service->cdnBaseUrl(), defaultUrl) << name;
         EXPECT_EQ(rig.service->arcBaseUrl(), std::nullopt) << name;
         EXPECT_EQ(rig.service->startHeight(), 0) << name;
         EXPECT_TRUE(rig.logs.contains("NodeConfigService: Error loading config: ")) << name;
         // A change then fails, passes its failure on and notifies nobody.
         bool failed = false;
         try {
           rig.run(rig.service->updateSettings(NodeConfig::Changes{.networkType = "main"}));
         } catch (const std::exception&) {
           failed = true;
         }
         EXPECT_TRUE(failed) << name;
         EXPECT_TRUE(rig.logs.contains("NodeConfigService: Error updating settings: ")) << name;
         EXPECT_EQ(rig.notifications, 2) << name << ": the second load's start and end, nothing for the change";
       }},
  };
  int ran = 0;
  for (const Case& c : cases) {
    NodeConfigRig rig(c.withCollection);
    rig.policy = NetworkPolicy(c.offered);
    if (c.stored) rig.storeRecord(*c.stored);
    rig.start();
    if (c.act) c.act(rig);
    c.check(rig, c.name);
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
}

TEST(AppNodeConfigService, CreationNeedsTheOpenConfigurationDatabase) {
  testing::AppDbFixture fixture;
  DbService databases(DbService::Options{[&fixture] { return makeReadyFuture(fixture.dir()); }});
  std::string text = "(no failure)";
  try {
    AppNodeConfigService::create(databases);
  } catch (...) {
    text = errorText(std::current_exception());
  }
  EXPECT_NE(text.find("openConfigDB"), std::string::npos) << text;
}

}  // namespace
}  // namespace qm::app
