#pragma once

// The books' records in a wallet's metadata map: collections of immutable
// record maps keyed by txid ("outgoingTransactions", "importedTransactions",
// "deferredSpends") or by coin key ("deferredHolds"), and plain maps of one
// value per key ("settledAncestors", "voidedTransactions").
//
// Older states hold a transaction collection as a list of records, each with
// a "txid" entry, and a state restored from a snapshot may hold any of them
// in a looser shape. Every reader here accepts those shapes; `collection`
// gives the converted map, which a book writes back on its first change, so a
// collection is rewritten in the current shape exactly when it changes.

#include <optional>
#include <string>
#include <string_view>

#include "platform/log/datetime.h"
#include "platform/value/freeze.h"
#include "platform/value/value.h"

namespace qm::wallet::records {

// The collection under `key` as a map of text keys: a map as it is; a list as
// a map keyed by each element's "txid" text (elements that are not maps or
// have no "txid" dropped, a later element of the same txid winning); anything
// else, or nothing, as an empty map.
ValueMap collection(const FrozenMap& metadata, std::string_view key);

// The record of `txid` in the collection under `key`: from a map, the value
// under the txid when it is a map, an empty record when the key is present
// with another value; from a list, the first map element whose "txid" text is
// the txid; otherwise none.
std::optional<Value> find(const FrozenMap& metadata, std::string_view key, std::string_view txid);

// The holds map ("deferredHolds") with every holder as text; empty for a
// missing value or one that is not a map.
ValueMap holds(const FrozenMap& metadata);
// The holder txid of a coin key in the holds map, or none.
std::optional<std::string> holderIn(const FrozenMap& metadata, std::string_view key);

// A text entry of a record, or none when it is absent or null (other kinds in
// their text form).
std::optional<std::string> text(const Value& record, std::string_view key);
// The list entry of a record as texts; empty when it is absent or no list.
std::vector<std::string> texts(const Value& record, std::string_view key);

// `map` with `key` set to `value` (an existing key keeps its place).
ValueMap with(const ValueMap& map, const std::string& key, Value value);
// `map` without `key`; the map itself when the key is absent.
ValueMap without(const ValueMap& map, std::string_view key);
// A record with entries set (value present) or removed (value none), in order.
Value changed(const Value& record,
              std::initializer_list<std::pair<std::string_view, std::optional<Value>>> changes);

// A time as the records store it: ISO-8601 text.
Value isoText(const DateTime& time);

}  // namespace qm::wallet::records
