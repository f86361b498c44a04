#pragma once

// How a BUMP kept from a package stands against the stored headers, in the
// terms the SPV actor's retention needs. A thin view over the wallet's one
// proof-against-header check, kept apart because that check's header-lookup
// type shares its name with the read model's header-and-height pair.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/bitcoin/block_header.h"
#include "wallet/model/bump.h"

namespace qm::wallet {

struct RetainedProofCheck {
  // verified: the root matches the stored header; rejected: it contradicts
  // the stored header or the proof is malformed; pendingHeader: no header is
  // stored at its height; notProving: the BUMP holds no leaf of the txid.
  enum class Outcome { verified, rejected, pendingHeader, notProving };
  Outcome outcome = Outcome::notProving;
  std::optional<std::uint64_t> index;       // the txid's offset in the block
  std::optional<bsv::BlockHeader> header;   // for verified and a root mismatch
  std::string text;                         // the check's text form
};

using StoredHeaderLookup = std::function<Future<std::optional<bsv::BlockHeader>>(std::int64_t height)>;

// Checks `bump` for `txid` (display-order hex) against `headerAt`.
Future<RetainedProofCheck> checkRetainedBump(BUMP bump, StoredHeaderLookup headerAt, std::string txid);

}  // namespace qm::wallet
