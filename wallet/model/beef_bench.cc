// A package of 10,000 proven transactions, read and walked, beside the
// hashing underneath it, so the overhead of the formats shows as a ratio:
//   parse the package, take every member's txid and walk it to its block's
//   merkle root through its BUMP
//     vs  double SHA-256 of every member's bytes and of every node pair the
//         walks hash (the floor any verifier pays)
// The members come from synthetic blocks of 4,000 transactions, one merged
// BUMP per block; the argument is the number of members per block (1: every
// member in a block of its own, as for ancestors mined apart; 1,000: a
// thousand siblings sharing one wide BUMP).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/bitcoin/merkle.h"
#include "platform/bitcoin/transaction.h"
#include "platform/crypto/hash.h"
#include "wallet/model/beef.h"

namespace qm::wallet {
namespace {

constexpr std::size_t kMembers = 10'000;
// Not a power of two, so some walks meet the duplicated last node of a level.
constexpr std::size_t kBlockSize = 4000;

// A distinct stand-in hash for a node outside every member's subtree.
Hash256 filler(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  Hash256 h;
  std::uint64_t x = a * 0x9E3779B97F4A7C15ull ^ b * 0xC2B2AE3D27D4EB4Full ^ c * 0x165667B19E3779F9ull;
  for (std::size_t i = 0; i < h.size(); ++i) {
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    h[i] = static_cast<std::uint8_t>(x >> 56);
  }
  return h;
}

// A one-input, two-output payment of the usual size (about 226 bytes).
bsv::Transaction member(std::size_t block, std::size_t n) {
  bsv::Transaction tx;
  Bytes unlocking(107, static_cast<std::uint8_t>(n));
  tx.inputs.push_back(bsv::TxInput{bsv::OutPoint{filler(block, n, 1), 0}, bsv::Script(unlocking), 0xFFFFFFFF});
  for (std::uint8_t k = 0; k < 2; ++k) {
    Bytes locking(25, static_cast<std::uint8_t>(block));
    locking[0] = 0x76;
    locking[1] = k;
    tx.outputs.push_back(bsv::TxOutput{1000 + n, bsv::Script(locking)});
  }
  return tx;
}

// The nodes of one block that its members' walks need: a node whose subtree
// holds a member is the parent of its two children (the left one twice at the
// right edge of an odd level), every other node a stand-in hash.
class Block {
 public:
  Block(std::size_t id, std::map<std::size_t, Hash256> members) : id_(id), members_(std::move(members)) {
    for (std::size_t n = kBlockSize; n > 1; n = (n + 1) / 2) widths_.push_back(n);
    widths_.push_back(1);
  }
  std::size_t height() const { return widths_.size() - 1; }
  std::size_t width(std::size_t h) const { return widths_[h]; }

  const Hash256& node(std::size_t h, std::size_t i) {
    auto [it, fresh] = nodes_.try_emplace({h, i});
    if (!fresh) return it->second;
    Hash256 value;
    if (h == 0) {
      auto m = members_.find(i);
      value = m != members_.end() ? m->second : filler(id_, 0, i);
    } else if (!holdsMember(h, i)) {
      value = filler(id_, h, i);
    } else {
      const Hash256 left = node(h - 1, 2 * i);
      const Hash256 right = 2 * i + 1 < widths_[h - 1] ? node(h - 1, 2 * i + 1) : left;
      value = bsv::merkle::merkleParent(left, right);
    }
    return nodes_[{h, i}] = value;
  }

 private:
  bool holdsMember(std::size_t h, std::size_t i) const {
    auto m = members_.lower_bound(i << h);
    return m != members_.end() && m->first < ((i + 1) << h);
  }

