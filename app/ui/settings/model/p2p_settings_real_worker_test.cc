// The peer-to-peer and node settings screens over the program's own start:
// the start-up controller with the real services, the real peer-to-peer
// worker on the in-memory network speaking to loopback relay servers there,
// and the real wallet worker on the regression-test network
// (startup_relay_rig.h). The coordinator reads the settings the screen
// stores, so a Save & Restart moves it to the relay server and bootstrap
// list typed on the screen.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/models/db_schemas.h"
#include "app/models/p2p_settings.h"
#include "app/services/app_node_config_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/p2p_settings_service.h"
#include "app/services/startup/startup_relay_rig.h"
#include "app/ui/settings/model/node_config_screen.h"
#include "app/ui/settings/model/p2p_settings_screen.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "testing/fake_relay_server.h"

namespace qm::ui {
namespace p2p_settings_real_worker_test {

using app::testing::RelayRig;
using app::testing::RigP2PSettings;

inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// A second relay server on the rig's in-memory network, which the screen
// moves the identity to.
struct SecondRelay {
  explicit SecondRelay(RelayRig& rig) : rig(rig) {
    host = std::make_shared<p2p::Host>(p2p::memoryHostOptions(*rig.network, 0x53));
    rig.run(host->start());
    relay = std::make_unique<qm::testing::FakeRelayServer>(*host);
  }
  ~SecondRelay() {
    relay.reset();
    host->stop();
    rig.loop->runUntilIdle();
  }
  std::string peerId() const { return host->peerId().toText(); }
  std::string address() const { return host->listenAddresses().at(0).toText(); }

  RelayRig& rig;
  std::shared_ptr<p2p::Host> host;
  std::unique_ptr<qm::testing::FakeRelayServer> relay;
};

// The object a start-up provider holds under `type`.
template <class T>
std::shared_ptr<T> providedAs(const std::vector<app::StartupProvider>& providers, const std::string& type) {
  for (const app::StartupProvider& p : providers) {
    if (p.typeName == type) return std::static_pointer_cast<T>(p.object);
  }
  return nullptr;
}

// The console lines that begin with `lead`, in order.
inline std::vector<std::string> linesStarting(const RelayRig& rig, const std::string& lead) {
  std::vector<std::string> out;
  for (const std::string& line : rig.console.lines()) {
    if (line.rfind(lead, 0) == 0) out.push_back(line);
  }
  return out;
}

// The screens' ports, recorded: messages shown, error leads, dialog
// answers.
struct Ports {
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  std::vector<std::string> snacks;
  std::vector<std::string> errorLeads;
  std::function<bool(const RelayServerFields&)> confirm;
  std::shared_ptr<Completer<void>> dialogClosed;
  int exits = 0;
  std::uint64_t listener = 0;

