// The node client's peers, their manager and its chain tip tracker handling
// what Bitcoin nodes send, on the virtual clock. Two loopback nodes (the
// tests' fake node) follow the input's handshake script (a version or none,
// a verack or none, any start height and user agent, pings answered or
// not); the manager dials one or both, then the input's events follow in
// order:
//
//   a frame of any of the fifteen commands with the input's payload (which
//   the peer's reader decodes or refuses), with a wrong checksum, another
//   network's magic or a length that claims more; linked headers; a block
//   announcement; a ping; a pong of the nonce the peer is waiting for or of
//   another; a second version; time passing (past the ping interval, the
//   pong time-out, the health check, two hours); the node closing its
//   connections; the manager removing a peer.
//
// Nothing fails out of sight (no uncaught error on the loop). A dialled
// peer is listed only once its handshake completed, with the version's
// start height as its tip; the handler sees headers and announcements only
// from peers whose handshake completed, each headers message once and in
// order while no frame broke the stream; every ping of a node that reached
// a ready peer is answered with its nonce; a listed peer is never in error
// or disconnecting, an unhealthy one is gone after the next health check;
// the tracker's consensus is a tip some peer holds. After the manager's
// shutdown no peer, tip or connection is left.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/msg_registration.h"
#include "node/peer_manager.h"
#include "node/peer_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "testing/fake_bitcoin_node.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"

