/*
 * Runs transaction imports against the fixture's fake explorer and its small generated chain, then
 * checks the results, the exact error texts, the callbacks and the cause that each failure is
 * sorted under. What a test stores in `storage` decides whether the service finds a matching
 * header, a contradicting one or none, so headers must be stored before the import that depends on
 * them is run. Explorer faults are set up on `fake` in the same way, ahead of the request they are
 * meant for. The last part needs no explorer: it feeds plain items to the import ordering and
 * compares the resulting key order.
 */
#include "wallet/chain/transaction_import_service.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/log/logger.h"
#include "testing/reserved_port.h"
#include "wallet/chain/import_miss_cause.h"
#include "wallet/chain/explorer_test_support.h"
#include "wallet/chain/import_order.h"
#include "wallet/storage/in_memory_wallet_storage.h"

namespace qm::wallet::testing {
namespace {

class TransactionImportServiceTest : public ExplorerFixture {
 protected:
  void SetUp() override {
    // The heights matter to the tests. `first` and `second` are paid before the same `mine()` and
    // so share block 4, while `third` is in block 5. Storing headers only up to 3 therefore leaves
    // all three transactions without a held header.
    chain.mineBlocks(3);
    first = pay(1, 2, 5000);
    second = pay(2, 2, 6000);
    chain.mine();  // height 4
    third = pay(3, 2, 7000);
    chain.mine();  // height 5
  }

  // Headers of the chain from genesis to the tip, as the header chain would
  // have stored them.
  void storeHeaders(std::int64_t to) {
    // `to` is included: `storeHeaders(3)` stores the four headers 0, 1, 2 and 3. Each store is run
    // to its end before the next one begins.
    for (std::int64_t h = 0; h <= to; ++h) run(storage->storeBlockHeader(chain.at(h).header, h));
  }

  // The lookup holds its own reference to the storage and reads it when called, so a header stored
  // after the service was made is still found.
  TransactionImportService service(bool requireVerified = false) {
    auto store = storage;
    ImportHeaderLookup lookup = [store](std::int64_t height) { return store->getBlockHeaderByHeight(height); };
    return TransactionImportService(source, lookup, requireVerified);
  }

