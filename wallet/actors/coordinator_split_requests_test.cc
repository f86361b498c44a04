// The coordinator's split and release requests over the real journal,
// wallet projection, aggregates and wallet manager, on the virtual clock.
// Where a row needs an exact answer of the Benford coordinator, the tap
// answers the split in the manager's place; the end-to-end test runs the
// real Benford coordinator against a scripted "arc-actor".

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitcoin/keys.h"
#include "testing/regtest_chain.h"
#include "wallet/actors/benford_coordinator_actor.h"
#include "wallet/actors/benford_coordinator_messages.h"
#include "wallet/actors/benford_split_transaction.h"
#include "wallet/actors/coordinator_rig_test_support.h"
#include "wallet/actors/wiring_messages.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/chain/deferred_payment_network_result.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_replies.h"

namespace qm::wallet::coordinator {
namespace coordinator_split_requests_test {

using qm::testing::RegtestChain;

// Shared by the scripted ARC quote and the expected fee of the end-to-end test, so a change here
// moves both together.
const FeeRate kSplitRate{50, 1000};

// Adds to the rig what the split and release tests share: picking out the single reply to a
// request, counting splits that reached the manager, and giving a wallet an address and a coin.
class SplitRequestsTest : public qm::wallet::testing::CoordinatorRig {
 protected:
  // Uses EXPECT because a function that returns a value cannot use ASSERT. It gives null when
  // there is no reply or the reply has another type, so callers assert on the result before
  // reading it.
  template <class R>
  std::shared_ptr<const R> onlyReplyTo(const CoordinatorRequestPtr& request) {
    auto replies = repliesTo(request->requestId);
    EXPECT_EQ(replies.size(), 1u) << request->toString();
    return replies.empty() ? nullptr : std::dynamic_pointer_cast<const R>(replies.front());
  }
  // The split commands the coordinator sent the manager.
  std::size_t splitsSent() const {
    std::size_t n = 0;
    for (const auto& m : *toManager) {
      // The manager receives an envelope, so the wallet command inside has to be checked; the
      // envelope type alone would count other commands as well.
      const auto* c = dynamic_cast<const WalletCommandMessage*>(m.get());
      if (c && dynamic_cast<const SplitUTXOsToBenfordCommand*>(c->command.get())) ++n;
    }
    return n;
  }
  // A receive address of the wallet, made through the manager.
  std::string addressOf(const std::string& walletId) {
    // The address comes back through the inbox, which may still hold earlier answers, hence
    // back(). An empty string means that none was generated.
    command(walletId, std::make_shared<wallet::GenerateAddressCommand>(walletId));
    auto generated = inbox.of<AddressGeneratedResponse>();
    return generated.empty() ? std::string() : generated.back()->address;
  }
  // Gives the wallet a confirmed coin of `sats` paying `address`.
  std::string receive(const std::string& walletId, const std::string& address, std::int64_t sats,
                      const std::string& txid) {
    // The locking script is derived from the address, so the two agree. The output index is fixed
    // at 0, which is why the returned key can be built as the txid plus ":0".
    command(walletId, std::make_shared<ReceiveUTXOCommand>(
                          walletId, ReceiveUTXOFields{.txid = txid,
                                                      .vout = 0,
                                                      .satoshis = sats,
                                                      .scriptPubKey = bsv::Address::fromString(address).lockingScript().toHex(),
                                                      .address = address,
                                                      .blockHeight = 1,
                                                      .confirmations = 1,
                                                      .initialStatus = UTXOStatus::available}));
    idle();
    return txid + ":0";
  }
};

// The rows hold one bad value apiece with the other fields in range, so the error text shows which
// check fired. No wallet is created here: the refusal must come before one is needed.
TEST_F(SplitRequestsTest, RefusesABadSplitAtOnceWithoutReachingTheWallet) {
  struct Case {
    std::string name;
    SplitUTXOsCommandFields fields;
    std::string error;
  };
  // Targets 1 and 101 sit just outside the accepted range of 2 to 100; the 0 rows sit just below
  // the smallest accepted coin count and piece size.
  const std::vector<Case> cases = {
      {"target 1", {.walletId = "w1", .targetUtxoCount = 1, .maxUtxosToSplit = 1},
       "Target UTXO count must be at least 2"},
      {"target 101", {.walletId = "w1", .targetUtxoCount = 101, .maxUtxosToSplit = 1},
       "Target UTXO count cannot exceed 100 (transaction size limits)"},
      {"no coin allowed", {.walletId = "w1", .targetUtxoCount = 5, .maxUtxosToSplit = 0},
       "maxUtxosToSplit must be at least 1"},
      {"pieces of nothing", {.walletId = "w1", .targetUtxoCount = 5, .maxUtxosToSplit = 1, .partSats = BigInt(0)},
       "partSats must be positive"},
  };
  startCoordinator();
  for (const auto& c : cases) {
    auto request = std::make_shared<SplitUTXOsCommand>(c.fields);
    send(request);
    const auto reply = onlyReplyTo<UTXOSplitCompleteEvent>(request);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_FALSE(reply->success) << c.name;
    // The whole text is compared: the handler's prefix with the wallet id, then the text of the
    // thrown argument error.
    EXPECT_EQ(reply->error, "Splitting the UTXOs of wallet w1 failed: Invalid argument(s): " + c.error) << c.name;
    EXPECT_EQ(reply->transactionCount, 0) << c.name;
    EXPECT_EQ(reply->newUtxoCount, 0) << c.name;
    EXPECT_EQ(reply->totalFeePaid, BigInt(0)) << c.name;
  }
  // Counted after the loop, so it covers the four rows together.
  EXPECT_EQ(splitsSent(), 0u);
}

// Feeds prepared answers in the manager's place and checks how the handler turns them into the
// completion event: counts and fees are worked out, while the verdict, error text and code pass
// through unchanged.
TEST_F(SplitRequestsTest, ReportsTheBenfordCoordinatorsAnswer) {
  // Builds one outcome; a fee of nullopt stays absent and does not become 0, which the second row
  // depends on.
  auto outcome = [](std::string txid, SplitTransactionStatus status, std::optional<std::int64_t> fee) {
    return SplitTransactionOutcome{.txid = std::move(txid), .source = "aa:0", .status = status,
                                   .networkStatus = std::nullopt, .detail = std::nullopt,
                                   .actualFee = fee ? std::optional<BigInt>(BigInt(*fee)) : std::nullopt};
  };
  struct Case {
    std::string name;
    SplitUTXOsFields answer;
    std::int64_t transactions;
    std::int64_t newCoins;
    std::int64_t fees;
  };
  // In the first row two txids give 2 transactions and the fees give 120 + 80 = 200, leaving out
  // the rejected 50. The 7 new coins are simply the answer's splitCount. The last row has no
  // txids, count or outcomes, so its three numbers are 0.
  const std::vector<Case> cases = {
      {"accepted, queued and rejected: only what went out counts",
       {.error = std::string("t3 was rejected"), .success = false, .walletId = "w1", .splitCount = 7,
        .splits = {outcome("t1", SplitTransactionStatus::accepted, 120), outcome("t2", SplitTransactionStatus::queued, 80),
                   outcome("t3", SplitTransactionStatus::rejected, 50)},
        .txids = std::vector<std::string>{"t1", "t2"}},
       2, 7, 200},
      {"an outcome without a fee counts nothing",
       {.success = true, .walletId = "w1", .splitCount = 3,
        .splits = {outcome("t1", SplitTransactionStatus::accepted, std::nullopt)},
        .txids = std::vector<std::string>{"t1"}},
       1, 3, 0},
      {"a refusal of the checks keeps its code",
       {.error = std::string("ARC's policy fee rate could not be read (x); nothing was split"), .success = false,
        .walletId = "w1", .errorCode = OlvaneErrorCode::feeRateUnavailable},
       0, 0, 0},
  };
  startCoordinator();
  for (const auto& c : cases) {
    // Shared and captured by value, so the script can still hand it out whenever the manager's
    // message arrives.
    auto answer = std::make_shared<SplitUTXOsResponse>(c.answer);
    scriptManager([answer](const runtime::MessagePtr& m) -> std::optional<runtime::MessagePtr> {
      const auto* envelope = dynamic_cast<const WalletCommandMessage*>(m.get());
      // Answers the split command alone; for other messages nullopt leaves them to their normal
      // course.
      if (envelope && dynamic_cast<const SplitUTXOsToBenfordCommand*>(envelope->command.get())) return answer;
      return std::nullopt;
    });
    auto request = std::make_shared<SplitUTXOsCommand>(
        SplitUTXOsCommandFields{.walletId = "w1", .targetUtxoCount = 3, .maxUtxosToSplit = 2});
    send(request);
    const auto reply = onlyReplyTo<UTXOSplitCompleteEvent>(request);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->walletId, "w1") << c.name;
    EXPECT_EQ(reply->transactionCount, c.transactions) << c.name;
    EXPECT_EQ(reply->newUtxoCount, c.newCoins) << c.name;
    EXPECT_EQ(reply->totalFeePaid, BigInt(c.fees)) << c.name;
    // Compared with the row's own answer, so a failed split must keep its text and code without
    // the handler's failure prefix.
    EXPECT_EQ(reply->success, c.answer.success) << c.name;
    EXPECT_EQ(reply->error, c.answer.error) << c.name;
    EXPECT_EQ(reply->errorCode, c.answer.errorCode) << c.name;
  }
}

// Leaves a split unanswered and sends a release behind it. The release must be answered while the
// split is still open, and the split must later end by its time limit.
TEST_F(SplitRequestsTest, ASplitInProgressDoesNotHoldTheCoordinator) {
  startCoordinator();
  // Done with the real manager, since the release below needs an existing wallet to succeed.
  createThroughCoordinator("w1");
  // The split's answer never comes.
  scriptManager([](const runtime::MessagePtr& m) -> std::optional<runtime::MessagePtr> {
    const auto* envelope = dynamic_cast<const WalletCommandMessage*>(m.get());
    if (envelope && dynamic_cast<const SplitUTXOsToBenfordCommand*>(envelope->command.get())) {
      // An empty pointer takes the message and gives no answer, unlike nullopt, which lets it go
      // on to the manager. The release therefore still reaches the real wallet.
      return runtime::MessagePtr();
    }
    return std::nullopt;
  });
  auto split = std::make_shared<SplitUTXOsCommand>(
      SplitUTXOsCommandFields{.walletId = "w1", .targetUtxoCount = 4, .maxUtxosToSplit = 1});
  send(split);
  auto release = std::make_shared<ReleaseUTXOsCommand>(ReleaseUTXOsCommandFields{.walletId = "w1", .reservationId = "r-1"});
  // No time is advanced between the two sends and the checks, so the release cannot have been
  // helped by the split timing out.
  send(release);
  EXPECT_TRUE(repliesTo(split->requestId).empty());
  const auto released = onlyReplyTo<UTXOsReleasedEvent>(release);
  ASSERT_TRUE(released);
  EXPECT_TRUE(released->success) << released->error.value_or("");

  // The two steps pin the limit: still silent at 899 seconds, answered at 899 + 1 = 900. One jump
  // of 900 would also pass with a shorter limit.
  advance(Duration::seconds(899));
  EXPECT_TRUE(repliesTo(split->requestId).empty());
  advance(Duration::seconds(1));
  const auto reply = onlyReplyTo<UTXOSplitCompleteEvent>(split);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->success);
  // rfind with position 0 is a prefix test, so the rest of the timeout's text is left open.
  EXPECT_EQ(reply->error->rfind("Splitting the UTXOs of wallet w1 failed: TimeoutException", 0), 0u) << *reply->error;
}

