/*
 * Carries channel messages between peers, one frame per stream. Outgoing, sendChannelMessage puts
 * the "type" into the payload and sendRequest opens a stream, writes the frame and closes it; a
 * failure becomes an error event passed to sendToMain_. Incoming, handleStream waits a limited
 * time for one frame, takes the "type" out again and forwards the rest with the sender's peer id.
 * No reply is read, so a successful send means that the frame was written, not that the peer
 * accepted it.
 */
#include "app/p2p_worker/channel_protocol.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/p2p_worker/message_frame.h"
#include "app/p2p_worker/p2p_host_messages.h"
#include "app/p2p_worker/peer_values.h"
#include "platform/async/future.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/log/stack_trace.h"
#include "platform/p2p/host.h"

namespace qm::app::p2p_worker {
namespace {

Logger& channelLog() { return Logger::get("ChannelProtocol"); }
void channelInfo(const std::string& line) { channelLog().info("[ChannelProtocol] " + line); }
// A failure line, then the stack where it was met as a line of its own.
void channelFailure(const std::string& line) {
  channelInfo(line);
  channelLog().info(currentStackTrace());
}

Future<std::shared_ptr<p2p::Stream>> openChannelStream(std::shared_ptr<p2p::Host> host, p2p::PeerId peer) {
  std::vector<std::string> protocols{std::string(kChannelProtocol.protocolString)};
  co_return co_await host->newStream(peer, std::move(protocols), ChannelProtocol::kStreamOpenTimeout);
}

Future<void> writeAndClose(std::shared_ptr<p2p::Stream> stream, ValueMap message) {
  // If the write throws, the close below is skipped and sendRequest closes the stream instead.
  co_await MessageFrame::write(stream, kChannelProtocol.id, std::move(message));
  stream->close();
}

}  // namespace

ChannelProtocol::ChannelProtocol(SendToMain sendToMain) : sendToMain_(std::move(sendToMain)) {}

Future<void> ChannelProtocol::sendChannelMessage(std::shared_ptr<p2p::Host> host, std::string targetPeerId,
                                                 std::string messageType, ValueMap payload) {
  std::string failure;
  try {
    // Inside the try, so that an exception from parsing the id is reported as an event like any
    // other failure.
    p2p::PeerId peer = p2p::PeerId::fromText(targetPeerId);
    ValueMapBuilder typed(payload);
    // Replaces a "type" the caller already had in the payload. `payload` itself stays here,
    // because the error event reads its ids after a failure.
    typed.set("type", Value(messageType));
    ValueMap message = std::move(typed).build();
    channelInfo("Sending " + messageType + " to " + targetPeerId);
    auto sent = sendRequest(std::move(host), std::move(peer), std::move(message));
    co_await std::move(sent);
    channelInfo("✅ Sent " + messageType + " to " + targetPeerId);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure.empty()) co_return;
  channelFailure("❌ Failed to send " + messageType + ": " + failure);
  sendToMain_(std::make_shared<ChannelProtocolErrorEvent>(
      ChannelProtocolErrorKeys{.channelId = peer_values::text(payload, "channelId"),
                               .requestId = peer_values::text(payload, "requestId"),
                               .errorCode = "send_failed",
                               .message = "Failed to send " + messageType + ": " + failure}));
}

Future<ValueMap> ChannelProtocol::sendRequest(std::shared_ptr<p2p::Host> host, p2p::PeerId peer, ValueMap message) {
  // A failed opening leaves from here, before there is a stream to close.
  std::shared_ptr<p2p::Stream> stream = co_await openChannelStream(std::move(host), peer);
  std::exception_ptr failure;
  try {
    channelInfo("📤 Sending message to " + peer.toText() + " " + peer_values::text(message, "type").value_or(""));
    co_await writeAndClose(stream, std::move(message));
    channelInfo("✅ Message sent successfully");
  } catch (...) {
    // Keeps the exception itself, so that after logging and closing the caller receives the
    // original type.
    failure = std::current_exception();
  }
  if (failure) {
    channelInfo("❌ Send failed: " + errorText(failure));
    stream->close();
    std::rethrow_exception(failure);
  }
  co_return Value::map({{"success", true}}).asMap();
}

Future<void> ChannelProtocol::handleStream(std::shared_ptr<p2p::Stream> stream) {
  // Keeps this object alive while the coroutine is suspended in the read. It requires an object
  // owned by a shared_ptr; sending has no such need.
  const std::shared_ptr<ChannelProtocol> self = shared_from_this();
  std::string failure;
  try {
    const std::string sender = stream->remotePeer().toText();
    channelInfo("📥 Incoming channel stream from " + sender);
    // A peer that opens a stream and sends nothing must not hold it for ever.
    const ProtocolMessage frame = co_await timeout(MessageFrame::read(stream), kFirstFrameTimeout);
    const std::optional<std::string> type = peer_values::text(frame.payload, "type");
    channelInfo("Message type: " + (type ? *type : std::string("null")));
    // Thrown inside the try, so a missing type takes the same path as a timeout: logged, stream
    // closed, no event.
    if (!type) throw TypeError("The channel message has no text \"type\"");
    ValueMapBuilder untyped(frame.payload);
    untyped.remove("type");
    ValueMap payload = std::move(untyped).build();
    channelInfo("Forwarding to wallet isolate");
    self->sendToMain_(std::make_shared<ChannelP2PMessageReceivedEvent>(
        ChannelP2PMessageReceivedKeys{.senderPeerId = sender, .messageType = *type, .payload = std::move(payload)}));
    stream->closeWrite();
    channelInfo("✅ Message forwarded and stream closed");
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  // The future completes normally even after a failure, so the caller learns of it only from the
  // log.
  if (!failure.empty()) {
    channelFailure("❌ Error handling stream: " + failure);
    stream->close();
  }
}

}  // namespace qm::app::p2p_worker
