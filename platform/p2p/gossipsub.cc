#include "platform/p2p/gossipsub.h"

#include <algorithm>
#include <deque>
#include <set>

#include "platform/async/event_loop.h"
#include "platform/async/timer.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/p2p/byte_channel.h"
#include "platform/p2p/bytes_order.h"
#include "platform/p2p/gossipsub_rpc.h"
#include "platform/p2p/host.h"

namespace qm::p2p {

namespace {

Logger& gossipLogger() { return Logger::get("GossipSub"); }

constexpr Duration kGossipOpenTimeout = Duration::seconds(10);

std::vector<PeerId> gossipShuffled(std::vector<PeerId> peers) {
  for (std::size_t i = peers.size(); i > 1; --i) {
    std::swap(peers[i - 1], peers[crypto::secureRandomUniform(static_cast<std::uint32_t>(i))]);
  }
  return peers;
}

}  // namespace

struct GossipSub::Core : std::enable_shared_from_this<GossipSub::Core> {
  struct Peer {
    std::shared_ptr<Stream> out;
    bool opening = false;
    std::deque<crypto::Bytes> queue;
    std::size_t queuedBytes = 0;
    bool writing = false;
    std::set<std::string> topics;
  };
  struct Fanout {
    std::set<PeerId> peers;
    Duration lastPublished;
  };

  Core(Host& h, const KeyPair& k, GossipSubSettings s)
      : host(h), keys(k), settings(s), seqno(crypto::secureRandomUniform(0xffffffffu) * 4294967296ull) {}

  Host& host;
  const KeyPair& keys;
  GossipSubSettings settings;
  std::map<PeerId, Peer> peers;
  std::map<std::string, std::set<PeerId>> mesh;
  std::map<std::string, Fanout> fanout;
  std::map<std::string, StreamController<PubsubMessage>> subscribers;
  std::map<crypto::Bytes, Duration, BytesLess> seen;
  std::map<crypto::Bytes, PubsubWireMessage, BytesLess> cache;
  std::deque<std::vector<std::pair<std::string, crypto::Bytes>>> history{1};
  std::uint64_t seqno;
  Timer heartbeatTimer;
  StreamSubscription<ConnectionEvent> connectionEvents;
  std::size_t dropped = 0;
  bool started = false;

  Duration now() const { return EventLoop::currentOrThrow().now(); }

  // Peers and their streams

  void ensurePeer(const PeerId& peer) {
    Peer& p = peers[peer];
    if (p.out || p.opening) return;
    p.opening = true;
    unawaited(openOutbound(weak_from_this(), peer));
  }

  static Future<void> openOutbound(std::weak_ptr<Core> weak, PeerId peer) {
    std::shared_ptr<Stream> stream;
    try {
      auto core = weak.lock();
      if (!core) co_return;
      std::vector<std::string> protocols{kGossipSubProtocol, kGossipSubProtocolV10};
      Future<std::shared_ptr<Stream>> opening = core->host.newStream(peer, std::move(protocols), kGossipOpenTimeout);
      core.reset();
      stream = co_await opening;
    } catch (const std::exception& e) {
      gossipLogger().fine("No GossipSub stream to " + peer.toText() + ": " + errorText(e));
    }
    auto core = weak.lock();
    if (!core) {
      if (stream) stream->reset();
      co_return;
    }
    auto it = core->peers.find(peer);
    if (it == core->peers.end()) {
      if (stream) stream->reset();
      co_return;
    }
    it->second.opening = false;
    if (!stream) co_return;
    it->second.out = stream;
    // Tell the new peer what we are subscribed to.
    PubsubRpc hello;
    for (const auto& [topic, members] : core->mesh) hello.subscriptions.push_back({true, topic});
    if (!hello.subscriptions.empty()) core->send(peer, hello);
    core->flush(peer);
  }

