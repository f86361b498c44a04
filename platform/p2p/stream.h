#pragma once

// `Stream`: one bidirectional byte stream between two peers, negotiated for
// one protocol over a connection. The remote peer id is the one the
// transport authenticated, never anything the data says.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "platform/p2p/peer_id.h"

namespace qm::p2p {

enum class Direction { inbound, outbound };
std::string directionName(Direction direction);

class Stream {
 public:
  virtual ~Stream() = default;

  // At most `maxBytes` (at least one) of what has arrived, waiting for some;
  // an empty result once the peer closed its side and everything was read.
  // StreamResetError after a reset (by either side, or the connection's
  // end). One read at a time.
  virtual Future<crypto::Bytes> read(std::size_t maxBytes) = 0;
  // Completes once the peer's buffer has taken every byte: a slow reader
  // holds the writer. StreamResetError after a reset; StateError after this
  // side closed for writing.
  virtual Future<void> write(crypto::Bytes bytes) = 0;
  // Half-close: nothing more is written; the other way stays readable.
  virtual void closeWrite() = 0;
  // Closes both ways: what arrives afterwards is dropped.
  virtual void close() = 0;
  // Abandons the stream on both sides.
  virtual void reset() = 0;

  virtual const PeerId& remotePeer() const = 0;
  virtual const PeerId& localPeer() const = 0;
  virtual const std::string& protocol() const = 0;
  virtual Direction direction() const = 0;
};

}  // namespace qm::p2p
