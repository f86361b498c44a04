#pragma once

// What accepting one header into the chain came to: held (on the active
// chain or a side branch) or rejected with a reason and a sentence.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitcoin/block_header.h"
#include "wallet/model/enum.h"

namespace qm::wallet {

// Why a header was not accepted. `storage` also covers every unexpected
// failure while accepting.
QM_ENUM(HeaderRejectReason, unknownParent, notAnchor, invalidTarget, difficulty, insufficientWork, timestampTooFar,
        timestampTooOld, storage)

struct HeaderAcceptResult {
  // The header is held by the chain after the call (active or side).
  bool accepted = false;
  // Its height; on a validation rejection the height it would have had.
  std::optional<std::int64_t> height;
  bool alreadyKnown = false;
  // It is the active tip after the call.
  bool newTip = false;
  // Accepting it switched the active chain to another branch.
  bool reorganized = false;
  // On a switch: the height of the last header both branches share.
  std::optional<std::int64_t> forkHeight;
  // On a switch: the headers that left the active chain, by height.
  std::vector<bsv::BlockHeader> orphaned;
  std::optional<HeaderRejectReason> reason;
  std::optional<std::string> message;

  static HeaderAcceptResult rejected(HeaderRejectReason reason, std::string message,
                                     std::optional<std::int64_t> height = std::nullopt);

  bool operator==(const HeaderAcceptResult&) const = default;
  // "HeaderAcceptResult(accepted at 5, already known, new tip)", or
  // "HeaderAcceptResult(rejected: HeaderRejectReason.notAnchor, <message>)".
  std::string toString() const;
};

}  // namespace qm::wallet
