#pragma once

// A stored proof's BUMP checked against the headers the wallet holds, in a
// form the SPV actor and the ancestor walk can use beside the read model
// (the check's own header-lookup type shares its name with the read model's
// header-and-height pair, so the two cannot meet in one file). The fields,
// statuses and text are those of the wallet's one proof-against-header check.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/bitcoin/block_header.h"

namespace qm::wallet {

struct StoredProofCheck {
  enum class Status { verified, rootMismatch, headerUnknown, malformed };
  Status status = Status::malformed;
  // The header held at the BUMP's height; set for verified and rootMismatch.
  std::optional<bsv::BlockHeader> header = std::nullopt;
  std::optional<std::int64_t> height = std::nullopt;
  std::optional<std::uint64_t> index = std::nullopt;
  std::optional<std::string> detail = std::nullopt;  // for every status but verified
  // "ProofHeaderCheck(<status>, height: <h>, index: <i>[, <detail>])".
  std::string text = {};

  bool verified() const { return status == Status::verified; }
  // "verified", "rootMismatch", "headerUnknown" or "malformed".
  std::string statusName() const;
};

using ProofHeaderLookup = std::function<Future<std::optional<bsv::BlockHeader>>(std::int64_t height)>;

// Checks the BUMP in hex for `txid` (display-order hex) against `headerAt`.
// Every problem of the inputs and of the lookup is a status; only an
// unexpected error while computing the root fails the future.
Future<StoredProofCheck> checkStoredBumpHex(std::string bumpHex, ProofHeaderLookup headerAt, std::string txid);
// As above; a claimed height that differs from the BUMP's is malformed.
Future<StoredProofCheck> checkStoredBumpHex(std::string bumpHex, ProofHeaderLookup headerAt, std::string txid,
                                            std::optional<std::int64_t> claimedHeight);

// The one path element of a proof taken from a BUMP, or "" (which the check
// reads as malformed) when the path holds any other number of elements.
inline std::string bumpHexOfPath(const std::vector<std::string>& path) { return path.size() == 1 ? path[0] : ""; }

}  // namespace qm::wallet
