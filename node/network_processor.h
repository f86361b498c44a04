#pragma once

// Cuts one peer connection's incoming byte stream into messages. Chunks may be
// cut anywhere; bytes that do not begin a header of the connection's network
// are skipped one at a time (one error each) until a header is found again.
// Never throws to its caller.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "node/wire_frame.h"
#include "node/wire_registry.h"
#include "platform/log/logger.h"

namespace qm::node {

enum class ProcessingState { waitingForHeader, waitingForPayload, processing, error };

// One step's outcome: the bytes it used up and a message or an error text.
struct ProcessingResult {
  std::shared_ptr<WireMessage> message;
  std::int64_t bytesConsumed = 0;
  std::optional<std::string> error;
};

class MessageProcessor {
 public:
  // The processor's own limit on one payload (64 MiB).
  static constexpr std::uint32_t kMaxPayloadLength = 64u * 1024 * 1024;

  MessageProcessor(Logger& logger, BitcoinNetwork network, const MessageRegistry& registry = MessageFactory::registry())
      : logger_(logger), network_(network), registry_(registry) {}

  // Buffers the chunk and returns, in stream order, every result that carries
  // a message or an error.
  std::vector<ProcessingResult> processData(ByteView bytes);

  ProcessingState state() const { return state_; }
  // Bytes received and not yet used up.
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  // A step that must wait for bytes returns nullopt.
  std::optional<ProcessingResult> processNextMessage();
  std::optional<ProcessingResult> processHeader();
  std::optional<ProcessingResult> processPayload();
  bool verifyChecksum(ByteView payload) const;
  std::shared_ptr<WireMessage> parseMessage(const std::string& command, ByteView payload);
  ByteView available() const { return ByteView(buffer_).subspan(start_); }
  void forgetHeader();

  Logger& logger_;
  BitcoinNetwork network_;
  const MessageRegistry& registry_;
  ProcessingState state_ = ProcessingState::waitingForHeader;
  // Used-up bytes are dropped from the front once per chunk rather than once
  // per step, so a chunk of many small messages is not moved many times.
  Bytes buffer_;
  std::size_t start_ = 0;
  std::optional<MessageHeader> header_;
};

}  // namespace qm::node
