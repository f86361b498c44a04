#include "wallet/storage/merkle_proof_entity.h"

#include "platform/log/errors.h"
#include "wallet/model/value_fields.h"
#include "wallet/storage/storage_json.h"

namespace qm::wallet {

namespace {

using db::DbValue;
using db::Row;

constexpr std::string_view kPending = "pending";

std::string joinPath(const std::vector<std::string>& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += ',';
    out += path[i];
  }
  return out;
}

std::vector<std::string> splitPath(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

}  // namespace

MerkleProofEntity MerkleProofEntity::fromMerkleProof(const MerkleProof& proof) {
  MerkleProofEntity e;
  e.setFrom(proof);
  return e;
}

void MerkleProofEntity::setFrom(const MerkleProof& proof) {
  txid = proof.txid();
  blockHash = proof.blockHash();
  if (blockHash == kPending) blockHash.reset();
  blockHeight = proof.blockHeight();
  position = proof.index();
  merkleProofJson = joinPath(proof.path());
  createdAt = proof.createdAt();
  statusChangedAt = proof.statusChangedAt();
  status = std::string(enumName(proof.status()));
}

MerkleProof MerkleProofEntity::toMerkleProof() const {
  const bool pendingBlock = blockHash == kPending;
  MerkleProofStatus proofStatus = pendingBlock ? MerkleProofStatus::pendingHeader : MerkleProofStatus::verified;
  if (status) {
    std::optional<MerkleProofStatus> named = enumByName<MerkleProofStatus>(*status);
    if (!named) {
      throw ArgumentError("status", "No MerkleProofStatus value with that name", "\"" + *status + "\"");
    }
    proofStatus = *named;
  }
  return MerkleProof(pendingBlock ? std::nullopt : blockHash, blockHeight, splitPath(merkleProofJson), position,
                     proofStatus, txid, createdAt, statusChangedAt);
}

Value MerkleProofEntity::toJson() const {
  ValueMapBuilder m;
  m.set("txid", txid);
  m.set("blockHash", textValue(blockHash));
  m.set("blockHeight", blockHeight);
  m.set("position", position);
  m.set("merkleProofJson", merkleProofJson);
  m.set("createdAt", jsonTime(createdAt));
  m.set("status", textValue(status));
  m.set("statusChangedAt", jsonTime(statusChangedAt));
  return std::move(m).buildValue();
}

MerkleProofEntity MerkleProofEntity::fromJson(const Value& json) {
  MerkleProofEntity e;
  e.txid = json.requireText("txid");
  e.blockHash = json.optionalText("blockHash");
  e.blockHeight = json.requireInt("blockHeight");
  e.position = json.requireInt("position");
  e.merkleProofJson = json.requireText("merkleProofJson");
  e.createdAt = requireIsoTime(json, "createdAt");
  e.status = json.optionalText("status");
  e.statusChangedAt = optionalIsoTime(json, "statusChangedAt");
  return e;
}

const db::CollectionSchema& MerkleProofEntity::schema() {
  using namespace db::prop;
  static const db::CollectionSchema s(
      "MerkleProofEntity",
      {text("txid"), text("blockHash", true), text("status", true), dateTime("statusChangedAt", true),
       integer("blockHeight"), integer("position"), text("merkleProofJson"), dateTime("createdAt")},
      {db::IndexSchema{"txid", {db::hashPart("txid")}}, db::IndexSchema{"blockHash", {db::hashPart("blockHash")}},
       db::IndexSchema{"status_blockHeight", {db::hashPart("status"), db::valuePart("blockHeight")}}});
  return s;
}

const db::EntityType<MerkleProofEntity>& MerkleProofEntity::entityType() {
  static const db::EntityType<MerkleProofEntity> t{
      []() -> const db::CollectionSchema& { return schema(); },
      [](const MerkleProofEntity& e, Row& row) {
        row.set("txid", e.txid)
            .set("blockHash", dbOptional(e.blockHash))
            .set("status", dbOptional(e.status))
            .set("statusChangedAt", dbOptional(e.statusChangedAt))
            .set("blockHeight", e.blockHeight)
            .set("position", e.position)
            .set("merkleProofJson", e.merkleProofJson)
            .set("createdAt", e.createdAt);
      },
      [](const Row& row) {
        MerkleProofEntity e;
        e.id = row.id();
        e.txid = row.text("txid");
        e.blockHash = rowOptionalText(row, "blockHash");
        e.status = rowOptionalText(row, "status");
        e.statusChangedAt = rowOptionalTime(row, "statusChangedAt");
        e.blockHeight = row.integer("blockHeight");
        e.position = row.integer("position");
        e.merkleProofJson = row.text("merkleProofJson");
        e.createdAt = row.dateTime("createdAt");
        return e;
      },
      [](const MerkleProofEntity& e) { return e.id; },
      [](MerkleProofEntity& e, std::int64_t id) { e.id = id; }};
  return t;
}

db::Query MerkleProofEntity::txidEqualTo(const db::Collection<MerkleProofEntity>& c, const std::string& txid) {
  return c.where("txid", db::WhereClause::equalTo({DbValue(txid)}));
}

db::Query MerkleProofEntity::txidEqualToAny(const db::Collection<MerkleProofEntity>& c,
                                            const std::vector<std::string>& txids) {
  if (txids.empty()) return c.query().filter(db::Filter::anyOf({}));
  db::Query q = txidEqualTo(c, txids.front());
  for (std::size_t i = 1; i < txids.size(); ++i) q.orWhere(db::WhereClause::equalTo({DbValue(txids[i])}));
  return q;
}

db::Query MerkleProofEntity::blockHashEqualTo(const db::Collection<MerkleProofEntity>& c,
                                              const std::string& blockHash) {
  return c.where("blockHash", db::WhereClause::equalTo({DbValue(blockHash)}));
}

db::Query MerkleProofEntity::statusEqualToAnyBlockHeight(const db::Collection<MerkleProofEntity>& c,
                                                         const std::string& status) {
  return c.where("status_blockHeight", db::WhereClause::equalTo({DbValue(status)}));
}

db::Query MerkleProofEntity::statusEqualToBlockHeightBetween(const db::Collection<MerkleProofEntity>& c,
                                                             const std::string& status, std::int64_t from,
                                                             std::int64_t to) {
  return c.where("status_blockHeight", db::WhereClause::between({DbValue(status)}, DbValue(from), DbValue(to)));
}

db::Query MerkleProofEntity::statusIsNullAnyBlockHeight(const db::Collection<MerkleProofEntity>& c) {
  return c.where("status_blockHeight", db::WhereClause::isNull());
}

db::Collection<MerkleProofEntity> merkleProofEntitys(db::Database& database) {
  return database.collection(MerkleProofEntity::entityType());
}

}  // namespace qm::wallet
