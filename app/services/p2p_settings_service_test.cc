// The peer-to-peer settings service over a real configuration database in a
// temporary folder, and the DNS multiaddress resolution over a scripted
// resolver, on the virtual loop.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/models/app_db_test_support.h"
#include "app/models/console_line.h"
#include "app/models/db_schemas.h"
#include "app/models/db_service.h"
#include "app/services/dns_multiaddr_resolver.h"
#include "app/services/p2p_settings_service.h"
#include "platform/db/connection.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/net/net_errors.h"
#include "platform/net/resolver.h"

namespace qm::app {
namespace {

// Expected strings further down spell out these three values again: the host after "/dns4/", the
// peer id after "/p2p/" and the number after "/ip4/" as the old address to move away from and as
// the resolver's fallback. Changing a field here means changing those literals too.
const DefaultRelayServer kRelay{"relay.test.invalid", "12D3KooWTestRelay", "192.0.2.77"};

// A name server whose answers the test writes: addresses, a failed look-up,
// or no answer at all.
class ScriptedResolver final : public net::Resolver {
 public:
  // Marks a look-up that stays open: resolve() hands out the future of a kept completer, and
  // nothing completes it until the test does.
  struct Silent {};
  using Answer = std::variant<std::vector<std::string>, std::string, Silent>;

  // Failures come back inside the future, not as a throw from the call, so the code under test
  // meets them where it waits for the answer. A host missing from `answers` fails just like one
  // scripted with a string; the difference is the error text.
  Future<std::vector<std::string>> resolve(std::string host) override {
    // Noted before the answer is chosen, so a host whose look-up fails is listed as well;
    // ResolveAllKeepsTheOrderAndDropsTheNones counts on that for gone.test.
    asked.push_back(host);
    auto it = answers.find(host);
    // The test for a missing host has to come first, because `it->second` must not be read from
    // the end iterator.
    if (it == answers.end() || std::holds_alternative<std::string>(it->second)) {
      const std::string why = it == answers.end() ? "Failed host lookup: '" + host + "'" : std::get<std::string>(it->second);
      return makeFailedFuture<std::vector<std::string>>(
          std::make_exception_ptr(net::SocketError(net::SocketError::Kind::hostLookup, why, {}, 0, host)));
    }
    if (std::holds_alternative<Silent>(it->second)) {
      silent.emplace_back();
      return silent.back().future();
    }
    return makeReadyFuture(std::get<std::vector<std::string>>(it->second));
  }

  std::map<std::string, Answer> answers;
  std::vector<std::string> asked;
  // Keeps the open look-ups' completers alive after resolve() returns, so that the test can
  // complete them once it has checked the outcome.
  std::vector<Completer<std::vector<std::string>>> silent;
};

// One rig is one isolated world: a temporary database, the test relay as the default server,
// captured logs and console, and a virtual loop. A settings test may first put a row with store(),
// then calls start(), and after that compares what the service holds in memory with what stored()
// reads from the table. The resolver tests do not call start() and use just the loop, the console
// and the relay.
struct SettingsRig : testing::AppDbFixture {
  // With `withCollection` false the database opens without a schema, so the settings table is
  // absent and the service's load fails; that is how the load-failure test gets its error.
  explicit SettingsRig(bool withCollection = true)
      : relay(kRelay),
        configDb(open("ardentil_config", withCollection ? configSchemas() : std::vector<db::CollectionSchema>{})) {}

