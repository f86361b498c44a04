/*
 * Tests the settings record from its defaults to its life in a database. Tests without a database
 * run on a virtual event loop, whose clock moves only when advanced, so updatedAt can be compared
 * exactly. The database tests load through loadOrCreate, which stands in for the settings service.
 * A relay override is put in force only where the relay's values themselves are under test.
 */
#include "app/models/p2p_settings.h"

#include <gtest/gtest.h>

#include "app/models/app_db_test_support.h"
#include "app/models/db_schemas.h"

namespace qm::app::testing {
namespace {

// Made-up values that differ from the build's, so a default taken from the wrong source shows up.
const DefaultRelayServer kTestRelay{"relay.test.invalid", "12D3KooWTestPeer", "198.51.100.7"};

// The settings service's load: the first row in id order, a default row
// stored when there is none.
P2PSettings loadOrCreate(db::Database& database) {
  auto rows = p2PSettings(database);
  if (auto first = rows.findFirst(rows.query())) return *first;
  P2PSettings fresh;
  // put() writes the new id back into `fresh`, so the returned record already carries the id of
  // its row.
  rows.put(fresh);
  return fresh;
}

TEST(P2PSettings, DefaultsNameTheRelayServerInForce) {
  // The loop comes first because constructing the record reads its clock; the override also has to
  // precede the record, whose lists are filled at construction and not looked up later.
  auto loop = EventLoop::createVirtual();
  ScopedDefaultRelayServer relay(kTestRelay);
  P2PSettings p;
  EXPECT_EQ(p.maxConnections, 50);
  EXPECT_TRUE(p.enableRelay);
  EXPECT_TRUE(p.enableHolePunching);
  EXPECT_TRUE(p.enableDHT);
  EXPECT_TRUE(p.enablePubSub);
  EXPECT_TRUE(p.enableAutoNAT);
  EXPECT_EQ(p.connectionTimeoutSeconds, 30);
  EXPECT_EQ(p.listenPort, 0);
  EXPECT_EQ(p.dhtMode, "client");
  // The TCP address sits beside the UDX one wherever the server is named.
  const std::string tcp = "/dns4/relay.test.invalid/tcp/" + std::to_string(DefaultRelayServer::tcpPort());
  const std::vector<std::string> full = {"/dns4/relay.test.invalid/udp/55223/udx/p2p/12D3KooWTestPeer",
                                         tcp + "/p2p/12D3KooWTestPeer"};
  EXPECT_EQ(p.bootstrapPeers, full);
  EXPECT_EQ(p.relayServers, full);
  EXPECT_EQ(p.bellwakeServerPeerIds, (std::vector<std::string>{"12D3KooWTestPeer", "12D3KooWTestPeer"}));
  EXPECT_EQ(p.bellwakeServerAddresses, (std::vector<std::string>{"/dns4/relay.test.invalid/udp/55223/udx", tcp}));
  EXPECT_EQ(p.bellwakeServerPriorities, (std::vector<std::int64_t>{100, 100}));
  EXPECT_FALSE(p.bellwakeAutoRetrieval);
  EXPECT_EQ(p.bellwakeRetrievalIntervalMinutes, 5);
  EXPECT_EQ(p.bellwakeConnectionTimeoutSeconds, 30);
  EXPECT_EQ(p.bellwakeMessageTimeoutSeconds, 30);
  // Exact equality holds because virtual time has not moved since the record was built.
  EXPECT_EQ(p.updatedAt, loopNow());
}

TEST(P2PSettings, BuiltRelayServerIsInForceWithoutOverride) {
  const DefaultRelayServer& built = DefaultRelayServer::built();
  EXPECT_FALSE(built.hostName.empty());
  EXPECT_TRUE(built.peerId.starts_with("12D3KooW"));
  // Compares addresses, not contents: without an override, current() has to return the very object
  // built() returns, and has to do so again once the scope below has closed.
  EXPECT_EQ(&DefaultRelayServer::current(), &built);
  {
    ScopedDefaultRelayServer relay(kTestRelay);
    EXPECT_EQ(DefaultRelayServer::current().hostName, "relay.test.invalid");
  }
  EXPECT_EQ(&DefaultRelayServer::current(), &built);
}

TEST(P2PSettings, AnEmptyCollectionYieldsOneDefaultRowUsedFromThenOn) {
  AppDbFixture f;
  auto database = f.open("ardentil_config", configSchemas());
  P2PSettings first = loadOrCreate(*database);
  // Shows that the record returned by the first load was really stored and given an id.
  EXPECT_NE(first.id, db::kAutoIncrement);
  P2PSettings again = loadOrCreate(*database);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again, first);
  EXPECT_EQ(p2PSettings(*database).count(), 1);

