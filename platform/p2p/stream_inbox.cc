#include "platform/p2p/stream_inbox.h"

#include <algorithm>
#include <utility>

#include "platform/log/errors.h"

namespace qm::p2p {

Future<crypto::Bytes> StreamInbox::read(std::size_t maxBytes, bool ended) {
  if (reader_) throw StateError("A read is already waiting on this stream");
  if (maxBytes == 0) throw ArgumentError("maxBytes", "must be at least 1", "0");
  if (bytes_ > 0) return makeReadyFuture(take(maxBytes));
  if (ended) return makeReadyFuture(crypto::Bytes{});
  reader_.emplace();
  readMax_ = maxBytes;
  return reader_->future();
}

void StreamInbox::push(crypto::Bytes bytes) {
  bytes_ += bytes.size();
  chunks_.push_back(std::move(bytes));
  if (reader_) {
    auto reader = std::exchange(reader_, std::nullopt);
    reader->complete(take(readMax_));
  }
}

void StreamInbox::pushFront(crypto::Bytes bytes) {
  bytes_ += bytes.size();
  if (frontOffset_ > 0) {
    chunks_.front().erase(chunks_.front().begin(), chunks_.front().begin() + static_cast<std::ptrdiff_t>(frontOffset_));
    frontOffset_ = 0;
  }
  chunks_.push_front(std::move(bytes));
}

void StreamInbox::end() {
  if (reader_ && bytes_ == 0) std::exchange(reader_, std::nullopt)->complete(crypto::Bytes{});
}

std::size_t StreamInbox::drop() {
  const std::size_t dropped = bytes_;
  chunks_.clear();
  frontOffset_ = 0;
  bytes_ = 0;
  return dropped;
}

void StreamInbox::fail(const std::exception_ptr& error) {
  drop();
  if (reader_) std::exchange(reader_, std::nullopt)->completeError(error);
}

crypto::Bytes StreamInbox::take(std::size_t maxBytes) {
  crypto::Bytes out;
  while (!chunks_.empty() && out.size() < maxBytes) {
    crypto::Bytes& front = chunks_.front();
    const std::size_t n = std::min(maxBytes - out.size(), front.size() - frontOffset_);
    if (out.empty() && frontOffset_ == 0 && n == front.size()) {
      out = std::move(front);
      chunks_.pop_front();
      // A large chunk goes out as it came: joining the next to it would
      // copy it into a new, larger buffer (past glibc's mmap threshold a
      // fresh mapping, faulted in page by page). Small ones are joined.
      if (out.size() >= 4096) break;
      continue;
    }
    out.insert(out.end(), front.begin() + static_cast<std::ptrdiff_t>(frontOffset_),
               front.begin() + static_cast<std::ptrdiff_t>(frontOffset_ + n));
    frontOffset_ += n;
    if (frontOffset_ == front.size()) {
      chunks_.pop_front();
      frontOffset_ = 0;
    }
  }
  bytes_ -= out.size();
  taken_(out.size());
  return out;
}

}  // namespace qm::p2p
