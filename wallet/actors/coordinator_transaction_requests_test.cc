// The coordinator's transaction requests against the real wallet and chain
// side (coordinator_chain_rig_test_support.h).

#include <gtest/gtest.h>

#include "wallet/actors/coordinator_chain_rig_test_support.h"

namespace qm::wallet::coordinator::coordinator_transaction_requests_test {

using qm::testing::RegtestChain;

// The fixture adds nothing to its base. It exists so that these tests run under a suite name of
// their own, while the chain, the processor fake, the coordinator and the helpers come from
// CoordinatorChainTest.
class CoordinatorTransactionTest : public qm::wallet::coordinator::testing::CoordinatorChainTest {};

// Runs a table of imports through one coordinator, so the rows depend on their order: the receive
// key goes from receive-1 for w1 to receive-2 for w2, which shows a count kept across wallets. A
// successful row put between them would shift the later key.
TEST_F(CoordinatorTransactionTest, ImportsAreCheckedByTheSpvActorUnderRunningReceiveKeys) {
  startCoordinator();
  const std::string a1 = addressOf("w1");
  const std::string a2 = addressOf("w2");
  const bsv::Transaction first = pay(a1, 1000, true);
  const bsv::Transaction second = pay(a2, 2500, true);
  // Paid after the two mined payments, because a later block would take this one along and give it
  // the proof that its row must lack.
  const bsv::Transaction unmined = pay(a1, 700, false);

  struct Case {
    std::string name;
    std::string walletId;
    Bytes beef;
    std::vector<Type42Derivation> derivations;
    bool success;
    std::string txid;
    std::string error;  // the start of the error text
    std::int64_t outputs;
    std::string total;
    std::vector<std::string> handed;  // what reached the SPV actor
  };
  // A well-formed package with nothing in it. It gets past the reading that fails on the bytes 1,
  // 2, 3 and is refused for holding no transaction, hence the different error text.
  const Bytes empty = BEEF().serialize();
  // A refused row hands nothing to the SPV actor, so its last column is empty. The txid is still
  // named when the package could be read, as in the unproven and the type-42 rows, and is empty
  // when it could not.
  const std::vector<Case> cases = {
      {"proven, wallet w1", "w1", chain.beef(first).serialize(), {}, true, first.txid(), "", 1, "1000",
       {"receive receive-1 w1"}},
      {"proven, wallet w2: the next key", "w2", chain.beef(second).serialize(), {}, true, second.txid(), "", 1, "2500",
       {"receive receive-2 w2"}},
      {"unproven subject with proven ancestors", "w1", chain.beef(unmined).serialize(), {}, false, unmined.txid(),
       "An import must carry the merkle proof of the transaction it imports, and " + unmined.txid() +
           " has none. A payment from a counterparty is received with ValidateBEEFCommand.",
       0, "", {}},
      {"not a package", "w1", Bytes{1, 2, 3}, {}, false, "", "Failed to parse BEEF: BEEFException: ", 0, "", {}},
      {"a package without transactions", "w1", empty, {}, false, "",
       "Failed to parse BEEF: FormatException: it holds no transaction", 0, "", {}},
      {"type-42 addresses the wallet refuses", "w1", chain.beef(first).serialize(), {foreignDerivation()}, false,
       first.txid(), "The wallet did not record the type-42 addresses: ", 0, "", {}},
  };
  int ran = 0;
  for (const auto& c : cases) {
    // Emptied before the request, so that the handed column lists what this row alone sent and not
    // the messages of the rows before it.
    toSpv->clear();
    auto request = std::make_shared<ImportTransactionCommand>(ImportTransactionCommandFields{
        .walletId = c.walletId, .beef = c.beef, .memo = "memo", .type42Derivations = c.derivations});
    auto reply = answer<TransactionImportedEvent>(request);
    ASSERT_NE(reply, nullptr) << c.name;
    EXPECT_EQ(reply->success, c.success) << c.name << ": " << reply->error.value_or("");
    EXPECT_EQ(reply->walletId, c.walletId) << c.name;
    EXPECT_EQ(reply->txid, c.txid) << c.name;
    // Compares as many characters as the row gives, which leaves the variable tail of a parser or
    // wallet message open. An empty expected text compares nothing, so for such rows the success
    // flag carries the check.
    EXPECT_EQ(reply->error.value_or("").substr(0, c.error.size()), c.error) << c.name;
    EXPECT_EQ(reply->utxosCreated, c.outputs) << c.name;
    EXPECT_EQ(reply->totalValueReceived, c.total) << c.name;
    EXPECT_EQ(handedToSpv(), c.handed) << c.name;
    // The row is read straight after the reply with no waiting step between, so a successful reply
    // has to mean that the read model already shows the transaction for that wallet.
    if (c.success) {
      auto row = run(readModel->getTransaction(c.txid, c.walletId));
      EXPECT_TRUE(row.has_value()) << c.name;
    }
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(cases.size()));
  // Refused and successful imports alike must leave no receive waiting behind them.
  EXPECT_TRUE(coordinator->pendingReceives().empty());
}

// The table shares one coordinator and one processor fake. Submission counts therefore add up over
// the rows, 0, 0, 1, 1, 1, and the validation and receive numbers run on, so rows cannot be moved
// without changing both columns.
TEST_F(CoordinatorTransactionTest, ACounterpartysPaymentIsCheckedRecordedAndSubmittedUnlessMined) {
  startCoordinator();
  const std::string a1 = addressOf("w1");
  // Mined first: a block takes the mempool along.
  const bsv::Transaction mined = pay(a1, 800, true);
  const bsv::Transaction unmined = pay(a1, 1200, false);
  // The letter z is no hex digit, so this text cannot be decoded to bytes at all.
  const std::string unreadable = "00zz";

  struct Case {
    std::string name;
    std::string beefHex;
    std::vector<Type42Derivation> derivations;
    bool valid;
    std::optional<std::string> txid;
    std::string error;  // the start of the error text; "" for none
    bool broadcasted;
    std::optional<std::string> networkStatus;
    std::size_t submissions;  // to the processor, in all so far
    std::vector<std::string> handed;
  };
  // The rows refused over their type-42 addresses use up no number: the first payment that gets
  // through is still beef-validation-1. The unreadable package without derivations does reach the
  // SPV actor and takes beef-validation-3, but no receive follows it.
  const std::vector<Case> cases = {
      {"refused type-42 recording names the txid and never reaches SPV", hexEncode(chain.beef(unmined).serialize()),
       {foreignDerivation()}, false, unmined.txid(), "The wallet did not record the type-42 addresses: ", false,
       std::nullopt, 0, {}},
      {"refused type-42 recording of unreadable hex names no txid", unreadable, {foreignDerivation()}, false,
       std::nullopt, "The wallet did not record the type-42 addresses: ", false, std::nullopt, 0, {}},
      {"unmined payment: validated, recorded and submitted", hexEncode(chain.beef(unmined).serialize()), {}, true,
       unmined.txid(), "", true, "SEEN_ON_NETWORK", 1,
       {"validate beef-validation-1 w1", "receive receive-1 w1"}},
      {"payment mined in its package: never submitted", hexEncode(chain.beef(mined).serialize()), {}, true,
       mined.txid(), "", false, "MINED", 1, {"validate beef-validation-2 w1", "receive receive-2 w1"}},
      {"structurally unreadable package", unreadable, {}, false, std::nullopt, "", false, std::nullopt, 1,
       {"validate beef-validation-3 w1"}},
  };
  int ran = 0;
  for (const auto& c : cases) {
    toSpv->clear();
    auto request = std::make_shared<ValidateBEEFCommand>(ValidateBEEFCommandFields{
        .walletId = "w1", .beef = c.beefHex, .type42Derivations = c.derivations});
    auto reply = answer<BEEFValidationResultEvent>(request);
    ASSERT_NE(reply, nullptr) << c.name;
    EXPECT_EQ(reply->valid, c.valid) << c.name << ": " << reply->error.value_or("");
    EXPECT_EQ(reply->walletId, "w1") << c.name;
    EXPECT_EQ(reply->invoiceId, std::nullopt) << c.name;
    // The row that is invalid and has an empty error text leaves the txid unchecked here and the
    // error unchecked below. What it pins is that the package is invalid, is not submitted and
    // causes no receive.
    if (c.valid || !c.error.empty()) {
      EXPECT_EQ(reply->txid, c.txid) << c.name;
    }
    if (c.error.empty()) {
      if (c.valid) {
        EXPECT_EQ(reply->error, std::nullopt) << c.name;
      }
    } else {
      EXPECT_EQ(reply->error.value_or("").substr(0, c.error.size()), c.error) << c.name;
    }
    EXPECT_EQ(reply->broadcasted, c.broadcasted) << c.name;
    EXPECT_EQ(reply->networkStatus, c.networkStatus) << c.name;
    // The fake is not reset between rows, so the mined payment keeps the count at 1: the one
    // submission is that of the unmined payment before it.
    EXPECT_EQ(fake.submissions().size(), c.submissions) << c.name;
    EXPECT_EQ(handedToSpv(), c.handed) << c.name;
    // Both valid packages pay the wallet through a single output, hence one spendable coin. The
    // ASSERT guards the dereference in the next check.
    if (c.valid) {
      ASSERT_TRUE(reply->spendableUTXOs.has_value()) << c.name;
      EXPECT_EQ(reply->spendableUTXOs->size(), 1u) << c.name;
    }
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(cases.size()));
  EXPECT_TRUE(coordinator->pendingBeefValidations().empty());
  EXPECT_TRUE(coordinator->pendingReceives().empty());
}

// Brings two transactions into w1 by different ways, then exports them. The mined one is imported;
// the unmined one has to come in as a counterparty's payment, since an import without a merkle
// proof is refused.
TEST_F(CoordinatorTransactionTest, ExportsPackTheAncestryAndRefuseAnUnprovenSubjectWhenProofIsRequired) {
  startCoordinator();
  const std::string a1 = addressOf("w1");
  const bsv::Transaction mined = pay(a1, 900, true);
  const bsv::Transaction unmined = pay(a1, 600, false);
  ASSERT_NE(answer<TransactionImportedEvent>(std::make_shared<ImportTransactionCommand>(
                ImportTransactionCommandFields{.walletId = "w1", .beef = chain.beef(mined).serialize()})),
            nullptr);
  ASSERT_NE(answer<BEEFValidationResultEvent>(std::make_shared<ValidateBEEFCommand>(ValidateBEEFCommandFields{
                .walletId = "w1", .beef = hexEncode(chain.beef(unmined).serialize())})),
            nullptr);

  struct Case {
    std::string name;
    std::string walletId;
    std::string txid;
    bool requireProof;
    bool success;
    std::string error;
  };
  // Sixty-four hex digits have the form of a txid, so the refusal comes from the wallet not having
  // the transaction and not from malformed text.
  const std::string unknown(64, 'c');
  const std::vector<Case> cases = {
      {"mined, proof required", "w1", mined.txid(), true, true, ""},
      {"unmined with proven ancestors, no proof required", "w1", unmined.txid(), false, true, ""},
      {"unmined, proof required", "w1", unmined.txid(), true, false,
       "Transaction " + unmined.txid() +
           " has no merkle proof verified on our header chain yet; it can be exported once it is mined and its proof "
           "is held"},
      {"another wallet's transaction", "w2", mined.txid(), false, false,
       "Transaction " + mined.txid() + " is not a transaction of wallet w2"},
      {"unknown txid", "w1", unknown, false, false, "Transaction " + unknown + " is not a transaction of wallet w1"},
  };
  int ran = 0;
  for (const auto& c : cases) {
    auto reply = answer<TransactionExportedEvent>(std::make_shared<ExportTransactionQuery>(
        ExportTransactionQueryFields{.walletId = c.walletId, .txid = c.txid, .requireProof = c.requireProof}));
    ASSERT_NE(reply, nullptr) << c.name;
    EXPECT_EQ(reply->success, c.success) << c.name << ": " << reply->error.value_or("");
    EXPECT_EQ(reply->txid, c.txid) << c.name;
    EXPECT_EQ(reply->walletId, c.walletId) << c.name;
    // The whole text is compared here, unlike the prefix checks of the import table, because these
    // refusals contain nothing that varies beyond the txid and the wallet id.
    EXPECT_EQ(reply->error.value_or(""), c.error) << c.name;
    if (c.success) {
      ASSERT_TRUE(reply->beef.has_value()) << c.name;
      const BEEF beef = BEEF::parse(*reply->beef);
      ASSERT_FALSE(beef.transactions.empty()) << c.name;
      // The exported transaction is the last member of the package, with its ancestors before it.
      EXPECT_EQ(bsv::toHex(beef.txidOfMember(beef.transactions.size() - 1)), c.txid) << c.name;
      // The flag can stand in for "is mined" because the two successful rows pair them: mined with
      // proof required, unmined without. A successful row that breaks this pairing would need a
      // column of its own.
      EXPECT_EQ(beef.carriesProofOf(c.txid), c.requireProof) << c.name;
      EXPECT_TRUE(reply->type42Derivations.empty()) << c.name;
    }
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(cases.size()));
}

// Leaves the start of the coordinator to the loop, since the last row needs one wired to a silent
// ARC actor.
TEST_F(CoordinatorTransactionTest, BroadcastsGoThroughTheArcActorAndAnswerWithItsOutcome) {
  const std::string a1 = addressOf("w1");
  const bsv::Transaction seen = pay(a1, 1000, false);
  const bsv::Transaction rejected = pay(a1, 1000, false);
  // Two payments of the same amount are made, and the scripted refusal is tied to the txid of the
  // second. The first gets the answer the fake gives without a script.
  fake.script(rejected.txid(), {qm::testing::ArcScriptedAnswer::rejected("bad script")});
  // A stand-in ARC actor that never answers, for the time-out.
  auto silentArc = silentActor("silent-arc");

  struct Case {
    std::string name;
    bool silentArc;
    std::string txHex;
    bool success;
    std::string txid;
    std::string error;  // the start of the error text
    std::size_t submissions;
  };
  // The silent row has to stay last: the loop swaps the ARC actor once and never swaps it back.
  // Submissions are cumulative, and the time-out row stays at 2 because its broadcast went to the
  // silent actor and not to the processor.
  const std::vector<Case> cases = {
      {"not a transaction", false, "zz", false, "", "Not a transaction: ", 0},
      {"seen on the network", false, seen.toHex(), true, seen.txid(), "", 1},
      {"rejected by the processor", false, rejected.toHex(), false, rejected.txid(),
       "The broadcast of " + rejected.txid() + " failed: ", 2},
      {"no answer within 120 seconds", true, seen.toHex(), false, seen.txid(),
       "ARC did not answer the broadcast of " + seen.txid() + ": TimeoutException", 2},
  };
  int ran = 0;
  bool silentStarted = false;
  for (const auto& c : cases) {
    if (c.silentArc && !silentStarted) {
      restartCoordinator(silentArc);
      silentStarted = true;
    } else if (!coordinator) {
      startCoordinator();
    }
    auto reply = answer<TransactionBroadcastEvent>(
        std::make_shared<BroadcastTransactionCommand>(BroadcastTransactionCommandFields{.walletId = "w1", .txHex = c.txHex}));
    ASSERT_NE(reply, nullptr) << c.name;
    EXPECT_EQ(reply->success, c.success) << c.name << ": " << reply->error.value_or("");
    EXPECT_EQ(reply->txid, c.txid) << c.name;
    EXPECT_EQ(reply->error.value_or("").substr(0, c.error.size()), c.error) << c.name << ": " << reply->error.value_or("");
    EXPECT_EQ(fake.submissions().size(), c.submissions) << c.name;
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(cases.size()));
  // The one message is the broadcast of the last row, so its failure came from waiting for an
  // answer and not from the request being held back.
  EXPECT_EQ(silent->size(), 1u);
}

// Sends a slow request and then a quick one, and tells from the quick one's reply whether the slow
// handler keeps the mailbox. Both partners are silent, so the slow request can end by time-out
// alone.
TEST_F(CoordinatorTransactionTest, AnExportHoldsTheMailboxWhileABroadcastLetsTheNextMessageIn) {
  startCoordinator();
  const std::string a1 = addressOf("w1");
  const bsv::Transaction mined = pay(a1, 900, true);
  // The import needs partners that answer, so it runs before the restart puts silent ones in their
  // place.
  ASSERT_NE(answer<TransactionImportedEvent>(std::make_shared<ImportTransactionCommand>(
                ImportTransactionCommandFields{.walletId = "w1", .beef = chain.beef(mined).serialize()})),
            nullptr);
  // Stand-ins for the wallet manager and the ARC actor that never answer.
  restartCoordinator(silentActor("silent-arc"), silentActor("silent-manager"));

  struct Case {
    std::string name;
    CoordinatorRequestPtr request;
    bool holds;
  };
  const std::vector<Case> cases = {
      {"export (awaited)",
       std::make_shared<ExportTransactionQuery>(ExportTransactionQueryFields{.walletId = "w1", .txid = mined.txid()}),
       true},
      {"broadcast (not awaited)",
       std::make_shared<BroadcastTransactionCommand>(
           BroadcastTransactionCommandFields{.walletId = "w1", .txHex = mined.toHex()}),
       false},
  };
  int ran = 0;
  for (const auto& c : cases) {
    // The waiters are registered before the messages are told, so no reply can come ahead of them.
    Future<CoordinatorEventPtr> held = coordinator->awaitReply(c.request->requestId);
    // Header sync is not configured, so this one fails as soon as it runs.
    auto follower = std::make_shared<GetHeaderSyncStatusQuery>(GetHeaderSyncStatusQueryFields{}, "follower-" + c.name);
    Future<CoordinatorEventPtr> followed = coordinator->awaitReply(follower->requestId);
    coordinatorRef->tell(c.request);
    coordinatorRef->tell(follower);
    settle();
    EXPECT_FALSE(held.isCompleted()) << c.name;
    // For the export the follower must still be queued; for the broadcast it must have been
    // answered while the broadcast itself is open.
    EXPECT_EQ(followed.isCompleted(), !c.holds) << c.name;
    // One second past the 120-second limit of a broadcast, and enough to end the export's wait as
    // well. Both replies are then in, and the next row starts with a free mailbox.
    loop->advance(Duration::seconds(121));
    settle();
    EXPECT_TRUE(held.isCompleted()) << c.name;
    EXPECT_TRUE(followed.isCompleted()) << c.name;
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(cases.size()));
}

}  // namespace qm::wallet::coordinator::coordinator_transaction_requests_test
