#pragma once

// A journal in a temporary database file on a virtual-time loop, a store that
// records the pages its replays read, and helpers to read streams.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/async/stream.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "runtime/event_store.h"
#include "runtime/event_test_support.h"
#include "runtime/journal_records.h"

namespace qm::runtime::testing {

// Records each journal page a replay reads: after which id, how many rows.
class PageCountingStore : public DbEventStore {
 public:
  using DbEventStore::DbEventStore;

  struct Page {
    std::int64_t afterId;
    std::int64_t limit;
    std::size_t rows;
    bool operator==(const Page&) const = default;
  };
  std::vector<Page> pages;

 protected:
  void readJournalPage(std::int64_t afterId, std::int64_t limit, JournalPage& page) override {
    DbEventStore::readJournalPage(afterId, limit, page);
    pages.push_back({afterId, limit, static_cast<std::size_t>(page.rows)});
  }
};

inline void PrintTo(const PageCountingStore::Page& p, std::ostream* os) {
  *os << "{after " << p.afterId << ", limit " << p.limit << ", rows " << p.rows << "}";
}

// The next item of a stream (nullopt at its end).
inline Future<std::optional<SequencedEvent>> nextOf(Stream<SequencedEvent>* stream) {
  co_return co_await stream->next();
}

// The next `n` items of a stream (fewer when it ends first).
inline Future<std::vector<SequencedEvent>> take(Stream<SequencedEvent>* stream, std::size_t n) {
  std::vector<SequencedEvent> out;
  while (out.size() < n) {
    auto item = co_await stream->next();
    if (!item) break;
    out.push_back(std::move(*item));
  }
  co_return out;
}

inline std::vector<std::int64_t> positionsOf(const std::vector<SequencedEvent>& items) {
  std::vector<std::int64_t> out;
  for (const auto& [event, position] : items) out.push_back(position);
  return out;
}

// 1, 2, ... n shifted to start after `after`.
inline std::vector<std::int64_t> range(std::int64_t after, std::int64_t last) {
  std::vector<std::int64_t> out;
  for (std::int64_t i = after + 1; i <= last; ++i) out.push_back(i);
  return out;
}

// `n` note events of aggregate `aggregateId` whose notes are prefix0, prefix1...
inline std::vector<EventPtr> notes(const std::string& aggregateId, int n, const std::string& prefix = "n") {
  std::vector<EventPtr> out;
  for (int i = 0; i < n; ++i) out.push_back(std::make_shared<NoteEvent>(aggregateId, prefix + std::to_string(i)));
  return out;
}

inline std::string noteOf(const EventPtr& event) {
  auto note = std::dynamic_pointer_cast<const NoteEvent>(event);
  return note ? note->note() : "<" + event->typeName() + ">";
}

class JournalTest : public ::testing::Test {
 protected:
  template <class T>
  T run(const Future<T>& f) {
    return loop->runUntilComplete(f);
  }
  void idle() { loop->runUntilIdle(); }

  // The error a future failed with, as the error type E (a test failure when
  // it succeeded or failed otherwise).
  template <class E, class T>
  std::optional<E> failure(const Future<T>& f) {
    loop->runUntilIdle();
    if (!f.isCompleted() || !f.hasError()) {
      ADD_FAILURE() << (f.isCompleted() ? "succeeded" : "still pending");
      return std::nullopt;
    }
    try {
      std::rethrow_exception(f.error());
    } catch (const E& e) {
      return e;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "another error: " << errorText(e);
    }
    return std::nullopt;
  }

  std::shared_ptr<db::Database> openDatabase(std::vector<db::CollectionSchema> schemas = journalSchemas(),
                                             std::string name = "journal") {
    db::Database::Options options;
    options.directory = dir.path();
    options.name = std::move(name);
    options.schemas = std::move(schemas);
    return db::Database::open(std::move(options));
  }

  std::int64_t rowCount() { return eventEnvelopes(*database).count(); }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2024, 5, 1, 12, 30));
  db::testing::TempDir dir;
  std::shared_ptr<EventRegistry> registry = testRegistry();
  std::shared_ptr<db::Database> database = openDatabase();
  std::shared_ptr<PageCountingStore> store = std::make_shared<PageCountingStore>(database, registry);
};

}  // namespace qm::runtime::testing
