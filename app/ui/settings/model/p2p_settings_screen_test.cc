#include "app/ui/settings/model/p2p_settings_screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/models/app_db_test_support.h"
#include "app/models/console_line.h"
#include "app/models/db_schemas.h"
#include "app/services/p2p_coordinator_sources.h"
#include "app/services/p2p_coordinator_test_support.h"
#include "app/services/p2p_settings_service.h"
#include "platform/async/event_loop.h"
#include "platform/db/connection.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/net/resolver.h"
#include "platform/value/json.h"

namespace qm::ui {
namespace p2p_settings_screen_test {

inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

inline const app::DefaultRelayServer kRelay{"relay.test.invalid", "12D3KooWTestRelayPeerIdForTests", "192.0.2.77"};

// SQLite refuses writes of the settings row from the n-th one on (the
// count starts when this is called).
inline void failFromWrite(db::Database& database, int n) {
  database.writeTxnSync([&] {
    database.writeConnection().exec("CREATE TABLE settings_writes_seen(n INTEGER)");
    database.writeConnection().exec("INSERT INTO settings_writes_seen VALUES (0)");
    // Every write of the row is one upsert, which fires the insert trigger
    // once.
    database.writeConnection().exec(
        "CREATE TRIGGER settings_write_counted BEFORE INSERT ON P2PSettings BEGIN UPDATE settings_writes_seen "
        "SET n = n + 1; SELECT RAISE(ABORT, 'injected write failure') WHERE (SELECT n FROM settings_writes_seen) "
        ">= " + std::to_string(n) + "; END");
  });
}

// Every name resolves to a documentation address, so nothing leaves the
// machine.
class LoopbackResolver final : public net::Resolver {
 public:
  Future<std::vector<std::string>> resolve(std::string) override {
    return makeReadyFuture(std::vector<std::string>{"192.0.2.1"});
  }
};

// The screen's ports, recorded.
struct Recorder {
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  std::vector<std::string> snacks;
  std::vector<std::string> errorLeads;
  std::vector<SettingsAlert> alerts;
  std::vector<bool> answers;  // given to the alerts in order; then no
  std::vector<std::string> copied;
  std::vector<RelayServerDialog> dialogs;
  std::function<bool(const RelayServerFields&)> confirm;
  std::shared_ptr<Completer<void>> dialogClosed;
  int reinitialized = 0;
  int left = 0;
  bool running = false;
  std::optional<std::string> peerId;
  std::optional<std::string> reachability;
  std::uint64_t snackListener = 0;

  Recorder() {
    snackListener = queue->addListener([this] {
      // Each message is taken away as it shows, so the next one shows.
      if (queue->current()) {
        snacks.push_back(queue->current()->text);
        queue->dismiss();
      }
    });
  }

  P2PSettingsScreen::Deps deps(std::shared_ptr<app::P2PSettingsService> service,
                               std::function<Future<void>()> reinitialize = nullptr) {
    P2PSettingsScreen::Deps d;
    d.settings = std::move(service);
    d.network = [this] {
      NetworkStateFacts facts;
      facts.running = running;
      return facts;
    };
    d.peerId = [this] { return peerId; };
    d.reachability = [this] { return reachability; };
    d.reinitialize = reinitialize ? std::move(reinitialize) : std::function<Future<void>()>([this] {
      ++reinitialized;
      return makeReadyFuture();
    });
    d.copyText = [this](const std::string& text) { copied.push_back(text); };
    d.editServer = [this](RelayServerDialog dialog, std::function<bool(const RelayServerFields&)> confirmed) {
      dialogs.push_back(std::move(dialog));
      confirm = std::move(confirmed);
      dialogClosed = std::make_shared<Completer<void>>();
      return dialogClosed->future();
    };
    d.ask = [this](SettingsAlert alert) {
      alerts.push_back(std::move(alert));
      const bool answer = answers.size() >= alerts.size() ? answers[alerts.size() - 1] : false;
      return makeReadyFuture(answer);
    };
    d.leave = [this] { ++left; };
    d.snacks = queue->handle();
    d.showError = [this](const std::exception_ptr&, const std::string& lead) { errorLeads.push_back(lead); };
    d.formats = [] { return english(); };
    return d;
  }