// Covers the endings of a release that need no waiting: nothing held, a coin really freed, and a
// wallet that does not exist.
TEST_F(SplitRequestsTest, ReleasesAReservationAndWaitsUntilTheReadModelShowsIt) {
  struct Case {
    std::string name;
    std::string walletId;
    bool reserve;
    bool success;
    std::string errorStart;  // "": none
  };
  // The first row gets an empty list of released keys and skips the wait; the second goes through
  // the projection wait; the third fails in the ask, and its expected text is completed with the
  // row number.
  const std::vector<Case> cases = {
      {"a reservation that holds nothing", "w1", false, true, ""},
      {"a reserved coin", "w1", true, true, ""},
      {"an unknown wallet", "nobody", false, false, "Releasing reservation r-"},
  };
  startCoordinator();
  createThroughCoordinator("w1");
  const std::string address = addressOf("w1");
  int n = 0;
  for (const auto& c : cases) {
    // Numbered from 1, so the rows use r-1, r-2 and r-3 and cannot free one another's coins.
    const std::string reservation = "r-" + std::to_string(++n);
    std::string key;
    if (c.reserve) {
      // 63 letters plus one digit make a 64-character txid, the length substr(0, 64) cuts off
      // below. This holds while the row number has a single digit.
      key = receive(c.walletId, address, 5000, std::string(63, 'a') + std::to_string(n));
      command(c.walletId, std::make_shared<ReserveUTXOCommand>(
                              c.walletId, ReserveUTXOFields{.utxoKey = key, .reservedByTxId = reservation, .reason = "test"}));
      // Checks that the coin is reserved before the release. Otherwise the final check for
      // available could pass although nothing had been released.
      const auto row = run(readModel->getUTXO(c.walletId, key.substr(0, 64), 0));
      ASSERT_TRUE(row) << c.name;
      ASSERT_EQ(row->status, UTXOStatus::reserved) << c.name;
    }
    auto request = std::make_shared<ReleaseUTXOsCommand>(
        ReleaseUTXOsCommandFields{.walletId = c.walletId, .reservationId = reservation});
    send(request);  // no clock moves: every row answers without waiting out a limit
    const auto reply = onlyReplyTo<UTXOsReleasedEvent>(request);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->walletId, c.walletId) << c.name;
    EXPECT_EQ(reply->success, c.success) << c.name << ": " << reply->error.value_or("");
    if (c.errorStart.empty()) {
      EXPECT_EQ(reply->error, std::nullopt) << c.name;
    } else {
      ASSERT_TRUE(reply->error) << c.name;
      // For the third row the expected start is "Releasing reservation r-3 failed: "; the cause
      // after it is not compared.
      EXPECT_EQ(reply->error->rfind(c.errorStart + std::to_string(n) + " failed: ", 0), 0u) << *reply->error;
    }
    if (c.reserve) {
      // Read straight after the reply: success promises that the read model already shows the coin
      // as free.
      const auto row = run(readModel->getUTXO(c.walletId, key.substr(0, 64), 0));
      ASSERT_TRUE(row) << c.name;
      EXPECT_EQ(row->status, UTXOStatus::available) << c.name;
    }
  }
}

