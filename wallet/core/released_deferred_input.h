#pragma once

// `ReleasedDeferredInput`: one input a held payment gives back when it ends,
// with the status the coin returns to. Map form {"utxoKey", "restoredStatus"}.
//
// Also the held-input map of a held payment: {"utxoKey", "satoshis"}, the
// amount as decimal text ("0" for a coin the wallet does not know).

#include <string>
#include <vector>

#include "platform/value/value.h"
#include "wallet/model/bitcoin_utxo.h"

namespace qm::wallet {

struct ReleasedDeferredInput {
  std::string utxoKey = {};
  UTXOStatus restoredStatus = UTXOStatus::available;

  Value toMap() const;
  // A stored released-input list, leniently: a value that is not a list reads
  // as empty, elements that are not maps are skipped, "utxoKey" is taken in
  // its text form, and a missing or unknown "restoredStatus" is available.
  static std::vector<ReleasedDeferredInput> readList(const Value& list);

  bool operator==(const ReleasedDeferredInput&) const = default;
};

// {"utxoKey": utxoKey, "satoshis": satoshis}.
Value heldInputMap(const std::string& utxoKey, const std::string& satoshis);

}  // namespace qm::wallet
