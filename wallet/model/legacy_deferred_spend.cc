/*
 * Works out which unspent coins older outgoing records still lay claim to, in two passes. The
 * first filters the records and collects the free coins each one names; the second, after a sort
 * by recorded time, deals the coins out so that none belongs to two spends. Metadata of an
 * unexpected shape is passed over, not reported.
 */
#include "wallet/model/legacy_deferred_spend.h"

#include <algorithm>
#include <unordered_set>

#include "wallet/model/value_fields.h"

namespace qm::wallet {

namespace {

struct Candidate {
  std::string recordedAt;
  std::string txid;
  std::vector<std::string> freeKeys;
  Value record;
};

}  // namespace

std::vector<LegacyDeferredSpend> inferLegacyDeferredSpends(const UtxoMap& utxos, const FrozenMap& metadata) {
  std::vector<Value> records;
  if (const Value* outgoing = metadata.find("outgoingTransactions")) {
    if (outgoing->isMap()) {
      // The map's keys are ignored: the txid is read from inside the record, so both shapes are
      // handled alike below.
      for (const auto& [txid, record] : outgoing->asMap()) records.push_back(record);
    } else if (outgoing->isList()) {
      records = outgoing->asList();
    }
  }
  if (records.empty()) return {};

  const Value* deferredSpends = metadata.find("deferredSpends");
  // Treated as absent, because the lookups below call asMap.
  if (deferredSpends && !deferredSpends->isMap()) deferredSpends = nullptr;
  const Value* deferredHolds = metadata.find("deferredHolds");
  if (deferredHolds && !deferredHolds->isMap()) deferredHolds = nullptr;

  auto isFree = [&](const std::string& key) {
    const BitcoinUtxo* coin = utxos.find(key);
    // Only spent rules a coin out by status; a reserved, pending or voided coin can still be free.
    if (coin == nullptr || coin->status == UTXOStatus::spent) return false;
    return deferredHolds == nullptr || !deferredHolds->asMap().contains(key);
  };

  std::vector<Candidate> candidates;
  for (const Value& record : records) {
    if (!record.isMap()) continue;
    const Value* txidValue = record.get("txid");
    if (txidValue == nullptr || txidValue->isNull()) continue;
    std::string txid = textOf(*txidValue);
    if (deferredSpends && deferredSpends->asMap().contains(txid)) continue;
    const Value* status = record.get("status");
    if (status && status->isText() && status->asText() == "confirmed") continue;
    const Value* spent = record.get("spentUtxoKeys");
    if (spent == nullptr || !spent->isList()) continue;
    Candidate c;
    for (const Value& k : spent->asList()) {
      std::string key = textOf(k);
      // Free is judged against the given state alone, so several candidates may list the same key
      // here; the claimed set settles that later.
      if (isFree(key)) c.freeKeys.push_back(std::move(key));
    }
    if (c.freeKeys.empty()) continue;
    const Value* recordedAt = record.get("recordedAt");
    c.recordedAt = (recordedAt && !recordedAt->isNull()) ? textOf(*recordedAt) : std::string();
    c.txid = std::move(txid);
    c.record = record;
    candidates.push_back(std::move(c));
  }

  // Comparing text gives time order only while the texts share one year-first layout, as
  // "2024-01-01" and "2024-02-01" do.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.recordedAt < b.recordedAt; });

  std::vector<LegacyDeferredSpend> result;
  std::unordered_set<std::string> claimed;
  for (Candidate& c : candidates) {
    LegacyDeferredSpend spend{std::move(c.txid), {}, std::move(c.record)};
    for (std::string& key : c.freeKeys) {
      // insert reports false for a key already taken. It copies the key, so the move afterwards
      // leaves the set intact.
      if (claimed.insert(key).second) spend.utxoKeys.push_back(std::move(key));
    }
    if (!spend.utxoKeys.empty()) result.push_back(std::move(spend));
  }
  return result;
}

}  // namespace qm::wallet
