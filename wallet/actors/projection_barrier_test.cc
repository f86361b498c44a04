/*
 * Runs the barrier against a real projection and against an actor that never answers, and checks
 * both its result and the exact moment it settles. Each case journals a wallet-created event
 * before the call, some seconds after it or not at all, while the read-model check looks for the
 * same wallet's row. The times are compared for equality, which works because the tests move the
 * loop's clock themselves.
 */
#include "wallet/actors/projection_barrier.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/log/errors.h"
#include "wallet/actors/actors_test_support.h"
#include "wallet/core/wallet_events.h"

namespace qm::wallet::testing {
namespace {

class ProjectionBarrierTest : public ActorsTest {
 protected:
  runtime::EventPtr created(const std::string& walletId) {
    return std::make_shared<WalletCreatedEvent>(walletId,
                                                WalletCreatedFields{.walletName = "n", .rootAddress = "1Root"});
  }
  // Returns after the loop has gone idle, so the running projection has had its turn with the
  // event.
  void journalCreated(const std::string& walletId) {
    run(journal->write("BitcoinWallet_" + walletId, {created(walletId)}));
    idle();
  }
  // Matches on the wallet id as well as the type, so events of other table rows do not end the
  // wait.
  static std::function<bool(const runtime::EventPtr&)> createdFor(std::string walletId) {
    return [walletId](const runtime::EventPtr& e) {
      const auto* c = dynamic_cast<const WalletCreatedEvent*>(e.get());
      return c != nullptr && c->walletId() == walletId;
    };
  }
  std::function<Future<bool>()> walletVisible(std::string walletId, bool throws = false) {
    auto storage = readModel;
    return [storage, walletId, throws]() -> Future<bool> { return visible(storage, walletId, throws); };
  }
  // The values are passed as parameters because a coroutine keeps those in its own frame; captures
  // of a lambda coroutine would be gone once the lambda object is destroyed.
  static Future<bool> visible(std::shared_ptr<ActorsReadModel> storage, std::string walletId,
                              bool throws) {
    if (throws) throw StateError("read model unavailable");
    std::optional<Value> row = co_await storage->getWallet(walletId);
    co_return row.has_value();
  }
};

TEST_F(ProjectionBarrierTest, TheFirstSideToSettleDecides) {
  struct Case {
    const char* name;
    bool appliedBefore;                  // the event is in the read model before the call
    std::optional<int> appliedAfter;     // seconds after the call the event is journaled
    bool checkThrows;
    std::optional<std::string> expected;  // none: applied
    int settlesAfter;                    // seconds
  };
  const Case cases[] = {
      {"applied before the call", true, std::nullopt, false, std::nullopt, 0},
      {"applied five seconds later", false, 5, false, std::nullopt, 5},
      {"never applied", false, std::nullopt, false, std::string("timeout"), 30},
      {"a throwing check leaves it to the projection", false, 7, true, std::nullopt, 7},
      {"a throwing check and no event", false, std::nullopt, true, std::string("timeout"), 30},
  };
  startProjection();
  int row = 0;
  for (const auto& c : cases) {
    // A fresh id for each row, w1 to w5, keeps a wallet made visible by one case from satisfying
    // the next.
    const std::string walletId = "w" + std::to_string(++row);
    if (c.appliedBefore) journalCreated(walletId);
    const Duration start = loop->now();
    Future<std::optional<std::string>> result =
        awaitProjectionApplied(projectionRef, walletVisible(walletId, c.checkThrows), createdFor(walletId));
    // Lets the barrier's questions reach the projection before the clock moves or the event is
    // journaled.
    idle();
    if (c.appliedAfter) {
      advance(Duration::seconds(*c.appliedAfter));
      journalCreated(walletId);
    }
    // Where no event comes, the wait runs on to the projection's own limit, hence 30 in those
    // rows.
    std::optional<std::string> outcome = run(result);
    EXPECT_EQ(outcome, c.expected) << c.name;
    EXPECT_EQ(loop->now() - start, Duration::seconds(c.settlesAfter)) << c.name;
  }
  EXPECT_EQ(row, static_cast<int>(std::size(cases)));
}

TEST_F(ProjectionBarrierTest, AProjectionThatNeverAnswersEndsWithTheAsksTimeOut) {
  auto silent = run(system->spawn("projection-silent", [] {
    return std::make_shared<runtime::testing::ScriptedActor>(
        [](runtime::testing::ScriptedActor&, runtime::MessagePtr) { return makeReadyFuture(); });
  }));
  const Duration start = loop->now();
  Future<std::optional<std::string>> result = awaitProjectionApplied(
      silent, [] { return makeReadyFuture(false); }, [](const runtime::EventPtr&) { return true; });
  // At 31 seconds the info question has already run out at 30, which counts as not yet visible and
  // settles nothing. The await question has a limit of 32, so the barrier is still open.
  advance(Duration::seconds(31));
  EXPECT_FALSE(result.isCompleted());
  std::optional<std::string> outcome = run(result);
  EXPECT_EQ(loop->now() - start, Duration::seconds(32));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, "TimeoutException after 0:00:32.000000: Ask request to actor projection-silent timed out "
                      "after 32000ms (attempt 1)");
}

}  // namespace
}  // namespace qm::wallet::testing
