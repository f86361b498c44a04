#include "wallet/chain/address_discovery_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/bitcoin/keys.h"
#include "platform/log/logger.h"
#include "platform/net/net_errors.h"
#include "wallet/chain/explorer_test_support.h"
#include "wallet/model/bip32.h"

namespace qm::wallet::testing {
namespace {

// A data source whose history lookups fail with a chosen error, for the
// failures the explorer client never throws itself.
class FailingSource final : public BlockchainDataSource {
 public:
  explicit FailingSource(std::exception_ptr error) : error_(std::move(error)) {}
  Future<std::string> getRawTransaction(std::string) override { return makeFailedFuture<std::string>(error_); }
  Future<MerkleProofData> getMerkleProof(std::string) override { return makeFailedFuture<MerkleProofData>(error_); }
  Future<std::vector<UtxoInfo>> getUtxos(std::string) override {
    return makeFailedFuture<std::vector<UtxoInfo>>(error_);
  }
  Future<std::vector<TransactionInfo>> getTransactionHistory(std::string) override {
    return makeFailedFuture<std::vector<TransactionInfo>>(error_);
  }
  Future<std::optional<OutputSpender>> getOutputSpender(std::string, std::int64_t) override {
    return makeFailedFuture<std::optional<OutputSpender>>(error_);
  }
  void dispose() override {}

 private:
  std::exception_ptr error_;
};

class AddressDiscoveryServiceTest : public ExplorerFixture {
 protected:
  // The account m/44'/1'/0' of a fixed seed, on the test network.
  bsv::ExtendedPublicKey account =
      Bip32::derivePrivatePath(Bip32::masterFromSeed(std::string(128, '7'), bsv::Network::testnet), "m/44'/1'/0'")
          .publicKey();

  // The address m/<chain>/<index> below the account.
  std::string addressAt(std::int64_t chain, std::int64_t index) const {
    auto key = Bip32::derivePublicPath(account, "m/" + std::to_string(chain) + "/" + std::to_string(index));
    return bsv::Address::fromPublicKey(key.publicKey(), bsv::Network::testnet).toString();
  }

  AddressDiscoveryResult discover(std::int64_t gap, std::function<bool()> cancelled = nullptr) {
    AddressDiscoveryService service(source);
    return run(service.discoverAddresses(gap, account, "testnet", nullptr, std::move(cancelled)));
  }

  // The addresses asked about on `route`, in order.
  std::vector<std::string> asked(ExplorerRoute route = ExplorerRoute::history) const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      if (r.route == route) out.push_back(r.path.substr(9, r.path.find('/', 9) - 9));
    }
    return out;
  }
};

// Each address without a confirmed history is asked for its unspent outputs
// too, for a payment on its way: two requests for each unused address.
TEST_F(AddressDiscoveryServiceTest, AFreshAccountCostsTheGapOnEveryChain) {
  const AddressDiscoveryResult result = discover(20);
  EXPECT_TRUE(result.addresses.empty());
  EXPECT_EQ(result.totalTransactions, 0);
  ASSERT_EQ(result.unusedAddresses.size(), 60u);
  std::vector<std::string> expected;
  for (std::int64_t chain = 0; chain < 3; ++chain) {
    for (std::int64_t i = 0; i < 20; ++i) expected.push_back(addressAt(chain, i));
  }
  EXPECT_EQ(asked(), expected);
  EXPECT_EQ(asked(ExplorerRoute::unspent), expected);
  EXPECT_EQ(fake.requests().size(), 120u);
  EXPECT_EQ(result.unusedAddresses[25], (DiscoveredAddress{addressAt(1, 5), 5, AddressChain::change, 0, {}, {}}));
}

