// The coordinator service joined to the rest of the application: the
// settings it reads from the real settings service over a configuration
// database in a temporary folder, with DNS answers from a scripted resolver,
// and the network sync status provider reading the real service's state.
// The worker entry runs a scripted root on a real worker thread; the loop
// is virtual.

#include "app/services/p2p_coordinator_sources.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/db_schemas.h"
#include "app/models/p2p_settings.h"
#include "app/services/network_sync_sources.h"
#include "app/services/network_sync_status_provider.h"
#include "app/services/p2p_coordinator_test_support.h"
#include "app/services/p2p_settings_service.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/async/broadcast.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/net/net_errors.h"
#include "platform/net/resolver.h"
#include "platform/value/json.h"

namespace qm::app::p2p_service::testing {
namespace {

const DefaultRelayServer kRelay{"relay.test.invalid", "12D3KooWSourcesRelay", "192.0.2.9"};

// Answers the hosts it knows with their addresses and fails every other
// look-up as a name server would.
class MapResolver final : public net::Resolver {
 public:
  explicit MapResolver(std::map<std::string, std::vector<std::string>> answers) : answers_(std::move(answers)) {}
  Future<std::vector<std::string>> resolve(std::string host) override {
    asked.push_back(host);
    auto it = answers_.find(host);
    if (it == answers_.end()) {
      return makeFailedFuture<std::vector<std::string>>(std::make_exception_ptr(
          net::SocketError(net::SocketError::Kind::hostLookup, "Failed host lookup: '" + host + "'", {}, 0, host)));
    }
    return makeReadyFuture(it->second);
  }
  std::vector<std::string> asked;

 private:
  std::map<std::string, std::vector<std::string>> answers_;
};

// The settings service over a fresh configuration database, made on the
// rig's loop, with `record` stored first when given.
struct SettingsParts {
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> configDb;
  std::shared_ptr<P2PSettingsService> service;
  std::shared_ptr<MapResolver> resolver;

  std::shared_ptr<P2PSettingsSource> make(std::optional<P2PSettings> record, bool withCollection = true) {
    configDb = db::Database::open({dir.path(), "ardentil_config",
                                   withCollection ? configSchemas() : std::vector<db::CollectionSchema>{}});
    if (record) p2PSettings(*configDb).put(*record);
    service = P2PSettingsService::create(configDb);
    return std::make_shared<SettingsServiceP2PSettings>(service, resolver);
  }
};

std::string servers(const ValueMap& keys) { return jsonEncode(*keys.find("bellwakeConfig")->asMap().find("servers")); }

ValueMap initKeys(const CoordinatorRig& rig) {
  for (const auto& m : rig.messages) {
    const auto* s = dynamic_cast<const p2p_worker::P2PStatusEvent*>(m.get());
    if (s != nullptr && s->status == "init-keys") return s->data.value_or(ValueMap());
  }
  return ValueMap();
}

TEST(P2PCoordinatorSources, TheStoredSettingsReachTheWorkerResolvedAndInOrder) {
  const ScopedDefaultRelayServer relay(kRelay);
  SettingsParts parts;
  parts.resolver = std::make_shared<MapResolver>(std::map<std::string, std::vector<std::string>>{
      {"boot.test", {"2001:db8::1", "192.0.2.1"}}, {"s1.test", {"192.0.2.5"}}});
  P2PSettings record;
  record.bootstrapPeers = {"/dns4/boot.test/tcp/4001/p2p/A", "/dns4/gone.test/tcp/1/p2p/B", "/ip4/192.0.2.3/tcp/3/p2p/C"};
  record.bellwakeServerPeerIds = {"S1", "S2"};
  record.bellwakeServerAddresses = {"/dns4/s1.test/tcp/5", "/dns4/gone.test/tcp/5"};
  record.bellwakeServerPriorities = {90};
  CoordinatorRig rig(CoordinatorRig::Config{.settingsSource = [&] { return parts.make(record); }});
  rig.loop->runUntilComplete(parts.service->loaded());
  ASSERT_TRUE(parts.service->settings().has_value());

  ASSERT_EQ(rig.run(rig.coordinator->initialize()), std::nullopt);
  const ValueMap keys = initKeys(rig);
  EXPECT_EQ(jsonEncode(*keys.find("bootstrapPeers")), R"(["/ip4/192.0.2.1/tcp/4001/p2p/A","/ip4/192.0.2.3/tcp/3/p2p/C"])");
  // The stored relay list is the default one: both of the relay's addresses,
  // through the fallback table since its host does not resolve here.
  const std::string tcpPort = std::to_string(DefaultRelayServer::tcpPort());
  EXPECT_EQ(jsonEncode(*keys.find("relayServers")),
            R"(["/ip4/192.0.2.9/udp/55223/udx/p2p/12D3KooWSourcesRelay","/ip4/192.0.2.9/tcp/)" + tcpPort +
                R"(/p2p/12D3KooWSourcesRelay"])");
  EXPECT_EQ(servers(keys), R"([{"peerId":"S1","address":"/ip4/192.0.2.5/tcp/5","priority":90}])");
  EXPECT_EQ(parts.resolver->asked,
            (std::vector<std::string>{"boot.test", "gone.test", "relay.test.invalid", "relay.test.invalid", "s1.test",
                                      "gone.test"}));
}