  // A change is a copy under the same id, written in place.
  P2PSettings changed = again.copyWith({.maxConnections = 7});
  // The copy kept the id, so put() replaces the row; with kAutoIncrement it would add a second one
  // and the count would be 2.
  p2PSettings(*database).put(changed);
  EXPECT_EQ(p2PSettings(*database).count(), 1);
  EXPECT_EQ(loadOrCreate(*database).maxConnections, 7);
}

// Runs each set of changes against one source and compares whole records, so a field changed by
// mistake fails the case as surely as one left unchanged.
TEST(P2PSettings, CopyWithRules) {
  auto loop = EventLoop::createVirtual();
  P2PSettings source;
  source.id = 12;
  // 45 and 90 differ from the default of 30, so a copy that fell back to defaults instead of
  // copying would be noticed.
  source.bellwakeConnectionTimeoutSeconds = 45;
  source.bellwakeMessageTimeoutSeconds = 90;
  source.bootstrapPeers = {"/ip4/1.2.3.4/tcp/1/p2p/a"};
  // Puts three minutes between the source's updatedAt and the copies', without which the last
  // check in the loop could not tell a renewed time from a copied one.
  loop->advance(Duration::minutes(3));

  struct Case {
    const char* name;
    P2PSettings::Changes changes;
    void (*expect)(P2PSettings&);  // the source with the change applied
  };
  // The values include false for switches that default to true and an empty relayServers list,
  // which shows that given values count even when they are false or empty.
  const Case cases[] = {
      {"no arguments", {}, [](P2PSettings&) {}},
      {"switches and numbers",
       {.connectionTimeoutSeconds = 5, .dhtMode = "auto", .enableAutoNAT = false, .enableDHT = false,
        .enableHolePunching = false, .enablePubSub = false, .enableRelay = false, .listenPort = 4001,
        .maxConnections = 9},
       [](P2PSettings& p) {
         p.connectionTimeoutSeconds = 5;
         p.dhtMode = "auto";
         p.enableAutoNAT = p.enableDHT = p.enableHolePunching = p.enablePubSub = p.enableRelay = false;
         p.listenPort = 4001;
         p.maxConnections = 9;
       }},
      {"one list", {.bootstrapPeers = std::vector<std::string>{"x", "y"}},
       [](P2PSettings& p) { p.bootstrapPeers = {"x", "y"}; }},
      {"relay client",
       {.relayServers = std::vector<std::string>{}, .bellwakeAutoRetrieval = true,
        .bellwakeRetrievalIntervalMinutes = 15, .bellwakeServerAddresses = std::vector<std::string>{"a1", "a2"},
        .bellwakeServerPeerIds = std::vector<std::string>{"p1", "p2"},
        .bellwakeServerPriorities = std::vector<std::int64_t>{1, 2}},
       [](P2PSettings& p) {
         p.relayServers = {};
         p.bellwakeAutoRetrieval = true;
         p.bellwakeRetrievalIntervalMinutes = 15;
         p.bellwakeServerAddresses = {"a1", "a2"};
         p.bellwakeServerPeerIds = {"p1", "p2"};
         p.bellwakeServerPriorities = {1, 2};
       }},
  };
  for (const auto& c : cases) {
    P2PSettings before = source;
    P2PSettings copy = source.copyWith(c.changes);
    // The source has to come through untouched, as it is used again for the next case.
    EXPECT_EQ(source, before) << c.name;
    P2PSettings expected = source;
    c.expect(expected);
    // updatedAt is renewed in every case, the one without arguments included, so the expected
    // record needs it too.
    expected.updatedAt = loopNow();
    EXPECT_EQ(copy, expected) << c.name;
    // Never arguments: the two relay time-outs stay.
    EXPECT_EQ(copy.bellwakeConnectionTimeoutSeconds, 45) << c.name;
    EXPECT_EQ(copy.bellwakeMessageTimeoutSeconds, 90) << c.name;
    EXPECT_EQ(copy.id, 12) << c.name;
    EXPECT_NE(copy.updatedAt, source.updatedAt) << c.name;
  }
}

// A reset is a fresh record stored under the loaded id. copyWith could not do it, since the two
// relay time-outs are not among its arguments.
TEST(P2PSettings, ResetBringsBackTheRelayTimeOuts) {
  AppDbFixture f;
  auto database = f.open("ardentil_config", configSchemas());
  P2PSettings loaded = loadOrCreate(*database);
  loaded.bellwakeConnectionTimeoutSeconds = 5;
  loaded.bellwakeMessageTimeoutSeconds = 6;
  p2PSettings(*database).put(loaded);
  P2PSettings reset;
  // Without this id the put would add a row, and the next load would still find the old one with 5
  // and 6.
  reset.id = loaded.id;
  p2PSettings(*database).put(reset);
  P2PSettings read = loadOrCreate(*database);
  EXPECT_EQ(read.bellwakeConnectionTimeoutSeconds, 30);
  EXPECT_EQ(read.bellwakeMessageTimeoutSeconds, 30);
  EXPECT_EQ(p2PSettings(*database).count(), 1);
}

// Opens a row written under a smaller schema, then stores and reads back a full record, once for
// each time zone, because updatedAt is converted to local time on reading.
TEST(P2PSettings, RoundTripAndMissingFields) {
  for (const char* zone : kAppTestZones) {
    AppTzGuard tz(zone);
    AppDbFixture f;
    {
      // A row from before the relay client's time-outs and switches existed.
      auto old = f.open("ardentil_config",
                        {db::CollectionSchema("P2PSettings", {db::prop::integer("maxConnections")})});
      auto row = old->collection("P2PSettings").newRow();
      row.set("maxConnections", std::int64_t{12});
      old->collection("P2PSettings").put(row);
      // Closed before the same database is opened again with the full set of schemas.
      old->close();
    }
    auto database = f.open("ardentil_config", configSchemas());
    P2PSettings read = loadOrCreate(*database);
    // 12 and not the default 50: the old row was found, and no default row was created in its
    // place.
    EXPECT_EQ(read.maxConnections, 12);
    EXPECT_EQ(read.bellwakeConnectionTimeoutSeconds, 30);
    EXPECT_EQ(read.bellwakeMessageTimeoutSeconds, 30);
    EXPECT_EQ(read.connectionTimeoutSeconds, 30);
    EXPECT_TRUE(read.enableRelay);
    EXPECT_TRUE(read.enableAutoNAT);
    EXPECT_EQ(read.dhtMode, "client");
    EXPECT_EQ(read.bellwakeServerPriorities, (std::vector<std::int64_t>{100, 100}));
    // Schema defaults come from built(), so that is what a missing list is compared with.
    EXPECT_EQ(read.bootstrapPeers, DefaultRelayServer::built().peerAddresses());

    // A UTC time one second before the new year, with sub-second parts that have to survive
    // storage. In a zone two hours ahead it reads back as 01:59:59 on 1 January 2025, so the local
    // year differs from the UTC one.
    read.updatedAt = DateTime::utc(2024, 12, 31, 23, 59, 59, 1, 2);
    read.bellwakeServerPriorities = {5, 100, 7};
    p2PSettings(*database).put(read);
    P2PSettings again = *p2PSettings(*database).get(read.id);
    // The record written holds a UTC time and the one read a local time; they are expected to be
    // equal because both name the same instant.
    EXPECT_EQ(again, read) << zone;
    EXPECT_FALSE(again.updatedAt.isUtc());
    EXPECT_EQ(again.updatedAt.year(), read.updatedAt.toLocal().year()) << zone;
  }
}

}  // namespace
}  // namespace qm::app::testing
