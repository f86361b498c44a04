/*
 * Lets tests drive a small event-sourced counter through recovery, commands and failures without
 * real waiting. A command told to the aggregate becomes Added events in count, the store notes the
 * expected version and writes them, applyEvent folds them into a new state, and the reply carries
 * the total. The fixture shares one store and one hook journal among the counters it spawns, so
 * tests can follow a stream across several instances. A chosen snapshot or read gate has to be set
 * on the store before the recovery that should meet it.
 */
#pragma once

// A counter aggregate, its events and commands, a journal store that tests
// can hold up or inspect, and a fixture with a virtual-time loop, a journal
// in a temporary database file and an actor system.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/value/value.h"
#include "runtime/actor_system.h"
#include "runtime/actor_test_util.h"
#include "runtime/aggregate_root.h"
#include "runtime/event_registry.h"
#include "runtime/event_store.h"
#include "runtime/journal_records.h"
#include "runtime/message_dispatch.h"
#include "runtime/message_family.h"

namespace qm::runtime::testing {

// A counter grew by an amount.
class Added final : public EventOf<Added, "counter.added"> {
 public:
  Added(std::string counterId, std::int64_t amount, EventOptions options = {})
      : EventOf(std::move(counterId), "Counter", std::move(options)), amount(amount) {}
  std::int64_t amount;
  // The factory in counterRegistry looks the amount up under this same name, so the two must
  // change together.
  static auto fields() { return fieldsOf(field("amount", &Added::amount)); }
};

// A remark on a counter; no projection here wants it.
class Noted final : public EventOf<Noted, "counter.noted"> {
 public:
  Noted(std::string counterId, std::string text, EventOptions options = {})
      : EventOf(std::move(counterId), "Counter", std::move(options)), text(std::move(text)) {}
  std::string text;
  static auto fields() { return fieldsOf(field("text", &Noted::text)); }
};

inline std::shared_ptr<const EventRegistry> counterRegistry() {
  auto registry = std::make_shared<EventRegistry>();
  // Both factories use the result of find directly, so the map must hold aggregateId and the
  // event's own field.
  registry->registerType<Added>([](const ValueMap& m) {
    return std::make_shared<Added>(m.find("aggregateId")->asText(), m.find("amount")->asInt(),
                                   EventOptions::fromMap(m));
  });
  registry->registerType<Noted>([](const ValueMap& m) {
    return std::make_shared<Noted>(m.find("aggregateId")->asText(), m.find("text")->asText(),
                                   EventOptions::fromMap(m));
  });
  return registry;
}

// The version counts applied events, not amounts: adding 2 and 3 to a new counter gives version 2
// and total 5.
struct CounterState {
  int stateVersion = 0;
  std::int64_t total = 0;
  int version() const { return stateVersion; }
};

// Adds each amount as one event; none for an empty list. With `refuse` the
// aggregate turns it down.
class CounterCommand final : public CommandOf<CounterCommand> {
 public:
  explicit CounterCommand(std::vector<std::int64_t> amounts, bool refuse = false)
      : amounts(std::move(amounts)), refuse(refuse) {}
  std::vector<std::int64_t> amounts;
  bool refuse;
};

inline MessagePtr add(std::vector<std::int64_t> amounts) {
  return std::make_shared<CounterCommand>(std::move(amounts));
}

// Replies with its total (a Reply) to every processed command and to every
// other message; writes what its hooks see into `hooks`.
class CounterAggregate : public AggregateRoot<CounterState> {
 public:
  CounterAggregate(std::string id, std::shared_ptr<EventStore> store, Journal hooks)
      : AggregateRoot(std::move(id), "Counter", std::move(store)), hooks_(std::move(hooks)) {}

  // Gives -1 while there is no state, which tells that case from a new counter's 0.
  std::int64_t total() const { return state() ? state()->total : -1; }

 protected:
  StatePtr createInitialState() override { return std::make_shared<CounterState>(); }

  Future<std::vector<EventPtr>> handleCommand(StatePtr state, CommandPtr command) override {
    // Built once and shared by all instances, which is why the aggregate is passed in at dispatch.
    // The handler only decides on events and appends nothing itself.
    static const auto commands =
        MessageTable<Future<std::vector<EventPtr>>(CounterAggregate&, const StatePtr&)>(UnknownMessage::commandType)
            .on<CounterCommand>(&CounterAggregate::count);
    return commands.dispatch(*this, state, *command);
  }