  // Presses the dialog's confirm button with `fields`; closes it when the
  // screen takes them.
  bool press(RelayServerFields fields) {
    const bool closes = confirm(fields);
    if (closes) dialogClosed->complete();
    return closes;
  }
};

// The real settings service over a configuration database in a temporary
// folder, and the screen over it.
struct ScreenRig : app::testing::AppDbFixture {
  app::ScopedDefaultRelayServer relay{kRelay};
  LogCapture logs;
  app::ConsoleCapture console;
  std::shared_ptr<db::Database> configDb = open("settings_config", app::configSchemas());
  std::shared_ptr<app::P2PSettingsService> service;
  Recorder recorder;
  Lifetime life;
  std::unique_ptr<P2PSettingsScreen> screen;

  // Stores a record (the defaults, changed by `edit`) unless told not to.
  explicit ScreenRig(bool storeRecord = true, std::function<void(app::P2PSettings&)> edit = nullptr) {
    if (storeRecord) {
      app::P2PSettings record;
      if (edit) edit(record);
      app::p2PSettings(*configDb).put(record);
    }
    service = app::P2PSettingsService::create(configDb);
    loop().runUntilComplete(service->loaded());
    screen = std::make_unique<P2PSettingsScreen>(recorder.deps(service), life.ref());
  }
  void settle() { loop().runUntilIdle(); }
  app::P2PSettings storedRecord() { return *service->settings(); }
  void save() {
    Future<void> saving = screen->saveAndRestart();
    loop().runUntilComplete(saving);
    settle();
  }
};

TEST(P2PSettingsScreenTest, TheFormShowsTheRecordOrItsDefaults) {
  {
    ScreenRig rig(false);
    // The service stored the default row on loading; the screen shows it.
    const P2PSettingsCopy& copy = rig.screen->copy();
    EXPECT_EQ(copy.maxConnections, 50);
    EXPECT_EQ(copy.connectionTimeoutSeconds, 30);
    EXPECT_EQ(copy.listenPort, 0);
    EXPECT_EQ(copy.dhtMode, "client");
    EXPECT_TRUE(copy.enableRelay && copy.enableHolePunching && copy.enableDHT && copy.enablePubSub &&
                copy.enableAutoNAT);
    EXPECT_EQ(copy.bootstrapPeers, kRelay.peerAddresses());
    EXPECT_EQ(copy.relayServers, kRelay.peerAddresses());
    EXPECT_EQ(copy.serverPeerIds, kRelay.serverPeerIds());
    EXPECT_EQ(copy.serverAddresses, kRelay.serverAddresses());
    EXPECT_EQ(copy.serverPriorities, kRelay.serverPriorities());
    EXPECT_FALSE(copy.autoRetrieval);
    EXPECT_EQ(copy.retrievalIntervalMinutes, 5);
    EXPECT_FALSE(rig.screen->guard().dirty());
  }
  {
    // A screen over a service that holds no record (its load failed).
    app::testing::AppDbFixture fixture;
    app::ScopedDefaultRelayServer relay(kRelay);
    LogCapture logs;
    app::ConsoleCapture console;
    auto bare = fixture.open("no_collection", {});
    auto service = app::P2PSettingsService::create(bare);
    fixture.loop().runUntilComplete(service->loaded());
    ASSERT_FALSE(service->settings().has_value());
    Recorder recorder;
    Lifetime life;
    P2PSettingsScreen screen(recorder.deps(service), life.ref());
    EXPECT_EQ(screen.copy(), P2PSettingsCopy::of(app::P2PSettings{}));
  }
}

// Every row whose address this build cannot dial carries the same mark,
// whether it came with the defaults or a person added it; a row it dials
// carries none.
TEST(P2PSettingsScreenTest, EveryUndialledAddressIsMarkedTheDefaultsIncluded) {
  ScreenRig rig;
  const std::string mark = "This address cannot be reached: this version connects to peers over TCP only.";
  ASSERT_TRUE(rig.screen->addAddress(MultiaddrList::bootstrapPeers, "/ip4/192.0.2.9/udp/4001/udx/p2p/12D3KooWA"));
  ASSERT_TRUE(rig.screen->addAddress(MultiaddrList::relayServers, "/ip4/192.0.2.9/tcp/4001/p2p/12D3KooWB"));
  struct Case {
    const char* name;
    std::string address;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"the default UDX address", kRelay.addressWithPeerId(), mark},
      {"the default TCP address", kRelay.tcpAddressWithPeerId(), std::nullopt},
      {"an added UDX address", "/ip4/192.0.2.9/udp/4001/udx/p2p/12D3KooWA", mark},
      {"an added TCP address", "/ip4/192.0.2.9/tcp/4001/p2p/12D3KooWB", std::nullopt},
      {"the default store-and-forward UDX address", kRelay.address(), mark},
  };
  for (const auto& c : cases) EXPECT_EQ(rig.screen->unreachableMark(c.address), c.expected) << c.name;
  // The lists hold the defaults and the added rows, each of them named.
  for (MultiaddrList list : {MultiaddrList::bootstrapPeers, MultiaddrList::relayServers}) {
    const std::vector<std::string>& rows = rig.screen->addresses(list);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rig.screen->unreachableMark(rows[0]), mark);
    EXPECT_EQ(rig.screen->unreachableMark(rows[1]), std::nullopt);
  }
}

