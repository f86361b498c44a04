#include "wallet/model/bump.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>
#include <map>

#include "platform/bitcoin/merkle.h"
#include "platform/crypto/hash.h"
#include "platform/value/hex.h"

namespace qm::wallet {
namespace {

constexpr std::uint8_t kDuplicateFlag = 0x01;
constexpr std::uint8_t kTxidFlag = 0x02;
constexpr std::size_t kMaxLevels = 255;
// The least bytes a leaf takes: a one-byte offset and the flags.
constexpr std::size_t kMinLeafSize = 2;

// index >> shift as if the index had unbounded width.
std::uint64_t shiftRight(std::uint64_t index, std::size_t shift) { return shift >= 64 ? 0 : index >> shift; }

// The offset of the sibling of the node above `index` at `height`.
std::uint64_t siblingOffset(std::uint64_t index, std::size_t height) { return shiftRight(index, height) ^ 1; }

// hash256 of left followed by right.
Hash256 parentOf(const Hash256& left, const Hash256& right) { return bsv::merkle::merkleParent(left, right); }

std::vector<std::size_t> orderByOffset(const std::vector<BUMP::Leaf>& leaves) {
  const bool sorted = std::is_sorted(leaves.begin(), leaves.end(),
                                     [](const BUMP::Leaf& a, const BUMP::Leaf& b) { return a.offset < b.offset; });
  if (sorted) return {};
  std::vector<std::size_t> order(leaves.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return leaves[a].offset < leaves[b].offset; });
  return order;
}

// Below this many leaves a scan of level 0 is as quick as a search.
constexpr std::size_t kMinIndexedLeaves = 16;

// The first eight bytes of a hash as one number, so that comparing two
// numbers decides almost every comparison of two hashes.
std::uint64_t leadingBytes(const Hash256& hash) {
  std::uint64_t n = 0;
  for (std::size_t b = 0; b < 8; ++b) n = n << 8 | hash[b];
  return n;
}

// a < b, byte by byte.
bool hashLess(const Hash256& a, const Hash256& b) {
  const std::uint64_t x = leadingBytes(a);
  const std::uint64_t y = leadingBytes(b);
  if (x != y) return x < y;
  return std::memcmp(a.data() + 8, b.data() + 8, 24) < 0;
}

// The positions of the hashed level-0 leaves that are not duplicates,
// ordered by hash (list order among equal hashes), and their leading bytes.
void orderByHash(const std::vector<BUMP::Leaf>& leaves, std::vector<std::size_t>& order,
                 std::vector<std::uint64_t>& leading) {
  if (leaves.size() < kMinIndexedLeaves) return;
  std::vector<std::pair<std::uint64_t, std::size_t>> keyed;
  keyed.reserve(leaves.size());
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    if (!leaves[i].duplicate && leaves[i].hash) keyed.emplace_back(leadingBytes(*leaves[i].hash), i);
  }
  std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    const int c = std::memcmp(leaves[a.second].hash->data() + 8, leaves[b.second].hash->data() + 8, 24);
    return c != 0 ? c < 0 : a.second < b.second;
  });
  order.reserve(keyed.size());
  leading.reserve(keyed.size());
  for (const auto& [lead, position] : keyed) {
    order.push_back(position);
    leading.push_back(lead);
  }
}

// Up to this many groups under one node are compared pairwise.
constexpr std::size_t kFewGroups = 8;

// The first leaf at or after `from` in a level kept in offset order whose
// offset is not below `offset`: a few steps ahead, else a search.
std::size_t seekOffset(const std::vector<BUMP::Leaf>& leaves, std::size_t from, std::uint64_t offset) {
  for (std::size_t step = 0; step < 4 && from < leaves.size(); ++step, ++from) {
    if (leaves[from].offset >= offset) return from;
  }
  auto it = std::lower_bound(leaves.begin() + static_cast<std::ptrdiff_t>(from), leaves.end(), offset,
                             [](const BUMP::Leaf& leaf, std::uint64_t o) { return leaf.offset < o; });
  return static_cast<std::size_t>(it - leaves.begin());
}

// The bytes `r` has not read yet (a view of none of them starts at the
// first).
ByteView unreadBytes(bsv::ByteReader& r) { return ByteView(r.readView(0).data(), r.remaining()); }

