#pragma once

// Records of BRC-42 ("type-42") derivations the wallet makes or accepts.
//
// `Type42Derivation`: which anchor public key was paid, by which sender
// public key, under which invoice number, and optionally the anchor context
// that names the anchor key. Built from inputs it is checked (keys must be
// compressed secp256k1 points, stored lower case); read back from a stored
// map it is taken as it was stored, unchecked.
//
// `Type42Destination`: the address that resulted, its derivation, and the
// wallet key that paid: exactly one of a payer key index and a payer anchor
// context.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "platform/value/value.h"

namespace qm::wallet {

class Type42Derivation {
 public:
  // Checks, in order, each an ArgumentError naming the field and carrying the
  // rejected input: the invoice number has 1 to 1203 characters ("must be 1
  // to 1203 characters"); the anchor key, the anchor context, the sender key:
  // a key must be 66 characters beginning "02" or "03" ("must be a
  // compressed public key (33 bytes, hex)") and a curve point ("is not a
  // point on secp256k1: <error>"); the context must have 1 to 256 bytes
  // ("must be 1 to 256 bytes", the byte count as value).
  Type42Derivation(std::string_view anchorPublicKey, std::string invoiceNumber,
                   std::string_view senderPublicKey, const std::optional<Bytes>& anchorContext = std::nullopt);

  const std::string& anchorPublicKey() const { return anchorPublicKey_; }
  const std::optional<std::string>& anchorContext() const { return anchorContext_; }
  const std::string& senderPublicKey() const { return senderPublicKey_; }
  const std::string& invoiceNumber() const { return invoiceNumber_; }

  // The derivation of a stored map, unchecked; none unless the value is a map
  // whose "anchorPublicKey", "senderPublicKey" and "invoiceNumber" are text
  // and whose "anchorContext" is text, absent or null.
  static std::optional<Type42Derivation> fromMap(const Value& value);
  // "anchorPublicKey", "anchorContext" (only when present), "senderPublicKey",
  // "invoiceNumber".
  Value toMap() const;
  // A copy with another anchor context (hex or none), unchecked.
  Type42Derivation withAnchorContext(std::optional<std::string> anchorContext) const;

  // "2-3241645161d8-" + prefix + " " + suffix.
  static std::string brc29InvoiceNumber(std::string_view prefix, std::string_view suffix);
  // Lower-case hex of 1 to 256 context bytes; ArgumentError on
  // "anchorContext" ("must be 1 to 256 bytes") otherwise.
  static std::string anchorContextHex(const Bytes& bytes);

  bool operator==(const Type42Derivation&) const = default;
  std::size_t hashCode() const;
  // "type-42(<anchor>[/<context>], <sender>, <invoice number>)".
  std::string toString() const;

 private:
  Type42Derivation() = default;
  std::string anchorPublicKey_;
  std::optional<std::string> anchorContext_;
  std::string senderPublicKey_;
  std::string invoiceNumber_;
};

std::ostream& operator<<(std::ostream& os, const Type42Derivation& d);

class Type42Destination {
 public:
  // ArgumentError "A type-42 destination names a payer key index or a payer
  // anchor context, not both" (or "not neither").
  Type42Destination(std::string address, Type42Derivation derivation,
                    std::optional<std::int64_t> payerKeyIndex = std::nullopt,
                    std::optional<std::string> tweak = std::nullopt,
                    std::optional<std::string> payerAnchorContext = std::nullopt);

  const std::string& address() const { return address_; }
  const Type42Derivation& derivation() const { return derivation_; }
  const std::optional<std::int64_t>& payerKeyIndex() const { return payerKeyIndex_; }
  const std::optional<std::string>& payerAnchorContext() const { return payerAnchorContext_; }
  // 64 lower-case hex digits.
  const std::optional<std::string>& tweak() const { return tweak_; }

  // None unless the value is a map with a readable derivation, a text
  // "address", a "tweak" that is text, absent or null, and exactly one of an
  // integer "payerKeyIndex" and a text "payerAnchorContext".
  static std::optional<Type42Destination> fromMap(const Value& value);
  // "address", the derivation's keys, then "payerKeyIndex",
  // "payerAnchorContext" and "tweak", each only when present.
  Value toMap() const;

  bool operator==(const Type42Destination&) const = default;
  std::size_t hashCode() const;
  // "<address> <- <derivation>".
  std::string toString() const;

 private:
  std::string address_;
  Type42Derivation derivation_;
  std::optional<std::int64_t> payerKeyIndex_;
  std::optional<std::string> tweak_;
  std::optional<std::string> payerAnchorContext_;
};

std::ostream& operator<<(std::ostream& os, const Type42Destination& d);

}  // namespace qm::wallet
