#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/db/connection.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"

namespace qm::db {
namespace {

// An account by its unique name, with a balance, a time, an optional note
// and a case-blind unique label (whose lookups are not kept).
CollectionSchema accountSchema() {
  return CollectionSchema("Account",
                          {prop::text("name"), prop::integer("balance"), prop::dateTime("seen"),
                           prop::text("note", true), prop::text("label", true)},
                          {IndexSchema{"name", {hashPart("name")}, true, false},
                           IndexSchema{"label", {hashPart("label", false)}, true, false},
                           IndexSchema{"balance", {valuePart("balance")}}});
}

CollectionSchema otherSchema() { return CollectionSchema("Other", {prop::text("text")}); }

class KeptRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = Database::open({dir_.path(), "kept", {accountSchema(), otherSchema()}});
    accounts_.emplace(db_->collection("Account"));
  }

  template <class T>
  T run(const Future<T>& f) {
    return loop_->runUntilComplete(f);
  }
  void run(const Future<void>& f) { loop_->runUntilComplete(f); }

  std::int64_t addAccount(const std::string& name, std::int64_t balance) {
    Row row = accounts().newRow();
    row.set("name", name).set("balance", balance).set("seen", DateTime::utc(2024, 6, 1));
    return accounts().put(row);
  }

  // Runs `body` in a write transaction that keeps the accounts' rows.
  template <class F>
  void inKeptTransaction(F body) {
    auto db = db_;
    std::function<Future<void>()> work = [db, body]() -> Future<void> {
      db->keepRowsUntilCommit({"Account"});
      body();
      return makeReadyFuture();
    };
    run(db_->writeTxn(std::move(work)));
  }

  // Rows written to SQLite by the writer connection so far.
  int writerChanges() { return sqlite3_total_changes(db_->writeConnection().handle()); }

  RowCollection& accounts() { return *accounts_; }

  std::unique_ptr<EventLoop> loop_ = EventLoop::createVirtual();
  testing::TempDir dir_;
  std::shared_ptr<Database> db_;
  std::optional<RowCollection> accounts_;
};

TEST_F(KeptRowsTest, ARowWrittenAgainAndAgainReachesSqliteOnceAtTheCommit) {
  const std::int64_t id = addAccount("alice", 10);
  int changesBefore = 0;
  int changesAfterWrites = 0;
  inKeptTransaction([&] {
    changesBefore = writerChanges();
    for (std::int64_t n = 1; n <= 5; ++n) {
      std::optional<Row> row = accounts().getByIndex("name", {DbValue("alice")});
      ASSERT_TRUE(row.has_value());
      // Each read sees the write before it.
      EXPECT_EQ(row->integer("balance"), 10 + n - 1);
      row->set("balance", 10 + n);
      accounts().put(*row);
    }
    changesAfterWrites = writerChanges();
  });
  // Held, not written, while the transaction ran.
  EXPECT_EQ(changesAfterWrites, changesBefore);
  // Committed with its last value.
  EXPECT_EQ(accounts().get(id)->integer("balance"), 15);
}

TEST_F(KeptRowsTest, WhatTheTransactionReadsIsWhatAReadWithoutKeepingGives) {
  const std::int64_t id = addAccount("bob", 3);
  std::optional<Row> kept;
  inKeptTransaction([&] {
    std::optional<Row> row = accounts().get(id);
    ASSERT_TRUE(row.has_value());
    // A time given in UTC and a null of an optional property, held.
    row->set("seen", DateTime::utc(2025, 1, 2, 3, 4, 5, 6, 7)).set("note", DbValue());
    accounts().put(*row);
    kept = accounts().getByIndex("name", {DbValue("bob")});
  });
  // Read from SQLite by a transaction that keeps nothing.
  const std::optional<Row> committed = db_->writeTxnSync([&] { return accounts().get(id); });
  ASSERT_TRUE(kept.has_value());
  ASSERT_TRUE(committed.has_value());
  EXPECT_EQ(*kept, *committed);
  EXPECT_EQ(kept->dateTime("seen").toIso8601String(), committed->dateTime("seen").toIso8601String());
  EXPECT_TRUE(kept->get("note").isNull());
}