TEST_F(AddressDiscoveryServiceTest, AUsedAddressExtendsItsChainByTheGap) {
  chain.mineBlocks(2);
  auto payment = chain.spend({chain.coinbaseCoin(1)}, RegtestChain::key(1),
                             {bsv::TxOutput{5000, bsv::Address::fromString(addressAt(0, 0)).lockingScript()}});
  chain.mine();
  // (next index, used, history entries) on the chain being scanned.
  std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> progress;
  AddressDiscoveryService service(source);
  const AddressDiscoveryResult result = run(service.discoverAddresses(
      20, account, "testnet",
      [&](std::int64_t next, std::int64_t used, std::int64_t history) { progress.emplace_back(next, used, history); },
      nullptr));
  ASSERT_EQ(result.addresses.size(), 1u);
  EXPECT_EQ(result.addresses[0],
            (DiscoveredAddress{addressAt(0, 0), 0, AddressChain::receive, 1, {payment.txid()}, {}}));
  EXPECT_EQ(result.totalTransactions, 1);
  EXPECT_EQ(result.unusedAddresses.size(), 60u);  // receive 1..20, change and delegated 0..19
  // Its history answers for the used one; the 60 unused are asked twice.
  EXPECT_EQ(fake.requests().size(), 121u);
  EXPECT_EQ(asked()[20], addressAt(0, 20));
  EXPECT_EQ(asked(ExplorerRoute::unspent).front(), addressAt(0, 1));
  using Report = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
  EXPECT_EQ(progress.front(), (Report{1, 1, 1}));
  EXPECT_EQ(progress[20], (Report{21, 1, 1}));
  EXPECT_EQ(progress[21], (Report{1, 0, 0}));
}

TEST_F(AddressDiscoveryServiceTest, GapZeroAndCancellationAskNothing) {
  for (const auto& result : {discover(0), discover(20, [] { return true; })}) {
    EXPECT_TRUE(result.addresses.empty());
    EXPECT_TRUE(result.unusedAddresses.empty());
  }
  EXPECT_TRUE(fake.requests().empty());

  // Cancelled after the second address: the other chains stop at once.
  int asks = 0;
  const AddressDiscoveryResult partial = discover(20, [&] { return ++asks > 2; });
  EXPECT_EQ(partial.unusedAddresses.size(), 2u);
  EXPECT_EQ(asked(), (std::vector<std::string>{addressAt(0, 0), addressAt(0, 1)}));
  EXPECT_EQ(fake.requests().size(), 4u);
}

// A payment still unmined (minutes old) makes its address used as a mined
// one does, its chain going on by the gap, though the confirmed history
// holds nothing; what it holds for the other addresses is unchanged.
TEST_F(AddressDiscoveryServiceTest, AnAddressWithAPaymentOnItsWayIsUsed) {
  chain.mineBlocks(2);
  const bsv::Transaction onItsWay = chain.spend(
      {chain.coinbaseCoin(1)}, RegtestChain::key(1),
      {bsv::TxOutput{5000, bsv::Address::fromString(addressAt(0, 3)).lockingScript()},
       bsv::TxOutput{6000, bsv::Address::fromString(addressAt(0, 3)).lockingScript()}});
  const AddressDiscoveryResult result = discover(5);
  ASSERT_EQ(result.addresses.size(), 1u);
  EXPECT_EQ(result.addresses[0],
            (DiscoveredAddress{addressAt(0, 3), 3, AddressChain::receive, 0, {}, {onItsWay.txid()}}))
      << "its one transaction, once, though it pays the address twice";
  EXPECT_EQ(usedAddressCount(result.addresses), 1);
  EXPECT_EQ(result.totalTransactions, 0) << "no confirmed history to fetch";
  EXPECT_EQ(asked().back(), addressAt(2, 4));
  EXPECT_EQ(asked().size(), 4u + 5u + 5u + 5u) << "receive 0..8, change and delegated 0..4";
}

