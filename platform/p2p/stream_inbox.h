#pragma once

// What one side of a multiplexed stream received and its user has not read
// yet, in the order it came, and the one read that may wait for it. Both
// multiplexers' streams (in-memory and Yamux) keep their reading side here;
// each keeps its own flow control around it, told through `taken` of every
// byte a read hands out.
//
// Invariant: a read waits only while nothing waits to be read.

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <optional>

#include "platform/async/future.h"
#include "platform/crypto/bytes.h"

namespace qm::p2p {

class StreamInbox {
 public:
  // `taken` hears how many bytes each read took; it is not called for
  // bytes dropped by `drop` or `fail`.
  explicit StreamInbox(std::function<void(std::size_t)> taken) : taken_(std::move(taken)) {}

  // The bytes waiting to be read.
  std::size_t size() const { return bytes_; }

  // At most `maxBytes`: at once what waits; at once none (the end) when
  // nothing waits and `ended`; else a read completed by the next `push` or
  // `end`. StateError when a read already waits, ArgumentError for 0.
  Future<crypto::Bytes> read(std::size_t maxBytes, bool ended);

  // Adds bytes at the back; a waiting read takes them.
  void push(crypto::Bytes bytes);
  // Puts bytes back in front of what waits; a waiting read is not woken.
  void pushFront(crypto::Bytes bytes);
  // Ends a waiting read with no bytes, when nothing waits to be read.
  void end();
  // Drops what waits; answers how many bytes that was. A waiting read
  // stays waiting.
  std::size_t drop();
  // Drops what waits and fails a waiting read with `error`.
  void fail(const std::exception_ptr& error);

 private:
  crypto::Bytes take(std::size_t maxBytes);

  std::function<void(std::size_t)> taken_;
  std::deque<crypto::Bytes> chunks_;
  // How much of the front chunk earlier reads took.
  std::size_t frontOffset_ = 0;
  std::size_t bytes_ = 0;
  std::optional<Completer<crypto::Bytes>> reader_;
  std::size_t readMax_ = 0;
};

}  // namespace qm::p2p
