#pragma once

// The declarative catalogue of the maps that cross between two event loops
// (the user-interface loop and a worker's): a plain struct of a message's
// keys, a table of those keys, and the class.
//
//   struct DeleteWalletKeys {
//     std::string walletId;
//     std::optional<std::string> reason;
//   };
//   class DeleteWalletCommand final
//       : public CatalogueMessage<DeleteWalletCommand, DeleteWalletKeys, WalletIsolateMessage> {
//    public:
//     static constexpr std::string_view kType = "DeleteWallet";
//     using CatalogueMessage::CatalogueMessage;
//     static auto keyTable() { return keysOf(key::text("walletId", &Keys::walletId),
//                                            key::optText("reason", &Keys::reason)); }
//   };
//
//   DeleteWalletCommand({.walletId = id});               // a fresh messageId
//   DeleteWalletCommand({.walletId = id}, "1767_5");     // a given one
//   message.walletId                                      // keys read by name
//
// The one table drives the map form (`toJson`: the envelope, then the keys in
// table order, each written by its rule), the reader (`fromJson`: every key
// through its rule, "messageId" taken over, "timestamp" never read), the text
// form (secrets redacted) and `valueOf`. The class is a declared message of
// the runtime (its own MessageTypeId), so a worker dispatches on it with a
// MessageTable. Defaults the constructor fills in are the struct's member
// initializers; defaults a reader fills in belong to the rule.
//
// Each catalogue has a base class of its own, derived from
// CatalogueMessageBase, that says two things of its envelope as static
// constants, which a message class may override with its own:
//   kWritesTimestamp    "timestamp" follows "messageId" in the map form
//   kRequiresMessageId  a map without a text "messageId" is not read (else
//                       absent or null gives a fresh id)
//
// Message ids: "<milliseconds since the epoch>_<0 to 999,998>", the
// milliseconds of the calling loop's clock; two ids made in one process never
// share the second part within one millisecond (a crowded millisecond lends
// the next one its spare parts), whichever catalogue makes them.
//
// timestamp is the moment the object was built, on the clock of the calling
// thread's event loop (virtual in tests), as local time; a reader never takes
// it from a map, so a rebuilt message carries the time of its decoding.
//
// Rules (key::...), each "written" as null when none unless said otherwise:
//   text, integer, flag, real            required; absent, null or another
//                                        kind is a TypeError (a real reads any
//                                        number and keeps it real)
//   optText, optInt, optMap, optBytes    absent or null read as none
//   optTextWhenSet, errorCode, optEnum   written only when set; an unknown
//                                        name (errorCode, optEnum) reads as none
//   textOr, intOr, flagOr                absent or null read as the default
//   texts, optTexts, textsOrEmpty        lists of text
//   map, bytes                           required map, required byte array (a
//                                        list of numbers is a TypeError)
//   byteValues                           a byte array, or a list of byte values
//   stringMaps                           a list of text-to-text maps: anything
//                                        but a list reads as empty, items that
//                                        are not maps are dropped
//   records, recordsOrEmpty              a list of nested records, each a map
//                                        read by the record's fromJson
//   wholeNumberText                      a BigInt as decimal text
//   optWholeNumberText                   the same, read as none when absent
//                                        or not a decimal integer
//   secret, optSecret, secretsOrEmpty    text held as SecretBytes, redacted in
//                                        the text form
// More rules are in catalogue_key_rules.h.

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/models/error_code.h"
#include "platform/crypto/secret.h"
#include "platform/log/datetime.h"
#include "platform/value/bigint.h"
#include "platform/value/value.h"
#include "runtime/actor_message.h"
#include "wallet/model/enum.h"

