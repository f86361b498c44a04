/*
 * Drives the finder against a regtest chain and a fake explorer, then parses the returned BEEF
 * back into txids to check which transactions were packaged and in what order. The fixture mines a
 * funding coin at height 4; tests build unmined payments on it and compare the package members,
 * the requests the explorer got or the lines logged. Where a test mines decides which ancestors it
 * expects as proven. Headers reach the storage only through `storeHeaders`, so until then the
 * finder has no best height to judge lock times by. The last test hands a package to the SPV
 * receive check.
 */
#include "wallet/chain/unmined_payment_finder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log/logger.h"
#include "platform/value/hex.h"
#include "wallet/chain/explorer_test_support.h"
#include "wallet/chain/spv_test_support.h"
#include "wallet/model/beef.h"
#include "wallet/storage/in_memory_wallet_storage.h"

namespace qm::wallet::testing {
namespace {

// The txids of a package's transactions in order, each with "+" when it is
// proven.
std::vector<std::string> membersOf(const std::string& beefHex) {
  // The txids are computed from the packaged bytes, so a wrong transaction in the package shows up
  // as a wrong member. `hasBump` runs parallel to `transactions`: a mined parent A followed by an
  // unmined payment B reads as {"A+", "B"}.
  const BEEF beef = BEEF::parse(hexDecode(beefHex));
  std::vector<std::string> out;
  for (std::size_t i = 0; i < beef.transactions.size(); ++i) {
    out.push_back(bsv::Transaction::fromBytes(beef.transactions[i]).txid() + (beef.hasBump[i] ? "+" : ""));
  }
  return out;
}

class UnminedPaymentFinderTest : public ExplorerFixture {
 protected:
  // The three blocks come first so that there are coins to spend. `funding` must be mined here,
  // since the tests expect it as the proven end of an unmined chain.
  void SetUp() override {
    chain.mineBlocks(3);
    funding = pay(1, 2, 100000);  // mined at 4
    chain.mine();
  }

  void storeHeaders() {
    // Covers genesis up to the present tip, so a test that mines afterwards has to call it again
    // to have the new headers stored.
    for (std::int64_t h = 0; h <= chain.tipHeight(); ++h) run(storage->storeBlockHeader(chain.at(h).header, h));
  }

  UnminedPaymentFinder finder(std::function<DateTime()> clock = nullptr) {
    auto store = storage;
    // The lambda holds its own reference to the storage instead of `this`, so it does not depend
    // on the fixture object.
    ImportHeaderLookup lookup = [store](std::int64_t height) { return store->getBlockHeaderByHeight(height); };
    return UnminedPaymentFinder(source, std::make_shared<TransactionImportService>(source, lookup), storage,
                                std::move(clock));
  }

  std::vector<UnminedPayment> find(const std::vector<std::string>& addresses,
                                   std::function<DateTime()> clock = nullptr) {
    std::vector<UnminedSearchAddress> searched;
    for (const std::string& address : addresses) searched.push_back(UnminedSearchAddress{.address = address});
    // The finder is a temporary that lives to the end of this full expression, and `run` has its
    // result by then. Every call builds a new finder, so what one search learned can reach the
    // next only through `storage`.
    return run(finder(std::move(clock)).find("w1", std::move(searched)));
  }

  // Spends `coin` (of key `owner`) whole back to the owner: its change is
  // output 0. Joins the chain's mempool.
  bsv::Transaction relay(const qm::testing::RegtestCoin& coin, std::uint32_t owner) {
    return chain.spend({coin}, RegtestChain::key(owner), {});
  }

