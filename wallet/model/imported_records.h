#pragma once

// `ImportedRecords`: the collection of imported transactions' records
// (txid -> record map) of a wallet state, held compactly: a wallet that
// imported a hundred thousand transactions keeps every record in every state.
//
// A persistent map in the collection's order, so that adding or changing a
// record copies a path, not the collection. A txid key of 64 lower-case hex
// digits is held as its 32 bytes, any other key as its text. A record is
// held as a short string of cells, one per entry in the record's order:
// the entry's name from the names the records use ("txid", "blockHeight",
// "importedAt", "lastImportedAt", "delivery", "status", "blockHash",
// "confirmedAt") and its value as null, an integer, 32 bytes for 64
// lower-case hex digits, a time for a text that toIso8601String writes back
// alike, the key itself for a "txid" equal to it, or other text. A record
// with any other entry name or value kind, or that is no map, is held as the
// value it is. Every record reads back as the value it was stored as.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/value/persistent_map.h"
#include "platform/value/value.h"

namespace qm::wallet {

namespace imported_records_detail {

struct TxidKey {
  std::array<std::uint8_t, 32> bytes{};
  std::shared_ptr<const std::string> text;  // set for a key that is not 64 lower-case hex digits

  static TxidKey of(std::string_view txid);
  std::string str() const;
  bool operator==(const TxidKey& o) const {
    if (text || o.text) return text && o.text && *text == *o.text;
    return bytes == o.bytes;
  }
};

struct TxidKeyHash {
  std::size_t operator()(const TxidKey& key) const;
};

struct StoredRecord {
  std::string cells;      // the compact form
  std::optional<Value> loose;  // the record itself when it has no compact form

  bool identical(const StoredRecord& o) const {
    return cells == o.cells && loose.has_value() == o.loose.has_value() && (!loose || loose->identical(*o.loose));
  }
};

}  // namespace imported_records_detail

class ImportedRecords {
 public:
  ImportedRecords() = default;
  // The records of a collection's map, in its order.
  static ImportedRecords of(const ValueMap& collection);

  // The record stored under the txid, or none.
  std::optional<Value> find(std::string_view txid) const;
  // Stores the record under the txid (a new txid goes last, a present one
  // keeps its place), changing the nodes only this collection holds in place.
  void putInPlace(std::string_view txid, const Value& record);
  std::size_t length() const { return map_.length(); }
  bool identical(const ImportedRecords& other) const { return map_.identical(other.map_); }

  // The collection as a map value, in order.
  ValueMap toValueMap() const;

 private:
  using Map = PersistentMap<imported_records_detail::TxidKey, imported_records_detail::StoredRecord,
                            imported_records_detail::TxidKeyHash>;
  Map map_;
};

}  // namespace qm::wallet
