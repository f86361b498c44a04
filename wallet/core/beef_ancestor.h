#pragma once

// `BeefAncestor`: one ancestor transaction inside a BEEF package, as commands
// and events carry it: its txid, its raw transaction in hex and its BUMP in
// hex (empty text when it has no merkle proof yet).
//
// Map form: "txid", "rawHex", then "bumpHex" only when it is not empty; read
// back, "txid" and "rawHex" must be text and a missing "bumpHex" is empty.

#include <string>

#include "platform/value/value.h"

namespace qm::wallet {

struct BeefAncestor {
  std::string txid = {};
  std::string rawHex = {};
  std::string bumpHex = {};

  // True when the ancestor has a merkle proof.
  bool isProven() const { return !bumpHex.empty(); }

  Value toMap() const;
  // TypeError for a value that is not a map, a missing or non-text "txid" or
  // "rawHex", or a "bumpHex" that is neither text, null nor absent.
  static BeefAncestor fromMap(const Value& map);

  bool operator==(const BeefAncestor&) const = default;
};

}  // namespace qm::wallet
