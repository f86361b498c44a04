// The SPV actor's check of a package's structure and proofs on 10,000
// members, beside the hashing underneath it, so the actor's overhead shows
// as a ratio measured in one run:
//   parse the package's hex, check its BUMP indexes, prove every member
//   against the header stored at its BUMP's height (read from the in-memory
//   read model), and walk the subject's coverage
//     vs  double SHA-256 of every member's bytes and of every merkle node of
//         the blocks (the floor any verifier pays)
// The members come from 100 synthetic blocks of 100 transactions each, one
// merged BUMP per block; the subject spends one member of every block.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "platform/async/event_loop.h"
#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/merkle.h"
#include "platform/crypto/hash.h"
#include "wallet/chain/beef_ancestry.h"
#include "wallet/chain/spv_actor.h"
#include "wallet/storage/in_memory_wallet_storage.h"

namespace qm::wallet {

// Reaches the actor's private steps for the measurement.
class SPVActorTestPeer {
 public:
  explicit SPVActorTestPeer(SPVActor& actor) : a_(actor) {}
  // The members proven, as the received-transaction check holds them.
  Future<std::size_t> proveAll(BeefPtr beef, beef_ancestry::PackageTxids* proven) {
    Future<SPVActor::MemberProofs> proving = a_.proveMembers(beef, std::nullopt, true);
    const SPVActor::MemberProofs proofs = co_await proving;
    for (const auto& [position, outcome] : proofs.outcomes) {
      if (!outcome.proven) std::abort();
      proven->addMemberAt(position);
    }
    co_return proofs.outcomes.size();
  }
  std::optional<std::string> coverage(const BEEF& beef, const std::string& txid,
                                      const beef_ancestry::PackageTxids& proven) {
    return SPVActor::checkAncestorCoverage(beef, txid, proven);
  }

