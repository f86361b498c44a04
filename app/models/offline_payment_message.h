#pragma once

// `OfflinePaymentMessage`: the document a payer seals for a payee who is
// offline and leaves in the payee's relay mailbox; the payee opens it and
// turns it into a received payment. Not stored.
//
// JSON form (compact, members in this order): "paymentId", "senderPeerId",
// "beefHex", "txid", "type42Derivations" (objects whose members are texts),
// "amountSats", "description" (only with a note), "timestamp" (milliseconds
// since the epoch), "version" (always 2). The byte form is the UTF-8 of that
// JSON text.
//
// Reading checks the version before anything else: a missing or null
// version counts as 1, and every version but 2 is refused, so a payee never
// half-reads a form it does not know.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/value/value.h"

namespace qm::app {

struct OfflinePaymentMessage {
  static constexpr std::int64_t kVersion = 2;

  std::string paymentId = {};
  std::string senderPeerId = {};
  std::string beefHex = {};
  std::string txid = {};
  // Each a map from text to text (the derivation's map form), kept in its
  // own key order and not interpreted here.
  std::vector<Value> type42Derivations = {};
  std::int64_t amountSats = 0;
  std::optional<std::string> description = {};
  std::int64_t timestamp = 0;
  std::int64_t version = kVersion;

  Value toJson() const;
  // The message of a JSON map. TypeError when the map is not a map or the
  // version is neither an integer nor null; FormatError "unsupported offline
  // payment version " + the number for any version but 2 (1 when missing);
  // then TypeError for a missing or mistyped required key, a derivation that
  // is not a map, or a derivation member that is not text.
  static OfflinePaymentMessage fromJson(const Value& json);

  // UTF-8 of the compact JSON text.
  Bytes toBytes() const;
  // The message of those bytes: FormatError for bytes that are not strict
  // UTF-8 JSON text, then as fromJson.
  static OfflinePaymentMessage fromBytes(const Bytes& bytes);

  bool operator==(const OfflinePaymentMessage&) const = default;
};

}  // namespace qm::app
