#pragma once

// `HeaderCheckpoint`: a header window, the compact file of consecutive block
// headers of one network that a wallet can start its header chain from
// instead of genesis. The application ships one for the main network.
//
// File layout (integers little-endian; n = length of the network name):
//   0       4        "SVHC"
//   4       1        format version: 1
//   5       1        n
//   6       n        network name ("mainnet", "testnet", "regtest")
//   6+n     4        start height (unsigned 32-bit)
//   10+n    4        count (unsigned 32-bit, at least 1)
//   14+n    80       the first header, whole
//   94+n    48*(c-1) each further header: serialization bytes 0..3 (version)
//                    then 36..79 (merkle root, time, bits, nonce); the
//                    previous-block field is the hash of the header before
//   ...     32       the last header's hash, in hash-function byte order
// so a window is exactly 48 * count + n + 78 bytes.
//
// Every failure is a FormatError with the text below each function names;
// nothing is ever partly decoded.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/future.h"
#include "platform/bitcoin/block_header.h"
#include "platform/bitcoin/bytes.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/chain/network_params.h"

namespace qm::wallet {

struct HeaderCheckpoint {
  static constexpr std::uint8_t kFormat = 1;
  static constexpr std::size_t kRecordSize = 48;

  std::string network;
  std::int64_t startHeight = 0;
  std::vector<bsv::BlockHeader> headers;  // in height order, the first at startHeight

  // The anchor (the first header at the start height) and the window's last
  // height, from the head and the first header alone: sizes past the head,
  // hashes and proof of work are decode's to check. Errors: "not a header
  // window: too short", "not a header window: no SVHC mark", "header window
  // format <f> is not supported", "the header window is for <name>, not
  // <network>", "the header window is empty".
  static std::pair<BlockHeaderAnchor, std::int64_t> readAnchor(bsv::ByteView bytes, const NetworkParams& params);

  // The whole window with every check: the head as readAnchor, then "a window
  // of <c> headers is <expected> bytes, not <actual>", "the window starts at
  // height 0 with <hash>, not the <network> genesis block", "the header at
  // height <h> fails its proof of work (<failure>)", "the last header does
  // not hash to the hash the window ends with".
  static HeaderCheckpoint decode(bsv::ByteView bytes, const NetworkParams& params);

  // decode() on a one-shot worker of its own, so that hashing every header
  // does not hold up the caller's loop; its error is the caller's.
  static Future<HeaderCheckpoint> load(bsv::Bytes bytes, const NetworkParams& params);

  // The window file of consecutive headers (at least one; ArgumentError
  // otherwise) starting at `startHeight` of `network`, for the generator of
  // the shipped window and for tests. The headers' own previous-block
  // fields after the first are not written: the file links them by
  // construction.
  static bsv::Bytes encode(const std::string& network, std::int64_t startHeight,
                           const std::vector<bsv::BlockHeader>& headers);
};

}  // namespace qm::wallet
