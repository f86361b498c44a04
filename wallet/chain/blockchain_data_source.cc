#include "wallet/chain/blockchain_data_source.h"

#include <utility>

namespace qm::wallet {

Value UtxoInfo::toJson() const {
  ValueMapBuilder b;
  b.set("txid", txid).set("vout", vout).set("value", value);
  if (height) b.set("height", *height);
  if (scriptPubKey) b.set("scriptPubKey", *scriptPubKey);
  b.set("address", address);
  return std::move(b).buildValue();
}

Value TransactionInfo::toJson() const {
  ValueMapBuilder b;
  b.set("txid", txid);
  if (blockHeight) b.set("blockHeight", *blockHeight);
  return std::move(b).buildValue();
}

}  // namespace qm::wallet
