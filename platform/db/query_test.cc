/*
 * Runs queries against a real database of eight known rows and compares the results with short
 * strings of row names, so that one comparison covers which rows came, how often and in what
 * order. The fixture builds the rows anew for each test, which lets the deletion test change them
 * freely. The largest test drives a table of queries through findAll, count, findFirst, a walk in
 * id order and the reading in place, all of which must agree. The other tests cover reuse of SQL
 * text between queries of one shape, single-property reads, lookups by key, deletion, and the
 * errors that malformed queries raise.
 */
#include "platform/db/query.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"

namespace qm::db {
namespace {

// One fixture collection; each row's one-letter name spells the results.
//   id name group score price  when  tag   active
//   1  a    g1    10    1.5    t+1   "x"   true
//   2  b    g1    20    2.5    t+2   null  false
//   3  c    g2    30    3.5    t+3   "y"   true
//   4  d    g2    40    4.5    t+4   null  true
//   5  e    g1    50    5.5    t+5   "x"   false
//   6  f    g3    20    6.5    t+6   "z"   true
//   7  g    g2    10    7.5    t+7   null  false
//   8  h    g3    60    8.5    t+8   "X"   true
CollectionSchema itemSchema() {
  // The mix of index kinds is what the cases rest on: value parts accept ranges, while the hashed
  // "group" part accepts equality but refuses a range. "tag" is the optional property, so it
  // supplies the null rows. Changing a part's kind or the order of parts changes the expected
  // strings as well as the errors.
  return CollectionSchema(
      "Item",
      {prop::text("name"), prop::text("group"), prop::integer("score"), prop::real("price"), prop::dateTime("when"),
       prop::text("tag", true), prop::flag("active")},
      {IndexSchema{"name", {hashPart("name")}, true, false}, IndexSchema{"score", {valuePart("score")}},
       IndexSchema{"group_score", {hashPart("group"), valuePart("score")}}, IndexSchema{"when", {valuePart("when")}},
       IndexSchema{"tag", {valuePart("tag")}}});
}

// Whole seconds after a fixed UTC instant, so date-time expectations don't depend on the clock or
// the time zone. Row n is stored with at(n), hence a range from at(2) to at(4) selects b, c and d.
DateTime at(int n) { return DateTime::utc(2024, 1, 1).add(Duration::seconds(n)); }

// googletest constructs a new fixture object for each test, so no test sees rows that another one
// added or deleted.
class QueryTest : public ::testing::Test {
 protected:
  // Opens the database, then stores the rows of the table above in order. Tests compare ids
  // directly (a is 1, h is 8), so inserting a row anywhere but at the end shifts the expectations.
  void SetUp() override {
    db_ = Database::open({dir_.path(), "query", {itemSchema()}});
    // The collection can be had only once the database is open, which is why items_ is an optional
    // filled here and not a plain member.
    items_.emplace(db_->collection("Item"));
    struct R {
      const char* name;
      const char* group;
      int score;
      double price;
      const char* tag;
      bool active;
    };
    // Scores 10 and 20 each occur twice on purpose: a and g, b and f. These ties show which order
    // rows with equal keys come in.
    const R rows[] = {{"a", "g1", 10, 1.5, "x", true},   {"b", "g1", 20, 2.5, nullptr, false},
                      {"c", "g2", 30, 3.5, "y", true},   {"d", "g2", 40, 4.5, nullptr, true},
                      {"e", "g1", 50, 5.5, "x", false},  {"f", "g3", 20, 6.5, "z", true},
                      {"g", "g2", 10, 7.5, nullptr, false}, {"h", "g3", 60, 8.5, "X", true}};
    std::vector<Row> all;
    int n = 1;
    for (const auto& r : rows) {
      Row row = items_->newRow();
      row.set("name", r.name).set("group", r.group).set("score", r.score).set("price", r.price);
      row.set("when", at(n++)).set("active", r.active);
      // A null tag is stored by not setting the property at all, so b, d and g also test that an
      // absent optional reads as null.
      if (r.tag) row.set("tag", r.tag);
      all.push_back(std::move(row));
    }
    items_->putAll(all);
  }

  // Joins the names without a separator, which stays unambiguous because each name is a single
  // letter. The length of the result is therefore also the number of rows.
  static std::string names(const std::vector<Row>& rows) {
    std::string out;
    for (const auto& r : rows) out += r.text("name");
    return out;
  }

