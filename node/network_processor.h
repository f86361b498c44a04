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
  std::size_t buffered() const { return buffer_.size(); }

 private:
  // Runs steps over `data_` from `start_` until one must wait for bytes.
  void runSteps(std::vector<ProcessingResult>& out);
  // The bytes the next step needs before it can run.
  std::size_t bytesWanted() const;
  // A step that must wait for bytes returns nullopt.
  std::optional<ProcessingResult> processNextMessage();
  std::optional<ProcessingResult> processHeader();
  std::optional<ProcessingResult> processPayload();
  bool verifyChecksum(ByteView payload) const;
  // Reads the payload with the reader resolved from its header; null on failure.
  std::shared_ptr<WireMessage> parseMessage(ByteView payload);
  ByteView available() const { return data_.subspan(start_); }
  void forgetHeader();

  Logger& logger_;
  BitcoinNetwork network_;
  const MessageRegistry& registry_;
  ProcessingState state_ = ProcessingState::waitingForHeader;
  // The bytes held back between chunks: only a message cut by a chunk's end.
  // While a chunk is processed, `data_` is either the buffer, topped up from
  // the chunk as far as its next step needs, or, once nothing is held back,
  // the rest of the chunk itself (so whole messages are never copied);
  // `start_` counts the bytes of `data_` used up.
  Bytes buffer_;
  ByteView data_;
  std::size_t start_ = 0;
  std::optional<MessageHeader> header_;
  // The reader of the last header's command, kept for the next header of the
  // same command (empty after a header of a command that is not read).
  MessageRegistry::Reader reader_;
  // The header waiting for its payload is of a command that is not read.
  bool skipping_ = false;
};

}  // namespace qm::node
