#pragma once

// The field tables of the wallet events: the runtime's event fields
// (runtime/message_family.h) extended with how each key is written and read
// back from the journal.
//
// An event's table lists its keys in map-form order, each with the member of
// the event's fields struct that holds it and one rule:
//
//   static auto fields() {
//     return walletFields(text("txid", &Fields::txid), integer("vout", &Fields::vout),
//                         textOrNull("reservationReason", &Fields::reservationReason),
//                         date("expiresAt", &Fields::expiresAt, DateRule::strict),
//                         intOr("priority", &Fields::priority, 0));
//   }
//
// The one table drives both directions: the runtime's generic writer walks it
// for the map form ("walletId" is appended last by walletFields; a key kept
// "only when set" answers isWritten false and is left out), and
// readWalletEvent<E> reads a stored map back through the same rules. Writing
// conventions: amounts of arbitrary size as decimal text, times as ISO-8601
// text (local times without a zone designator), enumerations by name, the
// address chain by its index. An optional value is written as null unless
// its rule keeps the key only when set.
//
// Read rules, named as the tables of the wallet's events name them:
// - required: the key must hold the kind (an integer never comes from a real
//   number or a numeral in text); TypeError naming the key otherwise;
// - optional: absent or null give none, another kind fails;
// - a default: absent gives the default;
// - dates (DateRule): *strict* takes text or a date-time and fails with
//   ArgumentError "<key> must be String or DateTime, got <kind>" on anything
//   else, absence included, and is read before every other key; *required*
//   takes the same but fails with a TypeError; *date or text* gives none when
//   absent; *any form* takes a date-time or parses any other value's text
//   form. Text that is not ISO 8601 fails with FormatError.
// - the tolerant readers of the deferred-payment family: lists that may be
//   absent, elements taken in their text form, elements that are not maps
//   skipped, amounts in any form, a real fee truncated.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/log/datetime.h"
#include "platform/value/bigint.h"
#include "platform/value/value.h"
#include "runtime/event.h"
#include "runtime/message_family.h"
#include "wallet/core/beef_ancestor.h"
#include "wallet/core/released_deferred_input.h"
#include "wallet/model/address_chain.h"
#include "wallet/model/bitcoin_transaction.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/enum.h"
#include "wallet/model/wallet_state.h"