TEST_F(KeptRowsTest, QueriesSeeTheHeldRows) {
  struct Case {
    const char* name;
    std::function<void(RowCollection&)> check;
  };
  const Case cases[] = {
      {"a walk of an index",
       [](RowCollection& a) {
         auto rows = a.where("balance", WhereClause::greaterThan({}, std::int64_t{100})).findAll();
         ASSERT_EQ(rows.size(), 1u);
         EXPECT_EQ(rows[0].text("name"), "carol");
       }},
      {"a count", [](RowCollection& a) { EXPECT_EQ(a.where("balance", WhereClause::equalTo({std::int64_t{500}})).count(), 1); }},
      {"a filter", [](RowCollection& a) {
         EXPECT_EQ(a.query().filter(Filter::equalTo("balance", std::int64_t{500})).findFirst()->text("name"), "carol");
       }},
      {"a property", [](RowCollection& a) {
         EXPECT_EQ(a.query().sortBy("name").findProperty("balance"), (std::vector<DbValue>{std::int64_t{500}, std::int64_t{2}}));
       }},
  };
  addAccount("carol", 1);
  addAccount("dave", 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inKeptTransaction([&] {
      std::optional<Row> row = accounts().getByIndex("name", {DbValue("carol")});
      row->set("balance", std::int64_t{500});
      accounts().put(*row);
      c.check(accounts());
      // Read again by its key after the query wrote it: still the kept row.
      EXPECT_EQ(accounts().getByIndex("name", {DbValue("carol")})->integer("balance"), 500);
    });
  }
}

TEST_F(KeptRowsTest, AQueryNoHeldChangeBearsOnTakesTheHeldRowsAndLeavesThemHeld) {
  addAccount("kim", 1);
  addAccount("lou", 2);
  inKeptTransaction([&] {
    std::optional<Row> row = accounts().getByIndex("name", {DbValue("kim")});
    row->set("note", "moved");
    accounts().put(*row);
    const int held = writerChanges();
    // Chosen and ordered by the name and the balance, which the held row
    // keeps: SQLite finds the same rows, the held one comes from memory.
    const std::vector<Row> rows = accounts().where("balance", WhereClause::any()).findAll();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text("note"), "moved");
    EXPECT_TRUE(rows[1].get("note").isNull());
    EXPECT_EQ(accounts().query().filter(Filter::equalTo("name", "kim")).findFirst()->text("note"), "moved");
    EXPECT_EQ(accounts().query().filter(Filter::greaterThan("balance", std::int64_t{0})).count(), 2);
    EXPECT_EQ(writerChanges(), held);
    // A filter on the changed property needs the row in SQLite.
    EXPECT_EQ(accounts().query().filter(Filter::equalTo("note", "moved")).count(), 1);
    EXPECT_EQ(writerChanges(), held + 1);
  });
  EXPECT_EQ(accounts().getByIndex("name", {DbValue("kim")})->text("note"), "moved");
}

TEST_F(KeptRowsTest, AFailedTransactionLeavesNothingOfItsHeldRows) {
  const std::int64_t id = addAccount("erin", 7);
  auto db = db_;
  RowCollection a = accounts();
  std::function<Future<void>()> failing = [db, a]() -> Future<void> {
    db->keepRowsUntilCommit({"Account"});
    std::optional<Row> row = a.getByIndex("name", {DbValue("erin")});
    row->set("balance", std::int64_t{70});
    a.put(*row);
    Row fresh = a.newRow();
    fresh.set("name", "frank").set("balance", std::int64_t{1}).set("seen", DateTime::utc(2024, 1, 1));
    a.put(fresh);
    auto pause = delay(Duration::seconds(1));
    co_await pause;
    throw StateError("body failed");
  };
  EXPECT_THROW(run(db_->writeTxn(std::move(failing))), StateError);
  EXPECT_EQ(accounts().get(id)->integer("balance"), 7);
  EXPECT_FALSE(accounts().getByIndex("name", {DbValue("frank")}).has_value());
  // The next transaction keeps nothing of the failed one.
  inKeptTransaction([&] {
    EXPECT_EQ(accounts().getByIndex("name", {DbValue("erin")})->integer("balance"), 7);
    EXPECT_FALSE(accounts().getByIndex("name", {DbValue("frank")}).has_value());
  });
}

