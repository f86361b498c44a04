/*
 * Drives SendToAddressModel on a virtual event loop with its collaborators replaced by lambdas
 * over the fixture's fields. A test sets what goes in (stored wallet, history, clipboard, the
 * answer to the confirmation), opens a model, types and calls send(), then reads what came out:
 * payments, confirmation texts, result dialogs and the value the page closed with. The wallet is
 * read in open(), so it has to be set before the model is opened. A payment that is not refused
 * stays pending until the test completes it by hand, which lets a test look at the model in the
 * middle of sending.
 */
#include "app/ui/pay/model/send_to_address_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/models/app_error.h"
#include "app/ui/pay/model/pay_model_test_support.h"
#include "app/ui/widgets/model/not_spendable_yet.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/keys.h"

namespace qm::ui {
namespace send_to_address_model_test {

using pay_testing::formatsOf;
using pay_testing::LockRig;
using pay_testing::walletOf;

// The same hash is used on every call, so two addresses differ only by network, and calling it
// again with the same network gives an equal string to compare with.
std::string addressOn(bsv::Network network) {
  bsv::Hash160 hash{};
  hash.fill(0x11);
  return bsv::Address::p2pkh(hash, network).toString();
}

// The lambdas capture this and read the fields when called, so a case can change a field between
// models without building new lambdas. One fixture serves a whole test, so records of earlier
// cases stay unless they are cleared.
class SendToAddressTest : public ::testing::Test {
 protected:
  SendToAddressTest() : loop(EventLoop::createVirtual()) {}

  SendToAddressModel::Deps deps() {
    SendToAddressModel::Deps d;
    d.readWallet = [this](std::string) { return makeReadyFuture(stored); };
    // The payment is recorded before failWith is looked at, so a refused one counts in paid too.
    d.pay = [this](std::string address, std::int64_t amount, std::string walletId) -> Future<AddressHandOver> {
      paid.push_back({address, amount, walletId});
      if (failWith) return makeFailedFuture<AddressHandOver>(failWith);
      // A fresh completer replaces the one before on each call, so paying always belongs to the
      // latest payment.
      paying = Completer<AddressHandOver>();
      return paying.future();
    };
    d.confirm = [this](AddressConfirmTexts texts) {
      confirmations.push_back(texts);
      return makeReadyFuture(confirmAnswer);
    };
    // Goes through the lock of the rig, so setting lock.auth unavailable is enough to stop a
    // payment here.
    d.confirmSend = [this](std::int64_t amount) { return lock.lock->confirmSend(amount); };
    d.showResult = [this](AddressResultTexts texts) {
      results.push_back(texts);
      return makeReadyFuture();
    };
    d.readClipboard = [this] { return makeReadyFuture(clipboard); };
    d.close = [this](bool answer) { closedWith = answer; };
    d.formats = [this] { return formatsOf(language); };
    // The wallet id is ignored: one history answers for whichever wallet the model asks about.
    d.history = [this](const std::string&) { return history; };
    return d;
  }

  // Returns only once open() has ended, so the wallet read is over. The model's lambdas point into
  // the fixture, so it must not outlive the test.
  std::unique_ptr<SendToAddressModel> opened(std::string address = "") {
    auto m = std::make_unique<SendToAddressModel>("w1", std::move(address), deps(), life.ref());
    loop->runUntilComplete(m->open());
    return m;
  }

