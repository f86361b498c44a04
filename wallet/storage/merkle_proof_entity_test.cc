#include "wallet/storage/merkle_proof_entity.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "wallet/model/model_test_support.h"
#include "wallet/storage/storage_json_test_support.h"

namespace qm::wallet {
namespace {

using testing::at;
using PS = MerkleProofStatus;

const std::string kProofTxid = std::string(64, 't');
const std::string kBlock = std::string(64, 'b');

MerkleProof entityProof(std::optional<std::string> block, PS status, std::vector<std::string> path = {"n1", "n2", "n3"},
                  std::optional<DateTime> changed = at(1700000100)) {
  return MerkleProof(std::move(block), 800000, std::move(path), 12, status, kProofTxid, at(1700000000), changed);
}

TEST(MerkleProofEntity, MapsAProofBothWays) {
  MerkleProofEntity e = MerkleProofEntity::fromMerkleProof(entityProof(kBlock, PS::verified));
  EXPECT_EQ(e.id, db::kAutoIncrement);
  EXPECT_EQ(e.txid, kProofTxid);
  EXPECT_EQ(e.blockHash, kBlock);
  EXPECT_EQ(e.status, "verified");
  EXPECT_EQ(e.blockHeight, 800000);
  EXPECT_EQ(e.position, 12);
  EXPECT_EQ(e.merkleProofJson, "n1,n2,n3");
  EXPECT_EQ(e.toMerkleProof(), entityProof(kBlock, PS::verified));

  MerkleProofEntity pending = MerkleProofEntity::fromMerkleProof(entityProof("pending", PS::pendingHeader));
  EXPECT_EQ(pending.blockHash, std::nullopt);
  EXPECT_EQ(pending.toMerkleProof().blockHash(), std::nullopt);
  EXPECT_EQ(pending.toMerkleProof().status(), PS::pendingHeader);

  // setFrom on a stored row keeps its id.
  e.id = 5;
  e.setFrom(entityProof(std::nullopt, PS::orphaned, {}));
  EXPECT_EQ(e.id, 5);
  EXPECT_EQ(e.blockHash, std::nullopt);
  EXPECT_EQ(e.status, "orphaned");
  EXPECT_EQ(e.merkleProofJson, "");
}

TEST(MerkleProofEntity, ReadsRowsWithoutStatusAndOddPaths) {
  struct Case {
    const char* name;
    std::function<void(MerkleProofEntity&)> change;
    std::optional<std::string> blockHash;
    PS status;
    std::vector<std::string> path;
  };
  const std::vector<std::string> three = {"n1", "n2", "n3"};
  const Case cases[] = {
      {"no status and block pending reads pendingHeader",
       [](MerkleProofEntity& e) {
         e.status.reset();
         e.blockHash = "pending";
       },
       std::nullopt, PS::pendingHeader, three},
      {"no status and a real block reads verified", [](MerkleProofEntity& e) { e.status.reset(); }, kBlock,
       PS::verified, three},
      {"no status and no block reads verified",
       [](MerkleProofEntity& e) {
         e.status.reset();
         e.blockHash.reset();
       },
       std::nullopt, PS::verified, three},
      {"a stored status wins over pending",
       [](MerkleProofEntity& e) {
         e.status = "rejected";
         e.blockHash = "pending";
       },
       std::nullopt, PS::rejected, three},
      {"an empty path", [](MerkleProofEntity& e) { e.merkleProofJson = ""; }, kBlock, PS::verified, {}},
      {"doubled and outer commas lose their empty pieces",
       [](MerkleProofEntity& e) { e.merkleProofJson = ",n1,,n2,"; }, kBlock, PS::verified, {"n1", "n2"}},
      {"one piece", [](MerkleProofEntity& e) { e.merkleProofJson = "bump"; }, kBlock, PS::verified, {"bump"}},
      {"only commas", [](MerkleProofEntity& e) { e.merkleProofJson = ",,"; }, kBlock, PS::verified, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MerkleProofEntity e = MerkleProofEntity::fromMerkleProof(entityProof(kBlock, PS::verified));
    c.change(e);
    MerkleProof p = e.toMerkleProof();
    EXPECT_EQ(p.blockHash(), c.blockHash);
    EXPECT_EQ(p.status(), c.status);
    EXPECT_EQ(p.path(), c.path);
  }

  MerkleProofEntity unknown = MerkleProofEntity::fromMerkleProof(entityProof(kBlock, PS::verified));
  unknown.status = "Verified";
  try {
    unknown.toMerkleProof();
    FAIL() << "a status of no name was read";
  } catch (const ArgumentError& e) {
    EXPECT_NE(e.toString().find("Verified"), std::string::npos) << e.toString();
  }
}

TEST(MerkleProofEntity, JsonFormWithAndWithoutStatusChange) {
  MerkleProofEntity e = MerkleProofEntity::fromMerkleProof(entityProof(kBlock, PS::verified));
  e.id = 17;
  e.createdAt = DateTime::local(2024, 5, 1, 12, 0, 0, 5);
  e.statusChangedAt = DateTime::local(2024, 5, 1, 12, 0, 1);
  Value json = e.toJson();
  std::vector<std::string> keys;
  for (const auto& entry : json.asMap()) keys.push_back(entry.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"txid", "blockHash", "blockHeight", "position", "merkleProofJson",
                                            "createdAt", "status", "statusChangedAt"}));
  EXPECT_EQ(json["createdAt"], Value("2024-05-01T12:00:00.005"));
  EXPECT_EQ(json["blockHeight"], Value(800000));
  MerkleProofEntity back = MerkleProofEntity::fromJson(jsonDecode(jsonEncode(json)));
  EXPECT_EQ(back.id, db::kAutoIncrement);
  back.id = e.id;
  EXPECT_EQ(back, e);