namespace qm::app::catalogue {

using TextMap = std::vector<std::pair<std::string, std::string>>;

namespace key {

// The text shown for a secret in text forms.
inline constexpr std::string_view kRedacted = "<redacted>";

// TypeError "<key> must be <expected>, got <kind>" (absent reads as "null").
[[noreturn]] void failKind(std::string_view key, std::string_view expected, const Value* value);

// ---- rules: write(member), isWritten(member), read(value or nullptr, key) ----

struct TextRule {
  Value write(const std::string& v) const { return Value(v); }
  std::string read(const Value* v, std::string_view key) const;
};
struct OptTextRule {
  bool whenSet;
  Value write(const std::optional<std::string>& v) const { return v ? Value(*v) : Value(); }
  bool isWritten(const std::optional<std::string>& v) const { return !whenSet || v.has_value(); }
  std::optional<std::string> read(const Value* v, std::string_view key) const;
};
struct TextOrRule {
  std::string_view fallback;
  Value write(const std::string& v) const { return Value(v); }
  std::string read(const Value* v, std::string_view key) const;
};
struct IntRule {
  Value write(std::int64_t v) const { return Value(v); }
  std::int64_t read(const Value* v, std::string_view key) const;
};
struct OptIntRule {
  Value write(const std::optional<std::int64_t>& v) const { return v ? Value(*v) : Value(); }
  std::optional<std::int64_t> read(const Value* v, std::string_view key) const;
};
struct IntOrRule {
  std::int64_t fallback;
  Value write(std::int64_t v) const { return Value(v); }
  std::int64_t read(const Value* v, std::string_view key) const;
};
struct FlagRule {
  Value write(bool v) const { return Value(v); }
  bool read(const Value* v, std::string_view key) const;
};
struct FlagOrRule {
  bool fallback;
  Value write(bool v) const { return Value(v); }
  bool read(const Value* v, std::string_view key) const;
};
struct RealRule {
  Value write(double v) const { return Value(v); }
  double read(const Value* v, std::string_view key) const;
};
struct TextsRule {
  Value write(const std::vector<std::string>& v) const;
  std::vector<std::string> read(const Value* v, std::string_view key) const;
};
struct OptTextsRule {
  Value write(const std::optional<std::vector<std::string>>& v) const;
  std::optional<std::vector<std::string>> read(const Value* v, std::string_view key) const;
};
struct TextsOrEmptyRule {
  Value write(const std::vector<std::string>& v) const;
  std::vector<std::string> read(const Value* v, std::string_view key) const;
};
struct MapRule {
  Value write(const ValueMap& v) const { return Value(v); }
  ValueMap read(const Value* v, std::string_view key) const;
};
struct OptMapRule {
  Value write(const std::optional<ValueMap>& v) const { return v ? Value(*v) : Value(); }
  std::optional<ValueMap> read(const Value* v, std::string_view key) const;
};
struct BytesRule {
  Value write(const Bytes& v) const { return Value(v); }
  Bytes read(const Value* v, std::string_view key) const;
};
struct OptBytesRule {
  Value write(const std::optional<Bytes>& v) const { return v ? Value(*v) : Value(); }
  std::optional<Bytes> read(const Value* v, std::string_view key) const;
};
struct ByteValuesRule {
  Value write(const Bytes& v) const { return Value(v); }
  Bytes read(const Value* v, std::string_view key) const;
};
struct StringMapsRule {
  Value write(const std::vector<TextMap>& v) const;
  std::vector<TextMap> read(const Value* v, std::string_view key) const;
};
struct WholeNumberTextRule {
  Value write(const BigInt& v) const { return Value(v.toString()); }
  BigInt read(const Value* v, std::string_view key) const;
};
struct OptWholeNumberTextRule {
  Value write(const std::optional<BigInt>& v) const { return v ? Value(v->toString()) : Value(); }
  std::optional<BigInt> read(const Value* v, std::string_view key) const;
};
struct ErrorCodeRule {
  Value write(const std::optional<ErrorCode>& v) const {
    return v ? Value(std::string(wallet::enumName(*v))) : Value();
  }
  bool isWritten(const std::optional<ErrorCode>& v) const { return v.has_value(); }
  std::optional<ErrorCode> read(const Value* v, std::string_view key) const;
};
template <wallet::Enumeration E>
struct OptEnumRule {
  Value write(const std::optional<E>& v) const { return v ? Value(std::string(wallet::enumName(*v))) : Value(); }
  bool isWritten(const std::optional<E>& v) const { return v.has_value(); }
  std::optional<E> read(const Value* v, std::string_view) const {
    if (v == nullptr || !v->isText()) return std::nullopt;
    return wallet::enumByName<E>(v->asText());
  }
};
struct SecretRule {
  static constexpr bool kSecret = true;
  Value write(const crypto::SecretBytes& v) const;
  crypto::SecretBytes read(const Value* v, std::string_view key) const;
};
struct OptSecretRule {
  static constexpr bool kSecret = true;
  Value write(const std::optional<crypto::SecretBytes>& v) const;
  std::optional<crypto::SecretBytes> read(const Value* v, std::string_view key) const;
};
struct SecretsOrEmptyRule {
  static constexpr bool kSecret = true;
  Value write(const std::vector<crypto::SecretBytes>& v) const;
  std::vector<crypto::SecretBytes> read(const Value* v, std::string_view key) const;
};
// Nested records: R has `ValueMap toJson() const` and
// `static R fromJson(const ValueMap&)`.
template <class R>
struct RecordsRule {
  bool required;
  Value write(const std::vector<R>& v) const {
    ValueList items;
    items.reserve(v.size());
    for (const R& r : v) items.emplace_back(r.toJson());
    return Value(std::move(items));
  }
  std::vector<R> read(const Value* v, std::string_view key) const {
    if (v == nullptr || v->isNull()) {
      if (required) failKind(key, "List", v);
      return {};
    }
    if (!v->isList()) failKind(key, "List", v);
    std::vector<R> out;
    out.reserve(v->size());
    for (const Value& item : v->asList()) {
      if (!item.isMap()) failKind(key, "a list of Map", &item);
      out.push_back(R::fromJson(item.asMap()));
    }
    return out;
  }
};

// ---- keys ----

// One key of a message: its name, the member of the keys struct C holding it
// and its rule.
template <class C, class M, class Rule>
struct Key {
  std::string_view name;
  M C::*member;
  Rule rule;