 private:
  SPVActor& a_;
};

namespace {

constexpr std::size_t kBlocks = 100;
constexpr std::size_t kPerBlock = 100;
constexpr std::int64_t kFirstHeight = 800'000;

bsv::Transaction member(std::size_t block, std::size_t n) {
  bsv::Transaction tx;
  Hash256 prev{};
  prev[0] = static_cast<std::uint8_t>(block);
  prev[1] = static_cast<std::uint8_t>(block >> 8);
  prev[2] = static_cast<std::uint8_t>(n);
  prev[3] = 0xa5;
  tx.inputs.push_back(bsv::TxInput{bsv::OutPoint{prev, 0}, bsv::Script(Bytes(107, static_cast<std::uint8_t>(n)))});
  for (std::uint8_t k = 0; k < 2; ++k) {
    Bytes locking(25, static_cast<std::uint8_t>(block));
    locking[0] = 0x76;
    locking[1] = k;
    tx.outputs.push_back(bsv::TxOutput{1000 + n, bsv::Script(locking)});
  }
  return tx;
}

struct Package {
  std::string hex;
  std::string subject;
  std::vector<std::pair<bsv::BlockHeader, std::int64_t>> headers;
  std::vector<Bytes> raws;
  Bytes nodes;  // every 64-byte pair a block's tree hashes
};

const Package& package() {
  static const Package p = [] {
    Package p;
    BEEF beef;
    bsv::Transaction subject;
    for (std::size_t b = 0; b < kBlocks; ++b) {
      std::vector<Hash256> leaves;
      std::vector<Bytes> raws;
      for (std::size_t n = 0; n < kPerBlock; ++n) {
        const bsv::Transaction tx = member(b, n);
        leaves.push_back(tx.hash());
        raws.push_back(tx.serialize());
      }
      subject.inputs.push_back(bsv::TxInput{bsv::OutPoint{leaves[0], 0}, bsv::Script(Bytes{0x51})});
      std::vector<Hash256> level = leaves;
      while (level.size() > 1) {
        std::vector<Hash256> up;
        for (std::size_t i = 0; i < level.size(); i += 2) {
          const Hash256& l = level[i];
          const Hash256& r = i + 1 < level.size() ? level[i + 1] : level[i];
          p.nodes.insert(p.nodes.end(), l.begin(), l.end());
          p.nodes.insert(p.nodes.end(), r.begin(), r.end());
          up.push_back(bsv::merkle::merkleParent(l, r));
        }
        level = std::move(up);
      }
      const std::int64_t height = kFirstHeight + static_cast<std::int64_t>(b);
      std::vector<BUMP> paths;
      for (std::size_t n = 0; n < kPerBlock; ++n) {
        std::vector<std::optional<Bytes>> siblings;
        for (const auto& s : bsv::merkle::merklePath(leaves, n)) {
          siblings.push_back(s ? std::optional<Bytes>(Bytes(s->begin(), s->end())) : std::nullopt);
        }
        paths.push_back(BUMP::fromMerklePath(height, static_cast<std::int64_t>(n), siblings, leaves[n]));
      }
      beef.bumps.push_back(BUMP::merge(paths));
      bsv::BlockHeader header;
      header.version = 1;
      header.merkleRoot = bsv::Hash(level[0]);
      header.timestamp = static_cast<std::uint32_t>(1'700'000'000 + b);
      p.headers.emplace_back(header, height);
      for (Bytes& raw : raws) {
        p.raws.push_back(raw);
        beef.transactions.push_back(std::move(raw));
        beef.hasBump.push_back(true);
        beef.bumpIndexes.push_back(b);
      }
    }
    subject.outputs.push_back(bsv::TxOutput{100, bsv::Script(Bytes{0x51})});
    p.subject = subject.txid();
    beef.transactions.push_back(subject.serialize());
    beef.hasBump.push_back(false);
    p.hex = bsv::toHex(beef.serialize());
    return p;
  }();
  return p;
}

struct Rig {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<InMemoryWalletStorage> storage = std::make_shared<InMemoryWalletStorage>();
  std::shared_ptr<SPVActor> actor;
  Rig() {
    loop->runUntilComplete(storage->storeBlockHeadersBulk(package().headers));
    actor = std::make_shared<SPVActor>(SPVActorOptions{.storage = storage, .network = "main"});
  }
};

Future<std::size_t> checkStructure(SPVActorTestPeer peer, const Package* p) {
  auto beef = std::make_shared<const BEEF>(BEEF::parse(bsv::fromHex(p->hex)));
  if (!beef->validate()) std::abort();
  beef_ancestry::PackageTxids proven(*beef);
  Future<std::size_t> proving = peer.proveAll(beef, &proven);
  const std::size_t count = co_await proving;
  if (peer.coverage(*beef, p->subject, proven)) std::abort();
  co_return count;
}

void BM_StructuralCheckWithMemberProofs(benchmark::State& state) {
  Rig rig;
  const Package& p = package();
  for (auto _ : state) {
    const std::size_t proven = rig.loop->runUntilComplete(checkStructure(SPVActorTestPeer(*rig.actor), &p));
    if (proven != kBlocks * kPerBlock) std::abort();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlocks * kPerBlock));
  state.counters["package_bytes"] = static_cast<double>(p.hex.size() / 2);
}
BENCHMARK(BM_StructuralCheckWithMemberProofs)->Unit(benchmark::kMillisecond);

// The share of reading the package: hex decoding, parsing and the index check.
void BM_ParseAndValidateOnly(benchmark::State& state) {
  const Package& p = package();
  for (auto _ : state) {
    const BEEF beef = BEEF::parse(bsv::fromHex(p.hex));
    if (!beef.validate()) std::abort();
    benchmark::DoNotOptimize(beef.transactions.data());
  }
}
BENCHMARK(BM_ParseAndValidateOnly)->Unit(benchmark::kMillisecond);

void BM_Sha256dOfTheSameTransactionsAndNodes(benchmark::State& state) {
  const Package& p = package();
  for (auto _ : state) {
    for (const Bytes& raw : p.raws) benchmark::DoNotOptimize(crypto::sha256d(raw));
    for (std::size_t at = 0; at < p.nodes.size(); at += 64) {
      benchmark::DoNotOptimize(crypto::sha256d(ByteView(p.nodes).subspan(at, 64)));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlocks * kPerBlock));
}
BENCHMARK(BM_Sha256dOfTheSameTransactionsAndNodes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::wallet
