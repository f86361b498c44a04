// The peer-session layer and the coordinator service's relay operations
// over the whole chain: each identity has its coordinator service with its
// worker on a thread of its own, whose real relay actor speaks to a loopback
// relay server on the in-memory network; keychains in memory, the virtual
// clock throughout.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "app/models/console_line.h"
#include "app/p2p_worker/bellwake_config.h"
#include "app/p2p_worker/p2p_isolate_coordinator.h"
#include "app/p2p_worker/p2p_isolate_test_support.h"
#include "app/services/p2p_bridge_actor.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/p2p_coordinator_test_support.h"
#include "app/services/p2p_directory_records.h"
#include "app/services/peer_sessions/app_guard.h"
#include "app/services/peer_sessions/app_record.h"
#include "app/services/peer_sessions/coordinator_mailboxes.h"
#include "app/services/peer_sessions/one_time_key_item.h"
#include "app/services/peer_sessions/owner_keys.h"
#include "app/services/peer_sessions/payment_sessions.h"
#include "app/services/peer_sessions/peer_session_exception.h"
#include "app/services/peer_sessions/peer_sessions.h"
#include "app/services/secure_storage_service.h"
#include "platform/async/event_loop.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/p2p/gossipsub.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "platform/p2p/key_pair.h"
#include "platform/value/base64.h"
#include "platform/value/hex.h"
#include "relay/double_ratchet/messages.h"
#include "relay/double_ratchet/pre_keys.h"
#include "relay/document_handler.h"
#include "relay/presence.h"
#include "testing/fake_relay_server.h"

namespace qm::app::peer_sessions {
namespace {

using p2p_service::TollamereP2PCoordinator;
using p2p_service::testing::settleFor;
using p2p_service::testing::settleUntil;
namespace dr = double_ratchet;

// Two places take this seed: the fixture's server host, and the presence test's key pair for the
// publish-subscribe service that runs on that host. They need the same value, since the service is
// given both the host and the keys.
constexpr std::uint8_t kServerSeed = 0x61;

// The worker entry of the host-routing root with the real relay actor and
// document fetch pool in place of their stand-ins, and with `pubsub` the
// real message actor (publish-subscribe on the worker's host) too.
Worker::Entry relayWorkerEntry(std::shared_ptr<p2p::InMemoryNetwork> network,
                               std::shared_ptr<p2p_worker::testing::WorkerLog> log, bool pubsub) {
  // `pubsub` is captured by value because the adjustment is handed on in the options and may run
  // after this function has returned. The relay parts are put in first and the message actor is
  // cleared last, so with `pubsub` the null is what the coordinator finds, whatever the first step
  // left there.
  auto adjust = [pubsub](p2p_worker::P2PCoordinatorParts& parts) {
    p2p_worker::testing::realRelayParts(/*documents=*/true)(parts);
    if (pubsub) parts.messageActor = nullptr;
  };
  return p2p_worker::P2PIsolateCoordinator::workerEntry(
      p2p_worker::testing::hostRoutingOptions(std::move(network), log->writer(), adjust));
}

// One identity: its coordinator service and worker, its keychain, and the
// peer-session layer over the coordinator's mailboxes.
struct Identity {
  // Builds the layers from the bottom up: coordinator, then its mailboxes, then the sessions,
  // whose peer id the guard needs, then the two services that use the guard. Opening the sessions
  // already runs the loop through `wait`, but nothing is started here; a test calls `up()` for
  // that.
  Identity(EventLoop& loop, std::shared_ptr<p2p::InMemoryNetwork> network, std::uint8_t seed,
           const p2p_worker::BellwakeServerInfo& server, bool pubsub = false)
      : loop(loop) {
    // Gives each seed a distinct public key text: seed 1 yields 64 times 'b', seed 2 yields 64
    // times 'c', and the stocking test's seeds 20 to 23 yield 'u' to 'x'. Seeds up to 25 stay
    // within the lower-case letters.
    identity->publicKey = std::string(64, static_cast<char>('a' + seed));
    // The same 32 repeated bytes are given to `PeerSessions::open` below. The coordinator and the
    // sessions must come to one peer id, because the mailboxes are written under the first and
    // sealed messages name the second; `up()` checks that they agree.
    identity->seed = crypto::SecretBytes(crypto::Bytes(32, seed));
    settings->bellwake.servers = {server};
    TollamereP2PCoordinator::Options options;
    options.identity = identity;
    options.settings = settings;
    // The launch callback holds `this`, so an Identity has to stay at the address it was built at.
    // The fixture keeps it behind a `unique_ptr` and hands out references, and never moves the
    // object itself.
    options.launcher = p2p_service::p2pWorkerLauncher(relayWorkerEntry(std::move(network), log, pubsub),
                                                      [this](Worker& w) { worker = &w; });
    coordinator = TollamereP2PCoordinator::create(std::move(options));
    own = std::make_shared<CoordinatorMailboxes>(coordinator);
    peers = std::make_shared<CoordinatorPeerMailboxes>(coordinator);
    sessions = wait(PeerSessions::open(crypto::SecretBytes(crypto::Bytes(32, seed)), secrets));
    peerId = sessions->peerId();
    // One guard is shared by `OwnerKeys` and `PaymentSessions`, so a standing found by either
    // counts for both. The tests read it from here after an owner-key pass as well as after a
    // refused seal.
    guard = std::make_shared<AppGuard>(peerId, peers, own, PeerSessionFolders("test"));
    ownerKeys = std::make_shared<OwnerKeys>(sessions, own, guard, nullptr);
    payments = std::make_shared<PaymentSessions>(sessions, peers, guard);
  }

  // The owner keys are disposed of first and waited for while the coordinator they work through is
  // still there. The ten seconds of virtual time then let what the coordinator's disposal left on
  // the loop run out before the members go, so the loop must outlive the Identity.
  ~Identity() {
    wait(ownerKeys->dispose());
    coordinator->dispose();
    settleFor(loop, Duration::seconds(10));
  }

