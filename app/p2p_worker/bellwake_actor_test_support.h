/*
 * Runs the relay actor in one thread of control: the test drives a virtual event loop, so
 * commands, answers, network traffic and timers happen only while a helper runs that loop. A world
 * is built with its hosts already started, then needs a spawn, a create command and a start
 * command in that order before relay work can be tested. What the actor sends goes through a
 * callback into one vector, which the typed query helpers filter. With the scripted client, the
 * actor's client factory is replaced, so its calls end in recorded lists and prepared answers and
 * not in a loopback server. Identities come from repeated seed bytes, so keys and peer IDs are the
 * same in each run.
 */
#pragma once

// For the relay actor's tests: a world on the virtual clock with the
// worker's host and loopback relay servers on one in-memory network, the
// actor spawned in an actor system and everything it sends to the
// user-interface side recorded; and a scripted relay client for the cases a
// loopback server cannot produce.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/p2p_worker/bellwake_actor.h"
#include "app/p2p_worker/p2p_catalogue_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/p2p/gossipsub.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "platform/p2p/key_pair.h"
#include "platform/value/base64.h"
#include "relay/console_lines.h"
#include "relay/payload_encryptor.h"
#include "runtime/actor_system.h"
#include "testing/fake_relay_server.h"

namespace qm::app::p2p_worker::testing {

// The worker's identity seed byte; servers take 0x61, 0x62, ...
inline constexpr std::uint8_t kRelayOwnSeed = 0x51;
inline constexpr std::uint8_t kRelayFirstServerSeed = 0x61;

// An Ed25519 seed is 32 bytes, so another `size` gives a seed of the wrong length for tests of
// that case.
inline crypto::SecretBytes relaySeedOf(std::uint8_t byte, std::size_t size = 32) {
  const crypto::Bytes bytes(size, byte);
  return crypto::SecretBytes(crypto::ByteView(bytes.data(), bytes.size()));
}

// Builds the key as the world builds `ownKeys` and the server keys, so
// `relayPeerOf(kRelayOwnSeed)` is the ID of `ownKeys` and no world is needed to name a peer.
inline p2p::PeerId relayPeerOf(std::uint8_t seedByte) {
  return p2p::KeyPair::fromSeed(crypto::Bytes(32, seedByte)).peerId();
}

// Seals `payload` in the bound form for (recipient, folder, id), from the
// sender whose Ed25519 seed byte is given: what a peer puts in a mailbox.
inline crypto::Bytes relaySealFor(std::uint8_t senderSeed, const p2p::PeerId& recipient, const std::string& folder,
                                  const std::string& id, std::string_view payload) {
  // Two bytes, high byte first: 300 is written as 0x01 0x2C. A size above 65535 would lose its
  // upper bits, so fields must stay below that.
  auto put16 = [](crypto::Bytes& out, std::size_t n) {
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  };
  crypto::Bytes plain;
  // The order recipient, folder, id is part of the format. The length in front keeps neighbouring
  // fields apart: the folder "inbox" becomes 0x00 0x05 and its five characters. The payload added
  // after the loop has no length and runs to the end of the plaintext, so it has to come last.
  for (const std::string& field : {recipient.toText(), folder, id}) {
    put16(plain, field.size());
    plain.insert(plain.end(), field.begin(), field.end());
  }
  plain.insert(plain.end(), payload.begin(), payload.end());
  // The recipient's box key is computed from the peer ID alone, so no key has to be exchanged
  // first. The sender's seed goes through the matching conversion from Ed25519 to X25519; the
  // recipient opens the box with the sender's public key and its own secret key.
  const crypto::Bytes32 recipientPublic = relay::peerIdToX25519PublicKey(recipient);
  const crypto::NaclBox box(crypto::ByteView(recipientPublic.data(), 32),
                            relay::ed25519SeedToX25519(crypto::Bytes(32, senderSeed)));
  // A NaCl box takes a nonce of 24 bytes. It is constant here, so equal arguments give equal
  // sealed bytes and a test can compare them.
  const crypto::Bytes nonce(24, 0x33);
  // Layout of the result: 4 prefix bytes, the nonce from offset 4, the sealed box from offset 28.
  // The nonce travels in the clear because the recipient needs it to open the box.
  crypto::Bytes out = {0x42, 0x57, 0x45, 0x32};
  out.insert(out.end(), nonce.begin(), nonce.end());
  const crypto::Bytes sealed = box.seal(plain, nonce);
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

// Copies by length, so zero bytes inside the text are kept and no terminator is added.
inline crypto::Bytes relayBytes(std::string_view text) { return crypto::Bytes(text.begin(), text.end()); }

// A message in `folder` of `recipient`'s mailbox from the peer of
// `senderSeed`, with the given flags.
inline relay::SFMessage relayMessage(const std::string& id, const p2p::PeerId& recipient, std::uint8_t senderSeed,
                                     crypto::Bytes payload, const std::string& folder = "inbox",
                                     std::int64_t flags = 0,
                                     relay::MessagePriority priority = relay::MessagePriority::normal) {
  // The payload is stored as given, not sealed here. For a message whose seal fits its envelope,
  // pass `relaySealFor` the same sender seed, recipient, folder and id as this function; a
  // difference in one of them is how to make a mismatched message. The times are constants and do
  // not follow the virtual clock.
  return relay::SFMessage(id, recipient, relayPeerOf(senderSeed), std::move(payload), priority,
                          /*expiry*/ 4'102'444'800'000, 0, relay::SFMessageFlags{flags}, 1'767'225'600'000, folder);
}

// The relay client of the cases a loopback server cannot give: every call
// is noted, and answered by the function set for it (or fails with "not
// scripted").
class ScriptedRelayClient final : public RelayClient {
 public:
  // Keeps the configuration it was made with, so a test can read through `config()` what the actor
  // passed to its client factory.
  explicit ScriptedRelayClient(relay::SFClientConfig config) : config_(std::move(config)) {}

  // Null because no `SFClient` stands behind this class.
  std::shared_ptr<relay::SFClient> sfClient() const override { return nullptr; }
  const relay::SFClientConfig& config() const override { return config_; }
  p2p::GossipSub* pubSub() const override { return pubSubService; }
  Future<void> start() override {
    // Counted before the failure check, so a failed start is counted too. The error arrives in the
    // returned future and is not thrown from the call.
    ++starts;
    if (failStart) return makeFailedFuture<void>(std::make_exception_ptr(StateError(*failStart)));
    return makeReadyFuture();
  }
  Future<void> stop() override {
    // Same order as in `start()`: a stop that fails still adds one.
    ++stops;
    if (failStop) return makeFailedFuture<void>(std::make_exception_ptr(StateError(*failStop)));
    return makeReadyFuture();
  }
  void registerServerAddress(const p2p::PeerId& server, const p2p::Multiaddr& address) override {
    // Kept as text in call order, with repeats, so a test can compare the whole list and notice a
    // second registration.
    registered.emplace_back(server.toText(), address.toText());
  }
  void registerPrivateNotificationHandler() override { ++notificationHandlers; }
  BroadcastStream<relay::MailboxNotification> notifications() const override { return notificationsOut.stream(); }
  std::optional<BroadcastStream<relay::PresenceChange>> contactPresenceChanges() const override {
    // Without `presenceOut` the client reports that it has no presence stream at all, which
    // differs from a stream that stays silent. Fill `presenceOut` before the actor asks, since a
    // caller that already got nullopt holds no stream to hear from.
    if (!presenceOut) return std::nullopt;
    return presenceOut->stream();
  }

  Future<relay::SendResult> sendMessage(std::optional<std::string>, crypto::Bytes, bool, relay::MessagePriority,
                                        p2p::PeerId) override {
    return unscripted<relay::SendResult>("sendMessage");
  }
  Future<std::vector<relay::SFMessage>> retrieveMessages(relay::RetrieveOptions options) override {
    // The copy must be taken before `options` is moved into the script below. It is also taken
    // when no script is set, in which case the answer is an empty list and not an error.
    retrieves.push_back(options);
    if (!onRetrieve) return makeReadyFuture(std::vector<relay::SFMessage>{});
    return onRetrieve(std::move(options));
  }
  Future<std::optional<relay::SFMessage>> claimMessage(std::string, p2p::PeerId) override {
    return unscripted<std::optional<relay::SFMessage>>("claimMessage");
  }
  Future<std::optional<relay::MarkDeliveredAck>> markMessagesDelivered(std::vector<std::string>,
                                                                       std::optional<std::string>) override {
    return unscripted<std::optional<relay::MarkDeliveredAck>>("markMessagesDelivered");
  }
  Future<std::optional<relay::DeleteMessagesAck>> deleteMessages(std::vector<std::string> ids) override {
    // One entry for each call, holding the whole batch, so a test can tell one call with two ids
    // from two calls with one id each.
    deletions.push_back(std::move(ids));
    // The call succeeds but carries no acknowledgement: an empty optional inside a completed
    // future, not a failed one.
    return makeReadyFuture(std::optional<relay::DeleteMessagesAck>{});
  }
  Future<std::optional<relay::ExpungeAck>> expungeMessages(std::optional<std::string>) override {
    return unscripted<std::optional<relay::ExpungeAck>>("expungeMessages");
  }
  Future<void> createMailbox(std::string, relay::MailboxLimits, relay::MailboxType) override {
    return unscripted<void>("createMailbox");
  }
  Future<void> deleteMailbox(std::string, relay::MailboxType) override { return unscripted<void>("deleteMailbox"); }
  Future<std::vector<relay::MailboxInfo>> listMailboxes() override {
    return unscripted<std::vector<relay::MailboxInfo>>("listMailboxes");
  }
  Future<relay::MailboxInfo> getMailboxInfo(std::string, relay::MailboxType) override {
    return unscripted<relay::MailboxInfo>("getMailboxInfo");
  }
  Future<void> updateMailboxConfig(std::string, relay::MailboxLimits, relay::MailboxType) override {
    return unscripted<void>("updateMailboxConfig");
  }
  Future<void> grantAccess(relay::AccessMode, std::string, p2p::PeerId, relay::MailboxType) override {
    return unscripted<void>("grantAccess");
  }
  Future<void> revokeAccess(std::string, p2p::PeerId, relay::MailboxType) override {
    return unscripted<void>("revokeAccess");
  }
  Future<std::vector<relay::ACLEntry>> listACL(std::string, relay::MailboxType) override {
    return unscripted<std::vector<relay::ACLEntry>>("listACL");
  }
  Future<std::optional<relay::DocumentMetadata>> headDocument(p2p::PeerId, std::string) override {
    return unscripted<std::optional<relay::DocumentMetadata>>("headDocument");
  }
  Future<std::optional<relay::DocumentResponse>> getDocument(p2p::PeerId, std::string,
                                                             std::optional<std::string>) override {
    return unscripted<std::optional<relay::DocumentResponse>>("getDocument");
  }
  Future<std::optional<relay::DocumentPutResponse>> putDocument(crypto::Bytes, std::string, std::optional<std::string>,
                                                                std::string,
                                                                std::optional<relay::DocumentVisibility>) override {
    return unscripted<std::optional<relay::DocumentPutResponse>>("putDocument");
  }
  // Fails the future and does not answer false, so an unprepared call cannot be taken for a
  // refusal by the server.
  Future<bool> deleteDocument(std::string) override { return unscripted<bool>("deleteDocument"); }
  Future<std::optional<std::vector<relay::DocumentInfo>>> listDocuments(p2p::PeerId) override {
    return unscripted<std::optional<std::vector<relay::DocumentInfo>>>("listDocuments");
  }
  Future<std::optional<relay::DocumentFrameResponse>> setDocumentVisibility(std::string,
                                                                            relay::DocumentVisibility) override {
    return unscripted<std::optional<relay::DocumentFrameResponse>>("setDocumentVisibility");
  }
  Future<bool> joinDirectory(std::string, std::optional<std::string>, std::optional<ValueMap>) override {
    return unscripted<bool>("joinDirectory");
  }
  Future<bool> leaveDirectory() override { return unscripted<bool>("leaveDirectory"); }
  Future<std::optional<relay::DirectoryBrowseResult>> browseDirectory(std::optional<std::string>, std::int64_t,
                                                                      std::optional<std::string>) override {
    return unscripted<std::optional<relay::DirectoryBrowseResult>>("browseDirectory");
  }
  Future<std::optional<relay::FeedInfo>> createFeed(std::string, std::optional<std::string>,
                                                    std::optional<std::string>, bool) override {
    return unscripted<std::optional<relay::FeedInfo>>("createFeed");
  }
  Future<std::optional<relay::FeedAppendResult>> appendFeedEntry(crypto::Bytes, std::string,
                                                                 std::optional<std::string>,
                                                                 std::optional<p2p::PeerId>) override {
    return unscripted<std::optional<relay::FeedAppendResult>>("appendFeedEntry");
  }
  Future<std::optional<relay::FeedEntriesResult>> getFeedEntries(p2p::PeerId, std::string, std::optional<std::int64_t>,
                                                                 std::optional<std::int64_t>,
                                                                 std::optional<std::int64_t>,
                                                                 std::optional<std::string>) override {
    return unscripted<std::optional<relay::FeedEntriesResult>>("getFeedEntries");
  }
  Future<std::optional<relay::BatchFeedEntriesResult>> batchGetFeedEntries(ValueList) override {
    return unscripted<std::optional<relay::BatchFeedEntriesResult>>("batchGetFeedEntries");
  }
  void trackContactPresence(const p2p::PeerId& contact, const p2p::PeerId& server) override {
    // The contact comes first and the server second. Both are peer IDs in text form, so swapping
    // them would still compile.
    tracked.emplace_back(contact.toText(), server.toText());
  }
  void untrackContactPresence(const p2p::PeerId& contact) override { untracked.push_back(contact.toText()); }
  // Does not look at `tracked`: the status stays unknown even for a contact being tracked.
  std::optional<relay::PresenceStatus> getContactPresence(const p2p::PeerId&) override { return std::nullopt; }

  // The scripts and what was asked.
  std::function<Future<std::vector<relay::SFMessage>>(relay::RetrieveOptions)> onRetrieve;
  // Being set is what causes the failure, and the text becomes the error's message; an empty
  // string still fails. Reset it to let a later start succeed.
  std::optional<std::string> failStart;
  std::optional<std::string> failStop;
  // Not owned. The test keeps the object alive for as long as the actor may ask for it.
  p2p::GossipSub* pubSubService = nullptr;
  StreamController<relay::MailboxNotification> notificationsOut;
  // Optional so that a test chooses between a client with presence and one without; emplace it to
  // get the first kind.
  std::optional<StreamController<relay::PresenceChange>> presenceOut;
  std::vector<relay::RetrieveOptions> retrieves;
  std::vector<std::vector<std::string>> deletions;
  std::vector<std::pair<std::string, std::string>> registered;
  std::vector<std::pair<std::string, std::string>> tracked;
  std::vector<std::string> untracked;
  int starts = 0;
  int stops = 0;
  int notificationHandlers = 0;

 private:
  // `T` only gives the future its type. The error names the call, such as "claimMessage is not
  // scripted", which shows in a failing test what the actor asked for.
  template <class T>
  static Future<T> unscripted(const char* what) {
    return makeFailedFuture<T>(std::make_exception_ptr(StateError(std::string(what) + " is not scripted")));
  }
  relay::SFClientConfig config_;
};

// The worker's host, `servers` loopback relay servers (each on its own host)
// and, when asked, publish-subscribe on every host; the actor spawned under
// its name, its sends recorded.
struct RelayActorWorld {
  // Members are destroyed in reverse order, so the publish-subscribe service and the relay go
  // before the host they were built on. Each is held by pointer, so moving a `Server` into the
  // vector, or the vector growing, leaves the addresses of the host and the others unchanged.
  struct Server {
    std::shared_ptr<p2p::Host> host;
    std::shared_ptr<p2p::KeyPair> keys;
    std::unique_ptr<qm::testing::FakeRelayServer> relay;
    std::unique_ptr<p2p::GossipSub> pubSub;
  };

  explicit RelayActorWorld(int serverCount = 1, bool withPubSub = false) {
    registerP2PIsolateMessageTypes();
    ownKeys = std::make_shared<p2p::KeyPair>(p2p::KeyPair::fromSeed(crypto::Bytes(32, kRelayOwnSeed)));
    host = std::make_shared<p2p::Host>(p2p::memoryHostOptions(*network, kRelayOwnSeed));
    // The host must be up before `serverInfos()` or a command uses it, so the constructor runs the
    // loop until the start has finished. The servers' hosts are treated the same way below.
    loop->runUntilComplete(host->start());
    if (withPubSub) {
      pubSub = std::make_shared<p2p::GossipSub>(*host, *ownKeys);
      pubSub->start();
    }
    for (int i = 0; i < serverCount; ++i) {
      // Server 0 gets 0x61 and server 1 gets 0x62, so each has its own identity on the shared
      // network. The sum is an int, hence the cast.
      const auto seed = static_cast<std::uint8_t>(kRelayFirstServerSeed + i);
      Server s;
      s.keys = std::make_shared<p2p::KeyPair>(p2p::KeyPair::fromSeed(crypto::Bytes(32, seed)));
      s.host = std::make_shared<p2p::Host>(p2p::memoryHostOptions(*network, seed));
      loop->runUntilComplete(s.host->start());
      s.relay = std::make_unique<qm::testing::FakeRelayServer>(*s.host);
      if (withPubSub) {
        s.pubSub = std::make_unique<p2p::GossipSub>(*s.host, *s.keys);
        s.pubSub->start();
        // The relay is given the service of its own host, already started.
        s.relay->attachPubsub(*s.pubSub);
      }
      servers.push_back(std::move(s));
    }
  }

  ~RelayActorWorld() {
    // The actor goes first, while the hosts and relays still exist, because stopping it may still
    // use them. The loop then runs until idle to finish queued work before the last references are
    // dropped.
    loop->runUntilComplete(system->shutdown());
    loop->runUntilIdle();
    system.reset();
    ref.reset();
    actor.reset();
    loop->runUntilIdle();
    for (Server& s : servers) {
      // On each host the services stop before the host does, and the relay is destroyed in between
      // because it was built on that host.
      if (s.pubSub) s.pubSub->stop();
      s.relay.reset();
      s.host->stop();
    }
    if (pubSub) pubSub->stop();
    host->stop();
    // Lets work queued by the stops run while the loop and the members it may touch are still
    // there.
    loop->runUntilIdle();
  }

  std::string ownPeerId() const { return host->peerId().toText(); }
  std::string serverPeerId(std::size_t i = 0) const { return servers.at(i).host->peerId().toText(); }
  qm::testing::FakeRelayServer& server(std::size_t i = 0) { return *servers.at(i).relay; }

  SendToMain sendToMain() {
    // Captures `this`, so the world has to outlive the actor; the destructor sees to that by
    // shutting the system down first. Messages are appended in the order they are sent.
    return [this](P2PMessagePtr message) { sent.push_back(std::move(message)); };
  }

  // Spawns the actor; `scripted` makes the scripted client its client.
  void spawn(BellwakeActorSettings settings = {}) {
    auto send = sendToMain();
    // The factory has to return the base type `runtime::Actor`, so this shared slot carries the
    // concrete actor out to `spawn()`. It lives on the heap because the factory may be kept after
    // this function returns.
    auto made = std::make_shared<std::shared_ptr<BellwakeActor>>();
    auto factory = [send, settings, made]() -> std::shared_ptr<runtime::Actor> {
      *made = std::make_shared<BellwakeActor>(send, settings);
      return *made;
    };
    // The slot is read only after the spawn has completed, when the factory has run. `actor` is a
    // copy of the pointer, so if the factory ran again `actor` would still be the first instance.
    ref = loop->runUntilComplete(system->spawn(BellwakeActor::kName, factory));
    actor = *made;
  }
  void spawnScripted() {
    BellwakeActorSettings settings;
    // `scripted` stays null until the actor calls this factory, and a later call replaces it. The
    // encryptor, host and publish-subscribe service are ignored, so the scripted client touches no
    // network.
    settings.clientFactory = [this](relay::SFClientConfig config, std::shared_ptr<const relay::PayloadEncryptor>,
                                    std::shared_ptr<p2p::Host>, std::shared_ptr<p2p::GossipSub>) {
      scripted = std::make_shared<ScriptedRelayClient>(std::move(config));
      return scripted;
    };
    spawn(std::move(settings));
  }

  std::vector<BellwakeServerInfo> serverInfos() const {
    std::vector<BellwakeServerInfo> out;
    for (std::size_t i = 0; i < servers.size(); ++i) {
      // Priorities count up from 1 in server order: server 0 has 1, server 1 has 2. The address
      // comes from a running host, and `at(0)` throws if the host listens nowhere.
      out.push_back(BellwakeServerInfo{.peerId = serverPeerId(i),
                                       .address = servers[i].host->listenAddresses().at(0).toText(),
                                       .priority = static_cast<std::int64_t>(i + 1)});
    }
    return out;
  }

  std::shared_ptr<internal::CreateBellwakeClientCommand> createCommand() const {
    // The seed is the one behind `ownKeys`, so the client's identity is the worker's own. `pubSub`
    // is null in a world made without publish-subscribe.
    return std::make_shared<internal::CreateBellwakeClientCommand>(
        host, pubSub, serverInfos(), Duration::seconds(5), Duration::seconds(5), Duration::minutes(5), false,
        relaySeedOf(kRelayOwnSeed));
  }

  // Asks and waits for the answer (30 seconds at most, as the coordinator
  // does).
  runtime::MessagePtr ask(runtime::MessagePtr message) {
    // The 30 seconds are virtual, so a timeout costs no real waiting. `ref` must be set, which
    // means after `spawn()` or `spawnScripted()`.
    return loop->runUntilComplete(ref->ask(std::move(message), Duration::seconds(30)));
  }
  std::shared_ptr<const internal::BellwakeClientCreatedResponse> create(
      std::shared_ptr<internal::CreateBellwakeClientCommand> command = nullptr) {
    // A null command stands for the default one. The result is null when the actor answers with a
    // different message type.
    return std::dynamic_pointer_cast<const internal::BellwakeClientCreatedResponse>(
        ask(command ? command : createCommand()));
  }
  std::shared_ptr<const internal::BellwakeClientStartedResponse> start() {
    return std::dynamic_pointer_cast<const internal::BellwakeClientStartedResponse>(
        ask(std::make_shared<internal::StartBellwakeClientCommand>()));
  }
  // Spawned, created and started with the real relay client.
  void ready() {
    // The ASSERT macros need a function returning void, and a failure leaves only this function,
    // not the calling test. A test that must not continue can check `HasFatalFailure()`.
    spawn();
    ASSERT_TRUE(create()->success);
    ASSERT_TRUE(start()->success);
    // Drops what creation and start produced, so `sent` and the helpers reading it cover only what
    // the test causes afterwards.
    sent.clear();
  }
  void readyScripted() {
    // The client has already been started when this returns. To script a failing start, call
    // `spawnScripted()` and `create()`, set `failStart` on `scripted`, then call `start()`.
    spawnScripted();
    ASSERT_TRUE(create()->success);
    ASSERT_TRUE(start()->success);
    sent.clear();
  }

  // Tells the actor and lets everything that follows run (no time passes).
  void tell(runtime::MessagePtr message) {
    ref->tell(std::move(message));
    // Work waiting on a timer stays pending; move the clock with `loop->advance` to reach it.
    loop->runUntilIdle();
  }
  void stopActor() {
    // `ref` and `actor` are kept, so a test can still inspect the stopped actor. The system itself
    // runs on until the destructor.
    loop->runUntilComplete(system->stop(ref));
    loop->runUntilIdle();
  }

  template <class T>
  std::vector<std::shared_ptr<const T>> sentOf() const {
    // Keeps the order of sending. The cast also accepts types derived from `T`.
    std::vector<std::shared_ptr<const T>> out;
    for (const P2PMessagePtr& m : sent) {
      if (auto t = std::dynamic_pointer_cast<const T>(m)) out.push_back(std::move(t));
    }
    return out;
  }
  template <class T>
  std::shared_ptr<const T> only() const {
    const auto all = sentOf<T>();
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failed count the result is null for no message, or the first of several.
    EXPECT_EQ(all.size(), 1u) << "messages of " << T::kType << " sent";
    return all.empty() ? nullptr : all.front();
  }
  // The status events sent, each "<status>: <message>".
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    // An event without a message still gets the separator: the status "x" gives "x: ".
    for (const auto& s : sentOf<BellwakeStatusEvent>()) out.push_back(s->status + ": " + s->message.value_or(""));
    return out;
  }
  bool logged(std::string_view line) const {
    for (const std::string& m : logs.messages()) {
      // Compares the whole line; part of a message does not match.
      if (m == line) return true;
    }
    return false;
  }
  std::size_t loggedCount(std::string_view line) const {
    std::size_t n = 0;
    // Reads as `n += ((m == line) ? 1 : 0)`.
    for (const std::string& m : logs.messages()) n += m == line ? 1 : 0;
    return n;
  }
  bool loggedAt(Level level, std::string_view line) const {
    for (const LogRecord& r : logs.records()) {
      if (r.level == level && r.message == line) return true;
    }
    return false;
  }
  // Lets publish-subscribe meshes form between the hosts that are connected.
  void settleMeshes() { loop->advance(Duration::seconds(3)); }

  // Declared first, so it is destroyed last, after the members that may have work on it. The fixed
  // start time makes timestamps taken from this clock repeatable.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2026, 3, 4, 5, 6, 7, 123));
  std::shared_ptr<p2p::InMemoryNetwork> network = p2p::InMemoryNetwork::create();
  LogCapture logs;
  std::vector<std::string> consoleLines;
  // Must come after `consoleLines`, which its callback writes to: this order has the callback
  // removed before the vector is destroyed.
  relay::ScopedConsoleLines console{[this](const std::string& line) { consoleLines.push_back(line); }};
  std::vector<P2PMessagePtr> sent;
  // Optional so that the destructor can destroy the system early, ahead of the hosts, while
  // `in_place` builds it together with the world.
  std::optional<runtime::LocalActorSystem> system{std::in_place};
  std::shared_ptr<p2p::KeyPair> ownKeys;
  std::shared_ptr<p2p::Host> host;
  std::shared_ptr<p2p::GossipSub> pubSub;
  std::vector<Server> servers;
  // Null until a spawn; `ask`, `tell` and `stopActor` depend on it.
  runtime::ActorRefPtr ref;
  std::shared_ptr<BellwakeActor> actor;
  // Shared with the actor, so its recorded calls can still be read after the actor has stopped.
  std::shared_ptr<ScriptedRelayClient> scripted;
};

}  // namespace qm::app::p2p_worker::testing