  bool isWritten(const C& keys) const {
    if constexpr (requires { rule.isWritten(keys.*member); }) {
      return rule.isWritten(keys.*member);
    } else {
      return true;
    }
  }
  Value value(const C& keys) const { return rule.write(keys.*member); }
  Value text(const C& keys) const {
    if constexpr (requires { Rule::kSecret; }) {
      Value written = rule.write(keys.*member);
      return written.isNull() ? written : Value(kRedacted);
    } else {
      return rule.write(keys.*member);
    }
  }
  void read(const ValueMap& map, C& out) const { out.*member = rule.read(map.find(name), name); }
};

template <class C, class M, class R>
constexpr Key<C, M, R> with(std::string_view name, M C::*m, R rule) {
  return {name, m, std::move(rule)};
}
template <class C>
constexpr auto text(std::string_view n, std::string C::*m) { return with(n, m, TextRule{}); }
template <class C>
constexpr auto optText(std::string_view n, std::optional<std::string> C::*m) { return with(n, m, OptTextRule{false}); }
template <class C>
constexpr auto optTextWhenSet(std::string_view n, std::optional<std::string> C::*m) {
  return with(n, m, OptTextRule{true});
}
template <class C>
constexpr auto textOr(std::string_view n, std::string C::*m, std::string_view fallback) {
  return with(n, m, TextOrRule{fallback});
}
template <class C>
constexpr auto integer(std::string_view n, std::int64_t C::*m) { return with(n, m, IntRule{}); }
template <class C>
constexpr auto optInt(std::string_view n, std::optional<std::int64_t> C::*m) { return with(n, m, OptIntRule{}); }
template <class C>
constexpr auto intOr(std::string_view n, std::int64_t C::*m, std::int64_t fallback) {
  return with(n, m, IntOrRule{fallback});
}
template <class C>
constexpr auto flag(std::string_view n, bool C::*m) { return with(n, m, FlagRule{}); }
template <class C>
constexpr auto flagOr(std::string_view n, bool C::*m, bool fallback) { return with(n, m, FlagOrRule{fallback}); }
template <class C>
constexpr auto real(std::string_view n, double C::*m) { return with(n, m, RealRule{}); }
template <class C>
constexpr auto texts(std::string_view n, std::vector<std::string> C::*m) { return with(n, m, TextsRule{}); }
template <class C>
constexpr auto optTexts(std::string_view n, std::optional<std::vector<std::string>> C::*m) {
  return with(n, m, OptTextsRule{});
}
template <class C>
constexpr auto textsOrEmpty(std::string_view n, std::vector<std::string> C::*m) {
  return with(n, m, TextsOrEmptyRule{});
}
template <class C>
constexpr auto map(std::string_view n, ValueMap C::*m) { return with(n, m, MapRule{}); }
template <class C>
constexpr auto optMap(std::string_view n, std::optional<ValueMap> C::*m) { return with(n, m, OptMapRule{}); }
template <class C>
constexpr auto bytes(std::string_view n, Bytes C::*m) { return with(n, m, BytesRule{}); }
template <class C>
constexpr auto optBytes(std::string_view n, std::optional<Bytes> C::*m) { return with(n, m, OptBytesRule{}); }
template <class C>
constexpr auto byteValues(std::string_view n, Bytes C::*m) { return with(n, m, ByteValuesRule{}); }
template <class C>
constexpr auto stringMaps(std::string_view n, std::vector<TextMap> C::*m) { return with(n, m, StringMapsRule{}); }
template <class C>
constexpr auto wholeNumberText(std::string_view n, BigInt C::*m) { return with(n, m, WholeNumberTextRule{}); }
template <class C>
constexpr auto optWholeNumberText(std::string_view n, std::optional<BigInt> C::*m) {
  return with(n, m, OptWholeNumberTextRule{});
}
template <class C>
constexpr auto errorCode(std::string_view n, std::optional<ErrorCode> C::*m) { return with(n, m, ErrorCodeRule{}); }
template <class C, wallet::Enumeration E>
constexpr auto optEnum(std::string_view n, std::optional<E> C::*m) { return with(n, m, OptEnumRule<E>{}); }
template <class C>
constexpr auto secret(std::string_view n, crypto::SecretBytes C::*m) { return with(n, m, SecretRule{}); }
template <class C>
constexpr auto optSecret(std::string_view n, std::optional<crypto::SecretBytes> C::*m) {
  return with(n, m, OptSecretRule{});
}
template <class C>
constexpr auto secretsOrEmpty(std::string_view n, std::vector<crypto::SecretBytes> C::*m) {
  return with(n, m, SecretsOrEmptyRule{});
}
template <class C, class R>
constexpr auto records(std::string_view n, std::vector<R> C::*m) { return with(n, m, RecordsRule<R>{true}); }
template <class C, class R>
constexpr auto recordsOrEmpty(std::string_view n, std::vector<R> C::*m) { return with(n, m, RecordsRule<R>{false}); }

}  // namespace key

// The base of every message of a catalogue.
class CatalogueMessageBase : public runtime::Message {
 public:
  // A fresh id is drawn when the message is built and written out as text
  // on its first read: most messages never have their id read, and the text
  // would be an allocation of its own for each.
  const std::string& messageId() const {
    if (!idGiven_) std::call_once(idWritten_, [this] { writeDrawnId(); });
    return messageId_;
  }
  const DateTime& timestamp() const { return timestamp_; }

