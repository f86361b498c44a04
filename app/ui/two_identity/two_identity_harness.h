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

// The bodies that need no template live in two_identity_harness.cc and
// two_identity_party.cc (compiled once, in the qm_ui_two_identity library);
// this header declares what the tests use and includes the headers of the
// members they reach through (the start-up rig, the registry, the relay
// server, the scripted authenticator).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/p2p_worker/bellwake_config.h"
#include "app/services/startup/startup_test_support.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/services.h"
#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "platform/log/errors.h"
#include "platform/worker/ports.h"
#include "platform/worker/worker.h"
#include "testing/fake_relay_server.h"
#include "testing/regtest_chain.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::p2p {
class GossipSub;
class Host;
class InMemoryNetwork;
class KadDht;
class KeyPair;
}  // namespace qm::p2p

namespace qm::app {
class AgentAccessService;
class AgentApprovals;
class BitcoinWalletService;
class BlockList;
class Brc100IdentityPublisher;
class Brc100IdentityService;
class DirectoryService;
class MessageBoxAdvertiser;
class OfflinePaymentService;
class PublishedRecordsCheck;
class ReportOutbox;
class ScopedDefaultRelayServer;
class TrustSafetyNotices;
class ViruDuzService;
namespace peer_sessions {
class AppGuard;
class OwnerKeys;
}  // namespace peer_sessions
namespace p2p_service {
class TollamereP2PCoordinator;
}  // namespace p2p_service
namespace p2p_worker::testing {
struct WorkerLog;
}  // namespace p2p_worker::testing
namespace testing {
class NoLinkSource;
}  // namespace testing
}  // namespace qm::app

namespace qm::testing {
class FakeArcServer;
class FakeMessageBoxServer;
}  // namespace qm::testing

namespace qm::ui::testing {

namespace p2p_worker = app::p2p_worker;

Future<std::optional<app::WalletInfo>> readWallet(std::shared_ptr<db::Database> walletDb, std::string id);
Future<std::vector<app::WalletInfo>> readWallets(std::shared_ptr<db::Database> walletDb);

// A thread with a virtual loop of its own that runs the closures it is
// given, one at a time, and nothing between them.
class LoopThread {
 public:
  explicit LoopThread(DateTime start);
  ~LoopThread();
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Runs `f` on the thread and returns its result (or throws its error).
  template <class F>
  auto call(F f) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    std::packaged_task<R()> task(std::move(f));
    std::future<R> result = task.get_future();
    post([&task] { task(); });
    return result.get();
  }
  // Only on the thread itself.
  EventLoop& loop() { return *loop_; }

 private:
  void post(std::function<void()> task);
  void body(DateTime start);

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::unique_ptr<EventLoop> loop_;
};

// The one documents folder of the program's own database service in this
// process (the service keeps the first folder it is given).
const std::filesystem::path& processDocuments();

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

  bool running();
  Worker::Entry wrap(Worker::Entry entry);
  void spawned(Worker& w);
  void forget();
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
  static SlotServices take();
  // A copy of what the slots hold now.
  static SlotServices peek();
};

// One identity's program, living on its thread (everything here is made,
// used and destroyed there, except through `on`).
struct HarnessParty {
  HarnessParty();
  ~HarnessParty();
  HarnessParty(const HarnessParty&) = delete;
  HarnessParty& operator=(const HarnessParty&) = delete;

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
  std::shared_ptr<p2p_worker::testing::WorkerLog> workerLog;
  std::shared_ptr<app::testing::NoLinkSource> links;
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
  std::shared_ptr<app::BitcoinWalletService> wallet() const;
  std::shared_ptr<app::p2p_service::TollamereP2PCoordinator> coordinator() const;
};

class TwoIdentityHarness {
 public:
  static constexpr std::uint8_t kServerSeed = 0x5a;

  // Whose start-up uses the program's own database service (the screens'
  // ports that read it directly then work on that identity's side).
  enum class ProgramDatabases { alice, bob };

  explicit TwoIdentityHarness(ProgramDatabases programDatabases = ProgramDatabases::alice);
  ~TwoIdentityHarness();
  TwoIdentityHarness(const TwoIdentityHarness&) = delete;
  TwoIdentityHarness& operator=(const TwoIdentityHarness&) = delete;

