#include "wallet/storage/storage_json.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/db/schema.h"
#include "platform/log/errors.h"

namespace qm::wallet {
namespace {

TEST(StorageJsonTest, OptionalIntegerColumnsReadNoneForNullAndTheMarker) {
  auto schema = std::make_shared<const db::CollectionSchema>(
      "Probe", std::vector<db::PropertySchema>{db::prop::integer("n", true), db::prop::text("t", true),
                                               db::prop::dateTime("d", true), db::prop::textList("l")});
  struct Case {
    const char* name;
    db::DbValue stored;
    std::optional<std::int64_t> reads;
  };
  const Case cases[] = {
      {"null", db::DbValue(), std::nullopt},
      {"marker", db::DbValue(db::kAutoIncrement), std::nullopt},
      {"zero", db::DbValue(std::int64_t{0}), 0},
      {"largest", db::DbValue(INT64_MAX), INT64_MAX},
      {"marker plus one", db::DbValue(db::kAutoIncrement + 1), db::kAutoIncrement + 1},
  };
  for (const auto& c : cases) {
    db::Row row(schema);
    row.set("n", c.stored);
    EXPECT_EQ(rowOptionalInt(row, "n"), c.reads) << c.name;
  }
  db::Row empty(schema);
  EXPECT_EQ(rowOptionalText(empty, "t"), std::nullopt);
  EXPECT_EQ(rowOptionalTime(empty, "d"), std::nullopt);
  EXPECT_TRUE(rowTextList(empty, "l").empty());
  EXPECT_TRUE(dbOptional(std::optional<std::string>()).isNull());
  EXPECT_EQ(dbOptional(std::optional<std::string>("")), db::DbValue(""));
}

TEST(StorageJsonTest, IsoTimesAreReadStrictlyAndNameTheirKey) {
  Value json = Value::map({{"local", "2024-05-01T13:45:07.123"},
                           {"utc", "2024-05-01T13:45:07.123456Z"},
                           {"bad", "yesterday"},
                           {"number", 17},
                           {"none", nullptr}});
  EXPECT_FALSE(requireIsoTime(json, "local").isUtc());
  EXPECT_EQ(requireIsoTime(json, "utc"), DateTime::utc(2024, 5, 1, 13, 45, 7, 123, 456));
  EXPECT_EQ(optionalIsoTime(json, "none"), std::nullopt);
  EXPECT_EQ(optionalIsoTime(json, "absent"), std::nullopt);
  try {
    requireIsoTime(json, "bad");
    FAIL() << "a text that is no date was read";
  } catch (const FormatError& e) {
    EXPECT_NE(e.message().find("\"bad\""), std::string::npos) << e.message();
  }
  EXPECT_THROW(optionalIsoTime(json, "bad"), FormatError);
  EXPECT_THROW(requireIsoTime(json, "number"), TypeError);
  EXPECT_THROW(requireIsoTime(json, "absent"), TypeError);
  EXPECT_THROW(requireIsoTime(json, "none"), TypeError);
  EXPECT_THROW(requireIsoTime(Value::list({}), "local"), TypeError);
  EXPECT_EQ(jsonTime(DateTime::utc(2024, 5, 1)), Value("2024-05-01T00:00:00.000Z"));
  EXPECT_TRUE(jsonTime(std::optional<DateTime>()).isNull());
}

}  // namespace
}  // namespace qm::wallet