// A var-int of any form at `at` of `bytes`, and the bytes it took; none when
// it runs past the end.
std::optional<std::pair<std::uint64_t, std::size_t>> varIntAt(ByteView bytes, std::size_t at) {
  if (at >= bytes.size()) return std::nullopt;
  const std::uint8_t prefix = bytes[at];
  if (prefix < 0xFD) return std::pair<std::uint64_t, std::size_t>{prefix, 1};
  const std::size_t width = prefix == 0xFD ? 2 : prefix == 0xFE ? 4 : 8;
  if (bytes.size() - at - 1 < width) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t b = width; b > 0; --b) value = value << 8 | bytes[at + b];
  return std::pair<std::uint64_t, std::size_t>{value, width + 1};
}

// A leaf's flags: a duplicate, a txid, or neither. A duplicate copies its
// left neighbour, so it is no transaction of its own; other bits have no
// meaning a writer could have intended.
bool knownFlags(std::uint8_t flags) { return flags <= kTxidFlag; }

// Whether a leaf's flags are defined and its offset lies within its level.
bool leafFits(std::uint64_t offset, std::uint8_t flags, std::uint64_t lastOffset) {
  return knownFlags(flags) && offset <= lastOffset;
}

// Refuses the leaf read at `at` that leafFits refused: for its flags, else
// for its offset beyond its level, whose last offset is `lastOffset`. Kept
// out of the reading loop, which only compares.
[[noreturn, gnu::noinline, gnu::cold]] void refuseLeaf(std::uint64_t offset, std::uint8_t flags, std::size_t level,
                                                      std::size_t position, std::uint64_t lastOffset,
                                                      std::size_t treeHeight, std::size_t at) {
  if (!knownFlags(flags)) {
    throw FormatError("leaf " + std::to_string(position) + " of level " + std::to_string(level) + " has flags " +
                          hexEncode(ByteView(&flags, 1)) + ": only 00, 01 (a duplicate) and 02 (a txid) are defined",
                      at);
  }
  throw FormatError("offset " + std::to_string(offset) + " lies beyond level " + std::to_string(level) +
                        ", which holds " + std::to_string(lastOffset + 1) + " nodes in a tree of height " +
                        std::to_string(treeHeight),
                    at);
}

// Refuses a level that lists one offset twice: the two leaves would each
// claim the node, and which one a walk takes would decide what it proves.
// Honest writers list a level by ascending offset, so only a level read out
// of order comes here to be sorted.
void checkOffsetsOnce(const std::vector<BUMP::Leaf>& leaves, std::size_t level, std::size_t at) {
  std::vector<std::uint64_t> offsets;
  offsets.reserve(leaves.size());
  for (const BUMP::Leaf& leaf : leaves) offsets.push_back(leaf.offset);
  std::sort(offsets.begin(), offsets.end());
  const auto twice = std::adjacent_find(offsets.begin(), offsets.end());
  if (twice != offsets.end()) {
    throw FormatError("level " + std::to_string(level) + " holds offset " + std::to_string(*twice) + " twice", at);
  }
}

