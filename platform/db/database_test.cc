/*
 * Checks the database layer against real SQLite files: ids, unique indexes, transactions, schema
 * changes on opening, type conversion and concurrent writers. The usual path is to describe
 * collections with CollectionSchema, open a Database in a per-test folder, take a RowCollection
 * from it, put rows and read them back by id, index or query. A few tests go below that interface,
 * through a Connection, the system table or plain sqlite3 calls, to see what the file itself
 * holds. Tests that reopen a file must close or release the earlier Database first, because
 * opening a name that is still open throws. The schema step hook is static on Database, so the
 * tests that set it clear it again straight after the open they watch.
 */
#include "platform/db/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "platform/db/connection.h"
#include "platform/db/temp_dir_for_test.h"

namespace qm::db {
namespace {

using ::testing::HasSubstr;

// The two flags after the parts are unique and replace. Here a second row with the same key is
// refused and the stored one survives.
CollectionSchema keyedSchema() {
  return CollectionSchema("Keyed", {prop::text("key"), prop::integer("value")},
                          {IndexSchema{"key", {hashPart("key")}, true, false}});
}

// Rows held per wallet and txid, replacing on that pair; `ref` is unique
// without replace.
CollectionSchema receiveSchema() {
  // Having both kinds of unique index in one collection lets a single row clash with one stored
  // row that may be replaced and with another that may not.
  return CollectionSchema("Receive", {prop::text("walletId"), prop::text("txid"), prop::text("ref")},
                          {IndexSchema{"walletId_txid", {hashPart("walletId"), hashPart("txid")}, true, true},
                           IndexSchema{"ref", {hashPart("ref")}, true, false}});
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own folder and
// no files. Databases held in a test body are released before `dir_` is destroyed with the
// fixture.
class DatabaseTest : public ::testing::Test {
 protected:
  // Opens, or opens again, the file of that name in this test's folder. Calling it twice with one
  // name and different schemas is how the tests put an older file under a newer descriptor.
  std::shared_ptr<Database> open(std::vector<CollectionSchema> schemas, std::string name = "main") {
    return Database::open({dir_.path(), std::move(name), std::move(schemas)});
  }
  testing::TempDir dir_;
};

TEST_F(DatabaseTest, IdsGrowAndAreNeverReused) {
  auto db = open({keyedSchema()});
  auto keyed = db->collection("Keyed");
  // Returns the id given by the write, after checking that a new row starts at the kAutoIncrement
  // sentinel and that put() writes the real id back into the caller's row.
  auto put = [&](const std::string& key) {
    Row r = keyed.newRow();
    EXPECT_EQ(r.id(), kAutoIncrement);
    // Pins the sentinel's value as well as its name: the smallest 64-bit integer, far from the
    // assigned ids, which start at 1.
    EXPECT_EQ(r.id(), std::numeric_limits<std::int64_t>::min());
    r.set("key", key).set("value", 1);
    std::int64_t id = keyed.put(r);
    EXPECT_EQ(r.id(), id);  // the row learns its id
    return id;
  };
  EXPECT_EQ(put("a"), 1);
  EXPECT_EQ(put("b"), 2);
  EXPECT_EQ(put("c"), 3);
  // The first delete finds row 3 and reports true; the second finds nothing and reports false
  // rather than throwing.
  EXPECT_TRUE(keyed.deleteById(3));
  EXPECT_FALSE(keyed.deleteById(3));
  EXPECT_EQ(put("d"), 4);  // the highest id, once deleted, is not given again
  // clear() returns how many rows it removed: a, b and d, since c went with id 3.
  EXPECT_EQ(keyed.clear(), 3);
  EXPECT_EQ(keyed.count(), 0);
  EXPECT_EQ(put("e"), 5);  // nor after clearing

  // The close has to come before the assignment below, which opens the file again while `db` still
  // points to the old instance.
  db->close();
  db = open({keyedSchema()});
  // The old handle belongs to the closed database, and using it would throw, so it is taken anew.
  keyed = db->collection("Keyed");
  keyed.clear();
  // The collection is empty at this point, so 6 can only come from a counter kept in the file.
  // Taking the highest stored id plus one would give 1.
  EXPECT_EQ(put("f"), 6);  // nor after reopening the file
}

TEST_F(DatabaseTest, PutWithAnIdOverwritesThatRow) {
  auto db = open({keyedSchema()});
  auto keyed = db->collection("Keyed");
  // After the first put the row carries its id, so the second put of the same object updates
  // instead of inserting. The unique check on `key` has to leave out the row being overwritten, or
  // no row could be saved twice.
  Row r = keyed.newRow();
  r.set("key", "k").set("value", 1);
  auto id = keyed.put(r);
  r.set("value", 2);
  EXPECT_EQ(keyed.put(r), id);  // same key under its own id: no clash with itself
  EXPECT_EQ(keyed.count(), 1);
  EXPECT_EQ(keyed.get(id)->integer("value"), 2);

  Row explicitId = keyed.newRow();
  // An id that no row has yet is accepted and inserted as given. It also moves the counter: after
  // 100 the next assigned id is 101, not 2.
  explicitId.setId(100);
  explicitId.set("key", "x").set("value", 3);
  EXPECT_EQ(keyed.put(explicitId), 100);
  Row next = keyed.newRow();
  next.set("key", "y").set("value", 4);
  EXPECT_EQ(keyed.put(next), 101);  // assigned ids stay above every id written
}

// The error names the index and the collection so that a caller can tell which rule was broken.
// The message text is checked too, but only for a fragment.
TEST_F(DatabaseTest, UniqueWithoutReplaceFailsAndKeepsTheOldRow) {
  auto db = open({keyedSchema()});
  auto keyed = db->collection("Keyed");
  Row a = keyed.newRow();
  a.set("key", "k").set("value", 1);
  keyed.put(a);

  Row b = keyed.newRow();
  b.set("key", "k").set("value", 2);
  // Written as try and catch instead of EXPECT_THROW because the fields of the exception are
  // examined. FAIL() covers the case where nothing is thrown.
  try {
    keyed.put(b);
    FAIL() << "expected a unique violation";
  } catch (const UniqueViolationError& e) {
    EXPECT_EQ(e.index(), "key");
    EXPECT_EQ(e.collection(), "Keyed");
    EXPECT_THAT(e.toString(), HasSubstr("Unique index violated"));
  }
  // A refused row keeps the sentinel, so it can be corrected and put again as a new row instead of
  // pointing at an id that was never stored.
  EXPECT_EQ(b.id(), kAutoIncrement);
  ASSERT_EQ(keyed.count(), 1);
  // Looks the row up by the value of the index, which proves that the survivor is a, with its id
  // and its value of 1, and not b.
  auto stored = keyed.getByIndex("key", {"k"});
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->id(), a.id());
  EXPECT_EQ(stored->integer("value"), 1);

  // Keys differing only in case are different keys.
  Row upper = keyed.newRow();
  upper.set("key", "K").set("value", 3);
  EXPECT_NO_THROW(keyed.put(upper));
}

// Replacing is a delete followed by an insert, not an update, so the replaced row's id disappears.
// The delete and the insert must also succeed or fail together, which is what the row `e` tests.
TEST_F(DatabaseTest, UniqueWithReplaceDeletesOnlyTheRowClashingOnThatIndex) {
  auto db = open({receiveSchema()});
  auto rc = db->collection("Receive");
  auto make = [&](const std::string& w, const std::string& t, const std::string& ref) {
    Row r = rc.newRow();
    r.set("walletId", w).set("txid", t).set("ref", ref);
    return r;
  };
  // The three rows differ from each other in at least one half of the pair and in `ref`, so all of
  // them can be stored. Only a shares both w1 and t1 with the later d.
  Row a = make("w1", "t1", "r1"), b = make("w1", "t2", "r2"), c = make("w2", "t1", "r3");
  rc.put(a);
  rc.put(b);
  rc.put(c);

  Row d = make("w1", "t1", "r4");
  auto id = rc.put(d);
  // Anything that kept a's id as a reference finds no row after the replacement, as the next line
  // shows.
  EXPECT_GT(id, c.id());  // a new id, not the replaced row's
  EXPECT_FALSE(rc.get(a.id()));
  EXPECT_TRUE(rc.get(b.id()));
  EXPECT_TRUE(rc.get(c.id()));  // same txid, other wallet: not a clash
  // Three rows were stored, one was deleted and one added, so the count stays at 3.
  EXPECT_EQ(rc.count(), 3);

  // Clashes with b on the replacing index and with c on `ref`, which does not
  // replace: the write fails and b stays.
  Row e = make("w1", "t2", "r3");
  // Had the delete of b been kept when the check on `ref` failed, b would be lost with nothing
  // stored in its place. The id of e is still unset, which is why the same object can be put again
  // below.
  EXPECT_THROW(rc.put(e), UniqueViolationError);
  EXPECT_TRUE(rc.get(b.id()));
  EXPECT_TRUE(rc.get(c.id()));
  EXPECT_EQ(rc.count(), 3);

  // Inside a larger transaction the failed put leaves nothing behind either,
  // and the transaction goes on.
  db->writeTxnSync([&] {
    // The exception is caught inside the body, so writeTxnSync does not see it and commits. The
    // failed put therefore has to undo its own work without ending the surrounding transaction.
    EXPECT_THROW(rc.put(e), UniqueViolationError);
    EXPECT_TRUE(rc.get(b.id()));
    Row f = make("w3", "t9", "r9");
    rc.put(f);
  });
  // The three rows from before plus f.
  EXPECT_EQ(rc.count(), 4);
  EXPECT_TRUE(rc.get(b.id()));
}

// Covers the rows in memory as well as those in the file: when a batch fails, the ids already
// handed to its earlier rows are taken back.
TEST_F(DatabaseTest, PutAllIsAllOrNothing) {
  auto db = open({keyedSchema()});
  auto keyed = db->collection("Keyed");
  std::vector<Row> rows;
  // The third key repeats the first, so the clash arises within the batch itself, after two rows
  // have been written without trouble.
  for (const char* k : {"a", "b", "a"}) {
    rows.push_back(keyed.newRow());
    rows.back().set("key", k).set("value", 0);
  }
  EXPECT_THROW(keyed.putAll(rows), UniqueViolationError);
  EXPECT_EQ(keyed.count(), 0);
  for (const auto& r : rows) EXPECT_EQ(r.id(), kAutoIncrement);

  // With the repeated key gone, the same row objects are put again. That works as an insert only
  // because the failure reset their ids to the sentinel.
  rows.pop_back();
  auto ids = keyed.putAll(rows);
  EXPECT_EQ(ids.size(), 2u);
  // The returned ids stand in the order of the rows, and each row learns its own.
  EXPECT_EQ(rows[0].id(), ids[0]);
  EXPECT_LT(ids[0], ids[1]);
}

// The scope decides how far a failed batch reaches. With BatchScope::savepoint the caller may
// catch the error and continue; with BatchScope::transaction the error has to leave the body so
// that the whole transaction is undone.
TEST_F(DatabaseTest, AFailedBatchInsideATransactionIsUndoneAloneOrWithTheTransaction) {
  auto db = open({keyedSchema()});
  auto keyed = db->collection("Keyed");
  auto row = [&](const char* key) {
    Row r = keyed.newRow();
    r.set("key", key).set("value", 0);
    return r;
  };
  // Reads the keys through a query, so inside a transaction it shows that transaction's own
  // uncommitted rows.
  auto keys = [&] {
    std::vector<std::string> out;
    for (const auto& v : keyed.query().findProperty("key")) out.push_back(v.asText());
    return out;
  };

  // In its own savepoint, the batch goes and the body goes on.
  db->writeTxnSync([&] {
    Row a = row("a");
    keyed.put(a);
    // b is written first and then a clashes with the row put just above, so there is something to
    // undo. Afterwards only a remains, with c added next.
    std::vector<Row> batch{row("b"), row("a")};
    EXPECT_THROW(keyed.putAll(batch, BatchScope::savepoint), UniqueViolationError);
    EXPECT_EQ(batch[0].id(), kAutoIncrement);
    EXPECT_EQ(keys(), std::vector<std::string>{"a"});
    Row c = row("c");
    keyed.put(c);
  });
  EXPECT_EQ(keys(), (std::vector<std::string>{"a", "c"}));

  // A batch whose transaction fails as a unit takes the transaction with it.
  EXPECT_THROW(db->writeTxnSync([&] {
    // d is valid and written before the batch, yet it must vanish as well: the clash on c leaves
    // the body uncaught and rolls back d and e together.
    Row d = row("d");
    keyed.put(d);
    std::vector<Row> batch{row("e"), row("c")};
    keyed.putAll(batch, BatchScope::transaction);
  }),
               UniqueViolationError);
  EXPECT_EQ(keys(), (std::vector<std::string>{"a", "c"}));

  // A batch that is its own transaction is all or nothing either way.
  for (BatchScope scope : {BatchScope::savepoint, BatchScope::transaction}) {
    // No transaction is open here, so putAll has to make its own. Either scope then gives the same
    // result: f is undone when a clashes.
    std::vector<Row> batch{row("f"), row("a")};
    EXPECT_THROW(keyed.putAll(batch, scope), UniqueViolationError);
    EXPECT_EQ(batch[0].id(), kAutoIncrement);
    EXPECT_EQ(keys(), (std::vector<std::string>{"a", "c"}));
  }
  // A failed batch must not leave its transaction open, or later writes would silently join it.
  EXPECT_FALSE(db->writeTransactionOpen());
}

// SQLite keeps temp_store per connection and not in the file, so a setting made on one connection
// says nothing about another. Both the read and the write connection are therefore asked.
TEST_F(DatabaseTest, TemporaryFilesOfEveryConnectionStayInMemory) {
  auto db = open({keyedSchema()});
  auto tempStore = [](Connection& c) {
    Statement::Use st(c.prepare("PRAGMA temp_store"));
    EXPECT_TRUE(st->step());
    return st->columnInt(0);
  };
  constexpr std::int64_t kMemory = 2;
  EXPECT_EQ(tempStore(db->readConnection()), kMemory);
  // The write connection is used inside a write transaction, the place where the body has it to
  // itself.
  db->writeTxnSync([&] { EXPECT_EQ(tempStore(db->writeConnection()), kMemory); });
}

// An exception from the body both rolls back and reaches the caller with its own type, so
// StateError arrives as StateError.
TEST_F(DatabaseTest, FailedSyncTransactionKeepsNothing) {
  auto db = open({keyedSchema()});
  auto keyed = db->collection("Keyed");
  EXPECT_THROW(db->writeTxnSync([&] {
    Row a = keyed.newRow();
    a.set("key", "a").set("value", 1);
    keyed.put(a);
    Row b = keyed.newRow();
    b.set("key", "b").set("value", 2);
    keyed.put(b);
    EXPECT_EQ(keyed.count(), 2);  // the body sees its own writes
    throw StateError("stop");
  }),
               StateError);
  EXPECT_EQ(keyed.count(), 0);
  EXPECT_FALSE(db->writeTransactionOpen());
}

// The error carries the collection as a field and names the instance in its text, which helps when
// several databases are open.
TEST_F(DatabaseTest, MissingCollectionIsRecognisable) {
  auto db = open({keyedSchema()});
  EXPECT_TRUE(db->hasCollection("Keyed"));
  EXPECT_FALSE(db->hasCollection("Receive"));
  try {
    db->collection("Receive");
    FAIL() << "expected MissingCollectionError";
  } catch (const MissingCollectionError& e) {
    EXPECT_EQ(e.collection(), "Receive");
    EXPECT_THAT(e.toString(), HasSubstr("Missing TypeSchema"));
    EXPECT_THAT(e.toString(), HasSubstr("main"));
  }
}

TEST_F(DatabaseTest, PropertiesAreNumberedAlphabetically) {
  // Declared as zeta, alpha, mid but numbered alpha 0, mid 1, zeta 2. Numbers therefore depend on
  // the whole set of names: a new property "beta" would take 1 and push mid to 2.
  CollectionSchema s("Numbered", {prop::text("zeta"), prop::integer("alpha"), prop::flag("mid")});
  EXPECT_EQ(s.property(0).name, "alpha");
  EXPECT_EQ(s.property(1).name, "mid");
  EXPECT_EQ(s.property(2).name, "zeta");
  // One past the end, below zero and far outside. The message repeats the number that was asked
  // for.
  for (std::int64_t bad : {std::int64_t{3}, std::int64_t{-1}, std::int64_t{1000}}) {
    try {
      s.property(bad);
      FAIL() << bad;
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.message(), "Unknown property with id " + std::to_string(bad));
    }
  }
  auto db = open({s});
  auto coll = db->collection("Numbered");
  Row r = coll.newRow();
  r.set("alpha", 7).set("mid", true).set("zeta", "z");
  coll.put(r);
  auto stored = coll.get(r.id());
  // A stored row uses the same numbering as its schema, so 0 reads alpha and 2 reads zeta whatever
  // order the values were set in.
  EXPECT_EQ(stored->property(0), DbValue(7));
  EXPECT_EQ(stored->property(2), DbValue("z"));
  EXPECT_THROW(stored->property(3), DatabaseError);
}

TEST_F(DatabaseTest, DescriptorNamesMustBeIdentifiers) {
  // Holds a function rather than a schema, so the constructor runs inside EXPECT_THROW and not
  // while the table is being built.
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  // The cases cover names, indexes and defaults, and all must be refused by the constructor,
  // before a file is touched. Names are compared without regard to case, so "a" and "A" count as
  // the same property. The fifth field of an index names the property that must be set for a row
  // to be in it.
  const Case cases[] = {
      {"collection with a quote", [] { CollectionSchema("A\"B", {}); }},
      {"collection with a space", [] { CollectionSchema("A B", {}); }},
      {"collection starting with a digit", [] { CollectionSchema("1A", {}); }},
      {"reserved prefix", [] { CollectionSchema("sqlite_master", {}); }},
      {"property with a semicolon", [] { CollectionSchema("A", {prop::text("a;DROP")}); }},
      {"empty property", [] { CollectionSchema("A", {prop::text("")}); }},
      {"property named id", [] { CollectionSchema("A", {prop::integer("id")}); }},
      {"property twice", [] { CollectionSchema("A", {prop::text("a"), prop::integer("A")}); }},
      {"index on unknown property", [] { CollectionSchema("A", {prop::text("a")}, {{"b", {hashPart("b")}}}); }},
      {"index name with a dash",
       [] { CollectionSchema("A", {prop::text("a")}, {{"a-b", {hashPart("a")}}}); }},
      {"replace without unique",
       [] { CollectionSchema("A", {prop::text("a")}, {{"a", {hashPart("a")}, false, true}}); }},
      {"index of set rows over an unknown property",
       [] { CollectionSchema("A", {prop::text("a")}, {{"a", {hashPart("a")}, false, false, "b"}}); }},
      {"unique index of set rows",
       [] {
         // b is declared optional here, so the combination of unique with an index of set rows is
         // what the case is about.
         CollectionSchema("A", {prop::text("a"), prop::integer("b", true)}, {{"a", {hashPart("a")}, true, false, "b"}});
       }},
      {"default of the wrong kind",
       [] { CollectionSchema("A", {prop::withDefault(prop::integer("a"), DbValue("x"))}); }},
  };
  for (const auto& c : cases) EXPECT_THROW(c.make(), ArgumentError) << c.what;
}

// The instance name becomes the file name, so separators of either kind, dot names, the empty name
// and control characters are refused. A space inside a name is allowed, as the last part shows.
TEST_F(DatabaseTest, InstanceNamesCannotLeaveTheFolder) {
  for (const char* bad : {"", ".", "..", "../escape", "a/b", "a\\b", "nul\x01"}) {
    EXPECT_THROW(open({keyedSchema()}, bad), ArgumentError) << bad;
  }
  auto db = open({keyedSchema()}, "ardentil_wallet_main net");
  EXPECT_EQ(db->path(), dir_.path() + "/ardentil_wallet_main net.sqlite");
  EXPECT_TRUE(std::filesystem::exists(db->path()));
}

// A handle may outlive the close of its database: it then throws StateError instead of touching a
// closed file. Closing twice is allowed, and closing frees the name for another open.
TEST_F(DatabaseTest, OpenInstancesAreFoundByNameAndClosedOnesFail) {
  auto db = open({keyedSchema()});
  EXPECT_EQ(Database::instanceNamed("main"), db);
  EXPECT_THROW(open({keyedSchema()}), StateError);
  auto keyed = db->collection("Keyed");
  db->close();
  db->close();
  EXPECT_FALSE(db->isOpen());
  EXPECT_EQ(Database::instanceNamed("main"), nullptr);
  EXPECT_THROW(keyed.count(), StateError);
  EXPECT_THROW(db->collection("Keyed"), StateError);
  auto again = open({keyedSchema()});
  EXPECT_TRUE(again->isOpen());
}

// Opens a file written with one property under a schema with ten. The first database is released
// at the end of the inner block, before the same name is opened again.
TEST_F(DatabaseTest, GrownSchemaAddsColumnsAndOldRowsReadDefaults) {
  {
    auto db = open({CollectionSchema("Grow", {prop::text("name")})});
    auto g = db->collection("Grow");
    for (const char* n : {"old1", "old2"}) {
      Row r = g.newRow();
      r.set("name", n);
      g.put(r);
    }
  }
  CollectionSchema grown("Grow",
                         {prop::text("name"), prop::text("note"), prop::integer("count"), prop::flag("done"),
                          prop::dateTime("at"), prop::textList("tags"), prop::text("maybe", true),
                          prop::withDefault(prop::text("status"), DbValue("running")),
                          prop::withDefault(prop::integer("version"), DbValue(1)),
                          prop::withDefault(prop::integer("limit", true), DbValue(5000))},
                         {IndexSchema{"status", {hashPart("status")}}});
  auto db = open({grown});
  auto g = db->collection("Grow");
  auto rows = g.query().findAll();
  ASSERT_EQ(rows.size(), 2u);
  const Row& old = rows[0];
  EXPECT_EQ(old.text("name"), "old1");
  EXPECT_EQ(old.get("note"), DbValue(""));
  // A required integer without a declared default reads as the smallest 64-bit value, not 0. Code
  // that adds such a property must expect this value in rows from before it.
  EXPECT_EQ(old.get("count"), DbValue(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(old.get("done"), DbValue(false));
  // A date-time without a declared default reads as the epoch, and as a local time like other
  // stored date-times.
  EXPECT_EQ(old.get("at"), DbValue(DateTime::fromMicrosecondsSinceEpoch(0)));
  EXPECT_FALSE(old.get("at").asDateTime().isUtc());
  EXPECT_EQ(old.get("tags"), DbValue(std::vector<std::string>{}));
  EXPECT_TRUE(old.get("maybe").isNull());
  EXPECT_EQ(old.get("status"), DbValue("running"));
  EXPECT_EQ(old.get("version"), DbValue(1));
  // An optional property with a declared default: rows from before it
  // existed read the default, a null stored later stays null.
  EXPECT_EQ(old.get("limit"), DbValue(5000));
  // Queries see the defaults too, through the new index as well.
  EXPECT_EQ(g.where("status", WhereClause::equalTo({"running"})).count(), 2);
  EXPECT_EQ(g.query().filter(Filter::equalTo("version", 1)).count(), 2);

  // `limit` is left unset on purpose. The declared default of 5000 fills rows older than the
  // column, while a new row that leaves the optional property out stores null.
  Row fresh = g.newRow();
  fresh.set("name", "new").set("status", "stopped").set("count", 3);
  g.put(fresh);
  EXPECT_EQ(g.get(fresh.id())->get("status"), DbValue("stopped"));
  EXPECT_TRUE(g.get(fresh.id())->get("limit").isNull());
  // Still the two old rows, since the new one has the status "stopped".
  EXPECT_EQ(g.where("status", WhereClause::equalTo({"running"})).count(), 2);
}

// An index of the rows whose amount is set: a file from before it gains it
// over its old rows, a query filtering on the amount being set reads it
// alone, and every query answers as without it.
TEST_F(DatabaseTest, AnIndexOfSetRowsServesQueriesOnThemAndChangesNoAnswer) {
  const DateTime base = DateTime::utc(2026, 9, 1, 10);
  // Stores a row `minute` minutes after the base time, with a null amount when none is given. Only
  // rows with an amount belong in the index added later.
  auto rowOf = [&](RowCollection& c, const char* wallet, int minute, std::optional<std::int64_t> amount) {
    Row r = c.newRow();
    r.set("wallet", wallet).set("at", base + Duration::seconds(60 * minute));
    r.set("amount", amount ? DbValue(*amount) : DbValue());
    c.put(r);
  };
  std::vector<PropertySchema> properties = {prop::text("wallet"), prop::dateTime("at"), prop::integer("amount", true)};
  {
    // The first file has only the index on `at`. Its three rows include one without an amount, so
    // building the new index over them has to skip a row.
    auto db = open({CollectionSchema("Spend", properties, {IndexSchema{"at", {valuePart("at")}}})});
    auto c = db->collection("Spend");
    rowOf(c, "w1", 1, 10);
    rowOf(c, "w1", 2, std::nullopt);
    rowOf(c, "w2", 3, 30);
  }
  // Opening with the extra index builds it over the rows already present; the three rows that
  // follow go into it as they are written. Amounts from both groups appear in the answer below.
  auto db = open({CollectionSchema(
      "Spend", properties,
      {IndexSchema{"at", {valuePart("at")}}, IndexSchema{"spends", {valuePart("wallet"), valuePart("at")}, false, false, "amount"}})});
  auto c = db->collection("Spend");
  rowOf(c, "w1", 4, std::nullopt);
  rowOf(c, "w1", 5, 50);
  // Written last but earliest in time, exactly at the base. The comparison is strict, so this row
  // is left out of the results although its amount is set.
  rowOf(c, "w1", 0, 5);

  Connection& reader = db->readConnection();
  {
    // An index is stored under the collection's name, a dot and its own name.
    Statement::Use st(reader.prepare("SELECT sql FROM sqlite_master WHERE name='Spend.spends'"));
    ASSERT_TRUE(st->step());
    EXPECT_THAT(st->column(0, PropertyType::Text).asText(), HasSubstr("WHERE \"amount\" IS NOT NULL"));
  }
  auto spendsOf = [&](const char* wallet) {
    // The query names the index `at`, yet SQLite is free to choose another. It can use an index
    // limited to set rows only when the query itself guarantees that condition, hence the
    // isNotNull filter.
    Query q = c.where("at", WhereClause::greaterThan({}, base));
    q.filter(Filter::equalTo("wallet", wallet)).filter(Filter::isNotNull("amount"));
    return q;
  };
  {
    // Asks SQLite how it would run the query instead of running it. Column 3 of each plan row is
    // the readable detail, which names the chosen index.
    Statement::Use st(reader.prepare("EXPLAIN QUERY PLAN " + spendsOf("w1").sql()));
    std::string plan;
    while (st->step()) plan += st->column(3, PropertyType::Text).asText() + "\n";
    EXPECT_THAT(plan, HasSubstr("USING INDEX Spend.spends")) << plan;
  }
  // Rows after the base time, in time order; the unset rows of w1 and the
  // other wallet's are left out.
  std::vector<std::int64_t> amounts;
  spendsOf("w1").forEachRow({"amount"}, [&](const RowView& row) { amounts.push_back(row.integer(0)); });
  EXPECT_EQ(amounts, (std::vector<std::int64_t>{10, 50}));
  // Without the filter the same index name's columns still answer every row.
  EXPECT_EQ(c.where("at", WhereClause::greaterThan({}, base)).filter(Filter::equalTo("wallet", "w1")).count(), 4);
  // All six rows are still in the collection: the condition limits the index, not the table.
  EXPECT_EQ(c.query().count(), 6);
}

}  // namespace
namespace served_index_test {
// The names of the collection's indexes in the file.
std::vector<std::string> storedIndexes(Database& db, const std::string& table) {
  std::vector<std::string> names;
  // Indexes that SQLite makes by itself have no SQL text, so the last condition leaves them out.
  // Sorting by name lets callers compare with a fixed list.
  Statement::Use st(db.readConnection().prepare(
      "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name=? AND sql IS NOT NULL ORDER BY name"));
  // Parameters are counted from 1 and result columns from 0, as in SQLite's own interface.
  st->bindText(1, table);
  while (st->step()) names.push_back(st->column(0, PropertyType::Text).asText());
  return names;
}
}  // namespace served_index_test
namespace {
using served_index_test::storedIndexes;

// An index whose parts lead another one need not be stored, because the longer index can find the
// same rows. What must not change is the order of the answer, since the longer index walks equal
// txids by wallet.
TEST_F(DatabaseTest, AnIndexServedByAnotherKeepsNoCopyInTheFileAndAnswersAsBefore) {
  std::vector<PropertySchema> properties = {prop::text("wallet"), prop::text("txid"), prop::integer("n")};
  // The descriptor from before: both indexes are stored, and the short one is not served by the
  // other.
  auto older = [&] {
    return CollectionSchema("Tx", properties,
                            {IndexSchema{"txid", {hashPart("txid")}},
                             IndexSchema{"txid_wallet", {hashPart("txid"), hashPart("wallet")}, true, false}});
  };
  {
    auto db = open({older()});
    auto c = db->collection("Tx");
    // Equal txids in an order other than their wallets'.
    for (const auto& [wallet, txid, n] : std::vector<std::tuple<const char*, const char*, int>>{
             {"w2", "aa", 1}, {"w1", "bb", 2}, {"w1", "aa", 3}, {"w3", "aa", 4}}) {
      Row r = c.newRow();
      r.set("wallet", wallet).set("txid", txid).set("n", std::int64_t{n});
      c.put(r);
    }
    EXPECT_EQ(storedIndexes(*db, "Tx"), (std::vector<std::string>{"Tx.txid", "Tx.txid_wallet"}));
  }
  std::vector<std::string> steps;
  // The hook records the SQL of each schema change while the file opens. It captures the local
  // `steps` by reference, so it must be cleared before the test ends.
  Database::setSchemaStepHookForTesting([&](const std::string& sql) { steps.push_back(sql); });
  auto db = open({CollectionSchema(
      "Tx", properties,
      {IndexSchema{.name = "txid", .parts = {hashPart("txid")}, .servedBy = "txid_wallet"},
       IndexSchema{"txid_wallet", {hashPart("txid"), hashPart("wallet")}, true, false}})});
  Database::setSchemaStepHookForTesting({});
  // The drop is followed by a commit, so the change runs in a transaction. Nothing is rebuilt,
  // because the serving index is already in the file.
  EXPECT_EQ(steps, (std::vector<std::string>{"DROP INDEX \"Tx.txid\"", "COMMIT"}));
  EXPECT_EQ(storedIndexes(*db, "Tx"), std::vector<std::string>{"Tx.txid_wallet"});
  auto c = db->collection("Tx");
  // Still the rows of one txid in the order of their first write.
  std::vector<std::int64_t> ns;
  // The rows for "aa" are 1 (w2), 3 (w1) and 4 (w3). Walking txid_wallet as it stands would give
  // 3, 1, 4, so the query has to put them back into id order.
  for (const Row& r : c.where("txid", WhereClause::equalTo({DbValue("aa")})).findAll()) ns.push_back(r.integer("n"));
  EXPECT_EQ(ns, (std::vector<std::int64_t>{1, 3, 4}));
  // Opened again, nothing is left to change.
  db->close();
  steps.clear();
  Database::setSchemaStepHookForTesting([&](const std::string& sql) { steps.push_back(sql); });
  db = open({CollectionSchema(
      "Tx", properties,
      {IndexSchema{.name = "txid", .parts = {hashPart("txid")}, .servedBy = "txid_wallet"},
       IndexSchema{"txid_wallet", {hashPart("txid"), hashPart("wallet")}, true, false}})});
  Database::setSchemaStepHookForTesting({});
  // Not even a COMMIT is recorded, so an unchanged schema opens without a schema transaction.
  EXPECT_TRUE(steps.empty());
}

// Here no other index stands in for the missing one: queries may still name it, and its filtering
// and order must come out the same without a stored copy. Only the speed may differ.
TEST_F(DatabaseTest, AnUnstoredIndexKeepsNoCopyInTheFileAndAnswersAsBefore) {
  std::vector<PropertySchema> properties = {prop::text("status"), prop::integer("height"), prop::integer("at")};
  // The same descriptor with one switch, so the two openings differ in nothing but whether
  // status_at is kept in the file.
  auto schema = [&](bool stored) {
    return CollectionSchema("Tx", properties,
                            {IndexSchema{"status_height", {hashPart("status"), valuePart("height")}},
                             IndexSchema{.name = "status_at", .parts = {hashPart("status"), valuePart("at")},
                                         .stored = stored}});
  };
  // Rows whose heights and times run in other orders, and times that tie.
  const std::vector<std::tuple<const char*, int, int>> rows = {
      {"failed", 5, 30}, {"done", 1, 10}, {"failed", 2, 20}, {"failed", 9, 30}, {"failed", 1, 40}, {"done", 3, 50}};
  // Runs one query with a lower bound, reverse order and a limit, and one over a whole status,
  // then joins their ids. Comparing the lists from before and after the change covers filter,
  // order and limit together.
  auto answers = [](Database& db) {
    auto c = db.collection("Tx");
    std::vector<std::int64_t> ids;
    for (const Row& r :
         c.where("status_at", WhereClause::greaterThan({DbValue("failed")}, DbValue(std::int64_t{20}), true))
             .descending()
             .limit(3)
             .findAll()) {
      ids.push_back(r.id());
    }
    // Separates the two answers. Ids start at 1, so it cannot be mistaken for a row.
    ids.push_back(-1);
    for (const Row& r : c.where("status_at", WhereClause::equalTo({DbValue("failed")})).findAll()) ids.push_back(r.id());
    return ids;
  };
  std::vector<std::int64_t> before;
  {
    auto db = open({schema(true)});
    auto c = db->collection("Tx");
    for (const auto& [status, height, at] : rows) {
      Row r = c.newRow();
      r.set("status", status).set("height", std::int64_t{height}).set("at", std::int64_t{at});
      c.put(r);
    }
    EXPECT_EQ(storedIndexes(*db, "Tx"), (std::vector<std::string>{"Tx.status_at", "Tx.status_height"}));
    before = answers(*db);
  }
  // Latest first, equal times by the later row; then by time, equal ones by row.
  EXPECT_EQ(before, (std::vector<std::int64_t>{5, 4, 1, -1, 3, 1, 4, 5}));
  std::vector<std::string> steps;
  Database::setSchemaStepHookForTesting([&](const std::string& sql) { steps.push_back(sql); });
  auto db = open({schema(false)});
  Database::setSchemaStepHookForTesting({});
  EXPECT_EQ(steps, (std::vector<std::string>{"DROP INDEX \"Tx.status_at\"", "COMMIT"}));
  EXPECT_EQ(storedIndexes(*db, "Tx"), std::vector<std::string>{"Tx.status_height"});
  // The remaining index also starts with status but continues with height, which would give 5, 3,
  // 1, 4 for the failed rows. The answers match only if the rows are sorted by time and then id.
  EXPECT_EQ(answers(*db), before);
  // A new file never makes it.
  auto fresh = open({schema(false)}, "fresh");
  EXPECT_EQ(storedIndexes(*fresh, "Tx"), std::vector<std::string>{"Tx.status_height"});
  // Only a plain index can go unstored, and nothing is served by one.
  const IndexSchema plain{"h", {valuePart("height")}};
  EXPECT_THROW(CollectionSchema("T", properties,
                                {IndexSchema{.name = "s", .parts = {hashPart("status")}, .unique = true, .stored = false}}),
               ArgumentError);
  EXPECT_THROW(CollectionSchema("T", properties,
                                {IndexSchema{.name = "s", .parts = {hashPart("status")}, .onlyWhereSet = "height",
                                             .stored = false}}),
               ArgumentError);
  EXPECT_THROW(CollectionSchema("T", properties,
                                {IndexSchema{"sh", {hashPart("status"), valuePart("height")}},
                                 IndexSchema{.name = "s", .parts = {hashPart("status")}, .servedBy = "sh", .stored = false}}),
               ArgumentError);
  EXPECT_THROW(CollectionSchema("T", properties,
                                {IndexSchema{.name = "sh", .parts = {hashPart("status"), valuePart("height")}, .stored = false},
                                 IndexSchema{.name = "s", .parts = {hashPart("status")}, .servedBy = "sh"}}),
               ArgumentError);
  // The counterpart to the refusals above: a plain unstored index beside a stored one is accepted.
  EXPECT_NO_THROW(CollectionSchema("T", properties, {plain, IndexSchema{.name = "s", .parts = {hashPart("status")}, .stored = false}}));
}

// The fourth argument of CollectionSchema lists indexes that older files may still hold. Naming
// one there removes it on opening, unlike an unstored index, which disappears from the file but
// can still be queried.
TEST_F(DatabaseTest, ADroppedIndexLeavesAnOlderFileAsItOpensAndNoQueryNamesIt) {
  std::vector<PropertySchema> properties = {prop::text("wallet"), prop::text("txid")};
  {
    auto db = open({CollectionSchema("Link", properties,
                                     {IndexSchema{"wallet", {hashPart("wallet")}}, IndexSchema{"txid", {hashPart("txid")}}})});
    auto c = db->collection("Link");
    Row r = c.newRow();
    r.set("wallet", "w1").set("txid", "aa");
    c.put(r);
  }
  // Only the index leaves the schema; the property txid stays, so the rows keep their values.
  auto today = [&] {
    return CollectionSchema("Link", properties, {IndexSchema{"wallet", {hashPart("wallet")}}}, {"txid"});
  };
  std::vector<std::string> steps;
  Database::setSchemaStepHookForTesting([&](const std::string& sql) { steps.push_back(sql); });
  auto db = open({today()});
  Database::setSchemaStepHookForTesting({});
  EXPECT_EQ(steps, (std::vector<std::string>{"DROP INDEX \"Link.txid\"", "COMMIT"}));
  EXPECT_EQ(storedIndexes(*db, "Link"), std::vector<std::string>{"Link.wallet"});
  auto c = db->collection("Link");
  EXPECT_EQ(c.where("wallet", WhereClause::equalTo({DbValue("w1")})).count(), 1);
  // A query through the removed name fails instead of falling back to a scan, so code still using
  // it is noticed.
  EXPECT_ANY_THROW(c.where("txid", WhereClause::equalTo({DbValue("aa")})).count());
  // Opened again, nothing is left to change; a new file never makes it.
  db->close();
  steps.clear();
  Database::setSchemaStepHookForTesting([&](const std::string& sql) { steps.push_back(sql); });
  db = open({today()});
  Database::setSchemaStepHookForTesting({});
  EXPECT_TRUE(steps.empty());
  // Kept and dropped at once, or dropped twice, is a mistake of the descriptor.
  EXPECT_THROW(CollectionSchema("Link", properties, {IndexSchema{"wallet", {hashPart("wallet")}}}, {"wallet"}),
               ArgumentError);
  EXPECT_THROW(CollectionSchema("Link", properties, {}, {"txid", "txid"}), ArgumentError);
  // Dropped names follow the identifier rule too, so a dot is refused.
  EXPECT_THROW(CollectionSchema("Link", properties, {}, {"no.dots"}), ArgumentError);
}

// Serving works only if the parts of the served index are the first parts of the other, with the
// same comparison, since an index can be searched only from its front. Chains are refused as well:
// a3 matches the parts of a, but a is itself served by ab and has no stored copy to offer.
TEST_F(DatabaseTest, AnIndexIsServedOnlyByAnotherThatItLeads) {
  std::vector<PropertySchema> properties = {prop::text("a"), prop::text("b")};
  const IndexSchema ab{"ab", {hashPart("a"), hashPart("b")}};
  struct Case {
    const char* what;
    IndexSchema index;
    // A servedBy name that the collection lacks is valid and not an error: the index is then
    // simply stored as its own.
    bool valid;
  };
  const std::vector<Case> cases = {
      {"a leading part", IndexSchema{.name = "a", .parts = {hashPart("a")}, .servedBy = "ab"}, true},
      {"all the parts", IndexSchema{.name = "a2", .parts = {hashPart("a"), hashPart("b")}, .servedBy = "ab"}, true},
      {"a part that does not lead", IndexSchema{.name = "b", .parts = {hashPart("b")}, .servedBy = "ab"}, false},
      {"another comparison", IndexSchema{.name = "a", .parts = {hashPart("a", false)}, .servedBy = "ab"}, false},
      // Keeps an index of its own.
      {"an index the collection lacks", IndexSchema{.name = "a", .parts = {hashPart("a")}, .servedBy = "nope"}, true},
      {"itself", IndexSchema{.name = "a", .parts = {hashPart("a")}, .servedBy = "a"}, false},
      {"a unique index", IndexSchema{.name = "a", .parts = {hashPart("a")}, .unique = true, .servedBy = "ab"}, false},
  };
  int checked = 0;
  for (const Case& c : cases) {
    // Adds the case's description to a failure message, as the checks below do not name the case.
    SCOPED_TRACE(c.what);
    auto make = [&] { return CollectionSchema("T", properties, {ab, c.index}); };
    if (c.valid) {
      EXPECT_NO_THROW(make());
    } else {
      EXPECT_THROW(make(), ArgumentError);
    }
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(cases.size()));
  // Nor by one that is itself served by another.
  EXPECT_THROW(CollectionSchema("T", properties,
                                {ab, IndexSchema{.name = "a", .parts = {hashPart("a")}, .servedBy = "ab"},
                                 IndexSchema{.name = "a3", .parts = {hashPart("a")}, .servedBy = "a"}}),
               ArgumentError);
}

TEST_F(DatabaseTest, EveryPropertyTypeRoundTrips) {
  CollectionSchema s("AllTypes", {prop::text("t"), prop::integer("i"), prop::flag("f"), prop::dateTime("d"),
                                  prop::real("r"), prop::bytes("b", true), prop::textList("tl"),
                                  prop::intList("il"), prop::bytesList("bl", true), prop::text("absent", true)});
  auto db = open({s});
  auto c = db->collection("AllTypes");
  Row r = c.newRow();
  DateTime when = DateTime::utc(2024, 5, 1, 13, 45, 7, 123, 456);
  // The explicit length of 7 keeps the zero byte and the x after it: three letters, two bytes for
  // the accented one, the zero and the x. Without it the text would end at the zero.
  r.set("t", std::string("caf\xc3\xa9\0x", 7))
      .set("i", std::numeric_limits<std::int64_t>::max())
      .set("f", true)
      .set("d", when)
      .set("r", -2.5)
      .set("b", Bytes{0, 1, 255})
      .set("tl", std::vector<std::string>{"", "a,b", std::string("\0", 1)})
      .set("il", std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(), -1, 0, 42})
      .set("bl", std::vector<Bytes>{{}, {9}});
  c.put(r);
  auto back = c.get(r.id());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
  // Date-times come back as local times of the same instant.
  EXPECT_FALSE(back->get("d").asDateTime().isUtc());
  EXPECT_EQ(back->get("d").asDateTime().microsecondsSinceEpoch(), when.microsecondsSinceEpoch());

  // Empty values stay empty, not absent.
  Row empty = c.newRow();
  // Both properties are optional, so an empty value and null mean different things and must be
  // stored differently.
  empty.set("b", Bytes{}).set("bl", std::vector<Bytes>{});
  c.put(empty);
  auto e = c.get(empty.id());
  EXPECT_EQ(e->get("b"), DbValue(Bytes{}));
  EXPECT_EQ(e->get("bl"), DbValue(std::vector<Bytes>{}));
  EXPECT_TRUE(e->get("absent").isNull());

  // The type is checked when the value is set, so the mistake surfaces before anything is written.
  EXPECT_THROW(r.set("i", "text"), ArgumentError);
}

TEST_F(DatabaseTest, DateTimesAreStoredAsUtcMicroseconds) {
  auto db = open({CollectionSchema("Times", {prop::dateTime("at")})});
  auto c = db->collection("Times");
  Row r = c.newRow();
  // Ends in 999 milliseconds and 1 microsecond, so storage that rounded to milliseconds would
  // change the value.
  r.set("at", DateTime::local(2023, 12, 31, 23, 59, 59, 999, 1));
  c.put(r);
  // Reads the file through a separate plain connection, because going through the library would
  // convert the value back and hide its stored form.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db->path().c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT at FROM Times", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_type(st, 0), SQLITE_INTEGER);
  EXPECT_EQ(sqlite3_column_int64(st, 0), r.get("at").asDateTime().microsecondsSinceEpoch());
  sqlite3_finalize(st);
  sqlite3_close(raw);
}

TEST_F(DatabaseTest, SqlTextInValuesIsOnlyData) {
  auto db = open({keyedSchema()});
  auto keyed = db->collection("Keyed");
  const std::string nasty = "x'); DROP TABLE \"Keyed\"; -- \" ; SELECT * FROM sqlite_master WHERE '1'='1";
  Row r = keyed.newRow();
  r.set("key", nasty).set("value", 1);
  keyed.put(r);
  EXPECT_EQ(keyed.get(r.id())->text("key"), nasty);
  EXPECT_EQ(keyed.getByIndex("key", {nasty})->id(), r.id());
  EXPECT_EQ(keyed.query().filter(Filter::equalTo("key", nasty)).count(), 1);
  // No row has this text as its key, so the count is 0. If it were read as SQL, the condition
  // would hold for each row and give 1.
  EXPECT_EQ(keyed.query().filter(Filter::equalTo("key", "' OR '1'='1")).count(), 0);
  EXPECT_EQ(keyed.count(), 1);
  // The query text does not contain the value, which shows that values travel separately from the
  // SQL.
  EXPECT_THAT(keyed.query().filter(Filter::equalTo("key", nasty)).sql(), ::testing::Not(HasSubstr("DROP")));
}

TEST_F(DatabaseTest, TheStatementCacheIsBoundedAndKeepsStatementsInUse) {
  auto db = open({keyedSchema()});
  Connection& c = db->readConnection();
  // Held for the whole loop and the oldest entry in the cache, so it is the first candidate when
  // old statements are thrown out. Being in use has to protect it.
  Statement::Use held(c.prepare("SELECT 'held'"));
  // Each number makes a different SQL text and so a new cache entry. The temporary Use ends with
  // its iteration, which leaves that statement free to be dropped.
  for (int n = 0; n < 600; ++n) Statement::Use(c.prepare("SELECT " + std::to_string(n)))->run();
  EXPECT_LE(c.cachedStatements(), Connection::kMaxCachedStatements);
  ASSERT_TRUE(held->step());  // still the same, valid statement
  EXPECT_EQ(held->column(0, PropertyType::Text), DbValue("held"));
}

TEST_F(DatabaseTest, TwoThreadsWriteToOneFileWithoutLosingRows) {
  constexpr int kRows = 10000;
  constexpr int kBatch = 500;
  auto schema = CollectionSchema("Shared", {prop::text("writer"), prop::integer("n")},
                                 {IndexSchema{"writer_n", {hashPart("writer"), valuePart("n")}, true, false}});
  std::atomic<int> failures{0};
  std::string failure;
  // Each writer opens the database inside its own thread, so the two share the file but no handle.
  // Exceptions are caught here because one that leaves a thread function ends the whole process.
  auto writer = [&](const std::string& who) {
    try {
      auto db = Database::open({dir_.path(), "shared", {schema}});
      auto c = db->collection("Shared");
      for (int start = 0; start < kRows; start += kBatch) {
        // One transaction per 500 rows makes 20 for each writer, so the two must repeatedly take
        // turns for the write lock.
        db->writeTxnSync([&] {
          for (int n = start; n < start + kBatch; ++n) {
            Row r = c.newRow();
            r.set("writer", who).set("n", n);
            c.put(r);
          }
        });
      }
    } catch (const std::exception& e) {
      failure = e.what();
      ++failures;
    }
  };
  std::thread t1(writer, "one");
  std::thread t2(writer, "two");
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0) << failure;
  auto db = open({schema}, "shared");
  auto c = db->collection("Shared");
  // 20000 rows in total. The unique index on writer and n would reject a row written twice, and
  // the separate counts show that neither writer's rows were lost.
  EXPECT_EQ(c.count(), 2 * kRows);
  EXPECT_EQ(c.where("writer_n", WhereClause::equalTo({"one"})).count(), kRows);
  EXPECT_EQ(c.where("writer_n", WhereClause::equalTo({"two"})).count(), kRows);
}

}  // namespace
}  // namespace qm::db
