/*
 * Drives the import progress page's model through scripted imports and checks the texts, figures
 * and callbacks it gives back. A rig builds one page over the real facade, a fake worker, an
 * in-memory keychain and a loop whose clock the tests move by hand. A test fills in a request,
 * sets the rig's switches, opens the page and then emits worker messages as maps. The facade turns
 * those into events that the page follows, and the page answers through recorded callbacks such as
 * results, closes and retries. Switches and network state have to be set before the page is made,
 * because making it wires the dependencies and resets the network.
 */
#include "app/ui/wallet/model/import_progress_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/backup_rows.h"
#include "app/services/keychain_storage_impl.h"
#include "app/services/network_state_test_support.h"
#include "app/services/wallet_query_service.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/ui/wallet/model/wallet_model_test_support.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace import_progress_model_test {

using app::testing::coinAnswer;
using ui::testing::WalletScreensRig;

// Repeats one word on purpose: the key material test searches logs and page texts for "abandon"
// alone, so a leak of a single word of the phrase is caught as well as a leak of the whole.
constexpr char kPhrase[] = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr char kXpriv[] = "tpyw4IndQMzqRJsHgGovjvxKkzaxaMxb";
constexpr char kWif[] = "cSecretWifImportKey";

// The found count fills both addressesFound and totalAddresses, and addressesLookedUp too unless
// lookedUp is given. So (id, "fetching", 0.3, 4, 10, 120) reports 4 addresses in all three fields
// and 10 of 120 transactions. An empty step is sent as null, which the page must show as the setup
// line.
Value progressMap(const std::string& walletId, std::optional<std::string> step, double progress,
                  std::int64_t found, std::int64_t processed, std::int64_t total,
                  std::optional<std::int64_t> lookedUp = std::nullopt) {
  return coinAnswer("WalletImportProgress", {{"walletId", Value(walletId)},
                                             {"phase", Value("scan")},
                                             {"step", step ? Value(*step) : Value()},
                                             {"message", Value("")},
                                             {"progress", Value(progress)},
                                             {"addressesFound", Value(found)},
                                             {"totalAddresses", Value(found)},
                                             {"addressesLookedUp", Value(lookedUp.value_or(found))},
                                             {"transactionsProcessed", Value(processed)},
                                             {"totalTransactions", Value(total)}});
}

// Trailing defaults describe a plain end: nothing skipped or failed, no error code, the wallet not
// kept. On failure the error field carries the raw text "scan broke"; the tests compare the page's
// error with its own sentences, so raw worker text reaching the person would break them.
Value completedMap(const std::string& walletId, bool success, std::int64_t addresses, std::int64_t recorded,
                   std::int64_t skipped = 0, std::int64_t failed = 0, std::optional<std::string> code = std::nullopt,
                   bool walletKept = false, std::int64_t lookedUp = 0) {
  return coinAnswer("WalletImportCompleted", {{"walletId", Value(walletId)},
                                              {"success", Value(success)},
                                              {"error", success ? Value() : Value("scan broke")},
                                              {"errorCode", code ? Value(*code) : Value()},
                                              {"addressCount", Value(addresses)},
                                              {"addressesLookedUp", Value(lookedUp)},
                                              {"transactionCount", Value(recorded)},
                                              {"transactionsSkipped", Value(skipped)},
                                              {"transactionsFailed", Value(failed)},
                                              {"walletKept", Value(walletKept)}});
}

// The worker's end of an import that failed with its wallet made and kept.
Value keptFailureMap(const std::string& walletId) {
  // Reports one address and nothing recorded. The walletKept flag is what matters: with it the
  // facade goes on owing the history and retries after its back-off, where a plain failed
  // completion leaves the page offering only the person's own retry.
  return completedMap(walletId, false, 1, 0, 0, 0, std::nullopt, /*walletKept=*/true);
}

// Coin and transaction confirmations share this shape and differ in type alone, so one helper
// serves both. A failed one counts as a refusal on the page; a successful coin confirmation raises
// the UTXO figure instead.
Value confirmedMap(const char* type, const std::string& walletId, bool success) {
  return coinAnswer(type, {{"walletId", Value(walletId)},
                           {"txid", Value("t1")},
                           {"vout", Value(0)},
                           {"success", Value(success)},
                           {"error", success ? Value() : Value("refused")}});
}

// The baseline request of most tests: a new import, since it has no walletId. Setting walletId on
// a request instead of a key turns the page's act into a resume or a rescan.
WalletImportRequest xprivRequest() {
  WalletImportRequest r;
  r.walletName = "Savings";
  r.xpriv = host::secretText(kXpriv);
  r.gapLimit = 20;
  return r;
}

// Builds on the xpriv request, so the extended key travels along with the phrase. The page still
// counts this as a phrase import: the result's source is mnemonic. An empty pass phrase and a
// missing path are passed as they are, so that the page's own defaults get tested.
WalletImportRequest phraseRequest(std::string passphrase, std::optional<std::string> path) {
  WalletImportRequest r = xprivRequest();
  r.mnemonic = host::secretText(kPhrase);
  r.passphrase = host::secretText(passphrase);
  r.accountPath = std::move(path);
  return r;
}

// One progress page over the real facade; the page's own keychain, so a
// test can make it fail without touching the facade's.
struct ImportRig {
  // The query caches are static and outlive a rig. Cases reuse wallet ids such as "w-kept", so
  // without clearing on both sides a wallet read in one case could answer a read in the next.
  ImportRig() { app::WalletQueryService::clearCaches(); }
  ~ImportRig() { app::WalletQueryService::clearCaches(); }

  // Goes from request to a started page in one call. Tests that look at the first frame, or at
  // what happens while the start is still under way, call make and start themselves.
  void open(WalletImportRequest request) {
    make(std::move(request));
    rig.loop().runUntilComplete(model->start());
    settle();
  }
  // The page as its first frame shows it, before its start.
  void make(WalletImportRequest request) {
    // Replaces the lifetime before the new page exists. A test that opens a second page on the
    // same rig ends the old lifetime and drops the old model first, so that the old page does not
    // outlive what it is bound to.
    life = std::make_unique<Lifetime>();
    WalletImportProgressModel::Deps deps;
    auto facade = rig.services.facade;
    // The switch is read when the page asks for the service, not when the lambda is built, so a
    // test may set noWallet at any time before the start.
    deps.wallet = [this, facade]() -> std::shared_ptr<app::BitcoinWalletService> {
      return noWallet ? nullptr : facade;
    };
    // The choice of stream is made here, once. A test that wants to inject stream errors has to
    // emplace events before the page is made; doing so later leaves the page on the facade's
    // stream.
    if (events) {
      auto stream = events->stream();
      deps.importEvents = [stream](const std::string&) { return stream; };
    } else {
      // The facade's own stream, noting whether the facade had already been
      // asked to resume when the page subscribed (it logs that at once).
      deps.importEvents = [this, facade](const std::string& walletId) {
        // Subscribing after the resume could lose events sent in between. The log line is the
        // witness: if it is already there at subscription, a true is recorded and the rescan case
        // fails.
        subscribedAfterResume.push_back(rig.services.logs.contains("Resuming wallet import"));
        return facade->walletImportEvents(walletId);
      };
    }
    // Without an override the page writes to a keychain of its own, so injected failures and
    // delays hit only the page's phrase writes and leave the facade's storage working.
    deps.keychain = pageKeychain != nullptr ? pageKeychain : &keychain;
    deps.phraseWrites = phraseWrites;
    deps.replayLedger = [this](std::string network) -> Future<app::RecoveryReport> {
      // The network is noted before the failure switch is looked at, so a replay that fails is
      // still counted as asked for.
      replays.push_back(network);
      // This lambda is not a coroutine, so the exception leaves the call itself instead of
      // arriving in the returned future. The page has to handle that form too, and log it without
      // losing the result.
      if (replayFails) throw StateError("ledger unreadable");
      app::RecoveryReport report;
      // The number comes back in the console line "2 payment-key payments recovered", which the
      // finish test expects.
      report.paymentsRecovered = 2;
      return makeReadyFuture(report);
    };
    auto db = rig.walletDb();
    deps.readWallet = [this, db](std::string walletId) -> Future<std::optional<app::WalletInfo>> {
      if (balanceFails) throw StateError("Wallet database not initialized");
      // The database and id are parameters, not captures: parameters are copied into the
      // coroutine's frame and stay valid across the await, whereas captures would live in this
      // temporary lambda, which is gone once the call returns. The query object is a local of the
      // same frame for the same reason.
      return [](std::shared_ptr<db::Database> wallets, std::string id) -> Future<std::optional<app::WalletInfo>> {
        app::WalletQueryService query(wallets);
        Future<std::optional<app::WalletInfo>> reading = query.getWallet(id);
        co_return co_await reading;
      }(db, walletId);
    };
    // Keeps the question for later checks and answers at once with leaveAnswer, so willPop
    // finishes without a dialog being driven.
    deps.confirmLeave = [this](ImportLeaveDialog dialog) {
      leaveAsked.push_back(dialog);
      return makeReadyFuture(leaveAnswer);
    };
    deps.requestClose = [this] { ++closeRequests; };
    deps.close = [this] { ++closes; };
    deps.showResult = [this](ImportResult result) { results.push_back(std::move(result)); };
    deps.formats = [this] { return testing::formatsOf(language); };
    deps.retryImport = [this](WalletImportRequest again) { retries.push_back(std::move(again)); };
    // Overwrites whatever state a test gave the network before. To open a page offline set the
    // offline switch; setting the network object alone is undone here. A test may also use this on
    // purpose: go offline first, then open with the switch false, and the network comes back as
    // the page opens.
    network->set(offline ? app::FixedNetworkState::offline() : app::FixedNetworkState::answering());
    // The facade and the page are given the same object, so they cannot disagree about whether a
    // lookup is possible, and one later set call reaches both.
    rig.services.facade->setNetworkState(network);
    // Asked anew on each call from the current facts, so it follows later changes of the network;
    // the page itself decides at which moments to ask.
    deps.nothingAnswers = [this] { return !app::canCheckHistory(network->facts()); };
    deps.network = network;
    deps.openWallet = [this](const std::string& walletId) { opened.push_back(walletId); };
    deps.popToFirst = [this] { ++poppedToFirst; };
    model = std::make_unique<WalletImportProgressModel>(std::move(request), std::move(deps), life->ref());
  }
  // An empty string stands for a page that has not been given an id, for instance when its start
  // failed.
  std::string id() const { return model->walletId().value_or(""); }
  // Sends the map as the fake worker's message and lets the loop deliver it, so the checks that
  // follow see the page after the event has passed through the facade.
  void emit(Value map) {
    rig.services.fake.emit(std::move(map));
    settle();
  }
  void settle() { app::testing::settle(rig.loop()); }
  bool waitFor(const std::function<bool()>& done) { return app::testing::settleUntil(rig.loop(), done); }
  // Reads the page's own keychain, not the facade's or an override; a test that sets pageKeychain
  // has to read that one directly. A missing entry gives nullopt, which differs from an entry that
  // holds an empty text.
  std::optional<std::string> stored(const std::string& key) {
    auto value = rig.loop().runUntilComplete(keychain.getString(key));
    if (!value) return std::nullopt;
    return std::string(host::secretTextView(*value));
  }
  // The import commands the fake worker has received so far. Its size is how the tests prove that
  // a resume was sent, or that a second import was not.
  std::vector<ValueMap> imports() const { return rig.services.receivedOf("ImportWallet"); }
  // Every text the page shows.
  std::string shown() const {
    // Joins the texts into one string for the secret search. Optional texts add nothing when
    // absent, so the page should be brought to a failure first if its error text is to be covered.
    std::string all = model->pageTitle() + model->walletName() + model->sourceLine() + model->percentText() +
                      model->stepText() + model->elapsedText() + model->errorText().value_or("") +
                      model->refusalsText().value_or("");
    for (const auto& [label, value] : model->stats()) all += label + value;
    return all;
  }