  std::size_t id_;
  std::map<std::size_t, Hash256> members_;
  std::vector<std::size_t> widths_;
  std::map<std::pair<std::size_t, std::size_t>, Hash256> nodes_;
};

struct Package {
  Bytes bytes;
  std::vector<Hash256> roots;  // per transaction, its block's root
  // The floor: each member's raw bytes and the 64-byte node pairs its walk
  // hashes.
  std::vector<Bytes> raws;
  Bytes pairs;
};

Package build(std::size_t perBlock) {
  Package p;
  BEEF beef;
  const std::size_t blocks = kMembers / perBlock;
  const std::size_t spacing = kBlockSize / perBlock;
  for (std::size_t b = 0; b < blocks; ++b) {
    std::map<std::size_t, Hash256> members;
    std::vector<std::size_t> positions;
    std::vector<Bytes> raws;
    for (std::size_t n = 0; n < perBlock; ++n) {
      const bsv::Transaction tx = member(b, n);
      positions.push_back(n * spacing + b % spacing);
      members[positions.back()] = tx.hash();
      raws.push_back(tx.serialize());
    }
    Block block(b, members);
    const Hash256 root = block.node(block.height(), 0);
    std::vector<BUMP> paths;
    for (std::size_t position : positions) {
      std::vector<std::optional<Bytes>> siblings;
      Hash256 node = members[position];
      for (std::size_t h = 0; h < block.height(); ++h) {
        const std::size_t s = (position >> h) ^ 1;
        const bool duplicate = s >= block.width(h);
        const Hash256 sibling = duplicate ? node : block.node(h, s);
        if (duplicate) {
          siblings.emplace_back(std::nullopt);
        } else {
          siblings.emplace_back(Bytes(sibling.begin(), sibling.end()));
        }
        const bool right = ((position >> h) & 1) != 0;
        const Hash256& l = right ? sibling : node;
        const Hash256& r = right ? node : sibling;
        p.pairs.insert(p.pairs.end(), l.begin(), l.end());
        p.pairs.insert(p.pairs.end(), r.begin(), r.end());
        node = bsv::merkle::merkleParent(l, r);
      }
      if (node != root) std::abort();
      paths.push_back(BUMP::fromMerklePath(static_cast<std::int64_t>(800'000 + b), static_cast<std::int64_t>(position),
                                           siblings, members[position]));
    }
    beef.bumps.push_back(BUMP::merge(paths));
    for (Bytes& raw : raws) {
      p.raws.push_back(raw);
      beef.transactions.push_back(std::move(raw));
      beef.hasBump.push_back(true);
      beef.bumpIndexes.push_back(b);
      p.roots.push_back(root);
    }
  }
  p.bytes = beef.serialize();
  return p;
}

const Package& package(std::size_t perBlock) {
  static std::map<std::size_t, Package> built;
  auto it = built.find(perBlock);
  if (it == built.end()) it = built.emplace(perBlock, build(perBlock)).first;
  return it->second;
}

void BM_ParseAndWalkEveryMember(benchmark::State& state) {
  const Package& p = package(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const BEEF beef = BEEF::parse(p.bytes);
    for (std::size_t i = 0; i < beef.transactions.size(); ++i) {
      const Hash256 txid = beef.calculateTxid(beef.transactions[i]);
      const Hash256 root = beef.bumps[beef.bumpIndexes[i]].computeMerkleRoot(txid);
      if (root != p.roots[i]) std::abort();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMembers));
  state.counters["package_bytes"] = static_cast<double>(p.bytes.size());
}
BENCHMARK(BM_ParseAndWalkEveryMember)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The same through the verifier's question per member: is it proven under
// this header? (The txid map is built once per package.)
void BM_ParseAndCheckEveryMemberAgainstItsHeader(benchmark::State& state) {
  const Package& p = package(static_cast<std::size_t>(state.range(0)));
  std::vector<bsv::BlockHeader> headers(p.roots.size());
  for (std::size_t i = 0; i < p.roots.size(); ++i) headers[i].merkleRoot = bsv::Hash(p.roots[i]);
  for (auto _ : state) {
    const BEEF beef = BEEF::parse(p.bytes);
    for (std::size_t i = 0; i < beef.transactions.size(); ++i) {
      const Hash256 txid = beef.calculateTxid(beef.transactions[i]);
      if (!beef.validateTransactionWithBlockHeader(txid, headers[i]).get()) std::abort();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMembers));
}
BENCHMARK(BM_ParseAndCheckEveryMemberAgainstItsHeader)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The floor: double SHA-256 of every member's bytes and of every node pair.
void BM_Sha256dOfTheSameBytesAndNodes(benchmark::State& state) {
  const Package& p = package(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    for (const Bytes& raw : p.raws) benchmark::DoNotOptimize(crypto::sha256d(raw));
    for (std::size_t at = 0; at < p.pairs.size(); at += 64) {
      benchmark::DoNotOptimize(crypto::sha256d(ByteView(p.pairs).subspan(at, 64)));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMembers));
}
BENCHMARK(BM_Sha256dOfTheSameBytesAndNodes)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::wallet
