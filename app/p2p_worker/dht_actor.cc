/*
 * Drives a Kademlia client from actor messages. onMessage hands a message to its handler through a
 * table; the client must be created, then started, before a question reaches the DHT. The handlers
 * share dht_, host_, bootstrapPeers_ and started_, and running() is the gate the three question
 * handlers check first. Creation, start, stop and peer lookup answer the sender, while the find
 * commands report through sendToMain_. Handlers that call the client catch its exceptions and turn
 * them into an answer or a status event, so a failed question does not end the actor.
 */
#include "app/p2p_worker/dht_actor.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/models/error_classifier.h"
#include "platform/async/stream.h"
#include "platform/crypto/hash.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/log/stack_trace.h"
#include "platform/p2p/host.h"
#include "platform/p2p/kad_dht.h"
#include "platform/p2p/multiaddr.h"
#include "platform/p2p/peer_id.h"
#include "runtime/message_dispatch.h"

namespace qm::app::p2p_worker {
namespace {

Logger& dhtLog() { return Logger::get("DHTActor"); }
void dhtInfo(const std::string& line) { dhtLog().info("[DHTActor] " + line); }
// A failure line, then the stack where it was met as a line of its own;
// no stack for the network not answering (an offline machine), which is
// expected and says all in its line.
void dhtFailure(const std::string& line) {
  dhtInfo(line);
  // The classifier sees only the text of the line, so rewording a failure can change whether its
  // stack is logged.
  if (app::ErrorClassifier::classify(line) != app::ErrorCode::chainServiceUnreachable) dhtLog().info(currentStackTrace());
}

std::vector<std::string> dhtAddressTexts(const std::vector<p2p::Multiaddr>& addresses) {
  std::vector<std::string> out;
  out.reserve(addresses.size());
  for (const p2p::Multiaddr& a : addresses) out.push_back(a.toText());
  return out;
}

// Puts the separator between items only: "a" and "b" with ", " give "a, b", one item stands alone,
// and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// A bootstrap entry: a multiaddress ending in the peer's "/p2p/" id.
p2p::PeerRecord bootstrapRecord(const std::string& entry) {
  const p2p::Multiaddr address = p2p::Multiaddr::fromText(entry);
  const std::optional<p2p::PeerId> peer = address.peerId();
  // One entry without an id fails the whole creation, because handleCreateDHT converts the entries
  // before it replaces the client.
  if (!peer) throw FormatError("Bootstrap address has no peer id: " + entry);
  return p2p::PeerRecord{*peer, {address.withoutPeerId()}};
}

// Borrows the search, which must stay alive until the returned future is done. An empty result
// marks the end of the search.
Future<std::optional<p2p::PeerRecord>> nextProvider(qm::Stream<p2p::PeerRecord>& search) {
  co_return co_await search.next();
}

}  // namespace

p2p::KadSettings dhtClientSettings() {
  p2p::KadSettings settings;
  settings.clientMode = true;
  settings.k = 20;
  settings.alpha = 6;
  settings.beta = 3;
  // With the values below the waits are 200, 300, 450 and 675 ms, 1.625 s in all; the 5 s cap
  // would first bite at a ninth wait.
  settings.maxRetries = 4;
  settings.retryDelay = Duration::milliseconds(200);
  settings.retryFactor = 1.5;
  settings.retryDelayCap = Duration::seconds(5);
  settings.dropLoopback = true;
  return settings;
}

DHTActor::DHTActor(SendToMain sendToMain) : DHTActor(std::move(sendToMain), dhtClientSettings()) {}

DHTActor::DHTActor(SendToMain sendToMain, p2p::KadSettings settings)
    : sendToMain_(std::move(sendToMain)), settings_(std::make_unique<p2p::KadSettings>(std::move(settings))) {}

// Defined here because the header only forward-declares KadDht and KadSettings, and a unique_ptr
// needs the complete type to delete its object.
DHTActor::~DHTActor() = default;

Future<void> DHTActor::preStart() {
  dhtInfo("DHT actor started in P2P isolate");
  return makeReadyFuture();
}

Future<void> DHTActor::postStop() {
  // The client is not closed: the host under it lives until the worker ends.
  dhtInfo("🛑 DHT actor stopped");
  return makeReadyFuture();
}

// The name is hashed byte for byte, so a different case or a trailing space gives a different key
// and finds other providers.
crypto::Bytes DHTActor::serviceNameToCid(std::string_view serviceName) {
  const crypto::Bytes32 digest =
      crypto::sha256(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(serviceName.data()), serviceName.size()));
  // Version 1, codec sha2-256, then the multihash: sha2-256, 32 bytes.
  crypto::Bytes cid(4 + digest.size());
  cid[0] = 0x01;
  cid[1] = 0x12;
  cid[2] = 0x12;
  // 0x20 is 32, the digest's length, which makes the whole CID 4 + 32 = 36 bytes.
  cid[3] = 0x20;
  std::copy(digest.begin(), digest.end(), cid.begin() + 4);
  return cid;
}

