// The cipher's locks on the loop: operations on one peer run one after
// another in call order, whatever their outcome; different peers interleave;
// session starts from pre-key messages take turns across all peers. Each
// callback completes only when the test says.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/log/errors.h"
#include "relay/double_ratchet/party_for_test.h"

namespace qm::double_ratchet {
namespace {

using crypto::Bytes;
using test::Party;
using Events = std::shared_ptr<std::vector<std::string>>;

// A callback that notes its call and completes with `gate`.
SessionCipher::PlaintextCallback gated(Events events, std::string name, Completer<void> gate) {
  return [events, name, gate](Bytes plaintext) {
    events->push_back(name + ": " + std::string(plaintext.begin(), plaintext.end()));
    return gate.future();
  };
}

class SessionCipherConcurrencyTest : public ::testing::Test {
 protected:
  // `sender` and Bob past their first exchange, so the next message from
  // `sender` is a ratchet message.
  Bytes ratchetMessageFrom(Party& sender) {
    sender.startWith("bob", bob.publish(next++));
    bob.open(sender.id, sender.seal("bob", "start"));
    sender.open("bob", bob.seal(sender.id, "reply"));
    return sender.seal("bob", "from " + sender.id);
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  Party alice{"alice"};
  Party carol{"carol"};
  Party bob{"bob"};
  Events events = std::make_shared<std::vector<std::string>>();
  std::uint32_t next = 1;
};

TEST_F(SessionCipherConcurrencyTest, OnePeerInCallOrderAlsoWhenTheFirstFails) {
  alice.startWith("bob", bob.publish(1, 100));
  const Bytes start = alice.seal("bob", "start");
  Completer<void> first, second;
  const auto one = bob.cipher.decrypt("alice", start, gated(events, "first", first));
  const auto two = bob.cipher.decrypt("alice", start, gated(events, "second", second));
  loop->runUntilIdle();
  EXPECT_EQ(*events, std::vector<std::string>{"first: start"});
  EXPECT_FALSE(two.isCompleted());

  first.completeError(StateError("not recorded"));
  loop->runUntilIdle();
  ASSERT_TRUE(one.hasError());
  EXPECT_EQ(errorText(one.error()), "Bad state: not recorded");
  // The second runs only now, on the session as the failed first left it:
  // nothing, so the same payload starts the session.
  EXPECT_EQ(*events, (std::vector<std::string>{"first: start", "second: start"}));
  EXPECT_FALSE(two.isCompleted());
  second.complete();
  loop->runUntilIdle();
  ASSERT_TRUE(two.isCompleted());
  EXPECT_EQ(two.get(), crypto::toBytes(crypto::textBytes("start")));
  EXPECT_EQ(bob.preKeys->removals, 1);
}

TEST_F(SessionCipherConcurrencyTest, EncryptWaitsForADecryptOfThePeer) {
  const Bytes fromAlice = ratchetMessageFrom(alice);
  Completer<void> gate;
  const auto opened = bob.cipher.decrypt("alice", fromAlice, gated(events, "alice", gate));
  const auto sealed = bob.cipher.encrypt("alice", crypto::toBytes(crypto::textBytes("answer")));
  loop->runUntilIdle();
  EXPECT_FALSE(sealed.isCompleted());
  gate.complete();
  loop->runUntilIdle();
  ASSERT_TRUE(opened.isCompleted());
  ASSERT_TRUE(sealed.isCompleted());
  // Sealed after the decrypt advanced the session: on Bob's new chain.
  EXPECT_EQ(alice.open("bob", sealed.get()), "answer");
}

TEST_F(SessionCipherConcurrencyTest, TwoPeersInterleave) {
  const Bytes fromAlice = ratchetMessageFrom(alice);
  const Bytes fromCarol = ratchetMessageFrom(carol);
  Completer<void> aliceGate, carolGate;
  const auto a = bob.cipher.decrypt("alice", fromAlice, gated(events, "alice", aliceGate));
  const auto c = bob.cipher.decrypt("carol", fromCarol, gated(events, "carol", carolGate));
  loop->runUntilIdle();
  // Both callbacks run while neither has completed.
  EXPECT_EQ(*events, (std::vector<std::string>{"alice: from alice", "carol: from carol"}));
  carolGate.complete();
  loop->runUntilIdle();
  EXPECT_TRUE(c.isCompleted());
  EXPECT_FALSE(a.isCompleted());
  aliceGate.complete();
  loop->runUntilIdle();
  ASSERT_TRUE(a.isCompleted());
  EXPECT_FALSE(a.hasError());
  EXPECT_FALSE(c.hasError());
}

TEST_F(SessionCipherConcurrencyTest, SessionStartsOfTwoPeersTakeTurns) {
  alice.startWith("bob", bob.publish(1, 100));
  carol.startWith("bob", bob.publish(2, 200));
  const Bytes fromAlice = alice.seal("bob", "from alice");
  const Bytes fromCarol = carol.seal("bob", "from carol");
  bob.log->clear();
  Completer<void> aliceGate, carolGate;
  const auto a = bob.cipher.decrypt("alice", fromAlice, gated(events, "alice", aliceGate));
  const auto c = bob.cipher.decrypt("carol", fromCarol, gated(events, "carol", carolGate));
  loop->runUntilIdle();
  EXPECT_EQ(*events, std::vector<std::string>{"alice: from alice"});
  // Carol's start waits for the pre-key lock before it reads a mark.
  auto count = [&](const std::string& entry) { return std::count(bob.log->begin(), bob.log->end(), entry); };
  EXPECT_EQ(count("isBaseKeyUsed 1"), 1);
  EXPECT_EQ(count("isBaseKeyUsed 2"), 0);

  aliceGate.complete();
  loop->runUntilIdle();
  EXPECT_TRUE(a.isCompleted());
  EXPECT_EQ(*events, (std::vector<std::string>{"alice: from alice", "carol: from carol"}));
  const auto aliceDone = std::find(bob.log->begin(), bob.log->end(), "removeOneTimePreKey 100");
  const auto carolStarts = std::find(bob.log->begin(), bob.log->end(), "isBaseKeyUsed 2");
  EXPECT_LT(aliceDone, carolStarts);
  carolGate.complete();
  loop->runUntilIdle();
  ASSERT_TRUE(c.isCompleted());
  EXPECT_FALSE(c.hasError());
  EXPECT_TRUE(bob.preKeys->oneTimePreKeys.empty());
}

}  // namespace
}  // namespace qm::double_ratchet