BUMP readBump(bsv::ByteReader& r) {
  const std::size_t start = r.position();
  const std::uint64_t height = r.readVarInt(false);
  // The height is kept as a signed 64-bit number; a larger one is no block.
  if (height > static_cast<std::uint64_t>(INT64_MAX)) {
    throw FormatError("block height " + std::to_string(height) + " does not fit 63 bits", start);
  }
  const auto blockHeight = static_cast<std::int64_t>(height);
  const std::size_t treeHeight = r.readU8();
  // Levels and leaves are reserved only as far as the bytes that remain
  // could hold them (a level takes at least its count's byte), so the
  // memory follows the bytes actually present.
  std::vector<BUMP::Level> levels;
  levels.reserve(std::min(treeHeight, r.remaining()));
  for (std::size_t h = 0; h < treeHeight; ++h) {
    BUMP::Level& level = levels.emplace_back();
    const std::size_t levelStart = r.position();
    const std::size_t count = r.readCount(kMinLeafSize, "leaf count", false);
    // The leaves are the path's evidence: a path whose bottom level is empty
    // names no transaction and proves nothing. Higher levels may be empty,
    // as every node there can be computed.
    if (h == 0 && count == 0) throw FormatError("level 0 has no leaves", levelStart);
    // A tree of height H has 2^(H-h) nodes at level h; from 2^64 on every
    // offset fits.
    const std::size_t span = treeHeight - h;
    const std::uint64_t lastOffset = span >= 64 ? UINT64_MAX : (std::uint64_t{1} << span) - 1;
    bool ascending = true;
    // Room for the leaves the remaining bytes can hold with their hashes
    // (a hashed leaf takes at least 34 bytes), so an honest level grows
    // once and a hostile count reserves no more than the input carries.
    level.leaves.reserve(std::min(count, r.remaining() / 34));
    std::size_t i = 0;
    while (i < count) {
      // Whole leaves are read straight from the bytes, a package's
      // thousands of them without a call per field; a leaf that runs past
      // the end goes through the reader, which refuses it with its own
      // message.
      const ByteView rest = unreadBytes(r);
      std::size_t used = 0;
      for (; i < count; ++i) {
        const auto offset = varIntAt(rest, used);
        if (!offset || rest.size() - used - offset->second < 1) break;
        const std::uint8_t flags = rest[used + offset->second];
        if (!leafFits(offset->first, flags, lastOffset)) {
          refuseLeaf(offset->first, flags, h, i, lastOffset, treeHeight, r.position() + used);
        }
        BUMP::Leaf leaf;
        leaf.offset = offset->first;
        leaf.duplicate = (flags & kDuplicateFlag) != 0;
        leaf.txid = (flags & kTxidFlag) != 0;
        std::size_t size = offset->second + 1;
        if (!leaf.duplicate) {
          if (rest.size() - used - size < 32) break;
          leaf.hash.emplace();
          std::memcpy(leaf.hash->data(), rest.data() + used + size, 32);
          size += 32;
        }
        if (!level.leaves.empty() && leaf.offset <= level.leaves.back().offset) ascending = false;
        level.leaves.push_back(leaf);
        used += size;
      }
      (void)r.readView(used);
      if (i == count) break;
      BUMP::Leaf leaf;
      const std::size_t leafStart = r.position();
      leaf.offset = r.readVarInt(false);
      const std::uint8_t flags = r.readU8();
      if (!leafFits(leaf.offset, flags, lastOffset)) {
        refuseLeaf(leaf.offset, flags, h, i, lastOffset, treeHeight, leafStart);
      }
      leaf.duplicate = (flags & kDuplicateFlag) != 0;
      leaf.txid = (flags & kTxidFlag) != 0;
      if (!leaf.duplicate) leaf.hash = r.readHash();
      if (!level.leaves.empty() && leaf.offset <= level.leaves.back().offset) ascending = false;
      level.leaves.push_back(leaf);
      ++i;
    }
    if (!ascending) checkOffsetsOnce(level.leaves, h, levelStart);
  }
  return BUMP(blockHeight, std::move(levels));
}

// The merkle root `bump` (the `position`-th of a merge) proves: the walk
// from its first txid leaf, or from its first hashed leaf when it marks none.
// A path that cannot be walked proves no root and is refused.
Hash256 provenRoot(const BUMP& bump, std::size_t position) {
  const BUMP::Leaf* from = nullptr;
  if (!bump.path().empty()) {
    for (const BUMP::Leaf& leaf : bump.path().front().leaves) {
      if (leaf.duplicate || !leaf.hash) continue;
      if (leaf.txid) {
        from = &leaf;
        break;
      }
      if (from == nullptr) from = &leaf;
    }
  }
  try {
    if (from == nullptr) throw BUMPException("no leaf of level 0 carries a hash");
    return bump.computeMerkleRoot(*from->hash);
  } catch (const BUMPException& e) {
    throw BUMPException("Cannot merge a BUMP that does not walk to a merkle root (BUMP " + std::to_string(position) +
                        ": " + e.message() + ")");
  }
}

}  // namespace

BUMP::BUMP(std::int64_t blockHeight, std::vector<Level> path) : blockHeight_(blockHeight) {
  if (path.size() > kMaxLevels) {
    throw BUMPException("A BUMP has at most " + std::to_string(kMaxLevels) + " levels, got " +
                        std::to_string(path.size()));
  }
  auto data = std::make_shared<Data>();
  data->byOffset.reserve(path.size());
  for (const Level& level : path) data->byOffset.push_back(orderByOffset(level.leaves));
  if (!path.empty()) orderByHash(path.front().leaves, data->byHash, data->byHashLeading);
  data->levels = std::move(path);
  data_ = std::move(data);
}

