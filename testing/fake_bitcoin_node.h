#pragma once

// A loopback Bitcoin node for the node client's tests. It listens on
// 127.0.0.1 on an ephemeral port for one network, accepts any number of
// connections, records every message it receives, and follows a script set by
// the test: whether it answers the version handshake (and with which start
// height), whether it answers pings, and the header chain it serves to
// "getheaders". The test can also make it send any message, raw bytes
// (garbage, another network's magic, a bad length or checksum), pings, block
// announcements and unasked headers, or close its connections.
//
// Runs on the loop of the thread that starts it, beside the code under test;
// everything it does is driven by that loop (and its virtual clock).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "node/msg_chain.h"
#include "node/msg_control.h"
#include "node/wire_frame.h"
#include "platform/async/future.h"

namespace qm::testing {

class FakeBitcoinNode {
 public:
  struct Options {
    // Answer a "version" with our own "version" and then "verack".
    bool sendVersion = true;
    bool sendVerack = true;
    // Answer each "ping" with a "pong" of the same nonce.
    bool answerPings = true;
    std::uint32_t startHeight = 0;
    std::string userAgent = "/fake-node:0.1.0/";
  };

  struct Received {
    std::size_t connection;  // 0 for the first connection accepted
    std::shared_ptr<node::WireMessage> message;
  };

  // Listens on 127.0.0.1 on an ephemeral port of the current loop.
  static std::unique_ptr<FakeBitcoinNode> start(node::BitcoinNetwork network, Options options);
  static std::unique_ptr<FakeBitcoinNode> start(node::BitcoinNetwork network) { return start(network, Options{}); }
  // Stops listening and closes every connection.
  ~FakeBitcoinNode();
  FakeBitcoinNode(const FakeBitcoinNode&) = delete;
  FakeBitcoinNode& operator=(const FakeBitcoinNode&) = delete;

  std::string host() const { return "127.0.0.1"; }
  std::uint16_t port() const;
  Options& options();

  // The chain served to "getheaders": chain[0] is the first block (the
  // genesis), each later header links to the one before. An answer holds the
  // headers after the first locator hash found in the chain (after chain[0]
  // when none is found), at most 2,000, ending at the stop hash when it is met.
  void setChain(std::vector<node::BlockHeader> chain);
  // The answer the node gives to a request (also used by its own test).
  std::vector<node::BlockHeader> answerGetHeaders(const node::MsgGetHeaders& request) const;

  // Every message received, in order of arrival.
  const std::vector<Received>& received() const;
  std::vector<std::string> receivedCommands() const;
  std::size_t count(std::string_view command) const;
  // The pongs received, by nonce.
  std::vector<std::int64_t> pongNonces() const;
  // Connections accepted so far, and those still open.
  std::size_t connectionsAccepted() const;
  std::size_t openConnections() const;

  // Sends on the most recent open connection (StateError when none).
  Future<void> send(std::shared_ptr<const node::WireMessage> message);
  Future<void> sendRaw(node::Bytes bytes);
  Future<void> sendPing(std::int64_t nonce);
  Future<void> announceBlock(const node::Hash& hash);
  Future<void> sendHeaders(std::vector<node::BlockHeader> headers);
  // A frame whose header claims `command` and `payload` but with the given
  // magic, declared length or checksum changed (the bytes of the payload are
  // sent as they are).
  static node::Bytes frame(node::BitcoinNetwork network, std::string command, node::ByteView payload,
                           std::optional<std::uint32_t> declaredLength = std::nullopt, bool badChecksum = false);

  // Closes every open connection; the listener stays.
  void closeConnections();

  // Shared with the node's connection tasks, which may outlive it briefly.
  struct State;

 private:
  explicit FakeBitcoinNode(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qm::testing
