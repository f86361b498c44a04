#pragma once

// Helpers of the header chain's tests: a store of either back end that can
// be made to fail or hold chosen operations and counts its header calls, a
// fixture with a virtual-clock loop, a regtest chain builder and a clock the
// test sets.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "testing/regtest_chain.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/storage/read_model_storage_test_support.h"

namespace qm::wallet {
inline void PrintTo(const HeaderAcceptResult& r, std::ostream* os) { *os << r.toString(); }
}  // namespace qm::wallet

namespace qm::wallet::testing {

template <class Base>
class FaultyHeaderStorage : public Base {
 public:
  using Base::Base;

  // From now on the operation fails with StateError "Injected failure of
  // <operation>" (nothing passed on).
  void failOn(const std::string& operation) { failing_.insert(operation); }
  void heal() { failing_.clear(); }
  // The next call of the operation waits until the returned completer is
  // completed.
  Completer<void> holdNext(const std::string& operation) {
    Completer<void> c;
    held_[operation] = c;
    return c;
  }
  int calls(const std::string& operation) const {
    auto it = calls_.find(operation);
    return it == calls_.end() ? 0 : it->second;
  }
  void resetCounts() { calls_.clear(); }

  Future<void> storeBlockHeader(bsv::BlockHeader header, std::int64_t height) override {
    return pass<void>("storeBlockHeader", [=, this] { return Base::storeBlockHeader(header, height); });
  }
  Future<void> storeBlockHeadersBulk(std::vector<HeaderAtHeight> headers) override {
    return pass<void>("storeBlockHeadersBulk", [=, this] { return Base::storeBlockHeadersBulk(headers); });
  }
  Future<void> reorganizeHeaders(std::vector<std::string> orphaned, std::vector<HeaderAtHeight> branch) override {
    return pass<void>("reorganizeHeaders", [=, this] { return Base::reorganizeHeaders(orphaned, branch); });
  }
  Future<std::optional<bsv::BlockHeader>> getBlockHeaderByHash(std::string hash) override {
    return pass<std::optional<bsv::BlockHeader>>("getBlockHeaderByHash",
                                                 [=, this] { return Base::getBlockHeaderByHash(hash); });
  }
  Future<std::optional<bsv::BlockHeader>> getBlockHeaderByHeight(std::int64_t height) override {
    return pass<std::optional<bsv::BlockHeader>>("getBlockHeaderByHeight",
                                                 [=, this] { return Base::getBlockHeaderByHeight(height); });
  }
  Future<std::optional<std::int64_t>> getHeightByBlockHash(std::string hash) override {
    return pass<std::optional<std::int64_t>>("getHeightByBlockHash",
                                             [=, this] { return Base::getHeightByBlockHash(hash); });
  }
  Future<std::vector<bsv::BlockHeader>> getRecentHeaders(std::int64_t count) override {
    return pass<std::vector<bsv::BlockHeader>>("getRecentHeaders", [=, this] { return Base::getRecentHeaders(count); });
  }

 private:
  template <class T>
  Future<T> pass(std::string operation, std::function<Future<T>()> next) {
    ++calls_[operation];
    if (failing_.contains(operation)) {
      Completer<T> failed;
      failed.completeError(StateError("Injected failure of " + operation));
      return failed.future();
    }
    if (auto it = held_.find(operation); it != held_.end()) {
      Completer<void> gate = it->second;
      held_.erase(it);
      return after<T>(gate.future(), std::move(next));
    }
    return next();
  }
  template <class T>
  static Future<T> after(Future<void> gate, std::function<Future<T>()> next) {
    co_await gate;
    Future<T> f = next();
    co_return co_await f;
  }

  std::set<std::string> failing_;
  std::map<std::string, Completer<void>> held_;
  std::map<std::string, int> calls_;
};

struct MemoryChainBackend {
  static constexpr bool kDb = false;
  using Storage = FaultyHeaderStorage<InMemoryWalletStorage>;
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  Storage storage;
};

struct DbChainBackend {
  static constexpr bool kDb = true;
  using Storage = FaultyHeaderStorage<DbWalletStorage>;
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  TempDatabase db{VadUzoredSchemas::walletSchemas()};
  Storage storage{db.get()};
};

struct ChainBackendNames {
  template <class B>
  static std::string GetName(int) {
    return B::kDb ? "Db" : "InMemory";
  }
};

using ChainBackends = ::testing::Types<MemoryChainBackend, DbChainBackend>;

template <class B>
class ChainFixture : public ::testing::Test {
 protected:
  ChainFixture() {
    regtest.setSpacing(600);
    now = regtest.genesis().header.timestamp + 100 * 365 * 24 * 3600LL;
  }

  template <class T>
  T run(const Future<T>& f) {
    return backend.loop->runUntilComplete(f);
  }
  void run(const Future<void>& f) { backend.loop->runUntilComplete(f); }

  // A chain over the backend's store anchored at the regtest block at
  // `anchorHeight` (genesis by default).
  std::unique_ptr<BlockHeaderChain> makeChain(std::int64_t anchorHeight = 0,
                                             const NetworkParams& params = NetworkParams::regtest()) {
    return std::make_unique<BlockHeaderChain>(
        backend.storage, BlockHeaderAnchor{regtest.at(anchorHeight).header, anchorHeight}, params,
        [this] { return DateTime::fromMillisecondsSinceEpoch(now * 1000, true); });
  }

  HeaderAcceptResult accept(BlockHeaderChain& chain, const bsv::BlockHeader& h) {
    return run(chain.acceptHeader(h));
  }
  std::vector<HeaderAcceptResult> acceptAll(BlockHeaderChain& chain, std::vector<bsv::BlockHeader> headers) {
    return run(chain.acceptHeaders(std::move(headers)));
  }

  // The active rows of the store from 0 to `to`, as display hashes.
  std::vector<std::string> storedChain(std::int64_t to) {
    std::vector<std::string> out;
    for (const auto& h : run(backend.storage.getBlockHeaderRange(0, to))) out.push_back(hashOf(h));
    return out;
  }

  B backend;
  qm::testing::RegtestChain regtest;
  std::int64_t now = 0;  // seconds; the chain's clock
};

}  // namespace qm::wallet::testing
