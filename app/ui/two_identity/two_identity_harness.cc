// The two-identity harness's loops, threads and relay side
// (two_identity_harness.h).

#include "app/ui/two_identity/two_identity_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/models/p2p_settings.h"
#include "app/p2p_worker/p2p_isolate_test_support.h"
#include "app/services/brc100_identity_publisher.h"
#include "app/services/brc100_identity_service.h"
#include "app/services/message_box_advertiser.h"
#include "app/services/offline_payment_service.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/peer_sessions/owner_keys.h"
#include "app/services/published_records_check.h"
#include "app/services/startup/startup_controller.h"
#include "app/services/startup/startup_relay_rig.h"
#include "app/services/trust_safety_services.h"
#include "app/services/viru_duz_service.h"
#include "app/services/wallet_query_service.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/p2p/gossipsub.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "platform/p2p/kad_dht.h"
#include "relay/presence.h"
#include "testing/fake_arc_server.h"
#include "testing/fake_message_box_server.h"

namespace qm::ui::testing {

// A coroutine that takes its arguments by value, so the database pointer and the id live in its
// frame while the read is suspended. The query service is a local for the same reason: it stays
// alive until the awaited read has completed.
Future<std::optional<app::WalletInfo>> readWallet(std::shared_ptr<db::Database> walletDb, std::string id) {
  auto queries = std::make_shared<app::WalletQueryService>(std::move(walletDb));
  Future<std::optional<app::WalletInfo>> reading = queries->getWallet(std::move(id));
  co_return co_await reading;
}
Future<std::vector<app::WalletInfo>> readWallets(std::shared_ptr<db::Database> walletDb) {
  auto queries = std::make_shared<app::WalletQueryService>(std::move(walletDb));
  Future<std::vector<app::WalletInfo>> reading = queries->getAllWallets();
  co_return co_await reading;
}

// ---- LoopThread ----

LoopThread::LoopThread(DateTime start) {
  // Started in the body, not in the initialiser list: thread_ is declared first, and the thread
  // uses the mutex, the queue and the condition declared after it.
  thread_ = std::thread([this, start] { body(start); });
  // Waits for the new thread to run an empty task, which it can do only after it has made loop_.
  // Without this, loop() could be reached before the loop exists.
  call([] {});
}
LoopThread::~LoopThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Tasks still queued run before the join returns, because body() leaves only on an empty queue.
  // The destructor must run on another thread, since a thread cannot join itself.
  thread_.join();
}
// The closure queued by call() refers to a task on the caller's stack, which holds because call()
// blocks until the result is there. For the same reason call() must not be used from this thread:
// the waiting closure would keep the queue from ever reaching the new one.
void LoopThread::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
}
void LoopThread::body(DateTime start) {
  loop_ = EventLoop::createVirtual(start);
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // The wait ends with an empty queue only when stopping_ is set, so a stop never drops a
      // queued task.
      if (tasks_.empty()) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs with the mutex released, so other threads can queue work meanwhile.
    task();
  }
  // The loop is destroyed on the thread that made and ran it, not on the one calling the
  // destructor.
  loop_.reset();
}

const std::filesystem::path& processDocuments() {
  static db::testing::TempDir folder;
  static const std::filesystem::path documents = folder.path() + "/documents";
  return documents;
}

// ---- WorkerTrack ----

