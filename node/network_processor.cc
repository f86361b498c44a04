/*
 * Turns chunks of a byte stream into messages by alternating two steps: one reads a header and
 * picks the reader for its command, the other checks and parses the payload. processData decides
 * whether the steps see the held-back buffer or the chunk itself, through data_ and start_. The
 * steps only report how many bytes they used; runSteps moves start_ on. State, header and reader
 * are members, so a message may begin in one call and end in a later one. Bad input becomes an
 * error result and reading goes on behind it.
 */
#include "node/network_processor.h"

#include <algorithm>
#include <exception>

#include "node/wire_primitives.h"
#include "platform/log/errors.h"

namespace qm::node {

std::vector<ProcessingResult> MessageProcessor::processData(ByteView bytes) {
  std::vector<ProcessingResult> out;
  // Bytes held back from earlier chunks are topped up from this chunk only as
  // far as the step at their front needs; once they are used up, the rest of
  // the chunk is read in place, so a message cut by a chunk's end costs a copy
  // of that message alone, never of the whole next chunk.
  std::size_t taken = 0;  // bytes of the chunk moved into the buffer
  // Tells the clean-up after the try block which bytes data_ views, since an exception can leave
  // either path halfway.
  bool direct = false;
  try {
    while (!buffer_.empty()) {
      const std::size_t want = bytesWanted();
      if (buffer_.size() < want) {
        // Example: a payload of 100 bytes with 26 held back and a new chunk of 200. 74 bytes are
        // moved, the payload step empties the buffer, and the other 126 are read in place.
        const std::size_t more = std::min(want - buffer_.size(), bytes.size() - taken);
        buffer_.insert(buffer_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(taken),
                       bytes.begin() + static_cast<std::ptrdiff_t>(taken + more));
        taken += more;
        if (buffer_.size() < want) break;  // the chunk is used up
      }
      // Set only after the insert, which may reallocate buffer_ and leave an earlier view
      // dangling.
      data_ = ByteView(buffer_);
      start_ = 0;
      runSteps(out);
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
      // The clean-up below erases start_ bytes once more, so a value left here would drop unread
      // bytes when the loop ends by the break.
      start_ = 0;
    }
    if (buffer_.empty()) {
      direct = true;
      data_ = bytes.subspan(taken);
      start_ = 0;
      runSteps(out);
    }
  } catch (const std::exception& e) {
    const std::string text = errorText(e);
    logger_.severe("Fatal error processing data", text);
    // The next call finds this state, resets to the header step and goes on from the bytes kept
    // below.
    state_ = ProcessingState::error;
    out.push_back(ProcessingResult{nullptr, 0, "Fatal processing error: " + text});
  }
  // Keep what is not used up, the steps done before any fatal error excepted.
  if (direct) {
    buffer_.assign(data_.begin() + static_cast<std::ptrdiff_t>(start_), data_.end());
  } else {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    // Adds something only after an exception in the buffer loop; the break leaves that loop with
    // the whole chunk already taken.
    buffer_.insert(buffer_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(taken), bytes.end());
  }
  // The view must not outlive the call: it points into the caller's chunk or into a buffer that
  // has just changed.
  data_ = {};
  start_ = 0;
  return out;
}

void MessageProcessor::runSteps(std::vector<ProcessingResult>& out) {
  while (true) {
    std::optional<ProcessingResult> step = processNextMessage();
    if (!step) return;
    start_ += static_cast<std::size_t>(step->bytesConsumed);
    // An accepted header or a skipped payload has neither message nor error, so it only moves the
    // position.
    if (step->message || step->error) out.push_back(std::move(*step));
  }
}

// Must agree with the steps' own length checks: if a step still waited with this many bytes
// present, the loop in processData would never end. A payload length of 0 lets the payload step
// run at once.
std::size_t MessageProcessor::bytesWanted() const {
  switch (state_) {
    case ProcessingState::waitingForHeader: return MessageHeader::kSize;
    case ProcessingState::waitingForPayload: return header_->payloadLength;
    default: return 0;
  }
}

std::optional<ProcessingResult> MessageProcessor::processNextMessage() {
  if (available().size() < bytesWanted()) return std::nullopt;
  switch (state_) {
    case ProcessingState::waitingForHeader: return processHeader();
    case ProcessingState::waitingForPayload: return processPayload();
    default:
      state_ = ProcessingState::waitingForHeader;
      forgetHeader();
      return ProcessingResult{};  // nothing used up; the header step runs next
  }
}

std::optional<ProcessingResult> MessageProcessor::processHeader() {
  const ByteView data = available();
  if (data.size() < MessageHeader::kSize) return std::nullopt;
  MessageHeader header;
  try {
    header = MessageHeader::deserialize(data.first(MessageHeader::kSize));
  } catch (const std::exception& e) {
    const std::string text = errorText(e);
    logger_.warning("Failed to parse header: " + text);
    return ProcessingResult{nullptr, 1, "Header parse error: " + text};
  }
  if (header.network != network_) {
    logger_.warning("Invalid network: " + toString(header.network) + " (expected: " + toString(network_) + ")");
    return ProcessingResult{nullptr, 1, "Invalid network"};
  }
  // Exactly 64 MiB still passes. The limit also bounds what the buffer collects for one payload.
  // Only the header is used up here, so the refused payload's bytes are searched for a header
  // next.
  if (header.payloadLength > kMaxPayloadLength) {
    const std::string length = std::to_string(header.payloadLength);
    logger_.warning("Payload too large: " + length + " > " + std::to_string(kMaxPayloadLength));
    return ProcessingResult{nullptr, static_cast<std::int64_t>(MessageHeader::kSize), "Payload too large: " + length};
  }
  // The command is resolved at most once per message: the reader of the
  // previous message is kept while its command repeats and the registry has
  // not changed. The reader found here reads the payload.
  if (!(reader_.command() == header.command && registry_.isCurrent(reader_))) {
    reader_ = registry_.reader(header.command);
  }
  if (reader_) {
    if (logger_.isLoggable(Level::FINE)) {
      logger_.fine("Parsed header: command=" + header.command + ", length=" + std::to_string(header.payloadLength));
    }
    // Moved only after the log line above, which still reads the command.
    header_ = std::move(header);
    skipping_ = false;
    state_ = ProcessingState::waitingForPayload;
    return ProcessingResult{nullptr, static_cast<std::int64_t>(MessageHeader::kSize), std::nullopt};
  }
  if (logger_.isLoggable(Level::FINE)) logger_.fine("Ignoring unsupported command: " + header.command);
  // With a 24-byte header and a 100-byte payload, 124 bytes go in one step if all are present.
  // Otherwise the payload step waits for the full payload and drops it without checking its
  // checksum.
  const std::size_t whole = MessageHeader::kSize + header.payloadLength;
  if (data.size() >= whole) return ProcessingResult{nullptr, static_cast<std::int64_t>(whole), std::nullopt};
  header_ = std::move(header);
  skipping_ = true;
  state_ = ProcessingState::waitingForPayload;
  return ProcessingResult{nullptr, static_cast<std::int64_t>(MessageHeader::kSize), std::nullopt};
}

std::optional<ProcessingResult> MessageProcessor::processPayload() {
  const ByteView data = available();
  const std::size_t length = header_->payloadLength;
  if (data.size() < length) return std::nullopt;
  const auto consumed = static_cast<std::int64_t>(length);
  // Copied because forgetHeader destroys header_ before the later log lines use the command.
  const std::string command = header_->command;
  if (skipping_) {
    state_ = ProcessingState::waitingForHeader;
    forgetHeader();
    return ProcessingResult{nullptr, consumed, std::nullopt};
  }
  try {
    const ByteView payload = data.first(length);
    // Reads the expected value from header_, so it has to run before forgetHeader. On a mismatch
    // the whole payload is still used up, which puts the next step at the following header.
    if (!verifyChecksum(payload)) {
      logger_.warning("Checksum mismatch for command: " + command);
      state_ = ProcessingState::waitingForHeader;
      forgetHeader();
      return ProcessingResult{nullptr, consumed, "Checksum mismatch"};
    }
    std::shared_ptr<WireMessage> message = parseMessage(payload);
    state_ = ProcessingState::waitingForHeader;
    forgetHeader();
    if (!message) {
      logger_.warning("Failed to parse message: " + command);
      return ProcessingResult{nullptr, consumed, "Message parse failed"};
    }
    if (logger_.isLoggable(Level::FINE)) logger_.fine("Successfully parsed message: " + command);
    return ProcessingResult{std::move(message), consumed, std::nullopt};
  } catch (const std::exception& e) {
    const std::string text = errorText(e);
    logger_.warning("Failed to process payload for " + command + ": " + text);
    state_ = ProcessingState::waitingForHeader;
    forgetHeader();
    return ProcessingResult{nullptr, consumed, "Payload processing error: " + text};
  }
}

bool MessageProcessor::verifyChecksum(ByteView payload) const {
  const Checksum actual = calculateChecksum(payload);
  const Checksum& expected = header_->checksum;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] != expected[i]) return false;
  }
  return true;
}

// Turns a reader's exception into null, which processPayload reports as a failed parse. reader_
// still belongs to this payload, as no other header is read in between.
std::shared_ptr<WireMessage> MessageProcessor::parseMessage(ByteView payload) {
  try {
    return reader_.read(payload);
  } catch (const std::exception& e) {
    logger_.warning("Failed to parse " + reader_.command() + " message: " + errorText(e));
    return nullptr;
  }
}

// Leaves reader_ alone so that the next header can reuse it. Callers also leave waitingForPayload,
// the state in which bytesWanted dereferences header_.
void MessageProcessor::forgetHeader() {
  header_.reset();
  skipping_ = false;
}

}  // namespace qm::node
