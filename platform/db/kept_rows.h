#pragma once

// The rows a write transaction keeps in memory (Database::keepRowsUntilCommit).
// Internal to platform/db.
//
// A kept collection holds every row the transaction read by id or by a whole
// key of one of its exact unique indexes, and every row it wrote, each as a
// read would give it back. A row written again while kept, its unique keys
// unchanged, is only held here (`held`): SQLite gets it once, when a query
// of the collection selects or orders by a property the held row changed,
// or just before the commit. Because a held row keeps its unique keys, a
// lookup by a unique key finds in SQLite the same row id the kept rows know,
// so a key never seen before can still be looked up there; and a query that
// no held change bears on finds in SQLite the rows it would find with them
// written, in the same order, the held ones then taken from here.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/db/row.h"
#include "platform/db/schema.h"

namespace qm::db::detail {

struct CollectionCore;

struct KeptRow {
  Row row;
  // Written by the transaction and not yet to SQLite.
  bool held = false;
  // While held: the row as SQLite has it.
  std::optional<Row> inSqlite = std::nullopt;
};

struct KeptCollection {
  explicit KeptCollection(const CollectionCore* core);

  const CollectionCore* core;
  // The unique indexes whose keys the kept rows answer for, with the
  // numbers of their parts' properties: those without replace whose every
  // part compares exactly (no COLLATE NOCASE).
  struct KeyedIndex {
    const IndexSchema* index;
    std::vector<std::size_t> properties;
  };
  std::vector<KeyedIndex> keyed;
  // By id; the held rows go to SQLite in this order.
  std::map<std::int64_t, KeptRow> rows;
  // A key (keyText) and the id of the row that has it, or none when no row
  // has it.
  std::unordered_map<std::string, std::optional<std::int64_t>> byKey;
  std::size_t held = 0;

  // The keyed index of that name, or null.
  const KeyedIndex* keyedIndex(const std::string& name) const;
  // The key text of `values` on keyed index `slot`; none when a value is
  // null or of a kind keys are not kept for (doubles and lists).
  static std::optional<std::string> keyText(std::size_t slot, const std::vector<const DbValue*>& values);
  std::optional<std::string> keyOfRow(std::size_t slot, const Row& row) const;
  // Whether the two rows agree on every keyed index's parts.
  bool sameKeys(const Row& a, const Row& b) const;

  // Keeps a row just read from SQLite; when the row is kept already (its
  // held version is newer than SQLite's) that version stays. Answers the
  // kept version.
  const Row& keepRead(Row row);
  // Keeps a row just written to SQLite (not held), in place of the kept
  // version, with the keys of the new values.
  void keepWritten(const Row& row);
  // Holds a new version of a kept row whose keys did not change.
  void hold(KeptRow& kept, const Row& row);
  // Whether some held row differs from SQLite's in one of these properties.
  bool heldRowsChange(const std::vector<std::size_t>& properties) const;
  // The held version of each row that has one, in place.
  void overlayHeld(std::vector<Row>& rows) const;

 private:
  void addKeys(const Row& row);
  void dropKeys(const Row& row);
};

// The row as a read gives it back once it is written: date-times in the form
// a column reads (the same microseconds), a double that is not a number and
// a null as the property's read default.
Row asStored(Row row);

}  // namespace qm::db::detail