bool WorkerTrack::running() {
  std::lock_guard lock(mutex);
  // The order matters: the worker pointer is followed only after the mark and the open port have
  // shown that the handle behind it still exists.
  return worker != nullptr && latest && latest->load() && latestPort.isOpen() && worker->isRunning();
}
// The returned entry keeps a pointer to this track, so the track must outlive the workers started
// through it. A later worker replaces the mark and the port, so the end of an earlier one no
// longer changes what running() says.
Worker::Entry WorkerTrack::wrap(Worker::Entry entry) {
  return [this, entry = std::move(entry)](SendPort port) {
    struct Mark {
      std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
      ~Mark() { alive->store(false); }
    };
    // Built when the worker's thread first gets here and destroyed as that thread ends, which sets
    // the flag to false. The flag itself is shared, so it can still be read after the thread has
    // gone.
    thread_local Mark mark;
    {
      std::lock_guard lock(mutex);
      latest = mark.alive;
      latestPort = port;
    }
    entry(std::move(port));
  };
}
void WorkerTrack::spawned(Worker& w) {
  std::lock_guard lock(mutex);
  worker = &w;
}
void WorkerTrack::forget() {
  std::lock_guard lock(mutex);
  worker = nullptr;
  latestPort = SendPort();
}

// ---- SlotServices ----