  std::shared_ptr<InMemoryWalletStorage> storage = std::make_shared<InMemoryWalletStorage>();
  bsv::Transaction first, second, third;
};

TEST_F(TransactionImportServiceTest, ImportsAProvenTransactionCheckedAgainstTheStoredHeader) {
  storeHeaders(5);
  // Verification is required here, so the import succeeds only because the header at height 4 is
  // held and its root agrees with the proof.
  ImportedTransaction imported = run(service(true).importTransaction(first.txid()));
  EXPECT_EQ(imported.txid, first.txid());
  EXPECT_EQ(imported.rawHex, first.toHex());
  EXPECT_EQ(imported.blockHeight, 4);
  EXPECT_EQ(imported.bump.toHex(), chain.bump(first.txid()).toHex());
  EXPECT_TRUE(imported.headerVerified);
  EXPECT_EQ(imported.transaction().txid(), first.txid());
  EXPECT_EQ(imported.toString(), "ImportedTransaction(txid: " + first.txid() + ", blockHeight: 4)");
}

// The steps share one storage and build on each other: first no header at height 4, then a wrong
// one, which stays in place for all the cases after it.
TEST_F(TransactionImportServiceTest, RefusesLiesWrongRootsAndUnprovenAnswers) {
  storeHeaders(3);  // nothing held at 4 and 5
  LogCapture logs;
  // No header at the proof's height: accepted unverified, or refused.
  ImportedTransaction unverified = run(service().importTransaction(first.txid()));
  // Without the requirement a missing header is no failure, but it must leave a trace: the flag
  // stays false and a log line names the height and the txid.
  EXPECT_FALSE(unverified.headerVerified);
  EXPECT_TRUE(logs.contains("No block header at height 4 yet; " + first.txid() + " imported without header verification"));
  EXPECT_EQ(failure(service(true).importTransaction(first.txid())),
            "TransactionImportException: No block header at height 4 to verify the merkle proof (txid: " +
                first.txid() + ")");

  // A header whose root differs: refused either way.
  bsv::BlockHeader other = chain.at(5).header;
  // Block 5's header is stored under height 4. It is a real header, but its root covers other
  // transactions, so the proof of `first` cannot lead to it.
  run(storage->storeBlockHeader(other, 4));
  // Both settings must fail alike: `requireVerifiedHeader` decides only about a header that is
  // absent, never about one that contradicts the proof.
  for (bool require : {false, true}) {
    EXPECT_EQ(failure(service(require).importTransaction(first.txid())),
              "TransactionImportException: Merkle proof does not match the block header at height 4 (txid: " +
                  first.txid() + ")");
  }

  // The raw bytes of another transaction.
  fake.lie(second.txid(), third.toHex());
  // The contradicting header at height 4 is still stored, and `second` is in that block. That the
  // failure names the raw bytes shows that they are checked before the proof is compared with the
  // header.
  EXPECT_EQ(failure(service().importTransaction(second.txid())),
            "TransactionImportException: Raw transaction hashes to " + third.txid() +
                ", not the requested txid (txid: " + second.txid() + ")");
  // "zz" is not hexadecimal, so parsing fails before there is a hash to compare. `rfind` with
  // position 0 matches only at the start, which pins the prefix and leaves the parser's own
  // wording free.
  fake.lie(third.txid(), "00zz");
  EXPECT_EQ(failure(service().importTransaction(third.txid())).rfind(
                "TransactionImportException: Raw transaction does not parse: ", 0),
            0u);

  // An unmined transaction has no proof: an explorer failure as the cause.
  auto unmined = pay(1, 3, 900);
  // The explorer's text is expected twice: inside the import's message after "Data source error:
  // ", and again, with its type name, as the cause.
  const std::string notConfirmed =
      "DataSourceException: Transaction not confirmed or proof not available (txid: " + unmined.txid() + ")";
  // The service is a temporary that ends with this statement, while its future is used in the next
  // one. The import must therefore not depend on the service object itself.
  auto noProof = service().importTransaction(unmined.txid());
  EXPECT_EQ(failure(noProof), "TransactionImportException: Data source error: Transaction not confirmed or proof not "
                              "available (txid: " +
                                  unmined.txid() + ")\nCaused by: " + notConfirmed);

  // A proof made for another transaction does not prove the txid.
  const std::string txid = chain.at(4).transactions[0].txid();
  fake.script(ExplorerRoute::proof, {ExplorerAnswer::of(200, R"({"index":1,"txOrId":")" + second.txid() +
                                                                 R"(","target":"ab","nodes":["*"]})")});
  // Only the prefix is compared, and the full text is printed when it differs. The wrong header at
  // height 4 plays no part, as the proof is refused before any root is compared with it.
  const std::string invalid = failure(service().importTransaction(txid));
  EXPECT_EQ(invalid.rfind("TransactionImportException: Merkle proof is invalid: ", 0), 0u) << invalid;
}

TEST_F(TransactionImportServiceTest, ImportsManyOneByOneAndSkipsFailures) {
  storeHeaders(5);
  // The middle txid is well formed but belongs to no transaction of the chain, so the run has to
  // get past a failure to reach `third`.
  const std::vector<std::string> txids = {first.txid(), std::string(64, 'e'), third.txid()};
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  std::vector<std::string> reported;
  std::vector<std::string> failed;
  int checks = 0;
  auto results = run(service().importTransactions(
      txids, [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); },
      [&](const ImportedTransaction& t) { reported.push_back(t.txid); }, [&] { ++checks; },
      [&](const std::string& txid, const std::exception_ptr& failure) {
        failed.push_back(txid);
        EXPECT_NE(failure, nullptr);
      }));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].txid, first.txid());
  EXPECT_EQ(results[1].txid, third.txid());
  EXPECT_EQ(reported, (std::vector<std::string>{first.txid(), third.txid()}));
  EXPECT_EQ(failed, (std::vector<std::string>{std::string(64, 'e')})) << "the one skipped, with its failure";
  // The failed txid counts as done too: {2, 3} is its step. Progress thus reaches the total even
  // when some imports fail.
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 3}, {2, 3}, {3, 3}}));
  // Before each lookup: the raw transaction and the proof of the two that
  // were found, the raw transaction of the one that was not.
  EXPECT_EQ(checks, 5);

  // A check that throws ends the run with its error, also between a
  // transaction's two lookups.
  int calls = 0;
  // Passing null for the progress and result callbacks also covers that empty functions are left
  // uncalled.
  auto cancelled = service().importTransactions(txids, nullptr, nullptr, [&] {
    // Call 1 comes before the raw transaction of `first` and call 2 before its proof, so the run
    // ends inside the first import. The error must arrive as thrown, neither wrapped in an import
    // failure nor skipped like a failed txid.
    if (++calls == 2) throw StateError("cancelled");
  });
  EXPECT_EQ(failure(cancelled), "Bad state: cancelled");
}

