#pragma once

// The question every merkle proof of the wallet passes through: does this
// BUMP prove this transaction under the block header held at its height?
// The answer is a `ProofHeaderCheck`; every problem of the inputs and of the
// header lookup is a status, never a failure.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/bitcoin/block_header.h"
#include "wallet/model/bump.h"
#include "wallet/model/enum.h"

namespace qm::wallet {

// verified: the computed root equals the header's merkle root; rootMismatch:
// a header is held at that height and its root differs; headerUnknown: no
// header is held there, or the lookup failed; malformed: the txid, the
// claimed height or the BUMP itself does not fit.
QM_ENUM(ProofHeaderStatus, verified, rootMismatch, headerUnknown, malformed)

struct ProofHeaderCheck {
  ProofHeaderStatus status = ProofHeaderStatus::malformed;
  // The local header at the BUMP's height; set for verified and rootMismatch.
  std::optional<bsv::BlockHeader> header;
  // The BUMP's block height; none when the txid or the BUMP could not be read.
  std::optional<std::int64_t> height;
  // The offset of the transaction's level-0 leaf, once it was found.
  std::optional<std::uint64_t> index;
  // The reason, for every status but verified.
  std::optional<std::string> detail;

  // "ProofHeaderCheck(<status name>, height: <h>, index: <i>[, <detail>])",
  // an absent height or index written as null.
  std::string toString() const;
};

// The header held locally at a height, or none.
using LocalHeaderLookup = std::function<Future<std::optional<bsv::BlockHeader>>(std::int64_t height)>;

namespace merkle_proof_header_check {

// Checks `bump` for `txid` (display-order hex, either case) against the
// header `headerAt` gives for the BUMP's height. A claimed height that
// differs from the BUMP's is malformed before any lookup. Only an unexpected
// error while computing the root (not a BUMPException) fails the future.
Future<ProofHeaderCheck> checkBumpAgainstHeaders(BUMP bump, LocalHeaderLookup headerAt, std::string txid,
                                                 std::optional<std::int64_t> claimedHeight = std::nullopt);

// As checkBumpAgainstHeaders for a BUMP in hex; hex that does not read as a
// BUMP is malformed ("BUMP does not parse: <error>") with no height.
Future<ProofHeaderCheck> checkBumpHexAgainstHeaders(std::string bumpHex, LocalHeaderLookup headerAt, std::string txid,
                                                    std::optional<std::int64_t> claimedHeight = std::nullopt);

}  // namespace merkle_proof_header_check
}  // namespace qm::wallet
