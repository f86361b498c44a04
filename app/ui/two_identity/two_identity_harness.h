#pragma once

// Two identities of the program side by side, for the screens' model tests
// (no Qt): Alice and Bob, each with a start-up of their own over the real
// services (the real peer-to-peer worker on one in-memory network against
// one loopback relay server, FakeRelayServer; the real wallet worker on the
// regression-test network, both broadcasting to one loopback transaction
// processor, FakeArcServer), and
// the screens' registry filled from that start-up's providers as the
// program fills it. One regtest chain funds their wallets.
//
// Each identity runs on a thread of its own with its own virtual loop, as
// two running programs would: the databases of a thread are named per
// thread ("ardentil_config", "ardentil_wallet_regtest"), so two start-ups
// on one thread would share them. The relay server runs on a third loop.
// The test's thread drives all three in lockstep: `until` runs whatever is
// ready on each loop, and moves the three virtual clocks together (to the
// earliest timer, at most 250 ms a move) only once none of them has had
// anything to run for a while, so the workers' answers arrive before a
// time-out of the virtual clock could pass. A closure given to `on` runs on
// that identity's thread, between steps.
//
// The start-up's current-instance slots belong to the process: Bob starts
// first, and his identity-bound services are then taken out of the slots
// and provided directly in his registry (where the screens' look-ups find
// them first); Alice starts next and keeps the slots, as the program in
// front of the user. Bob's payment service therefore has no offline
// fall-back of its own (it reads the slot, which holds Alice's).
//
// Some screens' ports read the program's own database service
// (DbService::instance(), never destroyed, bound to the first folder it is
// given) rather than the registry. One identity per harness runs over it,
// in one folder kept for the whole process and emptied for each harness:
// Alice unless the test names Bob. The other identity's start-up has a
// database service of its own; a test driving that identity's screens
// points such ports at its databases (`HarnessParty::databases`).
//
// The workers' clocks are virtual too: each move of the loops moves both
// workers of each identity (the start-up reports its peer-to-peer worker
// through `RealServiceOptions::p2pSpawned`). The relay's host also serves a
// DHT, where both identities are listed with their addresses, and a
// publish-subscribe service for its presence reports (`reportOnline`).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "app/models/node_config.h"
#include "app/models/p2p_settings.h"
#include "app/p2p_worker/bellwake_config.h"
#include "app/p2p_worker/p2p_isolate_coordinator.h"
#include "app/p2p_worker/p2p_isolate_test_support.h"
#include "app/services/bitcoin_wallet_service.h"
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
#include "app/services/startup/startup_test_support.h"
#include "app/services/trust_safety_services.h"
#include "app/services/viru_duz_service.h"
#include "app/services/wallet_query_service.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_isolate_coordinator.h"
#include "app/services/wallet_worker_launcher.h"
#include "app/models/db_service.h"
#include "platform/db/temp_dir_for_test.h"
#include "app/ui/core/services.h"
#include "platform/async/event_loop.h"
#include "platform/p2p/gossipsub.h"
#include "platform/p2p/host.h"
#include "platform/p2p/kad_dht.h"
#include "relay/presence.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "platform/value/base64.h"
#include "testing/fake_arc_server.h"
#include "testing/fake_message_box_server.h"
#include "testing/fake_relay_server.h"
#include "testing/regtest_chain.h"
#include "testing/scripted_device_authenticator.h"
#include "testing/regtest_worker_headers.h"

namespace qm::ui::testing {

namespace p2p_worker = app::p2p_worker;

inline Future<std::optional<app::WalletInfo>> readWallet(std::shared_ptr<db::Database> walletDb, std::string id) {
  auto queries = std::make_shared<app::WalletQueryService>(std::move(walletDb));
  Future<std::optional<app::WalletInfo>> reading = queries->getWallet(std::move(id));
  co_return co_await reading;
}
inline Future<std::vector<app::WalletInfo>> readWallets(std::shared_ptr<db::Database> walletDb) {
  auto queries = std::make_shared<app::WalletQueryService>(std::move(walletDb));
  Future<std::vector<app::WalletInfo>> reading = queries->getAllWallets();
  co_return co_await reading;
}

// A thread with a virtual loop of its own that runs the closures it is
// given, one at a time, and nothing between them.
class LoopThread {
 public:
  explicit LoopThread(DateTime start) {
    thread_ = std::thread([this, start] { body(start); });
    call([] {});
  }
  ~LoopThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Runs `f` on the thread and returns its result (or throws its error).
  template <class F>
  auto call(F f) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    std::packaged_task<R()> task(std::move(f));
    std::future<R> result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back([&task] { task(); });
    }
    wake_.notify_all();
    return result.get();
  }
  // Only on the thread itself.
  EventLoop& loop() { return *loop_; }

 private:
  void body(DateTime start) {
    loop_ = EventLoop::createVirtual(start);
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) break;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    loop_.reset();
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::unique_ptr<EventLoop> loop_;
};