  // Runs the future to its end on the loop (the worker's answers waited
  // for before time moves); rethrows its error.
  // The answers cross the worker's thread, so the clock waits for them
  // (in real time) while the future is open.
  template <class T>
  T wait(Future<T> future, Duration limit = Duration::seconds(120),
         std::source_location where = std::source_location::current()) {
    // `where` is a default argument, so it is filled in at the call. When the limit passes, the
    // error therefore names the line of the test that waited and not a line in this helper.
    settle(future, limit, where);
    return future.get();
  }
  // For a `Future<void>` this overload is chosen over the template, since a non-template function
  // wins when both match equally well. `get()` has no value to give but still rethrows the
  // future's error.
  void wait(Future<void> future, Duration limit = Duration::seconds(120),
            std::source_location where = std::source_location::current()) {
    settle(future, limit, where);
    future.get();
  }
  // Runs the loop until `done` holds, the clock waiting for the worker.
  bool waitFor(const std::function<bool()>& done, Duration limit = Duration::seconds(60)) {
    // The external-work token keeps the virtual clock from running ahead while the worker's
    // thread, which lives in real time, still owes an answer. Without it, timeouts measured on the
    // virtual clock could fire before the worker had a chance to reply.
    EventLoop::ExternalWork answer = loop.beginExternalWork();
    return settleUntil(loop, [&] {
      // `done` is called twice in a round, once to release the clock and once for the result, so
      // it must be cheap and free of side effects. The callers pass plain looks at the relay's
      // mailboxes, a list's size or the like.
      if (done()) answer.release();
      return done();
    }, limit);
  }
  // Takes the future by reference and only brings it to completion, so the caller can still call
  // `get()` on it afterwards. A future that completed with an error counts as completed here; the
  // error comes out of that `get()`.
  template <class F>
  void settle(F& future, Duration limit, std::source_location where) {
    EventLoop::ExternalWork answer = loop.beginExternalWork();
    settleUntil(loop, [&] {
      if (future.isCompleted()) answer.release();
      return future.isCompleted();
    }, limit);
    // Reached when the limit passed with the future still open. Throwing here keeps the callers
    // from asking an unfinished future for its value.
    if (!future.isCompleted()) throw StateError("not completed, line " + std::to_string(where.line()));
  }

  void up() {
    wait(coordinator->initialize());
    wait(coordinator->start());
    // A failed ASSERT leaves `up()` but not the test that called it: the failure is recorded and
    // the test goes on. GoogleTest allows ASSERT only in functions that return void, which is why
    // this helper returns nothing.
    ASSERT_TRUE(coordinator->isStarted());
    ASSERT_EQ(coordinator->peerId(), peerId);
  }

  // Whether a line the worker wrote holds `fragment`.
  bool workerWrote(std::string_view fragment) const {
    for (const std::string& line : log->snapshot()) {
      if (line.find(fragment) != std::string::npos) return true;
    }
    return false;
  }

  // Borrowed from the fixture, which declares its loop before its identities and so destroys it
  // after them.
  EventLoop& loop;
  Worker* worker = nullptr;
  std::shared_ptr<p2p_service::testing::FakeP2PIdentity> identity =
      std::make_shared<p2p_service::testing::FakeP2PIdentity>();
  std::shared_ptr<p2p_service::testing::FakeP2PSettings> settings =
      std::make_shared<p2p_service::testing::FakeP2PSettings>();
  std::shared_ptr<p2p_worker::testing::WorkerLog> log = std::make_shared<p2p_worker::testing::WorkerLog>();
  std::shared_ptr<TollamereP2PCoordinator> coordinator;
  // The order of these three matters: the keychain is built on the store and the secrets on the
  // keychain, and in-class initialisers run in declaration order. Destruction runs the other way,
  // so nothing is left referring to a member already gone.
  host::InMemorySecureStorage store;
  SecureStorageService keychain{store};
  std::shared_ptr<KeychainSecrets> secrets = std::make_shared<KeychainSecrets>(keychain);
  std::shared_ptr<CoordinatorMailboxes> own;
  std::shared_ptr<CoordinatorPeerMailboxes> peers;
  std::shared_ptr<PeerSessions> sessions;
  std::string peerId;
  std::shared_ptr<AppGuard> guard;
  std::shared_ptr<OwnerKeys> ownerKeys;
  std::shared_ptr<PaymentSessions> payments;
};

// The relay server on its own host on the test's loop, and the identities
// that use it.
class OverFakeRelayTest : public ::testing::Test {
 protected:
  // The host must be started before the server record is filled in, because the record takes the
  // first address the host listens on. That record is the one relay server in the settings of the
  // identities a test makes.
  OverFakeRelayTest() {
    serverHost = std::make_shared<p2p::Host>(p2p::memoryHostOptions(*network, kServerSeed));
    loop->runUntilComplete(serverHost->start());
    relay = std::make_unique<qm::testing::FakeRelayServer>(*serverHost);
    server = p2p_worker::BellwakeServerInfo{.peerId = serverHost->peerId().toText(),
                                            .address = serverHost->listenAddresses().at(0).toText(),
                                            .priority = 1};
  }
  // Tears down from the users to what they use. The identities need a working loop and relay to
  // shut down, the relay refers to the host and so goes before it is stopped, and the loop then
  // runs whatever the stop has queued. The loop itself is the first member declared, so it is
  // destroyed last.
  ~OverFakeRelayTest() override {
    alice.reset();
    bob.reset();
    settleFor(*loop, Duration::seconds(1));
    relay.reset();
    serverHost->stop();
    loop->runUntilIdle();
  }

  Identity& make(std::unique_ptr<Identity>& slot, std::uint8_t seed, bool pubsub = false) {
    // The new Identity is fully built before the assignment destroys the one the slot held. A test
    // that uses a slot again therefore resets it first, so that two identities are not alive in
    // turn-over. The reference returned is good until the slot is reset or filled again.
    slot = std::make_unique<Identity>(*loop, network, seed, server, pubsub);
    return *slot;
  }

  // Puts a message from `owner` into its own mailbox, as its own send
  // would have.
  void putOwn(const std::string& owner, const std::string& folder, crypto::Bytes payload) {
    // The owner is both sender and recipient, and the message goes straight into the relay's store
    // without passing through a worker. The counter keeps ids distinct even though several
    // messages may be put at the same virtual instant. The later time given is one day after now:
    // 86,400,000 ms is 24 times 3,600,000.
    const p2p::PeerId peer = p2p::PeerId::fromText(owner);
    const DateTime now = loop->wallNow().toUtc();
    relay->store(relay::SFMessage("put-" + std::to_string(++puts), peer, peer, std::move(payload),
                                  relay::MessagePriority::normal, now.millisecondsSinceEpoch() + 86'400'000, 0,
                                  relay::SFMessageFlags{0}, now.millisecondsSinceEpoch(), folder));
  }
  // An identity's mailbox of `folder` made anew, empty, of `type`.
  void emptyMailbox(Identity& who, const std::string& folder, const std::string& type) {
    // Deleting takes the stored messages along with the mailbox. `type` is used for both calls, so
    // it must be the type the mailbox has now as well as the one it should have afterwards.
    ASSERT_TRUE(who.wait(who.coordinator->deleteBellwakeMailbox(folder, type))) << folder;
    ASSERT_TRUE(who.wait(who.coordinator->createBellwakeMailbox(folder, type, 30))) << folder;
  }
  crypto::Bytes bundleOf(const dr::IdentityKeyPair& signer, std::uint32_t id) {
    // The signer provides both the identity key in the bundle and the signature on the pre-key, so
    // the result is consistent in itself. With a stranger as signer it is still well formed, and
    // is wrong only for the peer in whose mailbox it is put.
    return dr::PreKeyBundle::of(signer.identityKey(), dr::SignedPreKey::generate(signer, id, loop->wallNow())).encode();
  }