TEST(P2PSettingsScreenTest, EditsFollowEachFieldsRule) {
  const std::string fifty = "/ip4/192.0.2.1/tcp/4001/p2p/" + std::string(50 - 28, 'a');
  const std::string fiftyOne = fifty + "b";
  struct Case {
    const char* name;
    std::function<void(ScreenRig&)> act;
    std::function<void(ScreenRig&)> check;
    bool dirty;
  };
  const Case cases[] = {
      {"a multiaddress of 50 characters is listed whole, one of 51 is cut",
       [&](ScreenRig& r) {
         EXPECT_TRUE(r.screen->addAddress(MultiaddrList::bootstrapPeers, fifty));
         EXPECT_TRUE(r.screen->addAddress(MultiaddrList::bootstrapPeers, "  " + fiftyOne + " "));
       },
       [&](ScreenRig& r) {
         const auto& list = r.screen->addresses(MultiaddrList::bootstrapPeers);
         ASSERT_EQ(list.size(), 4u);
         EXPECT_EQ(multiaddrRowText(list[2]), fifty);
         EXPECT_EQ(list[3], fiftyOne) << "the trimmed text is stored whole";
         EXPECT_EQ(multiaddrRowText(list[3]), fifty + "...");
       },
       true},
      {"dns4/host and an empty row are refused",
       [](ScreenRig& r) {
         EXPECT_FALSE(r.screen->addAddress(MultiaddrList::relayServers, "dns4/host"));
         EXPECT_FALSE(r.screen->addAddress(MultiaddrList::relayServers, "   "));
       },
       [](ScreenRig& r) {
         EXPECT_EQ(r.screen->addresses(MultiaddrList::relayServers), kRelay.peerAddresses());
         EXPECT_EQ(r.recorder.snacks,
                   (std::vector<std::string>{"Multiaddr must start with /", "Multiaddr must start with /"}));
       },
       false},
      {"an address this build never dials is kept, and said to be out of reach",
       [](ScreenRig& r) {
         EXPECT_TRUE(r.screen->addAddress(MultiaddrList::bootstrapPeers, "/dns4/relay.example/udp/55223/udx/p2p/12D3KooWR"));
         EXPECT_TRUE(r.screen->addAddress(MultiaddrList::relayServers, "/dns4/relay.example"));
         // TCP, directly or to a circuit's relay: nothing to say.
         EXPECT_TRUE(r.screen->addAddress(MultiaddrList::relayServers, "/dns4/relay.example/tcp/4001/p2p/12D3KooWR"));
         EXPECT_TRUE(r.screen->addAddress(MultiaddrList::bootstrapPeers,
                                          "/ip4/192.0.2.9/tcp/1/p2p/12D3KooWR/p2p-circuit/p2p/12D3KooWP"));
         r.screen->showEditServerDialog(std::nullopt);
         EXPECT_TRUE(r.recorder.press({"12D3KooWS", "/dns4/relay.example/udp/55223/udx", "1"}));
       },
       [](ScreenRig& r) {
         const std::string word = "Added, but this address cannot be reached: this version connects to peers over TCP only.";
         EXPECT_EQ(r.recorder.snacks, (std::vector<std::string>{word, word, word}));
         EXPECT_EQ(r.screen->addresses(MultiaddrList::bootstrapPeers).size(), 4u);
         EXPECT_EQ(r.screen->addresses(MultiaddrList::relayServers).size(), 4u);
         EXPECT_EQ(r.screen->copy().serverAddresses.back(), "/dns4/relay.example/udp/55223/udx");
         r.save();
         EXPECT_EQ(r.storedRecord().bootstrapPeers[2], "/dns4/relay.example/udp/55223/udx/p2p/12D3KooWR")
             << "stored as it was typed";
       },
       false},
      {"the same multiaddress added twice is listed twice",
       [](ScreenRig& r) {
         r.screen->addAddress(MultiaddrList::relayServers, "/ip4/192.0.2.9/tcp/1");
         r.screen->addAddress(MultiaddrList::relayServers, "/ip4/192.0.2.9/tcp/1");
       },
       [](ScreenRig& r) {
         const auto& list = r.screen->addresses(MultiaddrList::relayServers);
         ASSERT_EQ(list.size(), 4u);
         EXPECT_EQ(list[2], list[3]);
         EXPECT_EQ(r.screen->addresses(MultiaddrList::bootstrapPeers).size(), 2u);
       },
       true},
      {"a time-out of 0 or an empty field is ignored",
       [](ScreenRig& r) {
         r.screen->setConnectionTimeoutText("0");
         r.screen->setConnectionTimeoutText("");
       },
       [](ScreenRig& r) { EXPECT_EQ(r.screen->copy().connectionTimeoutSeconds, 30); }, false},
      {"a time-out above 0 is taken",
       [](ScreenRig& r) { r.screen->setConnectionTimeoutText("45"); },
       [](ScreenRig& r) { EXPECT_EQ(r.screen->copy().connectionTimeoutSeconds, 45); }, true},
      {"a listen port of 0 is stored, and no upper bound applies",
       [](ScreenRig& r) {
         r.screen->setListenPortText("70000");
         r.screen->setListenPortText("0");
       },
       [](ScreenRig& r) {
         EXPECT_EQ(r.screen->copy().listenPort, 0);
         r.save();
         EXPECT_EQ(r.storedRecord().listenPort, 0);
       },
       false},
      {"the slider's value is rounded and the DHT mode's empty choice ignored",
       [](ScreenRig& r) {
         r.screen->setMaxConnections(64.6);
         r.screen->setDhtMode(std::nullopt);
         r.screen->setDhtMode("auto");
       },
       [](ScreenRig& r) {
         EXPECT_EQ(r.screen->copy().maxConnections, 65);
         EXPECT_EQ(r.screen->copy().dhtMode, "auto");
       },
       true},
      {"removing the last bootstrap peer saves an empty list",
       [](ScreenRig& r) {
         r.screen->removeAddress(MultiaddrList::bootstrapPeers, 1);
         r.screen->removeAddress(MultiaddrList::bootstrapPeers, 0);
         r.screen->removeAddress(MultiaddrList::bootstrapPeers, 0);
       },
       [](ScreenRig& r) {
         EXPECT_TRUE(r.screen->addresses(MultiaddrList::bootstrapPeers).empty());
         r.save();
         EXPECT_TRUE(r.storedRecord().bootstrapPeers.empty());
         EXPECT_EQ(r.recorder.reinitialized, 1);
       },
       false},
      {"a server added with an empty priority gets 100",
       [](ScreenRig& r) {
         r.screen->showEditServerDialog(std::nullopt);
         EXPECT_EQ(r.recorder.dialogs.back().title, "Add Server");
         EXPECT_EQ(r.recorder.dialogs.back().confirm, "Add");
         EXPECT_EQ(r.recorder.dialogs.back().initial.priority, "100");
         EXPECT_TRUE(r.recorder.press({" 12D3KooWNew ", "/ip4/192.0.2.5/tcp/1", ""}));
       },
       [](ScreenRig& r) {
         EXPECT_EQ(r.screen->copy().serverPeerIds.back(), "12D3KooWNew");
         EXPECT_EQ(r.screen->copy().serverAddresses.back(), "/ip4/192.0.2.5/tcp/1");
         EXPECT_EQ(r.screen->copy().serverPriorities.back(), 100);
       },
       true},
      {"a missing peer id or a bad address keeps the dialog open",
       [](ScreenRig& r) {
         r.screen->showEditServerDialog(std::nullopt);
         EXPECT_FALSE(r.recorder.press({"  ", "/ip4/1", "5"}));
         EXPECT_FALSE(r.recorder.press({"peer", "ip4/1", "5"}));
         EXPECT_FALSE(r.recorder.press({"peer", "", "5"}));
       },
       [](ScreenRig& r) {
         EXPECT_EQ(r.recorder.snacks, (std::vector<std::string>{"Peer ID is required",
                                                                "Address must be a valid multiaddr starting with /",
                                                                "Address must be a valid multiaddr starting with /"}));
         EXPECT_EQ(r.screen->copy().serverPeerIds, kRelay.serverPeerIds());
         EXPECT_FALSE(r.recorder.dialogClosed->isCompleted());
       },
       false},
      {"editing the third server with one address appends its address",
       [](ScreenRig& r) {
         app::P2PSettings record = r.storedRecord();
         record.bellwakeServerPeerIds = {"peer-a", "peer-b", "peer-c"};
         record.bellwakeServerAddresses = {"/ip4/192.0.2.1/tcp/1"};
         record.bellwakeServerPriorities = {7};
         Future<void> stored = r.service->updateBellwakeSettings(
             {false, 5, record.bellwakeServerAddresses, record.bellwakeServerPeerIds, record.bellwakeServerPriorities});
         r.loop().runUntilComplete(stored);
         r.screen->loadFromService();
         EXPECT_EQ(r.screen->serverRowSubtitle(2), "");
         r.screen->showEditServerDialog(2);
         EXPECT_EQ(r.recorder.dialogs.back().title, "Edit Server");
         EXPECT_EQ(r.recorder.dialogs.back().confirm, "Save");
         EXPECT_EQ(r.recorder.dialogs.back().initial.peerId, "peer-c");
         EXPECT_EQ(r.recorder.dialogs.back().initial.address, "");
         EXPECT_EQ(r.recorder.dialogs.back().initial.priority, "100");
         EXPECT_TRUE(r.recorder.press({"peer-c2", "/ip4/192.0.2.3/tcp/3", "9"}));
       },
       [](ScreenRig& r) {
         EXPECT_EQ(r.screen->copy().serverPeerIds, (std::vector<std::string>{"peer-a", "peer-b", "peer-c2"}));
         EXPECT_EQ(r.screen->copy().serverAddresses,
                   (std::vector<std::string>{"/ip4/192.0.2.1/tcp/1", "/ip4/192.0.2.3/tcp/3"}));
         EXPECT_EQ(r.screen->copy().serverPriorities, (std::vector<std::int64_t>{7, 9}));
       },
       true},
      {"removing with short lists removes only what exists",
       [](ScreenRig& r) {
         Future<void> stored = r.service->updateBellwakeSettings(
             {false, 5, std::vector<std::string>{"/ip4/192.0.2.1/tcp/1"},
              std::vector<std::string>{"peer-a", "peer-b", "peer-c"}, std::vector<std::int64_t>{7}});
         r.loop().runUntilComplete(stored);
         r.screen->loadFromService();
         r.screen->removeServer(2);
         r.screen->removeServer(0);
       },
       [](ScreenRig& r) {
         EXPECT_EQ(r.screen->copy().serverPeerIds, (std::vector<std::string>{"peer-b"}));
         EXPECT_TRUE(r.screen->copy().serverAddresses.empty());
         EXPECT_TRUE(r.screen->copy().serverPriorities.empty());
       },
       true},
      {"removing every server saves empty lists",
       [](ScreenRig& r) {
         while (!r.screen->copy().serverPeerIds.empty()) r.screen->removeServer(0);
       },
       [](ScreenRig& r) {
         r.save();
         EXPECT_TRUE(r.storedRecord().bellwakeServerPeerIds.empty());
         EXPECT_TRUE(r.storedRecord().bellwakeServerAddresses.empty());
         EXPECT_TRUE(r.storedRecord().bellwakeServerPriorities.empty());
       },
       false},
      {"cancelling the server dialog changes nothing",
       [](ScreenRig& r) {
         r.screen->showEditServerDialog(0);
         r.recorder.dialogClosed->complete();
       },
       [](ScreenRig& r) { EXPECT_EQ(r.screen->copy().serverPeerIds, kRelay.serverPeerIds()); }, false},
      {"auto-retrieval off keeps its interval; 0 in the interval is ignored",
       [](ScreenRig& r) {
         r.screen->setAutoRetrieval(true);
         r.screen->setRetrievalIntervalText("12");
         r.screen->setRetrievalIntervalText("0");
         r.screen->setAutoRetrieval(false);
       },
       [](ScreenRig& r) {
         EXPECT_FALSE(r.screen->copy().autoRetrieval);
         EXPECT_EQ(r.screen->copy().retrievalIntervalMinutes, 12);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenRig rig;
    c.act(rig);
    rig.settle();
    c.check(rig);
    EXPECT_EQ(rig.screen->guard().dirty(), c.dirty);
  }
}

TEST(P2PSettingsScreenTest, TheReachabilityLineFollowsTheVerdictWhileRunning) {
  struct Case {
    const char* name;
    bool running;
    std::optional<std::string> verdict;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {"no verdict yet", true, std::nullopt, std::nullopt},
      {"public", true, "public", "Reachable directly from the internet"},
      {"private", true, "private", "Behind NAT: peers reach you through a relay"},
      {"unknown after the probes", true, "unknown", "Reachability not known yet"},
      {"a verdict, but stopped", false, "public", std::nullopt},
  };
  int rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenRig rig;
    rig.recorder.running = c.running;
    rig.recorder.reachability = c.verdict;
    EXPECT_EQ(rig.screen->reachabilityLine(), c.line);
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(cases)));
}

