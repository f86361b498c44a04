/*
 * Turns the explorer's records into map values with a fixed key order, and picks from a list of
 * outputs the transactions that still wait to be mined. All of it works on the records alone, with
 * no request made.
 */
#include "wallet/chain/blockchain_data_source.h"

#include <algorithm>
#include <utility>

namespace qm::wallet {

Value UtxoInfo::toJson() const {
  ValueMapBuilder b;
  b.set("txid", txid).set("vout", vout).set("value", value);
  if (height) b.set("height", *height);
  if (scriptPubKey) b.set("scriptPubKey", *scriptPubKey);
  b.set("address", address);
  if (spentInMempool) b.set("spentInMempool", true);
  return std::move(b).buildValue();
}

std::vector<std::string> unminedPaymentTxids(const std::vector<UtxoInfo>& outputs) {
  std::vector<std::string> txids;
  for (const UtxoInfo& output : outputs) {
    if (!output.unmined() || output.spentInMempool) continue;
    // Two outputs of one unmined transaction, say vout 0 and vout 1, yield its txid once;
    // searching the result itself keeps first-met order.
    if (std::find(txids.begin(), txids.end(), output.txid) == txids.end()) txids.push_back(output.txid);
  }
  return txids;
}

Value TransactionInfo::toJson() const {
  ValueMapBuilder b;
  b.set("txid", txid);
  if (blockHeight) b.set("blockHeight", *blockHeight);
  return std::move(b).buildValue();
}

}  // namespace qm::wallet