// A payment on its way that was spent onward before it was mined still
// makes its address used: the explorer's unspent outputs flag it, the
// confirmed history holds neither. Only a payment with an output left to
// it is handed to the unmined payment search; the address counts as used
// either way.
TEST_F(AddressDiscoveryServiceTest, AnAddressWhosePaymentOnItsWayWasSpentOnwardIsUsed) {
  struct Case {
    const char* name;
    // The outputs of the payment spent onward by an unmined transaction.
    std::vector<std::uint32_t> spent;
    bool spentOnward;
    // The seed of the account, one of its own for each case.
    char seed;
  };
  const Case cases[] = {
      {"its one output to the address is spent onward", {0}, true, '8'},
      {"one of its two outputs to the address is spent onward", {1}, false, '9'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    account = Bip32::derivePrivatePath(Bip32::masterFromSeed(std::string(128, c.seed), bsv::Network::testnet),
                                       "m/44'/1'/0'")
                  .publicKey();
    chain.mineBlocks(2);
    const bsv::Script paid = bsv::Address::fromString(addressAt(0, 3)).lockingScript();
    std::vector<bsv::TxOutput> outputs{bsv::TxOutput{5000, paid}};
    if (!c.spentOnward) outputs.push_back(bsv::TxOutput{6000, paid});
    const bsv::Transaction onItsWay =
        chain.spend({chain.coinbaseCoin(chain.tipHeight() - 1)}, RegtestChain::key(1), outputs);
    bsv::Transaction onward;
    for (std::uint32_t vout : c.spent) {
      onward.inputs.push_back(bsv::TxInput{RegtestChain::coinOf(onItsWay, vout).outpoint, {}});
    }
    onward.outputs.push_back(bsv::TxOutput{4000, RegtestChain::key(3).lockingScript()});
    fake.addToMempool(onward);
    fake.clearRequests();

    const AddressDiscoveryResult result = discover(5);
    ASSERT_EQ(result.addresses.size(), 1u);
    const DiscoveredAddress& found = result.addresses[0];
    EXPECT_EQ(found.address, addressAt(0, 3));
    EXPECT_TRUE(found.used());
    EXPECT_EQ(found.unminedTxids, std::vector<std::string>{onItsWay.txid()});
    EXPECT_EQ(found.spentOnwardTxids,
              c.spentOnward ? std::vector<std::string>{onItsWay.txid()} : std::vector<std::string>{});
    EXPECT_EQ(unminedSearchOf(found).unminedTxids,
              c.spentOnward ? std::vector<std::string>{} : std::vector<std::string>{onItsWay.txid()})
        << "what the unmined payment search brings in";
    EXPECT_EQ(asked().size(), 4u + 5u + 5u + 5u) << "its chain goes on by the gap";
  }
}

TEST_F(AddressDiscoveryServiceTest, LookupFailuresEndTheDiscovery) {
  const std::string first = addressAt(0, 0);
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string failure;
  };
  const auto socket = std::make_exception_ptr(net::SocketError(net::SocketError::Kind::connectionRefused, "refused"));
  const auto own = std::make_exception_ptr(
      DataSourceException("Error getting confirmed transaction history (max retries exceeded)", {.address = first}));
  const Case cases[] = {
      {"a socket error is wrapped", socket,
       "DataSourceException: Could not check the history of " + first + " (address: " + first +
           ")\nCaused by: " + errorText(socket)},
      {"the data source's own error passes", own, errorText(own)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AddressDiscoveryService service(std::make_shared<FailingSource>(c.error));
    auto discovery = service.discoverAddresses(20, account, "testnet", nullptr, nullptr);
    EXPECT_EQ(failure(discovery), c.failure);
  }
  // Through the client: the explorer's refusal after its retries passes as
  // it is, of the history and of the unspent outputs alike (what could not
  // be asked is not taken for nothing on its way).
  struct Refusal {
    ExplorerRoute route;
    std::string failure;
  };
  const Refusal refusals[] = {
      {ExplorerRoute::history, "DataSourceException: Could not check the history of " + first + " (address: " + first +
                                   ")\nCaused by: Exception: Failed to get confirmed history: 500"},
      {ExplorerRoute::unspent, "DataSourceException: Failed to get UTXOs: 500 (address: " + first + ")"},
  };
  for (const Refusal& r : refusals) {
    fake.script(r.route, {ExplorerAnswer::of(500)});
    AddressDiscoveryService service(source);
    EXPECT_EQ(failure(service.discoverAddresses(20, account, "testnet", nullptr, nullptr)), r.failure);
  }
}

TEST_F(AddressDiscoveryServiceTest, MainNetworkNamesDeriveMainAddresses) {
  AddressDiscoveryService service(std::make_shared<FailingSource>(
      std::make_exception_ptr(DataSourceException("stop"))));
  LogCapture logs;
  (void)failure(service.discoverAddresses(1, account, "mainnet", nullptr, nullptr));
  const std::string mainAddress =
      bsv::Address::fromPublicKey(Bip32::derivePublicPath(account, "m/0/0").publicKey(), bsv::Network::mainnet)
          .toString();
  EXPECT_TRUE(logs.contains("Network type resolved to: MAINNET"));
  EXPECT_TRUE(logs.contains("Checking receive address m/0/0: " + mainAddress));
}

}  // namespace
}  // namespace qm::wallet::testing
