// A split broadcast through the real ARC actor, talking HTTP to the
// loopback processor of testing/, over the real journal, projection,
// aggregates and wallet manager on the virtual clock.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/bitcoin/keys.h"
#include "testing/fake_arc_server.h"
#include "testing/regtest_chain.h"
#include "wallet/actors/actors_test_support.h"
#include "wallet/actors/benford_coordinator_actor.h"
#include "wallet/chain/arc_actor.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_replies.h"

namespace qm::wallet::testing {
namespace benford_coordinator_arc_test_detail {

using qm::testing::RegtestChain;

class BenfordThroughArcTest : public ActorsTest {
 protected:
  qm::testing::FakeArcServer fake;
};

TEST_F(BenfordThroughArcTest, TheProcessorGetsEachRecordedSplitAndItsAnswerIsClassified) {
  startProjection();
  startManager();
  fake.setPolicy(Value(std::int64_t{50}), Value(std::int64_t{1000}));
  auto options = ARCActorOptions{.config = ArcServiceConfig::custom(fake.baseUrl()),
                                 .database = nullptr,
                                 .storage = readModel,
                                 .walletManager = managerRef};
  auto arc = run(system->spawn("arc-actor", [options] { return std::make_shared<ARCActor>(options); }));
  auto storage = readModel;
  auto manager = managerRef;
  auto random = std::make_shared<crypto::SeededRandom>(5);
  auto benford = run(system->spawn(BenfordCoordinatorActor::kActorName, [arc, storage, manager, random] {
    return std::make_shared<BenfordCoordinatorActor>(arc, storage, manager, random);
  }));

  ASSERT_TRUE(createWallet("w1"));
  command("w1", std::make_shared<GenerateAddressCommand>("w1"));
  const std::string address = inbox.of<AddressGeneratedResponse>().back()->address;
  const bsv::Script lock = bsv::Address::fromString(address).lockingScript();
  RegtestChain chain;
  chain.mineBlocks(3);
  std::vector<std::string> funded;
  for (std::int64_t sats : {70000, 30000}) {
    const bsv::Transaction tx = chain.spend({chain.coinbaseCoin(static_cast<std::int64_t>(funded.size()) + 1)},
                                            RegtestChain::key(1), {bsv::TxOutput{static_cast<std::uint64_t>(sats), lock}});
    funded.push_back(tx.txid());
  }
  chain.mine();
  for (std::int64_t h = 0; h <= chain.tipHeight(); ++h) run(readModel->storeBlockHeader(chain.at(h).header, h));
  const std::vector<std::int64_t> amounts = {70000, 30000};
  for (std::size_t i = 0; i < funded.size(); ++i) {
    command("w1", std::make_shared<ReceiveUTXOCommand>(
                      "w1", ReceiveUTXOFields{.txid = funded[i], .vout = 0, .satoshis = amounts[i],
                                              .scriptPubKey = lock.toHex(), .address = address,
                                              .blockHeight = chain.tipHeight(), .confirmations = 1,
                                              .initialStatus = UTXOStatus::available}));
  }
  idle();

  Future<std::shared_ptr<const SplitUTXOsResponse>> asking = benford->ask<SplitUTXOsResponse>(
      std::make_shared<SplitUTXOsToBenfordCommand>("w1", SplitUTXOsToBenfordFields{.targetUtxoCount = 3}),
      Duration::seconds(900));
  const std::shared_ptr<const SplitUTXOsResponse> reply = run(asking);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->success) << reply->error.value_or("");
  EXPECT_EQ(reply->splitCount, 6);
  ASSERT_EQ(reply->splits.size(), 2u);
  ASSERT_EQ(fake.submissions().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const SplitTransactionOutcome& outcome = reply->splits[i];
    EXPECT_EQ(outcome.source, funded[i] + ":0") << i;
    EXPECT_EQ(outcome.status, SplitTransactionStatus::accepted) << i;
    EXPECT_EQ(outcome.networkStatus, "SEEN_ON_NETWORK") << i;
    EXPECT_EQ(fake.submissions()[i].txid, outcome.txid) << i;
    // The processor got the transaction the wallet recorded.
    const auto row = run(readModel->getTransaction(*outcome.txid, std::string("w1")));
    ASSERT_TRUE(row) << i;
    EXPECT_EQ(row->rawHex, fake.submissions()[i].rawTx) << i;
  }
}

}  // namespace benford_coordinator_arc_test_detail
}  // namespace qm::wallet::testing