BUMP BUMP::parse(bsv::ByteReader& reader) {
  try {
    return readBump(reader);
  } catch (const std::exception& e) {
    throw BUMPException("Malformed BUMP: " + errorText(e));
  }
}

BUMP BUMP::fromBytes(ByteView bytes) {
  try {
    bsv::ByteReader reader(bytes);
    return readBump(reader);
  } catch (const std::exception& e) {
    throw BUMPException("Failed to parse BUMP: " + errorText(e));
  }
}

BUMP BUMP::fromHex(std::string_view hex) { return fromBytes(hexDecode(hex)); }

Bytes BUMP::serialize() const {
  const std::vector<Level>& levels = path();
  std::size_t size = 10;
  for (const Level& level : levels) size += 9 + level.leaves.size() * 42;
  bsv::ByteWriter w(size);
  w.writeVarInt(static_cast<std::uint64_t>(blockHeight_));
  w.writeU8(static_cast<std::uint8_t>(levels.size()));
  for (std::size_t h = 0; h < levels.size(); ++h) {
    const std::vector<Leaf>& leaves = levels[h].leaves;
    w.writeVarInt(leaves.size());
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      const Leaf& leaf = leaves[i];
      w.writeVarInt(leaf.offset);
      w.writeU8(static_cast<std::uint8_t>((leaf.duplicate ? kDuplicateFlag : 0) | (leaf.txid ? kTxidFlag : 0)));
      if (leaf.duplicate) continue;
      if (!leaf.hash) {
        throw StateError("Invalid hash length for level " + std::to_string(h) + " leaf " + std::to_string(i) +
                         ": expected 32, got null");
      }
      w.writeBytes(*leaf.hash);
    }
  }
  return w.take();
}

std::string BUMP::toHex() const { return hexEncode(serialize()); }

BUMP BUMP::merge(const std::vector<BUMP>& bumps) {
  if (bumps.empty()) throw BUMPException("Cannot merge an empty list of BUMPs");
  const BUMP& first = bumps.front();
  const std::size_t height = first.path().size();
  for (const BUMP& b : bumps) {
    if (b.blockHeight() != first.blockHeight()) {
      throw BUMPException("Cannot merge BUMPs of different blocks (" + std::to_string(first.blockHeight()) + " vs " +
                          std::to_string(b.blockHeight()) + ")");
    }
    if (b.path().size() != height) {
      throw BUMPException("Cannot merge BUMPs of different tree heights (" + std::to_string(height) + " vs " +
                          std::to_string(b.path().size()) + ")");
    }
  }
  std::vector<Level> levels(height);
  for (std::size_t h = 0; h < height; ++h) {
    std::map<std::uint64_t, Leaf> byOffset;
    for (const BUMP& b : bumps) {
      for (const Leaf& leaf : b.path()[h].leaves) {
        auto [it, inserted] = byOffset.try_emplace(leaf.offset, leaf);
        if (inserted) continue;
        Leaf& present = it->second;
        if (!present.duplicate && !leaf.duplicate && present.hash != leaf.hash) {
          throw BUMPException("Conflicting hashes at height " + std::to_string(h) + " offset " +
                              std::to_string(leaf.offset));
        }
        const bool txid = present.txid || leaf.txid;
        if (present.duplicate) {
          present.duplicate = leaf.duplicate;
          present.hash = leaf.hash;
        }
        present.txid = txid;
      }
    }
    levels[h].leaves.reserve(byOffset.size());
    for (auto& entry : byOffset) levels[h].leaves.push_back(entry.second);
  }
  // Paths of one height that share no node can still be of two different
  // trees (a block and a forged one, or two forks): the merged path would
  // walk some of its transactions to one root and some to the other. Each
  // path must prove the root the first one proves.
  if (bumps.size() > 1) {
    const Hash256 root = provenRoot(first, 0);
    for (std::size_t k = 1; k < bumps.size(); ++k) {
      const Hash256 other = provenRoot(bumps[k], k);
      if (other != root) {
        throw BUMPException("Cannot merge BUMPs of different merkle roots (" + hex_utils::internalToDisplay(root) +
                            " vs " + hex_utils::internalToDisplay(other) + ")");
      }
    }
  }
  return BUMP(first.blockHeight(), std::move(levels));
}