  static Future<void> readInbound(std::weak_ptr<Core> weak, std::shared_ptr<Stream> stream) {
    const PeerId peer = stream->remotePeer();
    auto reader = std::make_shared<BufferedReader>(streamChannel(stream));
    try {
      for (;;) {
        if (co_await reader->atEnd()) break;
        std::size_t maxRpc = 0;
        if (auto core = weak.lock()) maxRpc = core->settings.maxRpc;
        const crypto::Bytes body = co_await readLengthPrefixed(reader, maxRpc, "GossipSub RPC");
        auto core = weak.lock();
        if (!core) break;
        core->handleRpc(peer, decodePubsubRpc(body));
      }
      stream->close();
    } catch (const std::exception& e) {
      gossipLogger().fine("GossipSub stream from " + peer.toText() + " ended: " + errorText(e));
      stream->reset();
    }
  }

  void removePeer(const PeerId& peer) {
    const auto it = peers.find(peer);
    if (it == peers.end()) return;
    if (it->second.out) it->second.out->reset();
    peers.erase(it);
    for (auto& [topic, members] : mesh) members.erase(peer);
    for (auto& [topic, f] : fanout) f.peers.erase(peer);
  }

  // Sending, with a bounded queue per peer

  void send(const PeerId& peer, const PubsubRpc& rpc) {
    const auto it = peers.find(peer);
    if (it == peers.end()) return;
    Peer& p = it->second;
    crypto::Bytes framed = lengthPrefixed(encodePubsubRpc(rpc));
    if (p.queue.size() >= settings.maxQueuedRpcs || p.queuedBytes + framed.size() > settings.maxQueuedBytes) {
      // A peer that does not read loses what it does not take, instead of
      // holding our memory.
      ++dropped;
      return;
    }
    p.queuedBytes += framed.size();
    p.queue.push_back(std::move(framed));
    flush(peer);
  }

  void flush(const PeerId& peer) {
    const auto it = peers.find(peer);
    if (it == peers.end() || !it->second.out || it->second.writing || it->second.queue.empty()) return;
    it->second.writing = true;
    unawaited(writeQueue(weak_from_this(), peer, it->second.out));
  }

  static Future<void> writeQueue(std::weak_ptr<Core> weak, PeerId peer, std::shared_ptr<Stream> out) {
    for (;;) {
      crypto::Bytes next;
      {
        auto core = weak.lock();
        if (!core) co_return;
        auto it = core->peers.find(peer);
        if (it == core->peers.end() || it->second.out != out) co_return;
        if (it->second.queue.empty()) {
          it->second.writing = false;
          co_return;
        }
        next = std::move(it->second.queue.front());
        it->second.queue.pop_front();
        it->second.queuedBytes -= next.size();
      }
      try {
        co_await out->write(std::move(next));
      } catch (const std::exception&) {
        auto core = weak.lock();
        if (!core) co_return;
        auto it = core->peers.find(peer);
        if (it != core->peers.end() && it->second.out == out) {
          it->second.out.reset();
          it->second.writing = false;
          it->second.queue.clear();
          it->second.queuedBytes = 0;
        }
        co_return;
      }
    }
  }

  // Receiving

  void handleRpc(const PeerId& from, const PubsubRpc& rpc) {
    ensurePeer(from);
    Peer& p = peers[from];
    for (const PubsubSubscription& s : rpc.subscriptions) {
      if (s.subscribe) {
        p.topics.insert(s.topic);
      } else {
        p.topics.erase(s.topic);
        if (auto m = mesh.find(s.topic); m != mesh.end()) m->second.erase(from);
        if (auto f = fanout.find(s.topic); f != fanout.end()) f->second.peers.erase(from);
      }
    }
    for (const PubsubWireMessage& m : rpc.messages) handleMessage(from, m);
    handleControl(from, rpc.control);
  }