namespace qm::wallet::event_fields {

// When a key is written.
enum class Written {
  always,   // with null for an absent value
  whenSet,  // only when the value is present (a flag: true; a list: not empty)
  never,    // read from older journals only
};

enum class DateRule { strict, required, dateOrText, anyForm };

// ---- rules: how one member is written and read ----
// Each gives write(member), isWritten(member) and read(map, key).

struct TextRule {
  Value write(const std::string& v) const { return Value(v); }
  bool isWritten(const std::string&) const { return true; }
  std::string read(const Value& map, std::string_view key) const;
};

struct IntRule {
  Value write(std::int64_t v) const { return Value(v); }
  bool isWritten(std::int64_t) const { return true; }
  std::int64_t read(const Value& map, std::string_view key) const;
};

struct OptTextRule {
  Written written;
  Value write(const std::optional<std::string>& v) const;
  bool isWritten(const std::optional<std::string>& v) const;
  std::optional<std::string> read(const Value& map, std::string_view key) const;
};

struct OptIntRule {
  Value write(const std::optional<std::int64_t>& v) const;
  bool isWritten(const std::optional<std::int64_t>&) const { return true; }
  std::optional<std::int64_t> read(const Value& map, std::string_view key) const;
};

// A map with text keys, or none.
struct OptMapRule {
  Value write(const std::optional<Value>& v) const { return v ? *v : Value(); }
  bool isWritten(const std::optional<Value>&) const { return true; }
  std::optional<Value> read(const Value& map, std::string_view key) const;
};

// A flag that reads false when absent; with onlyWhenTrue the key is written
// only for true.
struct FlagRule {
  bool onlyWhenTrue;
  Value write(bool v) const { return Value(v); }
  bool isWritten(bool v) const { return v || !onlyWhenTrue; }
  bool read(const Value& map, std::string_view key) const;
};

// Optional text that reads `fallback` when absent (or null).
struct TextOrRule {
  std::string_view fallback;
  Value write(const std::string& v) const { return Value(v); }
  bool isWritten(const std::string&) const { return true; }
  std::string read(const Value& map, std::string_view key) const;
};

// Optional integer that reads `fallback` when absent (or null).
struct IntOrRule {
  std::int64_t fallback;
  Value write(std::int64_t v) const { return Value(v); }
  bool isWritten(std::int64_t) const { return true; }
  std::int64_t read(const Value& map, std::string_view key) const;
};

// Any value, taken in its text form; `fallback` when absent (or null).
struct AnyTextRule {
  std::string_view fallback;
  Value write(const std::string& v) const { return Value(v); }
  bool isWritten(const std::string&) const { return true; }
  std::string read(const Value& map, std::string_view key) const;
};

// An integer, or a real number truncated toward zero; 0 when absent.
struct TruncatedIntRule {
  Value write(std::int64_t v) const { return Value(v); }
  bool isWritten(std::int64_t) const { return true; }
  std::int64_t read(const Value& map, std::string_view key) const;
};

// A whole number of any size, written and read as decimal text (an integer
// value fails: the text is the stored form).
struct WholeNumberTextRule {
  Value write(const BigInt& v) const { return Value(v.toString()); }
  bool isWritten(const BigInt&) const { return true; }
  BigInt read(const Value& map, std::string_view key) const;
};

struct TextListRule {
  bool absentGivesEmpty;   // else required
  bool textForms;          // elements in their text form, else they must be text
  bool nonListGivesEmpty;  // any value that is not a list reads as empty
  Written written;         // always, or whenSet: only when not empty
  Value write(const std::vector<std::string>& v) const;
  bool isWritten(const std::vector<std::string>& v) const { return written == Written::always || !v.empty(); }
  std::vector<std::string> read(const Value& map, std::string_view key) const;
};

// A list of texts, or null: absent or null give none.
struct OptTextListRule {
  Value write(const std::optional<std::vector<std::string>>& v) const;
  bool isWritten(const std::optional<std::vector<std::string>>&) const { return true; }
  std::optional<std::vector<std::string>> read(const Value& map, std::string_view key) const;
};

// A required date (DateRule::strict or DateRule::required).
struct DateTimeRule {
  DateRule rule;
  Value write(const DateTime& v) const { return Value(v.toIso8601String()); }
  bool isWritten(const DateTime&) const { return true; }
  DateTime read(const Value& map, std::string_view key) const;
  bool readsFirst() const { return rule == DateRule::strict; }
};

// A date read by the any-form rule that reads as the Unix epoch (a local
// time) when absent.
struct EpochDefaultDateRule {
  Value write(const DateTime& v) const { return Value(v.toIso8601String()); }
  bool isWritten(const DateTime&) const { return true; }
  DateTime read(const Value& map, std::string_view key) const;
};

// An optional date (DateRule::dateOrText or DateRule::anyForm); with `utc`
// it is written as UTC text ending in "Z".
struct OptDateRule {
  DateRule rule;
  Written written;
  bool utc;
  Value write(const std::optional<DateTime>& v) const;
  bool isWritten(const std::optional<DateTime>& v) const { return written == Written::always || v.has_value(); }
  std::optional<DateTime> read(const Value& map, std::string_view key) const;
};

// An enumeration by value name. Absent (or null, unless `presentMustBeText`)
// and unmatched names read as `fallback`; with `presentMustBeText` a present
// key must hold text.
template <Enumeration E>
struct EnumRule {
  E fallback;
  bool presentMustBeText;
  Value write(E v) const { return Value(std::string(enumName(v))); }
  bool isWritten(E) const { return true; }
  E read(const Value& map, std::string_view key) const {
    if (presentMustBeText && map.containsKey(key)) return enumByName(map.requireText(key), fallback);
    return enumByName(map.optionalText(key), fallback);
  }
};

// An enumeration by value name kept only when set; absent or unmatched names
// read as none.
template <Enumeration E>
struct OptEnumRule {
  Value write(const std::optional<E>& v) const { return v ? Value(std::string(enumName(*v))) : Value(); }
  bool isWritten(const std::optional<E>& v) const { return v.has_value(); }
  std::optional<E> read(const Value& map, std::string_view key) const { return enumByName<E>(map.optionalText(key)); }
};

// The wallet type by its stored name; "hd" when absent, and ArgumentError
// "Unknown wallet type: <text>" for another name.
struct WalletTypeRule {
  Value write(WalletType v) const { return Value(std::string(enumName(v))); }
  bool isWritten(WalletType) const { return true; }
  WalletType read(const Value& map, std::string_view key) const;
};

// The address chain by its index. Read: an integer picks the chain by index
// (ArgumentError on "index" for any other), a text by name; an absent value,
// or one of another kind, gives change exactly when `isChange(map)` holds.
struct ChainRule {
  bool (*isChange)(const Value& map);
  Value write(AddressChain v) const { return Value(addressChainNumber(v)); }
  Value write(const std::optional<AddressChain>& v) const { return write(v.value_or(AddressChain::receive)); }
  template <class M>
  bool isWritten(const M&) const {
    return true;
  }
  AddressChain read(const Value& map, std::string_view key) const;
};

// A required list whose every element is a map with text keys.
struct MapListRule {
  Value write(const ValueList& v) const { return Value(v); }
  bool isWritten(const ValueList&) const { return true; }
  ValueList read(const Value& map, std::string_view key) const;
};

// A list of maps that may be absent (empty); elements that are not maps are
// skipped.
struct LenientMapListRule {
  Value write(const ValueList& v) const { return Value(v); }
  bool isWritten(const ValueList&) const { return true; }
  ValueList read(const Value& map, std::string_view key) const;
};

// The released-input list (ReleasedDeferredInput::readList).
struct ReleasedInputsRule {
  Value write(const std::vector<ReleasedDeferredInput>& v) const;
  bool isWritten(const std::vector<ReleasedDeferredInput>&) const { return true; }
  std::vector<ReleasedDeferredInput> read(const Value& map, std::string_view key) const;
};

// A list of ancestor maps, every element a map; optional (absent: empty) or
// required; with Written::whenSet only a list that is not empty is written.
struct AncestorsRule {
  bool required;
  Written written;
  Value write(const std::vector<BeefAncestor>& v) const;
  bool isWritten(const std::vector<BeefAncestor>& v) const { return written == Written::always || !v.empty(); }
  std::vector<BeefAncestor> read(const Value& map, std::string_view key) const;
};

// ---- fields ----

// One key of a wallet event: its name, the member of the fields struct C
// that holds it, and its rule. Satisfies the runtime's field interface
// (name, get, value) and adds isWritten and read.
template <class C, class M, class Rule>
struct WalletField {
  std::string_view name;
  M C::*member;
  Rule rule;