TEST(P2PSettingsScreenTest, ThePeerIdLineShortensAndCopiesTheWholeId) {
  struct Case {
    std::string peerId;
    std::string line;
  };
  const Case cases[] = {
      {std::string("12345678901234567"), "Peer ID: 12345678901234567"},
      {std::string("123456789012345678901"), "Peer ID: 1234567890\u2026678901"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peerId);
    ScreenRig rig;
    EXPECT_EQ(rig.screen->peerIdLine(), std::nullopt);
    EXPECT_EQ(rig.screen->statusText(), "Starting…");
    rig.recorder.peerId = c.peerId;
    rig.recorder.running = true;
    EXPECT_EQ(rig.screen->statusText(), "Running · no peer connected") << "the coordinator alone tells no peer";
    EXPECT_EQ(rig.screen->peerIdLine(), c.line);
    rig.screen->copyPeerId();
    rig.settle();
    EXPECT_EQ(rig.recorder.copied, std::vector<std::string>{c.peerId});
    EXPECT_EQ(rig.recorder.snacks, std::vector<std::string>{"Peer ID copied"});
  }
  // A server's peer id in the one short form every screen shows.
  EXPECT_EQ(serverRowTitle(std::string(17, 'p')), std::string(17, 'p'));
  EXPECT_EQ(serverRowTitle(std::string(21, 'p')), std::string(10, 'p') + "…" + std::string(6, 'p'));
}

