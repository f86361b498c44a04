#pragma once

// `MerkleProofEntity`: the wallet database's row of one merkle proof of one
// transaction. A transaction may have any number of rows (its proof history,
// in ascending row id); which row a new proof replaces is decided by the
// plans of merkle_proof_rows.h.
//
// The path is stored as its node texts joined by "," (not JSON). A proof's
// block hash "pending" (no block yet) is stored as absent. Rows that came
// from a backup may lack a status or hold the block hash "pending": such a
// row reads as pendingHeader when its block hash is "pending" and as verified
// otherwise. Times read back from the database are local.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/database.h"
#include "platform/log/datetime.h"
#include "platform/value/value.h"
#include "wallet/model/merkle_proof.h"

namespace qm::wallet {

struct MerkleProofEntity {
  std::int64_t id = db::kAutoIncrement;
  std::string txid;
  std::optional<std::string> blockHash;
  std::optional<std::string> status;  // a MerkleProofStatus name
  std::optional<DateTime> statusChangedAt;
  std::int64_t blockHeight = 0;
  std::int64_t position = 0;
  std::string merkleProofJson;  // the path, comma-joined
  DateTime createdAt;

  // A new row (auto-increment id) filled by setFrom.
  static MerkleProofEntity fromMerkleProof(const MerkleProof& proof);
  // Overwrites every field but the id from the proof.
  void setFrom(const MerkleProof& proof);
  // The proof of this row: no block hash for an absent one or "pending"; the
  // path split at ",", empty pieces dropped. ArgumentError when `status`
  // names no MerkleProofStatus.
  MerkleProof toMerkleProof() const;

  // The backup form: "txid", "blockHash", "blockHeight", "position",
  // "merkleProofJson", "createdAt", "status", "statusChangedAt"; null for
  // none, times as ISO-8601 text, no id. Never fails.
  Value toJson() const;
  // A new row (auto-increment id) from a backup form. TypeError naming the
  // key for a missing required key or a value of another kind (or when
  // `json` is not a map); FormatError naming the key for a time that is not
  // ISO 8601.
  static MerkleProofEntity fromJson(const Value& json);

  static const db::CollectionSchema& schema();
  static const db::EntityType<MerkleProofEntity>& entityType();

  // A transaction's rows ("txid"), in ascending row id.
  static db::Query txidEqualTo(const db::Collection<MerkleProofEntity>& c, const std::string& txid);
  // The rows of several transactions ("txid", one clause per txid). An empty
  // list selects nothing.
  static db::Query txidEqualToAny(const db::Collection<MerkleProofEntity>& c, const std::vector<std::string>& txids);
  // The rows naming a block ("blockHash").
  static db::Query blockHashEqualTo(const db::Collection<MerkleProofEntity>& c, const std::string& blockHash);
  // The rows of one status ("status_blockHeight"), by height.
  static db::Query statusEqualToAnyBlockHeight(const db::Collection<MerkleProofEntity>& c, const std::string& status);
  // The same with the height between two heights, both included.
  static db::Query statusEqualToBlockHeightBetween(const db::Collection<MerkleProofEntity>& c,
                                                   const std::string& status, std::int64_t from, std::int64_t to);
  // The rows without status ("status_blockHeight"), by height.
  static db::Query statusIsNullAnyBlockHeight(const db::Collection<MerkleProofEntity>& c);

  bool operator==(const MerkleProofEntity&) const = default;
};

// The merkle-proof rows of an open wallet database (MissingCollectionError
// when it was not opened with them).
db::Collection<MerkleProofEntity> merkleProofEntitys(db::Database& database);

}  // namespace qm::wallet