// The one documents folder of the program's own database service in this
// process (the service keeps the first folder it is given).
inline const std::filesystem::path& processDocuments() {
  static db::testing::TempDir folder;
  static const std::filesystem::path documents = folder.path() + "/documents";
  return documents;
}

// Whether the latest worker started through `entry` still runs, and its
// handle still exists. The handle lives in the launcher's channel, which
// lets it go as it hears the worker end, or earlier when the bridge gives
// a worker up (it kills it and drops the channel without waiting for the
// thread). Two owner-side signals guard it: the worker's thread clears a
// mark as it ends, and the port the worker was given (the channel's own
// receiving port, closed when the channel hears the exit and when the
// channel goes) is open only while the channel and the handle in it exist.
// Both are read on the owner's loop, where the channel is let go, so a
// worker found running here can still be told to move its clock.
struct WorkerTrack {
  std::mutex mutex;
  std::shared_ptr<std::atomic<bool>> latest;
  SendPort latestPort;
  Worker* worker = nullptr;

  bool running() {
    std::lock_guard lock(mutex);
    return worker != nullptr && latest && latest->load() && latestPort.isOpen() && worker->isRunning();
  }
  Worker::Entry wrap(Worker::Entry entry) {
    return [this, entry = std::move(entry)](SendPort port) {
      struct Mark {
        std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
        ~Mark() { alive->store(false); }
      };
      thread_local Mark mark;
      {
        std::lock_guard lock(mutex);
        latest = mark.alive;
        latestPort = port;
      }
      entry(std::move(port));
    };
  }
  void spawned(Worker& w) {
    std::lock_guard lock(mutex);
    worker = &w;
  }
  void forget() {
    std::lock_guard lock(mutex);
    worker = nullptr;
    latestPort = SendPort();
  }
};

inline const DateTime kHarnessStart = DateTime::utc(2026, 3, 2, 9, 0);

// The identity-bound services the start-up keeps in its slots.
struct SlotServices {
  std::shared_ptr<app::DirectoryService> directory;
  std::shared_ptr<app::BlockList> blockList;
  std::shared_ptr<app::ReportOutbox> reportOutbox;
  std::shared_ptr<app::TrustSafetyNotices> notices;
  std::shared_ptr<app::AgentApprovals> agentApprovals;
  std::shared_ptr<app::AgentAccessService> agentAccess;
  std::shared_ptr<app::OfflinePaymentService> offlinePayments;
  std::shared_ptr<app::ViruDuzService> viruDuz;
  std::shared_ptr<app::Brc100IdentityService> brc100Identity;
  std::shared_ptr<app::Brc100IdentityPublisher> identityPublisher;
  std::shared_ptr<app::MessageBoxAdvertiser> messageBoxAdvertiser;
  std::shared_ptr<app::PublishedRecordsCheck> recordsCheck;
  std::shared_ptr<app::peer_sessions::OwnerKeys> ownerKeys;
  std::shared_ptr<app::peer_sessions::AppGuard> appGuard;

  // Takes the slots' instances out of them (nothing is disposed).
  static SlotServices take() {
    using C = app::StartupController;
    SlotServices s;
    s.directory = C::directory.clear();
    s.blockList = C::blockList.clear();
    s.reportOutbox = C::reportOutbox.clear();
    s.notices = C::notices.clear();
    s.agentApprovals = C::agentApprovals.clear();
    s.agentAccess = C::agentAccess.clear();
    s.offlinePayments = C::offlinePayments.clear();
    s.viruDuz = C::viruDuz.clear();
    s.brc100Identity = C::brc100Identity.clear();
    s.identityPublisher = C::identityPublisher.clear();
    s.messageBoxAdvertiser = C::messageBoxAdvertiser.clear();
    s.recordsCheck = C::recordsCheck.clear();
    s.ownerKeys = C::ownerKeys.clear();
    s.appGuard = C::appGuard.clear();
    return s;
  }
  // A copy of what the slots hold now.
  static SlotServices peek() {
    using C = app::StartupController;
    SlotServices s;
    s.offlinePayments = C::offlinePayments.get();
    s.viruDuz = C::viruDuz.get();
    s.brc100Identity = C::brc100Identity.get();
    s.identityPublisher = C::identityPublisher.get();
    s.ownerKeys = C::ownerKeys.get();
    s.appGuard = C::appGuard.get();
    s.recordsCheck = C::recordsCheck.get();
    s.blockList = C::blockList.get();
    return s;
  }
};