  bool consoleSaw(std::string_view fragment) const {
    for (const auto& line : console.lines()) {
      if (line.find(fragment) != std::string::npos) return true;
    }
    return false;
  }

  // The clock starts at a fixed moment, so times written into records, keys and messages do not
  // depend on when the test is run. Being declared first, the loop is there before the network,
  // host and identities and goes after them.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2026, 7, 8, 9, 10, 11, 0));
  ConsoleCapture console;
  LogCapture logs;
  std::shared_ptr<p2p::InMemoryNetwork> network = p2p::InMemoryNetwork::create();
  std::shared_ptr<p2p::Host> serverHost;
  std::unique_ptr<qm::testing::FakeRelayServer> relay;
  p2p_worker::BellwakeServerInfo server;
  std::unique_ptr<Identity> alice;
  std::unique_ptr<Identity> bob;
  int puts = 0;
};

TEST_F(OverFakeRelayTest, OwnMailboxOperationsReachTheRelayAndComeBack) {
  Identity& a = make(alice, 1);
  a.up();
  TollamereP2PCoordinator& c = *a.coordinator;

  EXPECT_TRUE(a.wait(c.createBellwakeMailbox("notes", "private", 30)));
  EXPECT_TRUE(a.wait(c.bellwakeSendMessage("notes", crypto::Bytes{1, 2, 3}, 1, a.peerId, true)));
  // The relay's own store is read here, past the service, so the test sees that the message really
  // arrived and not just that the send was reported as done. The copy is kept for its message id,
  // needed further down.
  const auto stored = relay->mailbox(p2p::PeerId::fromText(a.peerId), "notes");
  ASSERT_EQ(stored.size(), 1u);

  const std::optional<ValueMap> info = a.wait(c.getBellwakeMailboxInfo("notes", "private"));
  ASSERT_TRUE(info.has_value());
  const Value* count = info->find("messageCount");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->asInt(), 1);

  bool listed = false;
  for (const ValueMap& m : a.wait(c.listBellwakeMailboxes())) {
    if (const Value* folder = m.find("folderPath"); folder != nullptr && folder->isText() && folder->asText() == "notes") {
      listed = true;
    }
  }
  EXPECT_TRUE(listed);

  // The change would delete a mailbox that holds a message: refused, and
  // the message is still there.
  EXPECT_FALSE(a.wait(c.changeBellwakeMailboxType("private", "notes", "public")));
  EXPECT_EQ(relay->mailbox(p2p::PeerId::fromText(a.peerId), "notes").size(), 1u);

  // The relay's own answer to marking: true for the stored message, false
  // once it refuses.
  EXPECT_TRUE(a.wait(c.bellwakeMarkDelivered("notes", {stored[0].message.messageId})));
  // The same id was accepted one step earlier, so the false that follows comes from the refusal
  // and not from an id the relay does not know.
  relay->refuseAccess(std::string("no"), 403);
  EXPECT_FALSE(a.wait(c.bellwakeMarkDelivered("notes", {stored[0].message.messageId})));
  // Ends the refusal before the mailbox operations below, which need a relay that answers them
  // normally.
  relay->allowAccess();

  // An empty mailbox changes type.
  EXPECT_TRUE(a.wait(c.createBellwakeMailbox("empty", "private", 30)));
  EXPECT_TRUE(a.wait(c.changeBellwakeMailboxType("private", "empty", "public")));
  // The mailbox is looked up under its new type, since a lookup names both folder and type. The
  // type in the answer is checked as well, so the test does not rest on the lookup's own argument.
  const std::optional<ValueMap> changed = a.wait(c.getBellwakeMailboxInfo("empty", "public"));
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(changed->find("mailboxType")->asText(), "public");
}

TEST_F(OverFakeRelayTest, DocumentsAndTheDirectoryBetweenTwoIdentities) {
  Identity& a = make(alice, 1);
  Identity& b = make(bob, 2);
  a.up();
  b.up();
  TollamereP2PCoordinator& ca = *a.coordinator;
  TollamereP2PCoordinator& cb = *b.coordinator;
  const crypto::Bytes card{'c', 'a', 'r', 'd'};

  const auto put = a.wait(ca.bellwakePutDocument(card, "text/plain", "profile/card"));
  ASSERT_TRUE(put.has_value());
  EXPECT_EQ(put->status, 201);
  EXPECT_TRUE(put->created);
  const auto mine = a.wait(ca.bellwakeGetDocument(a.peerId, "profile/card"));
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(mine->status, 200);
  EXPECT_EQ(mine->content, card);

  // Private until it is made public; then the other identity reads it.
  const auto before = b.wait(cb.bellwakeGetDocument(a.peerId, "profile/card"));
  // A 404 is still an answer, so the optional holds a value and the status tells the outcome; the
  // content is what is missing. Bob's view before and after the change of visibility is what shows
  // that the document starts out private.
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->status, 404);
  EXPECT_EQ(before->content, std::nullopt);
  const std::optional<std::int64_t> made = a.wait(ca.bellwakeSetDocumentVisibility("profile/card"));
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(*made, 200);
  const auto theirs = b.wait(cb.bellwakeGetDocument(a.peerId, "profile/card"));
  ASSERT_TRUE(theirs.has_value());
  EXPECT_EQ(theirs->status, 200);
  EXPECT_EQ(theirs->content, card);

  EXPECT_TRUE(a.wait(ca.bellwakeDeleteDocument("profile/card")));
  // Bob could read this document just before, so the 404 he gets now comes from the deletion and
  // not from a lack of access.
  const auto gone = b.wait(cb.bellwakeGetDocument(a.peerId, "profile/card"));
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->status, 404);
  EXPECT_EQ(gone->content, std::nullopt);

  // Both join the directory; a browse lists them on one last page; after
  // one leaves, only the other is listed.
  EXPECT_TRUE(a.wait(ca.joinDirectory(std::string("hello"), "Alice")));
  EXPECT_TRUE(b.wait(cb.joinDirectory(std::nullopt, "Bob")));
  const auto page = b.wait(cb.browseDirectory(std::nullopt, std::nullopt));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->nextCursor, std::nullopt);
  ASSERT_EQ(page->entries.size(), 2u);
  std::map<std::string, p2p_service::DirectoryEntryInfo> byPeer;
  // Entries are looked up by peer id because the test does not count on the order in which the
  // directory lists them. The counts are checked before `operator[]` is used, which would
  // otherwise quietly make an empty entry for a missing peer.
  for (const auto& e : page->entries) byPeer[e.peerId] = e;
  ASSERT_EQ(byPeer.count(a.peerId), 1u);
  EXPECT_EQ(byPeer[a.peerId].displayName, "Alice");
  EXPECT_EQ(byPeer[a.peerId].bio, std::optional<std::string>("hello"));
  ASSERT_EQ(byPeer.count(b.peerId), 1u);
  EXPECT_EQ(byPeer[b.peerId].displayName, "Bob");

  EXPECT_TRUE(a.wait(ca.leaveDirectory()));
  const auto after = b.wait(cb.browseDirectory(std::nullopt, std::nullopt));
  ASSERT_TRUE(after.has_value());
  ASSERT_EQ(after->entries.size(), 1u);
  EXPECT_EQ(after->entries[0].peerId, b.peerId);
}

