#pragma once

// A `BUMP` is the merkle path of one block in the BRC-74 form: for one block
// height, the nodes a verifier needs at each height of the block's merkle tree
// to walk one or more transactions up to the block's merkle root.
//
// `path[0]` holds the leaves (transactions), `path[1]` the parents of pairs of
// leaves, and so on; the number of levels is the tree height. A node that can
// be computed from the level below may be left out: lookups derive it on
// demand and never store it in the path, so a BUMP keeps exactly the leaves it
// was read or built with. A node once computed is remembered beside the path
// (never written, compared or listed): without that, walking every leaf of a
// wide level whose upper levels were left out recomputes each sibling subtree
// per walk, and a 200 KB package from a peer costs seconds of hashing. Every
// hash is 32 bytes in internal order.
//
// A BUMP is immutable and cheap to copy (its levels are shared). Its readers
// take peer input: every count is bounded by the bytes that remain before
// anything is allocated, and the walk treats offsets as unbounded integers (a
// shift by 64 or more gives 0; a child offset beyond 64 bits has no node), so
// hostile paths end in a `BUMPException`, never in undefined behaviour.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/bitcoin/bytes.h"
#include "platform/log/errors.h"

namespace qm::wallet {

using bsv::ByteView;
using bsv::Bytes;
using bsv::Hash256;

// A BUMP that cannot be read, merged or walked. Text form
// "BUMPException: <message>".
class BUMPException : public NamedError {
 public:
  explicit BUMPException(std::string message) : NamedError("BUMPException", std::move(message)) {}
};

// The least bytes a BUMP takes: a one-byte height and the tree height.
inline constexpr std::size_t kMinBumpSize = 2;

class BUMP {
 public:
  // One node of a level. A leaf that is not a duplicate carries a hash; a
  // duplicate (a copy of its left neighbour, at the right edge of an odd
  // level) carries none.
  struct Leaf {
    std::uint64_t offset = 0;  // position within the level, from 0 at the left
    bool duplicate = false;
    bool txid = false;  // a level-0 transaction the path was made for
    std::optional<Hash256> hash;

    bool operator==(const Leaf&) const = default;
  };

  struct Level {
    std::vector<Leaf> leaves;  // in the order read or built
    bool operator==(const Level&) const = default;
  };

  // BUMPException when `path` has more than 255 levels: the binary form
  // holds the tree height in one byte.
  BUMP(std::int64_t blockHeight, std::vector<Level> path);

  std::int64_t blockHeight() const { return blockHeight_; }
  const std::vector<Level>& path() const { return data_->levels; }

  // Reads one BUMP from `reader`, leaving it just after the BUMP. Any
  // failure is a BUMPException "Malformed BUMP: <cause>": too few bytes, a
  // block height beyond 63 bits, no leaves at level 0, flags other than 0, 1
  // and 2, an offset at or beyond its level's width (2^(tree height -
  // level)), or one offset twice in a level.
  static BUMP parse(bsv::ByteReader& reader);
  // Reads a BUMP from the start of `bytes` (later bytes are ignored), with
  // the checks of parse. Any failure is a BUMPException "Failed to parse
  // BUMP: <cause>".
  static BUMP fromBytes(ByteView bytes);
  // Decodes the hex (its FormatError passes unchanged), then as fromBytes.
  static BUMP fromHex(std::string_view hex);

  // The binary form. StateError "Invalid hash length for level <l> leaf <i>:
  // expected 32, got null" for a leaf that is neither a duplicate nor hashed.
  Bytes serialize() const;
  // Lower-case hex of serialize().
  std::string toHex() const;

  // One BUMP holding every leaf of all of `bumps`, each level by ascending
  // offset. BUMPException for an empty list, different blocks or tree heights,
  // two different hashes at one position, and, for more than one BUMP, one
  // that cannot be walked or proves another merkle root than the first (each
  // walked from its first txid leaf, or its first hashed leaf when it marks
  // none).
  static BUMP merge(const std::vector<BUMP>& bumps);

  // The first level-0 leaf (in list order, duplicates and unhashed leaves
  // skipped) whose hash equals `hash` in internal or display order; nullptr
  // for none, for an empty path and for an argument that is not 32 bytes.
  // The pointer lives as long as this BUMP.
  const Leaf* findTxidLeaf(ByteView hash) const;

  // The block's merkle root (internal order) walked from the transaction
  // `txid` (32 bytes, either order). BUMPException when the path is empty,
  // the txid is not a leaf, or a sibling is missing or unhashed.
  Hash256 computeMerkleRoot(ByteView txid) const;
  // computeMerkleRoot of each of `txids`, in order: the root, or the
  // BUMPException that call would throw. Walks that meet go on as one, so a
  // node is hashed once however many of them pass it: proving every
  // transaction of a block costs about a hash per node of its tree rather
  // than one per level per transaction.
  std::vector<std::variant<Hash256, BUMPException>> computeMerkleRoots(std::span<const Hash256> txids) const;
  // True when computeMerkleRoot succeeds, false when it fails with a
  // BUMPException; other failures pass.
  bool validateMerklePath(ByteView txid) const;

  // A BUMP for one transaction at `index` in the block: `siblings` holds one
  // node per height (32 bytes, internal order), none for a duplicate.
  // BUMPException for a negative index, a txid or sibling that is not 32
  // bytes, or an index beyond the tree the siblings make (no siblings with an
  // index other than 0, n siblings with an index of 2^n or more).
  static BUMP fromMerklePath(std::int64_t blockHeight, std::int64_t index,
                             const std::vector<std::optional<Bytes>>& siblings, ByteView txid);
  // As fromMerklePath from a TSC proof: `nodes` are display-order hex hashes,
  // "*" for a duplicate; `txid` is display-order hex. BUMPException
  // "Invalid hex for <what>: <text>" for text that is not hex.
  static BUMP fromTscProof(std::int64_t blockHeight, std::int64_t index, const std::vector<std::string>& nodes,
                           std::string_view txid);

  // Equal block heights and equal leaves in equal order.
  bool operator==(const BUMP& other) const;

 private:
  // A node found or computed at some height.
  struct Node {
    bool duplicate = false;
    std::optional<Hash256> hash;
  };
  struct Data {
    std::vector<Level> levels;
    // Per level, the positions of its leaves ordered by offset (and by list
    // position among equal offsets), so a lookup by offset is a binary search.
    // Empty for a level whose leaves are already in that order.
    std::vector<std::vector<std::size_t>> byOffset;
    // The positions of the level-0 leaves that carry a hash and are not
    // duplicates, ordered by hash (and by position among equal hashes), so
    // finding a transaction in a wide level is a binary search. Empty for a
    // narrow level, which is scanned.
    std::vector<std::size_t> byHash;
    // The first eight bytes of each of those hashes as one number, in the
    // same order: most searches end in this compact list.
    std::vector<std::uint64_t> byHashLeading;
    // Inner nodes computed so far, by (height, offset). Each one stands on
    // two nodes below it, so there are never more than the path holds leaves
    // (a duplicate leaf included); filled by lookups from any thread sharing
    // the path.
    mutable std::mutex computedLock;
    mutable std::map<std::pair<std::size_t, std::uint64_t>, Hash256> computed;
  };

  const Leaf* leafAt(std::size_t height, std::uint64_t offset) const;
  std::optional<Node> nodeAt(std::size_t height, std::uint64_t offset) const;

  std::int64_t blockHeight_;
  std::shared_ptr<const Data> data_;
};

}  // namespace qm::wallet
