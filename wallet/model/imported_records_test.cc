/*
 * Stores records in the compact collection and compares what comes back with what went in, both
 * one by one and through the whole map. The first test goes through the possible forms of keys and
 * values, including those that force a record to be kept uncompressed; the second changes a copy
 * and checks that the original is untouched.
 */
#include "wallet/model/imported_records.h"

#include <gtest/gtest.h>

#include "platform/log/datetime.h"

namespace qm::wallet {
namespace imported_records_test {

const std::string kTxid = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kDigest = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// Records of every shape the books write, and of shapes they do not, read
// back as the values they were stored as, under keys of every shape.
TEST(ImportedRecords, RecordsOfEveryShapeReadBackAsStored) {
  // One time in UTC and one in local time: their texts differ in form, and each must be restored
  // in its own.
  const std::string at = DateTime::utc(2025, 2, 2, 13, 2, 41).toIso8601String();
  const std::string local = DateTime::local(2025, 2, 2, 13, 2, 41).toIso8601String();
  struct Case {
    const char* name;
    std::string key;
    Value record;
  };
  // Several cases aim at limits of the encoding. The text of 70000 letters exceeds a two-byte
  // length, "0abc" is hex but not 64 digits, 1.5 is a kind without a cell, and "memo" is a name
  // outside the table. The upper-case key must not come back in lower case.
  const std::vector<Case> cases = {
      {"fresh", kTxid,
       Value::map({{"txid", kTxid}, {"blockHeight", 812345}, {"importedAt", at}, {"delivery", kDigest}})},
      {"fresh unmined", kTxid, Value::map({{"txid", kTxid}, {"importedAt", at}, {"delivery", kDigest}})},
      {"confirmed after", kTxid,
       Value::map({{"txid", kTxid},
                   {"importedAt", local},
                   {"delivery", kDigest},
                   {"status", "confirmed"},
                   {"blockHeight", Value()},
                   {"blockHash", Value()},
                   {"confirmedAt", at}})},
      {"delivered again", kTxid,
       Value::map({{"txid", kTxid}, {"importedAt", at}, {"delivery", "0abc"}, {"lastImportedAt", at}})},
      {"txid of another record", kTxid, Value::map({{"txid", kDigest}, {"blockHeight", -1}})},
      {"time-like text", kTxid, Value::map({{"importedAt", "2025-02-02"}, {"status", std::string(70000, 'x')}})},
      {"upper-case key", "AB" + kTxid.substr(2), Value::map({{"txid", "AB" + kTxid.substr(2)}})},
      {"short key", "t1", Value::map({{"txid", "t1"}})},
      {"empty record", kTxid, Value::emptyMap()},
      {"other entry", kTxid, Value::map({{"txid", kTxid}, {"memo", "lunch"}})},
      {"other kind", kTxid, Value::map({{"txid", kTxid}, {"blockHeight", 1.5}})},
      {"no map", kTxid, Value("loose")},
  };
  int checked = 0;
  for (const Case& c : cases) {
    // Each case starts with one record under another key, so the put adds an entry behind it; that
    // is why two entries in this order are expected.
    ImportedRecords records = ImportedRecords::of(Value::map({{kDigest, Value::map({{"txid", kDigest}})}}).asMap());
    records.putInPlace(c.key, c.record);
    // Stops the test at the first mismatch, as the checks after it would only repeat it.
    ASSERT_EQ(records.find(c.key), c.record) << c.name;
    EXPECT_EQ(records.length(), 2U) << c.name;
    const ValueMap all = records.toValueMap();
    EXPECT_EQ(all.keys(), (std::vector<std::string>{kDigest, c.key})) << c.name;
    EXPECT_EQ(*all.find(c.key), c.record) << c.name;
    // One more character makes another key: a 65-digit key is held as text and must not match the
    // 64-digit one.
    EXPECT_FALSE(records.find(c.key + "0").has_value()) << c.name;
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(cases.size()));
}

// A changed record keeps its place; the collection it was copied from
// keeps the record as it was.
TEST(ImportedRecords, AChangeKeepsThePlaceAndLeavesTheCopyBefore) {
  const Value first = Value::map({{"txid", kTxid}, {"blockHeight", 1}});
  const Value second = Value::map({{"txid", kDigest}});
  const ImportedRecords before = ImportedRecords::of(Value::map({{kTxid, first}, {kDigest, second}}).asMap());
  ImportedRecords after = before;
  const Value changed = Value::map({{"txid", kTxid}, {"blockHeight", 2}});
  // Both collections may share nodes after the copy, so the change must not reach those the
  // earlier one still uses.
  after.putInPlace(kTxid, changed);
  EXPECT_EQ(after.toValueMap().keys(), (std::vector<std::string>{kTxid, kDigest}));
  EXPECT_EQ(after.find(kTxid), changed);
  EXPECT_EQ(before.find(kTxid), first);
}

}  // namespace imported_records_test
}  // namespace qm::wallet