  const M& get(const C& event) const { return event.*member; }
  Value value(const C& event) const { return rule.write(event.*member); }
  bool isWritten(const C& event) const { return rule.isWritten(event.*member); }
  bool readsFirst() const {
    if constexpr (requires { rule.readsFirst(); }) {
      return rule.readsFirst();
    } else {
      return false;
    }
  }
  void read(const Value& map, C& out) const { out.*member = rule.read(map, name); }
};

// A key written from the whole event and not read back (it follows from the
// other keys).
template <class C, class Fn>
struct ComputedField {
  std::string_view name;
  Fn compute;

  Value get(const C& event) const { return compute(event); }
  Value value(const C& event) const { return compute(event); }
};

// The aggregate id, under the key its family writes it with; written from the
// event and never read back into a field (the envelope carries it).
struct AggregateIdField {
  std::string_view name;
  template <class E>
  const std::string& get(const E& event) const {
    return event.aggregateId();
  }
  template <class E>
  Value value(const E& event) const {
    return Value(event.aggregateId());
  }
};

// The table of an event: its own fields, then "walletId", the aggregate id.
template <class... F>
constexpr auto walletFields(F... fields) {
  return std::tuple<F..., AggregateIdField>(std::move(fields)..., AggregateIdField{"walletId"});
}

template <class C, class M, class R>
constexpr WalletField<C, M, R> with(std::string_view name, M C::*member, R rule) {
  return {name, member, std::move(rule)};
}

// Required text.
template <class C>
constexpr auto text(std::string_view name, std::string C::*m) {
  return with(name, m, TextRule{});
}
// Required integer.
template <class C>
constexpr auto integer(std::string_view name, std::int64_t C::*m) {
  return with(name, m, IntRule{});
}
// Optional text written as null when none.
template <class C>
constexpr auto textOrNull(std::string_view name, std::optional<std::string> C::*m) {
  return with(name, m, OptTextRule{Written::always});
}
// Optional text written only when set.
template <class C>
constexpr auto textWhenSet(std::string_view name, std::optional<std::string> C::*m) {
  return with(name, m, OptTextRule{Written::whenSet});
}
// Optional text read from older maps only, never written.
template <class C>
constexpr auto textNeverWritten(std::string_view name, std::optional<std::string> C::*m) {
  return with(name, m, OptTextRule{Written::never});
}
// Optional integer written as null when none.
template <class C>
constexpr auto intOrNull(std::string_view name, std::optional<std::int64_t> C::*m) {
  return with(name, m, OptIntRule{});
}
// Optional map written as null when none.
template <class C>
constexpr auto mapOrNull(std::string_view name, std::optional<Value> C::*m) {
  return with(name, m, OptMapRule{});
}
// A flag, false when absent.
template <class C>
constexpr auto flag(std::string_view name, bool C::*m) {
  return with(name, m, FlagRule{false});
}
// A flag written only when true, false when absent.
template <class C>
constexpr auto flagWhenTrue(std::string_view name, bool C::*m) {
  return with(name, m, FlagRule{true});
}
template <class C>
constexpr auto textOr(std::string_view name, std::string C::*m, std::string_view fallback) {
  return with(name, m, TextOrRule{fallback});
}
template <class C>
constexpr auto intOr(std::string_view name, std::int64_t C::*m, std::int64_t fallback) {
  return with(name, m, IntOrRule{fallback});
}
// A required list of texts.
template <class C>
constexpr auto texts(std::string_view name, std::vector<std::string> C::*m) {
  return with(name, m, TextListRule{false, false, false, Written::always});
}
template <class C>
constexpr auto date(std::string_view name, DateTime C::*m, DateRule rule) {
  return with(name, m, DateTimeRule{rule});
}
template <class C>
constexpr auto optionalDate(std::string_view name, std::optional<DateTime> C::*m, DateRule rule,
                            Written written = Written::always) {
  return with(name, m, OptDateRule{rule, written, false});
}
template <class C, class Fn>
constexpr ComputedField<C, Fn> computed(std::string_view name, Fn compute) {
  return {name, std::move(compute)};
}

// ---- reading ----

// "timestamp" of an event read by the any-form rule (the deferred-payment
// family) rather than date-or-text.
template <class E>
constexpr DateRule timestampRuleOf() {
  if constexpr (requires { E::kTimestampRule; }) {
    return E::kTimestampRule;
  } else {
    return DateRule::dateOrText;
  }
}

// The base fields of a stored map: "eventId", "timestamp" (by `rule`),
// "version" and "metadata".
runtime::EventOptions readEventOptions(const ValueMap& stored, DateRule rule);

namespace detail {

template <bool first, class Field, class C>
void readField(const Field& field, const Value& map, C& out) {
  if constexpr (requires { field.read(map, out); }) {
    if (field.readsFirst() == first) field.read(map, out);
  }
}

}  // namespace detail

// Rebuilds an event of class E from its stored map through E's table:
// strict dates first, then "walletId" (required text), the base fields, and
// the other keys in table order; then E's constructor, so what it derives
// for a written event it derives for a read one. Throws the rule's error on
// the first key that does not read.
template <class E>
std::shared_ptr<const E> readWalletEvent(const ValueMap& stored) {
  const Value map(stored);
  typename E::Fields read{};
  const auto table = E::fields();
  std::apply([&](const auto&... f) { (detail::readField<true>(f, map, read), ...); }, table);
  std::string walletId = map.requireText("walletId");
  runtime::EventOptions options = readEventOptions(stored, timestampRuleOf<E>());
  std::apply([&](const auto&... f) { (detail::readField<false>(f, map, read), ...); }, table);
  return std::make_shared<const E>(std::move(walletId), std::move(read), std::move(options));
}

}  // namespace qm::wallet::event_fields
