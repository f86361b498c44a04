/*
 * Writes an ancestor to its map form and reads it back; a missing merkle proof is left out on
 * writing and returns as empty text.
 */
#include "wallet/core/beef_ancestor.h"

namespace qm::wallet {

Value BeefAncestor::toMap() const {
  ValueMapBuilder map;
  map.set("txid", txid);
  map.set("rawHex", rawHex);
  if (!bumpHex.empty()) map.set("bumpHex", bumpHex);
  return std::move(map).buildValue();
}

BeefAncestor BeefAncestor::fromMap(const Value& map) {
  return BeefAncestor{
      .txid = map.requireText("txid"),
      .rawHex = map.requireText("rawHex"),
      .bumpHex = map.optionalText("bumpHex").value_or(""),
  };
}

}  // namespace qm::wallet