  void store(P2PSettings record) { p2PSettings(*configDb).put(record); }
  // Reads the table itself and not the service's copy, so a test can tell a change that was
  // written from one that exists just in memory.
  std::vector<P2PSettings> stored() {
    auto rows = p2PSettings(*configDb);
    return rows.findAll(rows.query());
  }
  // The listener is added after create(), so whatever the service announces inside create() goes
  // unheard: a successful first load counts as one notification and a failed one as none. A second
  // call replaces `service` with a new one over the same database, which acts as a restart of the
  // program, while `notifications` keeps counting.
  void start() {
    service = P2PSettingsService::create(configDb);
    service->addListener([this] { ++notifications; });
    loop().runUntilComplete(service->loaded());
    loop().runUntilIdle();
  }
  template <class T>
  T run(Future<T> f) {
    return loop().runUntilComplete(f);
  }
  // The void partner of the template above. A failed future leaves runUntilComplete as an
  // exception, and failureOf() relies on this to catch it and turn it into text.
  void run(Future<void> f) { loop().runUntilComplete(f); }
  // The failure text of `f`, or none when it succeeds.
  std::optional<std::string> failureOf(Future<void> f) {
    try {
      run(std::move(f));
    } catch (...) {
      return errorText(std::current_exception());
    }
    return std::nullopt;
  }
  // SQLite itself refuses every later write of the settings row.
  void refuseWrites() {
    // Two triggers are needed because a put may reach SQLite as an insert or as an update.
    // RAISE(ABORT) undoes the statement and hands its message to the caller, so the error comes
    // out of the real write path with a text the test can recognise. Call this after start(),
    // since the first load of an empty table has to write its row of defaults.
    configDb->writeTxnSync([&] {
      configDb->writeConnection().exec(
          "CREATE TRIGGER p2p_refused_insert BEFORE INSERT ON P2PSettings "
          "BEGIN SELECT RAISE(ABORT, 'injected write failure'); END");
      configDb->writeConnection().exec(
          "CREATE TRIGGER p2p_refused_update BEFORE UPDATE ON P2PSettings "
          "BEGIN SELECT RAISE(ABORT, 'injected write failure'); END");
    });
  }

