#pragma once

// Helpers of the peer, tracker and manager tests: a handler that records what
// a peer hands it, a counting nonce source, and linked header chains.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "node/core_interfaces.h"
#include "node/peer_peer.h"

namespace qm::node::test {

struct RecordingHandler : PeerHandlerI {
  std::vector<std::uint32_t> versions;  // start heights
  std::vector<std::size_t> headers;     // header counts
  std::vector<Hash> blocks;
  std::vector<Hash> transactions;
  int transactionsReceived = 0;

  Future<void> handleVersion(std::shared_ptr<const MsgVersion> v) override {
    versions.push_back(v->startHeight);
    return makeReadyFuture();
  }
  Future<void> handleHeaders(std::shared_ptr<const MsgHeaders> h, std::shared_ptr<PeerI>) override {
    headers.push_back(h->headers.size());
    return makeReadyFuture();
  }
  Future<void> handleBlockAnnouncement(InvVect v) override {
    blocks.push_back(v.hash);
    return makeReadyFuture();
  }
  Future<void> handleTransactionAnnouncement(InvVect v) override {
    transactions.push_back(v.hash);
    return makeReadyFuture();
  }
  Future<void> handleTransaction(std::shared_ptr<const MsgTx>) override {
    ++transactionsReceived;
    return makeReadyFuture();
  }
};

// 1, 2, 3, ...
inline Peer::NonceSource countingNonces() {
  auto next = std::make_shared<std::uint32_t>(0);
  return [next] { return ++*next; };
}

// `n` headers, each linked to the one before; the first has a zero parent.
inline std::vector<BlockHeader> linkedChain(std::size_t n, std::uint32_t salt = 0) {
  std::vector<BlockHeader> chain;
  chain.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    BlockHeader h;
    h.version = 1;
    if (!chain.empty()) h.prevBlock = chain.back().hash();
    h.timestamp = static_cast<std::uint32_t>(1600000000 + i);
    h.bits = 0x207fffff;
    h.nonce = static_cast<std::uint32_t>(i) ^ salt;
    chain.push_back(h);
  }
  return chain;
}

}  // namespace qm::node::test
