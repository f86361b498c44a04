// The proof exchange between peers, through the coordinator that owns the
// adapter, against the real wallet and chain side
// (coordinator_chain_rig_test_support.h): transactions imported with and
// without a counterparty, proofs built from the read model, responses
// verified by the real SPV actor (or a silent stand-in for the time limit
// and the stop).

#include <gtest/gtest.h>

#include "wallet/actors/coordinator_chain_rig_test_support.h"
#include "wallet/actors/coordinator_test_support.h"
#include "wallet/actors/proof_p2p_adapter.h"

namespace qm::wallet::coordinator::proof_p2p_adapter_test {

using qm::testing::RegtestChain;
using qm::wallet::coordinator::testing::eventsOf;

class ProofAdapterTest : public qm::wallet::coordinator::testing::CoordinatorChainTest {
 protected:
  // The logger is fetched by name and outlives the fixture, so the destructor takes the level off
  // again; otherwise later tests in the same binary would inherit Level::ALL. While it is set,
  // `logged` can see lines of any level.
  ProofAdapterTest() { Logger::get(ProofP2PAdapter::kLoggerName).setLevel(Level::ALL); }
  ~ProofAdapterTest() override { Logger::get(ProofP2PAdapter::kLoggerName).setLevel(std::nullopt); }

  // A proven payment to w1 imported from `counterparty` (none: unmarked).
  bsv::Transaction imported(std::optional<std::string> counterparty) {
    const bsv::Transaction tx = payAll({{addressOf("w1"), 1200}}, true);
    auto reply = answer<TransactionImportedEvent>(std::make_shared<ImportTransactionCommand>(ImportTransactionCommandFields{
        .walletId = "w1", .beef = chain.beef(tx).serialize(), .fromCounterparty = counterparty}));
    // An EXPECT, since gtest's ASSERT macros can only be used in functions that return void. A
    // failed import therefore shows up here, and the test goes on with a transaction the wallet
    // may not hold.
    EXPECT_TRUE(reply && reply->success);
    return tx;
  }

  // Takes the coordinator's own route for peer messages instead of calling the adapter, and
  // settles before returning, so a test can look at `published` right afterwards.
  void fromPeer(const std::string& peer, const std::string& type, ValueMap payload) {
    coordinatorRef->tell(std::make_shared<P2PMessageReceived>(
        P2PMessageReceivedFields{.senderPeerId = peer, .messageType = type, .payload = std::move(payload)}));
    settle();
  }

  // Without a requestId the key is left out altogether. That is a different input from a key
  // holding something other than text, which makes the adapter drop the message.
  static ValueMap request(const std::optional<std::string>& requestId, const std::string& txid) {
    ValueMapBuilder b;
    if (requestId) b.set("requestId", Value(*requestId));
    b.set("txid", Value(txid));
    return std::move(b).build();
  }

  // Compares the whole message, not a part of it, and only on the adapter's own logger, so a
  // changed word in a log line fails the tests that name it.
  bool logged(const std::string& text) const {
    for (const auto& r : capture.records()) {
      if (r.loggerName == ProofP2PAdapter::kLoggerName && r.message == text) return true;
    }
    return false;
  }

