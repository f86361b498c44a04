#include "wallet/storage/wallet_row_rules.h"

#include <array>
#include <cmath>

#include "platform/bitcoin/chain_rules.h"
#include "platform/log/errors.h"
#include "platform/value/bigint.h"
#include "platform/value/json.h"

namespace qm::wallet {

namespace {

enum class Group { balance, integer, text, jsonColumn, other };

Group groupOf(std::string_view key) {
  static constexpr std::array<std::string_view, 5> balances = {
      "confirmedBalance", "unconfirmedBalance", "reservedBalance", "totalBalance", "watchOnlyBalance"};
  static constexpr std::array<std::string_view, 8> integers = {
      "derivationIndex", "aggregateVersion",  "addressCount",   "utxoCount",
      "availableUtxoCount", "reservedUtxoCount", "spentUtxoCount", "notSpendableAloneUtxoCount"};
  for (auto k : balances) {
    if (k == key) return Group::balance;
  }
  for (auto k : integers) {
    if (k == key) return Group::integer;
  }
  if (key == "walletType" || key == "lastUpdated") return Group::text;
  if (key == "addressesJson" || key == "publicKeysJson") return Group::jsonColumn;
  return Group::other;
}

// "^-?\d+$": an optional minus sign and at least one decimal digit.
bool isIntegerText(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

[[noreturn]] void refuse(std::string_view key, const Value& value, std::string_view message) {
  throw ArgumentError(std::string(key), std::string(message) + " (" + std::string(value.kindName()) + ")",
                      value.toString());
}

// True when a date-time sits anywhere in the value; JSON would turn it into
// text, which reads back as something else.
bool holdsDateTime(const Value& value) {
  switch (value.kind()) {
    case ValueKind::dateTime: return true;
    case ValueKind::list:
      for (const auto& item : value.asList()) {
        if (holdsDateTime(item)) return true;
      }
      return false;
    case ValueKind::map:
      for (const auto& [k, v] : value.asMap()) {
        if (holdsDateTime(v)) return true;
      }
      return false;
    default: return false;
  }
}

// The JSON text of the value; the not-JSON error (reporting `given`'s kind)
// when the value cannot be written as JSON.
std::string encodeOrRefuse(std::string_view key, const Value& value, const Value& given) {
  if (holdsDateTime(value)) refuse(key, given, "Wallet metadata value is not JSON");
  try {
    return jsonEncode(value);
  } catch (const ArgumentError&) {
    refuse(key, given, "Wallet metadata value is not JSON");
  }
}

// encodeOrRefuse's check without writing the text where the answer is
// plain: a flag, an integer, a finite double, a text of ASCII characters
// (always valid UTF-8); anything else is written to be sure.
void checkWritable(std::string_view key, const Value& value, const Value& given) {
  switch (value.kind()) {
    case ValueKind::boolean:
    case ValueKind::integer: return;
    case ValueKind::floating:
      if (std::isfinite(value.asDouble())) return;
      break;
    case ValueKind::text: {
      bool ascii = true;
      for (const char c : value.asText()) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      if (ascii) return;
      break;
    }
    default: break;
  }
  encodeOrRefuse(key, value, given);
}

Value balanceForm(std::string_view key, const Value& value) {
  if (value.isText() && isIntegerText(value.asText())) {
    std::string canonical = BigInt::parse(value.asText()).toString();
    return canonical == value.asText() ? value : Value(std::move(canonical));
  }
  if (value.isInt()) return Value(std::to_string(value.asInt()));
  refuse(key, value, "Wallet metadata balance must be an integer number of satoshis");
}

Value integerForm(std::string_view key, const Value& value) {
  if (value.isInt()) return value;
  if (value.isText() && isIntegerText(value.asText())) {
    if (std::optional<std::int64_t> n = BigInt::parse(value.asText()).tryToInt64()) return Value(*n);
  }
  if (value.isDouble()) {
    double d = value.asDouble();
    // Whole, finite and inside the 64-bit range (2^63 itself is outside).
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      return Value(static_cast<std::int64_t>(d));
    }
  }
  refuse(key, value, "Wallet metadata value must be an integer");
}

Value textForm(std::string_view key, const Value& value) {
  if (value.isText()) return value;
  if (value.isDateTime() && key == "lastUpdated") return Value(value.asDateTime().toIso8601String());
  refuse(key, value, "Wallet metadata value must be a string");
}

Value jsonColumnForm(std::string_view key, const Value& value) {
  if (value.isText()) return value;
  if (value.isList() || value.isMap()) return Value(encodeOrRefuse(key, value, value));
  refuse(key, value, "Wallet metadata JSON column must be a JSON string, list or map");
}

Value storedForm(std::string_view key, const Value& value) {
  switch (groupOf(key)) {
    case Group::balance: return balanceForm(key, value);
    case Group::integer: return integerForm(key, value);
    case Group::text: return textForm(key, value);
    case Group::jsonColumn: return jsonColumnForm(key, value);
    case Group::other: return value;
  }
  return value;
}

}  // namespace

std::optional<std::string> WalletRowRules::canonicalNetwork(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  return bsv::NetworkName::canonical(std::string_view(*name));
}

const std::string& WalletRowRules::defaultNetwork() {
  static const std::string network = bsv::NetworkName::canonical(std::nullopt);
  return network;
}

Value WalletRowRules::normalizeMetadata(const Value& metadata) {
  const ValueMap& entries = metadata.asMap();
  std::optional<ValueMapBuilder> copy;
  for (const auto& [key, value] : entries) {
    if (value.isNull()) continue;
    Value stored = storedForm(key, value);
    if (!stored.identical(value)) {
      if (!copy) copy.emplace(entries);
      copy->set(key, stored);
    }
    // Texts are checked too: one that is not UTF-8 cannot be written.
    checkWritable(key, stored, value);
  }
  if (!copy) return metadata;
  return std::move(*copy).buildValue();
}

}  // namespace qm::wallet
