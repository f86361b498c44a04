/*
 * Drives the model of the payment-key page through fake ports, with no real ViruDuz service behind
 * them. One plain test checks how a key is read out of text; the others share a fixture whose
 * ports read its fields when called and record what the model asks for. A test sets fields such as
 * the network, the history or the lock, opens a model, gives it an amount and runs pay() on the
 * virtual event loop. Later stages of a send are pushed in by hand through emit(), which calls the
 * listeners that the models registered.
 */
#include "app/ui/pay/model/pay_payment_key_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/models/console_line.h"
#include "app/services/viru_duz_token.h"
#include "app/ui/pay/model/pay_model_test_support.h"
#include "platform/async/event_loop.h"

namespace qm::ui {
namespace pay_payment_key_model_test {

using pay_testing::formatsOf;
using pay_testing::LockRig;
using pay_testing::walletOf;

// Exactly 66 characters: "02" and 64 hexadecimal digits. The checks below count on this length: 65
// characters is the too-short case, and position 56 is where the last ten begin.
const std::string kKey = "02" + std::string(64, 'd');
const std::string kOtherKey = "03" + std::string(64, 'e');

// A text counts as a key when it holds the key, surrounding white space and at most one network
// word with its colon, in either case. Any further word, before or after, makes the whole text no
// key.
TEST(PaymentKeyText, KeyAloneRule) {
  struct Case {
    const char* name;
    std::string text;
    bool key;
  };
  const Case cases[] = {
      {"bare key", kKey, true},
      {"spaces around", "  " + kKey + "\n", true},
      {"network word and colon", "testnet:" + kKey, true},
      {"upper-case word, spaces at the colon", "MAINNET : " + kKey, true},
      {"another word beside", "pay " + kKey, false},
      {"word after the key", kKey + " please", false},
      {"two network words", "mainnet:testnet:" + kKey, false},
      {"too short", kKey.substr(0, 65), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(keyOfText(c.text).has_value(), c.key) << c.name;
  // Ten characters stay at each end: of 66, positions 0 to 9 and 56 to 65, with a single ellipsis
  // character between them.
  EXPECT_EQ(shortKey(kKey), kKey.substr(0, 10) + "\u2026" + kKey.substr(56));
}

// The closures made by deps() capture this fixture, so a model must be gone before the fixture is.
// The tests keep their models in locals, which end with the test body.
class PayPaymentKeyTest : public ::testing::Test {
 protected:
  PayPaymentKeyTest() : loop(EventLoop::createVirtual()) {}

  // Builds a new set of ports for one model. They look at the fixture when they are called and not
  // when they are made, so a test can change the network or the language of a model that is
  // already open.
  PayPaymentKeyModel::Deps deps() {
    PayPaymentKeyModel::Deps d;
    d.network = [this] { return network; };
    // Only "w1" is stored, with 5,000 sats and 700 more waiting for a block; any other id reads as
    // no wallet.
    d.readWallet = [](std::string id) {
      return makeReadyFuture(id == "w1" ? std::optional<app::WalletInfo>(walletOf("w1", "Main", 5'000, 700))
                                        : std::optional<app::WalletInfo>());
    };
    d.viruDuzRunning = [this] { return running; };
    d.watch = [this](std::function<void(const KeySendEvent&)> listener) {
      listeners.push_back(std::move(listener));
      // Cancelling is counted but does not take the listener out of the list. An emit would still
      // call the listener of a model that is gone, so a test that sends events for several models
      // in turn has to clear the list between them.
      return std::function<void()>([this] { ++cancels; });
    };
    d.pay = [this](std::int64_t amount, std::optional<std::string> memo, std::string key, std::string wallet) {
      // One line per payment asked for, as amount:memo:key:wallet, with "-" for an absent memo. An
      // empty list therefore proves that the model stopped before reaching the service.
      calls.push_back(std::to_string(amount) + ":" + memo.value_or("-") + ":" + key + ":" + wallet);
      // The service's own built event comes before pay returns.
      emit({"p1", KeySendStatus::built, "early", std::nullopt});
      // The failure follows the built event, so a model whose payment fails has already heard of
      // "p1" by then.
      if (payFails) {
        return makeFailedFuture<KeySend>(
            std::make_exception_ptr(app::ViruDuzFailure("own key", app::ErrorCode::viruDuzOwnKey)));
      }
      return makeReadyFuture(KeySend{"p1", txid});
    };
    d.confirmSend = [this](std::int64_t amount) { return lock.lock->confirmSend(amount); };
    d.amountProblem = [] { return std::optional<std::string>(); };
    // The card stays up until the test completes sentCard, which keeps the model's pay() pending.
    // That gap is where the later stages of the send can be checked.
    d.showSent = [this](SentRoute, std::int64_t, SentRecipient recipient, std::optional<std::string>) {
      sentCards.push_back(recipient.now());
      return sentCard.future();
    };
    // The message is written out in the language set at this moment, and the card closes at once,
    // so a failed payment runs to its end without help from the test.
    d.showFailed = [this](FailedCardRequest request) {
      failedCards.push_back(request.message(formatsOf(language)));
      return makeReadyFuture(FailedChoice::close);
    };
    // Spaces at both ends and an upper-case network word give the paste something to tidy. The
    // part after the colon has the length of a key, but "x" is no hexadecimal digit.
    d.readClipboard = [] { return makeReadyFuture(std::string("  TESTNET:" + std::string(66, 'x') + " ")); };
    d.scan = [] { return makeReadyFuture(std::optional<std::string>("testnet:" + kKey)); };
    d.toFirstPage = [this] { ++firstPage; };
    d.formats = [this] { return formatsOf(language); };
    d.history = [this](const std::string&) { return history; };
    return d;
  }

  // Returns a model of wallet "w1" that has finished opening. The balance is passed as text, apart
  // from the stored wallet record: "5000" agrees with that record, while a test may pass "lots" to
  // see how a balance that is no number is handled.
  std::unique_ptr<PayPaymentKeyModel> make(std::optional<std::string> key, bool ack = false,
                                           std::string balance = "5000") {
    auto model = std::make_unique<PayPaymentKeyModel>("w1", balance, std::move(key), ack, deps(), life.ref());
    loop->runUntilComplete(model->open());
    return model;
  }

  // Calls the listeners directly, in the order they were added, so a test can look at the model
  // right after this without running the loop.
  void emit(const KeySendEvent& event) {
    for (auto& listener : listeners) listener(event);
  }

  // Declared first, so it is created before the other members and destroyed after them.
  std::unique_ptr<EventLoop> loop;
  Lifetime life;
  LockRig lock;
  std::string network = "main";
  // The language the page is shown in.
  std::string language = "en";
  // The default value stands for a wallet whose history is checked; tests that set another state
  // put this one back or end there.
  WalletHistoryState history;
  bool running = true;
  bool payFails = false;
  // Twenty characters, more than the sixteen that the TX line shows, so the shortening can be
  // seen.
  std::optional<std::string> txid = std::string("0123456789abcdef0123");
  std::vector<std::function<void(const KeySendEvent&)>> listeners;
  int cancels = 0;
  std::vector<std::string> calls;
  std::vector<std::string> sentCards;
  std::vector<std::string> failedCards;
  // Can be completed once only; a test that pays several times needs a new one for each payment.
  Completer<void> sentCard;
  int firstPage = 0;
};

// A bare key names no network, so the wallet's own network decides: accepted on main, refused on
// test until acknowledged, and only cautioned on regtest. A key with a network word must match the
// wallet's network; when it does not, the field stays in place with a fault instead of the card.
TEST_F(PayPaymentKeyTest, NetworkChecksTable) {
  struct Case {
    const char* name;
    std::string network;
    std::optional<std::string> key;
    bool ack;
    bool refused;
    bool cautioned;
    bool card;
    std::optional<std::string> band;
    bool keyError;
  };
  const Case cases[] = {
      {"bare key on main", "main", kKey, false, false, false, true, "mainnet", false},
      {"bare key on test is refused", "test", kKey, false, true, false, true, std::nullopt, false},
      {"bare key on test acknowledged", "test", kKey, true, false, true, true, std::nullopt, false},
      {"bare key on regtest is cautioned", "regtest", kKey, false, false, true, true, std::nullopt, false},
      {"testnet key on test", "test", "testnet:" + kKey, false, false, false, true, "testnet", false},
      {"regtest key on regtest", "regtest", "regtest:" + kKey, false, false, false, true, "regtest", false},
      {"mainnet key on test keeps the field", "test", "mainnet:" + kKey, false, false, false, false, "mainnet", true},
      {"not a key", "main", "hello", false, false, false, false, std::nullopt, true},
  };
  for (const Case& c : cases) {
    // Set before the model is made, since opening it may already ask for the network.
    network = c.network;
    auto model = make(c.key, c.ack);
    EXPECT_EQ(model->refused(), c.refused) << c.name;
    EXPECT_EQ(model->cautioned(), c.cautioned) << c.name;
    EXPECT_EQ(model->showsKeyCard(), c.card) << c.name;
    EXPECT_EQ(model->band(), c.band) << c.name;
    EXPECT_EQ(model->validateKey().has_value(), c.keyError) << c.name;
    // Only a refusal disables the Pay button. With "hello" or a key of another network it stays
    // enabled, and the fault comes from validateKey().
    EXPECT_EQ(model->payEnabled(), !c.refused) << c.name;
    EXPECT_FALSE(model->offersChange()) << c.name;
  }
  network = "test";
  auto mismatch = make("mainnet:" + kKey);
  // The networks as the catalogue names them.
  EXPECT_EQ(mismatch->validateKey(), "This payment key is for Mainnet; this wallet is on Testnet. Paying it would "
                                     "send coins the other wallet never sees.");
  EXPECT_EQ(mismatch->bandText(), std::optional<std::string>("Mainnet"));
}

// The acknowledgement belongs to the key it was given for. Entering a different bare key brings
// the refusal back, so one press of "pay anyway" does not cover later keys.
TEST_F(PayPaymentKeyTest, PayAnywayThenAnotherBareKeyIsRefusedAgain) {
  network = "test";
  auto model = make(std::nullopt);
  model->setKeyText(kKey);
  EXPECT_TRUE(model->refused());
  model->payAnyway();
  EXPECT_FALSE(model->refused());
  EXPECT_TRUE(model->cautioned());
  model->setKeyText(kOtherKey);
  EXPECT_TRUE(model->refused());
  // With an amount of 100 set, the missing amount cannot be what stops the payment below; the
  // refusal is.
  model->setAmount(100);
  loop->runUntilComplete(model->pay());
  EXPECT_TRUE(calls.empty());
}

// A key given when the page opens cannot be changed there, while a scanned one can. Changing goes
// back to the field with the scanned text still in it.
TEST_F(PayPaymentKeyTest, ChangeOnlyWithoutAnInitialKey) {
  auto opened = make(std::nullopt);
  loop->runUntilComplete(opened->scan());
  EXPECT_EQ(opened->keyText(), "testnet:" + kKey);
  // The scanned key is for testnet while the wallet was on main. Switching the wallet's network is
  // enough for the card to show, with no second scan, because the model asks for the network
  // again.
  network = "test";
  EXPECT_TRUE(opened->showsKeyCard());
  EXPECT_TRUE(opened->offersChange());
  opened->change();
  EXPECT_FALSE(opened->showsKeyCard());
  EXPECT_EQ(opened->keyText(), "testnet:" + kKey);
  EXPECT_FALSE(make(kKey)->offersChange());
}

// The tidied text locks the field even though no card appears for it, so a locked field is no
// proof of a usable key.
TEST_F(PayPaymentKeyTest, PasteTrimsAndLowerCases) {
  auto model = make(std::nullopt);
  loop->runUntilComplete(model->paste());
  EXPECT_EQ(model->keyText(), "testnet:" + std::string(66, 'x'));
  EXPECT_TRUE(model->keyLocked());
  EXPECT_FALSE(model->showsKeyCard());
}

// Walks one send from built to delivered and on to failed while the sent card is still open, then
// closes the card and destroys the model.
TEST_F(PayPaymentKeyTest, StagesFollowTheSendAfterPayReturns) {
  auto model = make(kKey);
  EXPECT_EQ(model->fromText(), "\u2068Main\u2069 \u00B7 5,000 sats  +700 sats waiting for a block");
  model->setAmount(1'200);
  model->setNote("  lunch ");
  EXPECT_EQ(model->payButtonText(), "Pay " + app::Amounts::format(formatsOf("en"), 1'200));
  Future<void> paying = model->pay();
  // Running until paying completes would not end here, because the sent card is still open; the
  // loop is run only until nothing is left to do.
  loop->runUntilIdle();
  // The note "  lunch " reaches the service trimmed, and the amount goes over as a plain number
  // without separators.
  EXPECT_EQ(calls, std::vector<std::string>{"1200:lunch:" + kKey + ":w1"});
  EXPECT_TRUE(model->done());
  EXPECT_EQ(model->status(), KeySendStatus::built);
  // The event sent during pay carried "early"; the txid returned by pay takes its place.
  EXPECT_EQ(model->txid(), "0123456789abcdef0123");
  // The card shortens the key to four characters at each end, tighter than the ten that shortKey
  // keeps.
  EXPECT_EQ(sentCards, std::vector<std::string>{"BRC-100 key 02dd\u2026dddd"});
  EXPECT_EQ(model->txLine(), "TX: 0123456789abcdef...");
  // An event whose id is not that of this send leaves the status alone, even when it reports a
  // delivery.
  emit({"other", KeySendStatus::delivered, std::nullopt, std::nullopt});
  EXPECT_EQ(model->status(), KeySendStatus::built);
  // This event carries no txid, and the one already known must survive it.
  emit({"p1", KeySendStatus::broadcast, std::nullopt, std::nullopt});
  EXPECT_EQ(model->statusText(), "Broadcast. Delivering it to the payee's message box...");
  EXPECT_EQ(model->txid(), "0123456789abcdef0123");
  emit({"p1", KeySendStatus::delivered, "short", std::nullopt});
  EXPECT_EQ(model->statusText(), "Payment delivered");
  EXPECT_FALSE(model->txLine());
  EXPECT_EQ(model->payButtonText(), "Done");
  // A failure is accepted even after a delivery was reported: the status line goes and an error
  // takes its place.
  emit({"p1", KeySendStatus::failed, std::nullopt, app::ErrorCode::viruDuzOwnKey});
  EXPECT_FALSE(model->statusText());
  EXPECT_TRUE(model->errorText());
  sentCard.complete();
  loop->runUntilComplete(paying);
  EXPECT_EQ(firstPage, 1);
  // Destroying the model ends its watch on the service, exactly once.
  model.reset();
  EXPECT_EQ(cancels, 1);
}

// The fault shown under the key field once Pay was pressed is written again
// in a new language where it stands, and goes when the key changes.
TEST_F(PayPaymentKeyTest, TheKeysFaultFollowsAChangeOfLanguage) {
  network = "test";
  auto model = make(std::nullopt);
  model->setKeyText("mainnet:" + kKey);
  model->setAmount(100);
  EXPECT_FALSE(model->keyError()) << "nothing before Pay";
  loop->runUntilComplete(model->pay());
  // The model is not touched between languages, so the fault must be worded anew each time it is
  // asked for and not kept as text from the moment of the press.
  for (const char* shown : {"en", "ar", "ja"}) {
    language = shown;
    const l10n::AppLocalizations t(formatsOf(shown).words());
    EXPECT_EQ(model->keyError(), t.paymentKeyOtherNetwork(t.networkMainnet(), t.networkTestnet())) << shown;
  }
  // "hello" is no key either, so the absence of a fault here shows that the check waits for the
  // next Pay.
  model->setKeyText("hello");
  EXPECT_FALSE(model->keyError()) << "a new key is checked at the next Pay";
  language = "en";
}

// Each row stops the payment at a different point, and in each one the service is not called and
// the model is not done. A refused authentication differs from the rest in showing no error text.
TEST_F(PayPaymentKeyTest, RefusalsBeforeTheSend) {
  struct Case {
    const char* name;
    std::string balance;
    std::int64_t amount;
    bool running;
    std::optional<std::int64_t> threshold;
    bool refuse;
    std::string error;
  };
  const Case cases[] = {
      {"ViruDuz not running", "5000", 100, false, std::nullopt, false,
       "ViruDuz is not running yet. Try again once the wallet has started."},
      {"more than the wallet holds", "5000", 9'000, true, std::nullopt, false, "Insufficient balance"},
      {"balance not a number", "lots", 100, true, std::nullopt, false, "on the way"},
      {"authenticator refuses", "5000", 100, true, 10, true, ""},
  };
  for (const Case& c : cases) {
    // A new lock for each row keeps a refusing authenticator from carrying over. In the last row
    // the amount of 100 is above the threshold of 10, so the authenticator is asked.
    lock = LockRig(c.threshold);
    if (c.refuse) lock.auth->answer(qm::testing::ScriptedDeviceAuthenticator::Answer::refuses);
    running = c.running;
    calls.clear();
    auto model = make(kKey, false, c.balance);
    model->setAmount(c.amount);
    loop->runUntilComplete(model->pay());
    EXPECT_TRUE(calls.empty()) << c.name;
    EXPECT_FALSE(model->done()) << c.name;
    if (c.error.empty()) {
      EXPECT_FALSE(model->errorText()) << c.name;
    } else {
      // Stops the test before the text is read below. For the row marked "on the way" those words
      // are not searched for; what counts is that some error is shown.
      ASSERT_TRUE(model->errorText()) << c.name;
      EXPECT_NE(model->errorText()->find(c.error == "on the way" ? "" : c.error), std::string::npos) << c.name;
    }
  }
  running = true;
  // A balance that is no number leaves an ellipsis in place of the figure, and the 700 sats on the
  // way are left out too.
  EXPECT_EQ(make(kKey, false, "lots")->fromText(), "\u2068Main\u2069 \u00B7 \u2026");
}

// While the wallet's history is not checked its line names no figure, and a
// payment past the coins it has found is no shortfall: it says that the
// history is not checked yet, with the coins found so far and not what is
// on the way, and pays nothing; one they cover is not refused for it.
TEST_F(PayPaymentKeyTest, AWalletNotCheckedNamesNoFigure) {
  struct Case {
    const char* name;
    const char* language;
    WalletHistoryState history;
    std::string from;
  };
  const Case cases[] = {
      {"checked", "en", WalletHistoryState(), "\u2068Main\u2069 \u00B7 5,000 sats  +700 sats waiting for a block"},
      {"owed", "en", WalletHistoryState(WalletHistory::owed), "\u2068Main\u2069 \u00B7 Not checked yet"},
      {"being checked", "en", WalletHistoryState(WalletHistory::checking), "\u2068Main\u2069 \u00B7 Checking…"},
      {"owed in Japanese", "ja", WalletHistoryState(WalletHistory::owed), "\u2068Main\u2069 \u00B7 未確認"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    language = c.language;
    history = c.history;
    auto model = make(kKey);
    EXPECT_EQ(model->fromText(), c.from);
    EXPECT_EQ(model->balanceKnown(), balanceKnown(c.history));
  }
  // The fake's listeners outlive the models above.
  listeners.clear();
  language = "en";
  const l10n::AppLocalizations en(formatsOf("en").words());
  struct Above {
    const char* name;
    WalletHistoryState history;
    std::string balance;
    std::string error;
  };
  // The amount is 9,000 in each row. The found coins are quoted as 5,000 sats and not 5,700, and
  // with none found the message without a figure is used.
  const Above above[] = {
      {"checked", WalletHistoryState(), "5000", "Insufficient balance"},
      {"owed", WalletHistoryState(WalletHistory::owed), "5000", en.payHistoryNotCheckedFound("5,000 sats")},
      {"being checked", WalletHistoryState(WalletHistory::checking), "5000",
       en.payHistoryNotCheckedFound("5,000 sats")},
      {"owed, no coin found yet", WalletHistoryState(WalletHistory::owed), "0", en.payHistoryNotChecked()},
  };
  for (const Above& c : above) {
    SCOPED_TRACE(c.name);
    history = c.history;
    auto model = make(kKey, false, c.balance);
    model->setAmount(9'000);
    loop->runUntilComplete(model->pay());
    EXPECT_EQ(model->errorText(), c.error);
    EXPECT_TRUE(calls.empty());
    listeners.clear();
  }
  history = WalletHistoryState(WalletHistory::owed);
  auto model = make(kKey);
  model->setAmount(100);
  Future<void> paying = model->pay();
  // The sent card is left open, so the payment stays pending to the end of the test; reaching the
  // service is all that is checked.
  loop->runUntilIdle();
  EXPECT_EQ(calls.size(), 1u) << "a payment from an owed wallet is not refused for it";
}

// Of a wallet whose history is not checked, an amount above the coins found
// is said so before any other check of the screen: ViruDuz not running, a key
// of another network. Of a checked wallet those come first, as before.
TEST_F(PayPaymentKeyTest, TheHistoryLineComesBeforeTheScreensOtherChecks) {
  const l10n::AppLocalizations en(formatsOf("en").words());
  const std::string notRunning = "ViruDuz is not running yet. Try again once the wallet has started.";
  struct Case {
    const char* name;
    WalletHistoryState history;
    std::string balance;
    bool running;
    std::string key;
    std::string error;
    bool keyFault;
  };
  const std::string testnetKey = "testnet:" + kKey;
  // Each row asks for 5,000 sats. With 1,200 found and the history unchecked, the history line
  // wins over ViruDuz not running; with 9,000 found there is no shortfall, so the ordinary check
  // speaks. In the row with the testnet key the wallet is on main, and the fault under the key
  // field appears together with the history line.
  const Case cases[] = {
      {"not checked, nothing found", WalletHistory::owed, "0", false, kKey, en.payHistoryNotChecked(), false},
      {"not checked, some found", WalletHistory::checking, "1200", false, kKey,
       en.payHistoryNotCheckedFound("1,200 sats"), false},
      {"not checked, a key of another network", WalletHistory::queued, "0", true, testnetKey,
       en.payHistoryNotChecked(), true},
      {"not checked, enough found", WalletHistory::owed, "9000", false, kKey, notRunning, false},
      {"checked and short", WalletHistoryState(), "1200", false, kKey, notRunning, false},
      {"checked and short, ViruDuz running", WalletHistoryState(), "1200", true, kKey, "Insufficient balance", false},
      {"checked and enough", WalletHistoryState(), "9000", false, kKey, notRunning, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    history = c.history;
    running = c.running;
    calls.clear();
    auto model = make(c.key, false, c.balance);
    model->setAmount(5'000);
    loop->runUntilComplete(model->pay());
    EXPECT_EQ(model->errorText(), c.error);
    EXPECT_EQ(model->keyError().has_value(), c.keyFault);
    EXPECT_TRUE(calls.empty());
    listeners.clear();
  }
  running = true;
  history = WalletHistoryState();
}

// A shortfall ViruDuz answers of a wallet whose history is not checked is no
// shortfall either.
TEST_F(PayPaymentKeyTest, AShortfallAnsweredOfAWalletNotCheckedIsSaidNotChecked) {
  // The amount is within the balance, so the model lets the payment start, and the failure arrives
  // later as an event. Its wording then depends on both the answered code and the state of the
  // history.
  for (const pay_testing::AnsweredCase& c : pay_testing::answeredCases(app::ErrorCode::viruDuzOwnKey)) {
    SCOPED_TRACE(c.name);
    history = c.history;
    auto model = make(kKey);
    model->setAmount(100);
    Future<void> paying = model->pay();
    loop->runUntilIdle();
    ASSERT_EQ(model->status(), KeySendStatus::built);
    emit({"p1", KeySendStatus::failed, std::nullopt, c.answered});
    EXPECT_EQ(model->errorText(), c.said);
    sentCard.complete();
    loop->runUntilComplete(paying);
    // The old completer is used up. Without a new one the next row's card would count as closed at
    // once. The listeners are cleared for a like reason: each row's send has the id "p1".
    sentCard = Completer<void>();
    listeners.clear();
  }
  history = WalletHistoryState();
}

TEST_F(PayPaymentKeyTest, ServiceFailureIsLoggedAndShown) {
  payFails = true;
  // Must exist before the payment runs, or the line logged by the failure would be missed.
  app::ConsoleCapture capture;
  auto model = make(kKey);
  model->setAmount(100);
  loop->runUntilComplete(model->pay());
  ASSERT_FALSE(capture.lines().empty());
  // Searching backwards from position 0 can match only at the start, so this tests the prefix of
  // the last line.
  EXPECT_EQ(capture.lines().back().rfind("[PayPaymentKey] failed: ", 0), 0u);
  ASSERT_EQ(failedCards.size(), 1u);
  // The page and the failed card word the failure alike. Neither paying nor done is set
  // afterwards, so the model is not left stuck in a payment.
  EXPECT_EQ(model->errorText(), failedCards[0]);
  EXPECT_FALSE(model->paying());
  EXPECT_FALSE(model->done());
}

}  // namespace pay_payment_key_model_test
}  // namespace qm::ui
