#pragma once

// A stream for the tests and fuzz targets of stream readers and writers:
// its peer wrote the input and closed its side. Reads hand out at most
// `piece` bytes at a time (never more than a read asks for), so a reader
// meets every split of a frame, then the end; what is written is kept in
// `writes`; closes do nothing. A read of no bytes breaks a property (it
// aborts): no reader of ours asks for none.

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "platform/p2p/peer_id.h"
#include "platform/p2p/stream.h"
#include "testing/fuzz_check.h"

namespace qm::testing {

class PieceStream final : public p2p::Stream {
 public:
  PieceStream(crypto::Bytes data, std::size_t piece, std::string protocol)
      : data_(std::move(data)), piece_(piece), protocol_(std::move(protocol)) {}

  Future<crypto::Bytes> read(std::size_t maxBytes) override {
    QM_FUZZ_CHECK(maxBytes > 0);
    const std::size_t n = std::min({maxBytes, piece_, data_.size() - at_});
    crypto::Bytes out(data_.begin() + static_cast<std::ptrdiff_t>(at_),
                      data_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return makeReadyFuture(std::move(out));
  }
  Future<void> write(crypto::Bytes bytes) override {
    writes.push_back(std::move(bytes));
    return makeReadyFuture();
  }
  void closeWrite() override {}
  void close() override {}
  void reset() override {}
  const p2p::PeerId& remotePeer() const override { return peer_; }
  const p2p::PeerId& localPeer() const override { return peer_; }
  const std::string& protocol() const override { return protocol_; }
  p2p::Direction direction() const override { return p2p::Direction::inbound; }

  // The bytes handed out so far, and the whole input.
  std::size_t consumed() const { return at_; }
  std::size_t size() const { return data_.size(); }
  std::vector<crypto::Bytes> writes;

 private:
  crypto::Bytes data_;
  std::size_t piece_;
  std::size_t at_ = 0;
  p2p::PeerId peer_ = p2p::PeerId::fromEd25519PublicKey(crypto::Bytes(32, 1));
  std::string protocol_;
};

}  // namespace qm::testing
