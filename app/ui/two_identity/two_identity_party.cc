// The two-identity harness's start-up and shutdown of one identity
// (two_identity_harness.h).

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/models/db_service.h"
#include "app/models/node_config.h"
#include "app/models/p2p_settings.h"
#include "app/p2p_worker/p2p_isolate_coordinator.h"
#include "app/p2p_worker/p2p_isolate_test_support.h"
#include "app/services/brc100_identity_publisher.h"
#include "app/services/brc100_identity_service.h"
#include "app/services/offline_payment_flow.h"
#include "app/services/offline_payment_service.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/p2p_coordinator_test_support.h"
#include "app/services/peer_sessions/owner_keys.h"
#include "app/services/published_records_check.h"
#include "app/services/startup/real_later_services.h"
#include "app/services/startup/startup_relay_rig.h"
#include "app/services/startup/startup_controller.h"
#include "app/services/trust_safety_services.h"
#include "app/services/viru_duz_service.h"
#include "app/services/wallet_worker_launcher.h"
#include "app/ui/two_identity/two_identity_harness.h"
#include "app/wallet_worker/wallet_isolate_coordinator.h"
#include "platform/p2p/in_memory_network.h"

namespace qm::ui::testing {

// Brings one identity up on a loop thread of its own and takes it down again. startParty builds
// the rig, databases, relay settings and worker entries on that thread, has makeController
// assemble the controller, then waits for initialize() before it fills the party's Services
// registry and its set of slot services. stop goes the other way: slot services, controller,
// registry, rig, relay override, thread. Work on the party's objects goes through party.on, while
// the long waits happen outside it.
bool TwoIdentityHarness::startParty(HarnessParty& party, bool keepsSlots) {
  party.keepsSlots = keepsSlots;
  party.thread = std::make_unique<LoopThread>(kHarnessStart);
  // The lambdas below capture these copies by value. The settings factory is stored in the options
  // and can be called after startParty has returned, so it must not refer to locals here.
  const p2p_worker::BellwakeServerInfo info = serverInfo;
  std::shared_ptr<p2p::InMemoryNetwork> net = network;
  const std::string arcUrl = arcBaseUrl;
  party.on([&party, info, net, arcUrl] {
    // The loopback relay is the program's default relay server on this
    // thread (presence follows it).
    party.defaultRelay = std::make_unique<app::ScopedDefaultRelayServer>(
        app::DefaultRelayServer{.hostName = "relay.invalid", .peerId = info.peerId, .formerIpv4 = ""});
    // Built while the relay override is in place and destroyed before it in stop(), so the rig's
    // whole life falls inside the override.
    party.rig = std::make_unique<app::testing::StartupRig>(&party.thread->loop());
    app::testing::StartupRig& rig = *party.rig;
    if (party.processDatabases) {
      // The program's own database service, over the one folder it keeps
      // for the whole process (emptied for each harness).
      std::filesystem::remove_all(processDocuments());
      // remove_all deletes the folder itself as well as its contents, so it has to be made again
      // before a database is opened in it.
      std::filesystem::create_directories(processDocuments());
      party.databases = &app::DbService::instance();
      party.documents = processDocuments();
    } else {
      // Borrowed from the rig, which owns it: the pointer is valid until stop() resets the rig.
      // The other branch points at the process-wide instance, which the party does not own either.
      party.databases = rig.databases.get();
      party.documents = rig.documents;
    }
    party.authenticator = std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
    app::RealServiceOptions o;
    o.databases = party.databases;
    o.preferences = rig.preferences;
    // The real relay client, document readers and message actor, and the
    // real ping and payment protocols.
    auto parts = [](p2p_worker::P2PCoordinatorParts& p) {
      p2p_worker::testing::realRelayParts(/*documents=*/true)(p);
      // Cleared after realRelayParts has run on the same parts. In the other order, anything it
      // sets there would replace these nulls.
      p.messageActor = nullptr;
      p.pingProtocol = nullptr;
      p.dhtActor = nullptr;
      p.paymentProtocol = nullptr;
    };
    o.p2pEntry = party.p2pWorker.wrap(p2p_worker::P2PIsolateCoordinator::workerEntry(
        p2p_worker::testing::hostRoutingOptions(net, party.workerLog->writer(), parts)));
    // The settings service passed in is ignored, so the identity knows just the harness's relay.
    // The bootstrap entry joins address and peer id: address A and peer id P give "A/p2p/P".
    o.p2pSettings =
        [info](std::shared_ptr<app::P2PSettingsService>) -> std::shared_ptr<app::p2p_service::P2PSettingsSource> {
      auto settings = std::make_shared<app::p2p_service::testing::FakeP2PSettings>();
      settings->bellwake.servers = {info};
      settings->bootstrap = std::vector<std::string>{info.address + "/p2p/" + info.peerId};
      return settings;
    };
    o.linkSource = party.links;
    o.p2pSpawned = [&party](Worker& started) { party.p2pWorker.spawned(started); };
    // Must be set before makeController, which copies rig.later into the controller's options. The
    // options are moved from here and not used again.
    rig.later = app::realLaterServices(std::move(o));
    // The flag is static, so it belongs to the process and not to one controller. Without the
    // reset, a second party or a later test would begin with the value left by an earlier
    // start-up.
    app::StartupController::ledgerReplayed = false;
    // The node configuration: regtest, no node peers, this identity's
    // loopback transaction processor.
    {
      // Comes before openConfigDB so that the configuration is opened in this party's folder. The
      // path is captured as a string of its own, independent of party.documents.
      party.databases->setDocumentsDirectory([dir = party.documents.string()] { return makeReadyFuture(dir); });
      std::shared_ptr<db::Database> config = rig.run(party.databases->openConfigDB());
      app::NodeConfig record;
      record.networkType = "regtest";
      record.enableP2P = false;
      record.networkSettings = {app::NetworkSettings{.network = "regtest", .arcBaseUrl = arcUrl}};
      app::nodeConfigs(*config).put(record);
    }
    party.identityKey = rig.storeIdentity(party.phrase);
    // The hook runs when the node configuration and the identity are stored but the controller
    // does not exist yet. It can seed data for the start-up to find, but must not use
    // rig.controller.
    if (party.prepare) party.prepare(party);
    makeController(party);
    // Only begins the start-up. The future is kept in the party so that this call can return and
    // leave the loop thread free to carry the work on.
    party.starting = rig.controller->initialize();
  });
  const bool started = until([&party] { return party.starting->isCompleted(); }, Duration::seconds(180));
  // This and the later false returns leave the thread and rig in place, so stop() is still needed
  // to take a failed party down.
  if (!started) {
    ADD_FAILURE() << party.name << "'s start-up did not end";
    return false;
  }
  std::string failure;
  party.on([&party, &failure] {
    try {
      // get() rethrows an error from the start-up. It is turned into text here and reported after
      // this call has ended, together with the party's dump.
      party.providers = party.starting->get();
    } catch (...) {
      failure = errorText(std::current_exception());
      return;
    }
    party.services = std::make_unique<Services>();
    // As the root installs them.
    for (const app::StartupProvider& provider : party.providers) {
      if (provider.kind == app::ProviderKind::created) {
        party.services->provideCreatedErased(provider.type, provider.create, provider.dispose);
      } else {
        party.services->provideErased(provider.type, provider.object);
      }
    }
    // An empty string stands for both cases, no coordinator and a coordinator without a peer id.
    // The check after this block treats either as a failed start.
    party.peerId = party.coordinator() ? party.coordinator()->peerId().value_or("") : "";
    // A party that keeps its slots only looks at them here, and stop() takes them later. Any other
    // party takes its services out now and holds them itself.
    party.own = party.keepsSlots ? SlotServices::peek() : SlotServices::take();
    if (!party.keepsSlots) {
      // Found by the screens before the (other identity's) slots.
      Services& s = *party.services;
      // Each service is provided only when it exists, so a missing one has no entry in the
      // registry instead of a null one.
      if (party.own.viruDuz) s.provide<app::ViruDuzService>(party.own.viruDuz);
      if (party.own.brc100Identity) s.provide<app::Brc100IdentityService>(party.own.brc100Identity);
      if (party.own.identityPublisher) s.provide<app::Brc100IdentityPublisher>(party.own.identityPublisher);
      if (party.own.offlinePayments) s.provide<app::OfflinePaymentService>(party.own.offlinePayments);
    }
  });
  if (!failure.empty()) {
    ADD_FAILURE() << party.name << "'s start-up failed: " << failure << "\n" << dump(party);
    return false;
  }
  if (party.peerId.empty()) {
    ADD_FAILURE() << party.name << "'s peer-to-peer side did not start\n" << dump(party);
    return false;
  }
  return true;
}

// Assembles the controller from what startParty has already put in the party: rig.later,
// databases, documents and authenticator must be set before the call. It only constructs; starting
// is left to the caller.
void TwoIdentityHarness::makeController(HarnessParty& party) {
  app::testing::StartupRig& rig = *party.rig;
  app::StartupController::Options options;
  options.keychain = rig.keychain;
  options.preferences = rig.preferences;
  options.documents = party.documents;
  options.applicationSupport = rig.root.path() + "/support";
  options.temporary = rig.root.path() + "/tmp";
  options.assets = rig.root.path() + "/assets";
  // A constant 1 << 20 = 1,048,576, so nothing the controller derives from this reading varies
  // with the machine running the test.
  options.residentMemory = [] { return std::int64_t{1} << 20; };
  app::worker::WalletIsolateOptions isolate;
  // The closure holds its own copy of the log handle, and the mutex keeps a line being appended
  // apart from other users of the list that take the same lock.
  isolate.logWrite = [log = rig.workerLog](const std::string& line) {
    std::lock_guard lock(log->mutex);
    log->lines.push_back(line);
  };
  options.launcher = app::walletWorkerLauncher(
      party.walletWorker.wrap(app::worker::WalletIsolateCoordinator::workerEntry(isolate)),
      [&party](Worker& started) { party.walletWorker.spawned(started); });
  options.authenticator = party.authenticator;
  options.later = rig.later;
  // The networks, databases and databaseService options are bare pointers, so their owners must
  // outlive the controller. stop() therefore resets the controller before the rig.
  options.networks = &rig.networks;
  options.databases = party.databases;
  options.databaseService = rig.databaseService.get();
  rig.controller = std::make_unique<app::StartupController>(std::move(options));
}

void TwoIdentityHarness::stop(HarnessParty& party) {
  // True when the party was never started or an earlier stop() has already reset the thread, so a
  // repeated call returns at once.
  if (!party.thread) return;
  if (party.rig && party.rig->controller) {
    // The identity-bound services, then the controller's shutdown.
    party.on([&party] {
      if (party.keepsSlots) party.own = SlotServices::take();
    });
    // The owner keys end asynchronously, so they are disposed first and waited for before the
    // other services go. The wait's result is not checked: after 30 seconds the teardown goes on
    // regardless.
    Future<void> keys = party.on([&party] {
      return party.own.ownerKeys ? party.own.ownerKeys->dispose() : makeReadyFuture();
    });
    until([&keys] { return keys.isCompleted(); }, Duration::seconds(30));
    party.on([&party] {
      SlotServices& s = party.own;
      if (s.offlinePayments) {
        // The slot is typed by the general interface, and dispose() is called on the concrete
        // running service. Any other implementation in the slot is passed over.
        if (auto running = std::dynamic_pointer_cast<app::payment_services::OfflinePaymentService>(s.offlinePayments)) {
          running->dispose();
        }
      }
      if (s.viruDuz) s.viruDuz->dispose();
      if (s.identityPublisher) s.identityPublisher->dispose();
      if (s.recordsCheck) s.recordsCheck->dispose();
      if (s.blockList) s.blockList->dispose();
      if (s.reportOutbox) s.reportOutbox->dispose();
      if (s.notices) s.notices->dispose();
      // Drops the party's references to the disposed services before the controller shuts down.
      s = SlotServices{};
    });
    // The workers end with the shutdown; their clocks are not moved again.
    Future<void> down = party.on([&party] {
      party.p2pWorker.forget();
      party.walletWorker.forget();
      return party.rig->controller->shutdown();
    });
    until([&down] { return down.isCompleted(); }, Duration::seconds(60));
    // The registry and the providers hold objects that came out of the start-up, so they are
    // released before the controller itself, and on the loop thread.
    party.on([&party] {
      party.services.reset();
      party.providers.clear();
      party.starting.reset();
      party.rig->controller.reset();
    });
    settle(Duration::seconds(2));
  }
  // Also reached when no controller was made, for instance after an early failure. The rig was
  // created on this thread around its loop, so it is destroyed here before the thread is reset.
  party.on([&party] {
    party.services.reset();
    party.rig.reset();
    party.defaultRelay.reset();
  });
  party.thread.reset();
}

}  // namespace qm::ui::testing