  // Declared first, so the test relay is in force before the database opens and before a service
  // is created, and it is the last of the rig's own members to be destroyed.
  ScopedDefaultRelayServer relay;
  LogCapture logs;
  ConsoleCapture console;
  std::shared_ptr<db::Database> configDb;
  // Null until start() has run, so checks that go through it must come later.
  std::shared_ptr<P2PSettingsService> service;
  int notifications = 0;
};

// Fields that `change` does not touch keep the defaults of a newly made P2PSettings. A case that
// sets one list therefore still has the default values in the others.
P2PSettings recordWith(std::function<void(P2PSettings&)> change) {
  P2PSettings record;
  change(record);
  return record;
}

std::string tcpOf(const DefaultRelayServer& relay) { return relay.tcpAddress(); }

TEST(P2PSettingsService, EdgeCases) {
  struct Case {
    std::string name;
    // Without a value the table stays empty, and the load creates the first record itself.
    std::optional<P2PSettings> stored;
    std::function<void(SettingsRig&, const std::string&)> check;
  };
  const std::string udx = kRelay.address();
  const std::string tcp = tcpOf(kRelay);
  const Case cases[] = {
      {"a fresh database gets one record of defaults; a second start writes nothing", std::nullopt,
       [&](SettingsRig& rig, const std::string& name) {
         // A fatal assertion in a check leaves just that lambda, so the loop below still goes on
         // to the remaining cases.
         ASSERT_TRUE(rig.service->settings().has_value()) << name;
         const std::vector<P2PSettings> rows = rig.stored();
         ASSERT_EQ(rows.size(), 1u) << name;
         EXPECT_EQ(rows.front(), *rig.service->settings()) << name;
         EXPECT_EQ(rows.front().maxConnections, 50) << name;
         EXPECT_EQ(rig.notifications, 1) << name << ": the load's end, after its write (its start came before the listener)";
         // Time passes; a second start reads the row and stores nothing.
         rig.loop().advance(Duration::seconds(90));
         rig.start();
         const std::vector<P2PSettings> again = rig.stored();
         ASSERT_EQ(again.size(), 1u) << name;
         // The clock moved 90 seconds between the two starts, so a rewrite stamped with the
         // current time would make the rows differ.
         EXPECT_EQ(again.front(), rows.front()) << name << ": updatedAt unchanged, nothing written";
         EXPECT_EQ(*rig.service->settings(), rows.front()) << name;
       }},
      {"the default entry carries its TCP address beside the UDX one", std::nullopt,
       [&](SettingsRig& rig, const std::string& name) {
         const P2PSettings& s = *rig.service->settings();
         // The order matters: UDX comes first and TCP second, and the server list built below
         // follows it index by index. The one peer id therefore appears twice, as two servers with
         // different addresses.
         const std::vector<std::string> peers = {udx + "/p2p/" + kRelay.peerId, tcp + "/p2p/" + kRelay.peerId};
         EXPECT_EQ(s.bootstrapPeers, peers) << name;
         EXPECT_EQ(s.relayServers, peers) << name;
         const p2p_worker::BellwakeConfig config = rig.service->buildBellwakeConfig();
         ASSERT_EQ(config.servers.size(), 2u) << name;
         EXPECT_EQ(config.servers[0].peerId, kRelay.peerId) << name;
         EXPECT_EQ(config.servers[0].address, udx) << name;
         EXPECT_EQ(config.servers[1].peerId, kRelay.peerId) << name;
         EXPECT_EQ(config.servers[1].address, tcp) << name;
         EXPECT_EQ(config.servers[1].priority, 100) << name;
       }},
      {"the old numeric relay address moves once to the host, port and path kept",
       recordWith([](P2PSettings& r) {
         // The first entry has the old address but another transport and port than the default,
         // which shows that everything after the address is carried over; the second belongs to
         // another machine and must survive unchanged.
         r.bootstrapPeers = {"/ip4/192.0.2.77/tcp/4001/p2p/12D3KooWTestRelay", "/ip4/192.0.2.8/tcp/1/p2p/X"};
         r.relayServers = {"/ip4/192.0.2.77/udp/55223/udx/p2p/12D3KooWTestRelay"};
         // Plain replacement of the leading text would turn the second entry into
         // "/dns4/relay.test.invalid0/tcp/9", so the match has to end where the address ends.
         r.bellwakeServerAddresses = {"/ip4/192.0.2.77/udp/55223/udx", "/ip4/192.0.2.770/tcp/9"};
         // A value unlike the default 50, so that a move which rebuilt the record from defaults
         // would show.
         r.maxConnections = 12;
       }),
       [&](SettingsRig& rig, const std::string& name) {
         const P2PSettings& s = *rig.service->settings();
         EXPECT_EQ(s.bootstrapPeers, (std::vector<std::string>{"/dns4/relay.test.invalid/tcp/4001/p2p/12D3KooWTestRelay",
                                                                "/ip4/192.0.2.8/tcp/1/p2p/X"}))
             << name;
         EXPECT_EQ(s.relayServers,
                   std::vector<std::string>{"/dns4/relay.test.invalid/udp/55223/udx/p2p/12D3KooWTestRelay"})
             << name;
         EXPECT_EQ(s.bellwakeServerAddresses,
                   (std::vector<std::string>{"/dns4/relay.test.invalid/udp/55223/udx", "/ip4/192.0.2.770/tcp/9"}))
             << name << ": a longer address that only begins with the same digits stays";
         EXPECT_EQ(s.maxConnections, 12) << name;
         EXPECT_EQ(rig.stored().front(), s) << name << ": stored";
         EXPECT_TRUE(rig.logs.contains("P2PSettingsService: moved the server addresses to relay.test.invalid")) << name;
         // Once: a second start finds nothing to move.
         rig.logs.clear();
         // The capture was emptied just before, otherwise the line from the first start would
         // still be found and the check below would fail.
         rig.start();
         EXPECT_FALSE(rig.logs.contains("moved the server addresses")) << name;
       }},
      {"other numeric addresses are untouched and nothing is written",
       recordWith([](P2PSettings& r) {
         r.bootstrapPeers = {"/ip4/192.0.2.8/tcp/1/p2p/X"};
         r.relayServers = {"/ip6/::1/tcp/2/p2p/Y"};
         r.bellwakeServerAddresses = {"/ip4/198.51.100.1/tcp/3"};
         // A fixed time in the past: a write that stamped the row with the loop's current time
         // would replace it, so finding it again shows that the row was left alone.
         r.updatedAt = DateTime::utc(2023, 1, 2, 3, 4, 5).toLocal();
       }),
       [&](SettingsRig& rig, const std::string& name) {
         EXPECT_EQ(rig.service->settings()->bootstrapPeers, std::vector<std::string>{"/ip4/192.0.2.8/tcp/1/p2p/X"})
             << name;
         EXPECT_EQ(rig.stored().front().updatedAt, DateTime::utc(2023, 1, 2, 3, 4, 5).toLocal()) << name;
         EXPECT_FALSE(rig.logs.contains("moved the server addresses")) << name;
       }},
      {"three ids, one address, no priorities: three servers at that address, priority 100",
       recordWith([](P2PSettings& r) {
         // The id list sets the number of servers. Index 0 has its own address; indexes 1 and 2
         // lie beyond the one address and take the last, which is the same. With no priority
         // stored, each of the three gets 100.
         r.bellwakeServerPeerIds = {"A", "B", "C"};
         r.bellwakeServerAddresses = {"/dns4/one.test/tcp/1"};
         r.bellwakeServerPriorities = {};
       }),
       [&](SettingsRig& rig, const std::string& name) {
         const p2p_worker::BellwakeConfig config = rig.service->buildBellwakeConfig();
         ASSERT_EQ(config.servers.size(), 3u) << name;
         const char* ids[] = {"A", "B", "C"};
         for (std::size_t i = 0; i < 3; ++i) {
           EXPECT_EQ(config.servers[i].peerId, ids[i]) << name;
           EXPECT_EQ(config.servers[i].address, "/dns4/one.test/tcp/1") << name;
           EXPECT_EQ(config.servers[i].priority, 100) << name;
         }
       }},
      {"an empty id list gives no servers", recordWith([](P2PSettings& r) { r.bellwakeServerPeerIds = {}; }),
       [&](SettingsRig& rig, const std::string& name) {
         // The addresses are still the defaults here, yet without ids there is nothing to pair
         // them with. That counts as a choice and not as a mistake, hence no log line.
         EXPECT_TRUE(rig.service->buildBellwakeConfig().servers.empty()) << name;
         EXPECT_FALSE(rig.logs.contains("no relay server address")) << name;
       }},
      {"ids without addresses are left out and logged once",
       recordWith([](P2PSettings& r) {
         r.bellwakeServerPeerIds = {"A", "B"};
         // With no address at all there is no last one to fall back on, so both ids are left out
         // and the log line counts 2.
         r.bellwakeServerAddresses = {};
         r.bellwakeAutoRetrieval = true;
         r.bellwakeRetrievalIntervalMinutes = 7;
       }),
       [&](SettingsRig& rig, const std::string& name) {
         const p2p_worker::BellwakeConfig config = rig.service->buildBellwakeConfig();
         EXPECT_TRUE(config.servers.empty()) << name;
         EXPECT_TRUE(config.enableAutoRetrieval) << name;
         EXPECT_EQ(config.retrievalInterval, Duration::minutes(7)) << name;
         rig.service->buildBellwakeConfig();
         // buildBellwakeConfig() has run twice by now, so one matching line shows that the second
         // build kept quiet.
         int lines = 0;
         for (const std::string& m : rig.logs.messages()) {
           if (m == "P2PSettingsService: no relay server address is stored; leaving out 2 relay server(s)") ++lines;
         }
         EXPECT_EQ(lines, 1) << name;
         // Such lists are not refused by an update.
         EXPECT_EQ(rig.failureOf(rig.service->updateBellwakeSettings(
                       {.autoRetrieval = false, .retrievalIntervalMinutes = 5, .serverPeerIds = std::vector<std::string>{"C"}})),
                   std::nullopt)
             << name;
         EXPECT_EQ(rig.service->settings()->bellwakeServerPeerIds, std::vector<std::string>{"C"}) << name;
       }},
  };
  for (const Case& c : cases) {
    SettingsRig rig;
    // The row has to be in place before start(), because the service reads the table while it
    // loads.
    if (c.stored) rig.store(*c.stored);
    rig.start();
    c.check(rig, c.name);
  }
}

TEST(P2PSettingsService, TheFourUpdatesStoreTheirFieldsAndNotify) {
  SettingsRig rig;
  rig.start();
  const std::int64_t id = rig.service->settings()->id;
  // Moves the clock away from the load's time, so that the later check of `updatedAt` can pass
  // only if the updates stamped the record anew.
  rig.loop().advance(Duration::seconds(5));
  rig.run(rig.service->updateConnectionSettings({.connectionTimeoutSeconds = 12,
                                                 .dhtMode = "server",
                                                 .enableAutoNAT = false,
                                                 .enableDHT = false,
                                                 .enableHolePunching = false,
                                                 .enablePubSub = false,
                                                 .enableRelay = false,
                                                 .listenPort = 4100,
                                                 .maxConnections = 9}));
  rig.run(rig.service->updateBootstrapPeers({"/ip4/192.0.2.1/tcp/1/p2p/B"}));
  rig.run(rig.service->updateRelayServers({"/ip4/192.0.2.2/tcp/2/p2p/R"}));
  // The peer ids are left out on purpose. The two default ids stay and meet one address and one
  // priority, which sets up the uneven lists checked below.
  rig.run(rig.service->updateBellwakeSettings({.autoRetrieval = true,
                                               .retrievalIntervalMinutes = 11,
                                               .serverAddresses = std::vector<std::string>{"/ip4/192.0.2.3/tcp/3"},
                                               .serverPriorities = std::vector<std::int64_t>{40}}));
  // One for the load that start() waited for and one for each of the four updates.
  EXPECT_EQ(rig.notifications, 1 + 4);
  const P2PSettings& s = *rig.service->settings();
  EXPECT_EQ(s.id, id);
  EXPECT_EQ(rig.stored().size(), 1u);
  EXPECT_EQ(rig.stored().front(), s);
  EXPECT_EQ(s.updatedAt, loopNow().toLocal());
  EXPECT_EQ(s.bellwakeServerPeerIds, kRelay.serverPeerIds()) << "a list not given stays";

  const p2p_worker::P2PConfiguration host = rig.service->buildP2PConfiguration();
  EXPECT_EQ(host.maxConnections, 9);
  EXPECT_EQ(host.connectionTimeout, Duration::seconds(12));
  EXPECT_FALSE(host.enableDHT || host.enablePubSub || host.enableRelay || host.enableAutoNAT || host.enableHolePunching);

  const p2p_worker::BellwakeConfig relays = rig.service->buildBellwakeConfig();
  ASSERT_EQ(relays.servers.size(), 2u);
  EXPECT_EQ(relays.servers[1].address, "/ip4/192.0.2.3/tcp/3") << "the last address for a shorter list";
  EXPECT_EQ(relays.servers[0].priority, 40);
  // A short priority list is not stretched like the address list: the second server reuses the
  // last address but gets 100, not the 40 of its neighbour.
  EXPECT_EQ(relays.servers[1].priority, 100);
  EXPECT_EQ(relays.retrievalInterval, Duration::minutes(11));
  EXPECT_EQ(relays.connectionTimeout, Duration::seconds(30));

  rig.run(rig.service->resetToDefaults());
  // The reset rewrites the existing row under its old id; a second row would break the one-record
  // rule that the next checks confirm.
  EXPECT_EQ(rig.service->settings()->id, id);
  EXPECT_EQ(rig.service->settings()->maxConnections, 50);
  EXPECT_EQ(rig.stored().size(), 1u);
  EXPECT_EQ(rig.notifications, 1 + 5);
}

TEST(P2PSettingsService, AnUpdateFailingInItsWriteLeavesTheSettingsAndNotifiesNobody) {
  struct Case {
    std::string name;
    std::function<Future<void>(P2PSettingsService&)> act;
    std::string logged;
  };
  const Case cases[] = {
      {"connection", [](P2PSettingsService& s) { return s.updateConnectionSettings({.maxConnections = 3}); },
       "P2PSettingsService: Error updating connection settings: "},
      {"bootstrap", [](P2PSettingsService& s) { return s.updateBootstrapPeers({"x"}); },
       "P2PSettingsService: Error updating bootstrap peers: "},
      {"relays", [](P2PSettingsService& s) { return s.updateRelayServers({"x"}); },
       "P2PSettingsService: Error updating relay servers: "},
      {"bellwake", [](P2PSettingsService& s) { return s.updateBellwakeSettings({.autoRetrieval = true}); },
       "P2PSettingsService: Error updating bellwake settings: "},
      {"reset", [](P2PSettingsService& s) { return s.resetToDefaults(); },
       "P2PSettingsService: Error resetting to defaults: "},
  };
  for (const Case& c : cases) {
    SettingsRig rig;
    // 21 differs from the default 50 and from the 3 that the first case tries to set, so both a
    // failed reset and a failed update would be visible if they leaked into the record.
    rig.store(recordWith([](P2PSettings& r) { r.maxConnections = 21; }));
    rig.start();
    // A copy and not a reference, as it must keep the old values for the comparison after the
    // failed update.
    const P2PSettings before = *rig.service->settings();
    rig.refuseWrites();
    const int heard = rig.notifications;
    // With the clock moved on, even a change of nothing but `updatedAt` would make the records
    // unequal.
    rig.loop().advance(Duration::seconds(1));
    const std::optional<std::string> failure = rig.failureOf(c.act(*rig.service));
    ASSERT_TRUE(failure.has_value()) << c.name;
    // Shows that the update got as far as the database write and did not fail earlier for some
    // other reason.
    EXPECT_NE(failure->find("injected write failure"), std::string::npos) << c.name << ": " << *failure;
    // Memory and table are checked separately: a service that took over the new values before its
    // write had succeeded would pass the next check and fail this one.
    EXPECT_EQ(*rig.service->settings(), before) << c.name;
    EXPECT_EQ(rig.stored().front(), before) << c.name;
    EXPECT_EQ(rig.notifications, heard) << c.name;
    EXPECT_TRUE(rig.logs.contains(c.logged)) << c.name;
  }
}

TEST(P2PSettingsService, ALoadThatFailsLeavesNoRecordAndTheBuiltInDefaults) {
  SettingsRig rig(/*withCollection=*/false);
  rig.start();
  EXPECT_EQ(rig.service->settings(), std::nullopt);
  EXPECT_TRUE(rig.logs.contains("P2PSettingsService: Error loading settings: "));
  EXPECT_EQ(rig.notifications, 0) << "the failed load ended before the listener came";
  const p2p_worker::P2PConfiguration host = rig.service->buildP2PConfiguration();
  EXPECT_EQ(host.maxConnections, 50);
  EXPECT_EQ(host.connectionTimeout, Duration::seconds(30));
  EXPECT_TRUE(host.enableDHT && host.enablePubSub && host.enableRelay && host.enableAutoNAT && host.enableHolePunching);
  const p2p_worker::BellwakeConfig relays = rig.service->buildBellwakeConfig();
  ASSERT_EQ(relays.servers.size(), 2u);
  EXPECT_EQ(relays.servers[0].address, kRelay.address());
  EXPECT_EQ(relays.servers[1].address, kRelay.tcpAddress());
  EXPECT_FALSE(relays.enableAutoRetrieval);
  EXPECT_EQ(relays.retrievalInterval, Duration::minutes(5));
  EXPECT_EQ(relays.messageTimeout, Duration::seconds(30));
  // An update loads again first, still finds nothing, fails, notifies only
  // for its load.
  EXPECT_TRUE(rig.failureOf(rig.service->updateBootstrapPeers({"x"})).has_value());
  EXPECT_TRUE(rig.logs.contains("P2PSettingsService: Error updating bootstrap peers: "));
  // The listener is in place now, so the repeated load is heard at its start and at its end, which
  // makes two; the failed update adds none.
  EXPECT_EQ(rig.notifications, 2);
}

TEST(P2PSettingsService, CreationNeedsTheOpenConfigurationDatabase) {
  testing::AppDbFixture fixture;
  DbService databases(DbService::Options{[&fixture] { return makeReadyFuture(fixture.dir()); }});
  // Stays as it is if create() does not throw, and then the search for "openConfigDB" fails and
  // prints it.
  std::string text = "(no failure)";
  try {
    P2PSettingsService::create(databases);
  } catch (...) {
    text = errorText(std::current_exception());
  }
  EXPECT_NE(text.find("openConfigDB"), std::string::npos) << text;
}

TEST(DnsMultiaddrResolver, EdgeCases) {
  struct Case {
    std::string name;
    std::string multiaddr;
    std::map<std::string, ScriptedResolver::Answer> answers;
    std::optional<std::string> expected;
    std::string logged;  // empty: no line
    // The virtual time the resolution may use. The default of zero also checks that the other
    // cases finish without waiting for the time-out.
    Duration takes = Duration::seconds(0);
  };
  // Appended to both the input and the expected text, so these cases also check that the part
  // after the host is carried over unchanged.
  const std::string rest = "/udp/55223/udx/p2p/12D3KooWTestRelay";
  using Addresses = std::vector<std::string>;
  const Case cases[] = {
      {"a numeric IPv4 multiaddr stays, nobody asked", "/ip4/192.0.2.1/tcp/1", {}, "/ip4/192.0.2.1/tcp/1", ""},
      {"a dnsaddr multiaddr is no DNS host here", "/dnsaddr/x.test/p2p/Q", {}, "/dnsaddr/x.test/p2p/Q", ""},
      {"dns4 takes the first IPv4 answer", "/dns4/a.test/tcp/5", {{"a.test", Addresses{"2001:db8::1", "192.0.2.5", "192.0.2.6"}}},
       "/ip4/192.0.2.5/tcp/5", ""},
      {"dns6 takes the IPv6 answer", "/dns6/a.test/tcp/5", {{"a.test", Addresses{"192.0.2.5", "2001:db8::1"}}},
       "/ip6/2001:db8::1/tcp/5", ""},
      {"dns prefers IPv4, else the first", "/dns/a.test/tcp/5", {{"a.test", Addresses{"2001:db8::1", "2001:db8::2"}}},
       "/ip6/2001:db8::1/tcp/5", ""},
      {"a host alone keeps no rest", "/dns4/a.test", {{"a.test", Addresses{"192.0.2.5"}}}, "/ip4/192.0.2.5", ""},
      {"an unresolvable host outside the table drops out", "/dns4/gone.test/tcp/1", {}, std::nullopt,
       "[DnsMultiaddr] ❌ Dropping /dns4/gone.test/tcp/1: gone.test does not resolve"},
      {"an answer with no address of the kind is not logged as a failure", "/dns4/v6only.test/tcp/1",
       {{"v6only.test", Addresses{"2001:db8::9"}}}, std::nullopt,
       "[DnsMultiaddr] ❌ Dropping /dns4/v6only.test/tcp/1: v6only.test does not resolve"},
      {"the relay host with the resolver unreachable takes the fallback address", "/dns4/relay.test.invalid" + rest,
       {{"relay.test.invalid", std::string("Failed host lookup: 'relay.test.invalid'")}}, "/ip4/192.0.2.77" + rest,
       "[DnsMultiaddr] Using the fallback address for relay.test.invalid"},
      {"a look-up with no answer times out after 3 seconds into the fallback", "/dns4/relay.test.invalid" + rest,
       {{"relay.test.invalid", ScriptedResolver::Silent{}}}, "/ip4/192.0.2.77" + rest,
       "[DnsMultiaddr] ⚠️ Could not look up relay.test.invalid: TimeoutException after 0:00:03.000000: Future not completed",
       Duration::seconds(3)},
  };
  for (const Case& c : cases) {
    SettingsRig rig;
    auto resolver = std::make_shared<ScriptedResolver>();
    resolver->answers = c.answers;
    const Duration started = rig.loop().now();
    EXPECT_EQ(rig.run(DnsMultiaddrResolver::resolve(c.multiaddr, resolver)), c.expected) << c.name;
    EXPECT_EQ(rig.loop().now() - started, c.takes) << c.name;
    if (c.logged.empty()) {
      // The streamed text is evaluated only when the expectation fails, and then there is at least
      // one line, so front() is not called on an empty list.
      EXPECT_TRUE(rig.console.lines().empty()) << c.name << ": " << rig.console.lines().front();
    } else {
      EXPECT_NE(std::find(rig.console.lines().begin(), rig.console.lines().end(), c.logged), rig.console.lines().end())
          << c.name << ": " << (rig.console.lines().empty() ? "(none)" : rig.console.lines().back());
    }
    // The result has already been compared, so this late, empty answer cannot alter it; it just
    // closes the look-ups that were left open.
    for (auto& pending : resolver->silent) pending.complete({});
  }
}

TEST(DnsMultiaddrResolver, ResolveAllKeepsTheOrderAndDropsTheNones) {
  SettingsRig rig;
  auto resolver = std::make_shared<ScriptedResolver>();
  resolver->answers = {{"b.test", std::vector<std::string>{"192.0.2.2"}}, {"d.test", std::vector<std::string>{"192.0.2.4"}}};
  const std::vector<std::string> out = rig.run(DnsMultiaddrResolver::resolveAll(
      {"/ip4/192.0.2.1/tcp/1", "/dns4/b.test/tcp/2", "/dns4/gone.test/tcp/3", "/dns4/d.test/tcp/4"}, resolver));
  EXPECT_EQ(out, (std::vector<std::string>{"/ip4/192.0.2.1/tcp/1", "/ip4/192.0.2.2/tcp/2", "/ip4/192.0.2.4/tcp/4"}));
  // The numeric address causes no question, and gone.test is asked in its turn even though it
  // yields nothing, so one failure does not stop the hosts after it.
  EXPECT_EQ(resolver->asked, (std::vector<std::string>{"b.test", "gone.test", "d.test"})) << "one after another";
}

}  // namespace
}  // namespace qm::app