TEST(P2PSettingsScreenTest, AFailingThirdUpdateLeavesTheFirstTwoStoredAndTheScreenDirty) {
  ScreenRig rig;
  rig.screen->setMaxConnections(80);
  rig.screen->addAddress(MultiaddrList::bootstrapPeers, "/ip4/192.0.2.8/tcp/8");
  rig.screen->addAddress(MultiaddrList::relayServers, "/ip4/192.0.2.9/tcp/9");
  failFromWrite(*rig.configDb, 3);
  rig.save();
  const app::P2PSettings stored = rig.storedRecord();
  EXPECT_EQ(stored.maxConnections, 80) << "the first update stays stored";
  EXPECT_EQ(stored.bootstrapPeers.back(), "/ip4/192.0.2.8/tcp/8") << "the second update stays stored";
  EXPECT_EQ(stored.relayServers, kRelay.peerAddresses()) << "the third update failed";
  EXPECT_EQ(rig.recorder.reinitialized, 0);
  EXPECT_TRUE(rig.screen->guard().dirty());
  EXPECT_FALSE(rig.screen->guard().saving());
  EXPECT_EQ(rig.screen->addresses(MultiaddrList::relayServers).back(), "/ip4/192.0.2.9/tcp/9");
  EXPECT_EQ(rig.recorder.errorLeads, std::vector<std::string>{"The peer network could not be restarted."});
  EXPECT_TRUE(rig.recorder.snacks.empty());
}

