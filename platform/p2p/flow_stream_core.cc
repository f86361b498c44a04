#include "platform/p2p/flow_stream_core.h"

#include <algorithm>
#include <utility>

#include "platform/log/errors.h"
#include "platform/p2p/p2p_errors.h"

namespace qm::p2p {

FlowStreamCore::FlowStreamCore(Direction direction, PeerId local, PeerId remote, std::string protocol,
                               std::size_t credit, std::size_t maxPiece)
    : direction_(direction),
      local_(std::move(local)),
      remote_(std::move(remote)),
      protocol_(std::move(protocol)),
      credit_(credit),
      maxPiece_(maxPiece),
      inbox_([this](std::size_t bytes) { taken(bytes); }) {}

Future<crypto::Bytes> FlowStreamCore::read(std::size_t maxBytes) {
  if (failure_) return makeFailedFuture<crypto::Bytes>(failure_);
  return inbox_.read(maxBytes, remoteFin_ || readClosed_);
}

Future<void> FlowStreamCore::write(crypto::Bytes bytes) {
  if (failure_) return makeFailedFuture<void>(failure_);
  if (writeClosed_) {
    return makeFailedFuture<void>(std::make_exception_ptr(StateError("The stream is closed for writing")));
  }
  if (bytes.empty()) return makeReadyFuture();
  writes_.push_back(PendingWrite{std::move(bytes), 0, {}});
  Future<void> done = writes_.back().done.future();
  pump();
  return done;
}

void FlowStreamCore::closeWrite() {
  if (failure_ || writeClosed_) return;
  writeClosed_ = true;
  pump();
}

void FlowStreamCore::close() {
  closeWrite();
  if (failure_ || readClosed_) return;
  readClosed_ = true;
  discarded(inbox_.drop());
  inbox_.end();
  maybeFinished();
}

void FlowStreamCore::reset() {
  if (failure_ || finished_) return;
  sendReset();
  fail(std::make_exception_ptr(StreamResetError()));
  finish();
}

void FlowStreamCore::abandon() {
  if (finished_ || failure_) return;
  if (writeClosed_) {
    close();
  } else {
    reset();
  }
}

void FlowStreamCore::onFin() {
  if (failure_ || finished_) return;
  remoteFin_ = true;
  inbox_.end();
  maybeFinished();
}

void FlowStreamCore::fail(std::exception_ptr error) {
  if (failure_) return;
  failure_ = std::move(error);
  failed();
  inbox_.fail(failure_);
  auto writes = std::exchange(writes_, {});
  for (auto& w : writes) w.done.completeError(failure_);
}

void FlowStreamCore::addCredit(std::size_t bytes) {
  credit_ += bytes;
  pump();
}

void FlowStreamCore::finish() {
  if (finished_) return;
  finished_ = true;
  finished();
}

void FlowStreamCore::pump() {
  if (!canSend()) return;
  while (!writes_.empty() && credit_ > 0) {
    PendingWrite& w = writes_.front();
    const std::size_t n = std::min({credit_, maxPiece_, w.bytes.size() - w.offset});
    credit_ -= n;
    if (w.offset + n < w.bytes.size()) {
      sendData(w.bytes, w.offset, n, std::nullopt);
      w.offset += n;
      continue;
    }
    // The write's last piece: it leaves the queue before it is sent.
    PendingWrite last = std::move(w);
    writes_.pop_front();
    sendData(last.bytes, last.offset, n, std::move(last.done));
  }
  if (writeClosed_ && writes_.empty() && !finSent_) {
    finSent_ = true;
    sendFin();
    maybeFinished();
  }
}

void FlowStreamCore::maybeFinished() {
  if (finSent_ && remoteFin_) finish();
}

}  // namespace qm::p2p
