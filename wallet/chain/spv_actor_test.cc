/*
 * Checks how an SPV actor judges received BEEF packages, by building small regtest chains, storing
 * some of their headers and comparing the actor's answers with exact texts and values. A typical
 * test mines or submits transactions, stores headers, sets what the simulated wallet, invoice and
 * header services will reply, then sends the package through `receive` or `counterparty`. The
 * answer is then read together with what reached the wallet manager and what storage kept. Several
 * tests instead call the actor's inner steps through `peer()`, so that one decision can be seen on
 * its own. Order matters throughout: replies and headers must be in place before the message is
 * sent, and they stay in force until changed.
 */
#include "wallet/chain/spv_actor.h"

#include <gtest/gtest.h>

#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/opcodes.h"
#include "platform/value/value.h"
#include "testing/testdata.h"
#include "wallet/chain/beef_ancestry.h"
#include "wallet/chain/spv_test_support.h"

namespace qm::wallet {
namespace {

using qm::testing::RegtestChain;
using qm::testing::RegtestCoin;
using qm::testing::RegtestKey;

// Cuts the hex out of the JSON text by searching for the key instead of parsing the document, so
// the key must be followed by exactly one colon, one space and a quote.
BEEF brc62() {
  const std::string json = qm::testing::readTestdata("brc/brc62_beef.json");
  // 12 is the length of the searched text, `"beefHex": "`, so `at` lands on the first hex digit
  // and the next quote ends the value.
  const auto at = json.find("\"beefHex\": \"") + 12;
  return BEEF::parse(bsv::fromHex(json.substr(at, json.find('"', at) - at)));
}

// A header at the BRC-62 BUMP's height whose root is the BUMP's (one byte
// off when `spoil`).
bsv::BlockHeader headerFor(const BEEF& beef, std::size_t position, bool spoil) {
  // `position` must be a transaction that carries a BUMP, since `bumpOf` throws a StateError for
  // one that has none.
  const BUMP& bump = beef_ancestry::bumpOf(beef, position);
  Hash256 root = bump.computeMerkleRoot(bsv::fromHex(beef_ancestry::txidAt(beef, position)));
  // Flipping one bit keeps the root well formed, so a check against this header can fail only on
  // the comparison of roots.
  if (spoil) root[0] ^= 1;
  // The other fields keep their defaults. The header links to no predecessor, which suffices
  // because the tests put it into storage directly at the height they need.
  bsv::BlockHeader header;
  header.version = 1;
  header.merkleRoot = bsv::Hash::fromBytes(root);
  header.timestamp = 1700000000;
  return header;
}

// 0x51 pushes the number 1. It serves as a locking script that needs no signature and also as the
// unlocking script of inputs that spend it, which lets tests write such transactions by hand.
bsv::Script opTrue() { return bsv::Script(Bytes{0x51}); }

// A regtest chain whose key 1 owns the coinbases; `parent` (mined at the tip)
// pays 100000 sat to key 2, `child` (unmined) spends it to key 3.
struct Scenario {
  RegtestChain chain;
  bsv::Transaction parent;
  bsv::Transaction child;
  // Leaves the chain at height 4: three blocks are mined, then the parent goes into the fourth.
  // The child is made after that block, so it stays unproven and rests on the parent's proof.
  Scenario() {
    chain.mineBlocks(3);
    parent = chain.spend({chain.coinbaseCoin(1)}, RegtestChain::key(1),
                         {bsv::TxOutput{100000, RegtestChain::key(2).lockingScript()}});
    chain.mine();
    // Spends output 0 of the parent, so key 2 is the sender and key 3 the receiver in the tests
    // that look at addresses.
    child = chain.spend({RegtestChain::coinOf(parent, 0)}, RegtestChain::key(2),
                        {bsv::TxOutput{60000, RegtestChain::key(3).lockingScript()}});
  }
  std::string address(std::uint32_t n) const { return RegtestChain::key(n).address.toString(); }
};

// Tests steer the rig by assigning `owned`, `unspent`, `invoice`, `invoiceDelay`, `headerAnswer`
// and `walletFound` before a message is sent, and read back `toWalletManager`, `headerRequests`
// and `invoiceAsks`. Assignments persist within a test, so loops over cases must reset what they
// depend on.
class SPVActorTest : public SPVRig {};

// ---- messages and dispatch ----

TEST_F(SPVActorTest, UnknownMessagesAreDroppedAndAThrowingReceiveAnswersItsSender) {
  // A message type the actor does not handle. `idle` lets the queue drain first; without it the
  // empty list would prove nothing.
  spvRef->tell(runtime::testing::note("hello"));
  idle();
  EXPECT_TRUE(toWalletManager.empty());

  // The txid cannot be decoded, so handling throws. The exception has to come back as an invalid
  // result that echoes the txid and wallet id, or the asker would be left waiting for its timeout.
  const auto answer = receive("not hex", BEEF(), std::string("w1"));
  EXPECT_FALSE(answer->valid);
  EXPECT_EQ(answer->txid, "not hex");
  EXPECT_EQ(answer->targetWalletId, "w1");
  ASSERT_TRUE(answer->validationError);
  EXPECT_NE(answer->validationError->find("FormatException"), std::string::npos) << *answer->validationError;
  // The correlation id is the prefix plus the txid exactly as given, even when that text is not a
  // txid.
  EXPECT_EQ(answer->correlationId(), "spv-validation-not hex");
}

TEST(SPVValidationResultTest, AnsweringAddressesACopy) {
  const SPVValidationResult result(true, "ab",
                                   SPVValidationFields{.memo = "own memo", .requestId = "r0", .awaitingHeader = true});
  // Empty strings mean "not given" here: the empty marker becomes nullopt and the empty memo
  // leaves the result's own memo in place. The request id is replaced by r1.
  const auto copy = result.answering("", "r1", SPVValidationResult::Addressing{.memo = ""});
  EXPECT_EQ(copy->counterpartyMarker, std::nullopt);
  EXPECT_EQ(copy->memo, "own memo");
  // The copy does not inherit the waiting flag, although the original was built with it set.
  EXPECT_FALSE(copy->awaitingHeader);
  EXPECT_EQ(copy->requestId, "r1");
  EXPECT_EQ(copy->correlationId(), "spv-validation-ab");
  // The opposite case: a non-empty marker and memo take effect, while a nullopt request id keeps
  // r0. The correlation id follows the txid, so it is the same for both copies.
  const auto other = result.answering("peer", std::nullopt, SPVValidationResult::Addressing{.memo = "thanks"});
  EXPECT_EQ(other->counterpartyMarker, "peer");
  EXPECT_EQ(other->memo, "thanks");
  EXPECT_EQ(other->requestId, "r0");
  EXPECT_EQ(other->correlationId(), "spv-validation-ab");
  const ProvenTransaction proven{.txid = "ab", .blockHeight = 7};
  EXPECT_EQ(proven.toString(), "ProvenTransaction(ab at 7)");
}

// ---- headers for proofs ----

TEST_F(SPVActorTest, HeadersComeFromStorageThenFromTheHeaderSyncActor) {
  RegtestChain chain;
  chain.mineBlocks(3);
  // Heights 0 to 2 are stored and the chain's tip is 3, so height 3 has a real header that must be
  // obtained by asking.
  storeHeaders(chain, 0, 2);
  const bsv::BlockHeader third = chain.at(3).header;
  // Success is derived from the presence of a header, so a reply cannot claim success without
  // carrying one.
  auto respond = [](std::int64_t h, std::optional<bsv::BlockHeader> header, std::optional<std::string> error) {
    return std::make_shared<SpecificHeaderResponseMessage>(SpecificHeaderResponseFields{
        .height = h, .header = header, .success = header.has_value(), .error = error});
  };
  struct Case {
    const char* name;
    std::int64_t height;
    bool connect;
    // Builds the reply and the delay before it is delivered. A null function stands for a service
    // that stays silent.
    std::function<std::pair<runtime::MessagePtr, Duration>(std::int64_t)> answer;
    std::string expected;  // "" when the header comes
    // How many requests the header sync actor should see; 0 shows that the answer was found
    // without asking it.
    std::size_t requests;
  };
  // The order of the cases is part of the test. The first must run while no header sync actor is
  // connected, because the connection made for the second stays for the rest, and the orphaning of
  // height 1 changes the shared storage.
  const Case cases[] = {
      {"no header sync actor", 3, false, nullptr,
       "no block header at height 3: not synced, and no HeaderSyncActor for an opportunistic fetch", 0},
      {"stored", 2, true, nullptr, "", 0},
      {"supplied within 10 s", 3, true,
       [&](std::int64_t h) { return std::make_pair(runtime::MessagePtr(respond(h, third, std::nullopt)), Duration::seconds(9)); },
       "", 1},
      {"not supplied", 4, true,
       [&](std::int64_t h) {
         // The peer's error text must be carried to the end of the reported reason, so the
         // expected string below repeats it.
         return std::make_pair(runtime::MessagePtr(respond(h, std::nullopt, "Timeout waiting for header at height 4")),
                               Duration::seconds(10));
       },
       "no block header at height 4: not synced and no peer supplied it: Timeout waiting for header at height 4", 1},
      {"below the tip but missing", 1, true,
       [&](std::int64_t h) {
         return std::make_pair(
             runtime::MessagePtr(respond(h, std::nullopt,
                                         "Exception: Header at height 1 should exist (current height: 2) but not found "
                                         "in storage")),
             Duration());
       },
       "no block header at height 1: not synced and no peer supplied it: Exception: Header at height 1 should exist "
       "(current height: 2) but not found in storage",
       1},
      {"no answer in 15 s", 5, true, nullptr,
       "no block header at height 5: the header sync actor did not answer: TimeoutException", 1},
  };
  for (const Case& c : cases) {
    // Orphaning the stored header makes the lookup at height 1 miss although the stored tip is 2.
    // That is how a height below the tip comes to cause a request.
    if (std::string(c.name) == "below the tip but missing") run(storage->markHeaderAsOrphaned(chain.at(1).hash));
    if (c.connect) connectHeaderSync();
    headerRequests.clear();
    headerAnswer = c.answer;
    // An empty text means the header is available; otherwise the text is the reason it is not.
    const std::string text = run(SPVActorTestPeer::unavailability(peer(), c.height));
    if (c.expected.empty()) {
      EXPECT_EQ(text, "") << c.name;
    } else {
      // Compared as a prefix, because an exception such as the timeout may add its own details
      // after the expected words.
      EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << c.name << ": " << text;
    }
    EXPECT_EQ(headerRequests.size(), c.requests) << c.name;
  }
}

TEST_F(SPVActorTest, HeadersHeldForOwnBumpOrAllBumps) {
  Scenario s;
  // The child's package proves the parent (at the tip); a package of the
  // mined parent proves the parent itself.
  const BEEF unproven = s.chain.beef(s.child);
  const BEEF own = s.chain.beef(s.parent);
  // Stores up to height 3 and withholds height 4, the block that holds the parent and that both
  // packages prove against.
  storeHeaders(s.chain, 0, s.chain.tipHeight() - 1);
  auto held = [&](const BEEF& b, const std::string& txid) {
    return run(peer().headersHeldFor(std::make_shared<const BEEF>(b), txid));
  };
  // The child has no BUMP of its own, so the answer depends on the package's proofs, here the
  // parent's. In the next line the parent is asked about directly and its own BUMP decides.
  EXPECT_FALSE(held(unproven, s.child.txid()));
  EXPECT_FALSE(held(own, s.parent.txid()));
  // True means that there is no header to wait for, not that one was found. The header at height 4
  // is still absent here, yet an unreadable or foreign txid gives true, so such a receive is not
  // held back for a header.
  EXPECT_TRUE(held(unproven, "zz")) << "text that is not hex";
  EXPECT_TRUE(held(unproven, std::string(64, '0'))) << "a txid not in the package";
  storeHeaders(s.chain, s.chain.tipHeight(), s.chain.tipHeight());
  EXPECT_TRUE(held(unproven, s.child.txid()));
  // The same rule applies to a parked row: a BEEF that cannot be read names no height to wait for,
  // so the row counts as ready.
  EXPECT_TRUE(run(peer().rowHeadersHeld(PendingReceive{.txid = s.child.txid(), .beefHex = "not hex"})));
}

// ---- structure, ancestry, proofs and retention ----

TEST_F(SPVActorTest, StructuralCheckAnswersItsSender) {
  BEEF flagged = brc62();
  flagged.bumpIndexes.clear();
  struct Case {
    const char* name;
    // Sent as text, so the cases can include input that no BEEF object could represent.
    std::string hex;
    bool valid;
    std::string error;
  };
  // The third case is written out by hand: version bytes, one BUMP, one transaction and then the
  // flag 01 that announces a BUMP index, where the data ends. The second shows that a package
  // without transactions passes a purely structural check.
  const Case cases[] = {
      {"the example", bsv::toHex(brc62().serialize()), true, ""},
      {"no transactions", bsv::toHex(BEEF().serialize()), true, ""},
      {"flag without index", "0100beef01" + bsv::toHex(brc62().bumps[0].serialize()) + "01" +
                                 bsv::toHex(brc62().transactions[0]) + "01",
       false, ""},
      {"not hex", "xyz", false, "FormatException"},
  };
  for (const Case& c : cases) {
    // Wallet id and validation id must come back on failure as well as on success, since they are
    // what lets the asker match the answer to its request.
    auto answer = run(spvRef->ask<BEEFValidationResult>(std::make_shared<ValidateBEEFMessage>(c.hex, "w1", "v-1"),
                                                        Duration::seconds(5)));
    EXPECT_EQ(answer->valid, c.valid) << c.name;
    EXPECT_EQ(answer->walletId, "w1");
    EXPECT_EQ(answer->validationId, "v-1");
    if (!c.valid) {
      ASSERT_TRUE(answer->error) << c.name;
      // An empty expected error on an invalid case means that some error must be present but its
      // wording is left open.
      if (!c.error.empty()) {
        EXPECT_NE(answer->error->find(c.error), std::string::npos) << *answer->error;
      }
    }
  }
  // A package whose flag has no index reads but does not validate.
  BEEF noIndex = brc62();
  noIndex.bumpIndexes.clear();
  EXPECT_FALSE(noIndex.validate());
}

TEST(BeefAncestryTest, AncestorsInPackageOrderStoppingAtTheStopSet) {
  RegtestChain chain;
  chain.mineBlocks(2);
  // Builds the line coinbase, a, b, c. The last three are not mined, so the package for c has to
  // reach back to the coinbase to find a proof.
  const auto a = chain.spend({chain.coinbaseCoin(1)}, RegtestChain::key(1),
                             {bsv::TxOutput{9000, RegtestChain::key(2).lockingScript()}});
  const auto b = chain.spend({RegtestChain::coinOf(a, 0)}, RegtestChain::key(2),
                             {bsv::TxOutput{8000, RegtestChain::key(3).lockingScript()}});
  const auto c = chain.spend({RegtestChain::coinOf(b, 0)}, RegtestChain::key(3),
                             {bsv::TxOutput{7000, RegtestChain::key(4).lockingScript()}});
  const BEEF beef = chain.beef(c);
  auto txids = [](const std::vector<BeefAncestor>& list) {
    std::vector<std::string> out;
    for (const auto& x : list) out.push_back(x.txid);
    return out;
  };
  const std::string coinbase = chain.coinbaseCoin(1).txid();
  // Ancestors come out with parents before spenders, and the transaction asked about is not in the
  // list.
  EXPECT_EQ(txids(beef_ancestry::ancestorsOf(beef, c.txid())),
            (std::vector<std::string>{coinbase, a.txid(), b.txid()}));
  // The stop set is inclusive: b is still listed, but the walk does not go on to its parents, so a
  // and the coinbase are missing from the result.
  EXPECT_EQ(txids(beef_ancestry::ancestorsOf(beef, c.txid(), {b.txid()})), std::vector<std::string>{b.txid()});
  // The front entry is the mined coinbase and has a BUMP; the back entry is b, which is unproven
  // and has an empty one.
  EXPECT_FALSE(beef_ancestry::ancestorsOf(beef, c.txid()).front().bumpHex.empty());
  EXPECT_TRUE(beef_ancestry::ancestorsOf(beef, c.txid()).back().bumpHex.empty());
  EXPECT_EQ(beef_ancestry::provenTxids(beef), std::set<std::string>{coinbase});
  // Position 1 is a, which is in the package but carries no proof.
  EXPECT_THROW(beef_ancestry::bumpOf(beef, 1), StateError);

  struct Case {
    const char* name;
    std::vector<std::uint64_t> indexes;
    std::string error;
  };
  const Case cases[] = {
      {"index beyond the BUMPs", {5}, "Bad state: BUMP index 5 of transaction 0 is out of range (1 BUMPs)"},
      {"flag without index", {}, "Bad state: Transaction 0 has no BUMP index in the BEEF"},
  };
  for (const Case& c : cases) {
    // Keeps one BUMP and one flagged transaction and varies only the index list. Index 5 with a
    // single BUMP is out of range; an empty list leaves the flag of transaction 0 without an
    // index.
    const BEEF broken = BEEF::create(beef.bumps, {beef.transactions[0]}, {true}, c.indexes);
    std::string error;
    // Caught by hand so that the complete message can be compared, since it is the exact wording
    // that tells the two cases apart.
    try {
      beef_ancestry::bumpOf(broken, 0);
    } catch (const StateError& e) {
      error = e.toString();
    }
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST_F(SPVActorTest, RetainedProofsArePendingOnceAndRejectedEveryTime) {
  Scenario s;
  const BEEF beef = s.chain.beef(s.child);
  const auto shared = std::make_shared<const BEEF>(beef);
  const std::string parent = s.parent.txid();
  // No header is stored yet, so the parent's proof cannot be judged and is kept as pending.
  // Retaining the same package again must not add a second pending row.
  run(peer().retainBeef(shared));
  run(peer().retainBeef(shared));
  auto history = run(storage->getMerkleProofHistory(parent));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].status(), MerkleProofStatus::pendingHeader);
  // The unproven child is retained too, among the ancestor transactions, because later spends may
  // need its bytes.
  EXPECT_FALSE(run(storage->getAncestorTransactionsBatch({s.child.txid()})).empty());

  // A competing header for the parent's height whose root differs from what the BUMP computes to.
  // Now the proof can be judged, and it fails.
  bsv::BlockHeader wrong = s.chain.tip().header;
  wrong.nonce ^= 1;
  wrong.merkleRoot = bsv::Hash();
  run(storage->storeBlockHeader(wrong, s.chain.tipHeight()));
  run(peer().retainBeef(shared));
  run(peer().retainBeef(shared));
  history = run(storage->getMerkleProofHistory(parent));
  std::size_t rejected = 0;
  // Counts at least one rejection instead of an exact number, so the test holds whether or not
  // repeated rejections are stored as separate rows. The newest row must be a rejection.
  for (const auto& p : history) rejected += p.status() == MerkleProofStatus::rejected ? 1 : 0;
  EXPECT_GE(rejected, 1u);
  EXPECT_EQ(history.back().status(), MerkleProofStatus::rejected);
}

TEST_F(SPVActorTest, CoverageNamesTheMissingParent) {
  Scenario s;
  BEEF beef = s.chain.beef(s.child);
  // Without the proven parent the child rests on nothing.
  BEEF bare = BEEF::create({}, {beef.transactions.back()}, {false}, {});
  // Coverage returns the reason as text when an input has no source, and nullopt when each input
  // is accounted for. The last argument is the set of txids taken as proven.
  EXPECT_EQ(peer().coverage(bare, s.child.txid(), {}),
            "Input transaction " + s.parent.txid() + " is neither in the BEEF nor proven");
  EXPECT_EQ(peer().coverage(beef, s.child.txid(), {s.parent.txid()}), std::nullopt);
  // With the headers stored, a missing header cannot be the reason for the refusal, and the same
  // coverage text must reach the sender unchanged.
  storeHeaders(s.chain);
  const auto answer = receive(s.child.txid(), bare, std::string("w1"));
  EXPECT_EQ(answer->validationError, "Input transaction " + s.parent.txid() + " is neither in the BEEF nor proven");
}

// ---- the received-transaction check ----

TEST_F(SPVActorTest, Brc62ExampleIsAcceptedAgainstItsRootAndRefusedAgainstAnother) {
  const BEEF beef = brc62();
  // In the example, transaction 0 is the proven parent and transaction 1 the subject that spends
  // it.
  const std::string subject = beef_ancestry::txidAt(beef, 1);
  const std::int64_t height = beef.bumps[0].blockHeight();
  run(storage->storeBlockHeader(headerFor(beef, 0, false), height));
  // Goes through the counterparty path, which returns the verdict to the asker with its marker but
  // sends nothing to the wallet manager.
  const auto good = counterparty(subject, beef);
  EXPECT_TRUE(good->valid) << good->validationError.value_or("");
  ASSERT_EQ(good->provenTransactions.size(), 1u);
  EXPECT_EQ(good->provenTransactions[0].txid, beef_ancestry::txidAt(beef, 0));
  EXPECT_EQ(good->counterpartyMarker, "peer-1");
  EXPECT_EQ(good->transactionFee, std::nullopt);
  EXPECT_TRUE(toWalletManager.empty()) << "a counterparty check is not recorded";

  // A second header stored at the same height takes over from the first, so the package that just
  // passed now fails solely because of the root.
  run(storage->storeBlockHeader(headerFor(beef, 0, true), height));
  const auto bad = counterparty(subject, beef);
  EXPECT_FALSE(bad->valid);
  EXPECT_EQ(bad->validationError, "Ancestor transaction at index 0 failed merkle proof validation");
  // Although a counterparty check is not recorded with the wallet manager, the failed proof is
  // still kept in storage as rejected.
  const auto history = run(storage->getMerkleProofHistory(beef_ancestry::txidAt(beef, 0)));
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.back().status(), MerkleProofStatus::rejected);
}

TEST_F(SPVActorTest, ASubjectWithItsOwnBumpNeedsNoParentsButMustMatchItsHeader) {
  Scenario s;
  s.chain.mine();  // the child is mined now
  // The predicate selects which transactions may carry their proof. Choosing the child alone makes
  // it rest on its own BUMP instead of the parent's.
  const BEEF own = s.chain.beef(s.child, [&](const std::string& t) { return t == s.child.txid(); });
  // Strips the package down to the child, with its flag set and pointing at BUMP 0. The parent is
  // absent, which is acceptable because a proven subject needs no ancestors.
  const BEEF alone = BEEF::create(own.bumps, {own.transactions.back()}, {true}, {0});
  storeHeaders(s.chain);
  owned = {s.address(3)};
  const auto accepted = receive(s.child.txid(), alone, std::string("w1"));
  EXPECT_TRUE(accepted->valid) << accepted->validationError.value_or("");
  ASSERT_EQ(accepted->provenTransactions.size(), 1u);
  // A proven subject has a known height, the block mined at the start of this test; an unproven
  // one reports null.
  EXPECT_EQ(accepted->transactionData->asMap().find("blockHeight")->asInt(), s.chain.tipHeight());
  EXPECT_TRUE(accepted->subjectCarriesProof);

  // Replaces the header at the subject's height by one with another root. The subject's own proof
  // failing gives a different message from an ancestor's.
  bsv::BlockHeader other = s.chain.tip().header;
  other.merkleRoot = bsv::Hash();
  run(storage->storeBlockHeader(other, s.chain.tipHeight()));
  const auto refused = receive(s.child.txid(), alone, std::string("w1"));
  EXPECT_EQ(refused->validationError, "Transaction not connected to existing blockheader");
}

TEST_F(SPVActorTest, AReceiveForTheWalletCarriesItsOutputsAndRecordData) {
  Scenario s;
  storeHeaders(s.chain);
  // The wallet owns the address that is paid and also the parent output that is spent, so the
  // answer must fill in both the received and the spent side.
  owned = {s.address(3)};
  unspent = {s.parent.txid() + ":0"};
  const BEEF beef = s.chain.beef(s.child);
  const auto answer = receive(s.child.txid(), beef, std::string("w1"));
  ASSERT_TRUE(answer->valid) << answer->validationError.value_or("");
  ASSERT_EQ(answer->spendableUTXOs.size(), 1u);
  const ValueMap& out = answer->spendableUTXOs[0].asMap();
  EXPECT_EQ(out.find("address")->asText(), s.address(3));
  EXPECT_EQ(out.find("satoshis")->asInt(), 60000);
  ASSERT_EQ(answer->spentUTXOs.size(), 1u);
  EXPECT_EQ(answer->spentUTXOs[0].asMap().find("inputIndex")->asInt(), 0);
  // The fee can be stated because the spent output is known to the wallet: the parent's 100000 sat
  // less the child's outputs.
  ASSERT_TRUE(answer->transactionFee);
  EXPECT_EQ(answer->transactionFee->toString(),
            std::to_string(100000 - s.child.totalOutputSatoshis()));
  const ValueMap& data = answer->transactionData->asMap();
  // The sender is read from the lock of the spent output, which pays key 2, not from the child
  // itself.
  EXPECT_EQ(data.find("sendingAddresses")->asList(), ValueList{Value(s.address(2))});
  EXPECT_EQ(data.find("totalInputSats")->asInt(), 100000);
  EXPECT_EQ(data.find("walletReceivedSats")->asInt(), 60000);
  // Null because the child is not mined. The one ancestor counted below is the parent, where the
  // walk ends at a proof.
  EXPECT_TRUE(data.find("blockHeight")->isNull());
  EXPECT_EQ(data.find("ancestors")->asList().size(), 1u);
  ASSERT_EQ(toWalletManager.size(), 1u);
  EXPECT_TRUE(toWalletManager[0]->valid);

  // The same valid package is refused once the wallet neither receives nor spends in it. Correct
  // proofs alone do not make a transaction the wallet's.
  owned.clear();
  unspent.clear();
  const auto notOurs = receive(s.child.txid(), beef, std::string("w1"));
  EXPECT_EQ(notOurs->validationError, "Transaction " + s.child.txid() +
                                          " pays none of wallet w1's addresses and spends none of its outputs: it is "
                                          "not the wallet's transaction");
  // Failing to learn the wallet's addresses is kept apart from owning none of them: the message
  // says that nothing was recorded and that the receive can be repeated.
  walletFound = false;
  const auto noWallet = receive(s.child.txid(), beef, std::string("w1"));
  EXPECT_EQ(noWallet->validationError, "Cannot tell which outputs of " + s.child.txid() +
                                           " belong to wallet w1: Wallet w1 not found. Nothing was recorded; receive "
                                           "the transaction again once the wallet can answer");
}

TEST_F(SPVActorTest, MissingHeadersGiveOneAnswerNamingEveryHeight) {
  RegtestChain chain;
  chain.mineBlocks(4);
  // Two proven parents, in blocks 5 and 6, both spent by the subject.
  const auto p1 = chain.spend({chain.coinbaseCoin(1)}, RegtestChain::key(1),
                              {bsv::TxOutput{5000, RegtestChain::key(2).lockingScript()}});
  chain.mine();
  // Takes the coinbase of block 2, so that the two parents do not spend the same coin.
  const auto p2 = chain.spend({chain.coinbaseCoin(2)}, RegtestChain::key(1),
                              {bsv::TxOutput{6000, RegtestChain::key(2).lockingScript()}});
  chain.mine();
  const auto subject = chain.spend({RegtestChain::coinOf(p1, 0), RegtestChain::coinOf(p2, 0)}, RegtestChain::key(2),
                                   {bsv::TxOutput{10000, RegtestChain::key(3).lockingScript()}});
  // Stops at height 4, just before the two blocks that hold the parents.
  storeHeaders(chain, 0, 4);
  const BEEF beef = chain.beef(subject);
  const auto answer = run(peer().check(subject.txid(), std::make_shared<const BEEF>(beef), std::string("w1")));
  EXPECT_FALSE(answer->valid);
  ASSERT_TRUE(answer->validationError);
  // `rfind` with position 0 tests for a prefix. Both heights must be named in one message, instead
  // of stopping at the first one that is missing.
  EXPECT_EQ(answer->validationError->rfind("Block header(s) at height(s) 5, 6 are not synced yet", 0), 0u)
      << *answer->validationError;
  EXPECT_NE(answer->validationError->find("retried automatically"), std::string::npos);
  // The highest of the missing heights, 6 of 5 and 6, is the one waited for, since the subject
  // cannot be judged until both headers are there.
  EXPECT_EQ(peer().awaitedHeight(), 6);
  // Through the receive handler the answer says it waits.
  const auto parked = receive(subject.txid(), beef, std::string("w1"));
  EXPECT_TRUE(parked->awaitingHeader);
}

// Forged packages: every unproven member between the subject and the proven
// ones must spend correctly and not pay out more than it spends.
TEST_F(SPVActorTest, ForgedUnprovenChainsAreRefused) {
  struct Forgery {
    std::string name;
    // Returns the subject together with the chain that holds its ancestors, from which the package
    // and the headers are then taken.
    std::function<std::pair<bsv::Transaction, RegtestChain*>(RegtestChain&)> build;
    bool valid;
  };
  const RegtestKey k1 = RegtestChain::key(1), k2 = RegtestChain::key(2), k3 = RegtestChain::key(3);
  // X: mined, pays 1000 sat to a script anyone can spend.
  auto withX = [&](RegtestChain& chain) {
    chain.mineBlocks(2);
    const auto x = chain.spend({chain.coinbaseCoin(1)}, k1, {bsv::TxOutput{1000, opTrue()}});
    chain.mine();
    return x;
  };
  // Assembled by hand so that `pays` can exceed the 1000 sat of x. Submitting it without mining
  // makes it known to the chain as an unproven ancestor.
  auto spendOpTrue = [](RegtestChain& chain, const bsv::Transaction& from, std::uint64_t pays, const bsv::Script& to) {
    bsv::Transaction t;
    t.inputs.push_back(bsv::TxInput{bsv::OutPoint{from.hash(), 0}, opTrue()});
    t.outputs.push_back(bsv::TxOutput{pays, to});
    chain.submit(t);
    return t;
  };
  // `has` is the value the spent output is said to hold, and the transaction pays out half of it:
  // 900 in, 450 out. The spend itself is therefore in order, which leaves the forged parent as the
  // cause of a refusal.
  auto payK3 = [&](RegtestChain& chain, const bsv::Transaction& from, std::uint64_t has) {
    return chain.build({RegtestChain::p2pkhInput(RegtestCoin{bsv::OutPoint{from.hash(), 0}, bsv::TxOutput{has, k2.lockingScript()}}, k2)},
                       {bsv::TxOutput{has / 2, k3.lockingScript()}});
  };
  const Forgery forgeries[] = {
      {"honest unproven parent",
       [&](RegtestChain& chain) {
         const auto x = withX(chain);
         const auto p = spendOpTrue(chain, x, 900, k2.lockingScript());
         return std::make_pair(payK3(chain, p, 900), &chain);
       },
       true},
      {"unproven parent with a wrong signature",
       [&](RegtestChain& chain) {
         chain.mineBlocks(2);
         auto p = chain.spend({chain.coinbaseCoin(1)}, k1, {bsv::TxOutput{5000, k2.lockingScript()}});
         Bytes script = p.inputs[0].unlockingScript.bytes();
         // Byte 10 lies inside the signature's first number, after the push length and the
         // encoding's header bytes. The signature still reads as one but no longer verifies.
         script[10] ^= 0x01;
         p.inputs[0].unlockingScript = bsv::Script(script);
         // Submitted again after the change, because the unlocking script is part of the txid. The
         // subject below must refer to the altered transaction.
         chain.submit(p);
         return std::make_pair(payK3(chain, p, 5000), &chain);
       },
       false},
      {"unproven grandparent spending an output that does not exist",
       [&](RegtestChain& chain) {
         chain.mineBlocks(2);
         // Names output 5 of a real coinbase. The parent is found and proven, so only a check of
         // the output index can reveal the forgery, two steps away from the subject.
         const RegtestCoin ghost{bsv::OutPoint{chain.coinbaseCoin(1).outpoint.txid, 5},
                                 bsv::TxOutput{RegtestChain::kCoinbaseSatoshis, k1.lockingScript()}};
         const auto g = chain.build({RegtestChain::p2pkhInput(ghost, k1)}, {bsv::TxOutput{7000, k2.lockingScript()}});
         const auto p = chain.build({RegtestChain::p2pkhInput(RegtestChain::coinOf(g, 0), k2)},
                                    {bsv::TxOutput{6000, k2.lockingScript()}});
         return std::make_pair(payK3(chain, p, 6000), &chain);
       },
       false},
      {"unproven parent paying more than it spends",
       [&](RegtestChain& chain) {
         const auto x = withX(chain);
         // Pays 5000 sat out of 1000. The scripts are satisfied, so only comparing input and
         // output totals refuses it; the next case does the same with the subject, 2000 out of
         // 1000.
         const auto p = spendOpTrue(chain, x, 5000, k2.lockingScript());
         return std::make_pair(payK3(chain, p, 5000), &chain);
       },
       false},
      {"subject paying more than it spends",
       [&](RegtestChain& chain) {
         const auto x = withX(chain);
         return std::make_pair(spendOpTrue(chain, x, 2000, k3.lockingScript()), &chain);
       },
       false},
  };
  // Key 3 receives in each case, so the subject belongs to the wallet and a refusal cannot come
  // from the ownership check.
  owned = {k3.address.toString()};
  for (const Forgery& f : forgeries) {
    RegtestChain chain;
    const auto [subject, used] = f.build(chain);
    storeHeaders(*used);
    const BEEF beef = used->beef(subject);
    // Cleared for each case so that the count below covers this one alone. It must be 1 after both
    // calls, as the counterparty path adds no entry.
    toWalletManager.clear();
    const auto viaReceive = receive(subject.txid(), beef, std::string("w1"));
    const auto viaChannel = counterparty(subject.txid(), beef);
    EXPECT_EQ(viaReceive->valid, f.valid) << f.name << ": " << viaReceive->validationError.value_or("");
    EXPECT_EQ(viaChannel->valid, f.valid) << f.name << ": " << viaChannel->validationError.value_or("");
    if (!f.valid) {
      EXPECT_EQ(viaReceive->validationError, "Invalid transaction structure") << f.name;
      EXPECT_EQ(viaChannel->validationError, "Invalid transaction structure") << f.name;
      ASSERT_EQ(toWalletManager.size(), 1u) << f.name;
      EXPECT_FALSE(toWalletManager[0]->valid) << "the wallet manager records nothing of " << f.name;
    }
  }
}

TEST_F(SPVActorTest, OnlySpentP2pkhOutputsNameSendersAndAToldReceiveReachesTheCoordinator) {
  RegtestChain chain;
  chain.mineBlocks(2);
  // The spent output is locked by a bare script with no address, so no sender can be named even
  // though its value is known.
  const auto x = chain.spend({chain.coinbaseCoin(1)}, RegtestChain::key(1), {bsv::TxOutput{1000, opTrue()}});
  chain.mine();
  bsv::Transaction subject;
  subject.inputs.push_back(bsv::TxInput{bsv::OutPoint{x.hash(), 0}, opTrue()});
  subject.outputs.push_back(bsv::TxOutput{900, RegtestChain::key(3).lockingScript()});
  chain.submit(subject);
  storeHeaders(chain);
  owned = {RegtestChain::key(3).address.toString()};
  auto journal = runtime::testing::newJournal();
  auto coordinator = spawn("wallet-coordinator", runtime::testing::recorder(journal, "coordinator"));
  // The coordinator has to be set before the receive; the messages are handled in the order they
  // are told.
  spvRef->tell(std::make_shared<SetCoordinatorForSPVMessage>(coordinator));
  // Told, not asked, so no reply is awaited. The result must still reach the wallet manager and
  // the coordinator.
  spvRef->tell(std::make_shared<ReceiveTransactionMessage>(ReceiveTransactionFields{
      .txid = subject.txid(), .beef = std::make_shared<const BEEF>(chain.beef(subject)), .walletId = "w1"}));
  idle();
  ASSERT_EQ(toWalletManager.size(), 1u);
  const auto& result = *toWalletManager[0];
  ASSERT_TRUE(result.valid) << result.validationError.value_or("");
  EXPECT_TRUE(result.transactionData->asMap().find("sendingAddresses")->asList().empty());
  // Input totals come from the package, so they are filled in although `unspent` is empty. The fee
  // depends on spent wallet outputs and stays nullopt, even though 1000 less 900 could be worked
  // out.
  EXPECT_EQ(result.transactionData->asMap().find("totalInputSats")->asInt(), 1000);
  EXPECT_EQ(result.transactionFee, std::nullopt) << "no spent wallet output is known";
  EXPECT_EQ(*journal, std::vector<std::string>{"coordinator:<SPVValidationResult>"});
}

// ---- output locks, ownership and invoices ----

TEST_F(SPVActorTest, OutputsAreSortedByOwnershipAndInvoice) {
  RegtestChain chain;
  chain.mineBlocks(2);
  const RegtestKey k2 = RegtestChain::key(2), a = RegtestChain::key(5), b = RegtestChain::key(6), c = RegtestChain::key(7);
  const auto parent = chain.spend({chain.coinbaseCoin(1)}, RegtestChain::key(1),
                                  {bsv::TxOutput{90000, k2.lockingScript()}});
  chain.mine();
  // Two signatures of the three keys are needed, so owning one of them must not count as being
  // able to spend the output.
  const bsv::Script ms = RegtestChain::multisigScript(2, {a, b, c});
  // The third output is a zero-value OP_RETURN whose push announces two bytes but has one. It must
  // neither stop the other outputs from being sorted nor show up as spendable.
  const auto subject = chain.spend({RegtestChain::coinOf(parent, 0)}, k2,
                                   {bsv::TxOutput{1000, RegtestChain::key(3).lockingScript()}, bsv::TxOutput{2000, ms},
                                    bsv::TxOutput{0, bsv::Script(Bytes{0x6a, 0x02, 0x01})}});
  storeHeaders(chain);
  const BEEF beef = chain.beef(subject);
  const std::string txid = subject.txid();
  auto addressOf = [](const RegtestKey& k) { return k.address.toString(); };
  auto upper = [](std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  };
  // The order is c, a, b with two keys in upper case, while the script has a, b, c. An invoice
  // must match its multisig output regardless of both differences.
  const std::vector<std::string> keysOtherOrder = {upper(bsv::toHex(c.compressedPublicKey())),
                                                   bsv::toHex(a.compressedPublicKey()),
                                                   upper(bsv::toHex(b.compressedPublicKey()))};
  struct Case {
    std::string name;
    std::vector<std::string> owned;
    std::optional<InvoiceDetailsFields> invoice;
    std::vector<std::string> spendable;  // addresses
    std::vector<std::string> paid;       // invoicePaidAddresses
    // Compared as a substring of the actual error, so a short distinctive part is enough.
    std::string error;                   // "" when valid
  };
  const std::string p3 = addressOf(RegtestChain::key(3));
  // An invoice address counts as the wallet's even when `owned` is empty, but an owned address
  // outside the invoice pays nothing towards it: 0 of 500 sat. With one of three keys the multisig
  // output satisfies its 2000 sat invoice and is still not spendable. A paid invoice is accepted
  // again when its payment txid is this transaction, without reporting the paid addresses a second
  // time; with another txid it is refused as not pending.
  const Case cases[] = {
      {"P2PKH to a wallet address", {p3}, std::nullopt, {p3}, {}, ""},
      {"2-of-3 with one owned key ignored", {addressOf(a)}, std::nullopt, {}, {}, "pays none"},
      {"2-of-3 with two owned keys", {addressOf(b), addressOf(c)}, std::nullopt, {addressOf(b)}, {}, ""},
      {"invoice not naming the P2PKH address",
       {p3},
       InvoiceDetailsFields{.invoiceId = "inv", .addresses = {"someone-else"}, .amount = 500, .success = true},
       {},
       {},
       "Payment amount (0 sats) is less than invoice amount (500 sats) of invoice inv"},
      {"invoice naming the P2PKH address",
       {},
       InvoiceDetailsFields{.invoiceId = "inv", .addresses = {p3}, .amount = 1000, .success = true},
       {p3},
       {p3},
       ""},
      {"invoice listing the multisig keys in another order and case",
       {addressOf(a)},
       InvoiceDetailsFields{.invoiceId = "inv",
                            .outputs = std::vector<OutputSpecPtr>{std::make_shared<P2MSOutputSpec>(keysOtherOrder, 2, BigInt(2000))},
                            .success = true},
       {},
       {"p2ms:2-of-3"},
       ""},
      {"expired invoice",
       {p3},
       InvoiceDetailsFields{.invoiceId = "inv", .addresses = {p3}, .amount = 1000, .status = InvoiceStatus::expired, .success = true},
       {},
       {},
       "Invoice inv is not pending (status: InvoiceStatus.expired)"},
      {"invoice paid by this transaction",
       {},
       InvoiceDetailsFields{.invoiceId = "inv", .addresses = {p3}, .amount = 1000, .status = InvoiceStatus::paid,
                            .paymentTxid = txid, .success = true},
       {p3},
       {},
       ""},
      {"invoice paid by another",
       {},
       InvoiceDetailsFields{.invoiceId = "inv", .addresses = {p3}, .amount = 1000, .status = InvoiceStatus::paid,
                            .paymentTxid = "other", .success = true},
       {},
       {},
       "Invoice inv is not pending (status: InvoiceStatus.paid)"},
      {"unknown invoice",
       {},
       InvoiceDetailsFields{.invoiceId = "inv", .success = false, .error = "Invoice not found"},
       {},
       {},
       "Cannot check " + txid + " against invoice inv: no such invoice (Invoice not found). Nothing was recorded"},
  };
  // The same package is used for each case, so differences in the answers come from the ownership
  // and invoice settings assigned here.
  for (const Case& c : cases) {
    owned = c.owned;
    invoice = c.invoice;
    // The invoice id is passed only when the case has an invoice; otherwise ownership alone
    // decides.
    const auto answer = receive(txid, beef, std::string("w1"), c.invoice ? std::optional<std::string>("inv") : std::nullopt);
    if (c.error.empty()) {
      ASSERT_TRUE(answer->valid) << c.name << ": " << answer->validationError.value_or("");
      std::vector<std::string> spendable;
      for (const Value& v : answer->spendableUTXOs) spendable.push_back(v.asMap().find("address")->asText());
      EXPECT_EQ(spendable, c.spendable) << c.name;
      EXPECT_EQ(answer->invoicePaidAddresses, c.paid) << c.name;
      if (c.name == "invoice paid by this transaction") {
        EXPECT_EQ(answer->invoicePaidAmount, std::nullopt);
      }
    } else {
      ASSERT_TRUE(answer->validationError) << c.name;
      EXPECT_NE(answer->validationError->find(c.error), std::string::npos) << c.name << ": " << *answer->validationError;
    }
  }
}

TEST_F(SPVActorTest, InvoiceDetailsAfterFiveSecondsAreNotUsed) {
  Scenario s;
  storeHeaders(s.chain);
  // The amount of 1 sat is easily met, so this receive would succeed if the details came in time
  // and the delay is what makes it fail.
  invoice = InvoiceDetailsFields{.invoiceId = "inv", .addresses = {s.address(3)}, .amount = 1, .success = true};
  // One second beyond the five that the actor waits.
  invoiceDelay = Duration::seconds(6);
  const auto answer = receive(s.child.txid(), s.chain.beef(s.child), std::string("w1"), std::string("inv"));
  EXPECT_EQ(answer->validationError,
            "Cannot check " + s.child.txid() +
                " against invoice inv: the invoice coordinator did not answer. Nothing was recorded; receive the "
                "transaction again once the invoice can be looked up");
  // One ask shows that the lookup is not repeated after the timeout; the message leaves a new
  // attempt to the caller.
  EXPECT_EQ(invoiceAsks, 1);
}

TEST_F(SPVActorTest, UnreadableScriptsCarryTheirReason) {
  // A P2PK script whose key is not a point of the curve.
  Bytes bad(33, 0x05);
  // Puts the push length 33 in front and OP_CHECKSIG behind, which gives the exact shape of a P2PK
  // script. A compressed key starts with 02 or 03, so 05 makes the key unreadable while the shape
  // is still recognised.
  bad.insert(bad.begin(), 33);
  bad.push_back(0xac);
  const bsv::TxOutput out{10, bsv::Script(bad)};
  // The type is still reported as p2pk, and the reason explains why no key could be taken from it.
  // A readable lock has an address and no reason, as the P2PKH output shows.
  EXPECT_EQ(peer().lockReason(out), "Bad state: P2PK script info has no public key");
  EXPECT_EQ(peer().lockType(out), "p2pk");
  const bsv::TxOutput p2pkh{10, RegtestChain::key(3).lockingScript()};
  EXPECT_EQ(peer().lockAddress(p2pkh), RegtestChain::key(3).address.toString());
  EXPECT_EQ(peer().lockReason(p2pkh), std::nullopt);
}

}  // namespace
}  // namespace qm::wallet