SlotServices SlotServices::take() {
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
// Fills eight of the fourteen fields. The directory, report outbox, notices, agent approvals,
// agent access and message-box advertiser stay null in a peeked copy, unlike in one made by
// take().
SlotServices SlotServices::peek() {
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

// ---- HarnessParty ----

HarnessParty::HarnessParty()
    : workerLog(std::make_shared<p2p_worker::testing::WorkerLog>()),
      links(std::make_shared<app::testing::NoLinkSource>()) {}
// Defined here because the header only forward-declares the type held by defaultRelay, and
// destroying a unique_ptr needs the complete type.
HarnessParty::~HarnessParty() = default;

// Follows rig without a check, as coordinator() does, so both are for use inside `on` once the rig
// has been made.
std::shared_ptr<app::BitcoinWalletService> HarnessParty::wallet() const { return rig->controller->walletService(); }
std::shared_ptr<app::p2p_service::TollamereP2PCoordinator> HarnessParty::coordinator() const {
  return rig->controller->coordinator()->service();
}

// ---- TwoIdentityHarness: the relay side ----

TwoIdentityHarness::TwoIdentityHarness(ProgramDatabases programDatabases)
    : network(p2p::InMemoryNetwork::create()) {
  chain.mineBlocks(12);
  server = std::make_unique<LoopThread>(kHarnessStart);
  // Everything the relay side owns is made inside this call, so that it belongs to the server's
  // thread and loop; the destructor takes it down the same way.
  server->call([this] {
    serverHost = std::make_shared<p2p::Host>(p2p::memoryHostOptions(*network, kServerSeed));
    Future<void> started = serverHost->start();
    // Nothing else drives this loop yet, so the start has to be run to its end here. The listening
    // address read below needs a host that has started, and at(0) throws if there is none.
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
  // Exactly one party gets the flag: with ProgramDatabases::alice it is true for Alice and false
  // for Bob.
  alice.processDatabases = programDatabases == ProgramDatabases::alice;
  bob.processDatabases = programDatabases == ProgramDatabases::bob;
  alice.phrase = app::testing::kStartupPhrase;
  bob.name = "Bob";
  bob.phrase = app::testing::kOtherStartupPhrase;
}

TwoIdentityHarness::~TwoIdentityHarness() {
  // Alice first (she holds the slots), then Bob, then the relay.
  stop(alice);
  stop(bob);
  if (server) {
    // Goes in dependency order on the server's thread: the relay is released before the
    // publish-subscribe service attached to it, and the host last. The loop runs once more after
    // the host's stop, so work left ready by it is done while the host still exists.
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
  // These settings are static and would carry over into the next harness of the process, so they
  // are reset, but only if this harness set them.
  if (messageBoxStarted) {
    app::StartupController::peerSessionContext.messageBoxHost = nullptr;
    app::StartupController::peerSessionContext.allowLoopbackHttp = false;
  }
}

bool TwoIdentityHarness::start() {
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

bool TwoIdentityHarness::listInDht(const std::string& peer) {
  return server->call([this, peer] {
    const p2p::PeerId id = p2p::PeerId::fromText(peer);
    std::vector<p2p::Multiaddr> addresses = serverHost->peerStore().addresses(id);
    // The addresses of live connections are used only when the peer store knows none. With
    // neither, nothing is listed and the result is false.
    if (addresses.empty()) {
      for (const p2p::ConnectionInfo& c : serverHost->connections(id)) addresses.push_back(c.remoteAddress);
    }
    if (addresses.empty()) return false;
    serverDht->addPeer(p2p::PeerRecord{id, addresses});
    return true;
  });
}

// ---- driving the loops ----

bool TwoIdentityHarness::until(const std::function<bool()>& done, Duration limit) {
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
    // A worker still handling what its owner gave it answers before any
    // clock moves: on a loaded machine a worker can be off its core far
    // longer than the quiet rounds last.
    if (waitForBusyWorkers()) continue;
    // Checked before a move, so the last one can pass the limit: with a limit of 100 ms and no
    // timers the clocks move 250 ms, the loops settle again, and `done` has the final word.
    if (moved >= limit) return done();
    std::optional<Duration> next;
    forEachLoop([&next](EventLoop& loop) {
      std::optional<Duration> d = loop.nextDeadline();
      if (d) {
        // Kept as a distance from the loop's own time, so that deadlines of different loops can be
        // compared. The workers' own timers are not seen here.
        const Duration in = *d - loop.now();
        if (!next || in < *next) next = in;
      }
      return std::size_t{0};
    });
    Duration step = kLongestMove;
    // A timer 40 ms away gives a move of 40 ms, one 900 ms away gives 250 ms. A timer already due
    // gives 1 ms, so that `moved` still grows and the limit is reached.
    if (next && *next < step) step = std::max(*next, Duration::milliseconds(1));
    advanceAll(step);
    moved = moved + step;
  }
}

// The condition never holds, so `until` runs for the whole span and its false result means
// nothing. One second without timers takes four moves of 250 ms.
void TwoIdentityHarness::settle(Duration span) { until([] { return false; }, span); }

bool TwoIdentityHarness::waitForBusyWorkers() {
  bool waited = false;
  for (HarnessParty* p : {&alice, &bob}) {
    if (!p->thread || !p->rig) continue;
    // The call stands to the left of the || so that Bob's workers are waited for even when Alice's
    // already were; the other way round it would be skipped.
    waited = p->on([p] {
      bool any = false;
      for (WorkerTrack* w : {&p->p2pWorker, &p->walletWorker}) {
        if (!w->running()) continue;
        Future<void> idle = w->worker->idle();
        if (idle.isCompleted()) continue;
        any = true;
        try {
          // Runs the party's loop without moving its clock: the worker's
          // answers arrive, and its idleness after them.
          p->loop().runUntilComplete(idle, Duration());
        } catch (const Error&) {
          // The worker ended, or its answer waits for a timer: the rounds
          // go on as before.
        }
      }
      return any;
    }) || waited;
  }
  return waited;
}

// Visits the loops one after another, blocking on each, so `f` may write to the caller's locals
// without a lock. A party without a thread or rig is passed over, which lets the harness be driven
// before both identities are up.
void TwoIdentityHarness::forEachLoop(const std::function<std::size_t(EventLoop&)>& f, std::size_t* total) {
  std::size_t sum = 0;
  sum += server->call([this, &f] { return f(server->loop()); });
  for (HarnessParty* p : {&alice, &bob}) {
    if (p->thread && p->rig) sum += p->on([p, &f] { return f(p->loop()); });
  }
  if (total != nullptr) *total = sum;
}

void TwoIdentityHarness::advanceAll(Duration step) {
  server->call([this, step] { server->loop().advance(step); });
  for (HarnessParty* p : {&alice, &bob}) {
    if (!p->thread || !p->rig) continue;
    p->on([p, step] {
      p->loop().advance(step);
      for (WorkerTrack* w : {&p->p2pWorker, &p->walletWorker}) {
        // Asked after the party's loop has moved, since what ran in that move may have ended the
        // worker or let its handle go.
        if (w->running()) {
          Future<void> moved = w->worker->advance(step);
          p->loop().runUntilComplete(moved);
        }
      }
    });
  }
}

// The sum over the three loops is what `until` reads: counts of 3, 0 and 2 give 5, and only a
// total of 0 makes a quiet pass.
std::size_t TwoIdentityHarness::stepAll(const std::function<std::size_t(EventLoop&)>& f) {
  std::size_t total = 0;
  forEachLoop(f, &total);
  return total;
}

std::string TwoIdentityHarness::workerLines(HarnessParty& party, const std::string& part) {
  std::string out;
  for (const std::string& line : party.workerLog->snapshot()) {
    // The search covers the whole line but only its first 400 characters are returned, so a line
    // can be listed without showing the part that matched.
    if (part.empty() || line.find(part) != std::string::npos) out += line.substr(0, 400) + "\n";
  }
  return out;
}

std::string TwoIdentityHarness::dump(HarnessParty& party) {
  if (!party.thread || !party.rig) return {};
  return party.on([&party] {
    std::string out;
    for (const std::string& line : party.rig->console.lines()) out += line + "\n";
    return out;
  });
}

// ---- ViruDuz ----

void TwoIdentityHarness::startMessageBox() {
  server->call([this] {
    messageBox = qm::testing::FakeMessageBoxServer::start();
    messageBoxUrl = messageBox->baseUrl();
  });
  messageBoxStarted = true;
  // The closure holds its own copy of the address, so whoever calls it touches neither the harness
  // nor the server object, which belongs to the relay's thread.
  app::StartupController::peerSessionContext.messageBoxHost = [url = messageBoxUrl] { return url; };
  app::StartupController::peerSessionContext.allowLoopbackHttp = true;
}

std::size_t TwoIdentityHarness::paymentBoxCount(const std::string& key) {
  // Needs startMessageBox() first: messageBox is null until then.
  return server->call([this, key] { return messageBox->count(key, "payment_inbox"); });
}

// ---- going off the net ----

void TwoIdentityHarness::takeOffline(HarnessParty& party) {
  const p2p::PeerId peer = p2p::PeerId::fromText(party.peerId);
  network->isolate(peer);
  const bool gone = until([this, peer] {
    return server->call([this, peer] { return serverHost->connections(peer).empty(); });
  }, Duration::seconds(30));
  // A party still connected after 30 virtual seconds is recorded as a failure, and the test goes
  // on.
  EXPECT_TRUE(gone) << party.name << " still connected to the relay";
}

void TwoIdentityHarness::bringBack(HarnessParty& party) { network->rejoin(p2p::PeerId::fromText(party.peerId)); }

// One connection is enough, and one that never dropped counts too. It shows a return only after
// takeOffline() has seen the party leave.
bool TwoIdentityHarness::reconnected(HarnessParty& party, Duration limit) {
  const p2p::PeerId peer = p2p::PeerId::fromText(party.peerId);
  return until([this, peer] {
    return server->call([this, peer] { return !serverHost->connections(peer).empty(); });
  }, limit);
}

// ---- presence ----

bool TwoIdentityHarness::relayReachesPresence(HarnessParty& party, Duration limit) {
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

void TwoIdentityHarness::reportOnline(const std::vector<std::string>& peers) {
  server->call([this, peers] {
    std::vector<relay::PresenceChange> changes;
    for (const std::string& p : peers) changes.push_back(relay::PresenceChange({p, relay::PresenceState::online, 120}));
    // A return of 0 from the publish fails the test. The parties' loops stand still during this
    // call, so the test has to drive them afterwards before their side can show the report.
    EXPECT_GT(relay->publishPresenceEvent(changes), 0u);
  });
}

}  // namespace qm::ui::testing
