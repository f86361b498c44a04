// Proof histories through both back ends at once: fixed scripts of stores
// and orphanings must leave the two with the same histories, current proofs
// and status reads.

#include <gtest/gtest.h>

#include <sstream>

#include "wallet/storage/read_model_storage_test_support.h"

namespace qm::wallet {
namespace {

using testing::sampleProof;
using testing::sampleTime;
using testing::txidOf;
using PS = MerkleProofStatus;

struct ChainBackends {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  InMemoryWalletStorage memory;
  testing::TempDatabase file{VadUzoredSchemas::walletSchemas()};
  DbWalletStorage db{file.get()};

  template <class T>
  std::pair<T, T> ask(const std::function<Future<T>(ReadModelStorage&)>& op) {
    T m = loop->runUntilComplete(op(memory));
    T d = loop->runUntilComplete(op(db));
    return {std::move(m), std::move(d)};
  }
};

std::string describe(const MerkleProof& p) {
  std::ostringstream os;
  os << p.txid().substr(0, 4) << " " << enumName(p.status()) << " block=" << p.blockHash().value_or("-").substr(0, 4)
     << " h=" << p.blockHeight() << " i=" << p.index() << " path=";
  for (const auto& n : p.path()) os << n << ",";
  os << " created=" << p.createdAt().microsecondsSinceEpoch()
     << " changed=" << (p.statusChangedAt() ? std::to_string(p.statusChangedAt()->microsecondsSinceEpoch()) : "-");
  return os.str();
}

std::vector<std::string> describeAll(const std::vector<MerkleProof>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(describe(p));
  return out;
}

// One step of a script: a store, or an orphaning whose answer is expected.
struct Step {
  std::string txid;
  std::optional<MerkleProof> store;
  std::optional<std::string> orphanBlock;
  std::vector<std::string> orphanPath;
  bool orphanAnswer = false;
};

Step store(const std::string& txid, PS status, std::optional<std::string> block, std::int64_t height,
           std::vector<std::string> path, std::int64_t changedAt) {
  return Step{txid, sampleProof(txid, status, std::move(block), height, std::move(path), changedAt), {}, {}, false};
}
Step orphan(const std::string& txid, std::optional<std::string> block, std::vector<std::string> path, bool answer) {
  return Step{txid, std::nullopt, std::move(block), std::move(path), answer};
}

Future<bool> storeThenTrue(ReadModelStorage& s, std::string txid, MerkleProof proof) {
  Future<void> stored = s.storeMerkleProof(std::move(txid), std::move(proof));
  co_await stored;
  co_return true;
}

TEST(ChainStorageTest, ProofScriptsLeaveTheSameHistoriesInBothBackEnds) {
  const std::string a = txidOf('a'), b = txidOf('b'), c = txidOf('c'), d = txidOf('d');
  const std::string blockA = txidOf('A'), blockB = txidOf('B');
  struct Script {
    const char* name;
    std::vector<Step> steps;
  };
  const Script scripts[] = {
      {"verified for block A then B",
       {store(a, PS::verified, blockA, 100, {"p1"}, 1), store(a, PS::verified, blockB, 101, {"p2"}, 2)}},
      {"pendingHeader with \"pending\" over a verified row",
       {store(a, PS::verified, blockA, 100, {"p1"}, 1), store(a, PS::pendingHeader, std::string("pending"), 100, {"p1"}, 2),
        store(b, PS::pendingHeader, std::string("pending"), 102, {"p3"}, 3), store(b, PS::verified, blockB, 102, {"p3"}, 4)}},
      {"rejected proofs",
       {store(a, PS::verified, blockA, 100, {"p1"}, 1), store(a, PS::rejected, blockB, 100, {"p9"}, 2),
        store(c, PS::rejected, std::nullopt, 100, {"p4"}, 3), store(c, PS::rejected, blockA, 100, {"p5"}, 4)}},
      {"orphaning twice, then a fresh proof",
       {store(a, PS::verified, blockA, 100, {"p1"}, 1), orphan(a, blockA, {"p1"}, true), orphan(a, blockA, {"p1"}, false),
        orphan(a, std::string("pending"), {"p1"}, false), store(a, PS::verified, blockB, 101, {"p1"}, 6),
        store(d, PS::pendingHeader, std::nullopt, 103, {"p7"}, 7), orphan(d, std::string("pending"), {"p7"}, true)}},
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script.name);
    ChainBackends both;
    int n = 0;
    for (const auto& step : script.steps) {
      both.loop->advance(Duration::seconds(1));
      SCOPED_TRACE("step " + std::to_string(++n));
      if (step.store) {
        MerkleProof proof = *step.store;
        std::string txid = step.txid;
        both.ask<bool>([=](ReadModelStorage& s) { return storeThenTrue(s, txid, proof); });
      } else {
        auto [m, d] = both.ask<bool>([&](ReadModelStorage& s) {
          return s.markMerkleProofOrphaned(step.txid, step.orphanBlock, step.orphanPath, sampleTime(50 + n));
        });
        EXPECT_EQ(m, step.orphanAnswer);
        EXPECT_EQ(d, step.orphanAnswer);
      }
    }
    using List = std::vector<MerkleProof>;
    auto same = [&](const char* what, const std::function<Future<List>(ReadModelStorage&)>& read) {
      auto [m, d] = both.ask<List>(read);
      EXPECT_EQ(describeAll(m), describeAll(d)) << what;
    };
    for (const auto& txid : {a, b, c, d}) {
      same("history", [txid](ReadModelStorage& s) { return s.getMerkleProofHistory(txid); });
      auto [m, d2] = both.ask<std::optional<MerkleProof>>([txid](ReadModelStorage& s) { return s.getMerkleProof(txid); });
      ASSERT_EQ(m.has_value(), d2.has_value()) << txid;
      if (m) {
        EXPECT_EQ(describe(*m), describe(*d2));
      }
    }
    for (PS status : enumValues<PS>()) {
      same("by status", [status](ReadModelStorage& s) { return s.getMerkleProofsByStatus(status); });
      same("window", [status](ReadModelStorage& s) { return s.getMerkleProofsByStatusBetweenHeights(status, 100, 101); });
      same("changed since", [status](ReadModelStorage& s) { return s.getMerkleProofsByStatusChangedSince(status, sampleTime(2)); });
    }
    for (const auto& block : {blockA, blockB}) {
      same("for block", [block](ReadModelStorage& s) { return s.getMerkleProofsForBlock(block); });
    }
    using Batch = std::map<std::string, MerkleProof>;
    auto [mb, db] = both.ask<Batch>([=](ReadModelStorage& s) { return s.getMerkleProofsBatch({a, b, c, d, a}); });
    ASSERT_EQ(mb.size(), db.size());
    for (const auto& [txid, p] : mb) EXPECT_EQ(describe(p), describe(db.at(txid)));
  }
}

}  // namespace
}  // namespace qm::wallet
