#include "wallet/storage/block_header_entity.h"

#include <algorithm>
#include <limits>

#include "platform/async/event_loop.h"
#include "platform/db/db_errors.h"
#include "platform/log/errors.h"
#include "wallet/storage/header_hash_key.h"
#include "wallet/storage/storage_json.h"

namespace qm::wallet {

namespace {

using db::DbValue;
using db::Filter;
using db::Row;

// A stored number of the header, which holds it in 32 bits.
std::uint32_t headerField(std::int64_t value, const char* name, const std::string& hash) {
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
    throw FormatError("Block header row " + hash + " holds " + name + " " + std::to_string(value) +
                      ", which does not fit 32 bits");
  }
  return static_cast<std::uint32_t>(value);
}

Filter notOrphaned() { return Filter::equalTo("isOrphaned", DbValue(false)); }

}  // namespace

BlockHeaderEntity BlockHeaderEntity::fromBlockHeader(const bsv::BlockHeader& header, std::int64_t height) {
  BlockHeaderEntity e;
  e.height = height;
  e.hash = headerHash(header).toString();
  e.prevBlockHash = header.prevBlock.toString();
  e.merkleRoot = header.merkleRoot.toString();
  e.timestamp = header.timestamp;
  e.version = header.version;
  e.bits = header.bits;
  e.nonce = header.nonce;
  e.isOrphaned = false;
  e.storedAt = loopNow();
  return e;
}

bsv::BlockHeader BlockHeaderEntity::toBlockHeader() const {
  bsv::BlockHeader h;
  h.version = headerField(version, "version", hash);
  h.prevBlock = bsv::Hash::fromHex(prevBlockHash);
  h.merkleRoot = bsv::Hash::fromHex(merkleRoot);
  h.timestamp = headerField(timestamp, "timestamp", hash);
  h.bits = headerField(bits, "bits", hash);
  h.nonce = headerField(nonce, "nonce", hash);
  return h;
}

Value BlockHeaderEntity::toJson() const {
  ValueMapBuilder m;
  m.set("height", height);
  m.set("hash", hash);
  m.set("prevBlockHash", prevBlockHash);
  m.set("merkleRoot", merkleRoot);
  m.set("timestamp", timestamp);
  m.set("version", version);
  m.set("bits", bits);
  m.set("nonce", nonce);
  m.set("isOrphaned", isOrphaned);
  m.set("storedAt", jsonTime(storedAt));
  return std::move(m).buildValue();
}

const db::CollectionSchema& BlockHeaderEntity::schema() {
  using namespace db::prop;
  static const db::CollectionSchema s(
      "BlockHeaderEntity",
      {integer("height"), text("hash"), text("prevBlockHash"), text("merkleRoot"), integer("timestamp"),
       integer("version"), integer("bits"), integer("nonce"), flag("isOrphaned"), dateTime("storedAt")},
      // The orphan flag is part of the height index: every height query
      // keeps to active headers, and with the flag in the index the planner
      // neither walks the flag's own index (all active rows) nor sorts.
      {db::IndexSchema{"height", {db::valuePart("height"), db::valuePart("isOrphaned")}},
       db::IndexSchema{"hash", {db::hashPart("hash")}, true, false},
       db::IndexSchema{"isOrphaned", {db::valuePart("isOrphaned")}}});
  return s;
}