TEST(P2PSettingsScreenTest, AResetStoresTheDefaultsAndStillAsksForTheRestart) {
  ScreenRig rig(true, [](app::P2PSettings& record) {
    record.maxConnections = 20;
    record.bootstrapPeers = {"/ip4/192.0.2.4/tcp/4"};
  });
  EXPECT_EQ(rig.screen->copy().maxConnections, 20);
  rig.recorder.answers = {true};
  rig.screen->guard().confirmResetToDefaults();
  rig.settle();
  ASSERT_EQ(rig.recorder.alerts.size(), 1u);
  EXPECT_EQ(rig.recorder.alerts[0].body, "This will reset all P2P settings to their default values. Continue?");
  EXPECT_EQ(rig.storedRecord().maxConnections, 50) << "the defaults are stored at once";
  EXPECT_EQ(rig.screen->copy().maxConnections, 50);
  EXPECT_EQ(rig.screen->copy().bootstrapPeers, kRelay.peerAddresses());
  EXPECT_TRUE(rig.screen->guard().dirty());
  EXPECT_EQ(rig.screen->guard().banner(), "Settings changed. Save & restart to apply.");
  EXPECT_EQ(rig.screen->guard().saveLabel(), "Save & Restart");
}

// The real coordinator, its worker running a scripted root that reports
// the settings it was started with.
struct CoordinatorScreenRig {
  db::testing::TempDir dir;
  app::ScopedDefaultRelayServer relay{kRelay};
  std::shared_ptr<db::Database> configDb;
  std::shared_ptr<app::P2PSettingsService> service;
  std::unique_ptr<app::p2p_service::testing::CoordinatorRig> rig;
  Recorder recorder;
  Lifetime life;
  std::unique_ptr<P2PSettingsScreen> screen;

