/*
 * Checks the planning functions with tables of small histories, comparing each plan with positions
 * and rows written out by hand. The helpers build stored rows and new proofs whose height, index,
 * txid and times all differ, so an expected row shows which source each field was taken from.
 * Store plans run under a virtual event loop because they read the clock; the other functions take
 * what they need as arguments and run without one. Nothing is written to a store, so applying a
 * plan is outside these tests.
 */
#include "wallet/storage/merkle_proof_rows.h"

#include <gtest/gtest.h>

#include "platform/async/event_loop.h"
#include "wallet/model/model_test_support.h"

namespace qm::wallet {
namespace {

using testing::at;
using PS = MerkleProofStatus;
using Path = std::vector<std::string>;

// The two paths differ in length and content, so no row of one can match the other by path.
const Path P = {"p1", "p2"};
const Path Q = {"q1"};
const std::optional<std::string> kNone = std::nullopt;  // no block hash
const std::optional<std::size_t> kAppend = std::nullopt;  // no position
// Three distinct block hashes, none of which is the text "pending", so blockOf returns them
// unchanged.
const std::string A = std::string(64, 'a');
const std::string B = std::string(64, 'b');
const std::string C = std::string(64, 'c');

// The five times are all different, so a plan that took a time from the wrong place would fail its
// comparison.
const DateTime kNow = at(5000);      // the loop's clock in these tests
const DateTime kStored = at(1000);   // createdAt of stored rows
const DateTime kChanged = at(1500);  // statusChangedAt of stored rows
const DateTime kCreated = at(2000);  // createdAt of new proofs
const DateTime kGiven = at(3000);    // a statusChangedAt a new proof brings

// A stored row of transaction "t".
MerkleProof row(std::optional<std::string> block, PS status, Path path, std::int64_t height = 100) {
  // Height 100 and index 1 differ from the 200 and 7 of a new proof, so the expected row reveals
  // whether these fields came from the stored row or from the proof.
  return MerkleProof(std::move(block), height, std::move(path), 1, status, "t", kStored, kChanged);
}

// A new proof, under another txid than the one it is stored under.
MerkleProof proof(std::optional<std::string> block, PS status, Path path,
                  std::optional<DateTime> changed = std::nullopt) {
  // Without a given change time the proof brings none, and the plan has to use the clock or the
  // replaced row's time.
  return MerkleProof(std::move(block), 200, std::move(path), 7, status, "from-proof", kCreated, changed);
}

// The row a plan should write for `p`: its fields under txid "t".
MerkleProof written(const MerkleProof& p, std::optional<std::string> block, DateTime created,
                    std::optional<DateTime> changed) {
  // Height, path, index and status come from the proof in every store case; only the block and the
  // two times depend on the history, so the caller states them.
  return MerkleProof(std::move(block), p.blockHeight(), p.path(), p.index(), p.status(), "t", created, changed);
}

TEST(MerkleProofRows, SameContentComparesWholePathsExactly) {
  struct Case {
    Path a, b;
    bool same;
  };
  // The last case separates no elements from one empty element: lengths 0 and 1 differ although
  // neither holds any text.
  const Case cases[] = {
      {{"a", "b"}, {"a", "b"}, true}, {{"a", "b"}, {"b", "a"}, false}, {{"a"}, {"a", "b"}, false},
      {{"a", "b"}, {"a"}, false},     {{}, {}, true},                  {{"A"}, {"a"}, false},
      {{}, {""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameContent(c.a, c.b), c.same) << ::testing::PrintToString(c.a) << " vs "
                                             << ::testing::PrintToString(c.b);
  }
}

TEST(MerkleProofRows, StorePlans) {
  // planMerkleProofStore takes its current time from the loop's clock, so starting the virtual
  // loop at kNow makes the expected times exact.
  auto loop = EventLoop::createVirtual(kNow);
  struct Case {
    const char* name;
    std::vector<MerkleProof> history;
    MerkleProof proof;
    // Empty when the row is to be appended; otherwise a position in history, as are the
    // orphanIndexes.
    std::optional<std::size_t> replaceIndex;
    MerkleProof row;
    std::vector<std::size_t> orphanIndexes;
    DateTime orphanedAt;
  };
  const MerkleProof vB = proof(B, PS::verified, P);
  const MerkleProof vBGiven = proof(B, PS::verified, P, kGiven);
  const MerkleProof rejB = proof(B, PS::rejected, P);
  // This proof and the next differ only in how they say that no block is known, as "pending" or as
  // an empty optional; both must be read alike.
  const MerkleProof pendingP = proof("pending", PS::pendingHeader, P);
  const MerkleProof noBlockP = proof(kNone, PS::pendingHeader, P);
  const MerkleProof orphA = proof(A, PS::orphaned, P);
  // Example with four rows: verified A, pendingHeader without block, verified B, orphaned C. A
  // verified proof for B replaces position 2 and orphans 0 and 1, while 3 is not current and stays
  // out. The written row keeps times 1000 and 1500 because B was already verified, yet orphanedAt
  // is 5000, the clock's time, since the proof brings none.
  const Case cases[] = {
      {"an empty history appends, time from the clock", {}, vB, kAppend, written(vB, B, kCreated, kNow), {}, kNow},
      {"an empty history appends, time from the proof", {}, vBGiven, kAppend, written(vBGiven, B, kCreated, kGiven),
       {}, kGiven},
      {"verified for B again replaces B's row and keeps its times",
       {row(B, PS::verified, P)}, vB, 0, written(vB, B, kStored, kChanged), {}, kNow},
      {"verified for B again, with another path, still replaces B's row",
       {row(B, PS::verified, Q)}, vB, 0, written(vB, B, kStored, kChanged), {}, kNow},
      {"verified for B beside verified A appends and orphans A",
       {row(A, PS::verified, Q)}, vB, kAppend, written(vB, B, kCreated, kNow), {0}, kNow},
      {"verified for B beside verified A of the same path appends and orphans A",
       {row(A, PS::verified, P)}, vBGiven, kAppend, written(vBGiven, B, kCreated, kGiven), {0}, kGiven},
      {"verified for B replaces a row without block of the same path",
       {row(A, PS::orphaned, Q), row(kNone, PS::pendingHeader, P)}, vB, 1, written(vB, B, kStored, kNow), {}, kNow},
      {"verified for B over a rejected row of the same path",
       {row(kNone, PS::rejected, P)}, vB, 0, written(vB, B, kStored, kNow), {}, kNow},
      {"verified for B replaces B and orphans every other current row",
       {row(A, PS::verified, P), row(kNone, PS::pendingHeader, Q), row(B, PS::verified, P), row(C, PS::orphaned, P)},
       vB, 2, written(vB, B, kStored, kChanged), {0, 1}, kNow},
      {"rejected for B replaces the current row without block of its path first",
       {row(A, PS::verified, P), row(kNone, PS::rejected, P), row(kNone, PS::pendingHeader, P)}, rejB, 2,
       written(rejB, kNone, kStored, kNow), {}, kNow},
      {"rejected for B otherwise replaces any row without block of its path",
       {row(A, PS::verified, P), row(kNone, PS::rejected, P)}, rejB, 1, written(rejB, kNone, kStored, kChanged), {},
       kNow},
      {"rejected for B never overwrites a row naming a block",
       {row(B, PS::verified, P)}, rejB, kAppend, written(rejB, kNone, kCreated, kNow), {}, kNow},
      {"pending with the path of verified A replaces it, keeps A, orphans the rest",
       {row(A, PS::verified, P), row(C, PS::verified, Q)}, pendingP, 0, written(pendingP, A, kStored, kNow), {1},
       kNow},
      {"no block at all with the path of a current row keeps that row's block",
       {row(C, PS::orphaned, P), row(A, PS::pendingHeader, P)}, noBlockP, 1,
       written(noBlockP, A, kStored, kChanged), {}, kNow},
      {"pending falls back to a row of its path that is not current",
       {row(C, PS::orphaned, P)}, pendingP, 0, written(pendingP, C, kStored, kNow), {}, kNow},
      {"pending with no row of its path appends without block",
       {row(A, PS::verified, Q)}, pendingP, kAppend, written(pendingP, kNone, kCreated, kNow), {0}, kNow},
      {"orphaned for A replaces A's row and orphans nothing else",
       {row(A, PS::verified, P), row(C, PS::verified, Q)}, orphA, 0, written(orphA, A, kStored, kNow), {}, kNow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MerkleProofStorePlan plan = planMerkleProofStore(c.history, "t", c.proof);
    EXPECT_EQ(plan.replaceIndex, c.replaceIndex);
    EXPECT_EQ(plan.row, c.row);
    // The block hash and change time are also compared by themselves, so these checks do not
    // depend on what equality of whole rows covers.
    EXPECT_EQ(plan.row.blockHash(), c.row.blockHash());
    EXPECT_EQ(plan.row.statusChangedAt(), c.row.statusChangedAt());
    EXPECT_EQ(plan.orphanIndexes, c.orphanIndexes);
    EXPECT_EQ(plan.orphanedAt, c.orphanedAt);
  }
}

TEST(MerkleProofRows, CurrentProofIsTheLastCurrentRow) {
  EXPECT_EQ(currentMerkleProof({}), std::nullopt);
  // Rows that are not current give the same answer as an empty history.
  const std::vector<MerkleProof> recordOnly = {row(A, PS::orphaned, P), row(kNone, PS::rejected, P)};
  EXPECT_EQ(currentMerkleProof(recordOnly), std::nullopt);
  const std::vector<MerkleProof> two = {row(A, PS::verified, P), row(kNone, PS::pendingHeader, Q),
                                        row(C, PS::orphaned, P)};
  // Position 2 is skipped as orphaned, and the pendingHeader row at 1 wins over the verified row
  // at 0: position decides, not which of the two current statuses a row has.
  EXPECT_EQ(currentMerkleProof(two), two[1]);
}

TEST(MerkleProofRows, OrphanPlans) {
  // Differs from every stored time, so the orphaned copy can only have got it from the argument.
  const DateTime when = at(4000);
  struct Case {
    const char* name;
    std::vector<MerkleProof> history;
    std::optional<std::string> blockHash;
    Path path;
    // Empty when no plan is expected; recorded is then not looked at.
    std::optional<std::size_t> index;
    std::optional<std::string> recorded;  // the block hash of the orphaned copy
  };
  // In the first case position 0 is not current and 1 has another path, so 2 is found before 3 and
  // its own block C is kept. Where B is asked and an orphaned row of path Q already names it, the
  // blockless row at 1 is still orphaned but records no block.
  const Case cases[] = {
      {"pending matches the first current row of the path, whatever its block",
       {row(A, PS::orphaned, P), row(C, PS::verified, Q), row(C, PS::verified, P), row(A, PS::verified, P)}, "pending",
       P, 2, C},
      {"no block hash matches like pending", {row(C, PS::verified, P)}, kNone, P, 0, C},
      {"a block hash skips current rows of other blocks", {row(A, PS::verified, P), row(B, PS::verified, P)}, B, P, 1,
       B},
      {"a row without block records the block", {row(kNone, PS::pendingHeader, P)}, B, P, 0, B},
      {"unless another row already names it", {row(B, PS::orphaned, Q), row(kNone, PS::pendingHeader, P)}, B, P, 1,
       kNone},
      {"pending records nothing on a row without block", {row(kNone, PS::pendingHeader, P)}, "pending", P, 0, kNone},
      {"only orphaned and rejected rows have the path", {row(A, PS::orphaned, P), row(kNone, PS::rejected, P)}, kNone,
       P, kAppend, kNone},
      {"a path in another order is another path", {row(A, PS::verified, {"p2", "p1"})}, A, P, kAppend, kNone},
      {"a longer path is another path", {row(A, PS::verified, {"p1", "p2", "p3"})}, A, P, kAppend, kNone},
      {"an empty history", {}, A, P, kAppend, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The search is checked alone first, so a wrong position can be told apart from a wrongly
    // built row.
    EXPECT_EQ(findMerkleProofToOrphan(c.history, c.blockHash, c.path), c.index);
    std::optional<MerkleProofOrphanPlan> plan = planMerkleProofOrphan(c.history, when, c.blockHash, c.path);
    // A mismatch must end the test here, because the lines below dereference both the plan and the
    // expected index.
    ASSERT_EQ(plan.has_value(), c.index.has_value());
    if (!plan) continue;
    const MerkleProof& found = c.history[*c.index];
    EXPECT_EQ(plan->index, *c.index);
    // Apart from block, status and change time, every expected field is read from the stored row,
    // so the copy may lose nothing else.
    EXPECT_EQ(plan->row, MerkleProof(c.recorded, found.blockHeight(), found.path(), found.index(), PS::orphaned,
                                     found.txid(), found.createdAt(), when));
    EXPECT_EQ(plan->row.statusChangedAt(), when);
  }
}

}  // namespace
}  // namespace qm::wallet
