// The reorganisation write of both back ends: orphan marks and the new
// branch land together or not at all.

#include <gtest/gtest.h>

#include "wallet/storage/read_model_storage_test_support.h"

namespace qm::wallet {
namespace {

using testing::sampleChain;

std::string hashText(const bsv::BlockHeader& h) { return h.hash().toString(); }

template <class B>
class HeaderReorganizationTest : public ::testing::Test {
 protected:
  template <class T>
  T run(const Future<T>& f) {
    return backend_.loop->runUntilComplete(f);
  }
  void run(const Future<void>& f) { backend_.loop->runUntilComplete(f); }
  ReadModelStorage& store() { return backend_.storage; }

  // Every active header from 0 to 20 by height, as (height, nonce).
  std::vector<std::pair<std::int64_t, std::uint32_t>> activeRows() {
    std::vector<std::pair<std::int64_t, std::uint32_t>> rows;
    for (std::int64_t h = 0; h <= 20; ++h) {
      if (auto header = run(store().getBlockHeaderByHeight(h))) rows.emplace_back(h, header->nonce);
    }
    return rows;
  }

  // Makes the write fail between the marks and the stores.
  void failMidway() {
    if constexpr (B::kDb) {
      backend_.storage.setWriteHookForTesting([](const std::string& op) {
        if (op == "reorganizeHeaders") throw StateError("Injected failure of reorganizeHeaders");
      });
    } else {
      backend_.storage.setStepHookForTesting([](const std::string& step) {
        if (step == "orphaned") throw StateError("Injected failure of reorganizeHeaders");
      });
    }
  }

  B backend_;
};

struct ReorgBackendNames {
  template <class B>
  static std::string GetName(int) {
    return B::kDb ? "Db" : "InMemory";
  }
};

using ReorgBackends = ::testing::Types<testing::InMemoryBackend, testing::DbBackend>;
TYPED_TEST_SUITE(HeaderReorganizationTest, ReorgBackends, ReorgBackendNames);

TYPED_TEST(HeaderReorganizationTest, MarksAndStoresInOneWrite) {
  auto& s = this->store();
  const auto main = sampleChain(10);         // heights 0..9
  auto side = sampleChain(3, 1);             // a branch on height 6
  side[0].prevBlock = main[6].hash();
  std::vector<HeaderAtHeight> all;
  for (int i = 0; i < 10; ++i) all.emplace_back(main[static_cast<std::size_t>(i)], i);
  this->run(s.storeBlockHeadersBulk(all));

  this->run(s.reorganizeHeaders({hashText(main[7]), hashText(main[8]), hashText(main[9])},
                                {{side[0], 7}, {side[1], 8}}));
  EXPECT_EQ(this->run(s.getBestHeight()), 8);
  EXPECT_EQ(this->run(s.getChainTip()), std::optional<bsv::BlockHeader>(side[1]));
  EXPECT_FALSE(this->run(s.getHeightByBlockHash(hashText(main[9]))).has_value());
  EXPECT_EQ(this->run(s.getHeightByBlockHash(hashText(side[0]))), std::optional<std::int64_t>(7));

  // Back again: the displaced headers are active once more.
  this->run(s.reorganizeHeaders({hashText(side[0]), hashText(side[1])}, {{main[7], 7}, {main[8], 8}, {main[9], 9}}));
  EXPECT_EQ(this->run(s.getChainTip()), std::optional<bsv::BlockHeader>(main[9]));
  EXPECT_FALSE(this->run(s.getBlockHeaderByHash(hashText(side[1]))).has_value());
  EXPECT_EQ(this->run(s.getBlockHeaderRange(0, 9)).size(), 10u);
  // Nothing to do is no error.
  this->run(s.reorganizeHeaders({}, {}));
  EXPECT_EQ(this->run(s.getBestHeight()), 9);
}

TYPED_TEST(HeaderReorganizationTest, AFailurePartWayChangesNothing) {
  auto& s = this->store();
  const auto main = sampleChain(10);
  auto side = sampleChain(4, 1);
  side[0].prevBlock = main[5].hash();
  std::vector<HeaderAtHeight> all;
  for (int i = 0; i < 10; ++i) all.emplace_back(main[static_cast<std::size_t>(i)], i);
  this->run(s.storeBlockHeadersBulk(all));
  const auto before = this->activeRows();

  this->failMidway();
  std::vector<std::string> displaced;
  for (int i = 6; i < 10; ++i) displaced.push_back(hashText(main[static_cast<std::size_t>(i)]));
  EXPECT_ANY_THROW(this->run(s.reorganizeHeaders(displaced, {{side[0], 6}, {side[1], 7}, {side[2], 8}, {side[3], 9}})));
  EXPECT_EQ(this->activeRows(), before);
  EXPECT_EQ(this->run(s.getChainTip()), std::optional<bsv::BlockHeader>(main[9]));
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(this->run(s.getHeightByBlockHash(hashText(main[static_cast<std::size_t>(i)]))),
              std::optional<std::int64_t>(i));
  }
  EXPECT_FALSE(this->run(s.getHeightByBlockHash(hashText(side[0]))).has_value());
}

}  // namespace
}  // namespace qm::wallet
