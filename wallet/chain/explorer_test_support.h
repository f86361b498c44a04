#pragma once

// Helpers of the block-explorer tests: a virtual-clock loop, a regtest chain
// with a payment to key 2, the loopback explorer over it and a client of the
// "test" network pointed at it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/net/http_client.h"
#include "testing/fake_block_explorer.h"
#include "testing/regtest_chain.h"
#include "wallet/chain/whats_on_chain_data_source.h"

namespace qm::wallet::testing {

using qm::testing::ExplorerAnswer;
using qm::testing::ExplorerRoute;
using qm::testing::FakeBlockExplorer;
using qm::testing::RegtestChain;

// The outcome of a future run to its end: "" for a value, else the text of
// its error.
template <class T>
std::string failureOf(EventLoop& loop, const Future<T>& f) {
  try {
    loop.runUntilComplete(f);
    return "";
  } catch (const std::exception& e) {
    return errorText(e);
  }
}

class ExplorerFixture : public ::testing::Test {
 protected:
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  RegtestChain chain;
  FakeBlockExplorer fake{chain};
  std::shared_ptr<WhatsOnChainDataSource> source = sourceFor("test");

  std::shared_ptr<WhatsOnChainDataSource> sourceFor(const std::string& network) {
    WhatsOnChainBaseUrls urls{fake.baseUrl(), fake.baseUrl()};
    return std::make_shared<WhatsOnChainDataSource>(network, std::make_shared<net::HttpClient>(), urls);
  }

  static std::string addressOf(std::uint32_t key) { return RegtestChain::key(key).address.toString(); }

  // Pays `satoshis` from the coinbase of block `height` to key `to`; joins
  // the chain's mempool.
  bsv::Transaction pay(std::int64_t height, std::uint32_t to, std::uint64_t satoshis) {
    return chain.spend({chain.coinbaseCoin(height)}, RegtestChain::key(1),
                       {bsv::TxOutput{satoshis, RegtestChain::key(to).lockingScript()}});
  }

  template <class T>
  T run(const Future<T>& f) {
    return loop->runUntilComplete(f);
  }
  template <class T>
  std::string failure(const Future<T>& f) {
    return failureOf(*loop, f);
  }

  // The loop's time of each logged request, relative to the first.
  std::vector<std::int64_t> requestMillis() const {
    std::vector<std::int64_t> out;
    const auto& log = fake.requests();
    for (const auto& r : log) out.push_back((r.at - log.front().at).inMilliseconds());
    return out;
  }
};

}  // namespace qm::wallet::testing