  // Declared first and so destroyed last: the page and its lifetime below still have the loop and
  // the facade while they are torn down.
  WalletScreensRig rig;
  // The language the page writes in.
  std::string language = "en";
  host::InMemorySecureStorage keychain;
  // Shared between the page, which registers its pending write here, and a test's read of the
  // wallet's origin, which waits on it.
  std::shared_ptr<app::ImportedPhraseWrites> phraseWrites = std::make_shared<app::ImportedPhraseWrites>();
  // The network's one state, as the page and the facade read it.
  std::shared_ptr<app::FixedNetworkState> network = std::make_shared<app::FixedNetworkState>();
  // Left empty, the page listens to the facade. Filled before the page is made, it replaces that
  // stream and lets a test put an error on it.
  std::optional<StreamController<app::worker::WalletMessagePtr>> events;
  // Declared before the model so that it is destroyed after it; the model holds a reference taken
  // from it.
  std::unique_ptr<Lifetime> life;
  std::unique_ptr<WalletImportProgressModel> model;
  bool noWallet = false;
  // The keychain the page writes the phrase into, when not its own (the
  // facade's, as in the program).
  host::SecureStorage* pageKeychain = nullptr;
  // Not read by the rig itself. The loop of the failure test reads it and adds a WIF to an xpriv
  // request, a pair of keys the facade refuses.
  bool bothKeys = false;
  bool replayFails = false;
  bool balanceFails = false;
  // What the leave question is answered with; false means the person stays and willPop gives
  // false.
  bool leaveAnswer = true;
  bool offline = false;
  std::vector<WalletImportRequest> retries;
  std::vector<ImportLeaveDialog> leaveAsked;
  std::vector<std::string> replays;
  std::vector<ImportResult> results;
  std::vector<bool> subscribedAfterResume;
  std::vector<std::string> opened;
  // Three separate ways out are told apart by the counts here: a request to close, closing this
  // page alone, and popping the whole flow back to its first page.
  int closeRequests = 0;
  int closes = 0;
  int poppedToFirst = 0;
};