TEST_F(OverFakeRelayTest, TheOwnerKeyPassTurnsPrivateKeyMailboxesIntoPublicAndClaimOnes) {
  Identity& a = make(alice, 1);
  a.up();
  TollamereP2PCoordinator& c = *a.coordinator;
  const PeerSessionFolders folders("test");
  // Both mailboxes start with the wrong type and without messages, so the pass has to put the type
  // right before it publishes. The app mailbox is left out on purpose, to have the pass create
  // that one from nothing.
  ASSERT_TRUE(a.wait(c.createBellwakeMailbox(folders.bundle, "private", 30)));
  ASSERT_TRUE(a.wait(c.createBellwakeMailbox(folders.oneTime, "private", 30)));
  // No app mailbox exists yet.
  EXPECT_EQ(a.wait(c.getBellwakeMailboxInfo(folders.app, "public")), std::nullopt);

  a.wait(a.ownerKeys->run());

  struct Case {
    std::string folder;
    std::string type;
    std::int64_t messages;
  };
  // What a first pass leaves behind: one bundle, a full stock of one-time keys and one app record.
  // The counts are compared twice below, as the service reports them and as the relay holds them.
  const Case cases[] = {
      {folders.bundle, "public", 1},
      {folders.oneTime, "claim", OwnerKeys::kClaimTarget},
      {folders.app, "public", 1},
  };
  for (const Case& k : cases) {
    const std::optional<ValueMap> info = a.wait(c.getBellwakeMailboxInfo(k.folder, k.type));
    ASSERT_TRUE(info.has_value()) << k.folder;
    EXPECT_EQ(info->find("mailboxType")->asText(), k.type) << k.folder;
    EXPECT_EQ(info->find("messageCount")->asInt(), k.messages) << k.folder;
    EXPECT_EQ(relay->mailbox(p2p::PeerId::fromText(a.peerId), k.folder).size(), static_cast<std::size_t>(k.messages))
        << k.folder;
  }
  EXPECT_EQ(a.guard->standing(), AppStanding::here);
  EXPECT_FALSE(a.guard->elsewhere().has_value());

  // A second pass finds the keys in place and publishes none again; only
  // the app record is written anew.
  const std::size_t submitted = relay->submissions();
  a.wait(a.ownerKeys->run());
  // One more submission in total, and the counts below show where it went: the bundle stays at 1,
  // the claim mailbox at its target, and the app mailbox grows from 1 to 2. The new record is
  // added beside the old one and does not replace it.
  EXPECT_EQ(relay->submissions(), submitted + 1);
  const p2p::PeerId me = p2p::PeerId::fromText(a.peerId);
  EXPECT_EQ(relay->mailbox(me, folders.bundle).size(), 1u);
  EXPECT_EQ(relay->mailbox(me, folders.oneTime).size(), static_cast<std::size_t>(OwnerKeys::kClaimTarget));
  EXPECT_EQ(relay->mailbox(me, folders.app).size(), 2u);
}

TEST_F(OverFakeRelayTest, APaymentMessageSealedByOneIdentityOpensAtTheOther) {
  Identity& a = make(alice, 1);
  Identity& b = make(bob, 2);
  a.up();
  b.up();
  const PeerSessionFolders folders("test");
  // Gives the failure of a seal that was refused, or none if it went through. Errors of another
  // type, such as the `StateError` of a wait that ran out, are not caught and end the test.
  auto sealFailure = [](Identity& from, const std::string& to) -> std::optional<PeerSessionFailure> {
    try {
      from.wait(from.payments->seal(to, crypto::Bytes{'p', 'a', 'y'}));
    } catch (const PeerSessionException& e) {
      return e.failure();
    }
    return std::nullopt;
  };

  // Alice has published nothing yet: Bob finds no bundle of hers, nor does
  // she of a peer the relay never saw.
  b.wait(b.ownerKeys->run());
  // Bob's seal to this same peer succeeds at the end of the test, once she has published. A
  // missing bundle must therefore not be remembered as a lasting property of the peer.
  EXPECT_EQ(sealFailure(b, a.peerId), PeerSessionFailure::noBundle);
  a.wait(a.ownerKeys->run());
  const std::string stranger = p2p::KeyPair::fromSeed(crypto::Bytes(32, 0x7e)).peerId().toText();
  EXPECT_EQ(sealFailure(a, stranger), PeerSessionFailure::noBundle);

  const crypto::Bytes message{'p', 'a', 'y', 'm', 'e', 'n', 't', ' ', '1'};
  const crypto::Bytes sealed = a.wait(a.payments->seal(b.peerId, message));
  EXPECT_TRUE(isPeerSessionMessage(sealed));
  // The seal claimed one key, and a claim takes the item out of the mailbox: 50 were stocked, 49
  // are left. The two refused seals above took nothing from Bob.
  EXPECT_EQ(relay->mailbox(p2p::PeerId::fromText(b.peerId), folders.oneTime).size(),
            static_cast<std::size_t>(OwnerKeys::kClaimTarget - 1));

  auto received = std::make_shared<std::vector<crypto::Bytes>>();
  const crypto::Bytes opened =
      b.wait(b.payments->open(a.peerId, sealed, [received](crypto::Bytes m) -> Future<void> {
        received->push_back(std::move(m));
        return makeReadyFuture();
      }));
  EXPECT_EQ(opened, message);
  // The plaintext reaches the caller twice, through the callback and as the result of `open`. The
  // callback must have run exactly once by the time `open` completes; a second run would mean the
  // same payment message handled twice.
  ASSERT_EQ(received->size(), 1u);
  EXPECT_EQ(received->front(), message);

  // And the other way, now that both have published.
  const crypto::Bytes back = b.wait(b.payments->seal(a.peerId, message));
  EXPECT_EQ(a.wait(a.payments->open(b.peerId, back, [](crypto::Bytes) -> Future<void> { return makeReadyFuture(); })),
            message);
}