  StatePtr applyEvent(const StatePtr& state, const EventPtr& event) override {
    static const auto events = MessageTable<StatePtr(const StatePtr&)>(UnknownMessage::eventType)
                                   .on<Added>([](const StatePtr& before, const Added& added) -> StatePtr {
                                     // Works on a copy, so whoever still holds the earlier state
                                     // sees it unchanged. Only Added has a handler in this table.
                                     auto next = std::make_shared<CounterState>(*before);
                                     next->stateVersion += 1;
                                     next->total += added.amount;
                                     return next;
                                   });
    return events.dispatch(state, *event);
  }

  Future<StatePtr> restoreStateFromMap(ValueMap map, std::int64_t sequenceNumber) override {
    auto restored = std::make_shared<CounterState>();
    restored->total = map.find("total")->asInt();
    // Keeps the version in step with the stream: a snapshot at 4 gives version 4, and the next
    // Added makes it 5. The map must hold a total.
    restored->stateVersion = static_cast<int>(sequenceNumber);
    return makeReadyFuture(StatePtr(restored));
  }

  Future<void> onSnapshotRestorationFailure(std::int64_t sequenceNumber, std::exception_ptr error) override {
    // The hook fails in turn instead of carrying on with an empty counter, and its message names
    // the counter and the snapshot's number.
    return makeFailedFuture<void>(std::make_exception_ptr(
        StateError("Counter " + aggregateId() + " cannot be restored from its snapshot at " +
                   std::to_string(sequenceNumber) + ": " + errorText(error))));
  }

  Future<void> onCommandProcessed(CommandPtr, std::vector<EventPtr> events) override {
    // Noted before the reply is sent, so a test that has its answer also finds this entry. A
    // command with no amounts gives "processed:0" and is still answered.
    hooks_->push_back("processed:" + std::to_string(events.size()));
    replyTotal();
    return makeReadyFuture();
  }

  Future<void> onCommandFailure(CommandPtr command, std::exception_ptr error) override {
    hooks_->push_back("commandFailure:" + errorText(error));
    return PersistentActor::onCommandFailure(std::move(command), error);
  }

  Future<void> onPersistBatchFailure(std::exception_ptr error) override {
    hooks_->push_back("persistFailure:" + errorText(error));
    return PersistentActor::onPersistBatchFailure(error);
  }

  Future<void> onRecoveryComplete() override {
    // Recovery has already taken the stream's highest number by now, so a stream that ends at 3
    // gives "recovered:3".
    hooks_->push_back("recovered:" + std::to_string(sequenceNumber()));
    return makeReadyFuture();
  }

  Future<void> queryHandler(MessagePtr) override {
    replyTotal();
    return makeReadyFuture();
  }

 private:
  Future<std::vector<EventPtr>> count(const StatePtr&, const CounterCommand& command) {
    // Refusal comes first and ignores the amounts; it is a failed future, not a direct throw.
    if (command.refuse) {
      return makeFailedFuture<std::vector<EventPtr>>(std::make_exception_ptr(StateError("refused")));
    }
    std::vector<EventPtr> events;
    for (auto amount : command.amounts) events.push_back(std::make_shared<Added>(aggregateId(), amount));
    return makeReadyFuture(std::move(events));
  }

  void replyTotal() {
    // A message without a sender gets no answer, and that is not an error.
    if (const auto& sender = context().sender()) sender->tell(std::make_shared<Reply>(std::to_string(total())));
  }

  // Shared with the fixture, so entries of successive instances collect in one list, in the order
  // they happen.
  Journal hooks_;
};

// The journal of a database file, with ways to hold up its event reads and
// to hand out a snapshot of the test's choosing; records the expected
// version of every append.
class ControlledStore : public DbEventStore {
 public:
  using DbEventStore::DbEventStore;

  std::vector<std::int64_t> expectedVersions;
  std::optional<SnapshotData> snapshot;
  std::optional<Future<void>> readGate;

  Future<void> persistEvents(std::string persistenceId, std::vector<EventPtr> events,
                             std::int64_t expectedVersion) override {
    // Recorded before the append is tried, so a rejected one leaves its version here as well.
    expectedVersions.push_back(expectedVersion);
    return DbEventStore::persistEvents(std::move(persistenceId), std::move(events), expectedVersion);
  }
  Future<std::optional<SnapshotData>> loadSnapshot(std::string persistenceId) override {
    // Hands out a copy and keeps the original, so a second recovery gets the same snapshot,
    // whatever id it asks for.
    if (snapshot) return makeReadyFuture(std::optional<SnapshotData>(snapshot));
    return DbEventStore::loadSnapshot(std::move(persistenceId));
  }
  Future<std::vector<EventPtr>> getEvents(std::string persistenceId, std::int64_t after) override {
    if (!readGate) return DbEventStore::getEvents(std::move(persistenceId), after);
    // The gate is passed by value and lives in the coroutine, so a test may reset readGate while
    // this read is still waiting.
    return gated(this, *readGate, std::move(persistenceId), after);
  }
  Future<EventPage> getEventPage(std::string persistenceId, std::int64_t after, std::int64_t limit) override {
    if (!readGate) return DbEventStore::getEventPage(std::move(persistenceId), after, limit);
    return gatedPage(this, *readGate, std::move(persistenceId), after, limit);
  }

