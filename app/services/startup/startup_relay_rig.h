#pragma once

// A start-up rig over the real services with the real peer-to-peer worker:
// its host on the in-memory network, its relay client speaking to a
// loopback relay server (FakeRelayServer) on a host of its own there; the
// real wallet worker on the regression-test network, the virtual clock,
// temporary folders, keychain and preferences in memory. Tests only.

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/p2p_worker/bellwake_config.h"
#include "app/p2p_worker/p2p_isolate_coordinator.h"
#include "app/p2p_worker/p2p_isolate_test_support.h"
#include "app/services/brc100_identity_publisher.h"
#include "app/services/deep_link_router.h"
#include "app/services/identity_account_manager.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/p2p_coordinator_sources.h"
#include "app/services/p2p_settings_service.h"
#include "app/services/p2p_coordinator_test_support.h"
#include "app/services/peer_sessions/app_record.h"
#include "app/services/peer_sessions/owner_keys.h"
#include "app/services/published_records_check.h"
#include "app/services/startup/real_later_services.h"
#include "app/services/startup/startup_test_support.h"
#include "app/services/trust_safety_services.h"
#include "app/services/viru_duz_service.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "platform/net/resolver.h"
#include "testing/fake_relay_server.h"

namespace qm::app::testing {

inline constexpr std::uint8_t kRelayServerSeed = 0x52;

// The desktop's links: none at the start; the listener kept.
class NoLinkSource final : public DeepLinkSource {
 public:
  Future<std::optional<std::string>> initialLink() override { return makeReadyFuture(std::optional<std::string>()); }
  void listen(std::function<void(std::string)> onLink) override { listener = std::move(onLink); }
  std::function<void(std::string)> listener;
};

// Every name resolves to a documentation address, so a stored default
// names nothing outside the machine.
class DocumentationResolver final : public net::Resolver {
 public:
  Future<std::vector<std::string>> resolve(std::string) override {
    return makeReadyFuture(std::vector<std::string>{"192.0.2.1"});
  }
};

// Where the coordinator reads its peer-to-peer settings: a fixed source
// naming the rig's relay server, or the settings service the start-up made
// (what the settings screen stores; a test stores the relay server there).
enum class RigP2PSettings { fixed, stored };

struct RelayRig : StartupRig {
  explicit RelayRig(RigP2PSettings source = RigP2PSettings::fixed) {
    serverHost = std::make_shared<p2p::Host>(p2p::memoryHostOptions(*network, kRelayServerSeed));
    run(serverHost->start());
    relay = std::make_unique<qm::testing::FakeRelayServer>(*serverHost);
    p2p_worker::BellwakeServerInfo server{.peerId = serverHost->peerId().toText(),
                                          .address = serverHost->listenAddresses().at(0).toText(),
                                          .priority = 1};
    RealServiceOptions o;
    o.databases = databases.get();
    o.preferences = preferences;
    // The real relay client, document readers and message actor (the
    // presence tracker runs on its publish-subscribe).
    auto parts = [](p2p_worker::P2PCoordinatorParts& p) {
      p2p_worker::testing::realRelayParts(/*documents=*/true)(p);
      p.messageActor = nullptr;
    };
    o.p2pEntry = p2p_worker::P2PIsolateCoordinator::workerEntry(
        p2p_worker::testing::hostRoutingOptions(network, workerLog->writer(), parts));
    if (source == RigP2PSettings::fixed) {
      o.p2pSettings = [server](std::shared_ptr<P2PSettingsService>) -> std::shared_ptr<p2p_service::P2PSettingsSource> {
        auto settings = std::make_shared<p2p_service::testing::FakeP2PSettings>();
        settings->bellwake.servers = {server};
        return settings;
      };
    } else {
      o.p2pSettings = [](std::shared_ptr<P2PSettingsService> stored) -> std::shared_ptr<p2p_service::P2PSettingsSource> {
        return std::make_shared<p2p_service::SettingsServiceP2PSettings>(std::move(stored),
                                                                         std::make_shared<DocumentationResolver>());
      };
    }
    o.linkSource = links;
    later = realLaterServices(std::move(o));
    StartupController::ledgerReplayed = false;
  }
  ~RelayRig() {
    if (auto keys = StartupController::ownerKeys.clear()) run(keys->dispose());
    if (auto v = StartupController::viruDuz.clear()) v->dispose();
    if (auto p = StartupController::identityPublisher.clear()) p->dispose();
    if (auto c = StartupController::recordsCheck.clear()) c->dispose();
    StartupController::brc100Identity.clear();
    StartupController::appGuard.clear();
    StartupController::messageBoxAdvertiser.clear();
    StartupController::directory.clear();
    if (auto b = StartupController::blockList.clear()) b->dispose();
    if (auto o = StartupController::reportOutbox.clear()) o->dispose();
    if (auto n = StartupController::notices.clear()) n->dispose();
    if (controller) run(controller->shutdown());
    controller.reset();
    p2p_service::testing::settleFor(*loop, Duration::seconds(2));
    relay.reset();
    serverHost->stop();
    loop->runUntilIdle();
  }

  std::shared_ptr<p2p_service::TollamereP2PCoordinator> real() const { return controller->coordinator()->service(); }
  // A run of the peer sessions again, as an identity switch makes it.
  void peerSessions(IdentityAccountManager& identities) {
    run(StartupController::initializePeerSessions(identities, real()));
  }
  int count(const std::string& line) const {
    const std::vector<std::string> lines = console.lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  bool inOrder(const std::vector<std::string>& wanted) const {
    const std::vector<std::string> lines = console.lines();
    auto at = lines.begin();
    for (const std::string& w : wanted) {
      at = std::find(at, lines.end(), w);
      if (at == lines.end()) return false;
      ++at;
    }
    return true;
  }
  std::string dump() const {
    std::string out;
    for (const std::string& l : console.lines()) out += l + "\n";
    return out;
  }
  // The apps of the records in the identity's app mailbox on the server.
  std::vector<std::string> appRecords(const std::string& peerId) const {
    std::vector<std::string> apps;
    for (const auto& stored : relay->mailbox(p2p::PeerId::fromText(peerId), "signal/v2/app/regtest")) {
      auto record = peer_sessions::AppRecord::decode(stored.message.payload);
      apps.push_back(record ? record->app : "?");
    }
    return apps;
  }

  std::shared_ptr<p2p::InMemoryNetwork> network = p2p::InMemoryNetwork::create();
  std::shared_ptr<p2p::Host> serverHost;
  std::unique_ptr<qm::testing::FakeRelayServer> relay;
  std::shared_ptr<p2p_worker::testing::WorkerLog> workerLog = std::make_shared<p2p_worker::testing::WorkerLog>();
  std::shared_ptr<NoLinkSource> links = std::make_shared<NoLinkSource>();
};

}  // namespace qm::app::testing