  LogCapture capture;
};

// Both transactions are imported the same way and differ only in the recorded counterparty. The
// refusal of the unmarked one therefore comes from the missing mark and not from a missing proof.
TEST_F(ProofAdapterTest, OnlyTheRecordedCounterpartyIsAnsweredWithAProof) {
  startCoordinator();
  const bsv::Transaction marked = imported("peerA");
  const bsv::Transaction unmarked = imported(std::nullopt);
  // 64 characters that are all hexadecimal digits, so the id passes the shape check and reaches
  // the lookup; it must earn the refusal, not the silence a malformed id gets.
  const std::string unknown(64, 'e');

  struct Case {
    std::string name;
    std::string peer;
    std::optional<std::string> requestId;
    std::string txid;
    bool proof;  // else the fixed refusal
  };
  const std::vector<Case> cases = {
      {"the recorded counterparty", "peerA", "q-1", marked.txid(), true},
      {"the counterparty, without requestId", "peerA", std::nullopt, marked.txid(), true},
      {"another peer", "peerB", "q-2", marked.txid(), false},
      {"an unknown transaction", "peerA", "q-3", unknown, false},
      {"a transaction without counterparty, proven", "peerA", "q-4", unmarked.txid(), false},
  };
  int ran = 0;
  for (const auto& c : cases) {
    // Emptied for each row, because the counts below expect exactly one event of each kind per
    // request.
    published.clear();
    fromPeer(c.peer, "proof_request", request(c.requestId, c.txid));
    auto sent = eventsOf<P2PMessageToSendEvent>(published);
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0]->peerId, c.peer) << c.name;
    EXPECT_EQ(sent[0]->messageType, "proof_response") << c.name;
    const ValueMap& answer = sent[0]->payload;
    // The answer echoes the requestId when there was one and must not invent the key when there
    // was none.
    const Value* echoed = answer.find("requestId");
    if (c.requestId) {
      ASSERT_NE(echoed, nullptr) << c.name;
      EXPECT_EQ(echoed->asText(), *c.requestId) << c.name;
    } else {
      EXPECT_EQ(echoed, nullptr) << c.name;
    }
    ASSERT_NE(answer.find("txid"), nullptr) << c.name;
    EXPECT_EQ(answer.find("txid")->asText(), c.txid) << c.name;
    // Exactly one of the two keys may be present: "beefHex" with a proof, "error" with a refusal.
    const Value* beefHex = answer.find("beefHex");
    const Value* error = answer.find("error");
    if (c.proof) {
      ASSERT_NE(beefHex, nullptr) << c.name;
      EXPECT_EQ(error, nullptr) << c.name;
      // The package parses and proves the transaction against the stored header.
      const BEEF beef = BEEF::parse(hexDecode(beefHex->asText()));
      EXPECT_TRUE(beef.carriesProofOf(c.txid)) << c.name;
      // The row supplies the height and the height supplies the stored header, so the package is
      // checked against the wallet's own chain data and not against anything the package says
      // about itself.
      auto row = run(readModel->getTransaction(c.txid, "w1"));
      ASSERT_TRUE(row && row->blockHeight) << c.name;
      auto header = run(readModel->getBlockHeaderByHeight(*row->blockHeight));
      ASSERT_TRUE(header) << c.name;
      EXPECT_TRUE(run(beef.validateTransactionWithBlockHeader(hexDecode(c.txid), *header))) << c.name;
    } else {
      EXPECT_EQ(beefHex, nullptr) << c.name;
      ASSERT_NE(error, nullptr) << c.name;
      // Spelled out instead of using kRefusal: peers see this text, so a change of the constant
      // has to fail here.
      EXPECT_EQ(error->asText(), "no proof available for this transaction") << c.name;
    }
    // The request is announced inside the wallet in refused cases too; only the answer to the peer
    // differs.
    EXPECT_EQ(eventsOf<AncestorProofRequestReceivedEvent>(published).size(), 1u) << c.name;
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(cases.size()));
}

// The second row has the right length, 63 + 1 = 64, and fails on the "g" alone; the first and the
// last fail on length alone, one digit short and one over.
TEST_F(ProofAdapterTest, AMalformedTxidIsAnsweredWithNothing) {
  startCoordinator();
  struct Case {
    std::string name;
    std::string type;
    Value txid;
  };
  const std::vector<Case> cases = {
      {"63 digits", "proof_request", Value(std::string(63, 'a'))},
      {"not hexadecimal", "proof_request", Value(std::string(63, 'a') + "g")},
      {"not text", "proof_request", Value(std::int64_t{7})},
      {"a response with 65 digits", "proof_response", Value(std::string(65, 'a'))},
  };
  int ran = 0;
  for (const auto& c : cases) {
    published.clear();
    ValueMapBuilder b;
    // A well-formed requestId leaves the txid as the only reason to drop the message.
    b.set("requestId", Value(std::string("q")));
    b.set("txid", c.txid);
    fromPeer("peerA", c.type, std::move(b).build());
    // Nothing at all is published: neither an answer to the peer nor the event that announces a
    // request.
    EXPECT_TRUE(published.empty()) << c.name;
    EXPECT_TRUE(logged(c.type + " from peerA names no transaction")) << c.name;
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(cases.size()));
}