// Runs a split through the real manager, projection and Benford coordinator; the network alone is
// scripted. It checks the counts, the exact fee, the start notice and the state of the source
// coin.
TEST_F(SplitRequestsTest, SplitsThroughTheBenfordCoordinatorEndToEnd) {
  // A scripted "arc-actor": the policy rate, and every broadcast seen.
  auto arcRef = run(system->spawn("arc-actor", [] {
    return std::make_shared<runtime::testing::ScriptedActor>(
        [](runtime::testing::ScriptedActor& self, runtime::MessagePtr m) {
          if (dynamic_cast<const GetFeeRateMessage*>(m.get())) {
            // The rate goes back to whoever asked; without this answer the split would have no
            // rate to work out its fee.
            self.context().sender()->tell(std::make_shared<FeeRateQuote>(kSplitRate));
          } else if (const auto* b = dynamic_cast<const BroadcastDeferredPaymentMessage*>(m.get())) {
            // Reports success for the same txid and wallet that were sent, so the broadcast counts
            // as having gone out.
            self.context().sender()->tell(std::make_shared<DeferredPaymentNetworkResult>(DeferredPaymentNetworkFields{
                .success = true, .txid = b->txid, .walletId = b->walletId,
                .networkStatus = std::string("SEEN_ON_NETWORK")}));
          }
          return makeReadyFuture();
        });
  }));
  startProjection();
  startManager();
  // Local copies let the spawn lambda capture the read model and manager by value. Both were
  // started above, so the Benford coordinator receives live ones.
  auto storage = readModel;
  auto manager = managerRef;
  // A fixed seed makes the random choices of the split the same in each run.
  auto random = std::make_shared<crypto::SeededRandom>(11);
  auto benford = run(system->spawn(BenfordCoordinatorActor::kActorName, [arcRef, storage, manager, random] {
    return std::make_shared<BenfordCoordinatorActor>(arcRef, storage, manager, random);
  }));
  // The two actors need each other: the Benford coordinator takes the manager at construction, so
  // the manager has to be told about it afterwards, and before the split is sent.
  managerRef->tell(std::make_shared<SetBenfordCoordinatorMessage>(benford));
  // Both fields are filled in before startCoordinator(), so the coordinator starts with them in
  // its configuration.
  config.benfordCoordinator = benford;
  config.arcActor = arcRef;
  startCoordinator();
  createThroughCoordinator("w1");
  const std::string address = addressOf("w1");

  RegtestChain chain;
  chain.mineBlocks(3);
  // The coin is backed by a real transaction paying the wallet's address, and its txid is the one
  // given to receive() below.
  const bsv::Transaction funding = chain.spend({chain.coinbaseCoin(1)}, RegtestChain::key(1),
                                               {bsv::TxOutput{80000, bsv::Address::fromString(address).lockingScript()}});
  chain.mine();
  // The bound includes the tip, so the header of the block mined just above is stored as well.
  for (std::int64_t h = 0; h <= chain.tipHeight(); ++h) run(readModel->storeBlockHeader(chain.at(h).header, h));
  const std::string key = receive("w1", address, 80000, funding.txid());

  // Up to 3 coins may be split, but the wallet holds one, so one transaction with 6 new coins is
  // expected.
  auto request = std::make_shared<SplitUTXOsCommand>(
      SplitUTXOsCommandFields{.walletId = "w1", .targetUtxoCount = 6, .maxUtxosToSplit = 3});
  send(request);
  const auto reply = onlyReplyTo<UTXOSplitCompleteEvent>(request);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->success) << reply->error.value_or("");
  EXPECT_EQ(reply->transactionCount, 1);
  EXPECT_EQ(reply->newUtxoCount, 6);
  // Rebuilds the source coin with its amount, address and script so that splitFee() can give the
  // expected fee for six pieces at the quoted rate.
  BitcoinUtxo coin;
  coin.satoshis = BigInt(80000);
  coin.address = address;
  coin.scriptPubKey = bsv::Address::fromString(address).lockingScript().toHex();
  EXPECT_EQ(reply->totalFeePaid, splitFee(kSplitRate, coin, 6));

  // The coordinator announced itself at its start, so the split's start was
  // published before its completion.
  std::vector<std::shared_ptr<const UTXOSplitStartedEvent>> started;
  // The published list mixes event types; the cast keeps the start notices and leaves out the
  // rest.
  for (const auto& e : published) {
    if (auto s = std::dynamic_pointer_cast<const UTXOSplitStartedEvent>(e)) started.push_back(s);
  }
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]->walletId, "w1");
  // Counts the coins being split, so it is 1 and not the allowed maximum of 3.
  EXPECT_EQ(started[0]->utxoCount, 1);
  EXPECT_EQ(started[0]->targetOutputsPerUtxo, 6);

  // The coin is held by the split.
  const auto row = run(readModel->getUTXO("w1", funding.txid(), 0));
  ASSERT_TRUE(row);
  // Compared with available and not with one exact status: what matters is that the coin cannot be
  // picked again.
  EXPECT_NE(row->status, UTXOStatus::available);
  (void)key;
}

}  // namespace coordinator_split_requests_test
}  // namespace qm::wallet::coordinator
