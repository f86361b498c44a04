/*
 * Drives the worker's invoice, payment and package handlers by telling them messages through the
 * PaymentHandlersTest fixture. What a handler passes on is read back with lastTold and
 * library->sent, and what it answers with lastSent and sent, so a test can tell a request that was
 * forwarded from one that was refused. Tests with a table name each row with SCOPED_TRACE and set
 * the fixture's state before telling the row's message. Replies from the library come only when a
 * test supplies one with library->answer, and waiting is played through by advancing the loop by
 * hand.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/wallet_worker/worker_payment_handlers_test_support.h"
#include "platform/value/base64.h"
#include "wallet/model/payment_privacy.h"

namespace qm::app::worker::testing {
namespace {

// The command carries nothing but an amount, so the wallet and the lifetime must both be filled in
// by the handler: the one wallet added, and 3600 seconds. The library request reuses the command's
// message id as its request id, which is what lets a later reply be matched to this command.
TEST_F(PaymentHandlersTest, InvoiceWithoutExpiryAsksAnHour) {
  addWallet("w1", 3);
  auto command = std::make_shared<CreateInvoiceCommand>(CreateInvoiceCommandKeys{.amount = BigInt(300)});
  tell(command);
  auto asked = lastTold<lib::CreateInvoiceCommand>();
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->expiresInSeconds, 3600);
  EXPECT_EQ(asked->requestId, command->messageId());
  EXPECT_EQ(asked->walletId, "w1");
  EXPECT_EQ(asked->amount, BigInt(300));
  EXPECT_TRUE(logs.contains("📤 Invoice creation request sent (correlationId: " + command->messageId() + ")"));
}

TEST_F(PaymentHandlersTest, PaymentWalletIsGivenThenActiveThenOldestLiveThenNone) {
  struct Wallet {
    std::string id;
    // A larger number is an older wallet. In the third row the ages are 20, 9 and 1, but the one
    // aged 20 is deleted, so the wallet aged 9 is chosen.
    int ageDays;
    bool deleted;
  };
  struct Case {
    const char* name;
    std::string given;
    std::string active;
    std::vector<Wallet> wallets;
    std::optional<std::string> paidFrom;  // none: "No wallets available"
  };
  // The first two rows add only w-old and still expect w-given and w-active, so a wallet named by
  // the command or set as active wins over the search by age. The first row also has an active
  // wallet, which shows that the command's own choice comes first.
  const Case cases[] = {
      {"explicit", "w-given", "w-active", {{"w-old", 9, false}}, "w-given"},
      {"active", "", "w-active", {{"w-old", 9, false}}, "w-active"},
      {"oldest not deleted", "", "", {{"w-gone", 20, true}, {"w-old", 9, false}, {"w-new", 1, false}}, "w-old"},
      {"none", "", "", {{"w-gone", 20, true}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows must not see each other's wallets: the last one expects that no live wallet is left,
    // although the rows before it added w-old.
    ready();
    for (const Wallet& w : c.wallets) addWallet(w.id, w.ageDays, w.deleted);
    if (!c.active.empty()) setActive(c.active);
    tell(std::make_shared<PayInvoiceCommand>(PayInvoiceCommandKeys{
        .walletId = c.given, .invoiceId = "inv-1", .addresses = {"addr"}, .amount = BigInt(300)}));
    auto paid = lastTold<lib::PayInvoiceCommand>();
    if (c.paidFrom) {
      ASSERT_TRUE(paid);
      EXPECT_EQ(paid->walletId, *c.paidFrom);
      EXPECT_EQ(paid->amount, BigInt(300));
      // Handing the payment to the library is not yet an outcome, so nothing may be answered at
      // this point.
      EXPECT_TRUE(sent.empty());
    } else {
      EXPECT_FALSE(paid);
      auto refused = lastSent<BEEFCreatedEvent>();
      ASSERT_TRUE(refused);
      EXPECT_FALSE(refused->success);
      EXPECT_EQ(refused->error, std::optional<std::string>("No wallets available"));
      EXPECT_EQ(refused->errorCode, std::optional<ErrorCode>(ErrorCode::walletNone));
      EXPECT_EQ(refused->invoiceId, "inv-1");
      // The refusal repeats the amount of the command, 300, although no payment was made.
      EXPECT_EQ(refused->amountPaid, BigInt(300));
    }
  }
}

TEST_F(PaymentHandlersTest, PaymentAndPackageEdgeCases) {
  struct Case {
    const char* name;
    // The fixture is passed in as a parameter because the check lambdas capture nothing. A failed
    // ASSERT inside such a lambda leaves only that lambda, so the loop below still goes on to the
    // remaining cases.
    std::function<void(PaymentHandlersTest&)> run;
    std::function<void(PaymentHandlersTest&)> check;
  };
  // Both optionals are passed through as given, so a case can tell an absent value (nullopt) from
  // one that is present but empty. The two are treated differently for outputs and for privacy.
  auto pay = [](std::optional<std::vector<ValueMap>> specs, std::optional<ValueMap> privacy) {
    return std::make_shared<PayInvoiceCommand>(PayInvoiceCommandKeys{.walletId = "w1",
                                                                     .invoiceId = "inv-2",
                                                                     .addresses = {"addr"},
                                                                     .amount = BigInt(500),
                                                                     .outputSpecs = std::move(specs),
                                                                     .privacy = std::move(privacy)});
  };
  auto validate = [](std::string beefBase64, std::vector<TextMap> derivations) {
    return std::make_shared<ValidateBEEFCommand>(ValidateBEEFCommandKeys{.walletId = "w1",
                                                                         .beefBytesBase64 = std::move(beefBase64),
                                                                         .invoiceId = "inv-3",
                                                                         .type42Derivations = std::move(derivations)});
  };
  const TextMap derivation = {
      {"anchorPublicKey", kAnchorKey}, {"senderPublicKey", kSenderKey}, {"invoiceNumber", "inv-3"}};
  // The run lambdas hold pay, validate and derivation by reference, so those must be declared
  // before the table and live until the loop has finished.
  const Case cases[] = {
      {"an empty output list is no output list",
       [&](PaymentHandlersTest& t) { t.tell(pay(std::vector<ValueMap>{}, std::nullopt)); },
       [](PaymentHandlersTest& t) {
         auto paid = t.lastTold<lib::PayInvoiceCommand>();
         ASSERT_TRUE(paid);
         // The command held a list with no entries, yet the library sees nullopt, the same as if
         // no list had been given.
         EXPECT_EQ(paid->outputSpecs, std::nullopt);
         EXPECT_EQ(paid->privacy, std::nullopt);
       }},
      {"an empty privacy map is every default",
       [&](PaymentHandlersTest& t) { t.tell(pay(std::nullopt, ValueMap())); },
       [](PaymentHandlersTest& t) {
         auto paid = t.lastTold<lib::PayInvoiceCommand>();
         ASSERT_TRUE(paid);
         // Unlike the empty output list, an empty map is not dropped: it yields a settings object
         // with its defaults filled in. Without any map, as in the case before, the library gets
         // no privacy settings at all.
         ASSERT_TRUE(paid->privacy);
         EXPECT_EQ(*paid->privacy, (wallet::PaymentPrivacy{.maxChangeParts = 1,
                                                           .randomChangeParts = false,
                                                           .minChangePartSats = 1000,
                                                           .spreadInputs = false,
                                                           .maxInputs = 6}));
       }},
      {"an output of an unknown type is refused by the dispatch",
       [&](PaymentHandlersTest& t) {
         t.tell(pay(std::vector<ValueMap>{mapOf({{"type", Value("teleport")}})}, std::nullopt));
       },
       [](PaymentHandlersTest& t) {
         EXPECT_FALSE(t.lastTold<lib::PayInvoiceCommand>());
         // Calling rfind with position 0 can match only at the start of the text, so a result of 0
         // means the error begins with this prefix. The rest of the message is left open.
         EXPECT_EQ(t.lastSent<WalletErrorEvent>()->error.rfind("Error handling PayInvoiceCommand: ", 0), 0u);
       }},
      {"a package reaches the library as lower-case hex",
       [&](PaymentHandlersTest& t) { t.tell(validate(base64Encode(std::string("\x01\xAB", 2)), {derivation})); },
       [](PaymentHandlersTest& t) {
         auto validated = t.lastTold<lib::ValidateBEEFCommand>();
         ASSERT_TRUE(validated);
         // The command carries the two bytes 01 AB as base64, and the handler decodes them and
         // writes them again as hex with small letters: "Aas=" becomes "01ab".
         EXPECT_EQ(validated->beef, "01ab");
         EXPECT_EQ(validated->invoiceId, std::optional<std::string>("inv-3"));
         ASSERT_EQ(validated->type42Derivations.size(), 1u);
         EXPECT_EQ(validated->type42Derivations[0].invoiceNumber(), "inv-3");
       }},
      {"an unreadable derivation is answered, not handed on",
       [&](PaymentHandlersTest& t) { t.tell(validate("Aas=", {{{"anchorPublicKey", kAnchorKey}}})); },
       [](PaymentHandlersTest& t) {
         // The package "Aas=" is readable here; the derivation is what fails, as it has an anchor
         // key but neither a sender key nor an invoice number. The request must stop in the worker
         // before the library sees it.
         EXPECT_TRUE(t.library->sent.empty());
         auto result = t.lastSent<BEEFValidationResultEvent>();
         ASSERT_TRUE(result);
         EXPECT_FALSE(result->valid);
         EXPECT_EQ(result->invoiceId, "inv-3");
         EXPECT_EQ(result->walletId, std::optional<std::string>("w1"));
         EXPECT_EQ(result->error.value_or("").rfind("Invalid type-42 derivation: ", 0), 0u) << *result->error;
         // This refusal is explained by its text alone, whereas a refusal before initialization
         // also carries the code walletNotReady.
         EXPECT_EQ(result->errorCode, std::nullopt);
       }},
      {"a package that is not base64 is refused by the dispatch",
       [&](PaymentHandlersTest& t) { t.tell(validate("AQ", {})); },
       [](PaymentHandlersTest& t) {
         // "AQ" lacks its padding; the single byte 01 would be written "AQ==". This failure
         // surfaces as a general WalletErrorEvent from the dispatch, not as a validation result
         // like the bad derivation above.
         EXPECT_TRUE(t.library->sent.empty());
         EXPECT_EQ(t.lastSent<WalletErrorEvent>()->error.rfind("Error handling ValidateBEEFCommand: ", 0), 0u);
       }},
      {"settling hands the package over as it came",
       [&](PaymentHandlersTest& t) {
         t.tell(std::make_shared<SettleBEEFCommand>(
             SettleBEEFCommandKeys{.walletId = "w1", .beefHex = "0100beef", .txid = "t1"}));
       },
       [](PaymentHandlersTest& t) {
         auto settled = t.lastTold<lib::SettleBEEFCommand>();
         ASSERT_TRUE(settled);
         // This command already holds hex, so no conversion from base64 takes place, in contrast
         // to validation.
         EXPECT_EQ(settled->beefHex, "0100beef");
         EXPECT_TRUE(t.logs.contains("📤 SettleBEEF request sent for txid=t1"));
       }},
      {"an export requires a proof and carries the query id",
       [&](PaymentHandlersTest& t) {
         t.tell(std::make_shared<ExportTransactionQuery>(
             ExportTransactionKeys{.walletId = "w1", .txid = "t-unproven", .queryId = "q-9"}));
       },
       [](PaymentHandlersTest& t) {
         auto exported = t.lastTold<lib::ExportTransactionQuery>();
         ASSERT_TRUE(exported);
         EXPECT_TRUE(exported->requireProof);
         EXPECT_EQ(exported->requestId, "q-9");
         // The export is told, not asked: the handler does not wait for the reply, and the
         // caller's query id travels as the request id so that the reply can be recognised later.
         EXPECT_FALSE(t.library->sent.back().asked);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Some cases expect library->sent to be empty even though cases before them sent requests, so
    // the state has to be set up anew each time.
    ready();
    c.run(*this);
    c.check(*this);
  }
}

TEST_F(PaymentHandlersTest, TransactionPackageOfAnUnprovenTransactionIsLowerCaseHex) {
  auto query = std::make_shared<TransactionBeefQuery>(TransactionBeefQueryKeys{.walletId = "w1", .txid = "t-unproven"});
  tell(query);
  auto exported = lastTold<lib::ExportTransactionQuery>();
  ASSERT_TRUE(exported);
  // This query uses the same library request as a plain export but accepts a transaction without a
  // proof. It is asked instead of told, because the handler needs the reply to build its own
  // answer.
  EXPECT_FALSE(exported->requireProof);
  EXPECT_TRUE(library->sent.back().asked);
  library->answer(exported->requestId,
                  std::make_shared<lib::TransactionExportedEvent>(
                      exported->requestId, lib::TransactionExportedEventFields{
                                               .walletId = "w1", .txid = "t-unproven", .success = true,
                                               .beef = Bytes{0x01, 0xAB}}));
  // The handler continues as work on the loop, so its answer can be looked for only after the loop
  // has run.
  loop->runUntilIdle();
  auto answer = lastSent<TransactionBeefEvent>();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->success);
  // Two ids are in play: the library is answered under the export's request id, while the app's
  // answer carries the message id of its own query.
  EXPECT_EQ(answer->requestId, query->messageId());
  EXPECT_EQ(answer->beefHex, std::optional<std::string>("01ab"));
}

TEST_F(PaymentHandlersTest, TransactionPackageGivesUpAfterAMinuteWithTheTimeOutText) {
  auto query = std::make_shared<TransactionBeefQuery>(TransactionBeefQueryKeys{.walletId = "w1", .txid = "t-slow"});
  tell(query);
  auto exported = lastTold<lib::ExportTransactionQuery>();
  ASSERT_TRUE(exported);
  loop->advance(Duration::seconds(59));
  EXPECT_FALSE(lastSent<TransactionBeefEvent>());
  // 59 + 1 = 60 seconds reaches the limit exactly. Checking at 59 as well proves that the handler
  // does not give up early.
  loop->advance(Duration::seconds(1));
  auto answer = lastSent<TransactionBeefEvent>();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->success);
  EXPECT_EQ(answer->error,
            std::optional<std::string>("TimeoutException: No reply to ExportTransactionQuery " + exported->requestId +
                                       " within 0:01:00.000000; it may still finish, and its reply then arrives on "
                                       "the event stream"));
  EXPECT_TRUE(logs.contains("BEEF of t-slow failed: "));
}

TEST_F(PaymentHandlersTest, PaymentRequestsBeforeInitializationAreAnsweredThemselves) {
  // Set once for the whole table, not per row: the messages are refused, so they leave the library
  // untouched.
  uninitialized();
  struct Case {
    const char* name;
    runtime::MessagePtr message;
    std::function<void(PaymentHandlersTest&)> check;
  };
  const Case cases[] = {
      {"pay", std::make_shared<PayInvoiceCommand>(PayInvoiceCommandKeys{.invoiceId = "inv", .amount = BigInt(7)}),
       [](PaymentHandlersTest& t) {
         auto a = t.lastSent<BEEFCreatedEvent>();
         ASSERT_TRUE(a);
         EXPECT_EQ(a->error, std::optional<std::string>("Wallet not initialized"));
         EXPECT_EQ(a->errorCode, std::optional<ErrorCode>(ErrorCode::walletNotReady));
         EXPECT_EQ(a->changeAmount, BigInt(0));
         EXPECT_EQ(a->beefBytesBase64, "");
       }},
      {"validate", std::make_shared<ValidateBEEFCommand>(ValidateBEEFCommandKeys{.walletId = "w1"}),
       [](PaymentHandlersTest& t) {
         auto a = t.lastSent<BEEFValidationResultEvent>();
         ASSERT_TRUE(a);
         // The command named no invoice, and the answer shows that as an empty string.
         EXPECT_EQ(a->invoiceId, "");
         EXPECT_EQ(a->errorCode, std::optional<ErrorCode>(ErrorCode::walletNotReady));
       }},
      {"settle", std::make_shared<SettleBEEFCommand>(SettleBEEFCommandKeys{.walletId = "w1", .txid = "t"}),
       [](PaymentHandlersTest& t) {
         auto a = t.lastSent<BEEFSettledEvent>();
         ASSERT_TRUE(a);
         EXPECT_EQ(a->error, std::optional<std::string>("Wallet not initialized"));
         EXPECT_EQ(a->txid, "t");
       }},
      {"package", std::make_shared<TransactionBeefQuery>(TransactionBeefQueryKeys{.walletId = "w1", .txid = "t"}),
       [](PaymentHandlersTest& t) {
         auto a = t.lastSent<TransactionBeefEvent>();
         ASSERT_TRUE(a);
         EXPECT_EQ(a->error, std::optional<std::string>("Wallet not initialized"));
       }},
      {"export",
       std::make_shared<ExportTransactionQuery>(ExportTransactionKeys{.walletId = "w1", .txid = "t", .queryId = "q"}),
       [](PaymentHandlersTest& t) {
         auto a = t.lastSent<TransactionExportedEvent>();
         ASSERT_TRUE(a);
         EXPECT_EQ(a->queryId, std::optional<std::string>("q"));
         EXPECT_EQ(a->error, std::optional<std::string>("Wallet not initialized"));
       }},
      {"invoice", std::make_shared<CreateInvoiceCommand>(CreateInvoiceCommandKeys{.amount = BigInt(1)}),
       [](PaymentHandlersTest& t) {
         auto a = t.lastSent<WalletErrorEvent>();
         ASSERT_TRUE(a);
         // Invoice creation has no refusal event of its own here: the state error reaches the
         // dispatch, which puts the command's name in front of it.
         EXPECT_EQ(a->error, "Error handling CreateInvoiceCommand: Bad state: VadUzored not initialized");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is not set up again between rows, so old answers must be removed for the count
    // of exactly one to hold.
    sent.clear();
    tell(c.message);
    EXPECT_EQ(sent.size(), 1u);
    c.check(*this);
  }
  // library->sent is not cleared in the loop, so this one check covers all the rows together.
  EXPECT_TRUE(library->sent.empty());
}

}  // namespace
}  // namespace qm::app::worker::testing
