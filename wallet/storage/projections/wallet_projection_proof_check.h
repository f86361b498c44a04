#pragma once

// The wallet projection's question of a BUMP: does it prove the transaction
// under the header the wallet stores at its height? A unit of its own,
// because the proof check's name for its header lookup clashes with the
// read-model store's name for a header and its height: no file may include
// both, so the answer crosses over in the projection's own terms.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/bitcoin/block_header.h"
#include "wallet/model/bump.h"

namespace qm::wallet::projection_proofs {

// verified: the root matches the stored header; headerUnknown: no header is
// stored at the height (or it could not be read); contradicted: a stored
// header disagrees, or the BUMP does not prove the txid.
enum class Verdict { verified, headerUnknown, contradicted };

struct CheckedBump {
  Verdict verdict = Verdict::contradicted;
  // The stored header at the height, when one was found.
  std::optional<bsv::BlockHeader> header;
  // The check's text form, for the log.
  std::string text;
};

using StoredHeaderAt = std::function<Future<std::optional<bsv::BlockHeader>>(std::int64_t height)>;

Future<CheckedBump> checkAgainstStoredHeaders(BUMP bump, StoredHeaderAt headerAt, std::string txid);

}  // namespace qm::wallet::projection_proofs
