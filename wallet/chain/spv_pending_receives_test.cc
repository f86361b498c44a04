// Receives parked until their block headers are held, and their replay, over
// both read-model back ends.

#include <gtest/gtest.h>

#include "platform/log/logger.h"
#include "wallet/chain/spv_proof_test_support.h"

namespace qm::wallet::testing {
namespace {

using qm::testing::RegtestChain;

// Block 4 holds a funding transaction with `count` outputs to key 2; each
// subject spends one of them to key 3 and is not mined. The header at 4 is
// what every subject's package needs.
struct Funded {
  RegtestChain chain;
  bsv::Transaction funding;
  std::vector<bsv::Transaction> subjects;
  // Three blocks and then the one with the funding transaction put it at height 4. Each output of
  // 10000 is spent into one of 9000, leaving 1000 as the fee.
  explicit Funded(std::size_t count) {
    chain.mineBlocks(3);
    std::vector<bsv::TxOutput> outputs(count, bsv::TxOutput{10000, RegtestChain::key(2).lockingScript()});
    funding = chain.spend({chain.coinbaseCoin(1)}, RegtestChain::key(1), outputs);
    chain.mine();
    for (std::size_t i = 0; i < count; ++i) {
      subjects.push_back(chain.spend({RegtestChain::coinOf(funding, static_cast<std::uint32_t>(i))},
                                     RegtestChain::key(2),
                                     {bsv::TxOutput{9000, RegtestChain::key(3).lockingScript()}}));
    }
  }
  // The index ties things together: receive(3) delivers the spend of output 3 with the memo "for
  // 3", so an answer can be traced to its subject.
  std::shared_ptr<const ReceiveTransactionMessage> receive(std::size_t i,
                                                           std::optional<std::string> walletId = "w1",
                                                           std::optional<std::string> requestId = "r") const {
    return std::make_shared<const ReceiveTransactionMessage>(ReceiveTransactionFields{
        .txid = subjects[i].txid(),
        .beef = std::make_shared<const BEEF>(chain.beef(subjects[i])),
        .fromCounterparty = "peer",
        .walletId = std::move(walletId),
        .requestId = std::move(requestId),
        .memo = "for " + std::to_string(i)});
  }
};

template <class B>
class SPVPendingReceivesTest : public ProofRig<B> {
 protected:
  // A requester that records the results it is told.
  std::shared_ptr<runtime::LocalActorRef> requester(const std::string& name) {
    auto self = this;
    return this->spawn(name, [self, name] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [self, name](runtime::testing::ScriptedActor&, runtime::MessagePtr m) {
            if (auto r = std::dynamic_pointer_cast<const SPVValidationResult>(m)) self->told[name].push_back(r);
            return makeReadyFuture();
          });
    });
  }
  // Reads page by page with the same cursor as the actor, until a page is short: 100 rows come as
  // 64 and then 36.
  std::vector<PendingReceive> waitingUpTo(std::int64_t height) {
    std::vector<PendingReceive> all;
    std::optional<PendingReceiveCursor> cursor;
    while (true) {
      auto page = this->run(this->storage->getPendingReceivesUpToHeight(height, cursor, 64));
      all.insert(all.end(), page.begin(), page.end());
      if (page.size() < 64) return all;
      cursor = PendingReceiveCursor{.createdAt = page.back().createdAt, .txid = page.back().txid};
    }
  }
  // Leaves out the answers that merely say a receive is waiting, so a receive parked once and then
  // settled counts as one.
  std::size_t finalResults() const {
    return static_cast<std::size_t>(std::count_if(this->results.begin(), this->results.end(),
                                                  [](const auto& r) { return !r->awaitingHeader; }));
  }

  // Reading with [] creates an empty list, so a name that was told nothing has size 0.
  std::map<std::string, std::vector<SPVValidationResultPtr>> told;
};

TYPED_TEST_SUITE(SPVPendingReceivesTest, ProofBackends, ProofBackendNames);