  // Starts Bob, then Alice; false (with a failure recorded) when either
  // start did not reach its providers.
  bool start();

  // Lists the peer in the relay host's DHT with the addresses of its
  // connections there (after an identity switch, the new peer id); false
  // when it has none.
  bool listInDht(const std::string& peer);

  // ---- driving the loops ----
  // Runs the three loops until `done` holds (checked on this thread while
  // they stand still) or the virtual clock has moved `limit`. A safety net
  // only: loops that never go quiet give up after ten real minutes.
  bool until(const std::function<bool()>& done, Duration limit = Duration::seconds(120));
  // Moves the three clocks on by `span`, the workers' answers coming in
  // between.
  void settle(Duration span);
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
  std::string fund(HarnessParty& party, std::int64_t sats);
  // `party`'s wallet as the wallet database lists it (none before `fund`).
  std::optional<app::WalletInfo> walletInfo(HarnessParty& party);
  // Every wallet `party`'s wallet database lists.
  std::vector<app::WalletInfo> walletsOf(HarnessParty& party);
  // The same, from `party`'s own thread (inside `on`).
  std::vector<app::WalletInfo> walletsOfHere(HarnessParty& party);
  // Hands the chain's headers to `party`'s wallet.
  void storeHeaders(HarnessParty& party);

  LoopThread& serverThread() { return *server; }

  // The lines of `party`'s peer-to-peer worker holding `part` (every line
  // when empty), for failure messages.
  static std::string workerLines(HarnessParty& party, const std::string& part = "");

  // ---- ViruDuz ----
  // Starts the loopback message-box server on the relay's loop, the host
  // both identities' ViruDuz read and announce at (plain http on
  // 127.0.0.1, which the start-up takes only from this test seam, never
  // from the host setting). Before `start`.
  void startMessageBox();
  // Designates `party`'s wallet (made by `fund`) for its BRC-100 identity
  // and has its publisher put the record on the relay; the identity key.
  std::string designatePaymentKey(HarnessParty& party);
  // One ViruDuz cycle of `party` (sends advanced, its box read).
  void viruDuzCycle(HarnessParty& party);
  // Messages waiting for `key` in its payment box on the message-box server.
  std::size_t paymentBoxCount(const std::string& key);

  // ---- going off the net ----
  // Takes `party`'s machine off the network, as when its cable is pulled:
  // every connection its peer-to-peer side has (to the relay, to the other
  // identity) drops and no dial from or to it goes through, while its
  // program, worker included, keeps running (a stopped peer-to-peer side
  // would keep answering, and an ended worker is restarted by its
  // coordinator). Waits until the relay's host has seen it go.
  void takeOffline(HarnessParty& party);
  // Lets `party` back on the network; its side dials the relay again on
  // its own schedule. `reconnected` waits until the relay's host sees it.
  void bringBack(HarnessParty& party);
  bool reconnected(HarnessParty& party, Duration limit = Duration::seconds(300));

  // ---- presence ----
  // Whether `party`'s worker follows the relay's presence topic (within
  // `limit`); before that a report does not reach it.
  bool relayReachesPresence(HarnessParty& party, Duration limit = Duration::seconds(30));
  // The relay reports the peers online, as it does for those connected to it.
  void reportOnline(const std::vector<std::string>& peers);

  // What the party's start printed, one line each.
  std::string dump(HarnessParty& party);

  HarnessParty alice;
  HarnessParty bob;
  std::shared_ptr<p2p::InMemoryNetwork> network;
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

  void forEachLoop(const std::function<std::size_t(EventLoop&)>& f, std::size_t* total = nullptr);
  // Moves every clock on by `step`: the relay's and each identity's loop,
  // and each identity's two workers (whose clocks move only when told).
  void advanceAll(Duration step);
  std::size_t stepAll(const std::function<std::size_t(EventLoop&)>& f);
  // Waits, on each identity's loop, until each of its workers has handled
  // everything the loop gave it; whether any had not.
  bool waitForBusyWorkers();

  bool startParty(HarnessParty& party, bool keepsSlots);
  // As StartupRig::make, over the party's databases and folder, with the
  // scripted authenticator and the wallet worker's thread kept.
  static void makeController(HarnessParty& party);
  void makeWallet(HarnessParty& party);
  void stop(HarnessParty& party);
};

}  // namespace qm::ui::testing