  std::shared_ptr<InMemoryWalletStorage> storage = std::make_shared<InMemoryWalletStorage>();
  bsv::Transaction funding;
};

TEST_F(UnminedPaymentFinderTest, PackagesAPaymentWithItsMinedParentAndSkipsWhatTheWalletHolds) {
  storeHeaders();
  auto payment = chain.spend({RegtestChain::coinOf(funding, 0)}, RegtestChain::key(2),
                             {bsv::TxOutput{3000, RegtestChain::key(3).lockingScript()},
                              bsv::TxOutput{4000, RegtestChain::key(3).lockingScript()}});
  // Two outputs of the payment to the wallet, and a mined output: one package.
  auto payments = find({addressOf(3), addressOf(2)});
  // The payment is met through two outputs to address 3, yet it is packaged by txid, once. The
  // mined funding transaction appears only as its parent, not as a payment of its own.
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(membersOf(payments[0].beefHex), (std::vector<std::string>{funding.txid() + "+", payment.txid()}));

  // Once the wallet holds the payment, nothing more is asked about it.
  BitcoinTransaction held;
  held.txid = payment.txid();
  run(storage->storeTransaction("w1", held));
  fake.clearRequests();
  // Holding the txid alone is enough: the stored record has no other field set. The single unspent
  // request shows that the wallet is consulted before the transaction itself or its ancestors are
  // fetched.
  EXPECT_TRUE(find({addressOf(3)}).empty());
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].route, ExplorerRoute::unspent);
}

// An address whose outputs a lookup has read is not asked again: the txids
// it found are packaged as if the search had read them, beside the outputs
// of an address still to ask.
TEST_F(UnminedPaymentFinderTest, TxidsALookupReadAreTakenWithoutAskingTheirAddressAgain) {
  storeHeaders();
  auto payment = chain.spend({RegtestChain::coinOf(funding, 0)}, RegtestChain::key(2),
                             {bsv::TxOutput{3000, RegtestChain::key(3).lockingScript()}});
  fake.clearRequests();
  // The three entries cover each state of `unminedTxids`: a list with a txid is searched as it
  // stands, an empty list means the address was read and had nothing, and no list at all means it
  // must be asked. Treating the empty list like a missing one would add a request for address 4.
  auto payments = run(finder().find("w1", {UnminedSearchAddress{.address = addressOf(3),
                                                                .unminedTxids = std::vector{payment.txid()}},
                                           UnminedSearchAddress{.address = addressOf(4), .unminedTxids = std::vector<std::string>{}},
                                           UnminedSearchAddress{.address = addressOf(2)}}));
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(membersOf(payments[0].beefHex), (std::vector<std::string>{funding.txid() + "+", payment.txid()}));
  std::vector<std::string> asked;
  for (const auto& r : fake.requests()) {
    if (r.route == ExplorerRoute::unspent) asked.push_back(r.path);
  }
  ASSERT_EQ(asked.size(), 1u) << "only the address no lookup read";
  EXPECT_NE(asked[0].find(addressOf(2)), std::string::npos) << asked[0];
}

TEST_F(UnminedPaymentFinderTest, CollectsAtMostTwentyFiveUnminedAncestors) {
  LogCapture logs;
  struct Case {
    int ancestors;
    bool packaged;
  };
  // The two sides of `kMaxUnminedAncestors`. The count leaves out both the payment and the mined
  // parent, so the accepted case gives a package of 1 + 25 + 1 = 27 transactions.
  const Case cases[] = {{25, true}, {26, false}};
  std::uint32_t wallet = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ancestors);
    // `wallet` runs 10, 11, so the first argument is 2, then 3; `SetUp` has used 1 already.
    auto tip = pay(wallet - 8, 2, 50000);  // a fresh mined coin for each case
    chain.mine();
    const std::string minedTxid = tip.txid();
    std::vector<std::string> unmined;
    for (int i = 0; i < c.ancestors; ++i) {
      // Each turn spends output 0 of the one before, which makes a straight chain where every
      // transaction has one unmined parent. `unmined` is therefore filled parents first, the order
      // the package must have.
      tip = relay(RegtestChain::coinOf(tip, 0), 2);
      unmined.push_back(tip.txid());
    }
    auto payment =
        chain.spend({RegtestChain::coinOf(tip, 0)}, RegtestChain::key(2),
                    {bsv::TxOutput{1000, RegtestChain::key(wallet).lockingScript()}});
    auto payments = find({addressOf(wallet)});
    if (c.packaged) {
      ASSERT_EQ(payments.size(), 1u);
      std::vector<std::string> expected{minedTxid + "+"};
      expected.insert(expected.end(), unmined.begin(), unmined.end());
      expected.push_back(payment.txid());
      EXPECT_EQ(membersOf(payments[0].beefHex), expected);
    } else {
      // One ancestor too many drops the whole payment; no shortened package is returned. The txid
      // in the log line ties the message to this case, as `logs` gathers the lines of both.
      EXPECT_TRUE(payments.empty());
      EXPECT_TRUE(logs.contains("Unmined payment " + payment.txid() +
                                " to wallet w1 left for a later scan: Bad state: more than 25 unmined ancestors"));
    }
    chain.mine();  // clears the chain's mempool for the next case
    ++wallet;
  }
}

