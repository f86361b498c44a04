/*
 * Turns records into compact byte strings and back, and keeps them in a persistent map under
 * compact txid keys. On the way in, a record is encoded cell by cell; as soon as one entry does
 * not fit, the whole record is kept as the value it was. On the way out, a record is rebuilt from
 * its cells together with its key, since a cell may refer to the key instead of repeating it. The
 * encoder and the decoder share the name table and the kind numbers, and must change together.
 */
#include "wallet/model/imported_records.h"

#include <cstring>
#include <functional>
#include <vector>

#include "platform/log/datetime.h"
#include "platform/value/hex.h"
#include "wallet/model/utxo_map.h"

namespace qm::wallet {

namespace imported_records_detail {

namespace {

// A name's index is stored in the upper four bits of its cell's first byte, which leaves room for
// at most 16 names.
constexpr std::array<std::string_view, 8> kNames = {"txid",     "blockHeight", "importedAt", "lastImportedAt",
                                                    "delivery", "status",      "blockHash",  "confirmedAt"};

// Stored in the lower four bits of the first byte. What follows depends on the kind: nothing for
// null and same-as-key, 8 bytes for an integer, 32 for hex, 9 for a time, and a 2-byte length with
// the text otherwise.
enum Kind : std::uint8_t { kNull, kInt, kHex32, kTime, kSameAsKey, kText };

// A compact txid's 32 bytes as the lower-case hex it was read from.
std::string hexOf(const std::uint8_t* bytes) { return hexEncode(std::span<const std::uint8_t>(bytes, 32)); }

// The bytes are in the machine's own order, so cells are meant for the running process and not for
// a file or another machine.
void putInt(std::string& out, std::int64_t v) {
  char raw[8];
  std::memcpy(raw, &v, 8);
  out.append(raw, 8);
}

// Moves the position past the number. The caller must make sure that eight bytes are left.
std::int64_t intAt(const std::string& cells, std::size_t& at) {
  std::int64_t v = 0;
  std::memcpy(&v, cells.data() + at, 8);
  at += 8;
  return v;
}

int nameIndex(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// The cells of a record, or none when it has no compact form.
std::optional<std::string> cellsOf(const Value& record, std::string_view key) {
  if (!record.isMap()) return std::nullopt;
  std::string cells;
  for (const auto& [name, value] : record.asMap()) {
    const int index = nameIndex(name);
    if (index < 0) return std::nullopt;
    const auto head = [&cells, index](Kind kind) {
      // For example "blockHeight" (index 1) with an integer (kind 1) gives 0x11.
      cells.push_back(static_cast<char>((index << 4) | kind));
    };
    if (value.isNull()) {
      head(kNull);
    } else if (value.isInt()) {
      head(kInt);
      putInt(cells, value.asInt());
    } else if (value.isText()) {
      const std::string& text = value.asText();
      std::array<std::uint8_t, 32> bytes{};
      // Tested before the hex form, which would also match: this way the usual txid entry takes
      // one byte instead of 33. It also serves keys that are not hex.
      if (name == "txid" && text == key) {
        head(kSameAsKey);
      } else if (utxo_map_detail::txidBytes(text, bytes)) {
        head(kHex32);
        cells.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      } else if (const std::optional<DateTime> time = DateTime::tryParseFixedForm(text);
                 time && time->toIso8601String() == text) {
        // Reached only if the time writes back to the very same text. A bare date such as
        // "2025-02-02" does not, and is kept as text.
        head(kTime);
        putInt(cells, time->microsecondsSinceEpoch());
        // The instant alone would not tell whether the text was written as UTC or as local time.
        cells.push_back(time->isUtc() ? 1 : 0);
      } else {
        // The length has two bytes. A longer text sends the whole record to the loose form.
        if (text.size() > 0xFFFF) return std::nullopt;
        head(kText);
        // Low byte first: a length of 300 is stored as 44, 1.
        cells.push_back(static_cast<char>(text.size() & 0xFF));
        cells.push_back(static_cast<char>(text.size() >> 8));
        cells.append(text);
      }
    } else {
      return std::nullopt;
    }
  }
  // An empty map gives an empty string here, which is a valid compact form and differs from none.
  return cells;
}

// The key must be the one the record was encoded with, or a same-as-key entry would read back as
// another txid.
Value recordOf(const std::string& cells, const TxidKey& key) {
  ValueMapBuilder b;
  std::size_t at = 0;
  while (at < cells.size()) {
    const auto head = static_cast<std::uint8_t>(cells[at++]);
    const std::string name(kNames[head >> 4]);
    switch (static_cast<Kind>(head & 15)) {
      case kNull: b.set(name, Value()); break;
      case kInt: b.set(name, Value(intAt(cells, at))); break;
      case kHex32:
        b.set(name, Value(hexOf(reinterpret_cast<const std::uint8_t*>(cells.data() + at))));
        at += 32;
        break;
      case kTime: {
        const std::int64_t us = intAt(cells, at);
        // The flag byte follows the number, so it can be read only after the position has moved
        // past it.
        const bool utc = cells[at++] != 0;
        b.set(name, Value(DateTime::fromMicrosecondsSinceEpoch(us, utc).toIso8601String()));
        break;
      }
      case kSameAsKey: b.set(name, Value(key.str())); break;
      case kText: {
        // Each byte is made unsigned first; where char is signed, a byte of 200 would otherwise
        // count as -56.
        const std::size_t length = static_cast<std::uint8_t>(cells[at]) |
                                   (static_cast<std::size_t>(static_cast<std::uint8_t>(cells[at + 1])) << 8);
        at += 2;
        b.set(name, Value(cells.substr(at, length)));
        at += length;
        break;
      }
    }
  }
  return std::move(b).buildValue();
}

}  // namespace

// A loose record leaves the cells empty, so it is the presence of the loose value, not the
// emptiness of the cells, that tells the two forms apart.
StoredRecord storedOf(const Value& record, std::string_view key) {
  StoredRecord stored;
  if (std::optional<std::string> cells = cellsOf(record, key)) {
    stored.cells = std::move(*cells);
  } else {
    stored.loose = record;
  }
  return stored;
}

Value valueOf(const StoredRecord& stored, const TxidKey& key) {
  return stored.loose ? *stored.loose : recordOf(stored.cells, key);
}

TxidKey TxidKey::of(std::string_view txid) {
  TxidKey key;
  if (!utxo_map_detail::txidBytes(txid, key.bytes)) {
    // Clears whatever the failed read left behind; from here on the text alone identifies the key.
    key.bytes = {};
    key.text = std::make_shared<const std::string>(txid);
  }
  return key;
}

std::string TxidKey::str() const { return text ? *text : hexOf(bytes.data()); }

// Agrees with the equality of keys: the form of a key follows from its text alone, so equal keys
// are hashed the same way.
std::size_t TxidKeyHash::operator()(const TxidKey& key) const {
  if (key.text) return std::hash<std::string>{}(*key.text);
  return utxo_map_detail::txidHash(key.bytes, 0);
}

}  // namespace imported_records_detail

using imported_records_detail::TxidKey;
using imported_records_detail::storedOf;
using imported_records_detail::valueOf;

ImportedRecords ImportedRecords::of(const ValueMap& collection) {
  ImportedRecords out;
  std::vector<std::pair<TxidKey, imported_records_detail::StoredRecord>> entries;
  entries.reserve(collection.size());
  for (const auto& [txid, record] : collection) entries.emplace_back(TxidKey::of(txid), storedOf(record, txid));
  out.map_ = Map::of(entries);
  return out;
}

// None means that the txid is absent; a record stored as null comes back as a null value.
std::optional<Value> ImportedRecords::find(std::string_view txid) const {
  const TxidKey key = TxidKey::of(txid);
  const imported_records_detail::StoredRecord* stored = map_.find(key);
  if (stored == nullptr) return std::nullopt;
  return valueOf(*stored, key);
}

// The same txid goes into the key and into the encoding, which same-as-key cells rely on.
void ImportedRecords::putInPlace(std::string_view txid, const Value& record) {
  map_.putInPlace(TxidKey::of(txid), storedOf(record, txid));
}

ValueMap ImportedRecords::toValueMap() const {
  ValueMapBuilder b;
  b.reserve(map_.length());
  map_.forEach([&b](const TxidKey& key, const imported_records_detail::StoredRecord& stored) {
    b.set(key.str(), valueOf(stored, key));
  });
  return std::move(b).build();
}

}  // namespace qm::wallet