  void handleMessage(const PeerId& source, const PubsubWireMessage& message) {
    // A copy of a message already taken is dropped before its signature is
    // checked again (each mesh peer forwards it). An id is seen only once a
    // message under it verified, so a forged copy cannot claim it first.
    const crypto::Bytes id = pubsubMessageId(message);
    if (seen.contains(id)) return;
    const std::optional<PeerId> signer = verifyPubsubMessage(message);
    if (!signer) {
      gossipLogger().fine("Dropped a message from " + source.toText() + " that is not signed by its sender");
      return;
    }
    seen.emplace(id, now() + settings.seenTtl);
    remember(message, id);
    if (auto s = subscribers.find(message.topic); s != subscribers.end()) {
      s->second.add(PubsubMessage{*signer, message.topic, message.data, message.seqno});
    }
    const auto m = mesh.find(message.topic);
    if (m == mesh.end()) return;
    PubsubRpc forward;
    forward.messages.push_back(message);
    for (const PeerId& peer : m->second) {
      if (peer == source || peer == *signer) continue;
      send(peer, forward);
    }
  }

  void remember(const PubsubWireMessage& message, const crypto::Bytes& id) {
    cache.emplace(id, message);
    history.front().emplace_back(message.topic, id);
  }

  void handleControl(const PeerId& from, const PubsubControl& control) {
    PubsubRpc reply;
    for (const std::string& topic : control.graft) {
      auto m = mesh.find(topic);
      if (m == mesh.end()) {
        reply.control.prune.push_back({topic, std::nullopt});
      } else {
        m->second.insert(from);
      }
    }
    for (const auto& prune : control.prune) {
      if (auto m = mesh.find(prune.topic); m != mesh.end()) m->second.erase(from);
    }
    // Each id is asked for and given once per RPC, and what one RPC asks for
    // is given up to what the peer's queue holds: a peer repeating an id
    // cannot make us copy a message thousands of times.
    std::set<crypto::Bytes, BytesLess> wanted;
    for (const auto& ihave : control.ihave) {
      if (!mesh.contains(ihave.topic)) continue;
      for (const auto& id : ihave.messageIds) {
        if (!seen.contains(id) && wanted.insert(id).second) reply.control.iwant.push_back(id);
      }
    }
    std::set<crypto::Bytes, BytesLess> given;
    std::size_t replyBytes = 0;
    for (const auto& id : control.iwant) {
      if (!given.insert(id).second) continue;
      const auto c = cache.find(id);
      if (c == cache.end()) continue;
      const PubsubWireMessage& m = c->second;
      replyBytes += m.from.size() + m.data.size() + m.seqno.size() + m.topic.size() + m.signature.size() +
                    m.key.size() + 16;
      if (replyBytes > settings.maxQueuedBytes) break;
      reply.messages.push_back(m);
    }
    if (!reply.messages.empty() || !reply.control.empty()) send(from, reply);
  }

  // Topics

  std::vector<PeerId> subscribedPeers(const std::string& topic) const {
    std::vector<PeerId> out;
    for (const auto& [id, p] : peers) {
      if (p.topics.contains(topic)) out.push_back(id);
    }
    return out;
  }

  void join(const std::string& topic) {
    if (mesh.contains(topic)) return;
    std::set<PeerId> members;
    if (auto f = fanout.find(topic); f != fanout.end()) {
      members = std::move(f->second.peers);
      fanout.erase(f);
    }
    for (const PeerId& p : gossipShuffled(subscribedPeers(topic))) {
      if (members.size() >= settings.d) break;
      members.insert(p);
    }
    mesh[topic] = members;
    PubsubRpc announce;
    announce.subscriptions.push_back({true, topic});
    for (const auto& [id, p] : peers) {
      PubsubRpc rpc = announce;
      if (members.contains(id)) rpc.control.graft.push_back(topic);
      send(id, rpc);
    }
  }

