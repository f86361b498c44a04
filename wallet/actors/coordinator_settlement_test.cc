// The settlement of a package against the real wallet side
// (coordinator_chain_rig_test_support.h): its ancestors kept by the real
// wallet aggregate and projection. The broadcasts go to a scripted
// "arc-actor" stand-in that only keeps them; the test answers each as the
// ARC actor would, so the order and timing of the answers are exact.

#include <gtest/gtest.h>

#include "wallet/actors/coordinator_chain_rig_test_support.h"
#include "wallet/actors/coordinator_test_support.h"
#include "wallet/chain/arc_messages.h"

namespace qm::wallet::coordinator::coordinator_settlement_test {

using qm::testing::RegtestChain;
using qm::wallet::coordinator::testing::eventsOf;

class CoordinatorSettlementTest : public qm::wallet::coordinator::testing::CoordinatorChainTest {
 protected:
  // `count` unmined transactions, each spending the previous one's first
  // output (the first a fresh coinbase coin); the last is the subject.
  std::vector<bsv::Transaction> unminedChain(int count) {
    std::vector<bsv::Transaction> out;
    qm::testing::RegtestCoin coin = chain.coinbaseCoin(nextCoinbase++);
    std::uint32_t owner = 1;
    std::uint64_t amount = 100000;
    for (int i = 0; i < count; ++i) {
      amount -= 10000;  // what is left pays the fee
      out.push_back(chain.spend({coin}, RegtestChain::key(owner), {bsv::TxOutput{amount, RegtestChain::key(owner + 1).lockingScript()}}));
      coin = RegtestChain::coinOf(out.back(), 0);
      ++owner;
    }
    storeHeaders();
    return out;
  }

  std::shared_ptr<SettleBEEFCommand> settleCommand(const bsv::Transaction& subject) {
    return std::make_shared<SettleBEEFCommand>(SettleBEEFCommandFields{
        .walletId = "w1", .beefHex = hexEncode(chain.beef(subject).serialize()), .txid = subject.txid()});
  }

  // The txids the coordinator asked the stand-in to broadcast, in order.
  std::vector<std::string> broadcasts() const {
    std::vector<std::string> out;
    for (const auto& m : *silent) {
      if (const auto* b = dynamic_cast<const BroadcastTransactionMessage*>(m.get())) out.push_back(b->txid);
    }
    return out;
  }

  void succeed(const std::string& txid) {
    coordinatorRef->tell(std::make_shared<BroadcastSuccessMessage>(txid, "SEEN_ON_NETWORK"));
    settle();
  }
  void fail(const std::string& txid, const std::string& error) {
    coordinatorRef->tell(std::make_shared<BroadcastFailedMessage>(txid, error, std::nullopt, true));
    settle();
  }