  // The registered "type" name of the message.
  virtual std::string_view messageType() const = 0;
  // The map form: "type", "messageId", "timestamp" where the catalogue writes
  // it, then the message's keys in the order of its table. Holds secrets in
  // the clear (it is the form that crosses to the other loop); never log it.
  virtual ValueMap toJson() const = 0;
  // The written value of one of the message's own keys, null for a key it
  // does not have or does not write.
  virtual Value valueOf(std::string_view key) const = 0;
  // The text form for logs and errors: "<type>(<messageId>) " and the keys,
  // every secret shown as "<redacted>".
  std::string toString() const;

 protected:
  // A message with the given id, or a fresh one when none is given; its
  // timestamp is now.
  explicit CatalogueMessageBase(std::optional<std::string> messageId);
  // A copy carries the same id (written out first when drawn).
  CatalogueMessageBase(const CatalogueMessageBase& other);
  CatalogueMessageBase& operator=(const CatalogueMessageBase&) = delete;
  // The envelope keys as the start of the map form.
  ValueMapBuilder envelope(bool withTimestamp) const;
  // The message's keys with every secret redacted (toString's body).
  virtual ValueMap textForm() const = 0;

 private:
  void writeDrawnId() const;

  // The given id, or once written the drawn one ("<idMillis_>_<idPart_>").
  mutable std::string messageId_;
  mutable std::once_flag idWritten_;
  std::int64_t idMillis_ = 0;
  std::uint32_t idPart_ = 0;
  bool idGiven_ = false;
  DateTime timestamp_;
};

std::ostream& operator<<(std::ostream& out, const CatalogueMessageBase& message);

// A new message id in the form above; different from every id made before
// it in this process within the same millisecond.
std::string generateMessageId();

// The reader's messageId: the text under "messageId", none when absent or
// null (a fresh id is then made); TypeError for another kind.
std::optional<std::string> readMessageId(const ValueMap& map);
// The same for a catalogue whose maps must carry one: TypeError
// "messageId must be String, got <kind>" when absent, null or not text.
std::string readRequiredMessageId(const ValueMap& map);

// The keys of a message, in map-form order.
template <class... K>
constexpr std::tuple<K...> keysOf(K... keys) {
  return std::tuple<K...>(std::move(keys)...);
}

// Writes the keys of `keys` through `table` into `out` (text form: secrets
// redacted).
template <class Table, class C>
void writeKeys(const Table& table, const C& keys, ValueMapBuilder& out, bool textForm = false) {
  std::apply(
      [&](const auto&... k) {
        ((k.isWritten(keys) ? (void)out.set(std::string(k.name), textForm ? k.text(keys) : k.value(keys)) : (void)0),
         ...);
      },
      table);
}
// Reads every key of `table` from `map` into a new keys struct; the first key
// that does not read throws its rule's error.
template <class C, class Table>
C readKeys(const Table& table, const ValueMap& map) {
  C out{};
  std::apply([&](const auto&... k) { (k.read(map, out), ...); }, table);
  return out;
}
// The written value of the key `name`, null when the table has none or does
// not write it.
template <class Table, class C>
Value valueOfKey(const Table& table, const C& keys, std::string_view name) {
  Value found;
  std::apply(
      [&](const auto&... k) {
        ((k.name == name && k.isWritten(keys) ? (void)(found = k.value(keys)) : (void)0), ...);
      },
      table);
  return found;
}

// A nested record of the catalogue (no envelope, never registered): a keys
// struct with a static keyTable(), written and read like a message's keys.
template <class R>
ValueMap recordToJson(const R& record) {
  ValueMapBuilder out;
  writeKeys(R::keyTable(), record, out);
  return std::move(out).build();
}
template <class R>
R recordFromJson(const ValueMap& map) {
  return readKeys<R>(R::keyTable(), map);
}

// The base of every catalogue class: D the class, K its keys struct, Base
// the catalogue's own base (derived from CatalogueMessageBase, with the
// envelope constants above).
template <class D, class K, class Base>
class CatalogueMessage : public Base, public K {
 public:
  using DeclaredMessageClass = D;
  using Keys = K;

