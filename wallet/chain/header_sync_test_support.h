#pragma once

// Helpers of the header-sync tests: node peers and a peer manager that record
// what is written to them, an actor that records every message it is told,
// and a fixture with a regtest chain, a header chain over the in-memory store
// and an actor system on the same virtual-clock loop.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "node/core_interfaces.h"
#include "node/msg_chain.h"
#include "node/peer_peer.h"
#include "node/spv_chain_tip_tracker.h"
#include "platform/log/errors.h"
#include "runtime/actor_system.h"
#include "runtime/actor_test_util.h"
#include "wallet/chain/chain_test_support.h"

namespace qm::wallet::testing {

// A node peer that records the messages written to it; a write fails while
// `failWrites` is set.
class StubPeer : public node::PeerI {
 public:
  StubPeer(std::string name, std::optional<std::int64_t> height, std::string state = "PeerState.ready")
      : name(std::move(name)), height(height), state(std::move(state)) {}

  Future<void> writeMessage(std::shared_ptr<const node::WireMessage> message) override {
    if (failWrites) return makeFailedFuture<void>(std::make_exception_ptr(StateError("Peer is not connected")));
    written.push_back(message);
    return makeReadyFuture();
  }
  std::string toString() const override { return name; }
  std::optional<std::int64_t> handshakeStartHeight() const override { return height; }
  std::string stateText() const override { return state; }

  // The "getheaders" messages written, in order.
  std::vector<std::shared_ptr<const node::MsgGetHeaders>> getHeaders() const {
    std::vector<std::shared_ptr<const node::MsgGetHeaders>> out;
    for (const auto& m : written) {
      if (auto g = std::dynamic_pointer_cast<const node::MsgGetHeaders>(m)) out.push_back(g);
    }
    return out;
  }

  std::string name;
  std::optional<std::int64_t> height;
  std::string state;
  bool failWrites = false;
  std::vector<std::shared_ptr<const node::WireMessage>> written;
};

// A peer manager holding the given peers and a real chain-tip tracker.
class StubPeerManager : public node::PeerManagerI {
 public:
  Future<std::shared_ptr<node::PeerI>> addPeerByAddress(std::string, std::uint16_t,
                                                        std::shared_ptr<node::PeerHandlerI>,
                                                        node::PeerConfig) override {
    return makeFailedFuture<std::shared_ptr<node::PeerI>>(std::make_exception_ptr(StateError("not dialling")));
  }
  Future<void> removePeer(std::string) override { return makeReadyFuture(); }
  std::vector<std::shared_ptr<node::PeerI>> getPeers() const override {
    return std::vector<std::shared_ptr<node::PeerI>>(peers.begin(), peers.end());
  }
  std::size_t healthyPeerCount() const override { return peers.size(); }
  std::size_t peerCount() const override { return peers.size(); }
  node::ChainTipTracker& chainTipTracker() override { return tracker; }
  bool isShutdown() const override { return false; }
  Future<void> shutdown() override { return makeReadyFuture(); }

  std::shared_ptr<StubPeer> add(std::string name, std::optional<std::int64_t> height = std::nullopt) {
    auto peer = std::make_shared<StubPeer>(std::move(name), height);
    peers.push_back(peer);
    return peer;
  }

  std::vector<std::shared_ptr<StubPeer>> peers;
  node::ChainTipTracker tracker;
};

// Every message an actor was told, in order.
using Inbox = std::shared_ptr<std::vector<runtime::MessagePtr>>;

inline runtime::ActorFactory recordingActor(Inbox inbox) {
  return [inbox] {
    return std::make_shared<runtime::testing::ScriptedActor>([inbox](runtime::testing::ScriptedActor&,
                                                                     runtime::MessagePtr m) {
      inbox->push_back(std::move(m));
      return makeReadyFuture();
    });
  };
}

// The messages of one class in an inbox.
template <class T>
std::vector<std::shared_ptr<const T>> messagesOf(const Inbox& inbox) {
  std::vector<std::shared_ptr<const T>> out;
  for (const auto& m : *inbox) {
    if (auto t = std::dynamic_pointer_cast<const T>(m)) out.push_back(t);
  }
  return out;
}

// A regtest chain, a header chain over the in-memory store anchored at its
// genesis, and an actor system, all on one virtual-clock loop.
class HeaderSyncFixture : public ChainFixture<MemoryChainBackend> {
 protected:
  // The chain holds the regtest genesis as its tip.
  HeaderSyncFixture() : chain(makeChain()) { acceptAll(*chain, {regtest.genesis().header}); }

  EventLoop& loop() { return *backend.loop; }
  void idle() { loop().runUntilIdle(); }
  std::shared_ptr<runtime::LocalActorRef> spawn(std::string id, runtime::ActorFactory factory) {
    return run(system->spawn(std::move(id), std::move(factory)));
  }
  // The headers of regtest blocks from..to accepted by the chain.
  void extendChain(std::int64_t from, std::int64_t to) { acceptAll(*chain, regtest.headers(from, to)); }

  std::unique_ptr<BlockHeaderChain> chain;
  std::unique_ptr<runtime::LocalActorSystem> system = std::make_unique<runtime::LocalActorSystem>();
};

}  // namespace qm::wallet::testing
