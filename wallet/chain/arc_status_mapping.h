#pragma once

// How a status the ARC processor reports moves the wallet's stored status of
// a transaction. Pure functions: no state, nothing thrown.
//
// In-flight statuses and a double-spend attempt map to `broadcast`, an
// orphan-pool sighting to `orphaned`, the two seen statuses to
// `seenOnNetwork`, a rejection to `failed`; "UNKNOWN" and
// "MINED_IN_STALE_BLOCK" map to nothing. "MINED" maps to `confirmed` only
// when judging a report: a processor's word never confirms a transaction,
// only a proof verified against the local headers does.

#include <optional>

#include "wallet/model/arc_transaction_status.h"
#include "wallet/model/bitcoin_transaction.h"

namespace qm::wallet {

// The stored status `status` maps to; none for no change. `mined` gives
// `confirmed` when `minedAsConfirmed`, else none.
std::optional<TransactionStatus> storedStatusForArc(ArcTransactionStatus status, bool minedAsConfirmed = false);

// Whether a report mapped to `mapped` changes the stored status `stored`: it
// must differ, a failed row moves only to seenOnNetwork (the processor saw it
// after all), and the row rules must allow it (no earlier stage over a later
// one, a confirmed row never).
bool arcReportChangesStatus(TransactionStatus stored, TransactionStatus mapped);

}  // namespace qm::wallet