  void leave(const std::string& topic) {
    const auto m = mesh.find(topic);
    if (m == mesh.end()) return;
    const std::set<PeerId> members = m->second;
    mesh.erase(m);
    PubsubRpc announce;
    announce.subscriptions.push_back({false, topic});
    for (const auto& [id, p] : peers) {
      PubsubRpc rpc = announce;
      if (members.contains(id)) rpc.control.prune.push_back({topic, std::nullopt});
      send(id, rpc);
    }
  }

  void heartbeat() {
    const Duration t = now();
    for (auto& [topic, members] : mesh) {
      for (auto it = members.begin(); it != members.end();) {
        const auto p = peers.find(*it);
        it = (p == peers.end() || !p->second.topics.contains(topic)) ? members.erase(it) : std::next(it);
      }
      if (members.size() < settings.dLow) {
        for (const PeerId& p : gossipShuffled(subscribedPeers(topic))) {
          if (members.size() >= settings.d) break;
          if (members.insert(p).second) {
            PubsubRpc graft;
            graft.control.graft.push_back(topic);
            send(p, graft);
          }
        }
      } else if (members.size() > settings.dHigh) {
        std::vector<PeerId> shuffled = gossipShuffled(std::vector<PeerId>(members.begin(), members.end()));
        for (std::size_t i = settings.d; i < shuffled.size(); ++i) {
          members.erase(shuffled[i]);
          PubsubRpc prune;
          prune.control.prune.push_back({topic, std::nullopt});
          send(shuffled[i], prune);
        }
      }
    }
    for (auto it = fanout.begin(); it != fanout.end();) {
      it = t - it->second.lastPublished > settings.fanoutTtl ? fanout.erase(it) : std::next(it);
    }
    gossip();
    history.emplace_front();
    while (history.size() > settings.historyLength) {
      for (const auto& [topic, id] : history.back()) cache.erase(id);
      history.pop_back();
    }
    for (auto it = seen.begin(); it != seen.end();) it = it->second <= t ? seen.erase(it) : std::next(it);
  }

