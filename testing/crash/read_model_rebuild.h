#pragma once

// The read model rebuilt from the journal alone, and compared with the one a
// wallet kept.
//
// A rebuild replays every journaled event, in journal order and at its
// journal position, through fresh wallet, invoice and channel projections
// writing into a second database. The header rows come from no event (the
// header chain writes them directly) and the projections read them, so they
// are copied over first.
//
// A comparison reads every row of each compared collection from both
// databases and compares them as multisets of row texts: a row's id is left
// out (it only says in which order the rows were first written), and so are
// the columns a writer stamps with the wall clock (below), which no replay
// can reproduce. A wallet row's metadata is compared without the zero
// counters and the time stamp that a recalculation writes (crashRowText).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "runtime/event_store.h"

namespace qm::db {
class Database;
class Row;
}  // namespace qm::db

namespace qm::testing::crash {

// The collections only the projections write, by name: these must come out
// of a replay exactly as they were kept.
const std::vector<std::string>& projectedCollections();

// The columns left out of the comparison, by collection: stamped with the
// wall clock (or an id drawn at random) when the row is written, and the
// coin tally's write count, a version number that only has to move: a
// restart that applies a deleted wallet's coin events again writes its rows
// again before the deletion takes them once more, and each write counts (the
// crash check asks only that the kept count is not behind the replay's).
const std::map<std::string, std::set<std::string>>& unreplayableColumns();

// A row as text: "name=value" for each property not in `ignored`, in the
// schema's order, joined by "; ". In a wallet row's metadata, the counters
// that only a balance recalculation writes are left out while zero: a
// creation applied again after a restart recalculates and so writes them, a
// single application does not, and either way they read as zero; and
// "lastUpdated", the time of the event that last recalculated the row (an
// event applied again recalculates with its own, older time).
std::string crashRowText(const db::Row& row, const std::set<std::string>& ignored);

// The differences between the rows of `collections` in `kept` and in
// `rebuilt`: one line per collection that differs, naming up to
// `maxShown` rows found only on either side. Empty when they agree.
std::vector<std::string> compareReadModels(db::Database& kept, db::Database& rebuilt,
                                           const std::vector<std::string>& collections, std::size_t maxShown = 3);

// Copies the header rows of `source` into `target`, then applies `events`
// through new projections writing into `target`; a projection whose id
// `reached` names takes only the events up to that position (where the kept
// one stopped). Completes with the texts of the events a projection failed
// to apply (the kept read model failed on them too, or the comparison shows
// it).
Future<std::vector<std::string>> rebuildReadModel(db::Database& source, std::shared_ptr<db::Database> target,
                                                  std::vector<runtime::SequencedEvent> events,
                                                  std::map<std::string, std::int64_t> reached = {});

// Every journaled event of `store`, in journal order with its position.
Future<std::vector<runtime::SequencedEvent>> readWholeJournal(std::shared_ptr<runtime::DbEventStore> store);

}  // namespace qm::testing::crash