const BUMP::Leaf* BUMP::findTxidLeaf(ByteView hash) const {
  if (path().empty() || hash.size() != 32) return nullptr;
  Hash256 internal;
  std::copy(hash.begin(), hash.end(), internal.begin());
  Hash256 reversed;
  std::reverse_copy(hash.begin(), hash.end(), reversed.begin());
  const std::vector<Leaf>& leaves = path().front().leaves;
  const std::vector<std::size_t>& order = data_->byHash;
  if (order.empty()) {
    for (const Leaf& leaf : leaves) {
      if (leaf.duplicate || !leaf.hash) continue;
      if (*leaf.hash == internal || *leaf.hash == reversed) return &leaf;
    }
    return nullptr;
  }
  // The first leaf in list order that matches either order: the lowest
  // position of the two searches.
  const std::vector<std::uint64_t>& leading = data_->byHashLeading;
  auto firstWith = [&](const Hash256& key) -> std::size_t {
    const std::uint64_t lead = leadingBytes(key);
    // Leading bytes are almost always unique: a search without branches
    // finds the first entry with them, and that entry is the answer when its
    // whole hash is the key.
    const std::uint64_t* base = leading.data();
    std::size_t n = leading.size();
    while (n > 1) {
      const std::size_t half = n / 2;
      // Arithmetic rather than a choice, which the compiler made a branch
      // that mispredicted half the time.
      base += half & (std::size_t{0} - static_cast<std::size_t>(base[half - 1] < lead));
      n -= half;
    }
    const std::size_t lowest = static_cast<std::size_t>(base - leading.data()) + (n == 1 && *base < lead ? 1 : 0);
    if (lowest == leading.size() || leading[lowest] != lead) return SIZE_MAX;
    if (*leaves[order[lowest]].hash == key) return order[lowest];
    // Among the hashes with the key's leading bytes (a range of any length:
    // leaves are peer input), the first not below the key.
    const auto [from, to] = std::equal_range(leading.begin(), leading.end(), lead);
    if (from == to) return SIZE_MAX;
    const auto begin = order.begin() + (from - leading.begin());
    const auto end = order.begin() + (to - leading.begin());
    auto it = std::lower_bound(begin, end, key,
                               [&](std::size_t i, const Hash256& k) { return hashLess(*leaves[i].hash, k); });
    return it != end && *leaves[*it].hash == key ? *it : SIZE_MAX;
  };
  const std::size_t position = std::min(firstWith(internal), firstWith(reversed));
  return position == SIZE_MAX ? nullptr : &leaves[position];
}

const BUMP::Leaf* BUMP::leafAt(std::size_t height, std::uint64_t offset) const {
  const std::vector<Leaf>& leaves = data_->levels[height].leaves;
  const std::vector<std::size_t>& order = data_->byOffset[height];
  if (order.empty()) {
    auto it = std::lower_bound(leaves.begin(), leaves.end(), offset,
                               [](const Leaf& leaf, std::uint64_t o) { return leaf.offset < o; });
    return it != leaves.end() && it->offset == offset ? &*it : nullptr;
  }
  auto it = std::lower_bound(order.begin(), order.end(), offset,
                             [&](std::size_t i, std::uint64_t o) { return leaves[i].offset < o; });
  return it != order.end() && leaves[*it].offset == offset ? &leaves[*it] : nullptr;
}

std::optional<BUMP::Node> BUMP::nodeAt(std::size_t height, std::uint64_t offset) const {
  if (const Leaf* leaf = leafAt(height, offset)) return Node{leaf->duplicate, leaf->hash};
  if (height == 0) return std::nullopt;
  // Children at 2o and 2o+1; beyond 64 bits no leaf can stand there. The
  // recursion goes one level down per call, so its depth is at most the
  // tree height.
  if (offset > (UINT64_MAX >> 1)) return std::nullopt;
  const std::pair<std::size_t, std::uint64_t> key{height, offset};
  {
    std::lock_guard lock(data_->computedLock);
    auto it = data_->computed.find(key);
    if (it != data_->computed.end()) return Node{false, it->second};
  }
  const std::optional<Node> left = nodeAt(height - 1, offset * 2);
  if (!left || left->duplicate || !left->hash) return std::nullopt;
  const std::optional<Node> right = nodeAt(height - 1, offset * 2 + 1);
  if (!right) return std::nullopt;
  if (!right->duplicate && !right->hash) return std::nullopt;
  const Hash256 hash = parentOf(*left->hash, right->duplicate ? *left->hash : *right->hash);
  std::lock_guard lock(data_->computedLock);
  data_->computed.try_emplace(key, hash);
  return Node{false, hash};
}