// Table of short scenarios, each run on a rig of its own, so that ids, logs, caches and the clock
// of one do not reach the next.
TEST(ImportProgressModel, Edges) {
  struct Case {
    const char* name;
    std::function<void(ImportRig&)> run;
  };
  const Case cases[] = {
      {"a WIF import runs with a gap limit of 1 and keeps it for the result",
       [](ImportRig& r) {
         WalletImportRequest request;
         request.walletName = "Single";
         request.wif = host::secretText(kWif);
         request.gapLimit = 1;
         r.open(std::move(request));
         // The command is sent some turns of the loop after the start, so the test waits for it.
         // The assertion must hold before the first entry is read, as indexing an empty vector is
         // undefined.
         ASSERT_TRUE(r.waitFor([&] { return !r.imports().empty(); }));
         EXPECT_EQ(r.imports()[0].find("gapLimit")->asInt(), 1);
         EXPECT_EQ(r.model->stepText(), "Creating wallet…");
         EXPECT_EQ(r.model->sourceLine(), "Testnet · from a WIF key");
         r.emit(completedMap(r.id(), true, 0, 0));
         ASSERT_EQ(r.results.size(), 1u);
         EXPECT_EQ(r.results[0].gapLimit, 1);
         EXPECT_EQ(r.results[0].source, app::WalletImportSource::wif);
         // For a new import the answer follows from the kind of key in the request; no wallet row
         // exists in this case to read it from.
         EXPECT_EQ(r.results[0].singleKey, std::optional(true));
       }},
      {"a total of 120 is kept through a 0 and the bars stay",
       [](ImportRig& r) {
         r.open(xprivRequest());
         // First report: 10 of 120. The second says 12 of 0, as a worker may before it knows a
         // total again. The page keeps 120 and takes the 12, giving "12 / 120"; taking the 0 would
         // make the bars vanish.
         r.emit(progressMap(r.id(), "fetching", 0.3, 4, 10, 120));
         r.emit(progressMap(r.id(), "fetching", 0.35, 4, 12, 0));
         EXPECT_EQ(r.model->total(), 120);
         ASSERT_TRUE(r.model->fetchedBar());
         EXPECT_EQ(r.model->fetchedBar()->count, "12 / 120");
         EXPECT_EQ(r.model->stepText(), "Fetching transactions: 12 of 120");
       }},
      {"progress -0.2 shows 0 %, 1.7 shows 100 %, and a lower report never lowers it",
       [](ImportRig& r) {
         r.open(xprivRequest());
         // The sequence -0.2, 0.4, 0.3, 1.7 has to show 0, 40, 40 and 100 percent: each value is
         // first brought into the range 0 to 1, then the higher of it and the one shown is kept.
         r.emit(progressMap(r.id(), "discovering", -0.2, 1, 0, 0));
         EXPECT_EQ(r.model->fraction(), 0.0);
         EXPECT_EQ(r.model->percentText(), "0%");
         r.emit(progressMap(r.id(), "discovering", 0.4, 1, 0, 0));
         EXPECT_EQ(r.model->percentText(), "40%");
         r.emit(progressMap(r.id(), "fetching", 0.3, 1, 0, 0));
         EXPECT_EQ(r.model->percentText(), "40%") << "the percent never goes back";
         r.emit(progressMap(r.id(), "discovering", 1.7, 1, 0, 0));
         EXPECT_EQ(r.model->fraction(), 1.0);
         EXPECT_EQ(r.model->percentText(), "100%");
         // Full progress does not end the import. The step text still names the reported step,
         // since the end comes with the completion message alone.
         EXPECT_EQ(r.model->stepText(), "Checking address history…");
       }},
      {"no step shows the setup line; no total shows no bars",
       [](ImportRig& r) {
         r.open(xprivRequest());
         r.emit(progressMap(r.id(), std::nullopt, 0.1, 0, 0, 0));
         EXPECT_EQ(r.model->stepText(), "Setting up the wallet…");
         // The bars divide by the total, so with a total of 0 there is no bar at all rather than
         // an empty one.
         EXPECT_FALSE(r.model->fetchedBar());
         EXPECT_FALSE(r.model->recordedBar());
       }},
      {"the recorded bar's note shows only while nothing is recorded and fetching is incomplete",
       [](ImportRig& r) {
         r.open(xprivRequest());
         // 40 of 50 fetched gives a bar value of 0.8, while the recorded bar is already there with
         // its explaining note because nothing is recorded yet.
         r.emit(progressMap(r.id(), "fetching", 0.4, 3, 40, 50));
         ASSERT_TRUE(r.model->recordedBar());
         EXPECT_EQ(r.model->recordedBar()->note,
                   "Starts once all transactions are fetched; they are recorded in block order.");
         EXPECT_DOUBLE_EQ(r.model->fetchedBar()->value, 0.8);
         // The same counter changes meaning with the step: in "recording" the 10 is what was
         // recorded, so the recorded bar reads 10 / 50 = 0.2. Reaching this step implies that
         // fetching is done, so the fetched bar goes to full instead of dropping to 10.
         r.emit(progressMap(r.id(), "recording", 0.8, 3, 10, 50));
         EXPECT_DOUBLE_EQ(r.model->fetchedBar()->value, 1.0);
         EXPECT_EQ(r.model->recordedBar()->count, "10 / 50");
         EXPECT_DOUBLE_EQ(r.model->recordedBar()->value, 0.2);
         EXPECT_FALSE(r.model->recordedBar()->note);
         EXPECT_EQ(r.model->stepText(), "Recording transactions: 10 of 50");
         r.emit(progressMap(r.id(), "finalizing", 0.9, 3, 50, 50));
         EXPECT_EQ(r.model->stepText(), "Finishing…");
       }},
      {"two refused coins and one refused transaction make three; confirmations change nothing shown",
       [](ImportRig& r) {
         r.open(xprivRequest());
         r.emit(confirmedMap("WalletImportUTXOConfirmed", r.id(), false));
         r.emit(confirmedMap("WalletImportUTXOConfirmed", r.id(), false));
         r.emit(confirmedMap("WalletImportTransactionConfirmed", r.id(), false));
         // Taken after the refusals, which do change the page. The successful transaction
         // confirmation that follows must leave the counter alone, so that thousands of them in a
         // large import do not cause as many redraws.
         const std::uint64_t before = r.model->changes();
         r.emit(confirmedMap("WalletImportTransactionConfirmed", r.id(), true));
         EXPECT_EQ(r.model->changes(), before + 0) << "only the ticker may redraw";
         r.emit(confirmedMap("WalletImportUTXOConfirmed", r.id(), true));
         EXPECT_EQ(r.model->refusalsText(), "3 records were refused by the wallet; see the log.");
         // One coin was confirmed and two refused: refusals add to the refused count and not to
         // the coins. The result then carries both numbers, 3 and 1, on to the next page.
         EXPECT_EQ(r.model->coins(), 1);
         r.emit(completedMap(r.id(), true, 2, 5));
         ASSERT_EQ(r.results.size(), 1u);
         EXPECT_EQ(r.results[0].refusedCount, 3);
         EXPECT_EQ(r.results[0].utxoCount, 1);
       }},
      {"a phrase import with an empty pass phrase stores the phrase and path at the start, no pass phrase",
       [](ImportRig& r) {
         r.open(phraseRequest("", std::nullopt));
         const std::string id = r.id();
         EXPECT_EQ(r.stored(app::ImportedMnemonicKeys::mnemonic(id)), kPhrase);
         // With no path in the request the page stores "m", so an entry for the path exists for a
         // phrase import either way. The empty pass phrase leaves no entry at all rather than an
         // empty one.
         EXPECT_EQ(r.stored(app::ImportedMnemonicKeys::path(id)), "m");
         EXPECT_EQ(r.stored(app::ImportedMnemonicKeys::passphrase(id)), std::nullopt);
         ASSERT_TRUE(r.waitFor([&] { return !r.imports().empty(); }));
         EXPECT_EQ(r.imports()[0].find("lockKeyWifs")->asList().size(), 1u);
         // Nothing more is written at the finish.
         const std::size_t writes = r.keychain.operationCount();
         r.emit(completedMap(id, true, 1, 1));
         EXPECT_EQ(r.keychain.operationCount(), writes);
         EXPECT_EQ(r.results.at(0).source, app::WalletImportSource::mnemonic);
       }},
      {"a phrase import holds its write for the reads of the wallet's origin from the moment it has an id",
       [](ImportRig& r) {
         // Slows the keychain's writes down, so that the read below falls between the page
         // receiving its id and the path being stored.
         r.keychain.delayOn("", Duration::seconds(1), host::InMemorySecureStorage::kSet);
         r.make(phraseRequest("", "m/44'/236'/0'"));
         // The start is deliberately not awaited. The id is there as soon as the call returns, and
         // from that moment other parts of the program can ask about the wallet while its phrase
         // is still being written.
         Future<void> starting = r.model->start();
         ASSERT_TRUE(r.model->walletId().has_value());
         // A wallet list reloaded now asks; it is answered once the path is
         // written, not with what the keychain held before.
         Future<bool> read = app::importedFromPhrase(r.keychain, r.id(), r.phraseWrites);
         r.settle();
         EXPECT_FALSE(read.isCompleted());
         // Running the start to its end lets the delayed writes go through, after which the
         // waiting read can be answered with true.
         r.rig.loop().runUntilComplete(starting);
         r.settle();
         ASSERT_TRUE(read.isCompleted());
         EXPECT_TRUE(read.get()) << "read after the path was written";
       }},
      {"a phrase import with a pass phrase and a path stores all three in order",
       [](ImportRig& r) {
         r.open(phraseRequest("extra words", "m/44'/236'/0'"));
         const std::string id = r.id();
         EXPECT_EQ(r.stored(app::ImportedMnemonicKeys::passphrase(id)), "extra words");
         EXPECT_EQ(r.stored(app::ImportedMnemonicKeys::path(id)), "m/44'/236'/0'");
       }},
      {"a failed phrase write is only logged and the import goes on",
       [](ImportRig& r) {
         // Makes the page's first write fail. Losing this metadata must not cost the person the
         // import, so the page stays running and still hands on a result.
         r.keychain.failOn("", host::InMemorySecureStorage::kSet, "keychain locked");
         r.open(phraseRequest("", std::nullopt));
         EXPECT_TRUE(r.model->running());
         EXPECT_FALSE(r.model->failed());
         const auto& lines = r.rig.services.console.lines();
         ASSERT_FALSE(lines.empty());
         // rfind with position 0 tests for a prefix, since the rest of the line is the storage's
         // own error text.
         EXPECT_EQ(lines.back().rfind("[WalletImport] Could not store the recovery phrase metadata: ", 0), 0u)
             << lines.back();
         EXPECT_EQ(r.keychain.operationCount(), 1u) << "the first failure stops the writes";
         r.emit(completedMap(r.id(), true, 1, 1));
         EXPECT_EQ(r.results.size(), 1u);
       }},
      {"events after a failure change nothing",
       [](ImportRig& r) {
         r.open(xprivRequest());
         // The message text "disk full" does not appear on the page. The code is what is turned
         // into a sentence, added after the general "The import stopped."
         r.emit(coinAnswer("WalletError", {{"error", Value("disk full")},
                                           {"walletId", Value(r.id())},
                                           {"errorCode", Value("walletNotReady")}}));
         EXPECT_TRUE(r.model->failed());
         EXPECT_EQ(r.model->errorText(), "The import stopped. The wallet is still starting. Try again in a moment.");
         EXPECT_EQ(r.model->stepText(), "Import failed");
         r.emit(progressMap(r.id(), "fetching", 0.5, 9, 3, 10));
         // A late success must not revive a failed page: the person would see the failure and then
         // be taken to a result. So the results stay empty and the figures keep their values.
         r.emit(completedMap(r.id(), true, 9, 10));
         EXPECT_EQ(r.model->addresses(), 0);
         EXPECT_TRUE(r.results.empty());
         EXPECT_FALSE(r.model->slowNote());
       }},
      {"leaving and coming back through the rescan follows the same wallet's import, which still runs",
       [](ImportRig& r) {
         r.open(xprivRequest());
         const std::string id = r.id();
         EXPECT_FALSE(r.rig.loop().runUntilComplete(
             [](WalletImportProgressModel* m, ImportRig* rig) -> Future<bool> {
               // First the person chooses to stay, and willPop gives false; the second time they
               // leave and it gives true. The question is asked each time, so two dialogs are
               // recorded. The lambda takes its pointers as parameters and captures nothing, as it
               // is a coroutine.
               rig->leaveAnswer = false;
               co_return co_await m->willPop();
             }(r.model.get(), &r)));
         EXPECT_TRUE(r.rig.loop().runUntilComplete(
             [](WalletImportProgressModel* m, ImportRig* rig) -> Future<bool> {
               rig->leaveAnswer = true;
               co_return co_await m->willPop();
             }(r.model.get(), &r)));
         ASSERT_EQ(r.leaveAsked.size(), 2u);
         EXPECT_EQ(r.leaveAsked[0].title, "Leave import?");
         EXPECT_EQ(r.leaveAsked[0].leave, "Leave");
         r.emit(progressMap(id, "fetching", 0.5, 9, 3, 10));
         EXPECT_EQ(r.model->addresses(), 0) << "the page that was left follows nothing";
         EXPECT_TRUE(r.rig.services.facade->isImportPending(id));
         // Ends the first page fully before the second is opened on the same rig, as navigation
         // would. The facade, worker and logs stay, which is what lets the second page find the
         // import still running.
         r.life->end();
         r.model.reset();

         WalletImportRequest rescan;
         rescan.walletName = "Savings";
         rescan.gapLimit = 20;
         rescan.walletId = id;
         r.open(std::move(rescan));
         // One entry per page opened, and both are false: each page was listening before the
         // facade logged a resume.
         EXPECT_EQ(r.subscribedAfterResume, (std::vector<bool>{false, false})) << "subscribed before the resume";
         // The first import runs on: the rescan joins it, and no second
         // import of the wallet is sent.
         EXPECT_TRUE(r.rig.services.logs.contains("runs already; the resume follows it"));
         EXPECT_EQ(r.model->walletId(), id);
         EXPECT_EQ(r.model->sourceLine(), "Testnet · resumed import") << "its history was never checked";
         // Gives a wrongly started second import the chance to be sent; without it the count of
         // one could pass just because the command was still queued.
         r.rig.loop().runUntilIdle();
         EXPECT_EQ(r.imports().size(), 1u);
         r.emit(progressMap(id, "fetching", 0.5, 9, 3, 10));
         EXPECT_EQ(r.model->addresses(), 9);
       }},
      {"once not running, back pops without a dialog",
       [](ImportRig& r) {
         // A failed completion is enough to make the page stop running, and then there is nothing
         // left to ask about: back closes this page directly.
         r.open(xprivRequest());
         r.emit(completedMap(r.id(), false, 0, 0));
         EXPECT_TRUE(r.rig.loop().runUntilComplete(r.model->willPop()));
         EXPECT_TRUE(r.leaveAsked.empty());
         r.model->back();
         EXPECT_EQ(r.closes, 1);
       }},
      {"the elapsed time follows the loop's clock",
       [](ImportRig& r) {
         r.open(xprivRequest());
         const std::uint64_t before = r.model->changes();
         r.rig.loop().advance(Duration::seconds(3));
         // Three seconds have to bring at least two redraws. The loose bound leaves room for where
         // the first tick falls within the second.
         EXPECT_GE(r.model->changes(), before + 2);
         EXPECT_NE(r.model->elapsedText().find("Elapsed "), std::string::npos);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRig rig;
    c.run(rig);
  }
}

// A phrase import whose wallet is not made leaves no phrase behind: the page
// hands its write of the phrase to the facade, which removes it once the
// import ends with no wallet; a wallet that was made keeps its phrase.
TEST(ImportProgressModel, APhraseImportThatMakesNoWalletLeavesNoPhrase) {
  // The two cases differ solely in the worker's walletKept flag. Both end as a failed page; the
  // flag decides whether the stored phrase is still needed.
  struct Case {
    const char* name;
    bool kept;
  };
  const Case cases[] = {{"no wallet was made", false}, {"the wallet was made, its history not", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRig r;
    // The page has to write into the facade's own keychain here, as the facade removes the entries
    // from there. With the rig's separate keychain the removal would never reach what the page
    // wrote.
    host::InMemorySecureStorage& shared = r.rig.services.keychain;
    r.pageKeychain = &shared;
    r.open(phraseRequest("extra words", "m/44'/236'/0'"));
    const std::string id = r.id();
    auto phraseNames = [&] {
      std::vector<std::string> names;
      // Asks for the names that the storage class itself lists for the id, so the check covers the
      // same entries that a removal has to cover, and returns those still present.
      for (const std::string& name : app::KeychainStorageImpl::importedPhraseKeyNames(id)) {
        if (r.rig.loop().runUntilComplete(shared.getString(name))) names.push_back(name);
      }
      return names;
    };
    // Phrase, path and pass phrase: three entries, because the request gives both a pass phrase
    // and a path. Checked first so that the zero below means removed and not never written.
    ASSERT_EQ(phraseNames().size(), 3u);
    r.emit(completedMap(id, false, 0, 0, 0, 0, std::nullopt, /*walletKept=*/c.kept));
    EXPECT_TRUE(r.model->failed());
    EXPECT_EQ(phraseNames().size(), c.kept ? 3u : 0u);
  }
}

// Each case breaks one thing, before the start (arrange) or after it (act), and states the
// sentence the page must show. An empty sentence marks troubles that are logged and must not turn
// the import into a failure.
TEST(ImportProgressModel, Failures) {
  struct Case {
    const char* name;
    std::function<void(ImportRig&)> arrange;
    std::function<void(ImportRig&)> act;
    std::string error;  // empty: none
  };
  const Case cases[] = {
      {"no wallet service", [](ImportRig& r) { r.noWallet = true; }, nullptr, "The import could not be started."},
      {"the facade refuses the start", [](ImportRig& r) { r.bothKeys = true; }, nullptr,
       "The import could not be started."},
      {"an error on the event stream",
       [](ImportRig& r) { r.events.emplace(); },
       [](ImportRig& r) {
         // Sent on the stream itself, not as a worker message, so it tests the page's error
         // handler. The code in the exception leads to the same sentence as an errorCode in a
         // message.
         r.events->addError(std::make_exception_ptr(app::AppError(app::ErrorCode::walletNotReady)));
         r.settle();
       },
       "The import stopped. The wallet is still starting. Try again in a moment."},
      {"a wallet error of this wallet", nullptr,
       [](ImportRig& r) {
         // Without an errorCode there is nothing to explain, and the general sentence stands
         // alone; "boom" is not shown.
         r.emit(coinAnswer("WalletError", {{"error", Value("boom")}, {"walletId", Value(r.id())}}));
       },
       "The import stopped."},
      {"a completion without success", nullptr,
       [](ImportRig& r) { r.emit(completedMap(r.id(), false, 0, 0, 0, 0, "walletNotReady")); },
       "The import stopped. The wallet is still starting. Try again in a moment."},
      {"a new import the facade never started, its entry not stored: the code's sentence alone", nullptr,
       [](ImportRig& r) {
         // Here the code's sentence replaces "The import stopped." rather than following it, since
         // nothing had begun. No text about a kept wallet may appear either, while retrying stays
         // possible.
         r.emit(completedMap(r.id(), false, 0, 0, 0, 0, "importNotStored"));
         EXPECT_EQ(r.model->retryLabel(), std::optional<std::string>("Try again"));
         EXPECT_EQ(r.model->keptText(), std::nullopt) << "nothing was made to keep";
       },
       "The import was not started because this device's secure storage could not save it. No wallet was added. "
       "Try again."},
      {"the ledger replay fails: only logged", [](ImportRig& r) { r.replayFails = true; },
       [](ImportRig& r) {
         // The result is handed on even though the replay throws, so a finished import is not held
         // back by the step that follows it.
         r.emit(completedMap(r.id(), true, 1, 1));
         EXPECT_EQ(r.results.size(), 1u);
         EXPECT_TRUE(r.rig.services.console.lines().size() >= 1);
         EXPECT_EQ(r.rig.services.console.lines().back(), "[WalletImport] ledger replay failed: Bad state: ledger unreadable");
       },
       ""},
      {"the balance cannot be read: only logged, no balance", [](ImportRig& r) { r.balanceFails = true; },
       [](ImportRig& r) {
         r.emit(completedMap(r.id(), true, 1, 1));
         ASSERT_EQ(r.results.size(), 1u);
         // Nullopt and not 0: a zero would tell the person that the wallet is empty when its
         // balance is simply unknown.
         EXPECT_EQ(r.results[0].balance, std::nullopt);
         const auto& lines = r.rig.services.console.lines();
         // Searched for among all lines because the ledger replay, which succeeds in this case,
         // writes a line of its own as well.
         EXPECT_NE(std::find(lines.begin(), lines.end(),
                             "[WalletImport] Could not read the imported wallet balance: Bad state: Wallet database "
                             "not initialized"),
                   lines.end());
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRig r;
    // Has to come before open: the stream is chosen and the switches are used while the page is
    // being made and started.
    if (c.arrange) c.arrange(r);
    WalletImportRequest request = xprivRequest();
    if (r.bothKeys) request.wif = host::secretText(kWif);
    r.open(std::move(request));
    if (c.act) c.act(r);
    if (c.error.empty()) {
      EXPECT_FALSE(r.model->failed());
    } else {
      EXPECT_EQ(r.model->errorText(), c.error);
      EXPECT_FALSE(r.model->running());
      EXPECT_EQ(r.model->failedTitle(), "Import Failed");
      EXPECT_EQ(r.model->backLabel(), "Go Back");
    }
  }
}

// The worker's completion of an import asked to defer its history.
Value deferredMap(const std::string& walletId) {
  // Reports success with zero counts and historyDeferred set. That flag is what separates a wallet
  // made without a scan from a finished import that found nothing, so the page shows a waiting
  // history instead of a result.
  return coinAnswer("WalletImportCompleted", {{"walletId", Value(walletId)},
                                              {"success", Value(true)},
                                              {"addressCount", Value(0)},
                                              {"transactionCount", Value(0)},
                                              {"historyDeferred", Value(true)}});
}

// Offline, nothing would answer the address scan: a new import asks the
// worker to make the wallet and defer the history, says from its first
// frame that no lookup runs, and once the worker reports the wallet made
// and listed, ends as a success whose history waits, with Open Wallet
// first; a rescan the facade keeps owed says that it waits.
TEST(ImportProgressModel, OfflineMakesTheWalletWithoutAScanAndSaysTheHistoryWaits) {
  const std::string offlineText =
      "The wallet's history is looked up at WhatsOnChain, which does not answer yet, so it cannot be checked now.";
  // U+2068 and U+2069 isolate the wallet's name from the text direction around it, so that a
  // right-to-left name does not reorder the sentence. They are part of the expected text, and a
  // comparison without them would fail.
  const std::string keptUntilOnline =
      "\u2068Savings\u2069 is in your wallet list with its key. Its history is checked once WhatsOnChain answers.";
  const std::string rescanWaits =
      "\u2068Savings\u2069 keeps its key and the history it already had. The rescan runs by itself once WhatsOnChain "
      "answers.";
  const std::string madeNowNote =
      offlineText + " The wallet is made now, and its Testnet history is checked once WhatsOnChain answers.";
  struct Case {
    const char* name;
    std::function<void(ImportRig&)> run;
  };
  const Case cases[] = {
      {"the first frame, before the start: no lookup announced, only the wallet being made",
       [&](ImportRig& r) {
         // Set before make, since the page decides from the network state it first sees whether to
         // announce a lookup. The texts are then checked again after the start, so the person sees
         // no change between the two frames.
         r.offline = true;
         r.make(xprivRequest());
         EXPECT_TRUE(r.model->running());
         EXPECT_FALSE(r.model->showsLookup()) << "no ring, no counts";
         EXPECT_EQ(r.model->stepText(), "Creating wallet…");
         EXPECT_EQ(r.model->slowNote(), madeNowNote) << "not that the block explorer is queried";
         r.rig.loop().runUntilComplete(r.model->start());
         r.settle();
         EXPECT_FALSE(r.model->showsLookup());
         EXPECT_EQ(r.model->stepText(), "Creating wallet…");
         EXPECT_EQ(r.model->slowNote(), madeNowNote);
       }},
      {"online, the first frame is the lookup's",
       [&](ImportRig& r) {
         r.make(xprivRequest());
         EXPECT_TRUE(r.model->showsLookup());
         EXPECT_EQ(r.model->stepText(), "Starting import…");
         ASSERT_TRUE(r.model->slowNote().has_value());
         EXPECT_NE(r.model->slowNote()->find("Address discovery"), std::string::npos);
       }},
      {"a new import: made without a scan, then the page ends as a success at the worker's word",
       [&](ImportRig& r) {
         r.offline = true;
         r.open(xprivRequest());
         ASSERT_TRUE(r.waitFor([&] { return !r.imports().empty(); })) << "the wallet is made as before";
         const ValueMap sent = r.imports()[0];
         // Asserted for presence first, as find gives a pointer that the next line goes through.
         ASSERT_NE(sent.find("deferHistory"), nullptr);
         EXPECT_TRUE(sent.find("deferHistory")->asBool()) << "no history lookup is asked for";
         EXPECT_FALSE(sent.find("resume")->asBool());
         EXPECT_TRUE(r.rig.services.logs.contains("with its history deferred"));
         EXPECT_TRUE(r.model->historyDeferred());
         EXPECT_TRUE(r.model->running());
         EXPECT_EQ(r.model->stepText(), "Creating wallet…");
         // Made, but not yet in the read model the list reads: the page
         // does not say it is listed yet.
         r.emit(progressMap(r.id(), "opening", 0.1, 0, 0, 0));
         EXPECT_TRUE(r.model->running());
         EXPECT_FALSE(r.model->historyWaits());
         EXPECT_EQ(r.model->keptText(), std::nullopt);
         r.emit(deferredMap(r.id()));
         EXPECT_FALSE(r.model->running());
         EXPECT_TRUE(r.model->historyWaits());
         EXPECT_FALSE(r.model->failed()) << "the wallet was made: nothing failed";
         EXPECT_EQ(r.model->errorText(), std::nullopt);
         EXPECT_EQ(r.model->retryLabel(), std::nullopt) << "no Try again";
         EXPECT_TRUE(r.model->walletKept());
         EXPECT_EQ(r.model->waitsTitle(), "Wallet Added");
         EXPECT_EQ(r.model->waitsReason(), offlineText);
         EXPECT_EQ(r.model->keptText(), keptUntilOnline);
         EXPECT_EQ(r.model->slowNote(), std::nullopt);
         EXPECT_EQ(r.model->openWalletLabel(), "Open Wallet");
         EXPECT_EQ(r.model->backLabel(), "Done");
         EXPECT_TRUE(r.results.empty()) << "no result page: nothing was scanned";
         // The history is still owed: the facade keeps the import pending
         // for a resume.
         EXPECT_TRUE(r.rig.services.facade->isImportPending(r.id()));
         EXPECT_TRUE(r.rig.services.logs.contains("kept pending for a resume"));
         r.model->openWallet();
         EXPECT_EQ(r.opened, std::vector<std::string>{r.id()});
         // Back leaves the whole flow: the form under the page would make
         // the same wallet a second time.
         r.model->back();
         EXPECT_EQ(r.poppedToFirst, 1);
         EXPECT_EQ(r.closes, 0);
         // With no failure there is no label for a retry, and calling it anyway must do nothing;
         // otherwise the wallet would be imported again.
         r.model->retry();
         EXPECT_TRUE(r.retries.empty());
       }},
      {"a rescan: the facade keeps it owed and the page says it waits, not that it failed",
       [&](ImportRig& r) {
         r.offline = true;
         WalletImportRequest rescan;
         rescan.walletName = "Savings";
         rescan.gapLimit = 20;
         // This id is known to neither the facade nor the database beforehand, so no history is
         // owed and the page treats the request as a rescan.
         rescan.walletId = "w-kept";
         r.make(rescan);
         EXPECT_FALSE(r.model->showsLookup()) << "its first frame announces no lookup";
         EXPECT_EQ(r.model->stepText(), "Opening wallet…");
         r.rig.loop().runUntilComplete(r.model->start());
         r.settle();
         // The page leaves the running state by itself at the end of the start, with no worker
         // message involved: the facade answers the resume by keeping it for later.
         EXPECT_FALSE(r.model->running());
         EXPECT_FALSE(r.model->failed());
         EXPECT_TRUE(r.model->historyWaits());
         EXPECT_EQ(r.model->waitsTitle(), "Rescan Waits for WhatsOnChain");
         EXPECT_EQ(r.model->waitsReason(), offlineText);
         EXPECT_EQ(r.model->keptText(), rescanWaits);
         EXPECT_EQ(r.model->openWalletLabel(), std::nullopt) << "the person came from the wallet";
         EXPECT_EQ(r.model->backLabel(), "Go Back");
         EXPECT_EQ(r.model->retryLabel(), std::nullopt) << "it runs by itself";
         EXPECT_TRUE(r.imports().empty()) << "nothing is sent while nothing answers";
         EXPECT_TRUE(r.rig.services.facade->historyOwed("w-kept")) << "kept, to run once the explorer answers";
         r.model->back();
         // Back closes this page alone, unlike after a new import: below a rescan lies the page
         // the person came from, not a form that could make the wallet twice.
         EXPECT_EQ(r.closes, 1);
         EXPECT_EQ(r.poppedToFirst, 0);
       }},
      {"online: the import scans as before",
       [&](ImportRig& r) {
         r.open(xprivRequest());
         ASSERT_TRUE(r.waitFor([&] { return !r.imports().empty(); }));
         EXPECT_FALSE(r.imports()[0].find("deferHistory")->asBool());
         EXPECT_FALSE(r.model->historyDeferred());
         EXPECT_TRUE(r.rig.services.logs.contains("Starting xpriv wallet import"));
         r.emit(progressMap(r.id(), "opening", 0.1, 0, 0, 0));
         r.emit(progressMap(r.id(), "discovering", 0.2, 1, 0, 0));
         EXPECT_TRUE(r.model->running());
         EXPECT_TRUE(r.model->showsLookup());
         EXPECT_FALSE(r.model->historyWaits());
       }},
      {"offline only after the start: the scan asked for goes on, and a failure of its own says its reason",
       [&](ImportRig& r) {
         r.open(xprivRequest());
         // The import was sent with its scan asked for, so losing the network afterwards must not
         // switch the page to the waiting texts. When the worker then fails it, the page shows a
         // plain failure, with 2 fetched transactions reached before it.
         r.network->set(app::FixedNetworkState::offline());
         r.emit(progressMap(r.id(), "opening", 0.1, 0, 0, 0));
         EXPECT_TRUE(r.model->running()) << "decided once, at the start";
         r.emit(progressMap(r.id(), "fetching", 0.4, 3, 2, 10));
         EXPECT_TRUE(r.model->running());
         EXPECT_EQ(r.model->fetched(), 2);
         r.emit(completedMap(r.id(), false, 3, 0));
         EXPECT_FALSE(r.model->historyWaits());
         EXPECT_EQ(r.model->errorText(), "The import stopped.");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRig rig;
    c.run(rig);
  }
}

// The "Wallet Added" page of a key imported while nothing answered stays
// shown while the network comes back: its sentences follow. It names what
// the history waits for (the block explorer: not answering, then too
// slow), then, once the facade looks the history up by itself, says what
// the wallet's page says of it, and once that ends, that it is checked.
// The page itself stays what it is: the wallet was added.
TEST(ImportProgressModel, TheWalletAddedPageFollowsTheNetworkAndTheHistoryWhileItIsShown) {
  const std::string keptUntilOnline =
      "\u2068Savings\u2069 is in your wallet list with its key. Its history is checked once WhatsOnChain answers.";
  const std::string keptChecked = "\u2068Savings\u2069 is in your wallet list with its key, and its history is checked.";
  ImportRig r;
  r.offline = true;
  r.open(xprivRequest());
  ASSERT_TRUE(r.waitFor([&] { return !r.imports().empty(); }));
  const std::string id = r.id();
  // The starting point for the steps: the wallet is made and its history owed. The steps below
  // change the same page one after another, each relying on the state the last one left.
  r.emit(deferredMap(id));
  ASSERT_TRUE(r.model->historyWaits());
  EXPECT_EQ(r.model->waitsTitle(), "Wallet Added");
  EXPECT_EQ(r.model->waitsReason(),
            "The wallet's history is looked up at WhatsOnChain, which does not answer yet, so it cannot be checked now.");
  EXPECT_EQ(r.model->keptText(), keptUntilOnline);
  EXPECT_TRUE(r.model->waitsForNetwork());

  // A missing reason means that the page no longer gives one because nothing is being waited for.
  // The network flag separates waiting for an answer from a lookup that is already under way.
  struct Step {
    const char* name;
    std::function<void()> change;
    std::optional<std::string> reason;
    std::string kept;
    bool network;  // the reason is what the network does not answer
  };
  // Starts from facts in which the services answer and changes the explorer's alone, so the case
  // proves that the explorer is what the history depends on.
  app::NetworkStateFacts slowExplorer = app::FixedNetworkState::answering();
  slowExplorer.sync.explorer = wallet::ServiceAnswer::tooSlow;
  const Step steps[] = {
      {"the header service answers, the explorer is too slow", [&] { r.network->set(slowExplorer); },
       "The wallet's history is looked up at WhatsOnChain, which answers too slowly now, so it cannot be checked yet.",
       keptUntilOnline, true},
      {"the explorer answers: the facade looks the history up by itself",
       [&] {
         r.network->set(app::FixedNetworkState::answering());
         // Two imports in all: the first made the wallet without a scan, the second is the
         // facade's own resume. An assertion that fails inside this lambda leaves the lambda only;
         // the checks after the step still run.
         ASSERT_TRUE(r.waitFor([&] { return r.imports().size() == 2u; })) << "the owed history is resumed";
       },
       "Checking the history…", keptUntilOnline, false},
      {"the lookup ends", [&] { r.emit(completedMap(id, true, 3, 8)); }, std::nullopt, keptChecked, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Read anew for each step, because the page has to announce each change; correct texts without
    // a redraw would not reach the screen.
    const std::uint64_t before = r.model->changes();
    step.change();
    r.settle();
    EXPECT_GT(r.model->changes(), before) << "the page is told to redraw";
    EXPECT_EQ(r.model->waitsReason(), step.reason);
    EXPECT_EQ(r.model->keptText(), step.kept);
    EXPECT_EQ(r.model->waitsForNetwork(), step.network);
    EXPECT_TRUE(r.model->historyWaits()) << "the page stays: the wallet was added";
    EXPECT_EQ(r.model->waitsTitle(), "Wallet Added");
    EXPECT_TRUE(r.results.empty()) << "no result page of its own";
  }
  // Once the lookup has succeeded the facade must forget the debt, or it would scan the wallet
  // again at the next chance.
  EXPECT_FALSE(r.rig.services.facade->historyOwed(id));
}

// A rescan (Try again, Rescan History, Resume Import) goes as the facade
// answers its resume: it runs and the page follows it; or an import of the
// wallet runs already (the background resume once the network answered),
// and the page follows that one to its end instead of starting a second
// that would replace it, never saying the rescan failed while it runs.
TEST(ImportProgressModel, ARescanOfAWalletWhoseImportRunsFollowsThatImport) {
  struct Case {
    const char* name;
    bool running;
  };
  const Case cases[] = {{"nothing runs: the rescan is sent", false}, {"an import runs: the page joins it", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRig r;
    std::string id = "w-kept";
    if (c.running) {
      // Started on the facade directly, with no page open, as a background import would be. The
      // page then opens for the id this returns.
      id = r.rig.services.facade->startWalletImport(20, {}, "Savings", std::nullopt, host::secretText(kXpriv));
      ASSERT_TRUE(r.waitFor([&] { return r.imports().size() == 1u; }));
    }
    WalletImportRequest rescan;
    rescan.walletName = "Savings";
    rescan.gapLimit = 20;
    rescan.walletId = id;
    r.open(std::move(rescan));
    EXPECT_TRUE(r.model->running());
    EXPECT_TRUE(r.model->showsLookup());
    EXPECT_EQ(r.model->stepText(), "Opening wallet…");
    r.settle();
    // One import is right in both cases, for different reasons: it is the rescan's own when
    // nothing ran, and the earlier one when an import was running. Two would mean that the page
    // replaced a running import.
    EXPECT_EQ(r.imports().size(), 1u) << (c.running ? "no second import of the wallet" : "the rescan is sent");
    EXPECT_TRUE(r.rig.services.facade->importRunning(id));
    r.emit(progressMap(id, "fetching", 0.5, 3, 2, 8));
    EXPECT_EQ(r.model->fetched(), 2);
    EXPECT_FALSE(r.model->failed());
    // The page that joined gets the result of an import it did not start, with the counts of that
    // run: 8 transactions.
    r.emit(completedMap(id, true, 3, 8));
    ASSERT_EQ(r.results.size(), 1u) << "the end of the import it follows";
    EXPECT_EQ(r.results[0].walletId, id);
    EXPECT_EQ(r.results[0].transactionCount, 8);
    EXPECT_FALSE(r.model->failed());
  }
}

// A rescan (from the wallet's menu, or the result page's retry) is named as
// a rescan wherever the page names what it does (its leave question too),
// and what a failed one keeps never sends the person to the menu item they
// used; a new import's texts stay as they are.
TEST(ImportProgressModel, ARescanIsNamedAsOneAndNeverSendsThePersonToItself) {
  struct Case {
    const char* name;
    bool rescan;
    std::function<void(ImportRig&)> arrange;
    std::function<void(ImportRig&)> act;
    std::string title;
    std::string failedTitle;
    std::string error;
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      {"a rescan the worker stopped before recording anything", true, nullptr,
       [](ImportRig& r) {
         r.emit(progressMap(r.id(), "discovering", 0.2, 1, 0, 0));
         // Ends without walletKept, so the facade schedules no retry and the text offers the
         // person's own ways. The cases that use the kept failure name a time for the next
         // automatic try instead.
         r.emit(completedMap(r.id(), false, 1, 0));
       },
       "Rescan Failed", "Rescan Failed", "The rescan stopped.",
       "\u2068Savings\u2069 keeps its key and the history it already had. You can try again now, or later from the "
       "wallet's menu."},
      {"a rescan that stopped part-way", true, nullptr,
       [](ImportRig& r) {
         // The 3 recorded before the stop comes back in the kept text as "(3)", so the person
         // learns that part of the work is preserved.
         r.emit(progressMap(r.id(), "recording", 0.7, 4, 3, 30));
         r.emit(keptFailureMap(r.id()));
       },
       "Rescan Failed", "Rescan Failed", "The rescan stopped.",
       "\u2068Savings\u2069 keeps its key, the history it already had and the transactions recorded before the "
       "rescan stopped (3). The app tries again by itself at {time}, or you can try again now."},
      {"a rescan that could not start", true, [](ImportRig& r) { r.noWallet = true; }, nullptr, "Rescan Failed",
       "Rescan Failed", "The rescan could not be started.", std::nullopt},
      {"a new import that stopped: its texts are the import's", false, nullptr,
       [](ImportRig& r) {
         r.emit(progressMap(r.id(), "discovering", 0.2, 1, 0, 0));
         r.emit(completedMap(r.id(), false, 1, 0));
       },
       "Import Failed", "Import Failed", "The import stopped.",
       "\u2068Savings\u2069 stays in your wallet list with its key, but its history was not imported. You can try "
       "again now, or later from the wallet's menu."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRig r;
    if (c.arrange) c.arrange(r);
    WalletImportRequest request = xprivRequest();
    if (c.rescan) {
      // Starts from an empty request to drop the key: a rescan names its wallet by id alone.
      request = WalletImportRequest();
      request.walletName = "Savings";
      request.gapLimit = 20;
      request.walletId = "w-kept";
    }
    r.open(std::move(request));
    // The page that could not start is skipped here: it no longer runs, so leaving it asks
    // nothing.
    if (r.model->running()) {
      // Leaving while it runs: the question speaks of what runs. A rescan's
      // wallet was listed before it began; nothing of it is to delete.
      r.leaveAnswer = false;
      EXPECT_FALSE(r.rig.loop().runUntilComplete(r.model->willPop()));
      ASSERT_EQ(r.leaveAsked.size(), 1u);
      const ImportLeaveDialog& asked = r.leaveAsked[0];
      EXPECT_EQ(asked.title, c.rescan ? "Leave rescan?" : "Leave import?");
      if (c.rescan) {
        EXPECT_EQ(asked.body,
                  "The rescan keeps running in the background. If the app is closed before it ends, it goes on by "
                  "itself the next time the app runs. The wallet and the history it already had stay as they are.");
        // Words from the new import's question that would be wrong for a rescan, whose wallet is
        // in the list already.
        for (const char* promise : {"delete", "wallet list", "appear"}) {
          EXPECT_EQ(asked.body.find(promise), std::string::npos) << promise;
        }
      }
      EXPECT_EQ(asked.stay, "Stay");
      EXPECT_EQ(asked.leave, "Leave");
    }
    if (c.act) c.act(r);
    EXPECT_EQ(r.model->pageTitle(), c.title) << "the bar names the page's end";
    EXPECT_EQ(r.model->failedTitle(), c.failedTitle);
    EXPECT_EQ(r.model->errorText(), c.error);
    std::optional<std::string> kept = c.kept;
    if (kept) {
      // The back-off's first wait, from the failure's moment.
      const std::string time = testing::formatsOf("en").time(loopNow() + app::BitcoinWalletService::kImportRetryFirst);
      if (const std::size_t at = kept->find("{time}"); at != std::string::npos) kept->replace(at, 6, time);
    }
    EXPECT_EQ(r.model->keptText(), kept);
    if (c.rescan && c.kept) {
      EXPECT_EQ(c.kept->find("Rescan History"), std::string::npos) << "the item the person just used";
    }
  }
}

// A wallet whose import failed with the wallet kept: its history is owed and
// waits out the facade's back-off; nothing of it runs.
std::string keptWallet(ImportRig& r) {
  const std::string id =
      r.rig.services.facade->startWalletImport(20, {}, "Savings", std::nullopt, host::secretText(kXpriv));
  // EXPECT and not ASSERT, because the fatal form returns without a value and so cannot be used in
  // a function that returns a string.
  EXPECT_TRUE(r.waitFor([&] { return r.imports().size() == 1u; }));
  r.rig.services.fake.emit(keptFailureMap(id));
  r.settle();
  // Owed but not running is the state the callers need: a page opened for this id is then a
  // resume, not a rescan and not a page that joins a run.
  EXPECT_TRUE(r.rig.services.facade->historyOwed(id));
  EXPECT_FALSE(r.rig.services.facade->importRunning(id));
  return id;
}

// What the page does is named alike wherever the page names it: a new
// import, the resume of an import whose history was never checked (the
// menu's Resume Import, Try again after a kept failure), or a rescan of a
// history the wallet had; the bar's title names the page's end once it has
// one.
TEST(ImportProgressModel, EachActIsNamedAlikeFromItsTitleToItsEnd) {
  struct Case {
    const char* name;
    // What the page should take the request for. A key in it makes an import; an id makes a resume
    // when the facade still owes the wallet's history, and otherwise a rescan.
    WalletImportProgressModel::Act act;
    const char* title;
    const char* source;
    const char* leaveTitle;
    const char* leaveBody;
    const char* failedTitle;
    const char* kept;
  };
  using Act = WalletImportProgressModel::Act;
  const Case cases[] = {
      {"a new import", Act::import, "Importing Wallet", "Testnet · from an xpriv", "Leave import?",
       "The import keeps running in the background and the wallet will appear in your wallet list when it finishes.",
       "Import Failed", "\u2068Savings\u2069 stays in your wallet list with its key, but its history was not imported."},
      {"an import whose history was never checked, resumed", Act::resume, "Resuming Import",
       "Testnet · resumed import", "Leave import?",
       "The import keeps running in the background. If the app is closed before it ends, it goes on by itself the "
       "next time the app runs. The wallet stays in your wallet list with its key.",
       "Import Failed", "\u2068Savings\u2069 stays in your wallet list with its key, but its history was not imported."},
      {"a history the wallet had, rescanned", Act::rescan, "Rescanning History", "Testnet · rescan", "Leave rescan?",
       "The rescan keeps running in the background.", "Rescan Failed",
       "\u2068Savings\u2069 keeps its key and the history it already had."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRig r;
    WalletImportRequest request = xprivRequest();
    if (c.act != Act::import) {
      request = WalletImportRequest();
      request.walletName = "Savings";
      request.gapLimit = 20;
      // keptWallet leaves a history that was never checked, which gives a resume. "w-checked" was
      // never seen by the facade, so nothing is owed for it and the same kind of request becomes a
      // rescan.
      request.walletId = c.act == Act::resume ? keptWallet(r) : std::string("w-checked");
    }
    r.make(std::move(request));
    EXPECT_EQ(r.model->act(), c.act);
    EXPECT_EQ(r.model->pageTitle(), c.title) << "its first frame";
    r.rig.loop().runUntilComplete(r.model->start());
    r.settle();
    ASSERT_TRUE(r.model->running());
    EXPECT_EQ(r.model->pageTitle(), c.title);
    EXPECT_EQ(r.model->sourceLine(), c.source);
    r.leaveAnswer = false;
    EXPECT_FALSE(r.rig.loop().runUntilComplete(r.model->willPop()));
    ASSERT_EQ(r.leaveAsked.size(), 1u);
    EXPECT_EQ(r.leaveAsked[0].title, c.leaveTitle);
    // Compares the beginning alone, as the table gives the opening sentences and the text may go
    // on. The kept text below is compared in the same way because a changing retry time follows
    // it.
    EXPECT_EQ(r.leaveAsked[0].body.rfind(c.leaveBody, 0), 0u) << r.leaveAsked[0].body;

    r.emit(progressMap(r.id(), "discovering", 0.2, 1, 0, 0));
    r.emit(keptFailureMap(r.id()));
    EXPECT_TRUE(r.model->failed());
    EXPECT_EQ(r.model->pageTitle(), c.failedTitle) << "the bar names the page's end";
    EXPECT_EQ(r.model->failedTitle(), c.failedTitle);
    ASSERT_TRUE(r.model->keptText().has_value());
    EXPECT_EQ(r.model->keptText()->rfind(c.kept, 0), 0u) << *r.model->keptText();
  }
}

// What a failed import keeps is tried again by the app, and the page says
// how as the facade holds it now: at the time its back-off ends, once the
// network answers while nothing does, now while the app's own try runs; the
// person's own way is Try again.
// A wallet the person deletes while its import page is open leaves no page
// that says its import failed, waits or keeps it in the list: the page goes
// as its Done would, whether it followed a run (which then ends as
// cancelled) or waited for the block explorer.
TEST(ImportProgressModel, AWalletDeletedWhileItsPageIsOpenTakesThePageAway) {
  struct Case {
    const char* name;
    bool waiting;
  };
  const Case cases[] = {{"its resume runs", false}, {"its resume waits for the explorer", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRig r;
    // No page exists yet, so the network is set and handed to the facade by hand; otherwise make
    // would do both.
    r.network->set(app::FixedNetworkState::offline());
    r.rig.services.facade->setNetworkState(r.network);
    // The last argument asks for a wallet made without its history, so that after the worker's
    // deferred completion the facade owes the history and the next page becomes a resume.
    const std::string id =
        r.rig.services.facade->startWalletImport(20, {}, "Savings", std::nullopt, host::secretText(kXpriv), true);
    ASSERT_TRUE(r.waitFor([&] { return r.imports().size() == 1u; }));
    r.rig.services.fake.emit(deferredMap(id));
    r.settle();
    WalletImportRequest request;
    request.walletName = "Savings";
    request.gapLimit = 20;
    request.walletId = id;
    // When false, opening the page puts the network back to answering and the owed history is sent
    // as a second import. When true the network stays away and the page waits with nothing
    // running.
    r.offline = c.waiting;
    r.open(std::move(request));
    if (c.waiting) {
      ASSERT_TRUE(r.model->historyWaits());
    } else {
      ASSERT_TRUE(r.waitFor([&] { return r.imports().size() == 2u; })) << "the resume runs";
      r.emit(progressMap(id, "discovering", 0.2, 1, 0, 0));
      ASSERT_TRUE(r.model->running());
    }

    // Sent through the facade and not through the page, as a deletion elsewhere in the app would
    // be; the page learns of it from the facade.
    r.rig.services.facade->sendCommand(
        std::make_shared<const app::worker::DeleteWalletCommand>(app::worker::DeleteWalletKeys{id}));
    r.settle();
    // The worker cancels what runs, then answers the deletion.
    if (!c.waiting) r.emit(completedMap(id, false, 1, 0, 0, 0, std::string("importCancelled"), /*walletKept=*/true));
    r.emit(coinAnswer("WalletDeleted", {{"walletId", Value(id)}, {"success", Value(true)}}));
    // Exactly one pop: the cancelled completion and the deletion's answer may both give a reason
    // to go, yet the page must leave a single time.
    EXPECT_EQ(r.poppedToFirst, 1) << "the page goes";
    EXPECT_FALSE(r.model->failed()) << r.model->errorText().value_or("");
    EXPECT_FALSE(r.model->retryLabel().has_value());
    EXPECT_FALSE(r.model->running());
    EXPECT_TRUE(r.retries.empty());
    EXPECT_TRUE(r.results.empty());
  }
}

TEST(ImportProgressModel, AKeptFailureSaysHowAndWhenTheAppTriesItAgain) {
  ImportRig r;
  r.open(xprivRequest());
  const std::string id = r.id();
  ASSERT_TRUE(r.waitFor([&] { return r.imports().size() == 1u; }));
  r.emit(progressMap(id, "discovering", 0.2, 1, 0, 0));
  // Taken just before the failure is delivered, as the back-off counts from that moment.
  const DateTime failedAt = loopNow();
  r.emit(keptFailureMap(id));
  ASSERT_TRUE(r.model->failed());
  EXPECT_EQ(r.model->retryLabel(), "Try again");
  const std::string kept = "\u2068Savings\u2069 stays in your wallet list with its key, but its history was not imported. ";
  // Built from the facade's own constant, so changing the first wait does not break the test,
  // while showing another moment than the facade's does.
  const std::string at = testing::formatsOf("en").time(failedAt + app::BitcoinWalletService::kImportRetryFirst);
  EXPECT_EQ(r.model->keptText(), kept + "The app tries again by itself at " + at + ", or you can try again now.");
  for (const char* menu : {"Rescan History", "menu"}) {
    EXPECT_EQ(r.model->keptText()->find(menu), std::string::npos) << "the app tries by itself: " << menu;
  }

  // Nothing answers now: no back-off runs out, the network's answer tries.
  r.network->set(app::FixedNetworkState::offline());
  r.settle();
  EXPECT_EQ(r.model->keptText(),
            kept + "The app tries again by itself once WhatsOnChain answers, or you can try again now.");

  // The network answers again and the wait runs out: the app's own try runs,
  // and the page, still shown, says so.
  r.network->set(app::FixedNetworkState::answering());
  const std::uint64_t before = r.model->changes();
  // Moves the clock past the end of the back-off in one step. The second import that follows is
  // sent by the facade; nobody pressed Try again.
  r.rig.loop().advance(app::BitcoinWalletService::kImportRetryFirst);
  r.settle();
  ASSERT_TRUE(r.waitFor([&] { return r.imports().size() == 2u; })) << "the app's own try";
  EXPECT_TRUE(r.rig.services.facade->importRunning(id));
  EXPECT_GT(r.model->changes(), before) << "the page follows the facade";
  EXPECT_EQ(r.model->keptText(), kept + "The app is trying again now.");
  // Following the facade changes the sentence about the retry, not the page's state: it stays a
  // failed page while the app's own try is running.
  EXPECT_TRUE(r.model->failed()) << "the page that failed stays what it was";
}

// A rescan or resume asked for while nothing answers waits, and the page
// follows it: once the explorer answers and the facade runs it by itself,
// the page runs again, names what runs, and follows it to its result.
TEST(ImportProgressModel, APageThatWaitsFollowsTheRunTheFacadeStartsToItsEnd) {
  using Act = WalletImportProgressModel::Act;
  struct Case {
    const char* name;
    Act act;
    const char* waitsTitle;
    const char* waitsKept;
    const char* runningTitle;
    app::WalletImportSource source;
  };
  const Case cases[] = {
      {"an owed history resumed", Act::resume, "Import Waits for WhatsOnChain",
       "\u2068Savings\u2069 is in your wallet list with its key, but its history is not checked yet. The import goes on "
       "by itself once WhatsOnChain answers.",
       "Resuming Import", app::WalletImportSource::resume},
      {"a rescan", Act::rescan, "Rescan Waits for WhatsOnChain",
       "\u2068Savings\u2069 keeps its key and the history it already had. The rescan runs by itself once WhatsOnChain "
       "answers.",
       "Rescanning History", app::WalletImportSource::rescan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRig r;
    r.network->set(app::FixedNetworkState::offline());
    r.rig.services.facade->setNetworkState(r.network);
    std::string id = "w-checked";
    if (c.act == Act::resume) {
      // Made while nothing answered: its history was never checked.
      id = r.rig.services.facade->startWalletImport(20, {}, "Savings", std::nullopt, host::secretText(kXpriv), true);
      ASSERT_TRUE(r.waitFor([&] { return r.imports().size() == 1u; }));
      r.rig.services.fake.emit(deferredMap(id));
      r.settle();
    }
    // One for the resume case, whose wallet was made by an earlier import, and zero for the
    // rescan. Later checks count from here, so the same lines serve both.
    const std::size_t sent = r.imports().size();
    WalletImportRequest request;
    request.walletName = "Savings";
    request.gapLimit = 20;
    request.walletId = id;
    // Needed although the network is offline already: make sets the state again from this switch
    // and would otherwise bring the network back.
    r.offline = true;
    r.open(std::move(request));
    EXPECT_EQ(r.model->act(), c.act);
    EXPECT_TRUE(r.model->historyWaits());
    EXPECT_EQ(r.model->pageTitle(), c.waitsTitle) << "the bar names what waits";
    EXPECT_EQ(r.model->waitsTitle(), c.waitsTitle);
    EXPECT_EQ(r.model->keptText(), c.waitsKept);
    EXPECT_EQ(r.imports().size(), sent) << "nothing is sent while nothing answers";

    r.network->set(app::FixedNetworkState::answering());
    ASSERT_TRUE(r.waitFor([&] { return r.imports().size() == sent + 1; })) << "the facade runs it by itself";
    r.settle();
    EXPECT_TRUE(r.model->running()) << "the page follows the run";
    // The reverse of the usual order: a page that had stopped and was waiting runs again, so its
    // texts and the lookup display must all switch back along with it.
    EXPECT_FALSE(r.model->historyWaits());
    EXPECT_TRUE(r.model->showsLookup());
    EXPECT_EQ(r.model->pageTitle(), c.runningTitle);
    EXPECT_EQ(r.model->stepText(), "Opening wallet…");
    r.emit(progressMap(id, "fetching", 0.5, 3, 2, 8));
    EXPECT_EQ(r.model->fetched(), 2);
    r.emit(completedMap(id, true, 3, 8));
    ASSERT_EQ(r.results.size(), 1u) << "followed to its end";
    EXPECT_EQ(r.results[0].walletId, id);
    EXPECT_EQ(r.results[0].source, c.source);
    EXPECT_EQ(r.results[0].transactionCount, 8);
  }
}

// A page that joins an import the facade runs already shows that run's own
// elapsed time and starts its percent at what the run reached; no later
// report lowers it.
TEST(ImportProgressModel, AJoinedPageShowsTheRunsOwnTimeAndAPercentThatNeverGoesBack) {
  ImportRig r;
  const std::string id =
      r.rig.services.facade->startWalletImport(20, {}, "Savings", std::nullopt, host::secretText(kXpriv));
  ASSERT_TRUE(r.waitFor([&] { return r.imports().size() == 1u; }));
  // Progress made before any page exists. The facade has to remember the 0.22, since the worker
  // will not repeat it for a page that opens later.
  r.rig.services.fake.emit(progressMap(id, "fetching", 0.22, 3, 2, 9));
  r.settle();
  // Sets the run's start apart from the page's: a page that timed itself would show almost
  // nothing, while the run is 18 seconds old.
  r.rig.loop().advance(Duration::seconds(18));
  r.settle();
  ASSERT_TRUE(r.rig.services.facade->runningImport(id).has_value());

  WalletImportRequest request;
  request.walletName = "Savings";
  request.gapLimit = 20;
  request.walletId = id;
  r.open(std::move(request));
  EXPECT_TRUE(r.rig.services.logs.contains("runs already; the resume follows it"));
  EXPECT_EQ(r.model->act(), WalletImportProgressModel::Act::resume);
  const l10n::Formats en = testing::formatsOf("en");
  // The run's own time: from its start in the facade, 18 s and more before
  // the page opened.
  const DateTime runStarted = r.rig.services.facade->runningImport(id)->startedAt;
  // Computes the expected text on each call from the current clock, so the same check holds after
  // the clock moves on by two seconds.
  const auto ranFor = [&] { return "Elapsed " + en.elapsed(loopNow() - runStarted); };
  EXPECT_GE((loopNow() - runStarted).inSeconds(), 18);
  EXPECT_EQ(r.model->elapsedText(), ranFor()) << "not from the page's start";
  EXPECT_EQ(r.model->percentText(), "22%");
  // 0.16 lies below the 22% taken over from the run, so the text stays; the later 0.3 is higher
  // and moves it to 30%. The remembered value thus acts as the floor from the first frame on.
  r.emit(progressMap(id, "fetching", 0.16, 3, 3, 9));
  EXPECT_EQ(r.model->percentText(), "22%") << "never back";
  r.rig.loop().advance(Duration::seconds(2));
  EXPECT_EQ(r.model->elapsedText(), ranFor());
  r.emit(progressMap(id, "fetching", 0.3, 3, 4, 9));
  EXPECT_EQ(r.model->percentText(), "30%");
  EXPECT_EQ(r.imports().size(), 1u) << "no second import of the wallet";
}

// A rescan names no key: whether its wallet is a single key, which its end
// page speaks of, is read from the wallet it ran on, and not known when that
// read fails (never taken for "not a single key").
TEST(ImportProgressModel, ARescanTellsItsResultWhetherTheWalletIsASingleKey) {
  struct Case {
    const char* type;
    std::optional<bool> singleKey;
    bool unreadable = false;
  };
  // The fourth case has the same type as the first but cannot be read. Its nullopt has to stay
  // distinct from the false of "hd" and "xpriv".
  const Case cases[] = {{"wif", true}, {"hd", false}, {"xpriv", false}, {"wif", std::nullopt, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + (c.unreadable ? ", not readable" : ""));
    ImportRig r;
    // The switch makes the page's read of the wallet throw, the same read that supplies the
    // balance.
    r.balanceFails = c.unreadable;
    const std::string id = std::string("w-") + c.type;
    // Puts a wallet of this type into the database; the request carries no key, so the row is the
    // one place the answer can come from.
    r.rig.wallet(id, "Kept", c.type);
    WalletImportRequest rescan;
    rescan.walletName = "Kept";
    rescan.gapLimit = 20;
    rescan.walletId = id;
    r.open(std::move(rescan));
    r.emit(completedMap(id, true, 0, 0));
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_EQ(r.results[0].source, app::WalletImportSource::rescan);
    EXPECT_EQ(r.results[0].singleKey, c.singleKey);
  }
}

TEST(ImportProgressModel, FinishHandsTheCountsAndBalanceOn) {
  ImportRig r;
  r.open(xprivRequest());
  const std::string id = r.id();
  // Adds the row that the page reads the balance from; this is why a balance of 0 is expected
  // below and not a missing one.
  r.rig.wallet(id, "Savings");
  r.emit(confirmedMap("WalletImportUTXOConfirmed", id, true));
  // Different numbers for addresses, recorded, skipped, failed and looked up (3, 7, 2, 1, 63), so
  // that two fields swapped on their way to the result would be noticed.
  r.emit(completedMap(id, true, 3, 7, 2, 1, std::nullopt, false, /*lookedUp=*/63));
  ASSERT_EQ(r.results.size(), 1u);
  ImportResult expected;
  expected.walletId = id;
  expected.walletName = "Savings";
  expected.networkType = "test";
  expected.source = app::WalletImportSource::xpriv;
  expected.addressCount = 3;
  expected.addressesLookedUp = 63;
  expected.transactionCount = 7;
  expected.transactionsSkipped = 2;
  expected.transactionsFailed = 1;
  expected.gapLimit = 20;
  expected.utxoCount = 1;
  // Stays 0 although one transaction failed: the worker's failures and the refused confirmations
  // are counted apart.
  expected.refusedCount = 0;
  expected.balance = 0;
  EXPECT_EQ(r.results[0], expected);
  // One entry, so the ledger is replayed a single time for the finished import, on the wallet's
  // network.
  EXPECT_EQ(r.replays, std::vector<std::string>{"test"});
  EXPECT_EQ(r.rig.services.console.lines().back(), "[WalletImport] 2 payment-key payments recovered");
  EXPECT_FALSE(r.model->running());
  EXPECT_EQ(r.model->fraction(), 1.0);
  EXPECT_EQ(r.model->stepText(), "Import complete");
  EXPECT_EQ(r.model->stats(), (std::vector<std::pair<std::string, std::string>>{
                                  {"Addresses", "63"}, {"Recorded", "7"}, {"UTXO", "1"}}))
      << "the page counts the addresses looked up, as the result page does";
}

// The progress page counts the addresses the import looked up, each figure
// under a word that agrees with its count.
TEST(ImportProgressModel, TheFiguresCountWhatTheImportLookedUpInWordsThatAgree) {
  struct Case {
    const char* language;
    std::int64_t lookedUp;
    std::int64_t found;
    std::string addresses;
  };
  // Found and looked up differ in four of the rows, so a page that counted the wrong one would
  // show another word. Arabic is there because it has one form for exactly two and another for
  // small counts such as 7, which a choice between singular and plural cannot give.
  const Case cases[] = {
      {"en", 1, 0, "Address"},
      {"en", 40, 2, "Addresses"},
      {"ar", 2, 0, "عنوانان"},
      {"ar", 7, 1, "عناوين"},
      {"pt", 0, 0, "Endereços"},
      {"pt", 1, 1, "Endereço"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.lookedUp));
    ImportRig r;
    r.language = c.language;
    r.open(xprivRequest());
    r.emit(progressMap(r.id(), "discovering", 0.2, c.found, 0, 0, c.lookedUp));
    EXPECT_EQ(r.model->addresses(), c.lookedUp);
    EXPECT_EQ(r.model->stats().at(0).first, c.addresses);
  }
}

// The address figure counts what the import checks: a single key's one
// address from the page's first frame, a rescan's listed addresses from
// the scan's first report, and for a scan that walks a key's chains the
// addresses looked up so far; never fewer than the end page counts.
TEST(ImportProgressModel, TheAddressFigureCountsWhatTheImportChecksFromTheStart) {
  WalletImportRequest key;
  key.walletName = "Single";
  key.wif = host::secretText(kWif);
  key.gapLimit = 1;
  WalletImportRequest listed;
  listed.walletName = "Kept";
  listed.gapLimit = 20;
  listed.walletId = "w-listed";
  // The two counts arrive in separate fields: named goes into totalAddresses, lookedUp into
  // addressesLookedUp.
  struct Report {
    std::int64_t named;
    std::int64_t lookedUp;
  };
  struct Case {
    const char* name;
    WalletImportRequest request;
    // The figure at the first frame, then after each report of the scan.
    std::string atFirstFrame;
    std::vector<Report> reports;
    // One entry for each report, in the same order; the loop indexes both lists together, so they
    // have to be equally long.
    std::vector<std::string> figures;
  };
  // In each row the figure equals the largest count seen so far. For the listed addresses, {3, 0}
  // gives 3, {1, 1} would give 1 but stays at 3, and {2, 3} is 3 again.
  const Case cases[] = {
      {"a single key while its address is looked up", key, "1 Address", {{1, 0}, {1, 1}}, {"1 Address", "1 Address"}},
      {"a rescan of listed addresses", listed, "0 Addresses", {{3, 0}, {1, 1}, {2, 3}},
       {"3 Addresses", "3 Addresses", "3 Addresses"}},
      {"a key's chains walked", xprivRequest(), "0 Addresses", {{0, 0}, {0, 1}, {1, 5}},
       {"0 Addresses", "1 Address", "5 Addresses"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRig r;
    // A rescan runs on a wallet that exists, so its row is added first; the requests with a key
    // have no id and skip this.
    if (c.request.walletId) r.rig.wallet(*c.request.walletId, "Kept", "hd");
    r.make(c.request);
    const auto figure = [&r] {
      const auto stats = r.model->stats();
      return stats.at(0).second + " " + stats.at(0).first;
    };
    EXPECT_EQ(figure(), c.atFirstFrame);
    r.rig.loop().runUntilComplete(r.model->start());
    r.settle();
    for (std::size_t i = 0; i < c.reports.size(); ++i) {
      Value report = progressMap(r.id(), "discovering", 0.1 * static_cast<double>(i + 1), 0, 0, 0,
                                 c.reports[i].lookedUp);
      ValueMapBuilder withNamed;
      // progressMap ties totalAddresses to the found count, so the map is rebuilt with that one
      // field replaced and the rest copied.
      for (const auto& [k, v] : report.asMap()) withNamed.set(k, k == "totalAddresses" ? Value(c.reports[i].named) : v);
      r.emit(Value(std::move(withNamed).build()));
      EXPECT_EQ(figure(), c.figures[i]) << "after report " << i;
    }
  }
}

// While the import asks the block explorer and the network's state has it
// taking the requests but answering too slowly, the note at the foot says
// so and that the import asks it again; otherwise it says how long lookups
// take. Not while the import waits its turn, nor once it records.
TEST(ImportProgressModel, WhileTheExplorerAnswersTooSlowlyTheNoteSaysSoAndThatTheImportAsksAgain) {
  // Takes the expected notes from the localized texts, so rewording them does not break the test;
  // what is tested is which of them is chosen.
  const l10n::AppLocalizations en(testing::formatsOf("en").words());
  using A = wallet::ServiceAnswer;
  struct Case {
    const char* name;
    // Empty means that no recent answer is known. That counts as no reason for the slow note, just
    // like an answer or an error.
    std::optional<A> explorer;
    const char* step;
    std::string note;
  };
  const Case cases[] = {
      {"checking, the explorer too slow", A::tooSlow, "discovering", en.walletImportExplorerSlowAsking()},
      {"fetching, the explorer too slow", A::tooSlow, "fetching", en.walletImportExplorerSlowAsking()},
      {"recording, the explorer too slow", A::tooSlow, "recording", en.walletImportSlowNote()},
      {"checking, the explorer answers", A::answered, "discovering", en.walletImportSlowNote()},
      {"checking, the explorer answers with an error", A::answeredError, "discovering", en.walletImportSlowNote()},
      {"checking, the explorer not asked lately", std::nullopt, "discovering", en.walletImportSlowNote()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRig r;
    r.open(xprivRequest());
    r.emit(progressMap(r.id(), c.step, 0.3, 0, 0, 4, 2));
    // The progress report comes before this, so the rise in the counter can be put down to the
    // network change alone.
    const std::uint64_t before = r.model->changes();
    app::NetworkStateFacts facts = app::FixedNetworkState::answering();
    facts.sync.explorer = c.explorer;
    r.network->set(facts);
    EXPECT_GT(r.model->changes(), before) << "the running page follows the network's state";
    EXPECT_EQ(r.model->slowNote(), std::optional<std::string>(c.note));
  }
  // Held back behind another wallet's import, the page asks nothing yet.
  ImportRig r;
  r.open(xprivRequest());
  app::NetworkStateFacts slow = app::FixedNetworkState::answering();
  slow.sync.explorer = A::tooSlow;
  r.network->set(slow);
  // The explorer is still too slow at this point, yet the note goes back to the usual one: a
  // queued import has asked nothing, so it cannot be waiting for a slow answer.
  r.emit(coinAnswer("WalletImportQueued", {{"walletId", Value(r.id())}}));
  EXPECT_EQ(r.model->stepText(), en.importStepQueued());
  EXPECT_EQ(r.model->slowNote(), std::optional<std::string>(en.walletImportSlowNote()));
}

TEST(ImportProgressModel, KeyMaterialAppearsInNoLogOrText) {
  WalletImportRequest wif;
  wif.walletName = "Single";
  wif.wif = host::secretText(kWif);
  wif.gapLimit = 1;
  // The phrase request also carries the extended key, so these two requests together put each of
  // the secrets searched for below into the program.
  const WalletImportRequest requests[] = {phraseRequest("hidden pass", "m/0'"), wif};
  for (const WalletImportRequest& request : requests) {
    SCOPED_TRACE(request.walletName);
    ImportRig r;
    r.open(request);
    r.emit(progressMap(r.id(), "fetching", 0.5, 2, 1, 4));
    // Fails the page so that the error text is part of what is searched, along with the normal
    // progress texts.
    r.emit(coinAnswer("WalletError", {{"error", Value("boom")}, {"walletId", Value(r.id())}}));
    // Waits until the import command has gone out, so the log lines written while sending it are
    // covered too.
    ASSERT_TRUE(r.waitFor([&] { return !r.imports().empty(); }));
    std::string everything = r.shown();
    for (const std::string& line : r.rig.services.console.lines()) everything += line;
    // Searches the facade's logs separately from the page texts and console lines, so a failure
    // shows which side leaked. The secrets not used by the current request are searched for as
    // well, which costs nothing.
    for (const char* secret : {kXpriv, kWif, "hidden pass", "abandon"}) {
      EXPECT_FALSE(r.rig.services.logs.contains(secret)) << secret;
      EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
    }
  }
}

}  // namespace import_progress_model_test
}  // namespace qm::ui
