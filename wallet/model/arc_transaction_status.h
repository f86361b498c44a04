#pragma once

// `ArcTransactionStatus`: the transaction states an ARC transaction
// processor reports, each with its wire text, in the order `fromWire`
// searches them. Text form "ArcTransactionStatus.<name>".

#include <optional>
#include <string_view>

#include "wallet/model/enum.h"

namespace qm::wallet {

QM_ENUM(ArcTransactionStatus, unknown, queued, received, stored, announcedToNetwork, requestedByNetwork,
        sentToNetwork, acceptedByNetwork, seenInOrphanMempool, seenOnNetwork, seenMultipleNodes, pendingRetry,
        doubleSpendAttempted, minedInStaleBlock, rejected, mined)

// "UNKNOWN", "QUEUED", ..., "MINED".
std::string_view arcWireText(ArcTransactionStatus status);

// The first status whose wire text equals `text` exactly (case matters);
// unknown for any other text and for none.
ArcTransactionStatus arcTransactionStatusFromWire(std::optional<std::string_view> text);

}  // namespace qm::wallet