  Ports() {
    listener = queue->addListener([this] {
      if (queue->current()) {
        snacks.push_back(queue->current()->text);
        queue->dismiss();
      }
    });
  }
  bool press(const RelayServerFields& fields) {
    const bool closes = confirm(fields);
    if (closes) dialogClosed->complete();
    return closes;
  }
};

// The settings row the first start reads: the rig's relay server and one
// bootstrap peer, no circuit relays.
inline void storeFirstSettings(RelayRig& rig) {
  std::shared_ptr<db::Database> config = rig.run(rig.databases->openConfigDB());
  app::P2PSettings record;
  record.bootstrapPeers = {"/ip4/192.0.2.40/tcp/4001/p2p/12D3KooWFirstBoot"};
  record.relayServers = {};
  record.bellwakeServerPeerIds = {rig.serverHost->peerId().toText()};
  record.bellwakeServerAddresses = {rig.serverHost->listenAddresses().at(0).toText()};
  record.bellwakeServerPriorities = {1};
  app::p2PSettings(*config).put(record);
}

TEST(P2PSettingsOverTheRealWorker, SaveAndRestartMovesTheRunningWorkerToTheStoredRelayAndBootstrapList) {
  RelayRig rig(RigP2PSettings::stored);
  rig.storeNodeConfig();
  rig.storeIdentity();
  storeFirstSettings(rig);
  SecondRelay second(rig);
  rig.make();
  const std::vector<app::StartupProvider> providers = rig.run(rig.controller->initialize());
  ASSERT_EQ(rig.count("✅ ViruDuz ready"), 1) << rig.dump();

  // The first start ran with the stored row.
  const std::string firstRelay =
      rig.serverHost->listenAddresses().at(0).toText() + "/p2p/" + rig.serverHost->peerId().toText();
  EXPECT_EQ(linesStarting(rig, "[P2PCoordinator] 🌐 Bootstrap peers: "),
            std::vector<std::string>{"[P2PCoordinator] 🌐 Bootstrap peers: [/ip4/192.0.2.40/tcp/4001/p2p/12D3KooWFirstBoot]"});
  EXPECT_EQ(linesStarting(rig, "[P2PCoordinator] 📮 Bellwake servers: "), std::vector<std::string>{"[P2PCoordinator] 📮 Bellwake servers: [" + firstRelay + "]"});
  std::shared_ptr<app::p2p_service::TollamereP2PCoordinator> coordinator = rig.real();
  ASSERT_TRUE(coordinator && coordinator->isStarted());
  const std::optional<std::string> peerId = coordinator->peerId();
  ASSERT_TRUE(peerId);

  // The screen over what the start-up provides, as the settings pane makes
  // it.
  auto service = providedAs<app::P2PSettingsService>(providers, "P2PSettingsService");
  ASSERT_TRUE(service);
  Ports ports;
  Lifetime life;
  P2PSettingsScreen::Deps deps;
  deps.settings = service;
  // As the settings pane reads them: the coordinator the screens know, and
  // the real one behind it for the restart.
  auto provided = providedAs<app::TollamereP2PCoordinator>(providers, "TollamereP2PCoordinator");
  ASSERT_TRUE(provided);
  EXPECT_EQ(provided->service(), coordinator);
  deps.network = [provided] {
    NetworkStateFacts facts;
    facts.running = provided->isRunning();
    facts.peers = provided->connectedPeers();
    return facts;
  };
  deps.peerId = [provided] { return provided->peerId(); };
  deps.reinitialize = [provided] { return provided->service()->reinitialize(); };
  deps.copyText = [](const std::string&) {};
  deps.editServer = [&ports](RelayServerDialog, std::function<bool(const RelayServerFields&)> confirmed) {
    ports.confirm = std::move(confirmed);
    ports.dialogClosed = std::make_shared<Completer<void>>();
    return ports.dialogClosed->future();
  };
  deps.ask = [](SettingsAlert) { return makeReadyFuture(false); };
  deps.leave = [] {};
  deps.snacks = ports.queue->handle();
  deps.showError = [&ports](const std::exception_ptr&, const std::string& lead) { ports.errorLeads.push_back(lead); };
  deps.formats = [] { return english(); };
  auto screen = std::make_unique<P2PSettingsScreen>(std::move(deps), life.ref());
  // Connected once the worker's host tells of the relay it reached.
  rig.wait([&] { return screen->connected(); });
  EXPECT_TRUE(screen->connected());
  EXPECT_EQ(screen->statusText(), "Connected");
  EXPECT_EQ(screen->peerIdLine(), std::optional<std::string>("Peer ID: " + truncatePeerId(*peerId)));

  // A new bootstrap list, and the relay server moved to the second one.
  screen->removeAddress(MultiaddrList::bootstrapPeers, 0);
  ASSERT_TRUE(screen->addAddress(MultiaddrList::bootstrapPeers, "/ip4/192.0.2.44/tcp/4001/p2p/12D3KooWBoot"));
  ASSERT_TRUE(screen->addAddress(MultiaddrList::bootstrapPeers, "/ip4/192.0.2.45/tcp/4001/p2p/12D3KooWBoot2"));
  screen->showEditServerDialog(0);
  ASSERT_TRUE(ports.press({second.peerId(), second.address(), "2"}));
  EXPECT_TRUE(screen->guard().dirty());
  rig.console.clear();
  Future<void> saving = screen->saveAndRestart();
  EXPECT_TRUE(screen->guard().saving());
  // The restart stops the worker, pauses a second on the loop's clock and
  // starts the next one: the workers are waited for in real time, the pause
  // is the clock's.
  rig.wait([&] { return saving.isCompleted() || !coordinator->isStarted(); });
  if (!saving.isCompleted()) rig.loop->advance(app::p2p_service::TollamereP2PCoordinator::kReinitializePause);
  rig.wait([&saving] { return saving.isCompleted(); });
  ASSERT_TRUE(saving.isCompleted()) << rig.dump();
  EXPECT_TRUE(ports.errorLeads.empty());
  EXPECT_FALSE(screen->guard().dirty());
  EXPECT_FALSE(screen->guard().saving());
  // The second relay listens on the rig's in-memory network, which no
  // shipped transport dials: the page said so when it was entered.
  EXPECT_EQ(ports.snacks,
            (std::vector<std::string>{
                "Added, but this address cannot be reached: this version connects to peers over TCP only.",
                "P2P network restarted with new settings"}));

  // The worker was started again with what was stored.
  EXPECT_EQ(rig.count("[P2PCoordinator] ✅ Reinitialized with new settings"), 1) << rig.dump();
  EXPECT_EQ(linesStarting(rig, "[P2PCoordinator] 🌐 Bootstrap peers: "),
            std::vector<std::string>{"[P2PCoordinator] 🌐 Bootstrap peers: [/ip4/192.0.2.44/tcp/4001/p2p/12D3KooWBoot, "
                                     "/ip4/192.0.2.45/tcp/4001/p2p/12D3KooWBoot2]"})
      << rig.dump();
  EXPECT_EQ(linesStarting(rig, "[P2PCoordinator] 📮 Bellwake servers: "),
            std::vector<std::string>{"[P2PCoordinator] 📮 Bellwake servers: [" + second.address() + "/p2p/" + second.peerId() + "]"});
  ASSERT_TRUE(coordinator->isStarted());
  // The same identity: the same peer id, shown again.
  EXPECT_EQ(coordinator->peerId(), peerId);
  rig.wait([&] { return screen->connected(); });
  EXPECT_TRUE(screen->connected());
  const std::optional<app::P2PSettings> stored = service->settings();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->bellwakeServerPeerIds, std::vector<std::string>{second.peerId()});
  EXPECT_EQ(stored->bellwakeServerPriorities, std::vector<std::int64_t>{2});