TEST_F(UnminedPaymentFinderTest, AMinedAncestorReachedTwiceComesOnceAndFirst) {
  // Builds a diamond: `payment` spends `left` and `right`, and each of those spends one output of
  // `split`. Only `split` is mined before the search, so both branches end at the same proven
  // transaction.
  auto split = chain.spend({RegtestChain::coinOf(funding, 0)}, RegtestChain::key(2),
                           {bsv::TxOutput{20000, RegtestChain::key(2).lockingScript()},
                            bsv::TxOutput{20000, RegtestChain::key(2).lockingScript()}});
  chain.mine();
  auto left = relay(RegtestChain::coinOf(split, 0), 2);
  auto right = relay(RegtestChain::coinOf(split, 1), 2);
  auto payment = chain.spend({RegtestChain::coinOf(left, 0), RegtestChain::coinOf(right, 0)}, RegtestChain::key(2),
                             {bsv::TxOutput{5000, RegtestChain::key(3).lockingScript()}});
  auto payments = find({addressOf(3)});
  ASSERT_EQ(payments.size(), 1u);
  // `right` stands before `left` because the search meets the payment's inputs in order, left then
  // right, and the package reverses what was collected to put parents first.
  EXPECT_EQ(membersOf(payments[0].beefHex),
            (std::vector<std::string>{split.txid() + "+", right.txid(), left.txid(), payment.txid()}));
}

// A payment whose lock time is to come is not taken; its inputs are not
// final (sequence 0).
TEST_F(UnminedPaymentFinderTest, LockTimesDecideWhetherAPaymentIsFinal) {
  LogCapture logs;
  // The clock is fixed so that the boundary cases do not depend on when the test runs. The LL
  // suffix keeps the product, 1.8e15, in 64 bits.
  const DateTime now = DateTime::fromMicrosecondsSinceEpoch(1800000000LL * 1000000, true);
  const std::int64_t nowSeconds = 1800000000;
  struct Case {
    const char* name;
    std::int64_t lockTime;
    bool headersStored;
    bool taken;
  };
  // Values below 500,000,000 are block heights, larger ones are times. With best height 5 the next
  // block is 6: a lock of 5 is below it and passes, 6 is not. A time lock must lie more than 7200
  // seconds before the clock, so 7201 passes and exactly 7200 does not.
  const Case cases[] = {
      {"height lock without a best height", 1, false, false},
      {"height lock above the best height", 6, true, false},
      {"height lock at the best height", 5, true, true},
      {"time lock 7201 seconds ago", nowSeconds - 7201, true, true},
      {"time lock 7200 seconds ago", nowSeconds - 7200, true, false},
      {"time lock 7199 seconds ago", nowSeconds - 7199, true, false},
  };
  std::uint32_t wallet = 20;
  std::uint32_t vout = 0;
  // One coin for each of the six cases, so that no locked payment spends what another has spent.
  auto coins = chain.spend({RegtestChain::coinOf(funding, 0)}, RegtestChain::key(2),
                           std::vector<bsv::TxOutput>(6, bsv::TxOutput{1000, RegtestChain::key(2).lockingScript()}));
  chain.mine();  // height 5
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stored headers stay for the later cases, so the case without them has to come first. Its
    // lock of 1 would pass with best height 5; it is refused only because no best height is known.
    if (c.headersStored) storeHeaders();
    bsv::Transaction locked;
    // A sequence below the maximum makes the lock time count; with a final sequence on its only
    // input the transaction would be final whatever its lock time.
    locked.inputs.push_back(bsv::TxInput{RegtestChain::coinOf(coins, vout).outpoint, bsv::Script(), 0});
    locked.outputs.push_back(bsv::TxOutput{900, RegtestChain::key(wallet).lockingScript()});
    locked.lockTime = static_cast<std::uint32_t>(c.lockTime);
    fake.addToMempool(locked);
    auto payments = find({addressOf(wallet)}, [now] { return now; });
    EXPECT_EQ(payments.size(), c.taken ? 1u : 0u);
    if (!c.taken) {
      EXPECT_TRUE(logs.contains(locked.txid() + " is not final yet (lock time to come); not taken as a payment"));
    }
    // Nothing is mined between the cases, so a new address keeps earlier payments out of the next
    // search's result.
    ++wallet;
    ++vout;
  }
}

