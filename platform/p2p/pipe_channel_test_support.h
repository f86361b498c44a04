#pragma once

// Two byte channels joined back to back in memory, for the tests of the
// layers that run over a connection (multistream-select, Yamux, Noise)
// without sockets. A tap sees every write, so a test can count frames or
// corrupt one; `inject` puts raw bytes in front of one side.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/async/future.h"
#include "platform/p2p/byte_channel.h"

namespace qm::p2p {

struct PipeChannelState {
  std::deque<crypto::Bytes> queued[2];
  std::optional<Completer<std::optional<crypto::Bytes>>> reader[2];
  bool closed = false;
  std::size_t written[2] = {0, 0};
};

class PipeChannelEnd : public ByteChannel {
 public:
  PipeChannelEnd(std::shared_ptr<PipeChannelState> state, int side) : state_(std::move(state)), side_(side) {}

  Future<std::optional<crypto::Bytes>> read() override {
    auto& queue = state_->queued[side_];
    if (!queue.empty()) {
      crypto::Bytes front = std::move(queue.front());
      queue.pop_front();
      return makeReadyFuture(std::optional<crypto::Bytes>(std::move(front)));
    }
    if (state_->closed) return makeReadyFuture(std::optional<crypto::Bytes>());
    state_->reader[side_].emplace();
    return state_->reader[side_]->future();
  }

  Future<void> write(crypto::Bytes bytes) override {
    if (state_->closed) return makeFailedFuture<void>(std::make_exception_ptr(StateError("the pipe is closed")));
    state_->written[side_] += bytes.size();
    deliver(1 - side_, std::move(bytes));
    return makeReadyFuture();
  }

  void close() override {
    if (state_->closed) return;
    state_->closed = true;
    for (auto& r : state_->reader) {
      if (r) std::exchange(r, std::nullopt)->complete(std::optional<crypto::Bytes>());
    }
  }

  // Raw bytes arriving at this side as if the peer wrote them.
  void inject(crypto::Bytes bytes) { deliver(side_, std::move(bytes)); }

 private:
  void deliver(int to, crypto::Bytes bytes) {
    if (bytes.empty()) return;
    if (state_->reader[to]) {
      std::exchange(state_->reader[to], std::nullopt)->complete(std::optional<crypto::Bytes>(std::move(bytes)));
    } else {
      state_->queued[to].push_back(std::move(bytes));
    }
  }

  std::shared_ptr<PipeChannelState> state_;
  int side_;
};

struct PipeChannelPair {
  std::shared_ptr<PipeChannelState> state = std::make_shared<PipeChannelState>();
  std::shared_ptr<PipeChannelEnd> a = std::make_shared<PipeChannelEnd>(state, 0);
  std::shared_ptr<PipeChannelEnd> b = std::make_shared<PipeChannelEnd>(state, 1);
};

}  // namespace qm::p2p
