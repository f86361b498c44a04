/*
 * Checks that the explorer host named by the build, or another given in its place, is the one used
 * at three levels: the base addresses made from it, the request a source sends, and the start
 * message the facade gives its worker. The tests run on a virtual event loop against a fake
 * explorer or a fake worker, so no real explorer is asked. Each loop is declared before the
 * objects that use it, and so is destroyed after them.
 */
#include "app/services/block_explorer_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/services/bitcoin_wallet_service.h"
#include "app/services/facade_test_support.h"
#include "app/services/wallet_bridge_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/errors.h"
#include "testing/fake_block_explorer.h"
#include "testing/fake_wallet_worker.h"
#include "testing/regtest_chain.h"
#include "wallet/chain/whats_on_chain_data_source.h"

namespace qm::app {
namespace {

using qm::testing::ExplorerRoute;
using qm::testing::FakeWalletWorker;

TEST(BlockExplorerHost, TheBuildsHostIsTheRootOfEveryNetworksSourceUnlessAnotherIsGiven) {
  auto loop = EventLoop::createVirtual();
  const std::string host = blockExplorerHost();
  ASSERT_FALSE(host.empty());
  struct Case {
    const char* network;
    std::string given;
    std::string expected;
  };
  // An empty `given` stands for the build's host. The long and the short name of a network must
  // lead to the same path, with the host taken from the build or from the argument.
  const Case cases[] = {
      {"main", "", host + "/v1/bsv/main"},
      {"mainnet", "", host + "/v1/bsv/main"},
      {"test", "", host + "/v1/bsv/test"},
      {"testnet", "http://127.0.0.1:7", "http://127.0.0.1:7/v1/bsv/test"},
      {"main", "https://explorer.example", "https://explorer.example/v1/bsv/main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.network) + " at " + (c.given.empty() ? "the build's host" : c.given));
    const std::shared_ptr<wallet::WhatsOnChainDataSource> source = blockExplorerSource(c.network, c.given);
    EXPECT_EQ(source->baseUrl(), c.expected);
    // blockExplorerBaseUrl puts no host in place of an empty one, as blockExplorerSource does, so
    // the build's host is filled in here.
    EXPECT_EQ(blockExplorerBaseUrl(c.given.empty() ? host : c.given, c.network), c.expected);
    source->dispose();
  }
  // The regression-test network has no explorer.
  EXPECT_THROW(blockExplorerSource("regtest"), ArgumentError);
}

TEST(BlockExplorerHost, ALookupOfASourceReachesTheHostGiven) {
  auto loop = EventLoop::createVirtual();
  qm::testing::RegtestChain chain;
  chain.mineBlocks(2);
  qm::testing::FakeBlockExplorer explorer(chain);
  const std::string address = qm::testing::RegtestChain::key(3).address.toString();
  // The source is made for "test" although the chain behind the fake is a regression-test one,
  // because a source for "regtest" throws.
  const std::shared_ptr<wallet::WhatsOnChainDataSource> source = blockExplorerSource("test", explorer.baseUrl());
  EXPECT_TRUE(loop->runUntilComplete(source->getUtxos(address)).empty());
  // An empty answer alone would not show who was asked; the one request counted at the fake does.
  // The assertion also stops the test before back() is called on an empty list.
  ASSERT_EQ(explorer.count(ExplorerRoute::unspent), 1u);
  EXPECT_EQ(explorer.requests().back().network, "test");
  source->dispose();
}

// The start message the facade sends its worker names the host: the build's
// unless the facade's options name another.
TEST(BlockExplorerHost, TheWorkerIsStartedWithTheHost) {
  struct Case {
    const char* name;
    std::string given;
    std::string expected;
  };
  const Case cases[] = {
      {"the build's", "", blockExplorerHost()},
      {"the options'", "http://127.0.0.1:7", "http://127.0.0.1:7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto loop = EventLoop::createVirtual();
    db::testing::TempDir documents;
    host::InMemorySecureStorage keychain;
    FakeWalletWorker fake;
    BitcoinWalletService::Options options = testing::facadeOptionsOver(keychain, documents.path(), fake);
    // For the first case the option stays empty, and the message must still carry the build's
    // host, not an empty text.
    options.blockExplorerHost = c.given;
    auto facade = BitcoinWalletService::create(std::move(options));
    loop->runUntilComplete(facade->initialize(nullptr, "test"));
    std::optional<ValueMap> start;
    for (const ValueMap& m : fake.received()) {
      if (const Value* type = m.find("type"); type != nullptr && type->isText() && type->asText() == "InitializeWallet") {
        start = m;
      }
    }
    ASSERT_TRUE(start.has_value());
    const Value* host = start->find("blockExplorerHost");
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(host->isText());
    EXPECT_EQ(host->asText(), c.expected);
    // The facade ends while the keychain, the folder and the fake worker it was given still exist;
    // they go at the end of this pass, and the next case starts with new ones.
    loop->runUntilComplete(facade->shutdown());
    testing::settle(*loop, Duration::seconds(1));
  }
}

}  // namespace
}  // namespace qm::app