TEST_F(UnminedPaymentFinderTest, FailuresOfOneAddressOrPaymentAreLoggedAndSkipped) {
  LogCapture logs;
  auto payment = chain.spend({RegtestChain::coinOf(funding, 0)}, RegtestChain::key(2),
                             {bsv::TxOutput{3000, RegtestChain::key(3).lockingScript()}});
  // The scripted 500 meets the first unspent request, which is for address 4 because addresses are
  // asked in the order given. Address 3 must still be searched for the second failure to be
  // reached.
  fake.script(ExplorerRoute::unspent, {ExplorerAnswer::of(500)});
  // The explorer answers the payment's txid with the bytes of `funding`. The finder notices by
  // computing the txid of what it received, so a substituted transaction is not packaged.
  fake.lie(payment.txid(), funding.toHex());
  EXPECT_TRUE(find({addressOf(4), addressOf(3)}).empty());
  EXPECT_TRUE(logs.contains("Unspent outputs of " + addressOf(4) +
                            " not available: DataSourceException: Failed to get UTXOs: 500 (address: " + addressOf(4) +
                            ")"));
  EXPECT_TRUE(logs.contains("Unmined payment " + payment.txid() + " to wallet w1 left for a later scan: Bad state: the "
                            "data source sent " +
                            funding.txid() + " for " + payment.txid()));
}

// The package a finder builds is what the SPV actor accepts as a received
// payment.
class UnminedPackageSpvTest : public SPVRig {};

TEST_F(UnminedPackageSpvTest, APackagePassesTheReceiveCheck) {
  qm::testing::RegtestChain chain;
  FakeBlockExplorer fake(chain);
  auto source = std::make_shared<WhatsOnChainDataSource>(
      "test", std::make_shared<net::HttpClient>(), WhatsOnChainBaseUrls{fake.baseUrl(), fake.baseUrl()});
  chain.mineBlocks(3);
  auto funding = chain.spend({chain.coinbaseCoin(1)}, RegtestChain::key(1),
                             {bsv::TxOutput{100000, RegtestChain::key(2).lockingScript()}});
  chain.mine();
  auto payment = chain.spend({RegtestChain::coinOf(funding, 0)}, RegtestChain::key(2),
                             {bsv::TxOutput{60000, RegtestChain::key(3).lockingScript()}});
  // Called after block 4 is mined, so the header that the funding transaction's proof leads to is
  // among those stored. The import lookup below reads the same storage.
  storeHeaders(chain);
  auto store = storage;
  ImportHeaderLookup lookup = [store](std::int64_t height) { return store->getBlockHeaderByHeight(height); };
  UnminedPaymentFinder finder(source, std::make_shared<TransactionImportService>(source, lookup, true), storage);
  const std::string address = RegtestChain::key(3).address.toString();
  auto payments = run(finder.find("w1", {UnminedSearchAddress{.address = address}}));
  ASSERT_EQ(payments.size(), 1u);
  owned = {address};
  // The package is parsed from its hex again, so this covers the serialised form as well as the
  // choice and order of its transactions.
  const auto answer = receive(payment.txid(), BEEF::parse(hexDecode(payments[0].beefHex)), std::string("w1"));
  EXPECT_TRUE(answer->valid) << answer->validationError.value_or("");
}

}  // namespace
}  // namespace qm::wallet::testing
