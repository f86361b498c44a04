/*
 * Maps statuses to wire texts through one table indexed by enum position, and back by searching
 * that same table, so the two directions cannot disagree.
 */
#include "wallet/model/arc_transaction_status.h"

#include <array>

namespace qm::wallet {

namespace {

// Entries must follow the enum's declaration order. An extra entry fails to compile, but a missing
// one leaves an empty text at the end.
constexpr std::array<std::string_view, kEnumCount<ArcTransactionStatus>> kWireTexts = {
    "UNKNOWN",
    "QUEUED",
    "RECEIVED",
    "STORED",
    "ANNOUNCED_TO_NETWORK",
    "REQUESTED_BY_NETWORK",
    "SENT_TO_NETWORK",
    "ACCEPTED_BY_NETWORK",
    "SEEN_IN_ORPHAN_MEMPOOL",
    "SEEN_ON_NETWORK",
    "SEEN_MULTIPLE_NODES",
    "PENDING_RETRY",
    "DOUBLE_SPEND_ATTEMPTED",
    "MINED_IN_STALE_BLOCK",
    "REJECTED",
    "MINED",
};

}  // namespace

std::string_view arcWireText(ArcTransactionStatus status) { return kWireTexts[enumIndex(status)]; }

ArcTransactionStatus arcTransactionStatusFromWire(std::optional<std::string_view> text) {
  if (!text) return ArcTransactionStatus::unknown;
  for (ArcTransactionStatus status : enumValues<ArcTransactionStatus>()) {
    if (arcWireText(status) == *text) return status;
  }
  return ArcTransactionStatus::unknown;
}

}  // namespace qm::wallet