  e.statusChangedAt.reset();
  e.status.reset();
  e.blockHash.reset();
  json = e.toJson();
  EXPECT_TRUE(json["statusChangedAt"].isNull());
  EXPECT_TRUE(json["status"].isNull());
  EXPECT_TRUE(json["blockHash"].isNull());
  back = MerkleProofEntity::fromJson(json);
  EXPECT_EQ(back.statusChangedAt, std::nullopt);
  EXPECT_EQ(back.status, std::nullopt);
  back.id = e.id;
  EXPECT_EQ(back, e);

  const Value good = e.toJson();
  EXPECT_EQ(MerkleProofEntity::fromJson(good.without("statusChangedAt").without("status")).status, std::nullopt);
  EXPECT_THROW(MerkleProofEntity::fromJson(good.without("txid")), TypeError);
  EXPECT_THROW(MerkleProofEntity::fromJson(good.with("blockHeight", "800000")), TypeError);
  EXPECT_THROW(MerkleProofEntity::fromJson(good.without("merkleProofJson")), TypeError);
  EXPECT_THROW(MerkleProofEntity::fromJson(good.with("status", 1)), TypeError);
  EXPECT_THROW(MerkleProofEntity::fromJson(good.with("createdAt", "soon")), FormatError);
  EXPECT_THROW(MerkleProofEntity::fromJson(good.with("statusChangedAt", "soon")), FormatError);
  EXPECT_THROW(MerkleProofEntity::fromJson(Value("not a map")), TypeError);
}

TEST(MerkleProofEntityDb, HistoriesAndStatusQueries) {
  testing::TempDatabase db({MerkleProofEntity::schema()});
  auto rows = merkleProofEntitys(*db);
  auto put = [&](const std::string& txid, std::optional<std::string> block, std::optional<std::string> status,
                 std::int64_t height) {
    MerkleProofEntity e;
    e.txid = txid;
    e.blockHash = std::move(block);
    e.status = std::move(status);
    e.blockHeight = height;
    e.merkleProofJson = "n1";
    e.createdAt = at(1700000000);
    rows.put(e);
    return e.id;
  };
  // One transaction may hold two rows naming one block; the plans avoid it,
  // the indexes do not refuse it.
  std::int64_t a1 = put("a", kBlock, "verified", 100);
  std::int64_t a2 = put("a", kBlock, "orphaned", 100);
  std::int64_t b1 = put("b", "pending", std::nullopt, 101);
  std::int64_t c1 = put("c", std::nullopt, "pendingHeader", 102);
  std::int64_t a3 = put("a", std::nullopt, std::nullopt, 103);
  auto ids = [&](const db::Query& q) {
    std::vector<std::int64_t> out;
    for (const auto& e : rows.findAll(q)) out.push_back(e.id);
    return out;
  };
  EXPECT_EQ(ids(MerkleProofEntity::txidEqualTo(rows, "a")), (std::vector<std::int64_t>{a1, a2, a3}));
  std::vector<std::int64_t> some = ids(MerkleProofEntity::txidEqualToAny(rows, {"c", "b"}));
  std::sort(some.begin(), some.end());
  EXPECT_EQ(some, (std::vector<std::int64_t>{b1, c1}));
  EXPECT_TRUE(ids(MerkleProofEntity::txidEqualToAny(rows, {})).empty());
  EXPECT_EQ(ids(MerkleProofEntity::blockHashEqualTo(rows, kBlock)), (std::vector<std::int64_t>{a1, a2}));
  EXPECT_EQ(ids(MerkleProofEntity::statusIsNullAnyBlockHeight(rows)), (std::vector<std::int64_t>{b1, a3}));
  EXPECT_EQ(ids(MerkleProofEntity::statusEqualToBlockHeightBetween(rows, "pendingHeader", 101, 102)),
            (std::vector<std::int64_t>{c1}));
  EXPECT_TRUE(ids(MerkleProofEntity::statusEqualToBlockHeightBetween(rows, "verified", 101, 103)).empty());
  EXPECT_EQ(ids(MerkleProofEntity::statusEqualToAnyBlockHeight(rows, "orphaned")), (std::vector<std::int64_t>{a2}));

  // A row read back from the database maps as before; its JSON restores
  // under a new id.
  MerkleProofEntity stored = *rows.get(b1);
  EXPECT_EQ(stored.toMerkleProof().status(), PS::pendingHeader);
  MerkleProofEntity restored = MerkleProofEntity::fromJson(stored.toJson());
  rows.put(restored);
  EXPECT_GT(restored.id, a3);
  EXPECT_EQ(rows.get(restored.id)->toJson(), stored.toJson());
}

TEST(MerkleProofEntityDb, TimesReadBackLocalUnderTwoZones) {
  for (const char* zone : testing::kZones) {
    SCOPED_TRACE(zone);
    testing::TzGuard tz(zone);
    testing::TempDatabase db({MerkleProofEntity::schema()});
    auto rows = merkleProofEntitys(*db);
    MerkleProofEntity e = MerkleProofEntity::fromMerkleProof(entityProof(kBlock, PS::verified));
    rows.put(e);
    MerkleProofEntity back = *rows.get(e.id);
    EXPECT_EQ(back, e);
    EXPECT_FALSE(back.createdAt.isUtc());
    EXPECT_EQ(back.toJson()["statusChangedAt"], Value(at(1700000100).toLocal().toIso8601String()));
    EXPECT_EQ(back.toMerkleProof(), entityProof(kBlock, PS::verified));
  }
}

}  // namespace
}  // namespace qm::wallet
