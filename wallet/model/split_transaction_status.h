#pragma once

// `SplitTransactionStatus`: the outcome of one transaction of a coin split.
//   accepted      the broadcaster accepted it
//   queued        not broadcast yet; the broadcast will be retried
//   rejected      rejected for good; its source coin is released
//   contested     a competing transaction spends its source, which stays held
//   unanswered    no network answer; recorded, holding its source until its
//                 network status settles it
//   notBroadcast  recorded and holding its source, not broadcast, not retried
//   notBuilt      building or signing failed; nothing recorded or broadcast,
//                 the source's reservation released
//   notRecorded   the wallet did not record it; the source's reservation released

#include "wallet/model/enum.h"

namespace qm::wallet {

QM_ENUM(SplitTransactionStatus, accepted, queued, rejected, contested, unanswered, notBroadcast, notBuilt,
        notRecorded)

}  // namespace qm::wallet