namespace {

using namespace qm;
using namespace qm::node;
using qm::testing::FakeBitcoinNode;

constexpr BitcoinNetwork kNet = BitcoinNetwork::regtest;
constexpr std::array<std::string_view, 15> kCommands = {
    "version", "verack", "ping", "pong", "inv", "getdata", "tx",
    "addr", "mempool", "reject", "headers", "getheaders", "block", "sendheaders", "feefilter"};

struct World {
  World() {
    messages::initializeMessages();
    loop->setUncaughtErrorHandler([](std::exception_ptr e) {
      std::fprintf(stderr, "uncaught: %s\n", errorText(e).c_str());
      QM_FUZZ_CHECK(false && "an error nobody saw");
    });
  }
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::unique_ptr<FakeBitcoinNode> nodes[2];
};

World& world() {
  static World* w = new World;
  return *w;
}

std::string idOf(const FakeBitcoinNode& node) { return node.host() + ":" + std::to_string(node.port()); }

// Per node: what the script sent it to pass on, and what must come of it.
struct Side {
  FakeBitcoinNode* node = nullptr;
  std::shared_ptr<test::RecordingHandler> handler = std::make_shared<test::RecordingHandler>();
  std::shared_ptr<Peer> peer;    // once listed
  bool ready = false;            // its handshake completed
  bool broken = false;           // a frame that may break the stream was sent
  bool closed = false;           // the node closed, or the peer was removed
  std::vector<std::size_t> headersSent;  // header counts, while ready and whole
  std::vector<std::int64_t> pingsSent;   // nonces, while ready
  std::size_t pongsBefore = 0;
  std::vector<BlockHeader> chain;
};

// Runs what the node does; a node without an open connection (the peer
// ended it) refuses at once or in the future.
template <class F>
void run(EventLoop& loop, F start) {
  try {
    Future<void> f = start();
    loop.runUntilComplete(f);
  } catch (const std::exception&) {
  }
}

void settle(EventLoop& loop) {
  for (int i = 0; i < 4; ++i) loop.runUntilIdle();
}

// Runs what is ready, without moving the virtual clock, until `done` holds
// or a little real time has passed: loopback bytes can take a moment on a
// busy machine.
template <class F>
void settleUntil(EventLoop& loop, F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (!done() && std::chrono::steady_clock::now() < until) loop.runUntilIdle();
}

Bytes bytesOf(const std::vector<std::uint8_t>& v) { return Bytes(v.begin(), v.end()); }

void checkManager(PeerManager& manager, Side* sides, std::size_t count) {
  for (const std::shared_ptr<PeerI>& p : manager.getPeers()) {
    auto peer = std::dynamic_pointer_cast<Peer>(p);
    QM_FUZZ_CHECK(peer != nullptr);
    QM_FUZZ_CHECK(peer->state() != PeerState::error && peer->state() != PeerState::disconnecting);
    QM_FUZZ_CHECK(peer->unhealthyScore() >= 0);
    QM_FUZZ_CHECK(peer->isHealthy() == (peer->unhealthyScore() < 10 && peer->state() != PeerState::unhealthy));
    if (peer->unhealthyScore() >= 10) QM_FUZZ_CHECK(peer->state() == PeerState::unhealthy);
  }
  QM_FUZZ_CHECK(manager.peerCount() <= count);
  ChainTipTracker& tracker = manager.chainTipTracker();
  if (const auto& tip = tracker.currentConsensus()) {
    bool held = false;
    for (std::size_t i = 0; i < count; ++i) {
      const PeerChainTip* t = tracker.peerTip(idOf(*sides[i].node));
      held = held || (t != nullptr && t->hash == tip->hash && t->height == tip->height);
    }
    QM_FUZZ_CHECK(held);
    QM_FUZZ_CHECK(tip->peers >= 1 && static_cast<std::size_t>(tip->peers) <= tracker.peerTipCount());
    QM_FUZZ_CHECK(tip->confidence > 0 && tip->confidence <= 100);
  }
  QM_FUZZ_CHECK(tracker.consensusHistory().size() <= ChainTipTracker::kMaxHistory);
  for (std::size_t i = 0; i < count; ++i) {
    // A peer that is gone has left no tip behind.
    if (manager.peer(idOf(*sides[i].node)) == nullptr) QM_FUZZ_CHECK(tracker.peerTip(idOf(*sides[i].node)) == nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::testing::fuzzQuietLogs();
  if (size > 1 << 13) return 0;
  World& w = world();
  EventLoop& loop = *w.loop;
  // Fresh nodes for each input: they keep every message they receive, and
  // an input leaves nothing behind for the next.
  for (auto& n : w.nodes) n = FakeBitcoinNode::start(kNet);
  qm::testing::FuzzReader in(data, size);

  const std::size_t count = 1 + in.choice(2);
  Side sides[2];
  for (std::size_t i = 0; i < count; ++i) {
    Side& s = sides[i];
    s.node = w.nodes[i].get();
    FakeBitcoinNode::Options& o = s.node->options();
    o.sendVersion = in.choice(16) != 0;
    o.sendVerack = in.choice(16) != 0;
    o.answerPings = in.choice(8) != 0;
    const std::uint32_t low = in.u16();
    o.startHeight = low << (in.choice(4) * 8);
    o.userAgent = in.choice(8) == 0 ? in.text(300) : "/fake-node:0.1.0/";
    s.chain = test::linkedChain(1 + in.choice(3), static_cast<std::uint32_t>(i));
    s.node->setChain(s.chain);
    s.pongsBefore = s.node->pongNonces().size();
  }

  auto manager = std::make_shared<PeerManager>(Logger::get("fuzz.PeerManager"), kNet, PeerConnectionConfig{},
                                               test::countingNonces());
  for (std::size_t i = 0; i < count; ++i) {
    Side& s = sides[i];
    Future<std::shared_ptr<PeerI>> adding = manager->addPeerByAddress(s.node->host(), s.node->port(), s.handler, PeerConfig{});
    try {
      loop.runUntilComplete(adding);
      s.ready = true;
      s.peer = manager->peer(idOf(*s.node));
      QM_FUZZ_CHECK(s.peer != nullptr);
    } catch (const NetworkException& e) {
      QM_FUZZ_CHECK(manager->peer(idOf(*s.node)) == nullptr);
      // A node that answered both can still lose the race with the
      // handshake's time-out when the machine is slow to hand the loopback
      // bytes over: reads hold no outside work, so the virtual clock does
      // not wait for them.
      QM_FUZZ_CHECK(errorText(e).find("Handshake timeout") != std::string::npos);
    }
    const FakeBitcoinNode::Options& o = s.node->options();
    // A peer is listed only once its handshake completed, which needs both.
    if (s.ready) QM_FUZZ_CHECK(o.sendVersion && o.sendVerack);
    if (s.ready) {
      QM_FUZZ_CHECK(s.peer->state() == PeerState::ready);
      QM_FUZZ_CHECK(s.peer->handshakeStartHeight() == static_cast<std::int64_t>(o.startHeight));
      QM_FUZZ_CHECK(s.handler->versions == std::vector<std::uint32_t>{o.startHeight});
      const PeerChainTip* tip = manager->chainTipTracker().peerTip(idOf(*s.node));
      QM_FUZZ_CHECK(tip != nullptr && tip->height == static_cast<std::int64_t>(o.startHeight));
    }
  }

  std::int64_t nextPing = 1;  // the counting nonces the peers draw from
  for (int events = 0; events < 24 && !in.empty(); ++events) {
    Side& s = sides[in.choice(count)];
    const bool open = s.ready && !s.closed;
    switch (in.choice(12)) {
      case 0:
      case 1: {
        const std::string_view command = kCommands[in.choice(kCommands.size())];
        const Bytes payload = bytesOf(in.bytes(2000));
        const std::size_t damage = in.choice(8);
        std::optional<std::uint32_t> declared;
        if (damage == 1) declared = static_cast<std::uint32_t>(payload.size() + 1 + in.choice(40));
        const Bytes frame = FakeBitcoinNode::frame(damage == 2 ? BitcoinNetwork::testnet : kNet, std::string(command),
                                                   payload, declared, damage == 3);
        if (damage >= 1 && damage <= 3) s.broken = true;
        // What reaches the handler is counted only for the commands that
        // cannot end the connection or the handshake state.
        if (command == "headers" || command == "version" || command == "verack") s.broken = true;
        run(loop, [&] { return s.node->sendRaw(frame); });
        break;
      }
      case 2:
      case 3: {
        // Headers that carry on from the chain, or a fork of it.
        std::vector<BlockHeader> more = test::linkedChain(in.choice(5), 0x100 + in.choice(4));
        if (in.choice(2) == 0 && !more.empty()) more.front().prevBlock = s.chain.back().hash();
        if (open && !s.broken) s.headersSent.push_back(more.size());
        run(loop, [&] { return s.node->sendHeaders(more); });
        break;
      }
      case 4: {
        Bytes raw(32, 0);
        for (std::size_t b = 0; b < 4; ++b) raw[b] = in.byte();
        run(loop, [&] { return s.node->announceBlock(Hash::fromBytes(raw)); });
        break;
      }
      case 5: {
        const std::int64_t high = in.u16();
        const std::int64_t nonce = high << 16 | in.u16();
        if (open && !s.broken) s.pingsSent.push_back(nonce);
        run(loop, [&] { return s.node->sendPing(nonce); });
        break;
      }
      case 6: {
        const std::int64_t nonce = in.choice(2) == 0 ? nextPing : static_cast<std::int64_t>(in.u16());
        run(loop, [&] { return s.node->send(std::make_shared<const MsgPong>(nonce)); });
        break;
      }
      case 7: {
        auto version = std::make_shared<MsgVersion>(NetworkAddress::ipv4("127.0.0.1", 0),
                                                    NetworkAddress::ipv4("127.0.0.1", 0), in.u16(), in.text(40));
        s.broken = true;
        run(loop, [&] { return s.node->send(version); });
        break;
      }
      case 8:
      case 9: {
        static constexpr std::int64_t kSeconds[] = {0, 1, 10, 31, 121, 241, 7201, 1};
        const std::int64_t seconds = kSeconds[in.choice(8)];
        loop.advance(Duration::seconds(seconds) + Duration::milliseconds(in.choice(4) * 100));
        // Every ping interval each ready peer sends one more ping.
        nextPing += seconds / 120;
        break;
      }
      case 10:
        s.node->closeConnections();
        s.closed = true;
        break;
      default: {
        run(loop, [&] { return manager->removePeer(idOf(*s.node)); });
        QM_FUZZ_CHECK(manager->peer(idOf(*s.node)) == nullptr);
        s.closed = true;
        break;
      }
    }
    settle(loop);
    checkManager(*manager, sides, count);
  }
  settle(loop);
  settleUntil(loop, [&] {
    for (std::size_t i = 0; i < count; ++i) {
      const Side& s = sides[i];
      if (!s.ready || s.broken || s.closed || manager->peer(idOf(*s.node)) == nullptr) continue;
      if (s.handler->headers.size() < s.headersSent.size()) return false;
      if (s.node->pongNonces().size() < s.pongsBefore + s.pingsSent.size()) return false;
    }
    return true;
  });

  for (std::size_t i = 0; i < count; ++i) {
    const Side& s = sides[i];
    if (!s.ready) {
      // Nothing reaches the handler of a peer whose handshake never completed.
      QM_FUZZ_CHECK(s.handler->headers.empty() && s.handler->blocks.empty() && s.handler->transactions.empty());
      continue;
    }
    if (!s.broken && !s.closed && manager->peer(idOf(*s.node)) != nullptr) {
      QM_FUZZ_CHECK(s.handler->headers == s.headersSent);
      // Every ping of the node was answered with its own nonce.
      const std::vector<std::int64_t> pongs = s.node->pongNonces();
      for (const std::int64_t nonce : s.pingsSent) {
        QM_FUZZ_CHECK(std::find(pongs.begin() + static_cast<std::ptrdiff_t>(s.pongsBefore), pongs.end(), nonce) !=
                      pongs.end());
      }
    }
  }

  run(loop, [&] { return manager->shutdown(); });
  QM_FUZZ_CHECK(manager->peerCount() == 0);
  QM_FUZZ_CHECK(manager->isShutdown());
  for (std::size_t i = 0; i < count; ++i) {
    QM_FUZZ_CHECK(manager->chainTipTracker().peerTip(idOf(*sides[i].node)) == nullptr);
  }
  loop.runUntil([&] { return w.nodes[0]->openConnections() == 0 && w.nodes[1]->openConnections() == 0; });
  for (auto& n : w.nodes) n.reset();
  settle(loop);
  return 0;
}
