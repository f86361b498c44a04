#include "testing/fake_bitcoin_node.h"

#include <algorithm>

#include "node/msg_registration.h"
#include "node/network_processor.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/net/tcp.h"

namespace qm::testing {

using node::BitcoinNetwork;
using node::BlockHeader;
using node::Bytes;
using node::Hash;
using node::WireMessage;

struct FakeBitcoinNode::State {
  BitcoinNetwork network = BitcoinNetwork::regtest;
  Options options;
  std::unique_ptr<net::TcpListener> listener;
  std::vector<std::shared_ptr<net::TcpConnection>> connections;  // null once closed
  std::vector<Received> received;
  std::vector<BlockHeader> chain;
  bool stopped = false;

  std::shared_ptr<net::TcpConnection> latest() const {
    for (auto it = connections.rbegin(); it != connections.rend(); ++it) {
      if (*it && (*it)->isOpen()) return *it;
    }
    throw StateError("The fake node has no open connection");
  }

  Future<void> write(const std::shared_ptr<net::TcpConnection>& to, const WireMessage& message) {
    return to->write(message.serialize(network));
  }
};

namespace {

std::vector<BlockHeader> answer(const std::vector<BlockHeader>& chain, const node::MsgGetHeaders& request) {
  std::vector<BlockHeader> out;
  if (chain.empty()) return out;
  std::size_t start = 1;  // after the genesis when no locator hash is known
  for (const Hash& known : request.blockLocatorHashes) {
    const auto it = std::find_if(chain.begin(), chain.end(), [&](const BlockHeader& h) { return h.hash() == known; });
    if (it != chain.end()) {
      start = static_cast<std::size_t>(it - chain.begin()) + 1;
      break;
    }
  }
  for (std::size_t i = start; i < chain.size() && out.size() < node::MsgHeaders::kMaxHeaders; ++i) {
    out.push_back(chain[i]);
    if (request.hashStop != Hash::zero() && chain[i].hash() == request.hashStop) break;
  }
  return out;
}

Future<void> serve(std::shared_ptr<FakeBitcoinNode::State> state, std::size_t index);

Future<void> acceptLoop(std::shared_ptr<FakeBitcoinNode::State> state) {
  while (!state->stopped) {
    std::shared_ptr<net::TcpConnection> connection;
    try {
      auto accepting = state->listener->accept();
      connection = co_await accepting;
    } catch (...) {
      co_return;  // the listener closed
    }
    if (state->stopped) {
      connection->close();
      co_return;
    }
    state->connections.push_back(connection);
    ignore(serve(state, state->connections.size() - 1));
  }
}

Future<void> serve(std::shared_ptr<FakeBitcoinNode::State> state, std::size_t index) {
  auto connection = state->connections[index];
  node::MessageProcessor processor(Logger::get("testing.FakeBitcoinNode"), state->network);
  try {
    while (true) {
      auto reading = connection->read();
      auto chunk = co_await reading;
      if (!chunk || state->stopped) break;
      for (auto& result : processor.processData(node::ByteView(*chunk))) {
        if (!result.message) continue;
        auto message = result.message;
        state->received.push_back(FakeBitcoinNode::Received{index, message});
        const std::string command(message->command());
        if (command == node::MsgVersion::kCommand) {
          if (state->options.sendVersion) {
            node::MsgVersion version(node::NetworkAddress::ipv4("127.0.0.1", 0), node::NetworkAddress::ipv4("0.0.0.0", 0),
                                     state->options.startHeight, state->options.userAgent);
            ignore(state->write(connection, version));
          }
          if (state->options.sendVerack) ignore(state->write(connection, node::MsgVerAck()));
        } else if (command == node::MsgPing::kCommand) {
          if (state->options.answerPings) {
            const auto& ping = static_cast<const node::MsgPing&>(*message);
            ignore(state->write(connection, node::MsgPong(ping.nonce)));
          }
        } else if (command == node::MsgGetHeaders::kCommand) {
          const auto& request = static_cast<const node::MsgGetHeaders&>(*message);
          ignore(state->write(connection, node::MsgHeaders(answer(state->chain, request))));
        }
      }
    }
  } catch (...) {
    // A reset connection ends its service.
  }
  connection->close();
  if (index < state->connections.size()) state->connections[index] = nullptr;
}

}  // namespace

std::unique_ptr<FakeBitcoinNode> FakeBitcoinNode::start(BitcoinNetwork network, Options options) {
  node::messages::initializeMessages();
  auto state = std::make_shared<State>();
  state->network = network;
  state->options = std::move(options);
  state->listener = net::TcpListener::bind("127.0.0.1", 0);
  std::unique_ptr<FakeBitcoinNode> node(new FakeBitcoinNode(state));
  ignore(acceptLoop(state));
  return node;
}

FakeBitcoinNode::~FakeBitcoinNode() {
  state_->stopped = true;
  state_->listener->close();
  closeConnections();
}

std::uint16_t FakeBitcoinNode::port() const { return state_->listener->port(); }

FakeBitcoinNode::Options& FakeBitcoinNode::options() { return state_->options; }

void FakeBitcoinNode::setChain(std::vector<BlockHeader> chain) { state_->chain = std::move(chain); }

std::vector<BlockHeader> FakeBitcoinNode::answerGetHeaders(const node::MsgGetHeaders& request) const {
  return answer(state_->chain, request);
}

const std::vector<FakeBitcoinNode::Received>& FakeBitcoinNode::received() const { return state_->received; }

std::vector<std::string> FakeBitcoinNode::receivedCommands() const {
  std::vector<std::string> out;
  for (const auto& r : state_->received) out.emplace_back(r.message->command());
  return out;
}

std::size_t FakeBitcoinNode::count(std::string_view command) const {
  return static_cast<std::size_t>(std::count_if(state_->received.begin(), state_->received.end(),
                                                [&](const Received& r) { return r.message->command() == command; }));
}

std::vector<std::int64_t> FakeBitcoinNode::pongNonces() const {
  std::vector<std::int64_t> out;
  for (const auto& r : state_->received) {
    if (r.message->command() == node::MsgPong::kCommand) {
      out.push_back(static_cast<const node::MsgPong&>(*r.message).nonce);
    }
  }
  return out;
}

std::size_t FakeBitcoinNode::connectionsAccepted() const { return state_->connections.size(); }

std::size_t FakeBitcoinNode::openConnections() const {
  return static_cast<std::size_t>(std::count_if(state_->connections.begin(), state_->connections.end(),
                                                [](const auto& c) { return c && c->isOpen(); }));
}

Future<void> FakeBitcoinNode::send(std::shared_ptr<const WireMessage> message) {
  return state_->write(state_->latest(), *message);
}

Future<void> FakeBitcoinNode::sendRaw(Bytes bytes) { return state_->latest()->write(std::move(bytes)); }

Future<void> FakeBitcoinNode::sendPing(std::int64_t nonce) { return send(std::make_shared<node::MsgPing>(nonce)); }

Future<void> FakeBitcoinNode::announceBlock(const Hash& hash) {
  return send(std::make_shared<node::MsgInv>(std::vector<node::InvVect>{node::InvVect{node::InvVect::kBlock, hash}}));
}

Future<void> FakeBitcoinNode::sendHeaders(std::vector<BlockHeader> headers) {
  return send(std::make_shared<node::MsgHeaders>(std::move(headers)));
}

Bytes FakeBitcoinNode::frame(BitcoinNetwork network, std::string command, node::ByteView payload,
                             std::optional<std::uint32_t> declaredLength, bool badChecksum) {
  node::Checksum checksum = node::calculateChecksum(payload);
  if (badChecksum) checksum[0] ^= 0xFF;
  const node::MessageHeader header(network, std::move(command),
                                   declaredLength.value_or(static_cast<std::uint32_t>(payload.size())), checksum);
  Bytes out = header.serialize();
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

void FakeBitcoinNode::closeConnections() {
  for (auto& c : state_->connections) {
    if (c) c->close();
  }
}

}  // namespace qm::testing