  // Declared before the database so that it is destroyed last: members go in reverse order, and
  // the directory must outlast the collection and the database that use it.
  testing::TempDir dir_;
  std::shared_ptr<Database> db_;
  std::optional<RowCollection> items_;
};

// Each case states its query once and its expected names once; the loop below then checks that one
// expectation through several ways of reading.
TEST_F(QueryTest, WhereFiltersSortsAndPages) {
  using W = WhereClause;
  using F = Filter;
  struct Case {
    const char* what;
    // A function and not a ready Query, because the loop needs two separate queries per case. The
    // lambdas' deduced return type drops the reference that calls like descending() return, so the
    // caller gets a Query of its own.
    std::function<Query(const RowCollection&)> query;
    const char* expected;
  };
  // Equal index keys come in id order, so the scores give a, g (10), then b, f (20): "agbfcdeh".
  // Descending reverses the ties too, ending in "fbga". Text compares by bytes, so tag "X"
  // precedes "x" and h leads "haecf". A union comes in index order and not clause order: a
  // precedes f and h although its clause was added second.
  const Case cases[] = {
      // Where-clauses.
      {"whole index ascending", [](auto& c) { return c.where("score", W::any()); }, "agbfcdeh"},
      {"whole index descending", [](auto& c) { return c.where("score", W::any()).descending(); }, "hedcfbga"},
      {"equal", [](auto& c) { return c.where("score", W::equalTo({20})); }, "bf"},
      {"between inclusive", [](auto& c) { return c.where("score", W::between({}, 20, 40)); }, "bfcd"},
      {"between exclusive", [](auto& c) { return c.where("score", W::between({}, 20, 40, false, false)); }, "c"},
      {"between lower only inclusive",
       [](auto& c) { return c.where("score", W::between({}, 20, 40, true, false)); }, "bfc"},
      {"greater than", [](auto& c) { return c.where("score", W::greaterThan({}, 40)); }, "eh"},
      {"greater or equal", [](auto& c) { return c.where("score", W::greaterThan({}, 40, true)); }, "deh"},
      {"less than", [](auto& c) { return c.where("score", W::lessThan({}, 20)); }, "ag"},
      {"less or equal", [](auto& c) { return c.where("score", W::lessThan({}, 20, true)); }, "agbf"},
      {"leading part of a composite", [](auto& c) { return c.where("group_score", W::equalTo({"g1"})); }, "abe"},
      {"leading part then range",
       [](auto& c) { return c.where("group_score", W::greaterThan({"g2"}, 10)); }, "cd"},
      {"whole composite key", [](auto& c) { return c.where("group_score", W::equalTo({"g1", 20})); }, "b"},
      {"composite descending",
       [](auto& c) { return c.where("group_score", W::equalTo({"g2"})).descending(); }, "dcg"},
      {"union of clauses",
       [](auto& c) { return c.where("group_score", W::equalTo({"g3"})).orWhere(W::equalTo({"g1", 10})); }, "afh"},
      {"overlapping union gives each row once",
       [](auto& c) { return c.where("score", W::lessThan({}, 20)).orWhere(W::equalTo({10})); }, "ag"},
      {"union with the whole index",
       [](auto& c) { return c.where("score", W::equalTo({10})).orWhere(W::any()); }, "agbfcdeh"},
      {"date-time range", [](auto& c) { return c.where("when", W::between({}, at(2), at(4))); }, "bcd"},
      {"primary key range", [](auto& c) { return c.where("id", W::greaterThan({}, 6)); }, "gh"},
      {"primary key descending", [](auto& c) { return c.where("id", W::any()).descending().limit(2); }, "hg"},
      {"unique index equal", [](auto& c) { return c.where("name", W::equalTo({"c"})); }, "c"},
      {"null part", [](auto& c) { return c.where("tag", W::isNull()); }, "bdg"},
      {"not-null part in value order", [](auto& c) { return c.where("tag", W::isNotNull()); }, "haecf"},
      {"no match", [](auto& c) { return c.where("score", W::equalTo({11})); }, ""},
      // Filters.
      {"filter equal", [](auto& c) { return c.query().filter(F::equalTo("group", "g2")); }, "cdg"},
      {"filter equal ignoring case",
       [](auto& c) { return c.query().filter(F::equalTo("tag", "x", false)); }, "aeh"},
      {"filter equal with case", [](auto& c) { return c.query().filter(F::equalTo("tag", "x")); }, "ae"},
      {"filter flag", [](auto& c) { return c.query().filter(F::equalTo("active", false)); }, "beg"},
      {"filter greater", [](auto& c) { return c.query().filter(F::greaterThan("price", 6.5)); }, "gh"},
      {"filter greater or equal",
       [](auto& c) { return c.query().filter(F::greaterThan("price", 6.5, true)); }, "fgh"},
      {"filter less on date-times", [](auto& c) { return c.query().filter(F::lessThan("when", at(3))); }, "ab"},
      {"filter between", [](auto& c) { return c.query().filter(F::between("score", 20, 40)); }, "bcdf"},
      {"filter null", [](auto& c) { return c.query().filter(F::isNull("tag")); }, "bdg"},
      {"filter not null", [](auto& c) { return c.query().filter(F::isNotNull("tag")); }, "acefh"},
      {"not keeps null rows",
       [](auto& c) { return c.query().filter(F::notOf(F::equalTo("tag", "x"))); }, "bcdfgh"},
      {"not of a comparison keeps null rows",
       [](auto& c) { return c.query().filter(F::notOf(F::greaterThan("tag", "x"))); }, "abdegh"},
      {"and", [](auto& c) { return c.query().filter(F::allOf({F::equalTo("active", true), F::equalTo("group", "g1")})); },
       "a"},
      {"or", [](auto& c) { return c.query().filter(F::anyOf({F::equalTo("score", 10), F::equalTo("score", 60)})); },
       "agh"},
      {"group",
       [](auto& c) {
         // The inner any-of keeps groups g1 and g3, that is a, b, e, f and h; of these, b and e
         // are not active. This checks that the nested OR stays grouped inside the AND.
         return c.query().filter(F::allOf({F::anyOf({F::equalTo("group", "g1"), F::equalTo("group", "g3")}),
                                           F::notOf(F::equalTo("active", true))}));
       },
       "be"},
      {"empty or matches nothing", [](auto& c) { return c.query().filter(F::anyOf({})); }, ""},
      {"where and filter", [](auto& c) { return c.where("score", W::greaterThan({}, 10)).filter(F::equalTo("group", "g1")); },
       "be"},
      // Sorting, offset and limit.
      {"sort descending", [](auto& c) { return c.query().sortBy("price", true); }, "hgfedcba"},
      {"two sorts", [](auto& c) { return c.query().sortBy("group").sortBy("score", true); }, "ebadcghf"},
      {"sort over a where-clause",
       [](auto& c) { return c.where("score", W::any()).filter(F::equalTo("active", true)).sortBy("name", true); },
       "hfdca"},
      {"offset and limit after filters",
       [](auto& c) { return c.query().filter(F::equalTo("active", true)).offset(1).limit(2); }, "cd"},
      {"limit over a descending walk",
       [](auto& c) { return c.where("score", W::any()).descending().filter(F::equalTo("group", "g1")).limit(2); },
       "eb"},
      {"limit zero", [](auto& c) { return c.query().limit(0); }, ""},
      {"offset past the end", [](auto& c) { return c.query().offset(8); }, ""},
  };
  for (const auto& c : cases) {
    Query q = c.query(*items_);
    EXPECT_EQ(names(q.findAll()), c.expected) << c.what << "\n" << q.sql();
    // count() respects paging: the active rows are a, c, d, f and h, and offset 1 with limit 2
    // must count 2, not 5.
    EXPECT_EQ(q.count(), static_cast<std::int64_t>(std::string(c.expected).size())) << c.what;
    auto first = q.findFirst();
    // substr(0, 1) of an empty string is again empty, so cases without a match compare "" with ""
    // and need no branch of their own.
    EXPECT_EQ(first ? first->text("name") : "", std::string(c.expected).substr(0, 1)) << c.what;
    // Walking the table in id order instead of an index gives the same rows
    // in the same order (its own text, not the indexed query's).
    Query scanned = c.query(*items_);
    // Set on a second query, since q must keep its indexed text for the comparison below.
    scanned.scanInIdOrder();
    // NOT INDEXED is SQLite's clause that keeps it from using a secondary index. Without this
    // check the scanned results could agree merely because both queries ran the same way.
    EXPECT_NE(scanned.sql().find(" NOT INDEXED"), std::string::npos) << c.what;
    EXPECT_EQ(q.sql().find(" NOT INDEXED"), std::string::npos) << c.what;
    EXPECT_EQ(names(scanned.findAll()), c.expected) << c.what << " (scanned)\n" << scanned.sql();
    EXPECT_EQ(scanned.count(), static_cast<std::int64_t>(std::string(c.expected).size())) << c.what << " (scanned)";
    std::string visited;
    // The name is appended during the visit because the view's text is gone once the visit
    // returns.
    scanned.forEachRow({"name"}, [&visited](const RowView& row) { visited += row.text(0); });
    EXPECT_EQ(visited, c.expected) << c.what << " (scanned, read in place)";
  }
}

// Runs each query twice with different values. Equal SQL text shows that the shape was recognised,
// and different rows show that the second run bound its own values and not those of the first.
TEST_F(QueryTest, AQueryOfAShapeRunBeforeTakesItsTextAndItsOwnValues) {
  using W = WhereClause;
  using F = Filter;
  struct Case {
    const char* what;
    std::function<Query(const RowCollection&, int)> query;  // the second argument picks the values
    const char* first;
    const char* second;
    bool sameShape = true;
  };
  const Case cases[] = {
      {"equal", [](auto& c, int v) { return c.where("score", W::equalTo({v ? 10 : 20})); }, "bf", "ag"},
      {"range and filter",
       [](auto& c, int v) {
         // With v = 0 the range 10 to 60 in g1 gives a, b and e. With v = 1 the range 30 to 60 in
         // g3 leaves h alone, as f scores 20. A value left over from the first run, in the clause
         // or in the filter, would change the result.
         return c.where("score", W::between({}, v ? 30 : 10, 60)).filter(F::equalTo("group", v ? "g3" : "g1"));
       },
       "abe", "h"},
      {"union",
       [](auto& c, int v) {
         // Values from both clauses vary together, so parameters bound in the wrong order would
         // select other rows: g2 with (g1, 50) must give e, then g, c and d by score.
         return c.where("group_score", W::equalTo({v ? "g2" : "g3"})).orWhere(W::equalTo({"g1", v ? 50 : 10}));
       },
       "afh", "egcd"},
      {"paged", [](auto& c, int v) { return c.query().sortBy("price", true).offset(v ? 2 : 0).limit(v ? 1 : 2); }, "hg",
       "f"},
      // A null compared is another shape than a value compared.
      {"null then a value",
       [](auto& c, int v) { return c.query().filter(F::equalTo("tag", v ? DbValue("y") : DbValue())); }, "bdg", "c",
       false},
  };
  for (const auto& c : cases) {
    const Query first = c.query(*items_, 0);
    // This must run before the second query does, so that the text of the shape already exists
    // when the second one asks for it.
    EXPECT_EQ(names(first.findAll()), c.first) << c.what;
    const Query second = c.query(*items_, 1);
    // The null case expects different texts: in SQL, "= NULL" matches no row, yet equalTo with a
    // null value has to find b, d and g.
    EXPECT_EQ(first.sql() == second.sql(), c.sameShape) << c.what;
    EXPECT_EQ(names(second.findAll()), c.second) << c.what;
    EXPECT_EQ(second.count(), static_cast<std::int64_t>(std::string(c.second).size())) << c.what;
  }
  // A value of another kind is another shape, and still refused.
  EXPECT_THROW(items_->where("score", W::equalTo({"twenty"})).findAll(), ArgumentError);
  // A null bound is an error and not an empty result, even when the other bound is valid.
  EXPECT_THROW(items_->query().filter(F::between("score", 1, DbValue())).findAll(), ArgumentError);
}

TEST_F(QueryTest, SinglePropertyValues) {
  // Values follow the walk and its limit: h, e and d from the high end of the index.
  auto scores = items_->where("score", WhereClause::any()).descending().limit(3).findProperty("score");
  EXPECT_EQ(scores, (std::vector<DbValue>{60, 50, 40}));
  // The rows are c, d and g. Null values keep their places, so the result lines up with the
  // selected rows.
  auto tags = items_->query().filter(Filter::equalTo("group", "g2")).findProperty("tag");
  EXPECT_EQ(tags, (std::vector<DbValue>{"y", nullptr, nullptr}));
  // "id" is accepted as a property here although the schema's property list doesn't name it.
  auto ids = items_->where("group_score", WhereClause::equalTo({"g3"})).findProperty("id");
  EXPECT_EQ(ids, (std::vector<DbValue>{6, 8}));
  EXPECT_THROW(items_->query().findProperty("nope"), ArgumentError);
}

TEST_F(QueryTest, GetSeveralRowsThroughAUniqueIndex) {
  // Results line up with the keys asked for, not with index or id order, and a key without a row
  // leaves an empty entry in its place. Callers can thus pair results with keys by position.
  auto rows = items_->getAllByIndex("name", {{"h"}, {"zz"}, {"a"}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]->id(), 8);
  EXPECT_FALSE(rows[1]);
  EXPECT_EQ(rows[2]->id(), 1);
  auto byId = items_->getAll({2, 99});
  EXPECT_EQ(byId[0]->text("name"), "b");
  EXPECT_FALSE(byId[1]);
}

// The deletions build on one another, so their order matters: a and g go first, then h, then the
// active rows that remain.
TEST_F(QueryTest, DeleteByQueryHonoursFiltersAndLimit) {
  EXPECT_EQ(items_->where("score", WhereClause::lessThan({}, 20)).deleteAll(), 2);
  EXPECT_EQ(items_->count(), 6);
  // The highest score left is h's 60, so the limit applies to the descending walk and h is the row
  // deleted.
  EXPECT_EQ(items_->where("score", WhereClause::any()).descending().limit(1).deleteAll(), 1);
  EXPECT_FALSE(items_->getByIndex("name", {"h"}));
  // Active rows were a, c, d, f and h; a and h are already gone, which leaves three to delete and
  // then b and e.
  EXPECT_EQ(items_->query().filter(Filter::equalTo("active", true)).deleteAll(), 3);
  EXPECT_EQ(names(items_->query().findAll()), "be");
}

TEST_F(QueryTest, RowsReadInPlaceGiveTheSelectedColumnsInQueryOrder) {
  std::string seen;
  std::vector<std::int64_t> ids;
  const auto q = items_->where("score", WhereClause::greaterThan({}, 10)).descending().limit(4);
  // Column numbers follow the list passed in, not the schema: 0 is tag, 1 is name, 2 is score. The
  // texts are copied into strings here because they don't outlive the visit.
  q.forEachRow({"tag", "name", "score"}, [&](const RowView& row) {
    ids.push_back(row.id());
    seen += std::string(row.text(1)) + ":" + std::to_string(row.integer(2)) + ":" +
            (row.isNull(0) ? std::string("-") : std::string(row.text(0))) + " ";
  });
  EXPECT_EQ(seen, "h:60:X e:50:x d:40:- c:30:y ");
  EXPECT_EQ(ids, (std::vector<std::int64_t>{8, 5, 4, 3}));

  // A null text reads empty; value() gives what a Row would hold; each reader
  // checks the property's type and that the column was selected.
  items_->where("name", WhereClause::equalTo({"b"})).forEachRow({"tag", "when", "price"}, [&](const RowView& row) {
    EXPECT_TRUE(row.isNull(0));
    EXPECT_EQ(row.text(0), "");
    EXPECT_EQ(row.value(0), DbValue());
    EXPECT_EQ(row.value(1), DbValue(at(2)));
    EXPECT_EQ(row.value(2), DbValue(2.5));
    // The tag is null in this row, yet reading it as an integer still throws: the check goes by
    // the property's declared type, not by the stored value.
    EXPECT_THROW(row.integer(0), TypeError);
    EXPECT_THROW(row.bytes(1), TypeError);
    // Three properties were selected, so the valid columns are 0 to 2 and column 3 is the first
    // one out of range.
    EXPECT_THROW(row.text(3), RangeError);
  });
  EXPECT_THROW(items_->query().forEachRow({"nope"}, [](const RowView&) {}), ArgumentError);
}

TEST_F(QueryTest, MalformedQueriesAreRejected) {
  using W = WhereClause;
  struct Case {
    const char* what;
    // Holds the calls back until EXPECT_THROW runs them; made directly in the table, they would
    // throw while it is being built.
    std::function<void()> run;
  };
  const RowCollection& c = *items_;
  // The cases without findAll must throw while the query is being put together: an unknown index,
  // an unknown sort property, a negative limit. The others may throw as late as the run. Kinds are
  // strict: the integer 3 is refused for the real property "price" and is not converted.
  const Case cases[] = {
      {"unknown index", [&] { c.where("nope", W::any()); }},
      {"range on a hashed part", [&] { c.where("group_score", W::greaterThan({}, "g1")).findAll(); }},
      {"more values than parts", [&] { c.where("score", W::equalTo({1, 2})).findAll(); }},
      {"value of another kind", [&] { c.where("score", W::equalTo({"ten"})).findAll(); }},
      {"null range bound", [&] { c.where("score", W::greaterThan({}, nullptr)).findAll(); }},
      {"filter on unknown property", [&] { c.query().filter(Filter::equalTo("nope", 1)).findAll(); }},
      {"filter with another kind", [&] { c.query().filter(Filter::greaterThan("price", 3)).findAll(); }},
      {"sort on unknown property", [&] { c.query().sortBy("nope"); }},
      {"negative limit", [&] { c.query().limit(-1); }},
  };
  for (const auto& k : cases) EXPECT_THROW(k.run(), ArgumentError) << k.what;
}

}  // namespace
}  // namespace qm::db
