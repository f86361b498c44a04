#include "app/ui/settings/model/node_config_screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/models/app_db_test_support.h"
#include "app/models/console_line.h"
#include "app/models/db_schemas.h"
#include "app/models/node_config.h"
#include "app/services/app_node_config_service.h"
#include "app/services/network_policy.h"
#include "platform/async/event_loop.h"
#include "platform/db/connection.h"
#include "platform/db/database.h"
#include "platform/log/logger.h"

namespace qm::ui {
namespace node_config_screen_test {

inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// The real node settings service over a configuration database in a
// temporary folder, for a build offering the three networks; the screen's
// ports recorded.
struct NodeRig : app::testing::AppDbFixture {
  LogCapture logs;
  app::ConsoleCapture console;
  app::NetworkPolicy policy{{"main", "test", "regtest"}};
  std::shared_ptr<db::Database> configDb = open("node_config", app::configSchemas());
  std::shared_ptr<app::AppNodeConfigService> service;
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  std::vector<std::string> snacks;
  std::vector<std::string> errorLeads;
  std::vector<SettingsAlert> alerts;
  int exits = 0;
  bool walletActive = true;
  Lifetime life;
  std::unique_ptr<NodeConfigScreen> screen;

  explicit NodeRig(std::function<void(app::NodeConfig&)> edit = nullptr) {
    if (edit) {
      app::NodeConfig record;
      edit(record);
      app::nodeConfigs(*configDb).put(record);
    }
    service = app::AppNodeConfigService::create(configDb, &policy);
    loop().runUntilComplete(service->loaded());
    queue->addListener([this] {
      if (queue->current()) {
        snacks.push_back(queue->current()->text);
        queue->dismiss();
      }
    });
    openScreen();
  }