TEST_F(KeptRowsTest, KeysAreAnsweredAsSqliteWouldAnswerThem) {
  addAccount("gina", 1);
  inKeptTransaction([&] {
    // A key no row has, then the row that takes it.
    EXPECT_FALSE(accounts().getByIndex("name", {DbValue("hank")}).has_value());
    const std::int64_t hank = addAccount("hank", 2);
    EXPECT_EQ(accounts().getByIndex("name", {DbValue("hank")})->id(), hank);
    // A clash on a unique key is refused at once, as without keeping.
    EXPECT_THROW(addAccount("gina", 3), UniqueViolationError);
    // A row that changes its key is written at once: the old key is free.
    std::optional<Row> row = accounts().getByIndex("name", {DbValue("gina")});
    row->set("name", "gwen");
    accounts().put(*row);
    EXPECT_FALSE(accounts().getByIndex("name", {DbValue("gina")}).has_value());
    EXPECT_EQ(accounts().getByIndex("name", {DbValue("gwen")})->id(), row->id());
    // A case-blind key is not kept: SQLite answers it.
    std::optional<Row> labelled = accounts().get(hank);
    labelled->set("label", "Hank");
    accounts().put(*labelled);
    EXPECT_EQ(accounts().getByIndex("label", {DbValue("HANK")})->id(), hank);
    // A deletion forgets what was kept.
    EXPECT_TRUE(accounts().deleteById(hank));
    EXPECT_FALSE(accounts().getByIndex("name", {DbValue("hank")}).has_value());
    EXPECT_FALSE(accounts().get(hank).has_value());
  });
  EXPECT_EQ(accounts().count(), 1);
  EXPECT_EQ(accounts().query().findAll()[0].text("name"), "gwen");
}

TEST_F(KeptRowsTest, OnlyTheTransactionThatKeepsTheRowsUsesThem) {
  addAccount("ivy", 1);
  inKeptTransaction([&] {
    std::optional<Row> row = accounts().getByIndex("name", {DbValue("ivy")});
    row->set("balance", std::int64_t{9});
    accounts().put(*row);
  });
  // A later transaction, not keeping, reads what was committed.
  db_->writeTxnSync([&] { EXPECT_EQ(accounts().getByIndex("name", {DbValue("ivy")})->integer("balance"), 9); });
  // Outside a write transaction rows cannot be kept, nor can unknown ones.
  EXPECT_THROW(db_->keepRowsUntilCommit({"Account"}), StateError);
  db_->writeTxnSync([&] { EXPECT_THROW(db_->keepRowsUntilCommit({"Missing"}), MissingCollectionError); });
}

TEST(ConnectionStatementsTest, AFileWhoseSchemaChangedOpensWithNoStatementsOfTheOldOne) {
  testing::TempDir dir;
  {
    auto db = Database::open({dir.path(), "grow", {CollectionSchema("Item", {prop::text("a")})}});
    db->close();
  }
  auto db = Database::open({dir.path(), "grow", {CollectionSchema("Item", {prop::text("a"), prop::integer("b")})}});
  db->writeTxnSync([&] { EXPECT_EQ(db->writeConnection().cachedStatements(), 1u); });
}

}  // namespace
}  // namespace qm::db