  std::vector<std::shared_ptr<const BEEFSettledEvent>> settledFor(const std::string& requestId) const {
    std::vector<std::shared_ptr<const BEEFSettledEvent>> out;
    for (const auto& e : eventsOf<BEEFSettledEvent>(published)) {
      if (e->requestId == requestId) out.push_back(e);
    }
    return out;
  }
};

TEST_F(CoordinatorSettlementTest, ASettlementBroadcastsEveryUnprovenMemberAndCountsTheAnswers) {
  startCoordinator(silentActor("arc-actor-stand-in"));
  const bsv::Transaction proven = payAll({{addressOf("w1"), 5000}}, true);
  const std::vector<bsv::Transaction> three = unminedChain(3);
  const std::vector<bsv::Transaction> two = unminedChain(2);

  struct Case {
    std::string name;
    std::shared_ptr<SettleBEEFCommand> command;
    // Answers given after the start: txid -> error ("" for success); none
    // for silence.
    std::vector<std::pair<std::string, std::string>> answers;
    Duration wait;  // virtual time after the answers
    bool success;
    std::int64_t submitted, skipped, failed;
    std::vector<std::string> failedTxids;
    std::vector<std::string> failureErrors;
    std::optional<std::string> error;
  };
  const std::string t0 = three[0].txid(), t1 = three[1].txid(), t2 = three[2].txid();
  const std::string d0 = two[0].txid(), d1 = two[1].txid();
  const BEEF provenBeef = chain.beef(proven);
  const auto provenCount = static_cast<std::int64_t>(provenBeef.transactions.size());
  const std::vector<Case> cases = {
      {"every member proven", settleCommand(proven), {}, Duration::seconds(0), true, 0, provenCount, 0, {}, {}, std::nullopt},
      {"the second of three fails", settleCommand(three[2]), {{t0, ""}, {t1, "bad input"}, {t2, ""}},
       Duration::seconds(0), false, 2, 1, 1, {t1}, {"bad input"}, "tx " + t1 + ": bad input"},
      {"one of two silent for 60 seconds", settleCommand(two[1]), {{d0, ""}}, Duration::seconds(60), false, 1, 1, 1,
       {d1}, {"settlement timeout (60s)"}, "tx " + d1 + ": settlement timeout (60s)"},
  };
  int ran = 0;
  for (const auto& c : cases) {
    silent->clear();
    coordinatorRef->tell(c.command);
    settle();
    for (const auto& [txid, error] : c.answers) {
      EXPECT_TRUE(settledFor(c.command->requestId).empty()) << c.name;
      if (error.empty()) {
        succeed(txid);
      } else {
        fail(txid, error);
      }
    }
    if (c.wait > Duration::seconds(0)) {
      loop->advance(c.wait);
      settle();
    }
    auto settled = settledFor(c.command->requestId);
    ASSERT_EQ(settled.size(), 1u) << c.name;
    const BEEFSettledEvent& e = *settled[0];
    EXPECT_EQ(e.success, c.success) << c.name;
    EXPECT_EQ(e.txid, c.command->txid) << c.name;
    EXPECT_EQ(e.walletId, "w1") << c.name;
    EXPECT_EQ(e.submittedCount, c.submitted) << c.name;
    EXPECT_EQ(e.skippedCount, c.skipped) << c.name;
    EXPECT_EQ(e.failedCount, c.failed) << c.name;
    EXPECT_EQ(e.failedTxids, c.failedTxids) << c.name;
    EXPECT_EQ(e.failureErrors, c.failureErrors) << c.name;
    EXPECT_EQ(e.error, c.error) << c.name;
    EXPECT_EQ(broadcasts().size(), static_cast<std::size_t>(c.submitted + c.failed)) << c.name;
    EXPECT_FALSE(coordinator->settlementPending(c.command->txid)) << c.name;
    EXPECT_EQ(coordinator->settlementBroadcastCount(), 0u) << c.name;
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(cases.size()));
  // Broadcast in package order: parents first.
  EXPECT_EQ(broadcasts(), (std::vector<std::string>{d0, d1}));

  // The late success of the timed-out broadcast changes nothing.
  const std::size_t before = published.size();
  succeed(d1);
  EXPECT_EQ(published.size(), before);
}

TEST_F(CoordinatorSettlementTest, ADuplicateAndStrayAnswersLeaveTheRunningSettlementAlone) {
  startCoordinator(silentActor("arc-actor-stand-in"));
  const std::vector<bsv::Transaction> one = unminedChain(1);
  auto first = settleCommand(one[0]);
  coordinatorRef->tell(first);
  settle();
  ASSERT_TRUE(coordinator->settlementPending(one[0].txid()));

  auto second = settleCommand(one[0]);
  coordinatorRef->tell(second);
  settle();
  auto refused = settledFor(second->requestId);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_FALSE(refused[0]->success);
  EXPECT_EQ(refused[0]->error, "Settlement already in progress for txid " + one[0].txid());
  EXPECT_TRUE(coordinator->settlementPending(one[0].txid()));

  // Answers about transactions no settlement sent.
  const std::string stray(64, '9');
  const std::size_t before = published.size();
  succeed(stray);
  EXPECT_EQ(published.size(), before);
  fail(stray, "rejected");
  auto failures = eventsOf<BroadcastFailureEvent>(published);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0]->txid, stray);
  EXPECT_EQ(failures[0]->error, "rejected");
  EXPECT_TRUE(settledFor(first->requestId).empty());

  succeed(one[0].txid());
  auto settled = settledFor(first->requestId);
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_TRUE(settled[0]->success);
  EXPECT_EQ(settled[0]->submittedCount, 1);

  // A package that cannot be read.
  auto unreadable = std::make_shared<SettleBEEFCommand>(
      SettleBEEFCommandFields{.walletId = "w1", .beefHex = "zz", .txid = one[0].txid()});
  coordinatorRef->tell(unreadable);
  settle();
  auto parsed = settledFor(unreadable->requestId);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0]->error.value_or("").substr(0, 18), "BEEF parse failed:");
}

TEST_F(CoordinatorSettlementTest, AncestorsTheWalletAlreadyKeptNeedNoWaitForTheReadModel) {
  // A payment to w1 whose parent is unproven, received first: the receive
  // keeps its ancestors in the wallet, so no settlement journals them again
  // or waits for a read model that (below) never answers.
  startCoordinator();
  const std::vector<bsv::Transaction> parent = unminedChain(1);
  const bsv::Transaction payment =
      chain.spend({RegtestChain::coinOf(parent[0], 0)}, RegtestChain::key(2),
                  {bsv::TxOutput{50000, bsv::Address::fromString(addressOf("w1")).lockingScript()}});
  storeHeaders();
  auto received = answer<BEEFValidationResultEvent>(std::make_shared<ValidateBEEFCommand>(
      ValidateBEEFCommandFields{.walletId = "w1", .beef = hexEncode(chain.beef(payment).serialize())}));
  ASSERT_TRUE(received && received->valid) << (received ? received->error.value_or("") : "no reply");
  const std::vector<bsv::Transaction> pair = {parent[0], payment};
  // A stand-in projection that never answers: every wait on it runs out.
  baseConfig.walletProjection = silentActor("silent-projection");
  restartCoordinator(silentActor("arc-actor-stand-in"));
  struct Case {
    std::string name;
    bool waits;
  };
  const std::vector<Case> cases = {
      {"ancestors the receive kept already", false},
      {"the same package settled again", false},
  };
  int ran = 0;
  for (const auto& c : cases) {
    silent->clear();
    auto command = settleCommand(pair[1]);
    const DateTime start = runtime::actorNow();
    coordinatorRef->tell(command);
    loop->runUntil([&] { return broadcasts().size() == 2; }, Duration::seconds(40));
    ASSERT_EQ(broadcasts().size(), 2u) << c.name;
    const Duration waited = runtime::actorNow() - start;
    EXPECT_EQ(waited >= Duration::seconds(30), c.waits) << c.name << ": waited " << waited.inMilliseconds() << " ms";
    succeed(pair[0].txid());
    succeed(pair[1].txid());
    auto settled = settledFor(command->requestId);
    ASSERT_EQ(settled.size(), 1u) << c.name;
    EXPECT_TRUE(settled[0]->success) << c.name;
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(cases.size()));
}

}  // namespace qm::wallet::coordinator::coordinator_settlement_test
