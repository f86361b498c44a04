#pragma once

// The read model's records of a wallet's addresses.
//
// `AddressMetadata`: one address as the read model keeps it. Its key path
// says where the address's private key comes from; the tests run in a fixed
// order (see keyPath). Plain value: two records are equal when every field
// is (times by instant).
//
// `TransactionAddressLink`: one link between a wallet transaction and a wallet
// address: "output" when the transaction pays the address (with `vout`),
// "input" when it spends from it (with `vin`).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/log/datetime.h"
#include "platform/value/bigint.h"
#include "wallet/model/address_chain.h"
#include "wallet/model/key_path.h"
#include "wallet/model/type42_derivation.h"

namespace qm::wallet {

struct AddressMetadata {
  std::string address = {};
  // Locking-script kind: "p2pkh" for the wallet's own derived, type-42 and
  // lock-key addresses; a watch address keeps the kind it was registered with.
  std::string scriptType = "p2pkh";
  std::optional<std::string> derivationPath = {};
  std::optional<std::int64_t> derivationIndex = {};
  // The chain of an HD address; none for a type-42 address.
  std::optional<AddressChain> chain = {};
  std::optional<Type42Derivation> type42Derivation = {};
  std::optional<std::string> label = {};
  // "receive", "change", "delegated", "watch", "lock-key" or "type42".
  std::string purpose = "receive";
  std::optional<DateTime> firstUsedAt = {};
  std::optional<DateTime> lastUsedAt = {};
  std::int64_t usageCount = 0;
  BigInt balance = {};
  DateTime createdAt = {};
  // True for generated, discovered, type-42 and watch addresses, false for
  // lock keys.
  bool isWatched = true;

  // None for purpose "watch" (the wallet holds no key); a LockKeyPath of the
  // address for purpose "lock-key"; a Type42KeyPath when a type-42 derivation
  // is set; otherwise an HdKeyPath of the derivation index (0 when none) on
  // the chain (receive when none). Checked in that order.
  std::optional<KeyPath> keyPath() const;

  bool operator==(const AddressMetadata&) const = default;
};

struct TransactionAddressLink {
  std::string address = {};
  // "output" or "input".
  std::string direction = {};
  BigInt amount = {};
  std::optional<std::int64_t> vout = {};
  std::optional<std::int64_t> vin = {};

  bool operator==(const TransactionAddressLink&) const = default;
};

}  // namespace qm::wallet
