#pragma once

// `MerkleProof`: one stored merkle proof of one transaction, with where it
// stands against the wallet's own header chain. A transaction may have
// several (its proof history); the last `verified` or `pendingHeader` one is
// its current proof. Immutable.
//
// A proof taken from a BUMP keeps exactly one path element, the hex of the
// BUMP's binary form; a proof from a block explorer keeps the TSC nodes.
// `CryptoUtils::buildBUMPFromMerkleProof` reads either back into a BUMP.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/datetime.h"
#include "wallet/model/bump.h"
#include "wallet/model/enum.h"

namespace qm::wallet {

// verified: the path's root equals the merkle root of the stored header at
// its height; pendingHeader: recorded before that header was held;
// orphaned: its block left the active chain or its header is gone;
// rejected: its root contradicts the held header, or the path cannot be read.
QM_ENUM(MerkleProofStatus, verified, pendingHeader, orphaned, rejected)

class MerkleProof {
 public:
  // `createdAt` defaults to now (the loop's clock).
  MerkleProof(std::optional<std::string> blockHash, std::int64_t blockHeight, std::vector<std::string> path,
              std::int64_t index, MerkleProofStatus status, std::string txid,
              std::optional<DateTime> createdAt = std::nullopt, std::optional<DateTime> statusChangedAt = std::nullopt);

  // Display hex of the block hash verified against; none while the header was
  // not held, and for a rejected proof.
  const std::optional<std::string>& blockHash() const { return blockHash_; }
  const std::string& txid() const { return txid_; }
  const std::vector<std::string>& path() const { return path_; }
  std::int64_t index() const { return index_; }
  std::int64_t blockHeight() const { return blockHeight_; }
  const DateTime& createdAt() const { return createdAt_; }
  MerkleProofStatus status() const { return status_; }
  const std::optional<DateTime>& statusChangedAt() const { return statusChangedAt_; }

  struct Orphaning {
    std::optional<std::string> blockHash = std::nullopt;     // none keeps the block hash
    std::optional<DateTime> statusChangedAt = std::nullopt;  // the copy's own; none leaves it unset
  };
  // An orphaned copy: the same txid, path, index, height and creation time,
  // the given block hash (or the old one) and the given status-change time.
  MerkleProof copyWith(const Orphaning& changes) const;

  bool operator==(const MerkleProof&) const = default;

 private:
  std::optional<std::string> blockHash_;
  std::string txid_;
  std::vector<std::string> path_;
  std::int64_t index_;
  std::int64_t blockHeight_;
  DateTime createdAt_;
  MerkleProofStatus status_;
  std::optional<DateTime> statusChangedAt_;
};

class CryptoUtils {
 public:
  // The BUMP a stored proof describes: a single path element longer than 64
  // characters is a whole BUMP in hex (BUMP::fromHex); otherwise the path is
  // a TSC node list (BUMP::fromTscProof with the proof's height, index and
  // txid). Their failures pass to the caller.
  static BUMP buildBUMPFromMerkleProof(const MerkleProof& proof);
};

}  // namespace qm::wallet
