/*
 * Turns a processor's report into a stored status in two steps: the switch picks a target status
 * or none, and the second function decides whether a row may move there, leaving the order of
 * stages to TransactionRowRules.
 */
#include "wallet/chain/arc_status_mapping.h"

#include "wallet/storage/transaction_row_rules.h"

namespace qm::wallet {

std::optional<TransactionStatus> storedStatusForArc(ArcTransactionStatus status, bool minedAsConfirmed) {
  using S = ArcTransactionStatus;
  switch (status) {
    case S::queued:
    case S::received:
    case S::stored:
    case S::announcedToNetwork:
    case S::requestedByNetwork:
    case S::sentToNetwork:
    case S::acceptedByNetwork:
    case S::pendingRetry:
    case S::doubleSpendAttempted:
      return TransactionStatus::broadcast;
    case S::seenInOrphanMempool:
      return TransactionStatus::orphaned;
    case S::seenOnNetwork:
    case S::seenMultipleNodes:
      return TransactionStatus::seenOnNetwork;
    case S::rejected:
      return TransactionStatus::failed;
    case S::mined:
      if (minedAsConfirmed) return TransactionStatus::confirmed;
      return std::nullopt;
    case S::unknown:
    case S::minedInStaleBlock:
      return std::nullopt;
  }
  return std::nullopt;
}

bool arcReportChangesStatus(TransactionStatus stored, TransactionStatus mapped) {
  if (mapped == stored) return false;
  // Stricter than the row rules alone: a late QUEUED, mapped to broadcast, cannot revive a failed
  // row, while failed to seenOnNetwork goes on to the row rules below.
  if (stored == TransactionStatus::failed && mapped != TransactionStatus::seenOnNetwork) return false;
  return TransactionRowRules::setsStatus(stored, mapped);
}

}  // namespace qm::wallet