TYPED_TEST(SPVPendingReceivesTest, AParkedReceiveIsStoredAndAnsweredAgainWhenItsHeaderArrives) {
  const Funded f(1);
  this->owned = {RegtestChain::key(3).address.toString()};
  // Headers 0 to 3 are held and the one at 4 is missing, which is what makes the receive park.
  this->storeHeaders(f.chain, 0, 3);
  this->startSpv();
  auto coordinator = this->requester("wallet-coordinator");
  this->tell(std::make_shared<SetCoordinatorForSPVMessage>(coordinator));
  auto asker = this->requester("asker");
  this->tell(f.receive(0), asker);

  ASSERT_EQ(this->told["asker"].size(), 1u);
  const auto& first = *this->told["asker"][0];
  EXPECT_FALSE(first.valid);
  EXPECT_TRUE(first.awaitingHeader);
  EXPECT_EQ(first.requestId, "r");
  EXPECT_EQ(first.memo, "for 0");
  // The waiting answer goes to the wallet manager and the asker, but not to the coordinator.
  ASSERT_EQ(this->results.size(), 1u);
  EXPECT_TRUE(this->told["wallet-coordinator"].empty());
  // Height 10 lies above the needed 4, so the listing shows each row still parked, whatever the
  // tip is.
  auto rows = this->waitingUpTo(10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].walletId, "w1");
  EXPECT_EQ(rows[0].txid, f.subjects[0].txid());
  EXPECT_EQ(rows[0].neededHeight, 4);
  EXPECT_EQ(rows[0].memo, "for 0");
  EXPECT_EQ(rows[0].fromCounterparty, "peer");

  // A header below the one it needs replays nothing.
  this->headerStored(f.chain, 3, false);
  EXPECT_EQ(this->told["asker"].size(), 1u);

  LogCapture log;
  this->headerStored(f.chain, 4);
  EXPECT_TRUE(log.contains("The block headers the retained receive of " + f.subjects[0].txid() +
                           " needs are held: retrying it"));
  // The second answer reaches the asker through the reference kept while the receive was parked;
  // the memo comes back from the stored row.
  ASSERT_EQ(this->told["asker"].size(), 2u);
  const auto& final = *this->told["asker"][1];
  EXPECT_TRUE(final.valid) << final.validationError.value_or("");
  EXPECT_FALSE(final.awaitingHeader);
  // The subject pays key 3, whose address was put in owned above, so its single output counts as
  // spendable.
  EXPECT_EQ(final.spendableUTXOs.size(), 1u);
  EXPECT_EQ(final.memo, "for 0");
  EXPECT_EQ(this->results.size(), 2u);
  EXPECT_TRUE(this->told["wallet-coordinator"].empty()) << "the requester is known";
  EXPECT_TRUE(this->waitingUpTo(10).empty());
  // Settled: a later header replays it no more.
  this->headerStored(f.chain, 4, false);
  EXPECT_EQ(this->results.size(), 2u);
}

// One requester more than the limit of 64. Losing its place costs the oldest caller its direct
// answer, not the replay of its receive.
TYPED_TEST(SPVPendingReceivesTest, The65thRequesterPushesOutTheOldestWhoseReceiveIsStillReplayed) {
  const Funded f(65);
  this->storeHeaders(f.chain, 0, 3);
  this->startSpv();
  auto coordinator = this->requester("wallet-coordinator");
  this->tell(std::make_shared<SetCoordinatorForSPVMessage>(coordinator));
  LogCapture log;
  for (std::size_t i = 0; i < 65; ++i) {
    this->tell(f.receive(i), this->requester("asker-" + std::to_string(i)));
    this->loop->advance(Duration::seconds(1));  // stored oldest first in this order
  }
  EXPECT_TRUE(log.contains("More than 64 receives are waiting for block headers; the caller that delivered w1|" +
                           f.subjects[0].txid() + " is no longer told its outcome directly"));
  // Exactly one is pushed out: the second oldest caller keeps its place.
  EXPECT_FALSE(log.contains("the caller that delivered w1|" + f.subjects[1].txid()));
  // One header event replays at most 64 rows, oldest first, so subject 0 is in this batch and
  // subject 64 waits for the next event.
  this->headerStored(f.chain, 4);  // 64 replayed
  this->headerStored(f.chain, 4, false);  // the last one
  EXPECT_EQ(this->finalResults(), 65u);
  EXPECT_EQ(this->told["asker-0"].size(), 1u) << "only the first answer";
  // The other 64 askers hear twice: that their receive is waiting, and how it ended.
  for (std::size_t i = 1; i < 65; ++i) EXPECT_EQ(this->told["asker-" + std::to_string(i)].size(), 2u) << i;
  // Its outcome, with no requester left to hear it, goes to the coordinator.
  ASSERT_EQ(this->told["wallet-coordinator"].size(), 1u);
  EXPECT_EQ(this->told["wallet-coordinator"][0]->txid, f.subjects[0].txid());
  EXPECT_TRUE(this->waitingUpTo(10).empty());
}