// One identity's program, living on its thread (everything here is made,
// used and destroyed there, except through `on`).
struct HarnessParty {
  std::string name;
  const char* phrase = nullptr;
  std::unique_ptr<LoopThread> thread;
  // Made on the thread.
  std::unique_ptr<app::testing::StartupRig> rig;
  std::unique_ptr<Services> services;
  std::optional<Future<std::vector<app::StartupProvider>>> starting;
  std::vector<app::StartupProvider> providers;
  // The services taken out of the process's slots (Bob's), or a copy of
  // them (Alice's, which stay there).
  SlotServices own;
  bool keepsSlots = false;
  std::string identityKey;
  std::string peerId;
  std::shared_ptr<p2p_worker::testing::WorkerLog> workerLog = std::make_shared<p2p_worker::testing::WorkerLog>();
  std::shared_ptr<app::testing::NoLinkSource> links = std::make_shared<app::testing::NoLinkSource>();
  std::string walletId;
  std::string walletAddress;
  // Runs on the thread before the start-up is made (preferences, keychain).
  std::function<void(HarnessParty&)> prepare;
  // Whether this identity's start-up uses the program's own database
  // service (DbService::instance(), which the screens' ports read); only
  // one identity of a process can.
  bool processDatabases = false;
  app::DbService* databases = nullptr;
  std::filesystem::path documents;
  std::shared_ptr<qm::testing::ScriptedDeviceAuthenticator> authenticator;
  std::unique_ptr<app::ScopedDefaultRelayServer> defaultRelay;
  // The wallet worker's thread (its clock is the test's to move).
  WorkerTrack walletWorker;
  WorkerTrack p2pWorker;

  // Runs `f` on this identity's thread.
  template <class F>
  auto on(F f) {
    return thread->call(std::move(f));
  }
  EventLoop& loop() { return *rig->loop; }
  std::shared_ptr<app::BitcoinWalletService> wallet() const { return rig->controller->walletService(); }
  std::shared_ptr<app::p2p_service::TollamereP2PCoordinator> coordinator() const {
    return rig->controller->coordinator()->service();
  }
};

class TwoIdentityHarness {
 public:
  static constexpr std::uint8_t kServerSeed = 0x5a;

  // Whose start-up uses the program's own database service (the screens'
  // ports that read it directly then work on that identity's side).
  enum class ProgramDatabases { alice, bob };

  explicit TwoIdentityHarness(ProgramDatabases programDatabases = ProgramDatabases::alice) {
    chain.mineBlocks(12);
    server = std::make_unique<LoopThread>(kHarnessStart);
    server->call([this] {
      serverHost = std::make_shared<p2p::Host>(p2p::memoryHostOptions(*network, kServerSeed));
      Future<void> started = serverHost->start();
      server->loop().runUntilComplete(started);
      relay = std::make_unique<qm::testing::FakeRelayServer>(*serverHost);
      // The relay's publish-subscribe service (its presence reports), up
      // before anyone connects.
      serverKeys = p2p::seededKeyPair(kServerSeed);
      serverPubsub = std::make_unique<p2p::GossipSub>(*serverHost, *serverKeys);
      serverPubsub->start();
      relay->attachPubsub(*serverPubsub);
      // The transaction processor both wallets broadcast to (one network).
      arc = std::make_unique<qm::testing::FakeArcServer>();
      arcBaseUrl = arc->baseUrl();
      // A DHT server on the relay's host: the workers bootstrap to it and
      // find each other's addresses there.
      p2p::KadSettings kad;
      kad.clientMode = false;
      serverDht = std::make_unique<p2p::KadDht>(*serverHost, kad);
      serverDht->start();
      serverInfo = p2p_worker::BellwakeServerInfo{.peerId = serverHost->peerId().toText(),
                                                  .address = serverHost->listenAddresses().at(0).toText(),
                                                  .priority = 1};
    });
    alice.name = "Alice";
    alice.processDatabases = programDatabases == ProgramDatabases::alice;
    bob.processDatabases = programDatabases == ProgramDatabases::bob;
    alice.phrase = app::testing::kStartupPhrase;
    bob.name = "Bob";
    bob.phrase = app::testing::kOtherStartupPhrase;
  }
  ~TwoIdentityHarness() {
    // Alice first (she holds the slots), then Bob, then the relay.
    stop(alice);
    stop(bob);
    if (server) {
      server->call([this] {
        messageBox.reset();
        arc.reset();
        serverPubsub->stop();
        serverDht->stop();
        serverDht.reset();
        relay.reset();
        serverPubsub.reset();
        serverHost->stop();
        server->loop().runUntilIdle();
        serverHost.reset();
      });
      server.reset();
    }
    if (messageBoxStarted) {
      app::StartupController::peerSessionContext.messageBoxHost = nullptr;
      app::StartupController::peerSessionContext.allowLoopbackHttp = false;
    }
  }
  TwoIdentityHarness(const TwoIdentityHarness&) = delete;
  TwoIdentityHarness& operator=(const TwoIdentityHarness&) = delete;