// Why a transaction was not brought in, as the import's end page says it:
// what the explorer answered (it has no such transaction; an error or data
// that does not hold), that it took the requests and answered none in time,
// or that it was not reached.
TEST_F(TransactionImportServiceTest, AFailureSaysWhatTheExplorerAnsweredOrThatItWasNotReached) {
  // All headers are held and correct, so none of the failures below can come from a missing or
  // contradicting header.
  storeHeaders(5);
  const qm::testing::ReservedPort refusing(qm::testing::ReservedPort::Use::refused);
  const std::string closed = "http://127.0.0.1:" + std::to_string(refusing.port());
  // Both base addresses point at the refusing port, so no request of this source can get an
  // answer.
  auto nowhere = std::make_shared<WhatsOnChainDataSource>("test", std::make_shared<net::HttpClient>(),
                                                          WhatsOnChainBaseUrls{closed, closed});
  const auto unmined = pay(1, 3, 900);
  // `arrange` runs right before its own case, so that a scripted answer is not used up by an
  // earlier one. `reachable` chooses between the fake explorer and the closed port.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string txid;
    bool reachable;
    ImportMissCause cause;
  };
  // An absent raw transaction gives `notFound`, but an absent proof gives `answeredError`: for the
  // unmined payment the explorer does have the transaction, and only its proof is lacking.
  const Case cases[] = {
      {"the explorer has no such transaction (404)", [] {}, std::string(64, 'e'), true, ImportMissCause::notFound},
      {"it answers 500", [&] { fake.script(ExplorerRoute::rawTx, {ExplorerAnswer::of(500)}); }, first.txid(), true,
       ImportMissCause::answeredError},
      {"its raw bytes are another transaction's", [&] { fake.lie(second.txid(), third.toHex()); }, second.txid(), true,
       ImportMissCause::answeredError},
      {"it has no proof of an unmined one", [] {}, unmined.txid(), true, ImportMissCause::answeredError},
      {"its proof is no JSON", [&] { fake.script(ExplorerRoute::proof, {ExplorerAnswer::of(200, "{\"broken\"")}); },
       third.txid(), true, ImportMissCause::answeredError},
      {"nothing listens there", [] {}, first.txid(), false, ImportMissCause::notReached},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto store = storage;
    ImportHeaderLookup lookup = [store](std::int64_t height) { return store->getBlockHeaderByHeight(height); };
    TransactionImportService asked(c.reachable ? source : nowhere, lookup);
    Future<ImportedTransaction> importing = asked.importTransaction(c.txid);
    // This brings the import to its end, which is why the error can be read from the same future
    // below.
    EXPECT_NE(failure(importing), "");
    ASSERT_TRUE(importing.hasError());
    EXPECT_EQ(importMissCause(importing.error()), c.cause);
  }
  nowhere->dispose();

  // Held past every try's time-out: the clock is moved by hand, as a held
  // answer keeps the loop waiting for it.
  fake.hold(ExplorerRoute::rawTx);
  {
    auto store = storage;
    ImportHeaderLookup lookup = [store](std::int64_t height) { return store->getBlockHeaderByHeight(height); };
    TransactionImportService asked(source, lookup);
    Future<ImportedTransaction> importing = asked.importTransaction(first.txid());
    // One second at a time lets a timer that a retry sets during one step expire in a later one.
    // The limit of 200 steps turns an import that never ends into a failed assertion instead of an
    // endless loop.
    for (int second = 0; second < 200 && !importing.isCompleted(); ++second) loop->advance(Duration::seconds(1));
    // Released before the assertions, because a failing ASSERT returns at once and would leave the
    // answer held.
    fake.release(ExplorerRoute::rawTx);
    ASSERT_TRUE(importing.isCompleted());
    ASSERT_TRUE(importing.hasError());
    EXPECT_EQ(importMissCause(importing.error()), ImportMissCause::tooSlow) << errorText(importing.error());
  }

  EXPECT_EQ(importMissCause(nullptr), ImportMissCause::notReached);
  EXPECT_EQ(importMissCause(std::make_exception_ptr(StateError("the store failed"))), ImportMissCause::notReached)
      << "a failure of this side is not the explorer's answer";

  // Of several failures, the cause true of all of them.
  using M = ImportMissCause;
  // The expected results rank the causes `notFound`, `answeredError`, `tooSlow`, `notReached`, and
  // the later one wins whichever side it is on. For example, `tooSlow` with `answeredError` gives
  // `tooSlow`.
  struct Pair {
    M a;
    M b;
    M both;
  };
  const Pair pairs[] = {
      {M::notFound, M::notFound, M::notFound},
      {M::notFound, M::answeredError, M::answeredError},
      {M::answeredError, M::notFound, M::answeredError},
      {M::answeredError, M::notReached, M::notReached},
      {M::notReached, M::notFound, M::notReached},
      {M::tooSlow, M::tooSlow, M::tooSlow},
      {M::tooSlow, M::notReached, M::notReached},
      {M::notFound, M::tooSlow, M::tooSlow},
      {M::tooSlow, M::answeredError, M::tooSlow},
  };
  for (const Pair& p : pairs) EXPECT_EQ(commonMissCause(p.a, p.b), p.both);
}