const db::EntityType<BlockHeaderEntity>& BlockHeaderEntity::entityType() {
  static const db::EntityType<BlockHeaderEntity> t{
      []() -> const db::CollectionSchema& { return schema(); },
      [](const BlockHeaderEntity& e, Row& row) {
        row.set("height", e.height)
            .set("hash", e.hash)
            .set("prevBlockHash", e.prevBlockHash)
            .set("merkleRoot", e.merkleRoot)
            .set("timestamp", e.timestamp)
            .set("version", e.version)
            .set("bits", e.bits)
            .set("nonce", e.nonce)
            .set("isOrphaned", e.isOrphaned)
            .set("storedAt", e.storedAt);
      },
      [](const Row& row) {
        BlockHeaderEntity e;
        e.id = row.id();
        e.height = row.integer("height");
        e.hash = row.text("hash");
        e.prevBlockHash = row.text("prevBlockHash");
        e.merkleRoot = row.text("merkleRoot");
        e.timestamp = row.integer("timestamp");
        e.version = row.integer("version");
        e.bits = row.integer("bits");
        e.nonce = row.integer("nonce");
        e.isOrphaned = row.flag("isOrphaned");
        e.storedAt = row.dateTime("storedAt");
        return e;
      },
      [](const BlockHeaderEntity& e) { return e.id; },
      [](BlockHeaderEntity& e, std::int64_t id) { e.id = id; },
      // Headers arrive in batches of thousands: bound straight into the
      // insert statement, without building a row each.
      [](const BlockHeaderEntity& e, db::RowBinder& b) {
        static const struct {
          std::size_t height, hash, prevBlockHash, merkleRoot, timestamp, version, bits, nonce, isOrphaned,
              storedAt;
        } n{schema().requireProperty("height"),     schema().requireProperty("hash"),
            schema().requireProperty("prevBlockHash"), schema().requireProperty("merkleRoot"),
            schema().requireProperty("timestamp"),  schema().requireProperty("version"),
            schema().requireProperty("bits"),       schema().requireProperty("nonce"),
            schema().requireProperty("isOrphaned"), schema().requireProperty("storedAt")};
        b.integer(n.height, e.height)
            .text(n.hash, e.hash)
            .text(n.prevBlockHash, e.prevBlockHash)
            .text(n.merkleRoot, e.merkleRoot)
            .integer(n.timestamp, e.timestamp)
            .integer(n.version, e.version)
            .integer(n.bits, e.bits)
            .integer(n.nonce, e.nonce)
            .flag(n.isOrphaned, e.isOrphaned)
            .dateTime(n.storedAt, e.storedAt);
      }};
  return t;
}

db::Query BlockHeaderEntity::hashEqualTo(const db::Collection<BlockHeaderEntity>& c, const std::string& hash) {
  return c.where("hash", db::WhereClause::equalTo({DbValue(hash)}));
}

std::vector<std::optional<BlockHeaderEntity>> BlockHeaderEntity::getAllByHash(
    const db::Collection<BlockHeaderEntity>& c, const std::vector<std::string>& hashes) {
  std::vector<std::vector<DbValue>> keys;
  keys.reserve(hashes.size());
  for (const auto& h : hashes) keys.push_back({DbValue(h)});
  return c.getAllByIndex("hash", keys);
}

db::Query BlockHeaderEntity::heightEqualTo(const db::Collection<BlockHeaderEntity>& c, std::int64_t height) {
  return c.where("height", db::WhereClause::equalTo({DbValue(height)})).filter(notOrphaned());
}

db::Query BlockHeaderEntity::heightBetween(const db::Collection<BlockHeaderEntity>& c, std::int64_t from,
                                           std::int64_t to) {
  db::WhereClause clause;
  clause.lower = db::Bound{DbValue(from), true};
  clause.upper = db::Bound{DbValue(to), true};
  return c.where("height", std::move(clause)).filter(notOrphaned()).sortBy("height");
}

db::Query BlockHeaderEntity::heightGreaterThanDescending(const db::Collection<BlockHeaderEntity>& c,
                                                         std::int64_t height) {
  db::WhereClause clause;
  clause.lower = db::Bound{DbValue(height), false};
  return c.where("height", std::move(clause)).descending().filter(notOrphaned());
}

std::optional<BlockHeaderEntity> BlockHeaderEntity::chainTip(const db::Collection<BlockHeaderEntity>& c) {
  return c.findFirst(c.where("height", db::WhereClause::any()).descending().filter(notOrphaned()).limit(1));
}

void BlockHeaderEntity::putAllByHash(const db::Collection<BlockHeaderEntity>& c,
                                     std::vector<BlockHeaderEntity>& rows) {
  c.rows().database().writeTxnSync([&] {
    // Headers are new as a rule: the batch goes in as it is, in a savepoint
    // of its own, without asking for each hash first. A hash stored before
    // clashes on the unique hash index; the savepoint then undoes this batch
    // alone and the rows take the ids of the stored ones below.
    const bool allNew = std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.id == db::kAutoIncrement; });
    if (allNew) {
      try {
        c.putAll(rows);  // the rows learn their ids only when written
        return;
      } catch (const db::UniqueViolationError&) {
      }
    }
    std::vector<std::string> hashes;
    hashes.reserve(rows.size());
    for (const auto& r : rows) hashes.push_back(r.hash);
    std::vector<std::optional<BlockHeaderEntity>> stored = getAllByHash(c, hashes);
    // Ids are set on copies so that a failed batch leaves the caller's rows
    // as they were.
    std::vector<BlockHeaderEntity> batch = rows;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (stored[i]) batch[i].id = stored[i]->id;
    }
    c.putAll(batch);
    rows = std::move(batch);
  });
}

db::Collection<BlockHeaderEntity> blockHeaderEntitys(db::Database& database) {
  return database.collection(BlockHeaderEntity::entityType());
}

}  // namespace qm::wallet