  // Starts Bob, then Alice; false (with a failure recorded) when either
  // start did not reach its providers.
  bool start() {
    if (!startParty(bob, /*keepsSlots=*/false)) return false;
    if (!startParty(alice, /*keepsSlots=*/true)) return false;
    // The DHT server lists both identities with the addresses their
    // connections to it came from, as a DHT does for the peers it serves:
    // each finds the other's address there.
    for (HarnessParty* p : {&alice, &bob}) {
      if (!listInDht(p->peerId)) {
        ADD_FAILURE() << p->name << " has no connection to the relay's host";
        return false;
      }
    }
    return true;
  }

  // Lists the peer in the relay host's DHT with the addresses of its
  // connections there (after an identity switch, the new peer id); false
  // when it has none.
  bool listInDht(const std::string& peer) {
    return server->call([this, peer] {
      const p2p::PeerId id = p2p::PeerId::fromText(peer);
      std::vector<p2p::Multiaddr> addresses = serverHost->peerStore().addresses(id);
      if (addresses.empty()) {
        for (const p2p::ConnectionInfo& c : serverHost->connections(id)) addresses.push_back(c.remoteAddress);
      }
      if (addresses.empty()) return false;
      serverDht->addPeer(p2p::PeerRecord{id, addresses});
      return true;
    });
  }

  // ---- driving the loops ----
  // Runs the three loops until `done` holds (checked on this thread while
  // they stand still) or the virtual clock has moved `limit`. A safety net
  // only: loops that never go quiet give up after ten real minutes.
  bool until(const std::function<bool()>& done, Duration limit = Duration::seconds(120)) {
    Duration moved = Duration::seconds(0);
    int quiet = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    for (;;) {
      const std::size_t ran = stepAll([](EventLoop& loop) { return loop.runUntilIdle(); });
      if (done()) return true;
      if (std::chrono::steady_clock::now() > giveUp) {
        ADD_FAILURE() << "the loops never went quiet";
        return false;
      }
      quiet = ran == 0 ? quiet + 1 : 0;
      if (quiet < kQuietRounds) {
        // The workers answer in real time; this wait only gives them the
        // chance, the tests' time is the virtual clock's.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        continue;
      }
      quiet = 0;
      if (moved >= limit) return done();
      std::optional<Duration> next;
      forEachLoop([&next](EventLoop& loop) {
        std::optional<Duration> d = loop.nextDeadline();
        if (d) {
          const Duration in = *d - loop.now();
          if (!next || in < *next) next = in;
        }
        return std::size_t{0};
      });
      Duration step = kLongestMove;
      if (next && *next < step) step = std::max(*next, Duration::milliseconds(1));
      advanceAll(step);
      moved = moved + step;
    }
  }
  // Moves the three clocks on by `span`, the workers' answers coming in
  // between.
  void settle(Duration span) { until([] { return false; }, span); }
  // Runs `f` on `party`'s thread, then the loops until the future it
  // returned completes; its value (its error thrown).
  template <class F>
  auto complete(HarnessParty& party, F f, Duration limit = Duration::seconds(120)) {
    auto future = party.on(std::move(f));
    const bool done = until([&future] { return future.isCompleted(); }, limit);
    if (!done) throw StateError(party.name + ": not completed within the time given");
    return party.on([&future] { return future.get(); });
  }