Hash256 BUMP::computeMerkleRoot(ByteView txid) const {
  const std::vector<Level>& levels = path();
  if (levels.empty()) throw BUMPException("Cannot compute merkle root: path is empty");
  const Leaf* leaf = findTxidLeaf(txid);
  if (leaf == nullptr) throw BUMPException("Transaction ID not found in merkle path");
  const std::uint64_t index = leaf->offset;
  if (levels.size() == 1 && levels.front().leaves.size() == 1 && index == 0) return *leaf->hash;

  std::vector<std::optional<Hash256>> siblings;
  siblings.reserve(levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const std::uint64_t offset = siblingOffset(index, i);
    std::optional<Node> sibling = nodeAt(i, offset);
    if (!sibling) {
      throw BUMPException("Missing sibling at height " + std::to_string(i) + " (offset " + std::to_string(offset) +
                          ") for txid position " + std::to_string(index));
    }
    if (sibling->duplicate) {
      siblings.emplace_back(std::nullopt);
    } else if (!sibling->hash) {
      throw BUMPException("Sibling at height " + std::to_string(i) + " offset " + std::to_string(offset) +
                          " has no 32-byte hash");
    } else {
      siblings.emplace_back(*sibling->hash);
    }
  }
  return bsv::merkle::merkleRootFromPath(*leaf->hash, index, siblings);
}