// `tag` tells apart items that share a key. The ordering never gets to see it, so the output shows
// which of the duplicates was kept.
struct Item {
  std::string key;
  std::int64_t height;
  std::vector<std::string> parents;
  std::string tag = "";
};

// The keys (with tags) of the ordered items, separated by blanks.
std::string orderOf(const std::vector<Item>& items) {
  auto ordered = import_order::orderForImport(
      items, [](const Item& i) { return i.height; }, [](const Item& i) { return i.key; },
      [](const Item& i) { return i.parents; });
  std::string out;
  for (const auto& i : ordered) out += (out.empty() ? "" : " ") + i.key + i.tag;
  return out;
}

TEST(ImportOrder, PlacesParentsFirstThenByHeightAndPosition) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    std::string order;
  };
  // Links outrank heights. In "parent above its child" the heights alone would give c, x, p; c
  // comes up first but needs p, so p at height 6 moves ahead of x at 5. In the cycle, a comes up
  // first and asks for b, whose own link back to a is dropped, giving "b a".
  const Case cases[] = {
      {"parent and child at one height, child first", {{"c", 5, {"p"}}, {"p", 5, {}}}, "p c"},
      {"parent above its child", {{"c", 4, {"p"}}, {"p", 6, {}}, {"x", 5, {}}}, "p c x"},
      {"a repeated key once", {{"a", 3, {}, "1"}, {"b", 4, {}}, {"a", 3, {}, "2"}}, "a1 b"},
      {"a repeated key resolves parents to the later item", {{"c", 1, {"a"}}, {"a", 2, {}, "1"}, {"a", 3, {}, "2"}},
       "a2 c"},
      {"a parent known only by its key", {{"c", 2, {"missing", "c"}}, {"d", 1, {}}}, "d c"},
      {"heights without links", {{"z", 9, {}}, {"y", 1, {}}, {"x", 5, {}}}, "y x z"},
      {"ties keep input order", {{"b", 1, {}}, {"a", 1, {}}}, "b a"},
      {"a cycle is cut", {{"a", 1, {"b"}}, {"b", 1, {"a"}}}, "b a"},
      {"a grandparent chain", {{"g3", 1, {"g2"}}, {"g2", 1, {"g1"}}, {"g1", 1, {}}}, "g1 g2 g3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orderOf(c.items), c.order) << c.name;
  }
  // A long chain, child first, is ordered without deep recursion.
  std::vector<Item> chainItems;
  // The items run from k20000 down to k1, all at height 1, so the links alone can reverse them.
  // The first item already depends on all the others, and k1 names a parent k0 that is not in the
  // list.
  for (int i = 20000; i > 0; --i) chainItems.push_back({"k" + std::to_string(i), 1, {"k" + std::to_string(i - 1)}});
  auto ordered = import_order::orderForImport(
      chainItems, [](const Item& i) { return i.height; }, [](const Item& i) { return i.key; },
      [](const Item& i) { return i.parents; });
  // Asserted first, because `front()` and `back()` are undefined on an empty vector.
  ASSERT_EQ(ordered.size(), 20000u);
  EXPECT_EQ(ordered.front().key, "k1");
  EXPECT_EQ(ordered.back().key, "k20000");
}

}  // namespace
}  // namespace qm::wallet::testing
