/*
 * Checks the model behind the page that ends a wallet import: which outcome the counts of a result
 * lead to, and which title, buttons, explanation, balance, figures and messages go with it. The
 * tests build a result with resultOf, open a model on it through ResultRig and compare what the
 * page would show. The rig's callbacks write down what the model asks of its surroundings, so they
 * must outlive the model that holds them. Table tests take a new rig for each case, so that no
 * state passes from one to the next. Asynchronous work runs on the rig's loop, which a test drives
 * itself before it looks at what came of it.
 */
#include "app/ui/wallet/model/import_result_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/services/backup_rows.h"
#include "app/ui/wallet/model/wallet_model_test_support.h"
#include "app/ui/widgets/model/wallet_history_test_support.h"
#include "platform/host/in_memory_secure_storage.h"

namespace qm::ui {
namespace {

using ui::testing::WalletScreensRig;
using A = ImportResultAction;
using S = app::WalletImportSource;
using O = app::ImportOutcome;

// Fixes the wallet to "w-imp" on the test network, so a case states its source and counts alone.
// The balance defaults to a known 0; a balance that was not read has to be passed as nullopt,
// which the page treats differently. The miss cause, the refused and UTXO counts and the addresses
// looked up keep their defaults, and a test that needs them sets them afterwards.
ImportResult resultOf(S source, std::int64_t addresses, std::int64_t recorded, std::int64_t skipped,
                      std::int64_t failed, std::optional<std::int64_t> balance = 0) {
  ImportResult r;
  r.walletId = "w-imp";
  r.walletName = "Savings";
  r.networkType = "test";
  r.source = source;
  // As the progress page hands it on: a new import knows its kind.
  r.singleKey = source == S::wif;
  r.addressCount = addresses;
  r.transactionCount = recorded;
  r.transactionsSkipped = skipped;
  r.transactionsFailed = failed;
  // The retry test expects to find this same limit in the request that the model hands on.
  r.gapLimit = 30;
  r.balance = balance;
  return r;
}

// The result of a rescan or resume of a wallet that is a single key.
ImportResult ofSingleKey(ImportResult r) {
  // resultOf sets this for a WIF source alone, so a rescan or a resume of a single key has to be
  // marked here.
  r.singleKey = true;
  r.gapLimit = 1;
  return r;
}

// Stands in for everything around the model. The callbacks capture this rig and read its members
// when they are called, so a test may change `language`, `history`, `removeAnswer` or `stored`
// while a model is open. `scripted` is different: open() looks at it once, so it must be set
// before.
struct ResultRig {
  std::unique_ptr<WalletImportCompleteModel> open(ImportResult result, bool exploreConnected = true) {
    WalletImportCompleteModel::Deps deps;
    deps.wallet = rig.services.facade;
    // Keeps the question for the test to look at and answers it at once with a future that is
    // already complete, so the removal never waits for a person.
    deps.confirmRemove = [this](ImportRemoveDialog dialog) {
      asked.push_back(dialog);
      return makeReadyFuture(removeAnswer);
    };
    deps.popToFirst = [this] {
      calls.push_back("done");
      // Noted at the moment the page is left, not at the end of the test: this is what shows that
      // a removed wallet stopped being the active one before the page closed, not after.
      activeAtDone = rig.services.facade->activeWalletId();
    };
    deps.replaceWithImport = [this](WalletImportRequest request) { retries.push_back(std::move(request)); };
    // Left unset when not connected, which must take the explore button away.
    if (exploreConnected) {
      deps.explore = [this](const std::string& id, const std::string& name) { calls.push_back("explore " + id + " " + name); };
    }
    deps.snacks = rig.snacks->handle();
    // The lead comes first and the error follows in brackets, so a test can check the start of the
    // message without fixing the wording of the error.
    deps.errorSnack = [](const std::exception_ptr& error, const std::string& lead) {
      SnackMessage message;
      message.text = lead + " (" + errorText(error) + ")";
      message.tone = SnackTone::Failure;
      return message;
    };
    // Looks up the language on each call. Texts the model writes after `language` changed
    // therefore come out in the new one, which the removal test relies on.
    deps.formats = [this] { return testing::formatsOf(language); };
    deps.history = [this](const std::string&) { return history; };
    // Replaces the fixed history with one that can change while the page is open, and only then
    // connects the change notices and the reading of the wallet's row. Without a script those two
    // callbacks stay as Deps leaves them.
    if (scripted != nullptr) {
      deps.history = scripted->reader();
      deps.historyChanges = scripted->changes();
      deps.readWallet = [this](std::string walletId) {
        // The row must be asked for under the id of the imported wallet.
        EXPECT_EQ(walletId, "w-imp");
        ++walletReads;
        return makeReadyFuture(stored);
      };
    }
    // The model gets a reference to the rig's lifetime, which lasts as long as the rig itself.
    return std::make_unique<WalletImportCompleteModel>(std::move(result), std::move(deps), life.ref());
  }
  // Keeps the order of the buttons, so a comparison with the expected list checks their order as
  // well as their presence.
  std::vector<A> actions(const WalletImportCompleteModel& m) const {
    std::vector<A> out;
    for (const ImportResultButton& b : m.buttons()) out.push_back(b.action);
    return out;
  }