  // The running relay client speaks to the second server only: a message
  // the coordinator sends lands there.
  const std::size_t firstBefore = rig.relay->submissions();
  const Bytes payload{'h', 'i'};
  Future<bool> sent = coordinator->bellwakeSendMessage("inbox", payload, 1, *peerId);
  EXPECT_TRUE(rig.run(sent));
  const auto landed = second.relay->mailbox(p2p::PeerId::fromText(*peerId), "inbox");
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].message.payload, payload);
  EXPECT_EQ(rig.relay->submissions(), firstBefore);
  EXPECT_TRUE(rig.relay->mailbox(p2p::PeerId::fromText(*peerId), "inbox").empty());
  screen.reset();
  // The program's shutdown; then the clock moves on, as it would in the
  // program, so the requests the restart cut off end with their time-outs.
  rig.run(rig.controller->shutdown());
  app::p2p_service::testing::settleFor(*rig.loop, Duration::seconds(60));
}

// The node screen's wallet line over the wallet service the start-up made
// on the regression-test network.
TEST(P2PSettingsOverTheRealWorker, TheNodeScreenReadsTheRunningRegtestWallet) {
  RelayRig rig;
  rig.storeNodeConfig();
  rig.storeIdentity();
  rig.make();
  const std::vector<app::StartupProvider> providers = rig.run(rig.controller->initialize());
  ASSERT_EQ(rig.count("✅ ViruDuz ready"), 1) << rig.dump();
  auto wallet = providedAs<app::BitcoinWalletService>(providers, "BitcoinWalletService");
  auto nodes = providedAs<app::AppNodeConfigService>(providers, "NodeConfigService");
  ASSERT_TRUE(wallet && nodes);

  Ports ports;
  Lifetime life;
  NodeConfigScreen::Deps deps;
  deps.service = nodes;
  deps.walletActive = [wallet] { return wallet->isInitialized(); };
  deps.walletNetwork = [wallet]() -> std::optional<std::string> {
    if (wallet->network().empty()) return std::nullopt;
    return wallet->network();
  };
  deps.availableNetworks = [] { return std::set<std::string>{"main", "test", "regtest"}; };
  deps.requestExit = [&ports] { ++ports.exits; };
  deps.ask = [](SettingsAlert) { return makeReadyFuture(false); };
  deps.leave = [] {};
  deps.snacks = ports.queue->handle();
  deps.showError = [&ports](const std::exception_ptr&, const std::string& lead) { ports.errorLeads.push_back(lead); };
  deps.formats = [] { return english(); };
  auto screen = std::make_unique<NodeConfigScreen>(std::move(deps), life.ref());
  EXPECT_EQ(screen->networkType(), "regtest");
  // The wallet boots in the background of the start: the line follows it.
  if (!wallet->isInitialized()) {
    EXPECT_EQ(screen->walletStatusText(), "Wallet Offline");
  }
  rig.wait([&wallet] { return wallet->isInitialized(); });
  EXPECT_TRUE(screen->walletActive());
  EXPECT_EQ(screen->walletStatusText(), "Wallet Active");
  EXPECT_EQ(screen->walletNetworkText(), "Regtest");

  // The wallet stopped by the program's shutdown: offline.
  rig.run(rig.controller->shutdown());
  EXPECT_FALSE(screen->walletActive());
  EXPECT_EQ(screen->walletStatusText(), "Wallet Offline");
  screen.reset();
}

}  // namespace p2p_settings_real_worker_test
}  // namespace qm::ui