// More rows than one pass takes, all ready at once: 64 settle with the header and the remaining 36
// need another trigger.
TYPED_TEST(SPVPendingReceivesTest, AHundredHeldRowsAreReplayed64ThenTheRest) {
  const Funded f(100);
  this->storeHeaders(f.chain, 0, 3);
  this->startSpv();
  // No asker is passed, and the waiting answers are not final, so the count below stays 0.
  for (std::size_t i = 0; i < 100; ++i) this->tell(f.receive(i));
  ASSERT_EQ(this->waitingUpTo(10).size(), 100u);
  EXPECT_EQ(this->finalResults(), 0u);
  this->headerStored(f.chain, 4);
  EXPECT_EQ(this->finalResults(), 64u);
  EXPECT_EQ(this->waitingUpTo(10).size(), 36u);
  // A backfill message starts another pass. It names heights 1 to 2 while the rows need 4: the
  // pass goes by the tip, not by the range in the message.
  this->tell(std::make_shared<BlockHeadersBackfilledMessage>(1, 2));
  EXPECT_EQ(this->finalResults(), 100u);
  EXPECT_TRUE(this->waitingUpTo(10).empty());
}

TYPED_TEST(SPVPendingReceivesTest, AReceiveWithoutWalletIsParkedUnderTheBareTxidAndReplayedAfterARestart) {
  const Funded f(2);
  this->owned = {RegtestChain::key(3).address.toString()};
  this->storeHeaders(f.chain, 0, 3);
  this->startSpv();
  // Sent without a wallet id, so the row holds an empty one; the second receive keeps "w1" for
  // comparison.
  this->tell(f.receive(0, std::nullopt, std::nullopt));
  this->tell(f.receive(1));
  auto rows = this->waitingUpTo(10);
  ASSERT_EQ(rows.size(), 2u);
  const auto bare = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.txid == f.subjects[0].txid(); });
  ASSERT_NE(bare, rows.end());
  EXPECT_EQ(bare->walletId, "");

  // A new actor over the same store: its start knows the height, and the
  // coordinator's reference replays what its headers allow.
  this->storeHeaders(f.chain, 4, 4);
  // Drops the two waiting answers of the first actor, so that what follows counts the new actor's
  // alone.
  this->results.clear();
  this->startSpv(true, "spv-actor-restarted");
  EXPECT_TRUE(this->results.empty()) << "nothing replays before the coordinator is known";
  auto coordinator = this->requester("wallet-coordinator");
  this->tell(std::make_shared<SetCoordinatorForSPVMessage>(coordinator));
  // The new actor has no requesters in memory, so both final answers fall to the coordinator.
  ASSERT_EQ(this->told["wallet-coordinator"].size(), 2u);
  for (const auto& r : this->told["wallet-coordinator"]) {
    EXPECT_FALSE(r->awaitingHeader);
    // The second receive was sent with request id "r", but a row does not store it, so the
    // replayed answer has none.
    EXPECT_EQ(r->requestId, std::nullopt);
    if (r->txid == f.subjects[0].txid()) {
      // The empty wallet id in the row must come back as no wallet, not as a wallet named "".
      EXPECT_EQ(r->targetWalletId, std::nullopt);
    } else {
      EXPECT_EQ(r->targetWalletId, "w1");
      EXPECT_TRUE(r->valid) << r->validationError.value_or("");
    }
  }
  EXPECT_EQ(this->results.size(), 2u);
  EXPECT_TRUE(this->waitingUpTo(10).empty());
}

TYPED_TEST(SPVPendingReceivesTest, AParkThatCannotBeStoredIsKeptInMemoryAndReplayed) {
  const Funded f(1);
  this->storeHeaders(f.chain, 0, 3);
  this->startSpv();
  // Makes the write of the parked row fail, so the receive lives on in the actor's memory alone.
  this->storage->failPendingStores = true;
  auto asker = this->requester("asker");
  LogCapture log;
  this->tell(f.receive(0), asker);
  EXPECT_TRUE(log.contains("The receive of " + f.subjects[0].txid() +
                           " waiting for the header at height 4 could not be stored: it is retried only while this "
                           "process lives"));
  // With no row in storage, the second answer below can come just from the park in memory.
  EXPECT_TRUE(this->waitingUpTo(10).empty());
  this->headerStored(f.chain, 4);
  EXPECT_TRUE(log.contains("The block headers the receive of " + f.subjects[0].txid() +
                           " that could not be stored needs are held: retrying it"));
  // The asker kept with the park hears the waiting answer first and the final one after the header
  // at 4.
  ASSERT_EQ(this->told["asker"].size(), 2u);
  EXPECT_FALSE(this->told["asker"][1]->awaitingHeader);
}

}  // namespace
}  // namespace qm::wallet::testing
