/*
 * Tests the proof path from both ends: the merkle-proof client alone against a local proof
 * service, and the actor with a test chain, stored headers and recorded commands. Most actor tests
 * mine a payment, hand its path over through the probe, let the loop settle and compare the
 * confirm commands. Headers can be held back to make a proof wait. Time is moved by hand on the
 * loop, so windows and intervals are checked without real waiting, and the order of advance,
 * settle and probe calls is part of each test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/value/hex.h"
#include "wallet/chain/arc_follow_up_test_support.h"
#include "wallet/chain/teranode_merkle_proof_source.h"

namespace qm::wallet::testing {
namespace {

using ::testing::UnorderedElementsAre;

// Builds payments, their paths and the confirm text expected for them, all from the same test
// chain. A command matches only if it carries the height and the block hash of that chain.
class ArcProofTest : public ArcFollowUpTest {
 protected:
  // A payment mined alone in a new block whose header is stored unless told.
  bsv::Transaction minedPayment(std::int64_t coinbaseHeight, bool storeHeader = true) {
    // Tests that need several payments at once pass different coinbase heights. The payment's
    // block becomes the tip, which is why the tests can take chain.tipHeight() as its height right
    // afterwards.
    bsv::Transaction tx = pay(coinbaseHeight);
    mine({tx}, storeHeader);
    return tx;
  }
  std::string pathOf(const bsv::Transaction& tx) const { return chain.bump(tx.txid()).toHex(); }
  std::string confirmLine(const std::string& wallet, const bsv::Transaction& tx) const {
    const auto height = *chain.minedHeight(tx.txid());
    return wallet + " confirm " + id(tx) + " at " + std::to_string(height) + " " + chain.at(height).hash.substr(0, 8);
  }
};

TEST_F(ArcProofTest, MerkleProofServiceAnswersOnlyWholeBytesOfHex) {
  struct Row {
    const char* name;
    int status;
    std::string body;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"upper case is lowered", 200, "ABCDEF01", "abcdef01"},
      {"surrounding space is trimmed", 200, "  0a0b\r\n", "0a0b"},
      {"odd number of digits", 200, "abc", std::nullopt},
      {"other characters", 200, "0g00", std::nullopt},
      {"hex with a prefix", 200, "0x00", std::nullopt},
      {"empty body", 200, "", std::nullopt},
      {"not found", 404, "", std::nullopt},
      {"server error with hex body", 500, "00", std::nullopt},
  };
  LogCapture logs;
  TeranodeMerkleProofSource source(proofService.baseUrl());
  std::size_t ran = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Each row gets its own txid: 63 times 'a' and the row's index as a digit, so row 3 ends in
    // '3'. This stays a valid hex id for at most ten rows; an eleventh would end in ':' and be
    // refused before any request is sent.
    const std::string txid = std::string(63, 'a') + static_cast<char>('0' + i);
    proofService.answer(txid, MerkleProofAnswer{rows[i].status, rows[i].body});
    EXPECT_EQ(run(source.merkleProofHex(txid)), rows[i].expected) << rows[i].name;
    ++ran;
  }
  EXPECT_EQ(ran, rows.size());
  EXPECT_TRUE(logs.contains("is not hex; ignored"));
}

TEST_F(ArcProofTest, MerkleProofServiceIsAskedOnlyAboutATxidOf64HexDigits) {
  TeranodeMerkleProofSource source(proofService.baseUrl());
  // The id with the dots has 12 + 52 = 64 characters, so its length is right and only the digit
  // test can turn it away. The one ending in %2F has 65.
  for (const std::string& bad : {std::string("abc"), std::string(65, 'a'), std::string(63, 'a') + "g",
                                std::string("../../admin/") + std::string(52, 'a'), std::string(62, 'a') + "%2F",
                                std::string()}) {
    EXPECT_EQ(run(source.merkleProofHex(bad)), std::nullopt) << bad;
  }
  // An empty result alone would not do, as a missing proof gives the same; the ids must not have
  // reached the service at all.
  EXPECT_TRUE(proofService.requests().empty());
  auto tx = minedPayment(1);
  std::string upper = tx.txid();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(run(source.merkleProofHex(tx.txid())).has_value());
  EXPECT_EQ(proofService.requests().size(), 1u);
  EXPECT_EQ(proofService.requests()[0].target, "/merkle_proof/" + tx.txid() + "/hex");
  // Upper case digits are valid as well. Only the request count is compared here, not the answer.
  run(source.merkleProofHex(upper));
  EXPECT_EQ(proofService.requests().size(), 2u);
}

// Just one slash is cut: two at the end leave one, and an empty address stays empty.
TEST_F(ArcProofTest, BaseUrlLosesOneTrailingSlash) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"https://proofs.example/api", "https://proofs.example/api"},
      {"https://proofs.example/api/", "https://proofs.example/api"},
      {"https://proofs.example/api//", "https://proofs.example/api/"},
      {"", ""},
  };
  for (const auto& [given, kept] : rows) EXPECT_EQ(TeranodeMerkleProofSource(given).baseUrl(), kept) << given;
}

TEST_F(ArcProofTest, MerkleProofServiceIsGivenUpAfterTwentySeconds) {
  TeranodeMerkleProofSource source(proofService.baseUrl());
  proofService.hold();
  auto asked = source.merkleProofHex(std::string(64, 'b'));
  // The clock is moved only after the request has reached the service, so that the twenty seconds
  // are spent waiting for its answer.
  loop->runUntil([&] { return proofService.requests().size() == 1; });
  loop->advance(Duration::seconds(19));
  EXPECT_FALSE(asked.isCompleted());
  loop->advance(Duration::seconds(1));
  ASSERT_TRUE(asked.isCompleted());
  // Giving up is an error, not an empty answer, so a caller can tell a silent service from one
  // that has no proof.
  EXPECT_TRUE(asked.hasError());
  // Lets the held request finish before the service and the loop are torn down.
  proofService.release();
  loop->runUntilIdle();
}

// Goes through the whole report, so it covers how a list of paths is reduced to one: no list, an
// empty list, an empty path and two paths all count as no path, even when the two are equal and
// valid.
TEST_F(ArcProofTest, MinedReportWithoutOneUsablePathConfirmsNothing) {
  start();
  LogCapture logs;
  auto tx = minedPayment(1);
  ArcSubmitResponse answer;
  answer.txid = tx.txid();
  answer.txStatus = ArcTransactionStatus::mined;
  answer.blockHeight = chain.tipHeight();
  const std::vector<std::optional<std::vector<std::string>>> paths = {
      std::nullopt, std::vector<std::string>{}, std::vector<std::string>{""},
      std::vector<std::string>{pathOf(tx), pathOf(tx)}};
  for (const auto& path : paths) {
    answer.merklePath = path;
    EXPECT_EQ(run(probe->minedReport(tx.txid(), "w1", answer)), std::nullopt);
  }
  settle();
  EXPECT_TRUE(commands->empty());
  EXPECT_TRUE(logs.contains("ARC reports " + tx.txid() +
                            " MINED without a merklePath; not confirming until a proof is available"));
  // The same report with exactly one path confirms, which shows that the paths alone held the
  // earlier ones back.
  answer.merklePath = std::vector<std::string>{pathOf(tx)};
  EXPECT_EQ(run(probe->minedReport(tx.txid(), "w1", answer)), "verified");
  settle();
  EXPECT_EQ(*commands, std::vector<std::string>{confirmLine("w1", tx)});
}

TEST_F(ArcProofTest, AProcessorMinedAnswerConfirmsThroughTheLocalHeaders) {
  start();
  auto tx = minedPayment(1);
  arcServer.script(tx.txid(), {ArcScriptedAnswer::mined(chain, tx.txid())});
  arc->tell(std::make_shared<BroadcastTransactionMessage>(
                BroadcastTransactionMessageFields{.walletId = "w1", .rawTxHex = tx.toHex(), .txid = tx.txid()}),
            asker);
  loop->runUntil([&] { return !replies->empty(); });
  settle();
  // Counts this one line instead of comparing the whole list, so other commands of the broadcast
  // do not matter.
  EXPECT_EQ(std::count(commands->begin(), commands->end(), confirmLine("w1", tx)), 1);
}

// The window is kept per wallet, so w2 is confirmed right after w1. The repeated report inside the
// window answers verified without a command and must not renew the stamp, or the last report would
// stay silent as well.
TEST_F(ArcProofTest, EachWalletIsConfirmedOnceWithinTheWindowAndAgainAfterIt) {
  start();
  auto tx = minedPayment(1);
  const auto height = chain.tipHeight();
  EXPECT_EQ(run(probe->mined(tx.txid(), "w1", pathOf(tx), height)), "verified");
  EXPECT_EQ(run(probe->mined(tx.txid(), "w2", pathOf(tx), height)), "verified");
  settle();
  EXPECT_EQ(takeCommands(), (std::vector<std::string>{confirmLine("w1", tx), confirmLine("w2", tx)}));
  loop->advance(Duration::seconds(117));
  EXPECT_EQ(run(probe->mined(tx.txid(), "w1", pathOf(tx), height)), "verified");
  settle();
  EXPECT_TRUE(takeCommands().empty());
  loop->advance(Duration::seconds(2));
  EXPECT_EQ(run(probe->mined(tx.txid(), "w1", pathOf(tx), height)), "verified");
  settle();
  EXPECT_EQ(takeCommands(), std::vector<std::string>{confirmLine("w1", tx)});
}

// Two wallets report the same transaction before its header is stored, and both must be in the one
// entry that waits.
TEST_F(ArcProofTest, AProofWaitsForItsHeaderThenConfirmsEveryWalletThatReportedIt) {
  start();
  LogCapture logs;
  auto tx = minedPayment(1, false);
  const auto height = chain.tipHeight();
  EXPECT_EQ(run(probe->mined(tx.txid(), "w1", pathOf(tx), height)), "headerUnknown");
  EXPECT_EQ(run(probe->mined(tx.txid(), "w2", pathOf(tx), height)), "headerUnknown");
  settle();
  EXPECT_TRUE(commands->empty());
  EXPECT_TRUE(logs.contains("ARC reports " + tx.txid() + " MINED at height " + std::to_string(height) +
                            "; header not stored yet, confirmation deferred until it arrives"));
  // A notice before the header is stored changes nothing.
  arc->tell(std::make_shared<CheckStoragePendingUTXOsMessage>());
  settle();
  EXPECT_TRUE(commands->empty());
  // The header has to be in storage before the notice is sent, because the recheck reads storage
  // and not the message.
  storeHeaders(height, height);
  arc->tell(std::make_shared<BlockHeaderStoredMessage>(chain.at(height).header, height));
  settle();
  // Compared in any order, because merging puts the latest reporter first: the entry holds {w2,
  // w1}.
  EXPECT_THAT(takeCommands(), UnorderedElementsAre(confirmLine("w1", tx), confirmLine("w2", tx)));
  // Confirmed proofs are no longer kept.
  arc->tell(std::make_shared<CheckStoragePendingUTXOsMessage>());
  settle();
  EXPECT_TRUE(commands->empty());
}

TEST_F(ArcProofTest, AProofThatDoesNotFitIsDroppedNotKept) {
  start();
  LogCapture logs;
  auto tx = minedPayment(1, false);
  const auto height = chain.tipHeight();
  EXPECT_EQ(run(probe->mined(tx.txid(), "w1", "zz", height)), "malformed");
  // The path itself is good; the claimed height is one too high, and that already makes the proof
  // malformed.
  EXPECT_EQ(run(probe->mined(tx.txid(), "w2", pathOf(tx), height + 1)), "malformed");
  // Had either proof been kept, storing the header and sending the notice would now bring out a
  // confirm command.
  storeHeaders(height, height);
  arc->tell(std::make_shared<BlockHeaderStoredMessage>(chain.at(height).header, height));
  settle();
  EXPECT_TRUE(commands->empty());
  EXPECT_TRUE(logs.contains("ARC proof for " + tx.txid() + " is invalid: "));
}

// A wrong hash beside a good proof costs only a warning; the confirm line still shows the hash of
// the local header.
TEST_F(ArcProofTest, AProcessorBlockHashThatDiffersIsLoggedAndTheLocalHeaderUsed) {
  start();
  LogCapture logs;
  auto tx = minedPayment(1);
  const auto height = chain.tipHeight();
  const std::string wrong(64, 'f');
  EXPECT_EQ(run(probe->mined(tx.txid(), "w1", pathOf(tx), height, wrong)), "verified");
  settle();
  EXPECT_EQ(*commands, std::vector<std::string>{confirmLine("w1", tx)});
  EXPECT_TRUE(logs.contains("ARC block hash " + wrong + " for " + tx.txid() + " differs from the local header " +
                            chain.at(height).hash + " at height " + std::to_string(height) +
                            "; the local chain is used"));
}

TEST_F(ArcProofTest, TheServiceIsAskedAboutOldTransactionsAtMostEveryTenMinutesUnlessExplicit) {
  start();
  auto tx = minedPayment(1);
  const std::string txid = tx.txid();
  // 59 minutes is under the one-hour age limit, so nothing is asked; 61 minutes is over it.
  EXPECT_EQ(run(probe->lookUp("w1", txid, now() - Duration::seconds(59 * 60))), std::nullopt);
  EXPECT_EQ(proofService.count(txid), 0u);
  EXPECT_EQ(run(probe->lookUp("w1", txid, now() - Duration::seconds(61 * 60))), "verified");
  EXPECT_EQ(proofService.count(txid), 1u);
  settle();
  EXPECT_EQ(std::count(commands->begin(), commands->end(), confirmLine("w1", tx)), 1);
  EXPECT_EQ(run(probe->lookUp("w1", txid, now() - Duration::hours(2))), std::nullopt);
  EXPECT_EQ(proofService.count(txid), 1u);
  // An explicit question is asked at once, even about a young transaction,
  // and still moves the next allowed time on.
  loop->advance(Duration::seconds(300));
  EXPECT_EQ(run(probe->lookUp("w1", txid, now(), true)), "verified");
  EXPECT_EQ(proofService.count(txid), 2u);
  loop->advance(Duration::seconds(599));
  // Had the explicit check left the earlier time in place, that time would have passed long ago
  // and this call would ask. It is refused at 599 seconds and allowed one second later, at exactly
  // 600.
  EXPECT_EQ(run(probe->lookUp("w1", txid, now() - Duration::hours(2))), std::nullopt);
  EXPECT_EQ(proofService.count(txid), 2u);
  loop->advance(Duration::seconds(1));
  EXPECT_EQ(run(probe->lookUp("w1", txid, now() - Duration::hours(2))), "verified");
  EXPECT_EQ(proofService.count(txid), 3u);
}

// No proof and a body that is not hex both give no result, while a readable proof of another
// transaction gets as far as the check and comes back with a status.
TEST_F(ArcProofTest, TheServiceHavingNoProofOrAFailingOneConfirmsNothing) {
  start();
  LogCapture logs;
  auto unmined = pay(1);
  auto tx = minedPayment(2);
  // Two hours is past the age limit, so the lookups below really reach the service.
  const DateTime old = now() - Duration::hours(2);
  EXPECT_EQ(run(probe->lookUp("w1", unmined.txid(), old)), std::nullopt);
  proofService.answer(tx.txid(), MerkleProofAnswer{200, "not hex"});
  EXPECT_EQ(run(probe->lookUp("w1", tx.txid(), old)), std::nullopt);
  // Another transaction's proof does not check out for this one.
  auto other = minedPayment(3);
  proofService.answer(other.txid(), MerkleProofAnswer{200, pathOf(tx)});
  EXPECT_EQ(run(probe->lookUp("w1", other.txid(), old)), "malformed");
  settle();
  EXPECT_TRUE(commands->empty());
  EXPECT_TRUE(logs.contains("The merkle proof source answered a proof for " + other.txid() +
                            " that does not check out (malformed"));
}

TEST_F(ArcProofTest, AfterARevertTheNextProofConfirmsAgainAtOnce) {
  start();
  LogCapture logs;
  auto tx = minedPayment(1);
  const auto height = chain.tipHeight();
  run(probe->mined(tx.txid(), "w1", pathOf(tx), height));
  settle();
  EXPECT_EQ(takeCommands(), std::vector<std::string>{confirmLine("w1", tx)});
  arc->tell(std::make_shared<TransactionConfirmationsRevertedMessage>(std::vector<std::string>{tx.txid()}));
  settle();
  EXPECT_TRUE(logs.contains("1 confirmation(s) reverted; re-polling ARC"));
  // Still inside the 120 seconds of the first confirmation, so a second command appears only
  // because the revert removed the stamp.
  run(probe->mined(tx.txid(), "w1", pathOf(tx), height));
  settle();
  EXPECT_EQ(takeCommands(), std::vector<std::string>{confirmLine("w1", tx)});
}

}  // namespace
}  // namespace qm::wallet::testing