TEST_F(ProofAdapterTest, AResponseIsVerifiedOnlyWhenItComesFromTheRecordedCounterparty) {
  startCoordinator();
  const bsv::Transaction marked = imported("peerA");
  const std::string hex = hexEncode(chain.beef(marked).serialize());
  struct Case {
    std::string name;
    std::string peer;
    bool verified;
  };
  const std::vector<Case> cases = {
      {"another peer: not verified", "peerB", false},
      {"the counterparty: verified by the SPV actor", "peerA", true},
  };
  int ran = 0;
  for (const auto& c : cases) {
    published.clear();
    // Drops what the import and the previous row sent to the SPV actor, so that the count below
    // covers this response only.
    toSpv->clear();
    ValueMapBuilder b;
    b.set("txid", Value(marked.txid()));
    b.set("beefHex", Value(hex));
    fromPeer(c.peer, "proof_response", std::move(b).build());
    // The limit lies one second beyond the adapter's 60-second wait, so a receive that timed out
    // would still end the loop with its event.
    loop->runUntil([&] { return !eventsOf<AncestorProofResponseEvent>(published).empty(); }, Duration::seconds(61));
    std::size_t receives = 0;
    for (const auto& m : *toSpv) {
      const auto* r = dynamic_cast<const ReceiveTransactionMessage*>(m.get());
      // The prefix marks the receives this adapter asked for and keeps other traffic to the SPV
      // actor out of the count.
      if (r != nullptr && r->requestId && r->requestId->starts_with("proof-recv-")) {
        ++receives;
        EXPECT_EQ(r->fromCounterparty, "peerA") << c.name;
        // The response names no wallet, so "w1" can only come from what the wallet recorded at
        // import.
        EXPECT_EQ(r->walletId, "w1") << c.name;
      }
    }
    EXPECT_EQ(receives, c.verified ? 1u : 0u) << c.name;
    // The event is published for the unverified response as well, so it alone does not say that a
    // proof was accepted.
    EXPECT_EQ(eventsOf<AncestorProofResponseEvent>(published).size(), 1u) << c.name;
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(cases.size()));
}

TEST_F(ProofAdapterTest, ASilentReceivePathIsGivenUpAfterSixtySecondsAndAStopFailsTheWait) {
  startCoordinator();
  const bsv::Transaction marked = imported("peerA");
  const std::string hex = hexEncode(chain.beef(marked).serialize());
  ValueMapBuilder b;
  b.set("txid", Value(marked.txid()));
  b.set("beefHex", Value(hex));
  const ValueMap response = std::move(b).build();
  // From here on a stand-in SPV actor that never answers.
  baseConfig.spvActor = silentActor("silent-spv");
  // The transaction was imported before the restart; the new coordinator must still find its
  // counterparty, or the response would be turned away without any wait.
  restartCoordinator(arc);

  fromPeer("peerA", "proof_response", response);
  EXPECT_TRUE(eventsOf<AncestorProofResponseEvent>(published).empty());
  // Probes both sides of the limit: nothing after 59 seconds, the event after 59 + 1 = 60.
  loop->advance(Duration::seconds(59));
  settle();
  EXPECT_TRUE(eventsOf<AncestorProofResponseEvent>(published).empty());
  loop->advance(Duration::seconds(1));
  settle();
  EXPECT_EQ(eventsOf<AncestorProofResponseEvent>(published).size(), 1u);
  EXPECT_TRUE(logged("Taking in a proof_response for " + marked.txid() +
                     " failed: TimeoutException: the receive path did not answer for " + marked.txid()));

  // A stop while the SPV actor is still silent fails the wait.
  published.clear();
  fromPeer("peerA", "proof_response", response);
  // The clock is not advanced after this second response, so its wait can end only through the
  // stop and not through the time limit.
  run(system->stop(coordinatorRef));
  idle();
  EXPECT_TRUE(logged("Taking in a proof_response for " + marked.txid() +
                     " failed: Bad state: the coordinator stopped before the receive path answered"));
}

}  // namespace qm::wallet::coordinator::proof_p2p_adapter_test
