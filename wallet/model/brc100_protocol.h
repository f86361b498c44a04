#pragma once

// The BRC-43 naming of BRC-100 keys.
//
// `Brc43Protocol`: a security level (0, 1 or 2) and a protocol name, held in
// its normalised form (lower case, trimmed); built only from values that pass
// the checks. It forms the invoice numbers "<level>-<name>-<keyID>" under
// which BRC-42 derives the keys. Text form "[<level>, <name>]".
//
// `Brc100Counterparty`: whose public key a derivation pairs with: self (the
// root key's own public key), anyone (G, the public key of the private key 1)
// or a given public key. Text forms "self", "anyone" and the key's hex.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto/ec_keys.h"

namespace qm::wallet {

class Brc43Protocol {
 public:
  // Checks in order, each an ArgumentError: the level is 0, 1 or 2 (on
  // "securityLevel", "must be 0, 1 or 2"); then, on "name" with the name as
  // given for value, the lower-cased and trimmed name has at most 400
  // characters ("must be 400 characters or less"), at least 5 ("must be 5
  // characters or more"), no two consecutive spaces ("cannot contain two
  // consecutive spaces"), only a-z, 0-9 and spaces ("can only contain
  // letters, numbers and spaces"), and does not end in " protocol" ("must not
  // end in \" protocol\"").
  Brc43Protocol(std::int64_t securityLevel, std::string_view protocolName);

  std::int64_t securityLevel() const { return securityLevel_; }
  // The normalised name.
  const std::string& protocolName() const { return protocolName_; }

  // "<level>-<name>-<keyID>". ArgumentError on "keyID" ("must be 1 to 800
  // characters") for an empty key id or one longer than 800 characters.
  std::string invoiceNumber(std::string_view keyID) const;

  bool operator==(const Brc43Protocol&) const = default;
  // "[<level>, <name>]".
  std::string toString() const;

 private:
  std::int64_t securityLevel_;
  std::string protocolName_;
};

std::ostream& operator<<(std::ostream& os, const Brc43Protocol& protocol);

class Brc100Counterparty {
 public:
  enum class Kind { self, anyone, publicKey };

  static Brc100Counterparty self() { return Brc100Counterparty(Kind::self, std::nullopt); }
  static Brc100Counterparty anyone() { return Brc100Counterparty(Kind::anyone, std::nullopt); }
  static Brc100Counterparty of(const crypto::PublicKey& key) { return Brc100Counterparty(Kind::publicKey, key); }
  // "self" and "anyone" (exactly, case included) give those kinds; any other
  // text is read as a public key in hex, whose reader's error propagates.
  static Brc100Counterparty parse(std::string_view text);

  Kind kind() const { return kind_; }
  // The key this counterparty stands for, given the root's public key.
  crypto::PublicKey key(const crypto::PublicKey& rootPublicKey) const;

  bool operator==(const Brc100Counterparty&) const = default;
  // "self", "anyone" or the key's lower-case compressed hex.
  std::string toString() const;

 private:
  Brc100Counterparty(Kind kind, std::optional<crypto::PublicKey> key) : kind_(kind), key_(std::move(key)) {}
  Kind kind_;
  std::optional<crypto::PublicKey> key_;
};

std::ostream& operator<<(std::ostream& os, const Brc100Counterparty& counterparty);

}  // namespace qm::wallet