  // ---- wallets ----
  // Makes `party`'s wallet from its phrase (active), pays it `sats` of a
  // coinbase in a mined block, hands the chain's headers to both wallets
  // and the funding package to its own; the funding transaction's id.
  std::string fund(HarnessParty& party, std::int64_t sats) {
    if (party.walletId.empty()) makeWallet(party);
    const bsv::Transaction funding = chain.spend(
        {chain.coinbaseCoin(++coinbasesSpent)}, qm::testing::RegtestChain::key(1),
        {bsv::TxOutput{static_cast<std::uint64_t>(sats), bsv::Address::fromString(party.walletAddress).lockingScript()}});
    chain.mine();
    storeHeaders(alice);
    storeHeaders(bob);
    const std::string beef = base64Encode(chain.beef(funding).serialize());
    const std::string txid = funding.txid();
    const std::string walletId = party.walletId;
    auto funded = complete(party, [&party, walletId, beef, txid] {
      auto validating = std::make_shared<const app::worker::ValidateBEEFCommand>(
          app::worker::ValidateBEEFCommandKeys{.walletId = walletId, .beefBytesBase64 = beef});
      return party.wallet()->request<app::worker::BEEFValidationResultEvent>(
          validating, [txid](const app::worker::BEEFValidationResultEvent& e) { return e.txid == txid; });
    });
    EXPECT_TRUE(funded->valid) << party.name << ": " << funded->error.value_or("");
    return txid;
  }
  // `party`'s wallet as the wallet database lists it (none before `fund`).
  std::optional<app::WalletInfo> walletInfo(HarnessParty& party) {
    if (party.walletId.empty()) return std::nullopt;
    const std::string id = party.walletId;
    return complete(party, [&party, id] {
      return readWallet(party.databases->walletDb(), id);
    });
  }
  // Every wallet `party`'s wallet database lists.
  std::vector<app::WalletInfo> walletsOf(HarnessParty& party) {
    return complete(party, [&party] { return readWallets(party.databases->walletDb()); });
  }
  // The same, from `party`'s own thread (inside `on`).
  std::vector<app::WalletInfo> walletsOfHere(HarnessParty& party) {
    Future<std::vector<app::WalletInfo>> reading = readWallets(party.databases->walletDb());
    return party.loop().runUntilComplete(reading);
  }
  // Hands the chain's headers to `party`'s wallet.
  void storeHeaders(HarnessParty& party) {
    if (!party.rig) return;
    auto headers = qm::testing::regtestWorkerHeaders(chain, 0);
    auto stored = complete(party, [&party, headers] {
      auto storing = std::make_shared<const app::worker::StoreBlockHeadersCommand>(
          app::worker::StoreBlockHeadersKeys{.headers = headers, .source = "app"});
      return party.wallet()->request<app::worker::BlockHeadersStoredEvent>(
          storing, [](const app::worker::BlockHeadersStoredEvent&) { return true; });
    });
    EXPECT_TRUE(stored->success) << party.name << ": " << stored->error.value_or("");
  }

  LoopThread& serverThread() { return *server; }

  // The lines of `party`'s peer-to-peer worker holding `part` (every line
  // when empty), for failure messages.
  static std::string workerLines(HarnessParty& party, const std::string& part = "") {
    std::string out;
    for (const std::string& line : party.workerLog->snapshot()) {
      if (part.empty() || line.find(part) != std::string::npos) out += line.substr(0, 400) + "\n";
    }
    return out;
  }