std::vector<std::variant<Hash256, BUMPException>> BUMP::computeMerkleRoots(std::span<const Hash256> txids) const {
  std::vector<std::variant<Hash256, BUMPException>> results;
  results.reserve(txids.size());
  const std::vector<Level>& levels = path();
  // Walks standing on the same node at the same height: from there up their
  // siblings and hashes are the same, so they go on as one group.
  struct Group {
    std::uint64_t index = 0;  // the txid position of one of its walks; all share its offsets from here up
    Hash256 node{};
    std::size_t head = 0;  // its walks, linked through `next`
    std::size_t tail = 0;
  };
  // A group with the pair whose hash is its node one height up. The pair
  // points at the group's own node, a leaf of the path or a node computed
  // for this height, all of which stay in place until the height is done:
  // copying the hashes cost more than hashing them.
  struct Paired {
    std::uint64_t index = 0;
    std::size_t head = 0;
    std::size_t tail = 0;
    const Hash256* left = nullptr;
    const Hash256* right = nullptr;
  };
  constexpr std::size_t kEnd = SIZE_MAX;
  std::vector<std::size_t> next(txids.size(), kEnd);
  std::vector<std::uint64_t> positions(txids.size(), 0);
  std::vector<Group> groups;
  groups.reserve(txids.size());
  for (std::size_t k = 0; k < txids.size(); ++k) {
    if (levels.empty()) {
      results.emplace_back(BUMPException("Cannot compute merkle root: path is empty"));
      continue;
    }
    const Leaf* leaf = findTxidLeaf(txids[k]);
    if (leaf == nullptr) {
      results.emplace_back(BUMPException("Transaction ID not found in merkle path"));
      continue;
    }
    results.emplace_back(*leaf->hash);  // already the root of a one-leaf block
    if (levels.size() == 1 && levels.front().leaves.size() == 1 && leaf->offset == 0) continue;
    positions[k] = leaf->offset;
    groups.push_back(Group{.index = leaf->offset, .node = *leaf->hash, .head = k, .tail = k});
  }
  // By position, so walks that meet are neighbours at every height.
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.index < b.index; });

  auto failAll = [&](const Group& g, const std::function<std::string(std::uint64_t position)>& message) {
    for (std::size_t m = g.head; m != kEnd; m = next[m]) results[m] = BUMPException(message(positions[m]));
  };
  auto samePair = [](const Paired& a, const Paired& b) {
    return (a.left == b.left || *a.left == *b.left) && (a.right == b.right || *a.right == *b.right);
  };
  auto pairOrder = [](const Paired& a, const Paired& b) {
    const int c = std::memcmp(a.left->data(), b.left->data(), 32);
    return c != 0 ? c < 0 : std::memcmp(a.right->data(), b.right->data(), 32) < 0;
  };
  std::vector<Paired> paired;
  std::vector<Group> up;
  std::vector<std::size_t> pairOfUp;  // by group one height up: the paired entry it was made from
  std::vector<Hash256> computedSiblings;
  // Groups only merge going up: none of these outgrows the first height.
  paired.reserve(groups.size());
  up.reserve(groups.size());
  pairOfUp.reserve(groups.size());
  for (std::size_t i = 0; i < levels.size() && !groups.empty(); ++i) {
    paired.clear();
    // At most one computed sibling per group, so the nodes never move.
    computedSiblings.clear();
    computedSiblings.reserve(groups.size());
    std::uint64_t siblingAt = 0;
    bool looked = false;
    bool siblingFound = false;
    bool siblingDuplicate = false;
    const Hash256* siblingHash = nullptr;
    // Groups come by position, so in a level kept in offset order the
    // sibling is found a step or two past the previous one.
    const std::vector<Leaf>& level = levels[i].leaves;
    const bool inOrder = data_->byOffset[i].empty();
    std::size_t cursor = 0;
    for (const Group& g : groups) {
      const std::uint64_t offset = siblingOffset(g.index, i);
      if (!looked || offset != siblingAt) {
        const Leaf* leaf = nullptr;
        if (inOrder) {
          cursor = seekOffset(level, cursor, std::min(offset, offset ^ 1));
          const std::size_t at = seekOffset(level, cursor, offset);
          if (at < level.size() && level[at].offset == offset) leaf = &level[at];
        }
        if (leaf != nullptr) {
          siblingFound = true;
          siblingDuplicate = leaf->duplicate;
          siblingHash = leaf->hash ? &*leaf->hash : nullptr;
        } else {
          const std::optional<Node> node = nodeAt(i, offset);
          siblingFound = node.has_value();
          siblingDuplicate = node && node->duplicate;
          siblingHash = nullptr;
          if (node && node->hash) siblingHash = &computedSiblings.emplace_back(*node->hash);
        }
        siblingAt = offset;
        looked = true;
      }
      if (!siblingFound) {
        failAll(g, [&](std::uint64_t position) {
          return "Missing sibling at height " + std::to_string(i) + " (offset " + std::to_string(offset) +
                 ") for txid position " + std::to_string(position);
        });
        continue;
      }
      if (!siblingDuplicate && siblingHash == nullptr) {
        failAll(g, [&](std::uint64_t) {
          return "Sibling at height " + std::to_string(i) + " offset " + std::to_string(offset) +
                 " has no 32-byte hash";
        });
        continue;
      }
      Paired& p = paired.emplace_back(Paired{.index = g.index, .head = g.head, .tail = g.tail});
      if (siblingDuplicate) {
        p.left = &g.node;
        p.right = &g.node;
      } else if (shiftRight(g.index, i) & 1) {
        p.left = siblingHash;
        p.right = &g.node;
      } else {
        p.left = &g.node;
        p.right = siblingHash;
      }
    }
    // Groups under the same node one height up are neighbours; those with
    // the same pair become one, and each distinct pair is hashed once.
    up.clear();
    pairOfUp.clear();
    for (std::size_t a = 0; a < paired.size();) {
      const std::uint64_t above = shiftRight(paired[a].index, i + 1);
      std::size_t b = a + 1;
      while (b < paired.size() && shiftRight(paired[b].index, i + 1) == above) ++b;
      // A few groups (two siblings, most often) are compared with each
      // other; many, which only a crafted path gives, are sorted first.
      const bool few = b - a <= kFewGroups;
      if (!few) {
        std::sort(paired.begin() + static_cast<std::ptrdiff_t>(a), paired.begin() + static_cast<std::ptrdiff_t>(b),
                  pairOrder);
      }
      const std::size_t firstUp = up.size();
      for (std::size_t c = a; c < b; ++c) {
        const Paired& g = paired[c];
        std::size_t same = up.size();
        for (std::size_t u = few ? firstUp : (c > a ? up.size() - 1 : up.size()); u < up.size(); ++u) {
          if (samePair(g, paired[pairOfUp[u]])) {
            same = u;
            break;
          }
        }
        if (same < up.size()) {
          next[up[same].tail] = g.head;
          up[same].tail = g.tail;
          continue;
        }
        up.push_back(Group{.index = g.index, .node = parentOf(*g.left, *g.right), .head = g.head, .tail = g.tail});
        pairOfUp.push_back(c);
      }
      a = b;
    }
    // The pairs point into this height's groups: they are replaced only now.
    groups.swap(up);
  }
  for (const Group& g : groups) {
    for (std::size_t m = g.head; m != kEnd; m = next[m]) results[m] = g.node;
  }
  return results;
}