  CoordinatorScreenRig() {
    app::p2p_service::testing::CoordinatorRigConfig config;
    config.settingsSource = [this]() -> std::shared_ptr<app::p2p_service::P2PSettingsSource> {
      configDb = db::Database::open({dir.path(), "settings_config", app::configSchemas()});
      service = app::P2PSettingsService::create(configDb);
      return std::make_shared<app::p2p_service::SettingsServiceP2PSettings>(service,
                                                                              std::make_shared<LoopbackResolver>());
    };
    rig = std::make_unique<app::p2p_service::testing::CoordinatorRig>(std::move(config));
    rig->loop->runUntilComplete(service->loaded());
    rig->up();
    std::shared_ptr<app::p2p_service::TollamereP2PCoordinator> coordinator = rig->coordinator;
    P2PSettingsScreen::Deps deps = recorder.deps(service, [coordinator] { return coordinator->reinitialize(); });
    deps.network = [coordinator] {
      NetworkStateFacts facts;
      facts.running = coordinator->isStarted();
      facts.peers = coordinator->connectedPeers();
      return facts;
    };
    deps.peerId = [coordinator] { return coordinator->peerId(); };
    screen = std::make_unique<P2PSettingsScreen>(std::move(deps), life.ref());
  }
  ~CoordinatorScreenRig() {
    screen.reset();
    rig.reset();
  }

