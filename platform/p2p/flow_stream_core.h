#pragma once

// `FlowStreamCore`: one side of a stream multiplexed over a connection with
// credit-based flow control, as both multiplexers (the in-memory network and
// Yamux) keep it. It holds what arrived and is not yet read (a
// `StreamInbox`), the writes waiting for the peer's credit, and the way the
// stream ends; each multiplexer says through the hooks below how its frames
// go out and keeps its own window accounting around it.
//
// Invariants: writes go out in the order they were made, each in pieces of
// at most the credit in hand (and the largest piece the connection takes);
// the end marker follows the last queued write of a side closed for
// writing; the stream is finished once both sides sent their end marker, on
// a reset or when it is abandoned unclosed. A failure (a reset by either
// side, the connection's end) fails every waiting read and write with the
// same error, and every later one.
//
// `FlowStream` is the handle its user holds: letting go of a stream closed
// for writing ends it once the peer closes its side (what the peer still
// sends is dropped), so a last message written and closed is not lost; any
// other is reset, so a forgotten stream never holds its peer.

#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "platform/p2p/peer_id.h"
#include "platform/p2p/stream.h"
#include "platform/p2p/stream_inbox.h"

namespace qm::p2p {

class FlowStreamCore {
 public:
  FlowStreamCore(const FlowStreamCore&) = delete;
  FlowStreamCore& operator=(const FlowStreamCore&) = delete;
  virtual ~FlowStreamCore() = default;

  // As `Stream` describes them.
  Future<crypto::Bytes> read(std::size_t maxBytes);
  Future<void> write(crypto::Bytes bytes);
  void closeWrite();
  void close();
  void reset();
  // The user let go of the stream (see `FlowStream`).
  void abandon();

  // The peer sent its end marker.
  void onFin();
  // Everything waiting, and everything later, fails with `error`; the
  // stream is not yet finished (the caller finishes it or drops it).
  void fail(std::exception_ptr error);

  const std::string& protocol() const { return protocol_; }
  void setProtocol(std::string protocol) { protocol_ = std::move(protocol); }
  Direction direction() const { return direction_; }
  const PeerId& localPeer() const { return local_; }
  const PeerId& remotePeer() const { return remote_; }

 protected:
  // `credit`: the bytes the peer takes before it grants more; `maxPiece`:
  // the largest piece of a write sent at once.
  FlowStreamCore(Direction direction, PeerId local, PeerId remote, std::string protocol, std::size_t credit,
                 std::size_t maxPiece);

  // Whether the connection is still there to take frames; nothing is sent
  // (and no write moves on) while it is not.
  virtual bool canSend() const = 0;
  // Sends `n` bytes of `bytes` from `offset` (the bytes may be moved from
  // when they are sent whole). `done` comes with the last piece of a write:
  // complete it once the piece is sent, fail it when it cannot be.
  virtual void sendData(crypto::Bytes& bytes, std::size_t offset, std::size_t n,
                        std::optional<Completer<void>> done) = 0;
  virtual void sendFin() = 0;
  virtual void sendReset() = 0;
  // A read took `bytes` from the inbox.
  virtual void taken(std::size_t bytes) = 0;
  // Bytes that arrived but will never be read (the stream was closed):
  // given back, so the peer's writes never stall on a reader that left.
  virtual void discarded(std::size_t bytes) = 0;
  // The stream failed (before `finish`, if that follows).
  virtual void failed() {}
  // The stream is finished: the connection forgets it.
  virtual void finished() = 0;

  // The peer granted `bytes` more: waiting writes move on.
  void addCredit(std::size_t bytes);
  void finish();

  StreamInbox& inbox() { return inbox_; }
  std::size_t credit() const { return credit_; }
  bool isFailed() const { return failure_ != nullptr; }
  bool isFinished() const { return finished_; }
  bool isReadClosed() const { return readClosed_; }
  bool remoteFinished() const { return remoteFin_; }

 private:
  struct PendingWrite {
    crypto::Bytes bytes;
    std::size_t offset;
    Completer<void> done;
  };

  void pump();
  void maybeFinished();

  Direction direction_;
  PeerId local_;
  PeerId remote_;
  std::string protocol_;
  std::size_t credit_;
  std::size_t maxPiece_;
  StreamInbox inbox_;
  std::deque<PendingWrite> writes_;
  std::exception_ptr failure_;
  bool remoteFin_ = false;
  bool readClosed_ = false;
  bool writeClosed_ = false;
  bool finSent_ = false;
  bool finished_ = false;
};

// The user's handle of a stream; see the top of this file for letting go.
class FlowStream : public Stream {
 public:
  explicit FlowStream(std::shared_ptr<FlowStreamCore> core) : core_(std::move(core)) {}
  ~FlowStream() override { core_->abandon(); }

  Future<crypto::Bytes> read(std::size_t maxBytes) override { return core_->read(maxBytes); }
  Future<void> write(crypto::Bytes bytes) override { return core_->write(std::move(bytes)); }
  void closeWrite() override { core_->closeWrite(); }
  void close() override { core_->close(); }
  void reset() override { core_->reset(); }
  const PeerId& remotePeer() const override { return core_->remotePeer(); }
  const PeerId& localPeer() const override { return core_->localPeer(); }
  const std::string& protocol() const override { return core_->protocol(); }
  Direction direction() const override { return core_->direction(); }

 protected:
  FlowStreamCore& core() const { return *core_; }

 private:
  std::shared_ptr<FlowStreamCore> core_;
};

}  // namespace qm::p2p
