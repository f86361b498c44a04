#include "app/p2p_worker/ping_protocol.h"

#include <exception>
#include <string>
#include <utility>

#include "app/models/console_line.h"
#include "app/p2p_worker/message_frame.h"
#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/log/errors.h"
#include "platform/p2p/host.h"

namespace qm::app::p2p_worker {
namespace {

void pingLine(const std::string& line) { consoleLine("[PingProtocol] " + line); }

Future<std::shared_ptr<p2p::Stream>> openPingStream(std::shared_ptr<p2p::Host> host, p2p::PeerId peer) {
  std::vector<std::string> protocols{std::string(kPingProtocol.protocolString)};
  co_return co_await host->newStream(peer, std::move(protocols), PingProtocol::kStreamOpenTimeout);
}

Future<ProtocolMessage> pingExchange(std::shared_ptr<p2p::Stream> stream, ValueMap message) {
  co_await MessageFrame::write(stream, kPingProtocol.id, std::move(message));
  co_return co_await timeout(MessageFrame::read(stream), PingProtocol::kReplyTimeout);
}

}  // namespace

Future<ValueMap> PingProtocol::sendRequest(std::shared_ptr<p2p::Host> host, p2p::PeerId peer, ValueMap message) {
  std::shared_ptr<p2p::Stream> stream = co_await openPingStream(std::move(host), std::move(peer));
  std::exception_ptr failure;
  ValueMap reply;
  try {
    const ProtocolMessage answer = co_await pingExchange(stream, std::move(message));
    reply = answer.payload;
  } catch (...) {
    failure = std::current_exception();
  }
  stream->close();
  if (failure) std::rethrow_exception(failure);
  co_return reply;
}

Future<void> PingProtocol::handleStream(std::shared_ptr<p2p::Stream> stream) {
  std::exception_ptr failure;
  try {
    pingLine("Incoming stream from " + stream->remotePeer().toText());
    // A peer that opens a stream and sends nothing must not hold it for ever.
    const ProtocolMessage ping = co_await timeout(MessageFrame::read(stream), kFirstFrameTimeout);
    if (ping.messageType != kPingProtocol.id) {
      throw ProtocolException("Wrong protocol: " + std::to_string(ping.messageType));
    }
    const Value* pingId = ping.payload.find("pingId");
    ValueMapBuilder pong;
    pong.set("type", Value("pong"));
    pong.set("timestamp", Value(EventLoop::currentOrThrow().wallNow().toLocal().toIso8601String()));
    pong.set("pingId", pingId != nullptr ? *pingId : Value());
    co_await MessageFrame::write(stream, kPingProtocol.id, std::move(pong).build());
    pingLine("Pong sent");
    stream->closeWrite();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    pingLine("Error: " + errorText(failure));
    // A late or refused frame leaves nothing more to read or answer.
    stream->close();
    std::rethrow_exception(failure);
  }
}

}  // namespace qm::app::p2p_worker