  void openScreen() {
    screen.reset();
    NodeConfigScreen::Deps d;
    d.service = service;
    d.walletActive = [this] { return walletActive; };
    d.walletNetwork = [] { return std::optional<std::string>("regtest"); };
    d.availableNetworks = [this] { return policy.availableNetworks(); };
    d.requestExit = [this] { ++exits; };
    d.ask = [this](SettingsAlert alert) {
      alerts.push_back(std::move(alert));
      return makeReadyFuture(true);
    };
    d.leave = [] {};
    d.snacks = queue->handle();
    d.showError = [this](const std::exception_ptr&, const std::string& lead) { errorLeads.push_back(lead); };
    d.formats = [] { return english(); };
    screen = std::make_unique<NodeConfigScreen>(std::move(d), life.ref());
  }
  void save() {
    Future<void> saving = screen->save();
    loop().runUntilComplete(saving);
    loop().runUntilIdle();
  }
};

inline void storedTestSettings(app::NodeConfig& record) {
  record.networkType = "main";
  record.mainnetNodes = {"m1:8333"};
  record.testnetNodes = {"t1:18333"};
  record.regtestNodes = {"127.0.0.1:18444"};
  app::NodeConfig::Changes testEntry;
  testEntry.networkType = "test";
  testEntry.mainnetNodes = record.mainnetNodes;
  testEntry.testnetNodes = record.testnetNodes;
  testEntry.regtestNodes = record.regtestNodes;
  testEntry.startHeight = 1500;
  testEntry.arcBaseUrl = "https://arc.test.example";
  record = record.copyWith(testEntry);
  app::NodeConfig::Changes mainEntry = testEntry;
  mainEntry.networkType = "main";
  mainEntry.startHeight = 800000;
  mainEntry.arcBaseUrl = "https://arc.main.example";
  record = record.copyWith(mainEntry);
}

TEST(NodeConfigScreenTest, EditsFollowEachFieldsRule) {
  struct Case {
    const char* name;
    std::function<void(NodeRig&)> act;
    std::function<void(NodeRig&)> check;
    bool dirty;
  };
  const Case cases[] = {
      {"a port of 65535 is added",
       [](NodeRig& r) { EXPECT_TRUE(r.screen->addNode(" node.example:65535 ")); },
       [](NodeRig& r) {
         EXPECT_EQ(r.screen->mainnetNodes(), (std::vector<std::string>{"m1:8333", "node.example:65535"}));
         EXPECT_TRUE(r.snacks.empty());
       },
       true},
      {"ports 65536, 0 and x are refused",
       [](NodeRig& r) {
         EXPECT_FALSE(r.screen->addNode("h:65536"));
         EXPECT_FALSE(r.screen->addNode("h:0"));
         EXPECT_FALSE(r.screen->addNode("h:x"));
       },
       [](NodeRig& r) {
         EXPECT_EQ(r.snacks, std::vector<std::string>(3, "Invalid port number"));
         EXPECT_EQ(r.screen->mainnetNodes(), std::vector<std::string>{"m1:8333"});
       },
       false},
      {"an entry without a colon gives the format hint",
       [](NodeRig& r) { EXPECT_FALSE(r.screen->addNode("192.0.2.1")); },
       [](NodeRig& r) {
         EXPECT_EQ(r.snacks, std::vector<std::string>{"Format: host:port (e.g. 192.0.2.10:18333)"});
       },
       false},
      {"blanks do nothing",
       [](NodeRig& r) { EXPECT_FALSE(r.screen->addNode("   ")); },
       [](NodeRig& r) { EXPECT_TRUE(r.snacks.empty()); }, false},
      {"an entry under test lands only in the test list",
       [](NodeRig& r) {
         r.screen->chooseNetwork("test");
         EXPECT_EQ(r.screen->nodeHint(), "host:18333");
         r.screen->addNode("t2:18333");
       },
       [](NodeRig& r) {
         EXPECT_EQ(r.screen->testnetNodes(), (std::vector<std::string>{"t1:18333", "t2:18333"}));
         EXPECT_EQ(r.screen->mainnetNodes(), std::vector<std::string>{"m1:8333"});
         EXPECT_EQ(r.screen->activeNodes(), r.screen->testnetNodes());
       },
       true},
      {"a network change reloads only the ARC address and start height",
       [](NodeRig& r) {
         r.screen->addNode("m2:8333");
         r.screen->setArcText("https://unsaved.example");
         r.screen->setStartHeightText("5");
         r.screen->setEnableP2P(false);
         r.screen->chooseNetwork("test");
       },
       [](NodeRig& r) {
         EXPECT_EQ(r.screen->arcBaseUrl(), std::optional<std::string>("https://arc.test.example"));
         EXPECT_EQ(r.screen->startHeight(), 1500);
         EXPECT_EQ(r.screen->mainnetNodes(), (std::vector<std::string>{"m1:8333", "m2:8333"}));
         EXPECT_FALSE(r.screen->enableP2P());
         r.screen->chooseNetwork("main");
         EXPECT_EQ(r.screen->arcBaseUrl(), std::optional<std::string>("https://arc.main.example"))
             << "the unsaved address is dropped";
         EXPECT_EQ(r.screen->startHeight(), 800000);
       },
       true},
      {"an emptied ARC address is saved as none",
       [](NodeRig& r) {
         r.screen->setArcText("   ");
         r.save();
       },
       [](NodeRig& r) {
         EXPECT_EQ(r.service->arcBaseUrlFor("main"), std::nullopt);
         EXPECT_EQ(r.service->arcBaseUrlFor("test"), std::optional<std::string>("https://arc.test.example"));
       },
       false},
      {"an emptied start height is kept, a number taken",
       [](NodeRig& r) {
         r.screen->setStartHeightText("");
         EXPECT_EQ(r.screen->startHeight(), 800000);
         EXPECT_FALSE(r.screen->guard().dirty());
         r.screen->setStartHeightText("0");
       },
       [](NodeRig& r) { EXPECT_EQ(r.screen->startHeight(), 0); }, true},
      {"the restart banner after a save and after reopening; Quit asks to exit",
       [](NodeRig& r) {
         EXPECT_EQ(r.screen->banner(), NodeBanner::none);
         r.screen->setEnableP2P(false);
         EXPECT_EQ(r.screen->banner(), NodeBanner::changed);
         EXPECT_EQ(r.screen->bannerText(), "Settings changed. Save them, then restart Quillmoor to apply.");
         r.save();
       },
       [](NodeRig& r) {
         EXPECT_EQ(r.screen->banner(), NodeBanner::savedRestart);
         EXPECT_EQ(r.screen->bannerText(), "Saved. Quit and reopen Quillmoor to apply the new settings.");
         EXPECT_TRUE(r.snacks.empty()) << "no message follows the save";
         EXPECT_FALSE(r.service->config()->enableP2P);
         r.openScreen();
         EXPECT_EQ(r.screen->banner(), NodeBanner::savedRestart);
         r.screen->quit();
         EXPECT_EQ(r.exits, 1);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeRig rig(storedTestSettings);
    EXPECT_EQ(rig.screen->networkType(), "main");
    c.act(rig);
    rig.loop().runUntilIdle();
    c.check(rig);
    EXPECT_EQ(rig.screen->guard().dirty(), c.dirty);
  }
}

TEST(NodeConfigScreenTest, TheStatusTheNotesAndAFailedSave) {
  NodeRig rig(storedTestSettings);
  EXPECT_EQ(rig.screen->walletStatusText(), "Wallet Active");
  EXPECT_EQ(rig.screen->walletNetworkText(), "Regtest");
  rig.walletActive = false;
  EXPECT_EQ(rig.screen->walletStatusText(), "Wallet Offline");
  EXPECT_FALSE(rig.screen->showsReleaseNote()) << "three networks are offered";
  EXPECT_TRUE(rig.screen->showsMainnetWarning());
  rig.screen->chooseNetwork("regtest");
  EXPECT_FALSE(rig.screen->showsMainnetWarning());

  // SQLite refuses the write: the screen stays dirty, no restart is marked.
  rig.configDb->writeTxnSync([&] {
    rig.configDb->writeConnection().exec(
        "CREATE TRIGGER node_refused BEFORE INSERT ON NodeConfig BEGIN SELECT RAISE(ABORT, 'injected'); END");
  });
  rig.save();
  EXPECT_TRUE(rig.screen->guard().dirty());
  EXPECT_FALSE(rig.service->restartNeeded());
  EXPECT_EQ(rig.errorLeads, std::vector<std::string>{"The settings could not be saved."});
  EXPECT_EQ(rig.service->networkType(), "main");
}

TEST(NodeConfigScreenTest, AResetStoresTheDefaultsAndASaveThenMarksTheRestart) {
  NodeRig rig(storedTestSettings);
  rig.screen->guard().confirmResetToDefaults();
  rig.loop().runUntilIdle();
  ASSERT_EQ(rig.alerts.size(), 1u);
  EXPECT_EQ(rig.alerts[0].body, "This will reset all node settings to their default values. Continue?");
  EXPECT_EQ(rig.service->mainnetNodes(), app::NodeConfig::defaultMainnetNodes());
  EXPECT_EQ(rig.screen->mainnetNodes(), app::NodeConfig::defaultMainnetNodes());
  EXPECT_EQ(rig.screen->arcBaseUrl(), std::nullopt);
  EXPECT_TRUE(rig.screen->guard().dirty());
  EXPECT_FALSE(rig.service->restartNeeded()) << "only a save marks the restart";
  rig.save();
  EXPECT_TRUE(rig.service->restartNeeded());
}

}  // namespace node_config_screen_test
}  // namespace qm::ui
