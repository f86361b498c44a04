#include "relay/message_sender.h"

#include <algorithm>

#include "platform/async/event_loop.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/log/stack_trace.h"
#include "platform/p2p/host.h"
#include "platform/value/json.h"

namespace qm::relay {

namespace {

Logger& senderLogger() { return Logger::get("MessageSender"); }
Logger& submissionLogger() { return Logger::get("MSA.SubmissionHandler"); }

constexpr int kSendAttempts = 3;
constexpr Duration kFirstRetryWait = Duration::seconds(1);
constexpr Duration kLongestRetryWait = Duration::seconds(30);

crypto::Bytes utf8Bytes(const std::string& text) { return crypto::Bytes(text.begin(), text.end()); }

void closeQuietly(const std::shared_ptr<p2p::Stream>& stream, Logger& log) {
  try {
    stream->close();
  } catch (const std::exception& e) {
    log.fine("Error closing stream: " + errorText(e));
  }
}

}  // namespace

crypto::Bytes SubmissionFrame::encodeMessage(const SFMessage& message) { return utf8Bytes(jsonEncode(message.toJson())); }

StoreAck SubmissionFrame::decodeAck(crypto::ByteView bytes) {
  return StoreAck::fromJson(jsonDecode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

Future<StoreAck> SubmissionHandler::submitMessage(std::shared_ptr<p2p::Stream> stream, p2p::PeerId recipientPeerId,
                                                  crypto::Bytes payload, std::optional<std::string> folderPath,
                                                  bool persistent, MessagePriority priority, std::size_t maxFrame) {
  try {
    const std::int64_t now = EventLoop::currentOrThrow().wallNow().millisecondsSinceEpoch();
    const SFMessage message = SFMessage::withDefaultExpiry(crypto::uuidV4(), std::move(payload), persistent, priority,
                                                           std::move(recipientPeerId), stream->localPeer(), now)
                                  .withFolder(std::move(folderPath));
    const crypto::Bytes body = SubmissionFrame::encodeMessage(message);
    co_await writeRelayFrame(stream, body);
    const crypto::Bytes answer = co_await StreamUtils::readLengthPrefixedFrame(stream, maxFrame);
    co_return SubmissionFrame::decodeAck(answer);
  } catch (const std::exception& e) {
    submissionLogger().severe("Error submitting message: " + errorText(e), errorText(e), currentStackTrace());
    throw;
  }
}

MessageSender::MessageSender(p2p::Host& host, SFClientConfig config, ServerSelector& selector)
    : host_(host), config_(std::move(config)), selector_(selector) {}

Future<SendResult> MessageSender::sendMessage(std::optional<std::string> folderPath, crypto::Bytes payload,
                                              bool persistent, MessagePriority priority,
                                              p2p::PeerId recipientPeerId) {
  Duration wait = kFirstRetryWait;
  for (int attempt = 1; attempt <= kSendAttempts; ++attempt) {
    senderLogger().fine("Send attempt " + std::to_string(attempt) + "/" + std::to_string(config_.maxRetries));
    const std::optional<p2p::PeerId> server = co_await selector_.selectServer(config_.servers);
    if (!server) {
      senderLogger().warning("No available S&F servers");
      if (attempt == kSendAttempts) co_return SendResult::failure("No available S&F servers");
    } else {
      try {
        co_return co_await sendViaServer(*server, recipientPeerId, payload, priority, folderPath, persistent);
      } catch (const std::exception& e) {
        senderLogger().warning("Send via server failed (attempt " + std::to_string(attempt) + "): " + errorText(e));
        selector_.markServerUnavailable(*server);
        if (attempt == kSendAttempts) break;
      }
    }
    co_await delay(wait);
    wait = std::min(Duration::microseconds(wait.inMicroseconds() * 2), kLongestRetryWait);
  }
  co_return SendResult::failure("All retry attempts failed");
}

Future<SendResult> MessageSender::sendViaServer(p2p::PeerId server, p2p::PeerId recipientPeerId,
                                                crypto::Bytes payload, MessagePriority priority,
                                                std::optional<std::string> folderPath, bool persistent) {
  senderLogger().info("Sending via server: " + shortPeer(server));
  std::shared_ptr<p2p::Stream> stream;
  std::optional<StoreAck> ack;
  std::exception_ptr failure;
  try {
    std::vector<std::string> protocols{kSubmitProtocol};
    stream = co_await host_.newStream(server, std::move(protocols), config_.connectionTimeout);
    Future<StoreAck> exchange = SubmissionHandler::submitMessage(stream, std::move(recipientPeerId), std::move(payload),
                                                                 std::move(folderPath), persistent, priority);
    ack = co_await qm::timeout(std::move(exchange), config_.messageTimeout);
  } catch (const TimeoutError&) {
    failure = std::make_exception_ptr(RelayException("Operation timed out"));
  } catch (const std::exception& e) {
    failure = std::make_exception_ptr(RelayException("Failed to send via server: " + errorText(e)));
  }
  if (stream) closeQuietly(stream, senderLogger());
  if (failure) std::rethrow_exception(failure);
  if (!ack->success) co_return SendResult::failure(ack->errorMessage.value_or("Store failed"));
  senderLogger().info("Message stored successfully: " + ack->messageId);
  host_.connectionManager().protect(server, kServerProtectionTag);
  senderLogger().fine("Protected connection to S&F server " + shortPeer(server));
  co_return SendResult::succeeded(ack->messageId, server);
}

}  // namespace qm::relay