Future<void> DHTActor::onMessage(runtime::MessagePtr message) {
  using Table = runtime::MessageTable<Future<void>(DHTActor&, runtime::ActorRefPtr)>;
  // Built once, on the first message, and shared by all actors of this class; that is why the
  // actor is passed to dispatch as an argument.
  static const Table table = Table(runtime::UnknownMessage::ignored)
                                 .on<internal::CreateDHTCommand>(&DHTActor::handleCreateDHT)
                                 .on<internal::StartDHTCommand>(&DHTActor::handleStartDHT)
                                 .on<internal::StopDHTCommand>(&DHTActor::handleStopDHT)
                                 .on<internal::LookupPeerRequest>(&DHTActor::handleLookupPeer)
                                 .on<FindPeerCommand>(&DHTActor::handleFindPeer)
                                 .on<DHTFindProvidersCommand>(&DHTActor::handleDHTFindProvidersCommand)
                                 .otherwise([](DHTActor&, runtime::ActorRefPtr, const runtime::Message& m) {
                                   dhtInfo("Unknown message type: " + m.typeName());
                                   return makeReadyFuture();
                                 });
  // A null message is dropped before its type name is read for the log.
  if (!message) co_return;
  dhtInfo("📨 Received message: " + message->typeName());
  // Taken before the first suspension and passed down, so no handler has to ask the context for
  // the sender after an await.
  runtime::ActorRefPtr replyTo = context().sender();
  std::string failure;
  try {
    co_await table.dispatch(*this, std::move(replyTo), *message);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  // Nothing is sent from here: a handler with a waiting asker has to reply to its own failures, or
  // the asker hears nothing.
  if (!failure.empty()) dhtFailure("❌ Error handling message: " + failure);
}

void DHTActor::statusError(std::string message) {
  sendToMain_(std::make_shared<P2PStatusEvent>(P2PStatusKeys{.status = std::string(p2p_status::kError),
                                                             .message = std::move(message)}));
}

// Everything that can fail in building the client comes before the members change. A null host or
// a bad bootstrap entry therefore gives a failed reply and leaves an earlier client, its host and
// its started state as they were.
Future<void> DHTActor::handleCreateDHT(runtime::ActorRefPtr replyTo,
                                       std::shared_ptr<const internal::CreateDHTCommand> command) {
  dhtInfo("🚀 Creating DHT...");
  dhtInfo("📍 Bootstrap peers: " + std::to_string(command->bootstrapPeers.size()) + " provided");
  if (!command->bootstrapPeers.empty()) {
    dhtInfo("📍 Bootstrap peer addresses:");
    for (const std::string& entry : command->bootstrapPeers) dhtInfo("   - " + entry);
  }
  runtime::MessagePtr reply;
  try {
    if (!command->host) throw StateError("No host to create the DHT on");
    // Works on a copy, so the bootstrap peers of one creation do not pile up in the settings used
    // by the next.
    p2p::KadSettings settings = *settings_;
    settings.bootstrapPeers.clear();
    for (const std::string& entry : command->bootstrapPeers) settings.bootstrapPeers.push_back(bootstrapRecord(entry));
    auto dht = std::make_unique<p2p::KadDht>(*command->host, std::move(settings));
    // The old client (if any) goes before the host it was made on.
    dht_ = std::move(dht);
    host_ = command->host;
    // handleStartDHT needs the count to decide whether to bootstrap; the settings holding the
    // peers have been moved into the client.
    bootstrapPeers_ = command->bootstrapPeers.size();
    // A new client needs its own start, even when the one it replaces was running. Until then
    // questions get empty answers.
    started_ = false;
    dhtInfo("✅ DHT created");
    reply = std::make_shared<internal::DHTCreatedResponse>(true);
  } catch (const std::exception& e) {
    dhtFailure("❌ DHT creation failed: " + errorText(e));
    reply = std::make_shared<internal::DHTCreatedResponse>(false, errorText(e));
  }
  if (replyTo) replyTo->tell(std::move(reply));
  // Nothing is awaited here; this statement is what makes the function a coroutine, so it need not
  // return a ready future by hand.
  co_return;
}

Future<void> DHTActor::handleStartDHT(runtime::ActorRefPtr replyTo, std::shared_ptr<const internal::StartDHTCommand>) {
  if (!dht_) {
    dhtInfo("❌ Cannot start - DHT not created");
    if (replyTo) replyTo->tell(std::make_shared<internal::DHTStartedResponse>(false, "DHT not created"));
    co_return;
  }
  if (started_) {
    // The coordinator never starts twice; an answer keeps an asker from
    // waiting out its time-out all the same.
    dhtInfo("⚠️  DHT already started");
    if (replyTo) replyTo->tell(std::make_shared<internal::DHTStartedResponse>(true));
    co_return;
  }
  std::string failure;
  try {
    dhtInfo("🚀 Starting DHT...");
    // The pointer stays valid across the awaits below because messages are handled one at a time:
    // no creation can replace the client meanwhile.
    p2p::KadDht* dht = dht_.get();
    // If this throws, started_ is still false and a later start tries again from here.
    dht->start();
    // Set before the bootstrap: a failed bootstrap leaves the client started.
    started_ = true;
    dhtInfo("🔄 Bootstrapping DHT (this may take a few seconds)...");
    // With no bootstrap peer there is nobody to bootstrap against: the
    // client starts with an empty table instead of failing the start.
    if (bootstrapPeers_ > 0) co_await dht->bootstrap();
    // The pause also applies when the bootstrap was skipped, so a successful first start takes at
    // least two seconds, and messages behind it wait as long.
    co_await delay(kSettleAfterBootstrap);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  // The asker is told of the failure in either case, but when it was the bootstrap that failed
  // running() already holds, and questions go to the DHT.
  if (!failure.empty()) {
    dhtFailure("❌ DHT start failed: " + failure);
    if (replyTo) replyTo->tell(std::make_shared<internal::DHTStartedResponse>(false, failure));
    co_return;
  }
  dhtInfo("✅ DHT started and bootstrapped");
  if (replyTo) replyTo->tell(std::make_shared<internal::DHTStartedResponse>(true));
}

// Changes the flag alone and keeps the client, its host and the bootstrap count for a later start.
// The reply is sent even when there was nothing to stop.
Future<void> DHTActor::handleStopDHT(runtime::ActorRefPtr replyTo, std::shared_ptr<const internal::StopDHTCommand>) {
  if (dht_ && started_) {
    dhtInfo("🛑 Stopping DHT...");
    // The client is not closed: a later start starts it again.
    started_ = false;
    dhtInfo("✅ DHT stopped");
  }
  if (replyTo) replyTo->tell(std::make_shared<internal::DHTStoppedResponse>());
  co_return;
}

Future<void> DHTActor::handleLookupPeer(runtime::ActorRefPtr replyTo,
                                        std::shared_ptr<const internal::LookupPeerRequest> request) {
  if (!running()) {
    if (replyTo) replyTo->tell(std::make_shared<internal::LookupPeerResponse>());
    co_return;
  }
  std::optional<p2p::PeerRecord> record;
  std::string failure;
  try {
    dhtInfo("🔍 Looking up peer: " + request->peerId);
    // Parsed inside the try, so an id text that is refused ends as an empty answer like a failed
    // query.
    p2p::PeerId peer = p2p::PeerId::fromText(request->peerId);
    dhtInfo("🌐 Querying DHT for peer addresses...");
    auto query = dht_->findPeer(std::move(peer));
    record = co_await std::move(query);
    if (!record) {
      // No record and a record without addresses are different answers: the second is passed on as
      // it is, so the asker has to check the address list too.
      dhtInfo("⚠️  DHT returned null for peer " + request->peerId);
    } else if (record->addresses.empty()) {
      dhtInfo("⚠️  DHT found peer " + request->peerId + " but with 0 addresses");
    } else {
      dhtInfo("✅ Found peer with " + std::to_string(record->addresses.size()) + " addresses:");
      for (const p2p::Multiaddr& a : record->addresses) dhtInfo("   - " + a.toText());
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (!failure.empty()) {
    // A lookup never fails towards the asker: it dials without DHT help.
    dhtInfo("❌ Peer lookup failed: " + failure);
    dhtInfo("ℹ️  This usually means the peer is not in the DHT routing table");
    // The record may already be set when a later step in the try throws; clearing it keeps a
    // failed lookup from answering with one.
    record.reset();
  }
  if (replyTo) replyTo->tell(std::make_shared<internal::LookupPeerResponse>(std::move(record)));
}

// The sender is ignored, since the result goes out as an event. Not running, an unknown peer and a
// peer without addresses all give the same event with no addresses; only a thrown failure gives a
// status instead.
Future<void> DHTActor::handleFindPeer(runtime::ActorRefPtr, std::shared_ptr<const FindPeerCommand> command) {
  if (!running()) {
    sendToMain_(std::make_shared<PeerDiscoveredEvent>(PeerDiscoveredKeys{.peerId = command->peerId}));
    co_return;
  }
  std::string failure;
  try {
    dhtInfo("🔍 Finding peer: " + command->peerId);
    p2p::PeerId peer = p2p::PeerId::fromText(command->peerId);
    auto query = dht_->findPeer(std::move(peer));
    const std::optional<p2p::PeerRecord> record = co_await std::move(query);
    std::vector<std::string> addresses = record ? dhtAddressTexts(record->addresses) : std::vector<std::string>{};
    dhtInfo("✅ Found peer with " + std::to_string(addresses.size()) + " addresses");
    sendToMain_(std::make_shared<PeerDiscoveredEvent>(
        PeerDiscoveredKeys{.peerId = command->peerId, .addresses = std::move(addresses)}));
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (!failure.empty()) {
    dhtInfo("❌ Find peer failed: " + failure);
    statusError("Find peer failed: " + failure);
  }
}

Future<void> DHTActor::handleDHTFindProvidersCommand(runtime::ActorRefPtr,
                                                     std::shared_ptr<const DHTFindProvidersCommand> command) {
  if (!running()) {
    // The event carries the command's id in this early answer as well as in the full one, so the
    // two can be matched in the same way.
    sendToMain_(std::make_shared<DHTProvidersFoundEvent>(DHTProvidersFoundKeys{.serviceName = command->serviceName},
                                                         command->messageId()));
    co_return;
  }
  std::vector<ValueMap> providers;
  std::string failure;
  try {
    dhtInfo("🔍 Finding providers for service: " + command->serviceName);
    const crypto::Bytes cid = serviceNameToCid(command->serviceName);
    dhtInfo("🌐 Querying DHT for service providers...");
    // The key is the CID's multihash: its bytes after the version and codec.
    crypto::Bytes key(cid.begin() + 2, cid.end());
    // Negative limits become 0 before the conversion to an unsigned type: 5 stays 5, while -1 cast
    // directly would turn into the largest size_t.
    const std::size_t limit = command->limit > 0 ? static_cast<std::size_t>(command->limit) : 0;
    qm::Stream<p2p::PeerRecord> search = dht_->findProviders(std::move(key), limit);
    // host_ is set whenever running() holds, because a creation sets it together with the client.
    p2p::PeerStore& peerStore = host_->peerStore();
    // Providers are collected as they arrive and sent together once the search ends. Nothing here
    // removes duplicates, so a provider the search yields twice is listed twice.
    while (std::optional<p2p::PeerRecord> provider = co_await nextProvider(search)) {
      const std::string id = provider->id.toText();
      std::vector<std::string> addresses = dhtAddressTexts(provider->addresses);
      dhtInfo("   Found provider: " + id);
      dhtInfo("   Provider addresses: " + joined(addresses, ", "));
      // A provider without addresses skips the peer store but is still listed, with an empty
      // address list.
      if (!provider->addresses.empty()) {
        // A failure to store addresses is caught here so that it costs neither this provider's
        // entry nor the rest of the search.
        try {
          for (const p2p::Multiaddr& a : provider->addresses) peerStore.addAddress(provider->id, a, kProviderAddressTtl);
          dhtInfo("   ✅ Added " + std::to_string(provider->addresses.size()) + " address(es) to peerstore for " +
                  id.substr(0, 12) + "...");
        } catch (const std::exception& e) {
          dhtInfo("   ⚠️ Failed to add addresses to peerstore: " + errorText(e));
        }
      }
      ValueList addressList;
      // Moves the texts out, so the log line that joins them has to come before this loop.
      for (std::string& a : addresses) addressList.emplace_back(std::move(a));
      ValueMapBuilder entry;
      entry.set("peerId", Value(id));
      entry.set("addresses", Value(std::move(addressList)));
      providers.push_back(std::move(entry).build());
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (!failure.empty()) {
    // What was found before the failure is not sent.
    dhtFailure("❌ Find providers failed: " + failure);
    // The status holds only the message text, without the service name or the command's id, and no
    // providers event follows it.
    statusError("DHT find providers failed: " + failure);
    co_return;
  }
  dhtInfo("✅ Found " + std::to_string(providers.size()) + " providers for " + command->serviceName);
  // A search that ends without finding anyone is a success and sends this event with an empty
  // list.
  sendToMain_(std::make_shared<DHTProvidersFoundEvent>(
      DHTProvidersFoundKeys{.serviceName = command->serviceName, .providers = std::move(providers)},
      command->messageId()));
}

}  // namespace qm::app::p2p_worker
