#pragma once

// The messages between the coin-split coordinator ("benford-coordinator")
// and the wallet coordinator: the coordinator announces itself once at its
// start, and the split coordinator tells it each time a split request begins
// splitting, so the coordinator can publish that the split started. The
// split request itself (`SplitUTXOsToBenfordCommand`) and its one reply
// (`SplitUTXOsResponse`) are the wallet's own messages (wallet/core).

#include <cstdint>
#include <string>
#include <utility>

#include "runtime/actor_ref.h"
#include "runtime/message_family.h"

namespace qm::wallet {

// Told by the coordinator to the split coordinator when the coordinator
// starts: where the start notices go.
class SetCoordinatorForSplitsMessage final : public runtime::MessageOf<SetCoordinatorForSplitsMessage> {
 public:
  explicit SetCoordinatorForSplitsMessage(runtime::ActorRefPtr coordinator) : coordinator(std::move(coordinator)) {}
  runtime::ActorRefPtr coordinator;
};

struct SplitUTXOsStartedFields {
  std::string walletId = {};
  std::int64_t utxoCount = 0;        // the coins that will be split
  std::int64_t targetUtxoCount = 0;  // the pieces asked of each
};
// Told by the split coordinator to the coordinator once the coins of a
// request are chosen and the fee rate is known.
class SplitUTXOsStartedMessage final : public runtime::MessageOf<SplitUTXOsStartedMessage>,
                                       public SplitUTXOsStartedFields {
 public:
  explicit SplitUTXOsStartedMessage(SplitUTXOsStartedFields fields) : SplitUTXOsStartedFields(std::move(fields)) {}
  // "SplitUTXOsStartedMessage(walletId: <id>, utxoCount: <n>,
  // targetUtxoCount: <n>)".
  std::string toString() const;
};

}  // namespace qm::wallet
