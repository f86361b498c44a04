/*
 * Drives the source against a scripted explorer on loopback and checks what it returns, the exact
 * failure texts, and the times and paths of the requests sent. The fixture supplies a small chain,
 * the fake explorer and an event loop whose clock the tests can move by hand. Scripted answers are
 * used up one per request, after which the fake answers from the chain. Table tests that check
 * times let some seconds pass and clear the request record between cases, because slots and times
 * of one case would otherwise shift those of the next.
 */
#include "wallet/chain/whats_on_chain_data_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/logger.h"
#include "platform/value/json.h"
#include "testing/reserved_port.h"
#include "wallet/chain/explorer_test_support.h"
#include "wallet/core/olvane_error.h"

namespace qm::wallet::testing {
namespace {

using qm::testing::ExplorerHistoryEntry;
using qm::testing::TscProofShape;

// Mines three blocks, then a fourth that holds payment, so lookups have something confirmed to
// find; the expected height 4 in the tests comes from this order.
class WhatsOnChainDataSourceTest : public ExplorerFixture {
 protected:
  void SetUp() override {
    chain.mineBlocks(3);
    payment = pay(1, 2, 5000);
    chain.mine();
  }
  // Its output 0 pays 5,000 to the address of key 2, which the tests ask for as addressOf(2) and
  // spend with RegtestChain::key(2).
  bsv::Transaction payment;
};

TEST_F(WhatsOnChainDataSourceTest, NetworkNamesChooseTheKeyAndRegtestIsRefused) {
  EXPECT_EQ(sourceFor("mainnet")->networkKey(), "main");
  EXPECT_EQ(sourceFor("livenet")->networkKey(), "main");
  EXPECT_EQ(sourceFor("testnet")->networkKey(), "test");
  // A name the source does not know is not refused: the last branch of the constructor takes it as
  // the test network.
  EXPECT_EQ(sourceFor("anything")->networkKey(), "test");
  try {
    sourceFor("regtest");
    FAIL() << "regtest accepted";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.toString(), "Invalid argument(s): Unsupported network type: regtest");
  }
}

TEST_F(WhatsOnChainDataSourceTest, TheNetworkAsksTheRootOfItsNetworkBelowTheHostGiven) {
  const WhatsOnChainBaseUrls roots = WhatsOnChainBaseUrls::atHost("https://explorer.example");
  EXPECT_EQ(roots.main, "https://explorer.example/v1/bsv/main");
  EXPECT_EQ(roots.test, "https://explorer.example/v1/bsv/test");
  // The null client makes the source build its own. baseUrl() returns a reference into the
  // temporary source, which lives until the whole comparison is done.
  EXPECT_EQ(WhatsOnChainDataSource("mainnet", nullptr, roots).baseUrl(), roots.main);
  EXPECT_EQ(WhatsOnChainDataSource("testnet", nullptr, roots).baseUrl(), roots.test);

  // Below the loopback explorer's host, a lookup reaches it under the
  // network's root.
  auto below = std::make_shared<WhatsOnChainDataSource>("test", std::make_shared<net::HttpClient>(),
                                                        WhatsOnChainBaseUrls::atHost(fake.baseUrl()));
  EXPECT_EQ(run(below->getRawTransaction(payment.txid())), payment.toHex());
  ASSERT_FALSE(fake.requests().empty());
  EXPECT_EQ(fake.requests().back().network, "test");
  EXPECT_EQ(fake.requests().back().path, "/v1/bsv/test/tx/" + payment.txid() + "/hex");
  below->dispose();
}

TEST_F(WhatsOnChainDataSourceTest, AFourthConcurrentRequestWaitsForTheWindowAndAQuietSecondResetsIt) {
  std::vector<Future<std::string>> calls;
  // All four are started before the loop is run to a result, so they ask for their slots at the
  // same clock time.
  for (int i = 0; i < 4; ++i) calls.push_back(source->getRawTransaction(payment.txid()));
  for (const auto& c : calls) EXPECT_EQ(run(c), payment.toHex());
  // The first three slots lie at 0; the fourth is the third-last slot plus the window, 0 + 1,050
  // milliseconds.
  EXPECT_EQ(requestMillis(), (std::vector<std::int64_t>{0, 0, 0, 1050}));

  // The pacing drops slots older than 1,000 milliseconds, and 1,001 is the first whole millisecond
  // beyond that even for the last slot, so the next request finds an empty list and starts without
  // a wait.
  loop->advance(Duration::milliseconds(1001));
  const Duration before = loop->now();
  run(source->getRawTransaction(payment.txid()));
  EXPECT_EQ(fake.requests().back().at, before);
}

// The retry path: which failures are retried, after which waits, and what
// reaches the caller.
TEST_F(WhatsOnChainDataSourceTest, RetryPathRetriesRateLimitsAndNetworkFailuresOnly) {
  const std::string txid = payment.txid();
  // A well-formed id that holds the digits 429: a retry rule that searched the failure text would
  // take its 404 for a rate limit.
  const std::string unknown429 = "4290000000000000000000000000000000000000000000000000000000000000";
  const std::string raw429 = "DataSourceException: Failed to get raw transaction: 429 (txid: " + txid + ")";
  struct Case {
    const char* name;
    std::vector<ExplorerAnswer> script;
    std::string txid;
    std::string failure;  // "" for success
    std::vector<std::int64_t> times;
    bool notFound = false;
  };
  const ExplorerAnswer r429 = ExplorerAnswer::of(429, "Too Many Requests");
  // The waits double, 1,000 then 2,000 then 4,000, so tries start at 0, 1,000, 3,000 and 7,000.
  // After the third retry the fourth failure is wrapped whatever its kind, which is why a 500
  // appears once as a cause and once bare.
  const Case cases[] = {
      {"three 429 then an answer", {r429, r429, r429}, txid, "", {0, 1000, 3000, 7000}},
      {"four 429",
       {r429, r429, r429, r429},
       txid,
       "DataSourceException: Error getting raw transaction (max retries exceeded)\nCaused by: " + raw429,
       {0, 1000, 3000, 7000}},
      {"a fourth failure of another kind",
       {r429, r429, r429, ExplorerAnswer::of(500)},
       txid,
       "DataSourceException: Error getting raw transaction (max retries exceeded)\nCaused by: DataSourceException: "
       "Failed to get raw transaction: 500 (txid: " +
           txid + ")",
       {0, 1000, 3000, 7000}},
      {"500 is not retried",
       {ExplorerAnswer::of(500)},
       txid,
       "DataSourceException: Failed to get raw transaction: 500 (txid: " + txid + ")",
       {0}},
      {"404 is not retried", {ExplorerAnswer::of(404)}, txid, "DataSourceException: Transaction not found (txid: " + txid + ")", {0}, true},
      {"a 404 for a txid holding 429 is still a 404",
       {},
       unknown429,
       "DataSourceException: Transaction not found (txid: " + unknown429 + ")",
       {0},
       true},
      {"a connection closed without an answer", {ExplorerAnswer::dropped()}, txid, "", {0, 1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clearRequests();
    // An empty script leaves the fake to answer from the chain, which holds no transaction with
    // the id unknown429 and so gives the 404 by itself.
    fake.script(ExplorerRoute::rawTx, c.script);
    loop->advance(Duration::seconds(5));  // a quiet window between cases
    auto call = source->getRawTransaction(c.txid);
    EXPECT_EQ(failure(call), c.failure);
    EXPECT_EQ(requestMillis(), c.times);
    if (c.failure.empty()) {
      EXPECT_EQ(call.get(), payment.toHex());
    } else {
      try {
        std::rethrow_exception(call.error());
      } catch (const DataSourceException& e) {
        // The wrapper and the bare 500 report false; the flag is true where the raw lookup's own
        // 404 reaches the caller.
        EXPECT_EQ(e.notFound(), c.notFound);
      }
    }
  }
}

TEST_F(WhatsOnChainDataSourceTest, RetriesAreLoggedAndAHeldAnswerTimesOutAfterThirtySeconds) {
  LogCapture logs;
  fake.script(ExplorerRoute::rawTx, {ExplorerAnswer::of(429)});
  run(source->getRawTransaction(payment.txid()));
  EXPECT_TRUE(logs.contains("Rate limit hit, retrying in 1000ms (attempt 1 of 3)"));

  loop->advance(Duration::seconds(5));
  fake.clearRequests();
  fake.hold(ExplorerRoute::rawTx);
  auto call = source->getRawTransaction(payment.txid());
  // Waits until the fake has the request, so that the 30 seconds below pass for a request that was
  // sent and is being held.
  loop->runUntil([&] { return fake.requests().size() == 1; });
  loop->advance(Duration::seconds(30));
  // Numbered 1 again although the lookup before also retried: the count belongs to one lookup.
  EXPECT_TRUE(logs.contains("Request failed (TimeoutException), retrying in 1000ms (attempt 1 of 3)"));
  fake.release(ExplorerRoute::rawTx);
  EXPECT_EQ(run(call), payment.toHex());
  // 30,000 milliseconds for the time-out plus the first backoff of 1,000.
  EXPECT_EQ(requestMillis(), (std::vector<std::int64_t>{0, 31000}));
}

TEST_F(WhatsOnChainDataSourceTest, ProofShapesGiveOneRecordAndDetailFailuresKeepTheirTexts) {
  const std::string txid = payment.txid();
  std::optional<Value> first;
  for (auto shape : {TscProofShape::object, TscProofShape::listOfObject, TscProofShape::hashAndMerkleroot,
                     TscProofShape::positional}) {
    SCOPED_TRACE(static_cast<int>(shape));
    fake.setProofShape(shape);
    MerkleProofData proof = run(source->getMerkleProof(txid));
    EXPECT_EQ(proof.txid, txid);
    EXPECT_EQ(proof.blockHeight, 4);
    EXPECT_EQ(proof.index, chain.indexInBlock(txid));
    EXPECT_EQ(proof.merkleRoot, bsv::hashToDisplayHex(chain.at(4).header.merkleRoot.bytes()));
    EXPECT_EQ(proof.nodes.size(), chain.merklePath(txid).size());
    if (first) {
      // Each record is compared with the one of the shape before, which makes all four equal by
      // chain.
      EXPECT_EQ(proof.toJson(), *first);
    }
    first = proof.toJson();
  }

  // An answer without nodes is valid and gives an empty branch, as a block with a single
  // transaction has.
  fake.script(ExplorerRoute::proof, {ExplorerAnswer::of(200, R"({"index":0,"txOrId":")" + txid + R"(","target":"ab"})")});
  EXPECT_TRUE(run(source->getMerkleProof(txid)).nodes.empty());

  fake.script(ExplorerRoute::details, {ExplorerAnswer::of(404)});
  auto missingDetails = source->getMerkleProof(txid);
  EXPECT_EQ(failure(missingDetails), "DataSourceException: Transaction not found (txid: " + txid + ")");
  try {
    std::rethrow_exception(missingDetails.error());
  } catch (const DataSourceException& e) {
    // transactionDetailsAttempt leaves the flag unset, so this 404 can be told from the raw
    // lookup's "not found" although the two texts are the same.
    EXPECT_FALSE(e.notFound());
  }

  struct Case {
    const char* name;
    ExplorerAnswer proof;
    std::string failure;
  };
  // All five reach the caller as they were thrown: none is a 429 or a network failure, so no "max
  // retries exceeded" text is wrapped round them.
  const Case cases[] = {
      {"null", ExplorerAnswer::of(200, "null"), "Transaction not confirmed or proof not available"},
      {"empty list", ExplorerAnswer::of(200, "[]"), "Empty merkle proof"},
      {"a number", ExplorerAnswer::of(200, "7"), "Unexpected merkle proof format"},
      {"404", ExplorerAnswer::of(404), "Transaction not found or not confirmed"},
      {"503", ExplorerAnswer::of(503), "Failed to get merkle proof: 503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clearRequests();
    loop->advance(Duration::seconds(5));
    fake.script(ExplorerRoute::proof, {c.proof});
    EXPECT_EQ(failure(source->getMerkleProof(txid)), "DataSourceException: " + c.failure + " (txid: " + txid + ")");
    EXPECT_EQ(fake.count(ExplorerRoute::details), 0u);
  }
  // An unmined transaction's proof is "null" without a details request.
  auto unmined = pay(2, 3, 700);
  EXPECT_EQ(failure(source->getMerkleProof(unmined.txid())),
            "DataSourceException: Transaction not confirmed or proof not available (txid: " + unmined.txid() + ")");
}

TEST_F(WhatsOnChainDataSourceTest, UnspentOutputsAreReadBareOrWrappedAndFiltered) {
  const std::string address = addressOf(2);
  auto unconfirmed = pay(2, 2, 800);  // joins the mempool
  // The mined output carries its height, 4, while the one in the mempool has none.
  const std::vector<UtxoInfo> expected = {
      UtxoInfo{payment.txid(), 0, 5000, 4, std::nullopt, address},
      UtxoInfo{unconfirmed.txid(), 0, 800, std::nullopt, std::nullopt, address},
  };
  EXPECT_EQ(run(source->getUtxos(address)), expected);
  fake.setUnspentBare(true);
  EXPECT_EQ(run(source->getUtxos(address)), expected);

  // Spending the mined output in the mempool flags it: no longer there to
  // spend, though it reached the address.
  chain.spend({RegtestChain::coinOf(payment, 0)}, RegtestChain::key(2),
              {bsv::TxOutput{1000, RegtestChain::key(3).lockingScript()}});
  auto left = run(source->getUtxos(address));
  // The output stays in the list with spentInMempool set, so whoever adds up what is left to spend
  // has to look at that flag.
  EXPECT_TRUE(std::any_of(left.begin(), left.end(),
                          [&](const UtxoInfo& u) { return u.txid == payment.txid() && u.spentInMempool; }));
  EXPECT_TRUE(std::any_of(left.begin(), left.end(),
                          [&](const UtxoInfo& u) { return u.txid == unconfirmed.txid() && !u.spentInMempool; }));

  // Five entries, three kept. The first is dropped for its value of 0 and the second for lacking
  // tx_hash. "bb" is flagged as spent, "cc" has a height but no confirmed status and so gets none,
  // and "dd" lacks tx_pos and falls back to output 0.
  const std::string body =
      R"({"result":[{"tx_hash":"aa","tx_pos":1,"value":0,"status":"confirmed","height":5},)"
      R"({"tx_pos":2,"value":9,"status":"confirmed","height":5},)"
      R"({"tx_hash":"bb","tx_pos":3,"value":9,"isSpentInMempoolTx":true},)"
      R"({"tx_hash":"cc","tx_pos":4,"value":9,"height":6,"hex":"76a9"},)"
      R"({"tx_hash":"dd","value":7,"status":"confirmed","height":6}]})";
  fake.script(ExplorerRoute::unspent, {ExplorerAnswer::of(200, body), ExplorerAnswer::of(404), ExplorerAnswer::of(200, "{}")});
  EXPECT_EQ(run(source->getUtxos(address)),
            (std::vector<UtxoInfo>{UtxoInfo{"bb", 3, 9, std::nullopt, std::nullopt, address, true},
                                   UtxoInfo{"cc", 4, 9, std::nullopt, "76a9", address},
                                   UtxoInfo{"dd", 0, 7, 6, std::nullopt, address}}));
  // The 404 comes first, then an object without a result: both mean no outputs, not a failure.
  EXPECT_TRUE(run(source->getUtxos(address)).empty());
  EXPECT_TRUE(run(source->getUtxos(address)).empty());
  fake.script(ExplorerRoute::unspent, {ExplorerAnswer::of(500)});
  EXPECT_EQ(failure(source->getUtxos(address)),
            "DataSourceException: Failed to get UTXOs: 500 (address: " + address + ")");
}

TEST_F(WhatsOnChainDataSourceTest, HistoryIsReadPageByPageWithEncodedTokens) {
  const std::string address = addressOf(2);
  EXPECT_EQ(run(source->getTransactionHistory(address)),
            (std::vector<TransactionInfo>{TransactionInfo{payment.txid(), 4}}));

  std::vector<ExplorerHistoryEntry> entries;
  // 2,500 entries at 1,000 a page make three requests, the last giving 500. The ids are longer
  // than a txid, which passes because ids read from a page are taken as they come.
  for (int i = 0; i < 2500; ++i) entries.push_back({std::string(64, 'a') + std::to_string(i), i});
  fake.setHistory(address, entries);
  // A token with an ampersand, a hash sign and a space: sent raw, it would add a parameter or cut
  // the query short.
  fake.setTokenOf([](std::size_t offset) { return "p&" + std::to_string(offset) + "#x y"; });
  fake.clearRequests();
  auto history = run(source->getTransactionHistory(address));
  ASSERT_EQ(history.size(), 2500u);
  EXPECT_EQ(history[2499].txid, std::string(64, 'a') + "2499");
  EXPECT_EQ(history[2499].blockHeight, 2499);
  ASSERT_EQ(fake.requests().size(), 3u);
  EXPECT_EQ(fake.requests()[0].query, "limit=1000");
  // The 1000 inside the token is the offset where the first page ended, so this also shows that
  // the token of one page asks for the next.
  EXPECT_EQ(fake.requests()[1].query, "limit=1000&token=p%261000%23x%20y");
  EXPECT_EQ(fake.requests()[2].query, "limit=1000&token=p%262000%23x%20y");

  fake.script(ExplorerRoute::history, {ExplorerAnswer::of(404)});
  EXPECT_TRUE(run(source->getTransactionHistory(address)).empty());
  fake.script(ExplorerRoute::history, {ExplorerAnswer::of(500)});
  // HistoryStatusFailure is not a DataSourceException, hence the plain "Exception" prefix and no
  // address in the text.
  EXPECT_EQ(failure(source->getTransactionHistory(address)), "Exception: Failed to get confirmed history: 500");
  fake.clearRequests();
  fake.script(ExplorerRoute::history, {ExplorerAnswer::of(429), ExplorerAnswer::of(429), ExplorerAnswer::of(429),
                                       ExplorerAnswer::of(429)});
  EXPECT_EQ(failure(source->getTransactionHistory(address)),
            "DataSourceException: Error getting confirmed transaction history (max retries exceeded)\nCaused by: "
            "Exception: Failed to get confirmed history: 429");
  // Without its own handler in isRateLimited the history's 429 would not be known as a rate limit,
  // and there would be one request instead of four.
  EXPECT_EQ(fake.requests().size(), 4u);
}

// What the explorer did decides the code a failed lookup carries to the
// screens: an answer with an error status, rate limits to the last retry
// included, is an answer; a connection closed without one, or nothing
// listening at all, is an explorer not reached.
TEST_F(WhatsOnChainDataSourceTest, AFailedLookupSaysWhetherTheExplorerAnswered) {
  const std::string address = addressOf(2);
  const ExplorerAnswer dropped = ExplorerAnswer::dropped();
  struct Case {
    const char* name;
    std::vector<ExplorerAnswer> script;
    bool nothingListens;
    OlvaneErrorCode code;
  };
  // Scripts that must fail to the end hold four answers, one for the first try and three for the
  // retries; with fewer, the next try would be answered from the chain and succeed.
  const Case cases[] = {
      {"an answer 500", {ExplorerAnswer::of(500)}, false, OlvaneErrorCode::chainServiceAnsweredError},
      {"429 to the last retry", std::vector<ExplorerAnswer>(4, ExplorerAnswer::of(429)), false,
       OlvaneErrorCode::chainServiceAnsweredError},
      {"connections closed without an answer", {dropped, dropped, dropped, dropped}, false,
       OlvaneErrorCode::chainServiceUnreachable},
      {"nothing listening", {}, true, OlvaneErrorCode::chainServiceUnreachable},
  };
  // A loopback port this test holds, where nothing listens.
  const qm::testing::ReservedPort refusing(qm::testing::ReservedPort::Use::refused);
  const std::string closed = "http://127.0.0.1:" + std::to_string(refusing.port());
  for (const auto& c : cases) {
    loop->advance(Duration::seconds(10));  // a quiet window between cases
    fake.script(ExplorerRoute::history, c.script);
    std::shared_ptr<WhatsOnChainDataSource> asked =
        c.nothingListens ? std::make_shared<WhatsOnChainDataSource>("test", std::make_shared<net::HttpClient>(),
                                                                    WhatsOnChainBaseUrls{closed, closed})
                         : source;
    Future<std::vector<TransactionInfo>> lookup = asked->getTransactionHistory(address);
    EXPECT_NE(failure(lookup), "") << c.name;
    ASSERT_TRUE(lookup.hasError()) << c.name;
    // In all cases but the 500 the error is the "max retries exceeded" wrapper, so the code has to
    // be found through its cause.
    EXPECT_EQ(olvaneErrorCodeOf(lookup.error()), std::optional<OlvaneErrorCode>(c.code)) << c.name;
    if (c.nothingListens) asked->dispose();
  }
}

// An explorer that takes every request and answers none in time fails the
// lookup as too slow, whichever of an attempt's requests it holds: a lone
// request past its own time-out, or a proof's details past the attempt's
// bound once the proof was answered. One that holds nothing and refuses
// nothing answers.
TEST_F(WhatsOnChainDataSourceTest, AnExplorerThatTakesTheRequestsAndAnswersNoneInTimeIsTooSlow) {
  const std::string address = addressOf(2);
  const std::string txid = payment.txid();
  struct Case {
    const char* name;
    ExplorerRoute held;
    std::function<Future<void>()> lookup;
    // The route each try asks first: asked once a try.
    ExplorerRoute tried;
  };
  // Wraps the lookup as Future<void> so that lookups with different results fit one table. A
  // coroutine lambda reads its captures through the closure, which must therefore outlive the
  // call; the copies kept in cases do.
  const auto history = [this, address]() -> Future<void> {
    Future<std::vector<TransactionInfo>> asked = source->getTransactionHistory(address);
    co_await asked;
  };
  const auto proof = [this, txid]() -> Future<void> {
    Future<MerkleProofData> asked = source->getMerkleProof(txid);
    co_await asked;
  };
  const auto raw = [this, txid]() -> Future<void> {
    Future<std::string> asked = source->getRawTransaction(txid);
    co_await asked;
  };
  const Case cases[] = {
      {"a history page held past each try", ExplorerRoute::history, history, ExplorerRoute::history},
      {"a raw transaction held past each try", ExplorerRoute::rawTx, raw, ExplorerRoute::rawTx},
      {"a proof answered, its details held past each try", ExplorerRoute::details, proof, ExplorerRoute::proof},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loop->advance(Duration::seconds(10));  // a quiet window between cases
    fake.clearRequests();
    fake.hold(c.held);
    // Four tries of 30 seconds and waits of 1, 2 and 4 make 127 seconds, well within the 200 the
    // loop below allows.
    Future<void> looking = c.lookup();
    // A held answer keeps the loop waiting for it: the clock is moved by
    // hand, a second at a time, through every try and the waits between.
    for (int second = 0; second < 200 && !looking.isCompleted(); ++second) loop->advance(Duration::seconds(1));
    // Done before the assertions, because a failed ASSERT returns at once and would skip the
    // release.
    fake.release(c.held);
    ASSERT_TRUE(looking.isCompleted());
    ASSERT_TRUE(looking.hasError());
    // The proof case is the telling one: the explorer answered its first request, so the attempt's
    // bound must give an AnswerTimeoutError and not the plain time-out of an explorer that was
    // never heard.
    EXPECT_EQ(olvaneErrorCodeOf(looking.error()), std::optional<OlvaneErrorCode>(OlvaneErrorCode::chainServiceSlow))
        << errorText(looking.error());
    // The details have a retry loop of their own within a proof's try, so tries of the proof are
    // counted on the proof route.
    EXPECT_EQ(fake.count(c.tried), 4u) << "one try and three more";
    loop->runUntilIdle();
  }
}

// Every attempt's exchange tells how the explorer met it: an answer (a
// "not found" too), an answer with an error (429, 5xx), too slowly (its
// connection open, no answer within the attempt's 30 seconds), or not at
// all (nothing listening, or a connection closed unanswered); the reason
// names the kind of failure, never the path asked (it holds the address).
TEST_F(WhatsOnChainDataSourceTest, EachAttemptTellsHowTheExplorerMetIt) {
  using A = ServiceAnswer;
  const std::string address = addressOf(2);
  struct Told {
    A answer;
    std::string why;
  };
  struct Case {
    const char* name;
    std::vector<ExplorerAnswer> script;
    bool held;
    bool nothingListens;
    std::vector<A> told;
  };
  // One entry in told per attempt, not per lookup: a 429 followed by an answer tells twice, and a
  // port with no listener tells four times, for the first try and three retries.
  const Case cases[] = {
      {"answered", {}, false, false, {A::answered}},
      {"not found", {ExplorerAnswer::of(404)}, false, false, {A::answered}},
      {"a server error", {ExplorerAnswer::of(500)}, false, false, {A::answeredError}},
      {"rate limited, then answered", {ExplorerAnswer::of(429)}, false, false, {A::answeredError, A::answered}},
      {"a connection closed unanswered, then answered", {ExplorerAnswer::dropped()}, false, false,
       {A::unanswered, A::answered}},
      {"held past the attempt's time-out, then answered", {}, true, false, {A::tooSlow, A::answered}},
      {"nothing listening", {}, false, true, {A::unanswered, A::unanswered, A::unanswered, A::unanswered}},
  };
  const qm::testing::ReservedPort refusing(qm::testing::ReservedPort::Use::refused);
  const std::string closed = "http://127.0.0.1:" + std::to_string(refusing.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    loop->advance(Duration::seconds(10));  // a quiet window between cases
    std::vector<Told> told;
    std::shared_ptr<WhatsOnChainDataSource> asked =
        c.nothingListens ? std::make_shared<WhatsOnChainDataSource>("test", std::make_shared<net::HttpClient>(),
                                                                    WhatsOnChainBaseUrls{closed, closed})
                         : source;
    // The observer refers to told, which lives for one round of the loop; it is taken off at the
    // end of the round because the fixture's source goes on to the next case.
    asked->observeAnswers([&told](A answer, const std::string& why) { told.push_back(Told{answer, why}); });
    fake.script(ExplorerRoute::history, c.script);
    fake.clearRequests();
    if (c.held) fake.hold(ExplorerRoute::history);
    Future<std::vector<TransactionInfo>> lookup = asked->getTransactionHistory(address);
    if (c.held) {
      // A held answer keeps the loop waiting for it: the clock is moved by
      // hand past the attempt's time-out.
      loop->runUntil([&] { return fake.requests().size() == 1; });
      // Exactly the attempt's time-out, so the first try is told as too slow and its retry, after
      // the release, as answered.
      loop->advance(Duration::seconds(30));
      fake.release(ExplorerRoute::history);
    }
    loop->runUntil([&] { return lookup.isCompleted(); }, Duration::minutes(2));
    std::vector<A> kinds;
    for (const Told& t : told) {
      kinds.push_back(t.answer);
      EXPECT_EQ(t.why.find(address), std::string::npos) << t.why;
      EXPECT_EQ(t.why.empty(), t.answer == A::answered) << t.why;
    }
    EXPECT_EQ(kinds, c.told);
    asked->observeAnswers(nullptr);
    if (c.nothingListens) asked->dispose();
  }
}

// The light check asks "/chain/info" once, never again on a failure (the
// check's schedule is its retry), tells the observer how the explorer met
// it as any request does (too slowly past its own time-out, not the
// lookups' 30 seconds), never fails, and takes its slot in the same pacing
// as the lookups: beside three of them in one window it waits for the next.
TEST_F(WhatsOnChainDataSourceTest, TheLightCheckAsksOnceWithinItsTimeOutAndKeepsThePacing) {
  using A = ServiceAnswer;
  struct Case {
    const char* name;
    std::vector<ExplorerAnswer> script;
    bool held;
    A told;
  };
  const Case cases[] = {
      {"answered", {}, false, A::answered},
      {"a server error", {ExplorerAnswer::of(500)}, false, A::answeredError},
      {"rate limited", {ExplorerAnswer::of(429)}, false, A::answeredError},
      {"a connection closed unanswered", {ExplorerAnswer::dropped()}, false, A::unanswered},
      {"held past its time-out", {}, true, A::tooSlow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loop->advance(Duration::seconds(10));  // a quiet window between cases
    std::vector<A> told;
    source->observeAnswers([&told](A answer, const std::string&) { told.push_back(answer); });
    // One answer is enough even for the 429: if the check did retry, the second request would be
    // answered from the chain and show up as a second entry in told.
    fake.script(ExplorerRoute::chainInfo, c.script);
    fake.clearRequests();
    if (c.held) fake.hold(ExplorerRoute::chainInfo);
    Future<void> check = source->checkAnswers(Duration::seconds(10));
    if (c.held) {
      loop->runUntil([&] { return fake.requests().size() == 1; });
      // The check's own limit, not the 30 seconds of a lookup, has to end the held request.
      loop->advance(Duration::seconds(10));
      fake.release(ExplorerRoute::chainInfo);
    }
    loop->runUntil([&] { return check.isCompleted(); }, Duration::minutes(1));
    EXPECT_FALSE(check.hasError());
    EXPECT_EQ(told, std::vector<A>{c.told});
    ASSERT_EQ(fake.requests().size(), 1u) << "asked once";
    EXPECT_EQ(fake.requests()[0].path, "/chain/info");
    source->observeAnswers(nullptr);
  }

  loop->advance(Duration::seconds(10));
  fake.clearRequests();
  std::vector<Future<std::string>> lookups;
  for (int i = 0; i < 3; ++i) lookups.push_back(source->getRawTransaction(payment.txid()));
  Future<void> check = source->checkAnswers(Duration::seconds(10));
  loop->runUntil([&] { return check.isCompleted(); }, Duration::minutes(1));
  for (const auto& l : lookups) EXPECT_EQ(run(l), payment.toHex());
  // The check is started last and is the fourth request in the window, so it is sent at 0 + 1,050
  // milliseconds; outside the pacing it would have gone out at 0.
  EXPECT_EQ(requestMillis(), (std::vector<std::int64_t>{0, 0, 0, 1050}));
  EXPECT_EQ(fake.requests().back().route, ExplorerRoute::chainInfo);
}

TEST_F(WhatsOnChainDataSourceTest, OutputSpendersAreConfirmedUnconfirmedOrNone) {
  const std::string txid = payment.txid();
  EXPECT_EQ(run(source->getOutputSpender(txid, 0)), std::nullopt);
  auto spend = chain.spend({RegtestChain::coinOf(payment, 0)}, RegtestChain::key(2),
                           {bsv::TxOutput{1000, RegtestChain::key(3).lockingScript()}});
  EXPECT_EQ(run(source->getOutputSpender(txid, 0)), (OutputSpender{spend.txid(), false}));
  chain.mine();
  EXPECT_EQ(run(source->getOutputSpender(txid, 0)), (OutputSpender{spend.txid(), true}));
  EXPECT_EQ(fake.requests().back().path, "/tx/" + txid + "/0/spent");

  // Three answers with status 200 that name no usable spender: vin as text, txid as a number, a
  // list in place of an object. Each reads as no spender and not as an error; the 500 is for the
  // last call.
  fake.script(ExplorerRoute::spent, {ExplorerAnswer::of(200, R"({"txid":"ab","vin":"0","status":"confirmed"})"),
                                     ExplorerAnswer::of(200, R"({"txid":5})"), ExplorerAnswer::of(200, "[]"),
                                     ExplorerAnswer::of(500)});
  EXPECT_EQ(run(source->getOutputSpender(txid, 0)), std::nullopt);
  EXPECT_EQ(run(source->getOutputSpender(txid, 0)), std::nullopt);
  EXPECT_EQ(run(source->getOutputSpender(txid, 0)), std::nullopt);
  EXPECT_EQ(failure(source->getOutputSpender(txid, 7)),
            "DataSourceException: Failed to get the spender of " + txid + ":7: 500 (txid: " + txid + ")");
}

// Text that would change a request's path or query is refused before any
// request; well-formed values are asked as they are.
TEST_F(WhatsOnChainDataSourceTest, MalformedIdsAreRefusedBeforeAnyRequest) {
  const std::string txid = payment.txid();
  // The same key as addressOf(2) written for the main network: its checksum is valid, so it is the
  // network comparison that refuses it.
  const std::string mainAddress = bsv::Address::p2pkh(RegtestChain::key(2).publicKeyHash, bsv::Network::mainnet).toString();
  std::string badChecksum = addressOf(2);
  // Picks a different character whatever the last one is. Both replacements are Base58 digits, so
  // the text fails on its checksum and not on a foreign character.
  badChecksum.back() = badChecksum.back() == 'z' ? 'y' : 'z';
  using Call = std::function<std::string()>;
  // These helpers return a call to be made later, so the lookup runs inside the loop below, after
  // the request record was cleared.
  auto raw = [this](std::string t) -> Call { return [this, t] { return failure(source->getRawTransaction(t)); }; };
  auto proof = [this](std::string t) -> Call { return [this, t] { return failure(source->getMerkleProof(t)); }; };
  auto utxos = [this](std::string a) -> Call { return [this, a] { return failure(source->getUtxos(a)); }; };
  auto history = [this](std::string a) -> Call {
    return [this, a] { return failure(source->getTransactionHistory(a)); };
  };
  auto spender = [this](std::string t, std::int64_t v) -> Call {
    return [this, t, v] { return failure(source->getOutputSpender(t, v)); };
  };
  struct Case {
    const char* name;
    Call call;
    std::string failure;  // "" for a well-formed value
  };
  const std::string txidText = "DataSourceException: Not a transaction id (64 hexadecimal digits expected) (txid: ";
  const std::string addressText = "DataSourceException: Not an address of the test network (address: ";
  // One character is replaced and the length stays 64, so it is the digit check that refuses these
  // two.
  const std::string slashTxid = txid.substr(0, 30) + "/" + txid.substr(31);
  const std::string queryTxid = txid.substr(0, 30) + "?" + txid.substr(31);
  // The last number, 0x100000000, is one past the largest 32-bit output number; 0xFFFFFFFF is
  // accepted among the well-formed values below.
  const Case cases[] = {
      {"63 digits", raw(txid.substr(1)), txidText + txid.substr(1) + ")"},
      {"a slash", raw(slashTxid), txidText + slashTxid + ")"},
      {"a question mark", proof(queryTxid), txidText + queryTxid + ")"},
      {"spender of a bad txid", spender(slashTxid, 0), txidText + slashTxid + ")"},
      {"bad checksum", utxos(badChecksum), addressText + badChecksum + ")"},
      {"other network", history(mainAddress), addressText + mainAddress + ")"},
      {"path text as an address", utxos("../tx"), addressText + "../tx)"},
      {"negative output", spender(txid, -1), "DataSourceException: Not an output number: -1 (txid: " + txid + ")"},
      {"output beyond 32 bits", spender(txid, 0x100000000LL),
       "DataSourceException: Not an output number: 4294967296 (txid: " + txid + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clearRequests();
    EXPECT_EQ(c.call(), c.failure);
    // The checks run ahead of the pacing and the retry loop, so nothing was sent.
    EXPECT_TRUE(fake.requests().empty());
  }
  std::string upper = txid;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const Case wellFormed[] = {
      {"txid", raw(txid), ""},
      {"upper-case txid", spender(upper, 0), ""},
      {"address", utxos(addressOf(2)), ""},
      {"history", history(addressOf(2)), ""},
      {"largest output", spender(txid, 0xFFFFFFFFLL), ""},
  };
  for (const auto& c : wellFormed) {
    SCOPED_TRACE(c.name);
    fake.clearRequests();
    EXPECT_EQ(c.call(), "");
    EXPECT_EQ(fake.requests().size(), 1u);
  }
  auto mainSource = sourceFor("main");
  EXPECT_EQ(failure(mainSource->getUtxos(addressOf(2))),
            "DataSourceException: Not an address of the main network (address: " + addressOf(2) + ")");
}

TEST_F(WhatsOnChainDataSourceTest, DisposeClosesTheClient) {
  source->dispose();
  // The txid is well formed, so the failure comes from the closed client. Its text is left open;
  // what counts is that the lookup fails and the fake has seen nothing.
  EXPECT_NE(failure(source->getRawTransaction(payment.txid())), "");
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace qm::wallet::testing