TEST(P2PCoordinatorSources, WithoutALoadedRecordTheDefaultsTakeTheirPlace) {
  const ScopedDefaultRelayServer relay(kRelay);
  SettingsParts parts;
  parts.resolver = std::make_shared<MapResolver>(
      std::map<std::string, std::vector<std::string>>{{"relay.test.invalid", {"192.0.2.44"}}});
  // The database lacks the settings collection: the load fails for good.
  std::shared_ptr<P2PSettingsSource> source;
  CoordinatorRig rig(CoordinatorRig::Config{.settingsSource = [&] {
    source = parts.make(std::nullopt, false);
    return source;
  }});
  rig.loop->runUntilComplete(parts.service->loaded());
  ASSERT_FALSE(parts.service->settings().has_value());
  EXPECT_EQ(source->bootstrapPeers(), std::nullopt);
  EXPECT_EQ(source->relayServers(), std::nullopt);
  EXPECT_EQ(jsonEncode(Value(source->buildP2PConfiguration().toJson())),
            jsonEncode(Value(parts.service->buildP2PConfiguration().toJson())));

  ASSERT_EQ(rig.run(rig.coordinator->initialize()), std::nullopt);
  const ValueMap keys = initKeys(rig);
  const std::string tcpPort = std::to_string(DefaultRelayServer::tcpPort());
  const std::string both = R"(["/ip4/192.0.2.44/udp/55223/udx/p2p/12D3KooWSourcesRelay","/ip4/192.0.2.44/tcp/)" +
                           tcpPort + R"(/p2p/12D3KooWSourcesRelay"])";
  EXPECT_EQ(jsonEncode(*keys.find("bootstrapPeers")), both);
  EXPECT_EQ(jsonEncode(*keys.find("relayServers")), both);
  EXPECT_EQ(servers(keys), R"([{"peerId":"12D3KooWSourcesRelay","address":"/ip4/192.0.2.44/udp/55223/udx","priority":100},)"
                           R"({"peerId":"12D3KooWSourcesRelay","address":"/ip4/192.0.2.44/tcp/)" +
                               tcpPort + R"(","priority":100}])");
}

TEST(P2PCoordinatorSources, TheSettingsSourceNeedsAService) {
  EXPECT_THROW(SettingsServiceP2PSettings(nullptr), ArgumentError);
  EXPECT_EQ(syncCoordinatorSourceOf(nullptr), nullptr);
}

// ---- the sync status over the real coordinator ----

class QuietWallet final : public SyncWalletSource {
 public:
  WalletEvents eventStream() const override { return events.stream(); }
  std::vector<worker::WalletMessagePtr> syncStateEvents() const override { return remembered; }
  bool isInitialized() const override { return true; }
  StreamController<worker::WalletMessagePtr> events;
  std::vector<worker::WalletMessagePtr> remembered;
};

TEST(P2PCoordinatorSources, TheSyncStatusFollowsTheCoordinatorsStartAndSuspension) {
  using S = NetworkSyncState;
  CoordinatorRig rig;
  auto wallet = std::make_shared<QuietWallet>();
  wallet->remembered = {
      std::make_shared<const worker::WalletStatusEvent>(worker::WalletStatusKeys{"fully_initialized", ""}),
      std::make_shared<const worker::HeaderSyncHeightsEvent>(worker::HeaderSyncHeightsKeys{800000, 800000, 4, true})};
  auto provider = NetworkSyncStatusProvider::create(wallet, syncCoordinatorSourceOf(rig.coordinator));
  int heard = 0;
  std::vector<S> states;
  provider->addListener([&] {
    ++heard;
    states.push_back(provider->state());
  });
  EXPECT_EQ(provider->state(), S::p2pOnly);

  rig.up();
  EXPECT_GT(heard, 0);
  EXPECT_EQ(provider->state(), S::connected);

  heard = 0;
  ASSERT_EQ(rig.run(rig.coordinator->suspend()), std::nullopt);
  EXPECT_GT(heard, 0);
  EXPECT_EQ(states.back(), S::initializing);
  EXPECT_EQ(provider->state(), S::initializing);

  ASSERT_EQ(rig.run(rig.coordinator->resume()), std::nullopt);
  EXPECT_EQ(provider->state(), S::connected);
  EXPECT_EQ(states.back(), S::connected);

  // Once disposed the provider is off the coordinator's listeners: the
  // coordinator's later changes reach no one.
  provider->dispose();
  provider.reset();
  heard = 0;
  EXPECT_EQ(rig.run(rig.coordinator->stop()), std::nullopt);
  EXPECT_EQ(heard, 0);
}

}  // namespace
}  // namespace qm::app::p2p_service::testing