  // ---- ViruDuz ----
  // Starts the loopback message-box server on the relay's loop, the host
  // both identities' ViruDuz read and announce at (plain http on
  // 127.0.0.1, which the start-up takes only from this test seam, never
  // from the host setting). Before `start`.
  void startMessageBox() {
    server->call([this] {
      messageBox = qm::testing::FakeMessageBoxServer::start();
      messageBoxUrl = messageBox->baseUrl();
    });
    messageBoxStarted = true;
    app::StartupController::peerSessionContext.messageBoxHost = [url = messageBoxUrl] { return url; };
    app::StartupController::peerSessionContext.allowLoopbackHttp = true;
  }
  // Designates `party`'s wallet (made by `fund`) for its BRC-100 identity
  // and has its publisher put the record on the relay; the identity key.
  std::string designatePaymentKey(HarnessParty& party) {
    const std::string walletId = party.walletId;
    app::Brc100Identity key = complete(party, [&party, walletId] {
      return party.own.brc100Identity->designate(walletId);
    });
    complete(party, [&party] { return party.own.identityPublisher->sync(); });
    return key.identityKey;
  }
  // One ViruDuz cycle of `party` (sends advanced, its box read).
  void viruDuzCycle(HarnessParty& party) {
    complete(party, [&party] { return party.own.viruDuz->tick(); }, Duration::seconds(200));
  }
  // Messages waiting for `key` in its payment box on the message-box server.
  std::size_t paymentBoxCount(const std::string& key) {
    return server->call([this, key] { return messageBox->count(key, "payment_inbox"); });
  }

  // ---- going off the net ----
  // Takes `party`'s machine off the network, as when its cable is pulled:
  // every connection its peer-to-peer side has (to the relay, to the other
  // identity) drops and no dial from or to it goes through, while its
  // program, worker included, keeps running (a stopped peer-to-peer side
  // would keep answering, and an ended worker is restarted by its
  // coordinator). Waits until the relay's host has seen it go.
  void takeOffline(HarnessParty& party) {
    const p2p::PeerId peer = p2p::PeerId::fromText(party.peerId);
    network->isolate(peer);
    const bool gone = until([this, peer] {
      return server->call([this, peer] { return serverHost->connections(peer).empty(); });
    }, Duration::seconds(30));
    EXPECT_TRUE(gone) << party.name << " still connected to the relay";
  }
  // Lets `party` back on the network; its side dials the relay again on
  // its own schedule. `reconnected` waits until the relay's host sees it.
  void bringBack(HarnessParty& party) { network->rejoin(p2p::PeerId::fromText(party.peerId)); }
  bool reconnected(HarnessParty& party, Duration limit = Duration::seconds(300)) {
    const p2p::PeerId peer = p2p::PeerId::fromText(party.peerId);
    return until([this, peer] {
      return server->call([this, peer] { return !serverHost->connections(peer).empty(); });
    }, limit);
  }

  // ---- presence ----
  // Whether `party`'s worker follows the relay's presence topic (within
  // `limit`); before that a report does not reach it.
  bool relayReachesPresence(HarnessParty& party, Duration limit = Duration::seconds(30)) {
    const std::string peer = party.peerId;
    return until([this, peer] {
      return server->call([this, peer] {
        for (const p2p::PeerId& p : serverPubsub->topicPeers(relay::presenceTopic(serverHost->peerId()))) {
          if (p.toText() == peer) return true;
        }
        return false;
      });
    }, limit);
  }
  // The relay reports the peers online, as it does for those connected to it.
  void reportOnline(const std::vector<std::string>& peers) {
    server->call([this, peers] {
      std::vector<relay::PresenceChange> changes;
      for (const std::string& p : peers) changes.push_back(relay::PresenceChange({p, relay::PresenceState::online, 120}));
      EXPECT_GT(relay->publishPresenceEvent(changes), 0u);
    });
  }

  HarnessParty alice;
  HarnessParty bob;
  std::shared_ptr<p2p::InMemoryNetwork> network = p2p::InMemoryNetwork::create();
  qm::testing::RegtestChain chain;
  // The relay server's thread, and on it its host and server.
  std::unique_ptr<LoopThread> server;
  std::shared_ptr<p2p::Host> serverHost;
  std::unique_ptr<qm::testing::FakeRelayServer> relay;
  std::shared_ptr<p2p::KeyPair> serverKeys;
  std::unique_ptr<p2p::GossipSub> serverPubsub;
  std::unique_ptr<p2p::KadDht> serverDht;
  // The loopback transaction processor of the regtest network, on the
  // relay's loop.
  std::unique_ptr<qm::testing::FakeArcServer> arc;
  std::string arcBaseUrl;
  // The loopback message-box server (`startMessageBox`), on the relay's loop.
  std::unique_ptr<qm::testing::FakeMessageBoxServer> messageBox;
  std::string messageBoxUrl;
  bool messageBoxStarted = false;
  p2p_worker::BellwakeServerInfo serverInfo;
  std::int64_t coinbasesSpent = 0;

 private:
  static constexpr int kQuietRounds = 40;
  static constexpr Duration kLongestMove = Duration::milliseconds(250);