  void gossip() {
    std::map<std::string, std::vector<crypto::Bytes>> recent;
    for (std::size_t i = 0; i < history.size() && i < settings.historyGossip; ++i) {
      for (const auto& [topic, id] : history[i]) recent[topic].push_back(id);
    }
    for (const auto& [topic, ids] : recent) {
      const auto m = mesh.find(topic);
      const auto f = fanout.find(topic);
      std::size_t told = 0;
      for (const PeerId& p : gossipShuffled(subscribedPeers(topic))) {
        if (told >= settings.dLazy) break;
        if ((m != mesh.end() && m->second.contains(p)) || (f != fanout.end() && f->second.peers.contains(p))) continue;
        PubsubRpc ihave;
        ihave.control.ihave.push_back({topic, ids});
        send(p, ihave);
        ++told;
      }
    }
  }
};

GossipSub::GossipSub(Host& host, const KeyPair& keyPair, GossipSubSettings settings)
    : core_(std::make_shared<Core>(host, keyPair, settings)) {}

GossipSub::~GossipSub() { stop(); }

void GossipSub::start() {
  if (core_->started) return;
  core_->started = true;
  const std::weak_ptr<Core> weak = core_;
  StreamHandler handler = [weak](std::shared_ptr<Stream> stream) {
    auto core = weak.lock();
    if (!core) {
      stream->reset();
      return;
    }
    core->ensurePeer(stream->remotePeer());
    unawaited(Core::readInbound(weak, std::move(stream)));
  };
  core_->host.setHandler(kGossipSubProtocol, handler);
  core_->host.setHandler(kGossipSubProtocolV10, handler);
  core_->connectionEvents = core_->host.connectionEvents().listen([weak](const ConnectionEvent& event) {
    auto core = weak.lock();
    if (!core) return;
    if (event.kind == ConnectionEvent::Kind::opened) {
      core->ensurePeer(event.peer);
    } else if (core->host.connectedness(event.peer) == Connectedness::notConnected) {
      core->removePeer(event.peer);
    }
  });
  for (const ConnectionInfo& c : core_->host.connections()) core_->ensurePeer(c.remotePeer);
  core_->heartbeatTimer = EventLoop::currentOrThrow().startPeriodicTimer(core_->settings.heartbeat, [weak] {
    if (auto core = weak.lock()) core->heartbeat();
  });
}

void GossipSub::stop() {
  if (!core_->started) return;
  core_->started = false;
  core_->heartbeatTimer.cancel();
  core_->connectionEvents.cancel();
  core_->host.removeHandler(kGossipSubProtocol);
  core_->host.removeHandler(kGossipSubProtocolV10);
  std::vector<PeerId> all;
  for (const auto& [id, p] : core_->peers) all.push_back(id);
  for (const PeerId& id : all) core_->removePeer(id);
  for (auto& [topic, controller] : core_->subscribers) controller.close();
}

StreamSubscription<PubsubMessage> GossipSub::subscribe(const std::string& topic) {
  auto it = core_->subscribers.find(topic);
  if (it == core_->subscribers.end()) {
    const std::weak_ptr<Core> weak = core_;
    StreamController<PubsubMessage> controller([] {}, [weak, topic] {
      // The last subscription went: leave the topic (the controller stays
      // for the next subscription).
      if (auto core = weak.lock()) core->leave(topic);
    });
    it = core_->subscribers.emplace(topic, std::move(controller)).first;
  }
  StreamSubscription<PubsubMessage> subscription = it->second.stream().subscribe();
  core_->join(topic);
  return subscription;
}

std::size_t GossipSub::publish(const std::string& topic, crypto::Bytes data) {
  Core& core = *core_;
  std::set<PeerId> targets;
  if (auto m = core.mesh.find(topic); m != core.mesh.end()) {
    targets = m->second;
    // A mesh not yet formed still reaches the topic's peers.
    if (targets.empty()) {
      for (const PeerId& p : core.subscribedPeers(topic)) targets.insert(p);
    }
  } else {
    Core::Fanout& f = core.fanout[topic];
    for (auto it = f.peers.begin(); it != f.peers.end();) {
      const auto p = core.peers.find(*it);
      it = (p == core.peers.end() || !p->second.topics.contains(topic)) ? f.peers.erase(it) : std::next(it);
    }
    for (const PeerId& p : gossipShuffled(core.subscribedPeers(topic))) {
      if (f.peers.size() >= core.settings.d) break;
      f.peers.insert(p);
    }
    f.lastPublished = core.now();
    targets = f.peers;
    if (targets.empty()) core.fanout.erase(topic);
  }
  if (targets.empty()) throw NamedError("PublishError", "no peer subscribes to the topic " + topic);
  PubsubWireMessage message;
  message.topic = topic;
  message.data = std::move(data);
  const std::uint64_t n = ++core.seqno;
  for (int i = 7; i >= 0; --i) message.seqno.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  signPubsubMessage(message, core.keys);
  const crypto::Bytes id = pubsubMessageId(message);
  core.seen.emplace(id, core.now() + core.settings.seenTtl);
  core.remember(message, id);
  PubsubRpc rpc;
  rpc.messages.push_back(std::move(message));
  for (const PeerId& p : targets) core.send(p, rpc);
  return targets.size();
}

std::vector<PeerId> GossipSub::topicPeers(const std::string& topic) const { return core_->subscribedPeers(topic); }

std::vector<PeerId> GossipSub::meshPeers(const std::string& topic) const {
  const auto m = core_->mesh.find(topic);
  if (m == core_->mesh.end()) return {};
  return std::vector<PeerId>(m->second.begin(), m->second.end());
}

std::size_t GossipSub::droppedRpcs() const { return core_->dropped; }

}  // namespace qm::p2p