  // Appends straight to the journal, as another writer would.
  Future<void> write(std::string persistenceId, std::vector<EventPtr> events) {
    // Takes the current head as expected version, so the append fits whatever is there. A live
    // actor does not learn of it: at 3, after one event written here, its next append still
    // expects 3 while the journal is at 4.
    std::int64_t head = co_await getHighestSequenceNumber(persistenceId);
    co_await DbEventStore::persistEvents(persistenceId, std::move(events), head);
  }

 private:
  static Future<std::vector<EventPtr>> gated(ControlledStore* self, Future<void> gate, std::string persistenceId,
                                             std::int64_t after) {
    co_await gate;
    // Names the base method on purpose: a virtual call would come back to the override and wait on
    // the gate again.
    co_return co_await self->DbEventStore::getEvents(std::move(persistenceId), after);
  }
  static Future<EventPage> gatedPage(ControlledStore* self, Future<void> gate, std::string persistenceId,
                                     std::int64_t after, std::int64_t limit) {
    co_await gate;
    co_return co_await self->DbEventStore::getEventPage(std::move(persistenceId), after, limit);
  }
};

inline std::vector<EventPtr> addedEvents(const std::string& counterId, std::vector<std::int64_t> amounts) {
  std::vector<EventPtr> events;
  for (auto amount : amounts) events.push_back(std::make_shared<Added>(counterId, amount));
  return events;
}

// The level and message of each record of the persistent actors' logger.
inline std::vector<std::string> persistenceLines(const LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& r : capture.records()) {
    // Keeps the order of capture, so tests can compare whole sequences of log lines.
    if (r.loggerName == "ledgewain.PersistentActor") out.push_back(std::string(levelName(r.level)) + " " + r.message);
  }
  return out;
}

class PersistenceTest : public ::testing::Test {
 protected:
  // Opens the logger to its fine records, such as those of recovery. The logger is found by name
  // and outlives the test, so the destructor takes the level back.
  PersistenceTest() { Logger::get("ledgewain.PersistentActor").setLevel(Level::ALL); }
  ~PersistenceTest() override { Logger::get("ledgewain.PersistentActor").setLevel(std::nullopt); }

  template <class T>
  T run(const Future<T>& f) {
    return loop->runUntilComplete(f);
  }
  void idle() { loop->runUntilIdle(); }

  std::shared_ptr<db::Database> openDatabase(std::string name = "journal",
                                             std::vector<db::CollectionSchema> schemas = journalSchemas()) {
    db::Database::Options options;
    // The directory belongs to the fixture, so opening the same name again in one test reaches the
    // same files.
    options.directory = dir.path();
    options.name = std::move(name);
    options.schemas = std::move(schemas);
    return db::Database::open(std::move(options));
  }

  // Spawns the counter `id` under "counter-<id>"; `last` is its instance.
  std::shared_ptr<LocalActorRef> spawnCounter(std::string id = "c1") {
    return run(system->spawn("counter-" + id, counterFactory(id)));
  }
  ActorFactory counterFactory(std::string id) {
    // The store and hooks are read when the factory runs, not when it is made, so a replaced store
    // is used by the next spawn. Each run also points last at the newest instance.
    return [this, id] {
      last = std::make_shared<CounterAggregate>(id, store, hooks);
      return last;
    };
  }
  std::string ask(const std::shared_ptr<LocalActorRef>& ref, MessagePtr message) {
    auto reply = run(ref->ask<Reply>(std::move(message)));
    // A null reply becomes a fixed text, so a test compares strings instead of dereferencing null.
    return reply ? reply->text : "<none>";
  }

  // Declaration order matters: openDatabase needs dir, and the store needs the database and
  // registry. Destruction runs backwards, so the system goes before the store, the database and
  // the directory, and the loop goes last.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  db::testing::TempDir dir;
  std::shared_ptr<const EventRegistry> registry = counterRegistry();
  std::shared_ptr<db::Database> database = openDatabase();
  std::shared_ptr<ControlledStore> store = std::make_shared<ControlledStore>(database, registry);
  std::unique_ptr<LocalActorSystem> system = std::make_unique<LocalActorSystem>();
  Journal hooks = newJournal();
  std::shared_ptr<CounterAggregate> last;
};

}  // namespace qm::runtime::testing