  const l10n::AppLocalizations t{*l10n::catalogueNamed("en")};
  // Declared ahead of life, lock and paying, and so destroyed after them.
  std::unique_ptr<EventLoop> loop;
  Lifetime life;
  LockRig lock;
  std::string language = "en";
  WalletHistoryState history;
  // 50,000 sats to spend and nothing on the way; the last argument is the network the address is
  // judged against.
  std::optional<app::WalletInfo> stored = walletOf("w1", "Main", 50'000, 0, "hd", "main");
  struct Paid {
    std::string address;
    std::int64_t amount;
    std::string walletId;
  };
  std::vector<Paid> paid;
  Completer<AddressHandOver> paying;
  // Null means that pay leaves its future pending; otherwise it fails at once with this exception.
  std::exception_ptr failWith;
  bool confirmAnswer = true;
  std::vector<AddressConfirmTexts> confirmations;
  std::vector<AddressResultTexts> results;
  std::string clipboard;
  // Empty means the page was not closed, which is different from closed with false.
  std::optional<bool> closedWith;
};

// Space around the text does not count: three blanks are an empty address, and a padded mainnet
// address is accepted on main. A regtest wallet refuses a mainnet address with the same words as a
// testnet wallet.
TEST_F(SendToAddressTest, AddressesPerNetwork) {
  const std::string mainAddress = addressOn(bsv::Network::mainnet);
  const std::string testAddress = addressOn(bsv::Network::testnet);
  struct Case {
    const char* name;
    std::string network;
    std::string text;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {"empty", "main", "", t.sendAddressEmpty()},
      {"blank", "main", "   ", t.sendAddressEmpty()},
      {"not an address", "main", "hello", t.errorAddressInvalid()},
      {"testnet on main", "main", testAddress, t.errorAddressTestnet()},
      {"mainnet on test", "test", mainAddress, t.errorAddressMainnet()},
      {"mainnet on regtest", "regtest", mainAddress, t.errorAddressMainnet()},
      {"right network, main", "main", "  " + mainAddress + " ", std::nullopt},
      {"right network, test", "test", testAddress, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before opened(), which is when the wallet and with it the network is read.
    stored = walletOf("w1", "Main", 50'000, 0, "hd", c.network);
    auto m = opened(c.text);
    EXPECT_EQ(m->validateAddress(), c.problem);
  }
}

// Reading the amount and judging it are separate. With 50,000 to spend and 100 on the way the two
// reach 50,100: 50,101 is too much, while 50,001 only has to wait. Both still come back from
// amountSats(). A comma is taken as grouping, so "1,5" is neither 15 nor 1.5 but no amount.
TEST_F(SendToAddressTest, AmountsAsWritten) {
  struct Case {
    const char* name;
    std::string language;
    std::int64_t pending;
    std::string text;
    std::optional<std::int64_t> sats;
    // Stands for the expected text, as the wording depends on the case's language and is looked up
    // in the loop. For "onTheWay" the test asks only for a problem other than the too-much text.
    std::string problem;  // "", "empty", "tooMuch", "onTheWay"
  };
  const Case cases[] = {
      {"grouped with a comma", "en", 0, "25,000", 25'000, ""},
      {"grouped with a space", "en", 0, "25 000", 25'000, ""},
      {"plain", "en", 0, "25000", 25'000, ""},
      {"a decimal comma is no amount", "en", 0, "1,5", std::nullopt, "empty"},
      {"a decimal comma is no amount in Spanish", "es", 0, "1,5", std::nullopt, "empty"},
      {"zero", "en", 0, "0", std::nullopt, "empty"},
      {"empty", "en", 0, "", std::nullopt, "empty"},
      {"Arabic-Indic digits", "ar", 0, "\u0662\u0665\u0660\u0660\u0660", 25'000, ""},
      {"equal to spendable", "en", 0, "50000", 50'000, ""},
      {"above spendable plus on the way", "en", 100, "50101", 50'101, "tooMuch"},
      {"above spendable within the way", "en", 100, "50001", 50'001, "onTheWay"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    language = c.language;
    stored = walletOf("w1", "Main", 50'000, c.pending, "hd", "main");
    auto m = opened();
    m->setAmountText(c.text);
    EXPECT_EQ(m->amountSats(), c.sats);
    const std::optional<std::string> problem = m->validateAmount();
    // The model words its problems in the case's language, so the English t would not match the
    // Spanish or Arabic case.
    const l10n::AppLocalizations words(formatsOf(c.language).words());
    if (c.problem.empty()) {
      EXPECT_FALSE(problem) << *problem;
    } else if (c.problem == "empty") {
      EXPECT_EQ(problem, words.sendAddressAmountEmpty());
    } else if (c.problem == "tooMuch") {
      EXPECT_EQ(problem, words.sendAddressTooMuch());
    } else {
      // Stops here when there is no problem, as the next line dereferences it.
      ASSERT_TRUE(problem);
      EXPECT_NE(*problem, words.sendAddressTooMuch());
    }
  }
}

TEST_F(SendToAddressTest, HandedOverPaymentsCloseWithTrueAfterTheirDialog) {
  struct Case {
    const char* name;
    AddressSendStatus status;
    std::string title;
  };
  const Case cases[] = {
      {"sent", AddressSendStatus::sent, t.txSent()},
      {"retrying, the network answering late", AddressSendStatus::retrying, t.sendAddressSubmitted()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by both cases; without this the size checks would count the first
    // case's payment and dialog again.
    results.clear();
    closedWith.reset();
    paid.clear();
    auto m = opened(addressOn(bsv::Network::mainnet));
    m->setAmountText("1,000");
    Future<void> sending = m->send();
    // Runs only until nothing is left to do. The payment is still pending here, so waiting for
    // sending to complete could not end before paying is completed below.
    loop->runUntilIdle();
    ASSERT_EQ(paid.size(), 1u);
    EXPECT_EQ(paid[0].amount, 1'000);
    EXPECT_TRUE(m->sending());
    // A minute of virtual time passes with no answer. The late answer must still lead to the
    // dialog and to closing with true, so the model may not give up on a slow payment.
    loop->advance(Duration::seconds(60));
    paying.complete(AddressHandOver{c.status, "ffeedd"});
    loop->runUntilComplete(sending);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].title, c.title);
    EXPECT_EQ(results[0].txid, "ffeedd");
    EXPECT_EQ(closedWith, true);
  }
  ASSERT_FALSE(confirmations.empty());
  // The confirmations are not cleared between the cases, so the first entry is that of the first
  // case.
  EXPECT_EQ(confirmations[0].address, addressOn(bsv::Network::mainnet));
  EXPECT_EQ(confirmations[0].final, t.sendAddressFinal());
}

TEST_F(SendToAddressTest, RefusedPaymentKeepsTheForm) {
  failWith = std::make_exception_ptr(
      app::CodedException("The network refused the payment", app::ErrorCode::networkRefused));
  const std::string address = addressOn(bsv::Network::mainnet);
  auto m = opened(address);
  m->setAmountText("2000");
  // Can run to completion directly, since failWith makes the payment's future fail at once.
  loop->runUntilComplete(m->send());
  EXPECT_EQ(m->errorText(), t.errorNetworkRefused());
  EXPECT_FALSE(m->sending());
  // Not closed at all, not even with false: the user stays on the page with the address and amount
  // as typed and can try again.
  EXPECT_FALSE(closedWith);
  EXPECT_EQ(m->address(), address);
  EXPECT_EQ(m->amountText(), "2000");
}

// A shortfall the payment answers of a wallet whose history is not checked
// is no shortfall either.
TEST_F(SendToAddressTest, AShortfallAnsweredOfAWalletNotCheckedIsSaidNotChecked) {
  for (const pay_testing::AnsweredCase& c : pay_testing::answeredCases(app::ErrorCode::networkRefused)) {
    SCOPED_TRACE(c.name);
    history = c.history;
    // The message is the same in all cases; the expected text varies with the error code and the
    // history alone.
    failWith = std::make_exception_ptr(app::CodedException("Insufficient funds", c.answered));
    auto m = opened(addressOn(bsv::Network::mainnet));
    m->setAmountText("2000");
    loop->runUntilComplete(m->send());
    EXPECT_EQ(m->errorText(), c.said);
    EXPECT_FALSE(m->sending());
  }
  history = WalletHistoryState();
  failWith = nullptr;
}

// Three ways to stop before paying. The bad address is caught before the confirmation is asked
// for, hence 0 confirmations; in the other two it is shown once and the payment still does not
// follow. None of them leaves an error text or a model stuck in sending.
TEST_F(SendToAddressTest, NothingSentWithoutConfirmationOrAuthentication) {
  struct Case {
    const char* name;
    bool confirm;
    bool authAvailable;
    std::size_t confirmations;
  };
  const Case cases[] = {
      {"confirmation cancelled", false, true, 1},
      {"authentication unavailable", true, false, 1},
      {"field problem", true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    confirmAnswer = c.confirm;
    lock.auth->setAvailable(c.authAvailable);
    confirmations.clear();
    // The case that expects no confirmation is the one given an invalid address; its amount stays
    // valid, so the address alone holds it back.
    auto m = opened(c.confirmations == 0 ? "nonsense" : addressOn(bsv::Network::mainnet));
    m->setAmountText("10");
    loop->runUntilComplete(m->send());
    EXPECT_EQ(confirmations.size(), c.confirmations);
    // Never cleared in the loop, so it also proves that no earlier case paid.
    EXPECT_TRUE(paid.empty());
    EXPECT_FALSE(m->sending());
    EXPECT_FALSE(m->errorText());
  }
}

// What may be typed depends on the locale's grouping: "25.000" is admitted in German, while the
// dot of "1.5" is refused in English. Other scripts' digits and the no-break space pass; letters
// and a minus sign do not.
TEST_F(SendToAddressTest, FieldTakesOnlyTheSatsCharacters) {
  struct Case {
    const char* text;
    const char* locale;
    bool admitted;
  };
  const Case cases[] = {
      {"25,000", "en", true},          {"25 000", "en", true},       {"25\u00A0000", "en", true},
      {"\u0662\u0665\u0660", "ar", true}, {"1.5", "en", false},         {"12a", "en", false},
      {"-5", "en", false},             {"25.000", "de", true},
  };
  for (const Case& c : cases) EXPECT_EQ(admitsSatsText(c.text, c.locale), c.admitted) << c.text << " in " << c.locale;
}

TEST_F(SendToAddressTest, HintAndPaste) {
  auto m = opened();
  EXPECT_EQ(m->availableHint(), t.sendAddressAvailable("Main", "50,000 sats"));
  // May be set after opening, as the clipboard is read when paste() is called. The spaces and the
  // line break around the address must be gone afterwards.
  clipboard = "  " + addressOn(bsv::Network::mainnet) + "\n";
  loop->runUntilComplete(m->paste());
  EXPECT_EQ(m->address(), addressOn(bsv::Network::mainnet));
  stored = walletOf("w1", "Main", 50'000, 300, "hd", "main");
  // A new model is needed to see the changed wallet: the first one read it in open().
  auto pending = opened();
  EXPECT_EQ(pending->availableHint(), t.sendAddressAvailableOnTheWay("Main", "50,000 sats", "300 sats"));
  stored.reset();
  auto missing = opened();
  EXPECT_FALSE(missing->loaded()) << "a wallet that is not stored keeps the spinner";
}

// While the wallet's history is not checked the hint names no figure but
// that its balance is not known, and no amount waits for coins on the way
// (no figure to judge by); more than the coins found that it can spend now
// is no shortfall either: it says that the history is not checked yet, with
// the coins found so far, and a press pays nothing. An amount they cover
// goes on to be confirmed and paid.
TEST_F(SendToAddressTest, AWalletNotCheckedNamesNoFigureAndIsNotRefusedForIt) {
  struct Case {
    const char* name;
    WalletHistoryState history;
    std::string hint;
    // Expected for 50,001: above the 50,000 to spend but within the 50,300 that includes what is
    // on the way. The field after it is for 50,301, past both.
    std::string within;  // within what is on the way
    std::string above;
  };
  const std::string notChecked = t.payHistoryNotCheckedFound("50,000 sats");
  // The arguments are the spendable sats, those on the way and the amount asked for. The text
  // exists for these figures, so it is dereferenced directly.
  const std::string waits = *notSpendableYet(formatsOf("en"), BigInt(50'000), BigInt(300), BigInt(50'001));
  const Case cases[] = {
      {"checked", WalletHistoryState(), t.sendAddressAvailableOnTheWay("Main", "50,000 sats", "300 sats"), waits,
       t.sendAddressTooMuch()},
      {"owed", WalletHistoryState(WalletHistory::owed), t.walletWithAmount("Main", t.walletDetailBalanceNotKnown()),
       notChecked, notChecked},
      {"being checked", WalletHistoryState(WalletHistory::checking),
       t.walletWithAmount("Main", t.walletDetailBalanceNotKnown()), notChecked, notChecked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    history = c.history;
    stored = walletOf("w1", "Main", 50'000, 300, "hd", "main");
    paid.clear();
    auto m = opened(addressOn(bsv::Network::mainnet));
    EXPECT_EQ(m->availableHint(), c.hint);
    m->setAmountText("50001");
    EXPECT_EQ(m->validateAmount(), c.within) << "within what is on the way";
    m->setAmountText("50301");
    EXPECT_EQ(m->validateAmount(), c.above);
    // Still holds 50,301, so send() stops at the amount and ends without waiting for paying; the
    // problem then shows as amountError().
    loop->runUntilComplete(m->send());
    EXPECT_EQ(m->amountError(), c.above);
    EXPECT_TRUE(paid.empty());
    EXPECT_TRUE(confirmations.empty());
  }
  history = WalletHistoryState(WalletHistory::owed);
  // With no coin found there is no "found so far" to name, so the shorter text is expected.
  stored = walletOf("w1", "Main", 0, 0, "hd", "main");
  {
    auto m = opened(addressOn(bsv::Network::mainnet));
    m->setAmountText("5000");
    EXPECT_EQ(m->validateAmount(), t.payHistoryNotChecked()) << "no coin found yet names no figure";
  }
  stored = walletOf("w1", "Main", 50'000, 300, "hd", "main");
  auto m = opened(addressOn(bsv::Network::mainnet));
  // 1,000 is covered by the 50,000 found, so the unchecked history does not hold it back.
  m->setAmountText("1000");
  Future<void> sending = m->send();
  // As the payment stays pending until completed below, the loop is only run until idle.
  loop->runUntilIdle();
  ASSERT_EQ(paid.size(), 1u) << "a payment from an owed wallet is not refused for it";
  EXPECT_EQ(paid[0].amount, 1000);
  paying.complete(AddressHandOver{AddressSendStatus::sent, "ffeedd"});
  loop->runUntilComplete(sending);
  EXPECT_EQ(closedWith, true);
}

}  // namespace send_to_address_model_test
}  // namespace qm::ui