  ValueMap initKeys(int n) const {
    int seen = 0;
    for (const auto& m : rig->messages) {
      const auto* s = dynamic_cast<const app::p2p_worker::P2PStatusEvent*>(m.get());
      if (s != nullptr && s->status == "init-keys" && ++seen == n) return s->data.value_or(ValueMap());
    }
    return ValueMap();
  }
};

TEST(P2PSettingsScreenTest, SaveAndRestartRunsTheCoordinatorWithTheStoredSettings) {
  CoordinatorScreenRig r;
  // Started; its scripted worker has no host, so no peer is connected.
  EXPECT_EQ(r.screen->statusText(), "Running · no peer connected");
  r.screen->removeAddress(MultiaddrList::bootstrapPeers, 1);
  r.screen->removeAddress(MultiaddrList::bootstrapPeers, 0);
  r.screen->addAddress(MultiaddrList::bootstrapPeers, "/ip4/192.0.2.44/tcp/4001/p2p/12D3KooWBoot");
  r.screen->showEditServerDialog(0);
  ASSERT_TRUE(r.recorder.press({"12D3KooWStore", "/ip4/192.0.2.45/tcp/4002", "3"}));
  r.screen->setAutoRetrieval(true);
  Future<void> saving = r.screen->saveAndRestart();
  EXPECT_TRUE(r.screen->guard().saving());
  EXPECT_FALSE(r.screen->guard().savePressable());
  EXPECT_EQ(r.rig->run(saving), std::nullopt);
  app::p2p_service::testing::settleFor(*r.rig->loop, Duration::seconds(1));
  EXPECT_FALSE(r.screen->guard().dirty());
  EXPECT_FALSE(r.screen->guard().saving());
  EXPECT_EQ(r.recorder.snacks, std::vector<std::string>{"P2P network restarted with new settings"});
  EXPECT_EQ(r.rig->workersStarted, 2);
  EXPECT_TRUE(r.rig->coordinator->isStarted());
  // The second start carries what was stored.
  const ValueMap second = r.initKeys(2);
  EXPECT_EQ(jsonEncode(*second.find("bootstrapPeers")), R"(["/ip4/192.0.2.44/tcp/4001/p2p/12D3KooWBoot"])");
  const std::string bellwake = jsonEncode(*second.find("bellwakeConfig"));
  EXPECT_NE(bellwake.find("12D3KooWStore"), std::string::npos) << bellwake;
  EXPECT_NE(bellwake.find("/ip4/192.0.2.45/tcp/4002"), std::string::npos) << bellwake;
  // The screen goes on editing its own lists after the save.
  r.screen->addAddress(MultiaddrList::bootstrapPeers, "/ip4/192.0.2.46/tcp/1");
  EXPECT_EQ(r.service->settings()->bootstrapPeers.size(), 1u);
}

}  // namespace p2p_settings_screen_test
}  // namespace qm::ui