  // Must stay ahead of `keychain`, a reference into it: members are initialised in the order of
  // their declaration.
  WalletScreensRig rig;
  // The facade's keychain, which its deletion clears.
  host::InMemorySecureStorage& keychain = rig.services.keychain;
  Lifetime life;
  bool removeAnswer = true;
  // The language the model writes in.
  std::string language = "en";
  // What the facade knows of the wallet's history.
  WalletHistoryState history;
  // Told as the facade tells them, in place of `history` while set, with
  // the wallet's row as stored now and how often it was read.
  testing::ScriptedHistories* scripted = nullptr;
  std::optional<app::WalletInfo> stored;
  int walletReads = 0;
  std::vector<ImportRemoveDialog> asked;
  std::vector<std::string> calls;
  std::vector<WalletImportRequest> retries;
  // Differs from the empty id, which means that the page was left with no wallet active; this text
  // means that it was not left at all.
  std::string activeAtDone = "(never)";
};

// Pins which count decides when several apply. A failure outweighs the rest: 2 addresses with 0
// recorded and 3 failed is incomplete, not a history that was not imported. No address is empty
// even with 4 transactions skipped. With addresses and no failure, 0 recorded is up to date if
// some were skipped and not imported if none were, and 8 recorded is restored.
TEST(ImportResultModel, Outcomes) {
  struct Case {
    const char* name;
    ImportResult result;
    O outcome;
    std::vector<A> actions;
    std::string title;
    std::string firstButton;
    // No heading means that the page must have no explanation at all.
    std::optional<std::string> heading;
    // Only the start of the body is compared; the tests further down look at the rest.
    std::string bodyStart;
    bool balanceCard;
  };
  // The remove button has the narrowest conditions: a new import that found no address, skipped
  // nothing and has a balance known to be 0. An unread balance, 4 skipped transactions or a rescan
  // each take it away. Explore is missing for single keys and for rescans.
  const Case cases[] = {
      {"3 failed with 10 recorded", resultOf(S::xpriv, 4, 10, 0, 3), O::incomplete,
       {A::retry, A::done, A::explore}, "Import Incomplete", "Retry Missing Transactions", "What went wrong",
       "3 transactions could not be fetched or proven, usually", true},
      {"no address though transactions were skipped", resultOf(S::mnemonic, 0, 0, 4, 0), O::empty,
       {A::done, A::explore}, "No History Found", "Keep Wallet", "What this means",
       "No address of this recovery phrase (within the gap limit) has ever been used on Testnet.", true},
      {"addresses, nothing recorded, nothing skipped", resultOf(S::xpriv, 2, 0, 0, 0), O::historyNotImported,
       {A::retry, A::done, A::explore}, "History Not Imported", "Rescan Wallet", "What went wrong",
       "2 addresses with history were found, but", true},
      {"addresses whose every transaction failed", resultOf(S::xpriv, 2, 0, 0, 3), O::incomplete,
       {A::retry, A::done, A::explore}, "Import Incomplete", "Retry Missing Transactions", "What went wrong",
       "3 transactions could not be fetched or proven, usually", true},
      {"a single key whose transaction failed", resultOf(S::wif, 1, 0, 0, 1), O::incomplete,
       {A::retry, A::done}, "Import Incomplete", "Retry Missing Transactions", "What went wrong",
       "1 transaction could not be fetched or proven, usually", true},
      {"a single key whose history could not be recorded", resultOf(S::wif, 1, 0, 0, 0), O::historyNotImported,
       {A::retry, A::done}, "History Not Imported", "Rescan Wallet", "What went wrong",
       "1 address with history was found, but", true},
      {"failures beside transactions held already", resultOf(S::xpriv, 2, 0, 4, 1), O::incomplete,
       {A::retry, A::done, A::explore}, "Import Incomplete", "Retry Missing Transactions", "What went wrong",
       "1 transaction could not be fetched or proven, usually", true},
      {"5 skipped", resultOf(S::xpriv, 2, 0, 5, 0), O::upToDate, {A::done, A::explore}, "Wallet Up To Date",
       "View Wallet", std::nullopt, "", true},
      {"restored", resultOf(S::xpriv, 2, 8, 0, 0, 1234), O::restored, {A::done, A::explore}, "Wallet Restored",
       "View Wallet", std::nullopt, "", true},
      {"an empty WIF import", resultOf(S::wif, 0, 0, 0, 0), O::empty, {A::done, A::remove}, "No History Found",
       "Keep Wallet", "What this means", "The address of this key has never been used on Testnet.", true},
      {"an empty phrase import with a balance of 0", resultOf(S::mnemonic, 0, 0, 0, 0), O::empty,
       {A::done, A::explore, A::remove}, "No History Found", "Keep Wallet", "What this means", "No address", true},
      {"an empty phrase import whose balance was not read", resultOf(S::mnemonic, 0, 0, 0, 0, std::nullopt),
       O::empty, {A::done, A::explore}, "No History Found", "Keep Wallet", "What this means", "No address", false},
      {"an empty rescan", resultOf(S::rescan, 0, 0, 0, 0), O::empty, {A::done}, "No History Found", "Keep Wallet",
       "What this means", "No address", true},
      {"a restored rescan", resultOf(S::rescan, 1, 1, 0, 0), O::restored, {A::done}, "Wallet Restored",
       "View Wallet", std::nullopt, "", true},
      {"an empty rescan of a single key", ofSingleKey(resultOf(S::rescan, 0, 0, 0, 0)), O::empty, {A::done},
       "No History Found", "Keep Wallet", "What this means", "The address of this key has never been used on Testnet.",
       true},
      {"an empty resume of a single key", ofSingleKey(resultOf(S::resume, 0, 0, 0, 0)), O::empty, {A::done},
       "No History Found", "Keep Wallet", "What this means", "The address of this key has never been used on Testnet.",
       true},
  };
  for (const Case& c : cases) {
    // Names the case in the message of a failed check, since all the cases share the same lines.
    SCOPED_TRACE(c.name);
    ResultRig r;
    auto m = r.open(c.result);
    EXPECT_EQ(m->outcome(), c.outcome);
    EXPECT_EQ(r.actions(*m), c.actions);
    EXPECT_EQ(m->outcomeTitle(), c.title);
    // The first button's words depend on the outcome: "Keep Wallet" for an empty import and "View
    // Wallet" for a restored one are both the action `done`.
    EXPECT_EQ(m->buttons().at(0).label, c.firstButton);
    EXPECT_EQ(m->success(), c.outcome == O::restored || c.outcome == O::upToDate);
    // Stops the test on a mismatch, because the lines below dereference the explanation.
    ASSERT_EQ(m->explanation().has_value(), c.heading.has_value());
    if (c.heading) {
      EXPECT_EQ(m->explanation()->heading, *c.heading);
      // Searching backwards from position 0 can match only at the start, so this asks whether the
      // body begins with the expected text.
      EXPECT_EQ(m->explanation()->body.rfind(c.bodyStart, 0), 0u) << m->explanation()->body;
    }
    // The card depends on whether a balance was read, not on its size: 0 shows a card, and nullopt
    // is the one case without.
    EXPECT_EQ(m->balanceText().has_value(), c.balanceCard);
    // Up to date also counts as a success, but only a restored wallet is called ready.
    EXPECT_EQ(m->readyText().has_value(), c.outcome == O::restored);
    EXPECT_EQ(m->pageTitle(), c.title) << "the page's bar names the state its heading names";
  }
}

// The missing transactions of an incomplete import are tried again when the
// block explorer answers again (the facade's outage is the explorer's), so
// each text of what went wrong names it there too, beside the cause, in
// every language and for every cause; never "the network".
TEST(ImportResultModel, AnIncompleteImportIsTriedAgainWhenTheExplorerAnswersAgain) {
  using C = wallet::ImportMissCause;
  ImportResult result = resultOf(S::xpriv, 4, 10, 0, 3);
  // Counts matches that do not overlap: each search goes on behind the end of the last match.
  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
  };
  // The empty cause stands for a result that does not say why transactions were missed; its text
  // must name the explorer as well.
  for (const std::optional<C> cause :
       {std::optional<C>(), std::optional<C>(C::notReached), std::optional<C>(C::notFound),
        std::optional<C>(C::answeredError), std::optional<C>(C::tooSlow)}) {
    result.missCause = cause;
    for (const char* language : {"en", "af", "ar", "es", "hi", "id", "ja", "ko", "pt", "th", "ur", "vi", "xh", "zh",
                                 "zu"}) {
      SCOPED_TRACE(language);
      // Calls the text function directly with the words of each language; no model or rig is
      // needed.
      const std::string body = incompleteBody(testing::formatsOf(language).words(), result);
      // Exactly two: a text that names the explorer once has lost it from the cause or from the
      // next try, and the count does not depend on the wording of the language.
      EXPECT_EQ(count(body, "WhatsOnChain"), 2u) << "its cause and its next try: " << body;
    }
    const std::string en = incompleteBody(testing::formatsOf("en").words(), result);
    EXPECT_NE(en.find(", when WhatsOnChain answers again after an outage, and on the next start."), std::string::npos)
        << en;
    EXPECT_EQ(en.find("the network answers"), std::string::npos) << en;
  }
}

// Where the import did not bring the whole history and the wallet still
// owes it, its balance reads as not known, as on its page; a whole history's
// figure shows whatever the facade has yet to hear.
TEST(ImportResultModel, ABalanceOfAHistoryStillOwedIsNotKnown) {
  // The same result with 3 failures is shown under three states of the history, so only the state
  // can account for the different lines. The restored result shows its own 1,234 although the
  // history is still being checked.
  struct Case {
    const char* name;
    ImportResult result;
    WalletHistory history;
    std::string balance;
  };
  const Case cases[] = {
      {"failed in part, owed", resultOf(S::xpriv, 4, 10, 0, 3, 48'000), WalletHistory::owed, "Not checked yet"},
      {"failed in part, tried again now", resultOf(S::xpriv, 4, 10, 0, 3, 48'000), WalletHistory::checking,
       "Checking…"},
      {"failed in part, checked since", resultOf(S::xpriv, 4, 10, 0, 3, 48'000), WalletHistory::checked,
       "48,000 sats"},
      {"restored, the facade not told yet", resultOf(S::xpriv, 2, 8, 0, 0, 1'234), WalletHistory::checking,
       "1,234 sats"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultRig r;
    // Set before the model opens, so that its first balance text already takes this state into
    // account.
    r.history = WalletHistoryState(c.history);
    EXPECT_EQ(r.open(c.result)->balanceText(), c.balance);
  }
}

// While the page is open its Balance line follows each change of the
// wallet's history: a history checked since the import ended has the
// wallet's balance read again and shows it (not the import's figure, not
// even before the read ends); one owed again, or being checked, says so at
// once. A whole history's figure is the import's whatever is told.
TEST(ImportResultModel, TheBalanceFollowsEachChangeOfTheWalletsHistory) {
  const WalletHistoryState owed(WalletHistory::owed);
  const WalletHistoryState checking(WalletHistory::checking);
  const WalletHistoryState checked(WalletHistory::checked);
  // An owed history whose next try has a set time. The Balance line must read just as it does
  // without one, so the time does not appear in it.
  const WalletHistoryState backingOff = testing::ScriptedHistories::backingOff(DateTime::local(2026, 3, 1, 14, 7));
  const ImportResult failedInPart = resultOf(S::xpriv, 4, 10, 0, 3, 48'000);
  struct Case {
    const char* name;
    ImportResult result;
    WalletHistoryState before;
    WalletHistoryState after;
    std::string balanceBefore;
    std::string balanceAfter;
    // How often the wallet's row is read after the change: once if a partial import's history
    // becomes checked, otherwise not at all.
    int reads;
  };
  const Case cases[] = {
      {"owed, then checked", failedInPart, owed, checked, "Not checked yet", "52,500 sats", 1},
      {"checking, then checked", failedInPart, checking, checked, "Checking…", "52,500 sats", 1},
      {"checked, then owed with a back-off", failedInPart, checked, backingOff, "48,000 sats", "Not checked yet", 0},
      {"checked, then checking", failedInPart, checked, checking, "48,000 sats", "Checking…", 0},
      {"restored, then checked", resultOf(S::xpriv, 2, 8, 0, 0, 1'234), checking, checked, "1,234 sats",
       "1,234 sats", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultRig r;
    // Declared ahead of the model and so destroyed after it, because the model holds the reader
    // and the change notices taken from here.
    testing::ScriptedHistories histories;
    r.scripted = &histories;
    // The state that the model finds when it opens.
    histories.put("w-imp", c.before);
    auto m = r.open(c.result);
    int told = 0;
    const std::uint64_t listener = m->addListener([&] { ++told; });
    EXPECT_EQ(m->balanceText(), c.balanceBefore);

    // The row adds up to 52,000 + 500 = 52,500 sats, unlike the import's 48,000, so the text shows
    // which source was used and that the unconfirmed part is counted.
    app::WalletInfo row;
    row.walletId = "w-imp";
    row.confirmedSats = BigInt(52'000);
    row.unconfirmedSats = BigInt(500);
    // Put in place before the change is told, since the change is what makes the model read the
    // row.
    r.stored = row;
    histories.set("w-imp", c.after);
    // The loop has not run yet, so the read cannot have ended. The line must keep the text it had,
    // not show 48,000 for a moment.
    if (c.reads > 0) EXPECT_EQ(m->balanceText(), c.balanceBefore) << "the import's figure before the read";
    // Lets the read of the row finish.
    r.rig.loop().runUntilIdle();
    // At least one notice is required; how many the model sends on the way to the new text is left
    // open.
    EXPECT_GE(told, 1);
    EXPECT_EQ(m->balanceText(), c.balanceAfter);
    EXPECT_EQ(r.walletReads, c.reads);
    // The listener holds a reference to `told`, which is destroyed before the model, so it has to
    // be taken off first.
    m->removeListener(listener);
  }
}

// A single key has one address, no derivation scheme and no gap limit: its
// end page, after an import, a rescan or a resume, speaks of nothing else;
// a phrase's page still offers the other schemes, and its first tip asks of
// the phrase, which is no key.
TEST(ImportResultModel, ASingleKeysPageSpeaksOfOneAddress) {
  // An extended key shares the tip about a key but still has many addresses, so the tip and
  // `singleKey` are separate columns.
  struct Case {
    const char* name;
    ImportResult result;
    bool singleKey;
    // What the page says the addresses are of.
    std::string of;
    // What its first tip asks of.
    std::string tip;
  };
  // Begins with the blank line and the bullet, so it matches only where a tip starts and not
  // inside a sentence.
  const std::string key = "\n\n• Key from another network? Testnet is fixed";
  const Case cases[] = {
      {"a WIF import", resultOf(S::wif, 0, 0, 0, 0), true, "address of this key", key},
      {"a rescan of a single key", ofSingleKey(resultOf(S::rescan, 0, 0, 0, 0)), true, "address of this key", key},
      {"a resume of a single key", ofSingleKey(resultOf(S::resume, 0, 0, 0, 0)), true, "address of this key", key},
      {"a phrase import", resultOf(S::mnemonic, 0, 0, 0, 0), false, "address of this recovery phrase",
       "\n\n• Recovery phrase used on another network? Testnet is fixed"},
      {"an extended key import", resultOf(S::xpriv, 0, 0, 0, 0), false, "address of this key", key},
      {"a rescan of an extended key", resultOf(S::rescan, 0, 0, 0, 0), false, "address of this wallet", key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultRig r;
    auto m = r.open(c.result);
    EXPECT_EQ(m->singleKey(), c.singleKey);
    ASSERT_TRUE(m->explanation());
    const std::string body = m->explanation()->body;
    EXPECT_NE(body.find(c.tip), std::string::npos) << body;
    // Compares two truths and so checks both directions: a single key's page must lack the words,
    // and the page of any other case here must contain them. The same holds for the gap limit
    // below.
    EXPECT_EQ(body.find("derivation scheme") == std::string::npos, c.singleKey) << body;
    EXPECT_EQ(body.find("gap limit") == std::string::npos, c.singleKey) << body;
    EXPECT_NE(body.find(c.of), std::string::npos) << body;
  }
  // A rescan whose wallet could not be read is not taken for a phrase's:
  // its page offers no other derivation scheme, which a single key lacks.
  ImportResult unread = resultOf(S::rescan, 0, 0, 0, 0);
  // Unknown, which is neither true nor false. A rescan known to be no single key does mention
  // derivation schemes, as the table above shows; this one must not.
  unread.singleKey = std::nullopt;
  ResultRig r;
  auto m = r.open(unread);
  EXPECT_FALSE(m->singleKey());
  ASSERT_TRUE(m->explanation());
  const std::string body = m->explanation()->body;
  EXPECT_NE(body.find("\n\n• Key from another network? Testnet is fixed"), std::string::npos) << body;
  EXPECT_EQ(body.find("derivation scheme"), std::string::npos) << body;
}

// Checks the smaller texts on three pages: an empty import, a restored one with skipped and
// refused records, and one without an explorer.
TEST(ImportResultModel, Lines) {
  ResultRig r;
  ImportResult result = resultOf(S::mnemonic, 0, 0, 0, 0);
  auto empty = r.open(result);
  // A balance that was read as 0 is shown as a figure, not as unknown.
  EXPECT_EQ(empty->balanceText(), "0 sats");
  EXPECT_NE(empty->explanation()->body.find("\n\n• Recovery phrase used on another network? Testnet is fixed"),
            std::string::npos);
  EXPECT_EQ(empty->explanation()->body.find("Key from"), std::string::npos) << "a phrase is no key";
  EXPECT_EQ(empty->icon(), "search-off");
  EXPECT_EQ(empty->sourceLine(), "Testnet · from a recovery phrase");
  EXPECT_FALSE(empty->skippedText());
  EXPECT_FALSE(empty->refusedText());

  // One recorded, one skipped and one refused: each count of 1 calls for the singular in its
  // sentence, while 1,200 UTXOs call for the plural and a thousands separator.
  ImportResult busy = resultOf(S::xpriv, 3, 1, 1, 0);
  busy.refusedCount = 1;
  busy.utxoCount = 1200;
  auto m = r.open(busy);
  EXPECT_EQ(m->skippedText(), "1 transaction was already in the wallet and was not fetched again.");
  EXPECT_EQ(m->refusedText(), "1 UTXO/transaction record was refused by the wallet; see the log.");
  // The figures come in a fixed order: addresses, transactions, UTXOs.
  EXPECT_EQ(m->stats().at(2), (std::pair<std::string, std::string>{"UTXOs", "1,200"}));
  EXPECT_EQ(m->stats().at(1), (std::pair<std::string, std::string>{"Transaction", "1"}));
  EXPECT_EQ(m->icon(), "check-circle");

  // A restored extended key import would offer explore, as the outcome table shows, so only the
  // unset callback can remove it here.
  auto unconnected = r.open(resultOf(S::xpriv, 1, 1, 0, 0), false);
  EXPECT_EQ(r.actions(*unconnected), std::vector<A>{A::done}) << "no explorer connected: no explore button";
}

// An empty import's page names what was imported and what it did: a new
// import its key or its recovery phrase (a phrase is no key) and the wallet
// it made; a rescan or a resume the wallet it ran on, which it did not make.
TEST(ImportResultModel, AnEmptyImportNamesWhatWasImported) {
  // Only the first paragraph is compared, but in full, so a rescan that claimed the wallet "was
  // created" would fail.
  struct Case {
    const char* name;
    ImportResult result;
    std::string unused;
  };
  const Case cases[] = {
      {"a new phrase import", resultOf(S::mnemonic, 0, 0, 0, 0),
       "No address of this recovery phrase (within the gap limit) has ever been used on Testnet. The wallet was "
       "created but holds nothing."},
      {"a new extended key import", resultOf(S::xpriv, 0, 0, 0, 0),
       "No address of this key (within the gap limit) has ever been used on Testnet. The wallet was created but "
       "holds nothing."},
      {"a new single key import", resultOf(S::wif, 0, 0, 0, 0),
       "The address of this key has never been used on Testnet. The wallet was created but holds nothing."},
      {"a rescan", resultOf(S::rescan, 0, 0, 0, 0),
       "No address of this wallet (within the gap limit) has ever been used on Testnet. The wallet holds nothing."},
      {"a resume", resultOf(S::resume, 0, 0, 0, 0),
       "No address of this wallet (within the gap limit) has ever been used on Testnet. The wallet holds nothing."},
      {"a rescan of a single key", ofSingleKey(resultOf(S::rescan, 0, 0, 0, 0)),
       "The address of this key has never been used on Testnet. The wallet holds nothing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultRig r;
    auto m = r.open(c.result);
    ASSERT_TRUE(m->explanation());
    const std::string body = m->explanation()->body;
    // Cuts at the first blank line. If there is none, find returns npos and substr keeps the whole
    // body, so the comparison still works.
    EXPECT_EQ(body.substr(0, body.find("\n\n")), c.unused);
  }
}

// The figures count what the import looked up (a single key's one address,
// whether or not it was ever used), each under a word that agrees with its
// count in the language shown.
TEST(ImportResultModel, TheFiguresCountWhatTheImportLookedUpInWordsThatAgree) {
  // `lookedUp` is separate from the addresses with history that resultOf takes: the phrase case
  // has 2 with history but must show the 62 that were looked up.
  struct Case {
    const char* name;
    std::string language;
    ImportResult result;
    std::int64_t lookedUp;
    std::vector<std::pair<std::string, std::string>> stats;
  };
  // The counts are chosen for their grammar: 0 takes the plural in English and Portuguese, 1 the
  // singular, 2 the Arabic dual, and Japanese has one form for all.
  const Case cases[] = {
      {"a single key never used", "en", resultOf(S::wif, 0, 0, 0, 0), 1,
       {{"Address", "1"}, {"Transactions", "0"}, {"UTXOs", "0"}}},
      {"a single key whose one transaction was not found", "en", resultOf(S::wif, 1, 0, 0, 1), 1,
       {{"Address", "1"}, {"Transactions", "0"}, {"UTXOs", "0"}}},
      {"a phrase scanned up to its gap limit", "en", resultOf(S::mnemonic, 2, 1, 0, 0), 62,
       {{"Addresses", "62"}, {"Transaction", "1"}, {"UTXOs", "0"}}},
      {"Arabic, two addresses", "ar", resultOf(S::xpriv, 2, 2, 0, 0), 2,
       {{"عنوانان", "2"}, {"معاملتان", "2"}, {"UTXO", "0"}}},
      {"Japanese", "ja", resultOf(S::wif, 0, 0, 0, 0), 1, {{"アドレス", "1"}, {"取引", "0"}, {"UTXO", "0"}}},
      {"Portuguese, none recorded", "pt", resultOf(S::wif, 0, 0, 0, 0), 1,
       {{"Endereço", "1"}, {"Transações", "0"}, {"UTXOs", "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultRig r;
    r.language = c.language;
    // A copy, because the cases are const and the number looked up still has to be filled in.
    ImportResult result = c.result;
    result.addressesLookedUp = c.lookedUp;
    auto m = r.open(result);
    auto stats = m->stats();
    // Takes out the invisible direction marks, which would make a word differ from the plain one
    // in the table although both look the same.
    for (auto& [word, count] : stats) word = l10n::withoutBidiControls(word);
    EXPECT_EQ(stats, c.stats);
  }
}

// Checks the curve by its shape. Both ends must be exact, so that a growth starts from nothing and
// ends at its full size.
TEST(ImportResultModel, ElasticGrowth) {
  EXPECT_EQ(elasticOut(0), 0.0);
  EXPECT_EQ(elasticOut(1), 1.0);
  double highest = 0;
  // Samples the curve from 0.01 to 0.99, leaving out the ends, which are checked above.
  for (int i = 1; i < 100; ++i) highest = std::max(highest, elasticOut(i / 100.0));
  EXPECT_GT(highest, 1.0) << "it overshoots before it settles";
  // With a tenth of the time left the curve must be within 0.01 of its end, so the last step is
  // not seen as a jump.
  EXPECT_NEAR(elasticOut(0.9), 1.0, 0.01);
}

TEST(ImportResultModel, Actions) {
  ResultRig r;
  // An incomplete result of an extended key, which offers all three of the buttons pressed below.
  auto m = r.open(resultOf(S::xpriv, 4, 10, 0, 3));
  m->press(A::retry);
  ASSERT_EQ(r.retries.size(), 1u);
  EXPECT_EQ(r.retries[0].walletId, "w-imp");
  EXPECT_EQ(r.retries[0].walletName, "Savings");
  EXPECT_EQ(r.retries[0].gapLimit, 30);
  // The result came from an extended key, but the wallet exists by now, so the retry is a rescan
  // of it under the same id and not a second import.
  EXPECT_EQ(r.retries[0].source(), S::rescan);
  m->press(A::explore);
  m->press(A::done);
  // Checks the order too. Each press reaches its callback at once: the loop is not run in this
  // test.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"explore w-imp Savings", "done"}));
}

// Follows a removal from the question to what is left in the keychain, in the facade and on the
// page. The cases differ in the answer, in which wallet is active and in which keychain operation
// fails.
TEST(ImportResultModel, RemovingAnEmptyImport) {
  struct Case {
    const char* name;
    bool answer;
    bool active;
    // One entry of the wallet refuses its removal.
    bool keyRefused;
    // The keychain refuses the deletion's record: nothing may go.
    bool recordRefused;
  };
  const Case cases[] = {
      {"declined", false, false, false, false},
      {"the active wallet is cleared before returning", true, true, false, false},
      {"another wallet stays active", true, false, false, false},
      {"an entry refused: the wallet goes all the same and the page says the key stayed", true, false, true, false},
      {"the deletion cannot be stored: nothing goes and the page stays", true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultRig r;
    auto& loop = r.rig.loop();
    // Eight entries are stored for the wallet, six by these prefixes and two more below, and one
    // for another wallet, which must survive each case.
    for (const char* prefix : {"wallet_mnemonic_", "wallet_xpriv_", "wallet_wif_", "wallet_hdpubkey_",
                               "wallet_lockkeys_", "wallet_passphrase_"}) {
      loop.runUntilComplete(r.keychain.setString(std::string(prefix) + "w-imp", host::secretText("k")));
    }
    loop.runUntilComplete(r.keychain.setString(app::ImportedMnemonicKeys::mnemonic("w-imp"), host::secretText("p")));
    loop.runUntilComplete(r.keychain.setString(app::ImportedMnemonicKeys::path("w-imp"), host::secretText("m")));
    loop.runUntilComplete(r.keychain.setString("wallet_xpriv_w-other", host::secretText("o")));
    loop.runUntilComplete(r.rig.services.facade->setActiveWalletId(c.active ? "w-imp" : "w-other"));
    // Only the deletion of this one entry fails; the others can still go.
    if (c.keyRefused) r.keychain.failOn(app::ImportedMnemonicKeys::mnemonic("w-imp"), host::InMemorySecureStorage::kDelete);
    // Here the failure is in writing, not deleting: the record of the deletion cannot be stored.
    if (c.recordRefused) r.keychain.failOn("pending_wallet_deletions", host::InMemorySecureStorage::kSet, "keychain full");
    r.removeAnswer = c.answer;
    auto m = r.open(resultOf(S::mnemonic, 0, 0, 0, 0));
    // Takes the busy state at each notice, so the test sees what the page showed during the
    // removal and not only at its end.
    std::vector<bool> busyAlong;
    const std::uint64_t listener = m->addListener([&] { busyAlong.push_back(m->busy()); });
    // Calls remove() itself, not press(), to have a future to wait for.
    loop.runUntilComplete(m->remove());
    app::testing::settle(loop);
    m->removeListener(listener);
    ASSERT_EQ(r.asked.size(), 1u);
    EXPECT_EQ(r.asked[0].title, "Remove this wallet?");
    EXPECT_EQ(r.asked[0].keep, "Keep");
    // The open question writes itself again in the language then in use.
    ASSERT_TRUE(r.asked[0].again);
    // The rig reads the language on each call, so the question already asked must now come out in
    // Japanese.
    r.language = "ja";
    const l10n::AppLocalizations ja(*l10n::catalogueNamed("ja"));
    EXPECT_EQ(r.asked[0].again().title, ja.walletImportRemoveTitle());
    EXPECT_EQ(r.asked[0].again().remove, ja.walletImportRemove());
    // The messages compared below are in English.
    r.language = "en";
    const auto deletes = r.rig.services.receivedOf("DeleteWallet");
    // The names that carry the wallet's id, and the other wallet's.
    std::vector<std::string> named;
    for (const std::string& key : loop.runUntilComplete(r.keychain.listKeys(""))) {
      // Leaves out entries that belong to neither wallet, which would upset the count and the
      // comparison.
      if (key.find("w-imp") != std::string::npos || key.find("w-other") != std::string::npos) named.push_back(key);
    }
    EXPECT_FALSE(m->busy());
    const std::vector<std::string> snacks = r.rig.snackTexts();
    // The two ways in which nothing may go: the person said no, or the deletion could not be
    // recorded. Both must leave the wallet, its entries and the page as they were.
    if (!c.answer || c.recordRefused) {
      EXPECT_TRUE(deletes.empty());
      EXPECT_TRUE(r.calls.empty());
      // Six entries by prefix, two of the imported phrase and one of the other wallet: 6 + 2 + 1 =
      // 9.
      EXPECT_EQ(named.size(), 9u) << "an entry went";
      EXPECT_FALSE(r.rig.services.facade->walletDeleted("w-imp"));
      EXPECT_FALSE(app::WalletQueryService::leftOut("w-imp"));
      // After a "no" the model must not even have been busy, and it says nothing. A refused record
      // was a real attempt, so it has to be reported.
      if (!c.answer) {
        EXPECT_TRUE(busyAlong.empty());
        EXPECT_TRUE(snacks.empty());
      } else {
        ASSERT_EQ(snacks.size(), 1u);
        EXPECT_EQ(snacks[0].rfind("The wallet could not be removed.", 0), 0u) << snacks[0];
      }
      continue;
    }
    // The page must learn that the model is busy with the first notice, before anything is
    // removed.
    EXPECT_EQ(busyAlong.front(), true);
    // Every entry of the wallet is tried; what cannot go stays alone, and
    // the wallet goes all the same.
    std::vector<std::string> left = {"wallet_xpriv_w-other"};
    // Goes in front because the vectors are compared in order, and this name is expected ahead of
    // the other wallet's.
    if (c.keyRefused) left.insert(left.begin(), app::ImportedMnemonicKeys::mnemonic("w-imp"));
    EXPECT_EQ(named, left);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(app::testing::coinText(deletes[0], "walletId"), "w-imp");
    EXPECT_EQ(app::testing::coinText(deletes[0], "reason"), "empty import removed");
    // The page is left exactly once, even if an entry stayed behind.
    EXPECT_EQ(r.calls, std::vector<std::string>{"done"});
    // A removed wallet that was active leaves no active id by the time the page closes; if another
    // one was active, it stays so.
    EXPECT_EQ(r.activeAtDone, c.active ? "" : "w-other");
    EXPECT_TRUE(r.rig.services.facade->walletDeleted("w-imp"));
    if (c.keyRefused) {
      EXPECT_EQ(snacks, std::vector<std::string>{"The wallet was deleted, but one or more of its keys could not be "
                                                 "removed from this device's secure storage yet. The app keeps trying "
                                                 "to remove them each time it opens."});
    } else {
      // A removal that went through completely closes the page without a message.
      EXPECT_TRUE(snacks.empty());
    }
  }
}

}  // namespace
}  // namespace qm::ui