  void forEachLoop(const std::function<std::size_t(EventLoop&)>& f, std::size_t* total = nullptr) {
    std::size_t sum = 0;
    sum += server->call([this, &f] { return f(server->loop()); });
    for (HarnessParty* p : {&alice, &bob}) {
      if (p->thread && p->rig) sum += p->on([p, &f] { return f(p->loop()); });
    }
    if (total != nullptr) *total = sum;
  }
  // Moves every clock on by `step`: the relay's and each identity's loop,
  // and each identity's two workers (whose clocks move only when told).
  void advanceAll(Duration step) {
    server->call([this, step] { server->loop().advance(step); });
    for (HarnessParty* p : {&alice, &bob}) {
      if (!p->thread || !p->rig) continue;
      p->on([p, step] {
        p->loop().advance(step);
        for (WorkerTrack* w : {&p->p2pWorker, &p->walletWorker}) {
          if (w->running()) {
            Future<void> moved = w->worker->advance(step);
            p->loop().runUntilComplete(moved);
          }
        }
      });
    }
  }
  std::size_t stepAll(const std::function<std::size_t(EventLoop&)>& f) {
    std::size_t total = 0;
    forEachLoop(f, &total);
    return total;
  }

  bool startParty(HarnessParty& party, bool keepsSlots) {
    party.keepsSlots = keepsSlots;
    party.thread = std::make_unique<LoopThread>(kHarnessStart);
    const p2p_worker::BellwakeServerInfo info = serverInfo;
    std::shared_ptr<p2p::InMemoryNetwork> net = network;
    const std::string arcUrl = arcBaseUrl;
    party.on([&party, info, net, arcUrl] {
      // The loopback relay is the program's default relay server on this
      // thread (presence follows it).
      party.defaultRelay = std::make_unique<app::ScopedDefaultRelayServer>(
          app::DefaultRelayServer{.hostName = "relay.invalid", .peerId = info.peerId, .formerIpv4 = ""});
      party.rig = std::make_unique<app::testing::StartupRig>(&party.thread->loop());
      app::testing::StartupRig& rig = *party.rig;
      if (party.processDatabases) {
        // The program's own database service, over the one folder it keeps
        // for the whole process (emptied for each harness).
        std::filesystem::remove_all(processDocuments());
        std::filesystem::create_directories(processDocuments());
        party.databases = &app::DbService::instance();
        party.documents = processDocuments();
      } else {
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
        p.messageActor = nullptr;
        p.pingProtocol = nullptr;
        p.dhtActor = nullptr;
        p.paymentProtocol = nullptr;
      };
      o.p2pEntry = party.p2pWorker.wrap(p2p_worker::P2PIsolateCoordinator::workerEntry(
          p2p_worker::testing::hostRoutingOptions(net, party.workerLog->writer(), parts)));
      o.p2pSettings =
          [info](std::shared_ptr<app::P2PSettingsService>) -> std::shared_ptr<app::p2p_service::P2PSettingsSource> {
        auto settings = std::make_shared<app::p2p_service::testing::FakeP2PSettings>();
        settings->bellwake.servers = {info};
        settings->bootstrap = std::vector<std::string>{info.address + "/p2p/" + info.peerId};
        return settings;
      };
      o.linkSource = party.links;
      o.p2pSpawned = [&party](Worker& started) { party.p2pWorker.spawned(started); };
      rig.later = app::realLaterServices(std::move(o));
      app::StartupController::ledgerReplayed = false;
      // The node configuration: regtest, no node peers, this identity's
      // loopback transaction processor.
      {
        party.databases->setDocumentsDirectory([dir = party.documents.string()] { return makeReadyFuture(dir); });
        std::shared_ptr<db::Database> config = rig.run(party.databases->openConfigDB());
        app::NodeConfig record;
        record.networkType = "regtest";
        record.enableP2P = false;
        record.networkSettings = {app::NetworkSettings{.network = "regtest", .arcBaseUrl = arcUrl}};
        app::nodeConfigs(*config).put(record);
      }
      party.identityKey = rig.storeIdentity(party.phrase);
      if (party.prepare) party.prepare(party);
      makeController(party);
      party.starting = rig.controller->initialize();
    });
    const bool started = until([&party] { return party.starting->isCompleted(); }, Duration::seconds(180));
    if (!started) {
      ADD_FAILURE() << party.name << "'s start-up did not end";
      return false;
    }
    std::string failure;
    party.on([&party, &failure] {
      try {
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
      party.peerId = party.coordinator() ? party.coordinator()->peerId().value_or("") : "";
      party.own = party.keepsSlots ? SlotServices::peek() : SlotServices::take();
      if (!party.keepsSlots) {
        // Found by the screens before the (other identity's) slots.
        Services& s = *party.services;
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

  // As StartupRig::make, over the party's databases and folder, with the
  // scripted authenticator and the wallet worker's thread kept.
  static void makeController(HarnessParty& party) {
    app::testing::StartupRig& rig = *party.rig;
    app::StartupController::Options options;
    options.keychain = rig.keychain;
    options.preferences = rig.preferences;
    options.documents = party.documents;
    options.applicationSupport = rig.root.path() + "/support";
    options.temporary = rig.root.path() + "/tmp";
    options.assets = rig.root.path() + "/assets";
    options.residentMemory = [] { return std::int64_t{1} << 20; };
    app::worker::WalletIsolateOptions isolate;
    isolate.logWrite = [log = rig.workerLog](const std::string& line) {
      std::lock_guard lock(log->mutex);
      log->lines.push_back(line);
    };
    options.launcher = app::walletWorkerLauncher(
        party.walletWorker.wrap(app::worker::WalletIsolateCoordinator::workerEntry(isolate)),
        [&party](Worker& started) { party.walletWorker.spawned(started); });
    options.authenticator = party.authenticator;
    options.later = rig.later;
    options.networks = &rig.networks;
    options.databases = party.databases;
    options.databaseService = rig.databaseService.get();
    rig.controller = std::make_unique<app::StartupController>(std::move(options));
  }

  void makeWallet(HarnessParty& party) {
    party.walletId = party.name == "Alice" ? "aaaaaaaa-0000-4000-8000-00000000a11c" : "bbbbbbbb-0000-4000-8000-0000000000b0";
    const std::string id = party.walletId;
    const std::string walletName = party.name + "'s wallet";
    const char* phrase = party.phrase;
    auto created = complete(party, [&party, id, walletName, phrase] {
      auto creating = std::make_shared<const app::worker::CreateWalletCommand>(app::worker::CreateWalletKeys{
          .walletId = id, .walletName = walletName, .mnemonic = crypto::SecretBytes(crypto::textBytes(phrase))});
      return party.wallet()->request<app::worker::WalletCreatedEvent>(
          creating, [id](const app::worker::WalletCreatedEvent& e) { return e.walletId == id; });
    });
    EXPECT_TRUE(created->success) << party.name << ": " << created->error.value_or("");
    party.walletAddress = created->rootAddress;
    complete(party, [&party, id] { return party.wallet()->setActiveWalletId(id); });
  }

 public:
  // What the party's start printed, one line each.
  std::string dump(HarnessParty& party) {
    if (!party.thread || !party.rig) return {};
    return party.on([&party] {
      std::string out;
      for (const std::string& line : party.rig->console.lines()) out += line + "\n";
      return out;
    });
  }

 private:
  void stop(HarnessParty& party) {
    if (!party.thread) return;
    if (party.rig && party.rig->controller) {
      // The identity-bound services, then the controller's shutdown.
      party.on([&party] {
        if (party.keepsSlots) party.own = SlotServices::take();
      });
      Future<void> keys = party.on([&party] {
        return party.own.ownerKeys ? party.own.ownerKeys->dispose() : makeReadyFuture();
      });
      until([&keys] { return keys.isCompleted(); }, Duration::seconds(30));
      party.on([&party] {
        SlotServices& s = party.own;
        if (s.offlinePayments) {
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
        s = SlotServices{};
      });
      // The workers end with the shutdown; their clocks are not moved again.
      Future<void> down = party.on([&party] {
        party.p2pWorker.forget();
        party.walletWorker.forget();
        return party.rig->controller->shutdown();
      });
      until([&down] { return down.isCompleted(); }, Duration::seconds(60));
      party.on([&party] {
        party.services.reset();
        party.providers.clear();
        party.starting.reset();
        party.rig->controller.reset();
      });
      settle(Duration::seconds(2));
    }
    party.on([&party] {
      party.services.reset();
      party.rig.reset();
      party.defaultRelay.reset();
    });
    party.thread.reset();
  }
};

}  // namespace qm::ui::testing