bool BUMP::validateMerklePath(ByteView txid) const {
  try {
    (void)computeMerkleRoot(txid);
    return true;
  } catch (const BUMPException&) {
    return false;
  }
}

BUMP BUMP::fromMerklePath(std::int64_t blockHeight, std::int64_t index,
                          const std::vector<std::optional<Bytes>>& siblings, ByteView txid) {
  if (index < 0) throw BUMPException("Transaction index must not be negative: " + std::to_string(index));
  if (txid.size() != 32) throw BUMPException("Transaction ID must be 32 bytes, got " + std::to_string(txid.size()));
  const auto position = static_cast<std::uint64_t>(index);
  Leaf own;
  own.offset = position;
  own.txid = true;
  own.hash.emplace();
  std::copy(txid.begin(), txid.end(), own.hash->begin());

  if (siblings.empty()) {
    if (index != 0) {
      throw BUMPException("A merkle path with no siblings is a single-transaction block; index must be 0, got " +
                          std::to_string(index));
    }
    return BUMP(blockHeight, {Level{{own}}});
  }
  // A tree of that height holds 2^height transactions; an index beyond them
  // would still walk to a root (its high bits are never looked at) but makes
  // offsets that no reader of the binary form takes back.
  if (siblings.size() < 63 && position >> siblings.size() != 0) {
    const std::uint64_t width = std::uint64_t{1} << siblings.size();
    throw BUMPException("A merkle path of " + std::to_string(siblings.size()) + " siblings holds at most " +
                        std::to_string(width) + " transactions; index must be below " + std::to_string(width) +
                        ", got " + std::to_string(index));
  }

  std::vector<Level> levels(siblings.size());
  for (std::size_t i = 0; i < siblings.size(); ++i) {
    Leaf leaf;
    leaf.offset = siblingOffset(position, i);
    if (!siblings[i]) {
      leaf.duplicate = true;
    } else {
      if (siblings[i]->size() != 32) {
        throw BUMPException("Sibling at height " + std::to_string(i) + " must be 32 bytes, got " +
                            std::to_string(siblings[i]->size()));
      }
      leaf.hash.emplace();
      std::copy(siblings[i]->begin(), siblings[i]->end(), leaf.hash->begin());
    }
    levels[i].leaves.push_back(leaf);
  }
  std::vector<Leaf>& bottom = levels.front().leaves;
  bottom.insert(bottom.begin(), own);
  if (bottom[1].offset < bottom[0].offset) std::swap(bottom[0], bottom[1]);
  return BUMP(blockHeight, std::move(levels));
}

BUMP BUMP::fromTscProof(std::int64_t blockHeight, std::int64_t index, const std::vector<std::string>& nodes,
                        std::string_view txid) {
  auto internal = [](std::string_view text, const std::string& what) {
    try {
      return hex_utils::displayToInternal(text);
    } catch (const FormatError&) {
      throw BUMPException("Invalid hex for " + what + ": " + std::string(text));
    }
  };
  const Bytes txidBytes = internal(txid, "txid");
  std::vector<std::optional<Bytes>> siblings;
  siblings.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i] == "*") {
      siblings.emplace_back(std::nullopt);
    } else {
      siblings.emplace_back(internal(nodes[i], "sibling at height " + std::to_string(i)));
    }
  }
  return fromMerklePath(blockHeight, index, siblings, txidBytes);
}

bool BUMP::operator==(const BUMP& other) const {
  return blockHeight_ == other.blockHeight_ && (data_ == other.data_ || path() == other.path());
}

}  // namespace qm::wallet