TEST_F(OverFakeRelayTest, AnEmptyClaimMailboxSealsWithoutAOneTimeKeyAndNoLineHoldsKeyMaterial) {
  Identity& a = make(alice, 1);
  Identity& b = make(bob, 2);
  a.up();
  b.up();
  const PeerSessionFolders folders("test");
  a.wait(a.ownerKeys->run());
  b.wait(b.ownerKeys->run());
  // Bob's claim mailbox emptied: the seal goes on without a one-time key.
  ASSERT_TRUE(b.wait(b.coordinator->deleteBellwakeMailbox(folders.oneTime, "claim")));
  // Made again at once, so that the claim meets a mailbox of the right type with nothing in it, as
  // when the stock has been used up, and not a missing mailbox.
  ASSERT_TRUE(b.wait(b.coordinator->createBellwakeMailbox(folders.oneTime, "claim", 30)));

  const crypto::Bytes message{'l', 'a', 's', 't'};
  const crypto::Bytes sealed = a.wait(a.payments->seal(b.peerId, message));
  EXPECT_EQ(double_ratchet::PreKeyMessage::decode(sealed).oneTimePreKeyId, std::nullopt);
  EXPECT_EQ(b.wait(b.payments->open(a.peerId, sealed, [](crypto::Bytes) -> Future<void> { return makeReadyFuture(); })),
            message);

  // Neither the seeds, the identities' private keys nor any keychain value
  // shows in a line written on either side.
  std::vector<std::string> secrets;
  std::size_t keychainValues = 0;
  for (Identity* side : {&a, &b}) {
    const crypto::SecretBytes& dh = side->sessions->identityKeyPair().dhKeyPair().privateKey();
    // These bytes repeat the seeds given to `make` above, 1 for Alice and 2 for Bob. If those
    // change, this line must follow, or the search below looks for seeds nobody has.
    const crypto::Bytes seed(32, side == &a ? 1 : 2);
    for (const crypto::ByteView key : {dh.view(), crypto::ByteView(seed.data(), seed.size())}) {
      // Looks for the forms in which bytes usually end up in text. Alice's seed, for example, is
      // "01" 32 times over in hex.
      secrets.push_back(hexEncode(key));
      secrets.push_back(base64Encode(key));
    }
    for (const std::string& name : side->wait(side->store.listKeys("peer_sessions_"))) {
      const std::optional<crypto::SecretBytes> value = side->wait(side->store.getString(name));
      // Shorter values are left out because their encoded form could turn up in a line by chance:
      // two bytes make just four hex digits. From 16 bytes on, the hex form has at least 32 digits
      // and a match means something.
      if (value && value->size() >= 16) {
        ++keychainValues;
        secrets.push_back(hexEncode(value->view()));
        secrets.push_back(base64Encode(value->view()));
        // The raw bytes are searched for too, for values that are text already. The length is
        // passed along because a value may hold zero bytes, at which a plain C string would end.
        secrets.emplace_back(reinterpret_cast<const char*>(value->view().data()), value->size());
      }
    }
  }
  // Guards against an empty check: if the key prefix changed and no value were listed, the search
  // below would pass without having looked for any keychain secret.
  EXPECT_GT(keychainValues, 0u);
  std::vector<std::string> lines = console.lines();
  for (const std::string& m : logs.messages()) lines.push_back(m);
  for (Identity* side : {&a, &b}) {
    for (const std::string& l : side->log->snapshot()) lines.push_back(l);
  }
  for (const std::string& line : lines) {
    for (const std::string& secret : secrets) {
      ASSERT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST_F(OverFakeRelayTest, MailFromAnotherIdentityReachesTheInboxAndIsMarkedAndDeleted) {
  Identity& a = make(alice, 1);
  Identity& b = make(bob, 2);
  auto inbox = std::make_shared<p2p_service::testing::FakeP2PInbox>();
  // Set before the service starts, so that there is an inbox to take the first message that comes
  // in.
  a.coordinator->setInboxService(inbox);
  a.up();
  b.up();
  const p2p::PeerId me = p2p::PeerId::fromText(a.peerId);

  EXPECT_TRUE(b.wait(b.coordinator->bellwakeSendMessage("inbox", crypto::Bytes{9, 8, 7}, 1, a.peerId, true)));
  const auto stored = relay->mailbox(me, "inbox");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].message.senderPeerId.toText(), b.peerId);

  a.wait(a.coordinator->bellwakeRetrieveMessages("inbox"));
  // The retrieve call may complete before the messages have reached the inbox, so the test waits
  // for the inbox itself to fill.
  ASSERT_TRUE(a.waitFor([&] { return !inbox->received.empty(); }));
  ASSERT_EQ(inbox->received.size(), 1u);
  const std::string id = inbox->received[0];
  EXPECT_EQ(id, stored[0].message.messageId);

  EXPECT_TRUE(a.wait(a.coordinator->bellwakeMarkDelivered("inbox", {id})));
  // Nothing is waited for on this call, so its effect is watched at the relay instead, until the
  // mailbox is empty.
  a.coordinator->bellwakeDeleteMessages({id});
  EXPECT_TRUE(a.waitFor([&] { return relay->mailbox(me, "inbox").empty(); }));
}

TEST_F(OverFakeRelayTest, TwoSealsToOnePeerStartedTogetherEachTakeTheirOwnOneTimeKey) {
  Identity& a = make(alice, 1);
  Identity& b = make(bob, 2);
  a.up();
  b.up();
  a.wait(a.ownerKeys->run());
  b.wait(b.ownerKeys->run());
  const PeerSessionFolders folders("test");

  const crypto::Bytes first{'o', 'n', 'e'};
  const crypto::Bytes second{'t', 'w', 'o'};
  // Both seals are started before either is waited for, so they are under way at the same time.
  // Waiting for the first before starting the second would not show whether two claims can end up
  // with one key.
  Future<crypto::Bytes> sealingFirst = a.payments->seal(b.peerId, first);
  Future<crypto::Bytes> sealingSecond = a.payments->seal(b.peerId, second);
  const crypto::Bytes sealedFirst = a.wait(std::move(sealingFirst));
  const crypto::Bytes sealedSecond = a.wait(std::move(sealingSecond));
  const auto idOf = [](const crypto::Bytes& sealed) {
    return double_ratchet::PreKeyMessage::decode(sealed).oneTimePreKeyId;
  };
  ASSERT_TRUE(idOf(sealedFirst).has_value());
  ASSERT_TRUE(idOf(sealedSecond).has_value());
  // The two checks above are needed for this one to mean anything: an empty optional differs from
  // one that holds an id, so a seal that had gone without a key would pass here unnoticed. The
  // mailbox count confirms the result from the other side, with 50 less 2 leaving 48.
  EXPECT_NE(idOf(sealedFirst), idOf(sealedSecond));
  EXPECT_EQ(relay->mailbox(p2p::PeerId::fromText(b.peerId), folders.oneTime).size(),
            static_cast<std::size_t>(OwnerKeys::kClaimTarget - 2));

  // The second message opens at Bob.
  EXPECT_EQ(b.wait(b.payments->open(a.peerId, sealedSecond, [](crypto::Bytes) -> Future<void> {
              return makeReadyFuture();
            })),
            second);
}

TEST_F(OverFakeRelayTest, NothingIsSealedWhileAnotherAppsRecordIsTheLatest) {
  Identity& a = make(alice, 1);
  Identity& b = make(bob, 2);
  a.up();
  b.up();
  b.wait(b.ownerKeys->run());
  const PeerSessionFolders folders("test");
  const p2p::PeerId me = p2p::PeerId::fromText(a.peerId);
  // Alice's own owner-key pass has not run, so the record put in below is the only one in her app
  // mailbox and thus the latest.
  ASSERT_TRUE(a.wait(a.coordinator->createBellwakeMailbox(folders.app, "public", 30)));
  const DateTime now = loop->wallNow().toUtc();
  relay->store(relay::SFMessage("other-app-record", me, me, AppRecord{"tollamere", now}.encode(),
                                relay::MessagePriority::normal, now.millisecondsSinceEpoch() + 86'400'000, 0,
                                relay::SFMessageFlags{0}, now.millisecondsSinceEpoch(), folders.app));

  try {
    // The guard has not checked anything before this call, so the seal itself must have the record
    // read. It has to do so before it claims, because a claimed one-time key is gone from Bob's
    // mailbox even if the seal is then refused; his full stock below shows that order.
    a.wait(a.payments->seal(b.peerId, crypto::Bytes{'p'}));
    ADD_FAILURE() << "sealed while another app holds the identity";
  } catch (const PeerSessionException& e) {
    EXPECT_EQ(e.failure(), PeerSessionFailure::notHere);
  }
  EXPECT_EQ(a.guard->standing(), AppStanding::elsewhere);
  ASSERT_TRUE(a.guard->elsewhere().has_value());
  // Nothing was claimed from Bob.
  EXPECT_EQ(relay->mailbox(p2p::PeerId::fromText(b.peerId), folders.oneTime).size(),
            static_cast<std::size_t>(OwnerKeys::kClaimTarget));
}

TEST_F(OverFakeRelayTest, StockingTopsTheClaimMailboxUpWithinTheLocalLimit) {
  struct Case {
    const char* name;
    int held;
    int stored;
    int added;
    const char* line;
  };
  // The four cases mark out two limits. A mailbox with 25 items gets none, and with fewer it is
  // filled towards 50, but the local store may not pass 400 keys. So 10 held would call for 40
  // more, yet 390 stored leave room for 10; 0 held with an empty store gets all 50; 24 held is low
  // enough to stock, but 400 stored leave no room.
  const Case cases[] = {
      {"holding 25", 25, 0, 0, "claim mailbox held 25"},
      {"holding 10 with 390 stored", 10, 390, 10, "[OwnerKeys] Put 10 one-time pre-keys in the claim mailbox"},
      {"holding 0 with none stored", 0, 0, 50, "[OwnerKeys] Put 50 one-time pre-keys in the claim mailbox"},
      {"holding 24 with 400 stored", 24, 400, 0,
       "[OwnerKeys] Holding 400 one-time pre-keys already; none added until old ones go"},
  };
  const PeerSessionFolders folders("test");
  // A new seed for each case gives a new peer id, so the relay's mailboxes and the keychain start
  // out empty although the relay is shared by all four cases.
  std::uint8_t seed = 20;
  for (const Case& c : cases) {
    Identity& a = make(alice, seed++);
    a.up();
    ASSERT_TRUE(a.wait(a.coordinator->createBellwakeMailbox(folders.oneTime, "claim", 30))) << c.name;
    // One byte is enough as a payload here, because the pass goes by the number of items in the
    // mailbox; these are not real keys and could not be claimed with success.
    for (int i = 0; i < c.held; ++i) putOwn(a.peerId, folders.oneTime, crypto::Bytes{1});
    if (c.stored > 0) a.wait(a.sessions->preKeyStore()->addOneTimePreKeys(c.stored));
    // Clears what starting up has written, so that the expected line must come from the pass that
    // follows.
    console.clear();
    a.wait(a.ownerKeys->run());
    EXPECT_TRUE(consoleSaw(c.line)) << c.name;
    EXPECT_EQ(relay->mailbox(p2p::PeerId::fromText(a.peerId), folders.oneTime).size(),
              static_cast<std::size_t>(c.held + c.added))
        << c.name;
    // The local store counts separately from the mailbox: in the second case the mailbox goes from
    // 10 to 20 while the store goes from 390 to 400.
    EXPECT_EQ(a.wait(a.sessions->preKeyStore()->oneTimePreKeyCount()), c.stored + c.added) << c.name;
    alice.reset();
  }
}

TEST_F(OverFakeRelayTest, TheThirdOfFiftySendsFailingEndsStockingWithWhatWasSent) {
  Identity& a = make(alice, 1);
  a.up();
  const PeerSessionFolders folders("test");
  // A first pass sends the app record, the bundle, then the items.
  relay->refuseOneStoreAfter(2 + 2);
  // Four stores go through, the record, the bundle and two items, and the fifth, which is the
  // third item, is refused. The relay refuses just that one, so finding 2 items and not 49 shows
  // that the pass stops at the first failure instead of going on with the rest.
  a.wait(a.ownerKeys->run());
  EXPECT_TRUE(consoleSaw("[OwnerKeys] Put 2 one-time pre-keys in the claim mailbox"));
  EXPECT_EQ(relay->mailbox(p2p::PeerId::fromText(a.peerId), folders.oneTime).size(), 2u);
  // All 50 keys are in the local store though only 2 were sent. The private half has to be kept
  // before its public half goes out, since a message sealed to a key that was not stored could not
  // be opened.
  EXPECT_EQ(a.wait(a.sessions->preKeyStore()->oneTimePreKeyCount()), 50);
}

TEST_F(OverFakeRelayTest, TheSignedPreKeyIsKeptFor6Days23HoursAndRotatedAt7Days) {
  Identity& a = make(alice, 1);
  a.up();
  const PeerSessionFolders folders("test");
  const p2p::PeerId me = p2p::PeerId::fromText(a.peerId);
  a.wait(a.ownerKeys->run());
  ASSERT_EQ(relay->mailbox(me, folders.bundle).size(), 1u);
  struct Case {
    const char* name;
    Duration after;
    const char* line;
    std::size_t bundles;
    std::uint32_t newest;
  };
  // The steps add up: 6 days 23 hours are 167 hours, and the one hour of the second case makes
  // 168, which is 7 days exactly. At 167 hours key 1 is still in use; at 168 the pass makes key 2
  // and puts its bundle beside the old one, so the mailbox holds 2.
  const Case cases[] = {
      {"6 days 23 hours", Duration::hours(24 * 6 + 23), "[OwnerKeys] Done: signed pre-key 1, bundle already published", 1, 1},
      {"7 days", Duration::hours(1), "[OwnerKeys] Done: signed pre-key 2, bundle published", 2, 2},
  };
  for (const Case& c : cases) {
    loop->advance(c.after);
    console.clear();
    a.wait(a.ownerKeys->run());
    EXPECT_TRUE(consoleSaw(c.line)) << c.name;
    const auto bundles = relay->mailbox(me, folders.bundle);
    ASSERT_EQ(bundles.size(), c.bundles) << c.name;
    // The newest bundle is the last in the mailbox, and its id is read from the payload itself, so
    // the check does not depend on what the console line claims.
    EXPECT_EQ(dr::PreKeyBundle::decode(bundles.back().message.payload).signedPreKeyId(), c.newest) << c.name;
  }
  // The rotated bundle is the one another identity seals to.
  Identity& b = make(bob, 2);
  b.up();
  b.wait(b.ownerKeys->run());
  const crypto::Bytes sealed = b.wait(b.payments->seal(a.peerId, crypto::Bytes{'r'}));
  // Both bundles are still in Alice's mailbox, so this also shows that Bob takes id 2 over id 1.
  EXPECT_EQ(dr::PreKeyMessage::decode(sealed).signedPreKeyId, 2u);
  EXPECT_EQ(a.wait(a.payments->open(b.peerId, sealed, [](crypto::Bytes) -> Future<void> { return makeReadyFuture(); })),
            crypto::Bytes{'r'});
}

TEST_F(OverFakeRelayTest, TheNewestValidBundleInTheRelaysMailboxIsChosen) {
  Identity& a = make(alice, 1);
  Identity& b = make(bob, 2);
  a.up();
  b.up();
  a.wait(a.ownerKeys->run());
  b.wait(b.ownerKeys->run());
  const PeerSessionFolders folders("test");
  const dr::IdentityKeyPair& bobKeys = b.sessions->identityKeyPair();
  const auto stranger = dr::IdentityKeyPair::fromSeed(crypto::Bytes(32, 99));
  // Bundle 5 with Bob's identity key, its pre-key signed by another key.
  const dr::PreKeyBundle good = dr::PreKeyBundle::decode(bundleOf(bobKeys, 5));
  const dr::SignedPreKey other = dr::SignedPreKey::generate(stranger, 5, loop->wallNow());
  // The key and signature fit each other, but the signature is the stranger's while the bundle
  // names Bob. It has the highest id in its case, so a choice made by id alone, without checking
  // the signature, would take it.
  const crypto::Bytes badFive = dr::PreKeyBundle(good.identityKey(), 5, other.keyPair().publicKey(),
                                                 crypto::Bytes(other.signature().begin(), other.signature().end()))
                                    .encode();
  struct Case {
    const char* name;
    std::vector<crypto::Bytes> bundles;
    std::optional<std::uint32_t> chosen;  // none: badBundle
  };
  const Case cases[] = {
      {"3 then 5", {bundleOf(bobKeys, 3), bundleOf(bobKeys, 5)}, 5},
      {"3 then a badly signed 5", {bundleOf(bobKeys, 3), badFive}, 3},
      {"only bundles of another identity", {bundleOf(stranger, 1), bundleOf(stranger, 2)}, std::nullopt},
      {"only a badly signed 5", {badFive}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Removes the bundle Bob's own pass published and those of the case before, either of which
    // would be a valid choice and hide the result.
    emptyMailbox(b, folders.bundle, "public");
    for (const crypto::Bytes& bundle : c.bundles) putOwn(b.peerId, folders.bundle, bundle);
    if (c.chosen) {
      const dr::PreKeyBundle chosen = a.wait(verifiedBundleOf(a.peers, b.peerId, folders.bundle));
      EXPECT_EQ(chosen.signedPreKeyId(), *c.chosen) << c.name;
      continue;
    }
    try {
      a.wait(a.payments->seal(b.peerId, crypto::Bytes{'p'}));
      ADD_FAILURE() << c.name << ": sealed";
    } catch (const PeerSessionException& e) {
      // `badBundle` and not `noBundle`: the mailbox does hold bundles, but not one that Bob's key
      // has signed.
      EXPECT_EQ(e.failure(), PeerSessionFailure::badBundle) << c.name;
      EXPECT_EQ(e.message(), "no bundle of " + b.peerId + " is signed by its own key") << c.name;
    }
  }
}

TEST_F(OverFakeRelayTest, ASealWithoutAUsableOneTimeKeyStillOpens) {
  Identity& a = make(alice, 1);
  Identity& b = make(bob, 2);
  a.up();
  b.up();
  a.wait(a.ownerKeys->run());
  b.wait(b.ownerKeys->run());
  const PeerSessionFolders folders("test");
  const p2p::PeerId bobId = p2p::PeerId::fromText(b.peerId);
  const auto stranger = dr::IdentityKeyPair::fromSeed(crypto::Bytes(32, 98));
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* line;
    // The claim is answered only after the service stopped waiting.
    bool late;
  };
  const Case cases[] = {
      {"a claim answered after 40 s", [&] { relay->answerClaimsAfter(Duration::seconds(40)); },
       "[PaymentSessions] No one-time pre-key from ", true},
      {"an item signed by another identity",
       [&] {
         // Emptied first so that the claim cannot be given one of Bob's good keys; the item put in
         // next is the only one there.
         emptyMailbox(b, folders.oneTime, "claim");
         // The item is properly signed, but by the stranger. It therefore decodes without trouble
         // and is turned down only when its signature is checked against Bob's identity key.
         const OneTimeKeyItem item = a.wait(OneTimeKeyItem::sign(stranger, dr::OneTimePreKey::generate(7)));
         putOwn(b.peerId, folders.oneTime, item.encode());
       },
       "[PaymentSessions] A bad one-time pre-key from ", false},
  };
  for (const Case& c : cases) {
    // Takes back the delay a previous case may have set, so that the order of the cases does not
    // matter.
    relay->answerClaimsAfter(Duration());
    c.arrange();
    console.clear();
    // The first five characters of the case's name serve as the message, "a cla" and "an it", so
    // the two cases seal different texts.
    const crypto::Bytes message(c.name, c.name + 5);
    // Counted after the case is arranged: 50 in the first case, 1 in the second.
    const std::size_t stocked = relay->mailbox(bobId, folders.oneTime).size();
    const Duration asked = loop->now();
    Future<crypto::Bytes> sealing = a.payments->seal(b.peerId, message);
    if (c.late) {
      // Once the relay has taken the key and holds its answer back, the
      // clock may move: the service gives up on the claim after 30 s.
      ASSERT_TRUE(a.waitFor([&] { return relay->mailbox(bobId, folders.oneTime).size() + 1 == stocked; })) << c.name;
      // Runs the loop directly and not through `wait`, which would hold the clock until the seal
      // completes, while the seal completes only when the clock reaches the timeout. The limit of
      // 35 s lies between the 30 s timeout and the relay's 40 s, so a seal that finishes here did
      // not wait for the late answer.
      settleUntil(*loop, [&] { return sealing.isCompleted(); }, Duration::seconds(35));
      ASSERT_TRUE(sealing.isCompleted()) << c.name;
      EXPECT_GE(loop->now() - asked, Duration::seconds(30)) << c.name;
      // The late answer goes out, so the worker's next claim is not held
      // behind it.
      relay->answerClaimsAfter(Duration());
      // The seal ended about 30 s after it was asked for; 15 s more pass the 40 s mark at which
      // the held answer was due.
      settleFor(*loop, Duration::seconds(15));
    }
    const crypto::Bytes sealed = a.wait(std::move(sealing));
    EXPECT_EQ(dr::PreKeyMessage::decode(sealed).oneTimePreKeyId, std::nullopt) << c.name;
    EXPECT_TRUE(consoleSaw(std::string(c.line) + b.peerId + "; starting without one")) << c.name;
    EXPECT_EQ(b.wait(b.payments->open(a.peerId, sealed, [](crypto::Bytes) -> Future<void> { return makeReadyFuture(); })),
              message)
        << c.name;
  }
}

TEST_F(OverFakeRelayTest, AReadOfTheAppRecordTheRelayLeavesUnansweredEndsAfter30Seconds) {
  Identity& a = make(alice, 1);
  a.up();
  relay->answerAfter(Duration::seconds(60));
  // Counted before the check starts, because starting up may already have sent access requests of
  // its own.
  const std::size_t before = relay->accessRequests();
  const Duration asked = loop->now();
  Future<AppStanding> checking = a.guard->check();
  // Once the read has reached the relay, the clock may move.
  ASSERT_TRUE(a.waitFor([&] { return relay->accessRequests() > before; }));
  // As with the late claim, the clock must be free to move here, so `wait` is not used. The relay
  // answers after 60 s, which leaves the guard's own 30 s timeout as the one thing that can end
  // the check within 35 s.
  settleUntil(*loop, [&] { return checking.isCompleted(); }, Duration::seconds(35));
  ASSERT_TRUE(checking.isCompleted());
  EXPECT_GE(loop->now() - asked, Duration::seconds(30));
  // A read that fails does not make the check fail: it completes with a standing that says neither
  // here nor elsewhere.
  EXPECT_EQ(checking.get(), AppStanding::unchecked);
  EXPECT_TRUE(consoleSaw("[AppGuard] Could not read the app record: PeerSessionException(noAnswer): "
                         "the server did not answer"));
  // Nothing was written meanwhile; once the relay answers again, the
  // record is written.
  EXPECT_TRUE(relay->mailbox(p2p::PeerId::fromText(a.peerId), PeerSessionFolders("test").app).empty());
  relay->answerAfter(Duration());
  // About 30 s have gone by since the read, so 40 more bring the clock to 70 s, past the 60 s at
  // which the held answer was due. The next check then starts with nothing outstanding.
  settleFor(*loop, Duration::seconds(40));
  EXPECT_EQ(a.wait(a.guard->check()), AppStanding::here);
  EXPECT_EQ(relay->mailbox(p2p::PeerId::fromText(a.peerId), PeerSessionFolders("test").app).size(), 1u);
}

TEST_F(OverFakeRelayTest, PresenceTheRelayPublishesReachesTheServiceAndItsQueries) {
  // The relay's publish-subscribe service, on its host, before anyone
  // connects.
  const std::shared_ptr<p2p::KeyPair> serverKeys = p2p::seededKeyPair(kServerSeed);
  // A local object, and so destroyed before the fixture takes down the host it runs on. This is
  // why the test ends its use by hand at the bottom.
  p2p::GossipSub serverPubsub(*serverHost, *serverKeys);
  serverPubsub.start();
  relay->attachPubsub(serverPubsub);
  Identity& a = make(alice, 1, true);
  a.up();
  TollamereP2PCoordinator& c = *a.coordinator;
  const std::string contact = p2p::KeyPair::fromSeed(crypto::Bytes(32, 0x51)).peerId().toText();
  auto changes = std::make_shared<std::vector<std::shared_ptr<const p2p_worker::PresenceChangeEvent>>>();
  auto listening = c.presenceChanges().listen(
      [changes](const std::shared_ptr<const p2p_worker::PresenceChangeEvent>& e) { changes->push_back(e); });
  // Asked before the contact is tracked and before anything is published, so the later answers
  // must come from the relay's messages.
  EXPECT_EQ(a.wait(c.queryContactPresence(contact)), "unknown");

  c.trackContactPresence(contact, server.peerId);
  // Publishing reaches the worker once the relay knows it subscribed.
  const std::string topic = relay::presenceTopic(serverHost->peerId());
  // A message published before the relay has seen the worker's subscription would not be passed on
  // to it, and the waits below would run out.
  ASSERT_TRUE(a.waitFor([&] {
    for (const p2p::PeerId& peer : serverPubsub.topicPeers(topic)) {
      if (peer.toText() == a.peerId) return true;
    }
    return false;
  }));

  struct Case {
    const char* name;
    std::function<std::size_t()> publish;
    const char* state;
  };
  // The order matters: the heartbeat reports a change only because the first case has left the
  // contact online. It lists the server's own peer id and not the contact, and being left out is
  // what turns the contact offline.
  const Case cases[] = {
      {"an event naming the contact online",
       [&] { return relay->publishPresenceEvent({relay::PresenceChange({contact, relay::PresenceState::online, 120})}); },
       "online"},
      {"a heartbeat without the contact", [&] { return relay->publishHeartbeat({server.peerId}); }, "offline"},
  };
  for (const Case& k : cases) {
    // Taken before publishing, so that the wait is for a new change and cannot be met by the one
    // from the case before.
    const std::size_t before = changes->size();
    EXPECT_GT(k.publish(), 0u) << k.name;
    ASSERT_TRUE(a.waitFor([&] { return changes->size() > before; })) << k.name;
    EXPECT_EQ(changes->back()->contactPeerId, contact) << k.name;
    EXPECT_EQ(changes->back()->state, k.state) << k.name;
    // The state is checked both in the event and by asking the service, as the two must agree once
    // the change has been reported.
    EXPECT_EQ(a.wait(c.queryContactPresence(contact)), k.state) << k.name;
  }
  listening.cancel();
  // Alice would otherwise live on until the fixture's destructor, after `serverPubsub` has left
  // its scope. Taking her down here lets her worker leave while the service is still running.
  alice.reset();
  serverPubsub.stop();
}

}  // namespace
}  // namespace qm::app::peer_sessions