  // Two constructors, not one with a defaulted id: g++ 12 with the
  // sanitizers reports moving a defaulted empty std::optional<std::string>
  // as a read of uninitialised memory.
  explicit CatalogueMessage(K keys = K{}) : Base(std::nullopt), K(std::move(keys)) {}
  CatalogueMessage(K keys, std::optional<std::string> messageId) : Base(std::move(messageId)), K(std::move(keys)) {}

  // The message's keys as a struct (copy it to build a changed message).
  const K& keys() const { return *this; }

  runtime::MessageTypeId messageTypeId() const final {
    static_assert(std::is_final_v<D>, "declare catalogue classes final");
    return runtime::messageTypeIdOf<D>();
  }
  std::string_view messageType() const final { return D::kType; }
  ValueMap toJson() const final {
    ValueMapBuilder out = this->envelope(D::kWritesTimestamp);
    writeKeys(D::keyTable(), keys(), out);
    return std::move(out).build();
  }
  Value valueOf(std::string_view name) const final { return valueOfKey(D::keyTable(), keys(), name); }

  // Rebuilds the message from its map form: its keys through the table, its
  // messageId taken over (fresh when absent or null, unless the catalogue
  // requires one), its time now.
  static std::shared_ptr<const D> fromJson(const ValueMap& map) {
    std::optional<std::string> id;
    if constexpr (D::kRequiresMessageId) {
      id = readRequiredMessageId(map);
    } else {
      id = readMessageId(map);
    }
    return std::make_shared<const D>(readKeys<K>(D::keyTable(), map), std::move(id));
  }

 protected:
  ValueMap textForm() const final {
    ValueMapBuilder out;
    writeKeys(D::keyTable(), keys(), out, true);
    return std::move(out).build();
  }
};

// A message with no keys of its own.
struct NoKeys {};

}  // namespace qm::app::catalogue
