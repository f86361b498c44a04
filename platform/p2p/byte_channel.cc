#include "platform/p2p/byte_channel.h"

#include <string>

#include "platform/log/errors.h"
#include "platform/p2p/varint.h"

namespace qm::p2p {

Future<bool> BufferedReader::fill(const char* what) {
  std::optional<crypto::Bytes> more = co_await channel_->read();
  if (!more) throw FormatError(std::string(what) + ": the connection ended");
  if (offset_ == buffer_.size()) {
    buffer_ = std::move(*more);
    offset_ = 0;
  } else {
    // Keep the unread tail in front; drop what was consumed so a long
    // session does not grow the buffer.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset_));
    offset_ = 0;
    buffer_.insert(buffer_.end(), more->begin(), more->end());
  }
  co_return true;
}

Future<crypto::Bytes> BufferedReader::readExact(std::size_t count, const char* what) {
  if (buffered() >= count) {
    // All here: the whole buffer is handed over when it is exactly that.
    if (offset_ == 0 && buffer_.size() == count) co_return takeBuffered();
    crypto::Bytes out(buffer_.begin() + static_cast<std::ptrdiff_t>(offset_),
                      buffer_.begin() + static_cast<std::ptrdiff_t>(offset_ + count));
    offset_ += count;
    co_return out;
  }
  // Assembled in a buffer of exactly its size as the pieces come, each byte
  // copied once: joining the pieces first would copy them twice and grow a
  // buffer past the message.
  crypto::Bytes out = takeBuffered();
  out.reserve(count);
  while (out.size() < count) {
    std::optional<crypto::Bytes> more = co_await channel_->read();
    if (!more) throw FormatError(std::string(what) + ": the connection ended");
    const std::size_t need = count - out.size();
    if (out.empty() && more->size() == count) {
      out = std::move(*more);
    } else if (more->size() <= need) {
      out.insert(out.end(), more->begin(), more->end());
    } else {
      out.insert(out.end(), more->begin(), more->begin() + static_cast<std::ptrdiff_t>(need));
      // The rest stays for the next read, in the buffer it came in.
      buffer_ = std::move(*more);
      offset_ = need;
    }
  }
  co_return out;
}

Future<std::uint64_t> BufferedReader::readVarint(const char* what) {
  std::uint64_t value = 0;
  for (int i = 0;; ++i) {
    if (buffered() == 0) co_await fill(what);
    const std::uint8_t byte = buffer_[offset_++];
    if (i == 9 && byte > 1) throw FormatError(std::string(what) + ": the varint overflows");
    value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) {
      if (i > 0 && byte == 0) throw FormatError(std::string(what) + ": the varint is not minimal");
      co_return value;
    }
  }
}

Future<std::optional<crypto::Bytes>> BufferedReader::readSome() {
  if (buffered() > 0) co_return std::optional<crypto::Bytes>(takeBuffered());
  co_return co_await channel_->read();
}

Future<bool> BufferedReader::atEnd() {
  if (buffered() > 0) co_return false;
  std::optional<crypto::Bytes> more = co_await channel_->read();
  if (!more) co_return true;
  buffer_ = std::move(*more);
  offset_ = 0;
  co_return false;
}

crypto::Bytes BufferedReader::takeBuffered() {
  crypto::Bytes out;
  if (offset_ == 0) {
    out = std::move(buffer_);
  } else {
    out.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(offset_), buffer_.end());
  }
  buffer_.clear();
  offset_ = 0;
  return out;
}

namespace {

constexpr std::size_t kStreamChannelRead = 65536;

class StreamByteChannel : public ByteChannel {
 public:
  explicit StreamByteChannel(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}

  Future<std::optional<crypto::Bytes>> read() override {
    std::shared_ptr<Stream> stream = stream_;
    crypto::Bytes bytes = co_await stream->read(kStreamChannelRead);
    if (bytes.empty()) co_return std::nullopt;
    co_return std::optional<crypto::Bytes>(std::move(bytes));
  }
  Future<void> write(crypto::Bytes bytes) override { return stream_->write(std::move(bytes)); }
  void close() override { stream_->reset(); }

 private:
  std::shared_ptr<Stream> stream_;
};

}  // namespace

std::shared_ptr<ByteChannel> streamChannel(std::shared_ptr<Stream> stream) {
  return std::make_shared<StreamByteChannel>(std::move(stream));
}

crypto::Bytes lengthPrefixed(crypto::ByteView message) {
  crypto::Bytes out;
  out.reserve(message.size() + 5);
  writeVarint(out, message.size());
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

Future<crypto::Bytes> readLengthPrefixed(std::shared_ptr<BufferedReader> reader, std::size_t maxSize,
                                         const char* what) {
  const std::uint64_t length = co_await reader->readVarint(what);
  if (length > maxSize) throw FormatError(std::string(what) + " is longer than " + std::to_string(maxSize) + " bytes");
  co_return co_await reader->readExact(static_cast<std::size_t>(length), what);
}

}  // namespace qm::p2p
