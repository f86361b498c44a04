#pragma once

// Legacy deferred spends: outgoing transactions that a journal written before
// held payments existed recorded without a hold. Such a payment has an
// outgoing record, no deferred record, is not confirmed, and still names
// coins that are unspent and held by nobody; those coins count as held by it.
//
// The inference reads the wallet state's metadata:
//   "outgoingTransactions"  a map of txid to record, or a list of records
//   "deferredSpends"        a map of txid to deferred record
//   "deferredHolds"         a map of coin key to the holder's txid
// A record is a candidate when it is a map with a "txid", has no deferred
// record, its "status" is not "confirmed", and its "spentUtxoKeys" list names
// at least one free coin (one that exists under that key, is not spent and
// has no explicit hold). Candidates are taken in ascending "recordedAt" text
// (none sorts first; equal texts keep their record order), and each free coin
// is claimed by the first candidate that names it.
//
// WalletState computes the list once per state object
// (WalletState::legacyDeferredSpends).

#include <string>
#include <vector>

#include "platform/value/freeze.h"
#include "platform/value/persistent_map.h"
#include "platform/value/value.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/utxo_map.h"

namespace qm::wallet {

struct LegacyDeferredSpend {
  std::string txid;
  // The coins it claims, in the order of its record's "spentUtxoKeys".
  std::vector<std::string> utxoKeys;
  // The outgoing record it was inferred from.
  Value record;

  bool operator==(const LegacyDeferredSpend&) const = default;
};

// The legacy deferred spends of a state's coins and metadata, in claim order.
std::vector<LegacyDeferredSpend> inferLegacyDeferredSpends(const UtxoMap& utxos, const FrozenMap& metadata);

}  // namespace qm::wallet
