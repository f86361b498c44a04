/*
 * Feeds single library events to translateCoordinatorEvent and checks the catalogue messages,
 * correlation state, active wallet and log lines that result. TranslationRig supplies the state
 * and collects what the translation sends or hands to the channel tracking, and expectSent
 * compares the collected messages with a partial description. Most mappings are rows of one table,
 * each run against its own rig. The separate tests cover what a row cannot express: several events
 * sharing one rig, a send that throws, and the level and text of log lines.
 */
#include "app/wallet_worker/coordinator_event_translation.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/logger.h"

namespace qm::app::worker {
namespace {

namespace lib = wallet::coordinator;

// One key of a sent message: its expected written value, or absent.
struct ExpectedKey {
  std::string key;
  // An absent key and a key written as null count as the same here, so a case with std::nullopt
  // does not pin down which of the two the message uses.
  std::optional<Value> value;  // none: the key is not written (or null)
};
// Describes one message in part: the type must match, the listed keys must match, and any other
// key in the message goes unchecked. A case can therefore name just the fields it is about.
struct ExpectedMessage {
  std::string type;
  std::vector<ExpectedKey> keys;
  // Compared only when given. Most messages get a fresh id that no case can predict, so just the
  // invoice answers set it.
  std::optional<std::string> messageId = std::nullopt;
};

// Everything one translation needs, with recorders in place of the real send and channel tracking.
// The target refers to the rig's own members and its lambdas capture this, so a rig has to stay
// where it was constructed; moving it would leave the target pointing at the old object.
struct TranslationRig {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  EventTranslationState state;
  std::string activeWalletId;
  std::vector<CatalogueMessagePtr> sent;
  std::vector<lib::CoordinatorEventPtr> channel;
  // Binds references to state and activeWalletId, so it is declared after them: members are
  // initialised in declaration order. A test may replace target.send afterwards, as the failure
  // test does.
  EventTranslationTarget target{state, activeWalletId,
                                [this](CatalogueMessagePtr m) { sent.push_back(std::move(m)); },
                                [this](const lib::CoordinatorEventPtr& e) { channel.push_back(e); }};

  // Clears sent but not channel. After each call sent holds just that event's messages, while
  // channel keeps growing over the rig's life, which the stream order test relies on.
  void translate(lib::CoordinatorEventPtr event) {
    sent.clear();
    translateCoordinatorEvent(event, target);
  }
};

// Checks the messages in order against the expected ones, and puts the case name into each failure
// so that a failing table row can be found.
void expectSent(const std::string& caseName, const std::vector<CatalogueMessagePtr>& sent,
                const std::vector<ExpectedMessage>& expected) {
  // A different count ends this helper before the loop, which indexes sent by the expected
  // positions and would otherwise read past its end. The fatal assertion returns from the helper
  // alone, so the table goes on with its next case.
  ASSERT_EQ(sent.size(), expected.size()) << caseName;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Kept in a named variable because the pointers that find returns below point into this map.
    ValueMap map = sent[i]->toJson();
    EXPECT_EQ(map.find("type")->asText(), expected[i].type) << caseName << " message " << i;
    if (expected[i].messageId) {
      EXPECT_EQ(sent[i]->messageId(), *expected[i].messageId) << caseName;
    }
    for (const ExpectedKey& k : expected[i].keys) {
      const Value* v = map.find(k.key);
      if (!k.value) {
        // The streamed *v is evaluated only when the expectation fails, and it fails only for a v
        // that is not null, so a missing key is not dereferenced.
        EXPECT_TRUE(v == nullptr || v->isNull()) << caseName << " key " << k.key << " = " << *v;
      } else {
        // Fatal, because the next line dereferences v.
        ASSERT_NE(v, nullptr) << caseName << " key " << k.key;
        EXPECT_EQ(*v, *k.value) << caseName << " key " << k.key;
      }
    }
  }
}

// Builds a map from a braced list, for payloads and credited outputs. The entries of an
// initializer_list are const, so each key and value is copied into the builder.
ValueMap translationMap(std::initializer_list<std::pair<std::string, Value>> entries) {
  ValueMapBuilder b;
  for (const auto& [k, v] : entries) b.set(k, v);
  return std::move(b).build();
}

// Makes an event that answers a request. E is named by the caller and F is deduced from the
// argument, so callers must spell out the fields type; a bare braced list would not deduce. The
// request id may be std::nullopt, as in the channel test.
template <class E, class F>
lib::CoordinatorEventPtr reply(std::optional<std::string> requestId, F fields) {
  return std::make_shared<const E>(std::move(requestId), std::move(fields));
}
// Makes an event whose constructor takes no request id. ErrorEvent is built this way too: the id
// of the request it concerns is one of its fields.
template <class E, class F>
lib::CoordinatorEventPtr news(F fields) {
  return std::make_shared<const E>(std::move(fields));
}

TEST(CoordinatorEventTranslationTest, TableOfLibraryEvents) {
  struct Case {
    const char* name;
    // Called for each row without a check, so it must not be empty; rows with nothing to prepare
    // pass the shared lambda none.
    std::function<void(EventTranslationState&, std::string& active)> setup;
    // A factory rather than a finished event, so the event is built after the row's rig and its
    // loop exist.
    std::function<lib::CoordinatorEventPtr()> event;
    std::vector<ExpectedMessage> sent;
    // An empty text skips the check of the active wallet. A row that must show the wallet was left
    // alone sets "old" in its setup and expects "old" here.
    std::string activeAfter;
    // Optional: a row that leaves it out gets an empty function, which the loop tests before
    // calling. It is used to show that a consumed entry is gone from the state.
    std::function<void(const EventTranslationState&)> stateAfter = nullptr;
  };
  // The expected times below are read on a virtual loop at its start, as
  // each case's own loop reads them.
  auto tableLoop = EventLoop::createVirtual();
  const auto none = [](EventTranslationState&, std::string&) {};
  // The expected values are computed once, while this array is built, whereas setup and event run
  // later, row by row. A row that expects a time therefore matches only because its rig's virtual
  // loop starts at the same time as tableLoop and is not advanced before the translation.
  const Case cases[] = {
      {"created wallet takes the asked name and becomes active",
       [](EventTranslationState& s, std::string& a) {
         // The library's reply has no wallet name, so the name has to come from this entry, looked
         // up by wallet id. The old active id shows that success replaces it with w1.
         s.pendingCreateNames["w1"] = "Savings";
         a = "old";
       },
       [] {
         return reply<lib::WalletCreatedEvent>(
             "r1", lib::WalletCreatedEventFields{.walletId = "w1", .rootAddress = "addr", .success = true});
       },
       {{"WalletCreated",
         {{"walletId", Value("w1")}, {"walletName", Value("Savings")}, {"rootAddress", Value("addr")},
          {"success", Value(true)}, {"error", std::nullopt}}}},
       "w1",
       [](const EventTranslationState& s) { EXPECT_TRUE(s.pendingCreateNames.empty()); }},
      {"created wallet never asked for has an empty name",
       none,
       [] {
         // No pending name exists for w9: the message is still sent, with an empty walletName
         // instead of a missing key, and the wallet still becomes active.
         return reply<lib::WalletCreatedEvent>(
             "r1", lib::WalletCreatedEventFields{.walletId = "w9", .rootAddress = "addr", .success = true});
       },
       {{"WalletCreated", {{"walletName", Value("")}}}},
       "w9"},
      {"failed creation leaves the active wallet",
       [](EventTranslationState& s, std::string& a) {
         // The name is reported for a failed creation as well, so the receiver can tell which
         // request failed.
         s.pendingCreateNames["w1"] = "Savings";
         a = "old";
       },
       [] {
         return reply<lib::WalletCreatedEvent>(
             "r1", lib::WalletCreatedEventFields{.walletId = "w1", .success = false, .error = "keys not stored"});
       },
       {{"WalletCreated", {{"walletName", Value("Savings")}, {"success", Value(false)},
                           {"error", Value("keys not stored")}, {"walletKept", Value(false)},
                           {"walletUnknown", Value(false)}}}},
       "old"},
      {"a creation that failed after the wallet was made says it was kept",
       none,
       [] {
         // A failure with walletKept set means the wallet exists although the request failed. The
         // flag has to get through, since success alone would read as if nothing had been made.
         return reply<lib::WalletCreatedEvent>(
             "r1", lib::WalletCreatedEventFields{.walletId = "w1", .rootAddress = "addr", .success = false,
                                                 .error = "not shown", .walletKept = true});
       },
       {{"WalletCreated", {{"success", Value(false)}, {"walletKept", Value(true)}, {"walletUnknown", Value(false)}}}},
       ""},
      {"a creation not answered says the wallet may be made",
       none,
       [] {
         // The third outcome, in which neither success nor failure is known. walletUnknown and
         // walletKept are separate flags, and this row checks that setting one does not set the
         // other.
         return reply<lib::WalletCreatedEvent>(
             "r1", lib::WalletCreatedEventFields{.walletId = "w1", .success = false, .error = "no answer",
                                                 .walletUnknown = true});
       },
       {{"WalletCreated", {{"success", Value(false)}, {"walletKept", Value(false)}, {"walletUnknown", Value(true)}}}},
       ""},
      {"import from keys becomes active",
       [](EventTranslationState&, std::string& a) { a = "old"; },
       [] {
         // The state has no scan entry for w2, which is what marks the import as one from keys and
         // lets it become active. The counts differ from each other (4, 64, 3, 1), so two swapped
         // fields would show; transactionsFailed is not set and is expected as 0.
         return reply<lib::ImportCompleteEvent>(
             "r", lib::ImportCompleteEventFields{.walletId = "w2", .success = true, .addressCount = 4,
                                                 .addressesLookedUp = 64, .transactionCount = 3,
                                                 .transactionsSkipped = 1});
       },
       {{"WalletImportCompleted",
         {{"walletId", Value("w2")}, {"success", Value(true)}, {"addressCount", Value(4)},
          {"addressesLookedUp", Value(64)},
          {"transactionCount", Value(3)}, {"transactionsSkipped", Value(1)}, {"transactionsFailed", Value(0)},
          {"errorCode", std::nullopt}}}},
       "w2"},
      {"address-list import never becomes active",
       [](EventTranslationState& s, std::string& a) {
         // Membership in this set is what tells an address-list import apart, as the reply itself
         // has nothing to say so. The same successful reply without the entry would make w3
         // active.
         s.scanImports.insert("w3");
         a = "old";
       },
       [] {
         return reply<lib::ImportCompleteEvent>("r", lib::ImportCompleteEventFields{.walletId = "w3", .success = true});
       },
       {{"WalletImportCompleted", {{"walletId", Value("w3")}}}},
       "old",
       [](const EventTranslationState& s) { EXPECT_TRUE(s.scanImports.empty()); }},
      {"failed import carries its code and leaves the active wallet",
       [](EventTranslationState&, std::string& a) { a = "old"; },
       [] {
         // Success is required as well as an import from keys: w4 is not in scanImports, yet the
         // active wallet stays "old".
         return reply<lib::ImportCompleteEvent>(
             "r", lib::ImportCompleteEventFields{.walletId = "w4", .success = false, .error = "explorer down",
                                                 .errorCode = wallet::OlvaneErrorCode::chainServiceUnreachable});
       },
       {{"WalletImportCompleted", {{"success", Value(false)}, {"error", Value("explorer down")}}}},
       "old"},
      {"import progress with its step and counts",
       none,
       [] {
         // phase is free text and is passed through, while step is an enum value written by its
         // name, here "discovering". All the counts differ, so a field written under the wrong key
         // would be noticed.
         return news<lib::ImportProgressEvent>(lib::ImportProgressEventFields{
             .walletId = "w", .phase = "discovery", .step = wallet::ImportStep::discovering, .progress = 0.25,
             .message = "scanning", .addressesFound = 2, .totalAddresses = 20, .addressesLookedUp = 23,
             .transactionsProcessed = 1, .totalTransactions = 5});
       },
       {{"WalletImportProgress",
         {{"phase", Value("discovery")}, {"step", Value("discovering")}, {"progress", Value(0.25)},
          {"message", Value("scanning")}, {"addressesFound", Value(2)}, {"totalAddresses", Value(20)},
          {"addressesLookedUp", Value(23)},
          {"transactionsProcessed", Value(1)}, {"totalTransactions", Value(5)}}}},
       ""},
      {"an import that waits its turn names whose import it waits behind",
       none,
       [] {
         return news<lib::ImportQueuedEvent>(lib::ImportQueuedEventFields{.walletId = "w2", .behindWalletId = "w1"});
       },
       {{"WalletImportQueued", {{"walletId", Value("w2")}, {"behindWalletId", Value("w1")}}}},
       ""},
      {"import confirmations are successes",
       none,
       [] {
         // The library's event has no success field set here; the message's success is expected to
         // be true regardless.
         return news<lib::ImportUTXOConfirmedEvent>(
             lib::ImportUTXOConfirmedEventFields{.walletId = "w", .txid = "t", .vout = 3});
       },
       {{"WalletImportUTXOConfirmed", {{"txid", Value("t")}, {"vout", Value(3)}, {"success", Value(true)}}}},
       ""},
      {"balances as decimal text beyond 64 bits",
       none,
       [] {
         // The confirmed amount, about 1.2e29, is far above the 64-bit limit of about 1.8e19, so a
         // conversion through an integer or a double would change its digits. The total ends in
         // 895, which is the confirmed amount plus the 5 unconfirmed.
         return news<lib::BalanceUpdatedEvent>(lib::BalanceUpdatedEventFields{
             .walletId = "w",
             .confirmedBalance = BigInt::parse("123456789012345678901234567890"),
             .unconfirmedBalance = BigInt(5),
             .totalBalance = BigInt::parse("123456789012345678901234567895"),
             .pendingBalance = BigInt(0),
             .watchOnlyBalance = BigInt(7),
             .reservedBalance = BigInt(1)});
       },
       {{"BalanceUpdated",
         {{"confirmedBalance", Value("123456789012345678901234567890")}, {"unconfirmedBalance", Value("5")},
          {"totalBalance", Value("123456789012345678901234567895")}, {"pendingBalance", Value("0")},
          {"watchOnlyBalance", Value("7")}, {"reservedBalance", Value("1")}}}},
       ""},
      {"reverted confirmation",
       none,
       [] {
         return news<lib::TransactionConfirmationRevertedEvent>(lib::TransactionConfirmationRevertedEventFields{
             .walletId = "w", .txid = "t", .blockHeight = 90, .blockHash = "h", .reason = "reorg"});
       },
       {{"TransactionConfirmationReverted",
         {{"blockHeight", Value(90)}, {"blockHash", Value("h")}, {"reason", Value("reorg")}}}},
       ""},
      {"SPV result is only logged",
       none,
       [] { return news<lib::SPVValidationResultEvent>(lib::SPVValidationResultEventFields{.txid = "t", .valid = true}); },
       {},
       ""},
      {"imported transaction answers with the caller's id",
       [](EventTranslationState& s, std::string&) { s.importedTransactionIds["abc"] = "caller-1"; },
       [] {
         // The entry maps the library's txid "abc" to "caller-1", and the caller can match the
         // answer only by its own id. utxosCreated stays a number while totalValueReceived is
         // already text in the event.
         return reply<lib::TransactionImportedEvent>(
             "r", lib::TransactionImportedEventFields{.walletId = "w", .txid = "abc", .success = true,
                                                      .utxosCreated = 2, .totalValueReceived = "1500"});
       },
       {{"TransactionImported",
         {{"transactionId", Value("caller-1")}, {"utxosCreated", Value(2)}, {"totalValueReceived", Value("1500")}}}},
       "",
       [](const EventTranslationState& s) { EXPECT_TRUE(s.importedTransactionIds.empty()); }},
      {"imported transaction nobody asked for keeps the library's id",
       none,
       [] {
         // With no entry for "abc" the library's txid is used as transactionId, so the key is
         // still filled.
         return reply<lib::TransactionImportedEvent>(
             "r", lib::TransactionImportedEventFields{.walletId = "w", .txid = "abc", .success = true});
       },
       {{"TransactionImported", {{"transactionId", Value("abc")}}}},
       ""},
      {"invoice reply reuses the request's id and takes it out",
       [](EventTranslationState& s, std::string&) { s.pendingInvoiceRequests.insert("inv-req"); },
       [] {
         // The answer must carry "inv-req" as its messageId, because the asking side pairs it with
         // its request by that id. Taking the id out of the pending set matters for a later
         // ErrorEvent, which would otherwise answer the same request again.
         return reply<lib::InvoiceCreatedEvent>(
             "inv-req", lib::InvoiceCreatedEventFields{.walletId = "w", .invoiceId = "i1", .addresses = {"a1", "a2"},
                                                       .amount = BigInt(2500),
                                                       .expiresAt = DateTime::utc(2030, 1, 2, 3, 4, 5),
                                                       .success = true});
       },
       {{"InvoiceCreated",
         {{"invoiceId", Value("i1")}, {"amount", Value("2500")},
          {"expiresAt", Value(DateTime::utc(2030, 1, 2, 3, 4, 5).toIso8601String())}, {"description", Value("")},
          {"errorCode", std::nullopt}},
         "inv-req"}},
       "",
       [](const EventTranslationState& s) { EXPECT_TRUE(s.pendingInvoiceRequests.empty()); }},
      {"invoice reply without expiry expires an hour after translation",
       none,
       [] {
         // The pending set is empty here, yet the answer still has "inv-req": the id comes from
         // the reply itself. With expiresAt unset, the expiry is 3600 seconds after the loop's
         // current time.
         return reply<lib::InvoiceCreatedEvent>(
             "inv-req", lib::InvoiceCreatedEventFields{.walletId = "w", .invoiceId = "i1", .success = true});
       },
       {{"InvoiceCreated", {{"expiresAt", Value((runtime::actorNow() + Duration::seconds(3600)).toIso8601String())}},
         "inv-req"}},
       ""},
      {"failed archive stamp payment: no transaction id",
       [](EventTranslationState& s, std::string&) { s.timestampInvoices["ts-1"] = "archive-7"; },
       [] {
         // An invoice id found in timestampInvoices turns the payment reply into
         // TimestampArchiveCompleted instead of BEEFCreated. The event does have txid "t", but
         // after a failure it is held back, so the receiver cannot take it for a paid stamp. The
         // entry is consumed on failure too.
         return reply<lib::PaymentReadyEvent>(
             "r", lib::PaymentReadyEventFields{.invoiceId = "ts-1", .txid = "t", .success = false,
                                               .error = "Insufficient funds"});
       },
       {{"TimestampArchiveCompleted",
         {{"archiveId", Value("archive-7")}, {"transactionId", std::nullopt}, {"success", Value(false)},
          {"error", Value("Insufficient funds")}}}},
       "",
       [](const EventTranslationState& s) { EXPECT_TRUE(s.timestampInvoices.empty()); }},
      {"paid archive stamp names its transaction",
       [](EventTranslationState& s, std::string&) { s.timestampInvoices["ts-1"] = "archive-7"; },
       [] {
         // The same entry with a successful reply: now the txid is passed on.
         return reply<lib::PaymentReadyEvent>(
             "r", lib::PaymentReadyEventFields{.invoiceId = "ts-1", .txid = "t", .success = true});
       },
       {{"TimestampArchiveCompleted", {{"transactionId", Value("t")}, {"success", Value(true)}}}},
       ""},
      {"failed ordinary payment has an empty package",
       none,
       [] {
         // The event has two package bytes although it failed; they must not reach the receiver,
         // so the text is empty. The error code is written as the enum's name.
         return reply<lib::PaymentReadyEvent>(
             "r", lib::PaymentReadyEventFields{.invoiceId = "i", .beef = {1, 2}, .success = false, .error = "no coins",
                                               .errorCode = wallet::OlvaneErrorCode::insufficientFunds});
       },
       {{"BEEFCreated",
         {{"beefBytesBase64", Value("")}, {"success", Value(false)}, {"errorCode", Value("insufficientFunds")},
          {"witnessTxid", std::nullopt}}}},
       ""},
      {"payment package in Base64 with amounts as text",
       none,
       [] {
         // The three bytes 01 AB FF split into the 6-bit values 0, 26, 47 and 63, which are A, a,
         // v and / in Base64. The last one shows that the standard alphabet is used and not the
         // URL-safe one, and three bytes need no padding.
         return reply<lib::PaymentReadyEvent>(
             "r", lib::PaymentReadyEventFields{.invoiceId = "i", .beef = {0x01, 0xAB, 0xFF}, .txid = "t",
                                               .amount = BigInt(1000), .changeAmount = BigInt(250),
                                               .ancestorCount = 2, .success = true});
       },
       {{"BEEFCreated",
         {{"beefBytesBase64", Value("Aav/")}, {"amountPaid", Value("1000")}, {"changeAmount", Value("250")},
          {"ancestorCount", Value(2)}}}},
       ""},
      {"invalid package has no credited amount",
       none,
       [] {
         // The listed output matches the package's txid and would count as 5, so this row shows
         // that valid = false alone suppresses the amount. The unset invoice id becomes empty
         // text, not a missing key.
         return reply<lib::BEEFValidationResultEvent>(
             "r", lib::BEEFValidationResultEventFields{
                      .walletId = "w", .txid = "t", .valid = false,
                      .spendableUTXOs = std::vector<ValueMap>{translationMap({{"txid", "t"}, {"satoshis", 5}})}});
       },
       {{"BEEFValidationResult", {{"invoiceId", Value("")}, {"valid", Value(false)}, {"creditedSats", std::nullopt}}}},
       ""},
      {"valid package with an empty credited list has none",
       none,
       [] {
         // A present but empty list gives no creditedSats at all, rather than a credit of 0.
         return reply<lib::BEEFValidationResultEvent>(
             "r", lib::BEEFValidationResultEventFields{.walletId = "w", .txid = "t", .valid = true,
                                                       .spendableUTXOs = std::vector<ValueMap>{}});
       },
       {{"BEEFValidationResult", {{"valid", Value(true)}, {"creditedSats", std::nullopt}}}},
       ""},
      {"valid package credits its own outputs",
       none,
       [] {
         // Only outputs whose txid equals the package's own are added up: 1000 + 500 = 1500. The 7
         // belongs to "other" and is left out; counting it would give 1507.
         return reply<lib::BEEFValidationResultEvent>(
             "r", lib::BEEFValidationResultEventFields{
                      .walletId = "w", .invoiceId = "i", .txid = "t", .valid = true,
                      .spendableUTXOs = std::vector<ValueMap>{translationMap({{"txid", "t"}, {"satoshis", 1000}}),
                                                              translationMap({{"txid", "other"}, {"satoshis", 7}}),
                                                              translationMap({{"txid", "t"}, {"satoshis", 500}})}});
       },
       {{"BEEFValidationResult", {{"invoiceId", Value("i")}, {"creditedSats", Value(1500)}}}},
       ""},
      {"held payment the wallet does not know",
       none,
       [] {
         // walletHasNoRecord is derived from the error code noSuchPayment. The reply's request id
         // goes into the requestId key, while the message has an id of its own.
         return reply<lib::DeferredPaymentStatusEvent>(
             "held-1", lib::DeferredPaymentStatusEventFields{.walletId = "w", .txid = "t", .success = false,
                                                             .error = "no such payment",
                                                             .errorCode = wallet::OlvaneErrorCode::noSuchPayment});
       },
       {{"DeferredPaymentStatus", {{"requestId", Value("held-1")}, {"walletHasNoRecord", Value(true)}}}},
       ""},
      {"held payment with another failure has a record",
       none,
       [] {
         // A timeout says nothing about whether the payment exists, so the flag must be false;
         // otherwise a slow answer would look like a payment the wallet has never had.
         return reply<lib::DeferredPaymentStatusEvent>(
             "held-1", lib::DeferredPaymentStatusEventFields{.walletId = "w", .txid = "t", .success = false,
                                                             .errorCode = wallet::OlvaneErrorCode::timedOut});
       },
       {{"DeferredPaymentStatus", {{"walletHasNoRecord", Value(false)}}}},
       ""},
      {"reclaimed amounts as whole numbers",
       none,
       [] {
         // These amounts are written as integers, unlike the balances and payment amounts, which
         // are text. An unset fee leaves its key absent instead of writing 0.
         return reply<lib::DeferredPaymentReclaimedEvent>(
             "q", lib::DeferredPaymentReclaimedEventFields{.walletId = "w", .txid = "t", .reclaimTxid = "rt",
                                                           .success = true, .reclaimedSatoshis = BigInt(900),
                                                           .fee = std::nullopt});
       },
       {{"DeferredPaymentReclaimed",
         {{"reclaimTxid", Value("rt")}, {"reclaimedSatoshis", Value(900)}, {"fee", std::nullopt}}}},
       ""},
      {"split completion carries its fee as text",
       none,
       [] {
         return reply<lib::UTXOSplitCompleteEvent>(
             "r", lib::UTXOSplitCompleteEventFields{.walletId = "w", .transactionCount = 2, .newUtxoCount = 9,
                                                    .totalFeePaid = BigInt(321), .success = true});
       },
       {{"BenfordSplitCompleted",
         {{"transactionCount", Value(2)}, {"newUtxoCount", Value(9)}, {"totalFeePaid", Value("321")}}}},
       ""},
      {"recorded destinations are counted",
       none,
       [] {
         // recorded is the length of the address list, 3 here, and the skipped one is counted on
         // its own. The addresses themselves are not expected in the message.
         return reply<lib::Type42DestinationsRecordedEvent>(
             "k", lib::Type42DestinationsRecordedEventFields{.walletId = "w", .addresses = {"a", "b", "c"},
                                                             .skipped = 1, .payerKeysUsed = 2, .success = true});
       },
       {{"Type42DestinationsRecorded",
         {{"requestId", Value("k")}, {"recorded", Value(3)}, {"skipped", Value(1)}, {"payerKeysUsed", Value(2)}}}},
       ""},
      {"key result bytes in Base64",
       none,
       [] {
         // The two bytes 01 AB give the 6-bit values 0, 26 and 44, so A, a, s, and one = as
         // padding. valid is unset in this result and stays absent, so it cannot be read as a
         // failed verification.
         return reply<lib::Brc100KeyOperationEvent>(
             "k", lib::Brc100KeyOperationEventFields{
                      .walletId = "w",
                      .result = wallet::Brc100KeyResult{.identityKey = "02ab", .bytes = crypto::Bytes{0x01, 0xAB}},
                      .success = true});
       },
       {{"Brc100KeyOperationResult",
         {{"identityKey", Value("02ab")}, {"bytesBase64", Value("Aas=")}, {"valid", std::nullopt}}}},
       ""},
      {"exported transaction answers its query",
       none,
       [] {
         // The reply's request id becomes queryId, the key by which the asker finds its answer.
         return reply<lib::TransactionExportedEvent>(
             "query-5", lib::TransactionExportedEventFields{.walletId = "w", .txid = "t", .success = false,
                                                            .error = "no proof"});
       },
       {{"TransactionExported",
         {{"queryId", Value("query-5")}, {"beefBase64", std::nullopt}, {"error", Value("no proof")}}}},
       ""},
      {"library error for a pending invoice answers the invoice first",
       [](EventTranslationState& s, std::string&) { s.pendingInvoiceRequests.insert("inv-req"); },
       [] {
         // One event, two messages, and their order is checked: first the invoice answer under the
         // request's id, then the general error. The answer is filled with placeholders, an empty
         // id, no addresses, amount 0 and the current time as expiry. Both error texts join source
         // and error as "InvoiceCoordinator: boom".
         return news<lib::ErrorEvent>(lib::ErrorEventFields{
             .walletId = "w", .source = "InvoiceCoordinator", .error = "boom", .requestId = "inv-req"});
       },
       {{"InvoiceCreated",
         {{"walletId", Value("w")}, {"invoiceId", Value("")}, {"addresses", Value(ValueList{})},
          {"amount", Value("0")}, {"expiresAt", Value(runtime::actorNow().toIso8601String())},
          {"success", Value(false)}, {"error", Value("InvoiceCoordinator: boom")}},
         "inv-req"},
        {"WalletError", {{"error", Value("InvoiceCoordinator: boom")}, {"walletId", Value("w")}}}},
       "",
       [](const EventTranslationState& s) { EXPECT_TRUE(s.pendingInvoiceRequests.empty()); }},
      {"library error for no invoice is only a wallet error",
       none,
       [] {
         // It has the same request id as the row before, but nothing is pending under it, so no
         // invoice answer is made up. The presence of an id is not enough; it must be in the
         // pending set.
         return news<lib::ErrorEvent>(lib::ErrorEventFields{
             .source = "Payments", .error = "boom", .stackTrace = "at x", .requestId = "inv-req"});
       },
       {{"WalletError", {{"error", Value("Payments: boom")}, {"stackTrace", Value("at x")}, {"walletId", std::nullopt}}}},
       ""},
      {"failed delete reply is a wallet error",
       none,
       [] {
         // A failed delete has no message of its own. The event's type name takes the place that
         // an ErrorEvent fills with its source, giving "WalletDeletedEvent: journal closed".
         return reply<lib::WalletDeletedEvent>(
             "r", lib::WalletDeletedEventFields{.walletId = "w", .success = false, .error = "journal closed"});
       },
       {{"WalletError", {{"error", Value("WalletDeletedEvent: journal closed")}, {"walletId", Value("w")}}}},
       ""},
      {"successful delete reply is not forwarded",
       none,
       [] { return reply<lib::WalletDeletedEvent>("r", lib::WalletDeletedEventFields{.walletId = "w", .success = true}); },
       {},
       ""},
      {"asked address reply is not answered twice",
       none,
       [] {
         return reply<lib::AddressGeneratedEvent>(
             "r", lib::AddressGeneratedEventFields{.walletId = "w", .success = true, .address = "a"});
       },
       {},
       ""},
      {"channel message to send goes out and on to the channel tracking",
       none,
       [] {
         return news<lib::P2PMessageToSendEvent>(lib::P2PMessageToSendEventFields{
             .peerId = "peer", .messageType = "channel_request", .payload = translationMap({{"k", "v"}})});
       },
       {{"SendChannelP2PMessage",
         {{"targetPeerId", Value("peer")}, {"messageType", Value("channel_request")},
          {"payload", Value(translationMap({{"k", "v"}}))}}}},
       ""},
  };
  for (const Case& c : cases) {
    // A new rig for each row, so entries left over in the state by one row cannot influence the
    // next.
    TranslationRig rig;
    c.setup(rig.state, rig.activeWalletId);
    lib::CoordinatorEventPtr event = c.event();
    rig.translate(event);
    expectSent(c.name, rig.sent, c.sent);
    if (c.activeAfter.empty()) {
      // Untouched unless the case set it.
    } else {
      EXPECT_EQ(rig.activeWalletId, c.activeAfter) << c.name;
    }
    // Runs after the translation, on the same state that setup filled.
    if (c.stateAfter) c.stateAfter(rig.state);
  }
}

// Shows that the first error uses up the pending request: the same event object translated again
// finds no entry and gives one message instead of two. The counts are per call, since the rig
// clears sent before each translation.
TEST(CoordinatorEventTranslationTest, SecondErrorForTheSameInvoiceIsOnlyAWalletError) {
  TranslationRig rig;
  rig.state.pendingInvoiceRequests.insert("inv-req");
  auto error = news<lib::ErrorEvent>(lib::ErrorEventFields{.source = "S", .error = "e", .requestId = "inv-req"});
  rig.translate(error);
  ASSERT_EQ(rig.sent.size(), 2u);
  rig.translate(error);
  ASSERT_EQ(rig.sent.size(), 1u);
  EXPECT_EQ(rig.sent[0]->messageType(), "WalletError");
}

// Uses one rig for all five events, because the order across calls is the point. The message to
// send sits between channel events on purpose: it must keep its place in the stream and not be
// handed on early or late.
TEST(CoordinatorEventTranslationTest, ChannelEventsGoToTheChannelTrackingInStreamOrder) {
  TranslationRig rig;
  std::vector<lib::CoordinatorEventPtr> events = {
      news<lib::ChannelRequestReceivedEvent>(lib::ChannelRequestReceivedEventFields{.channelId = "c1"}),
      reply<lib::ChannelOpenedEvent>(std::nullopt, lib::ChannelOpenedEventFields{.channelId = "c1"}),
      reply<lib::ChannelPaymentEvent>(std::nullopt, lib::ChannelPaymentEventFields{.channelId = "c1"}),
      news<lib::P2PMessageToSendEvent>(lib::P2PMessageToSendEventFields{.peerId = "p", .messageType = "m"}),
      reply<lib::ChannelClosedEvent>(std::nullopt, lib::ChannelClosedEventFields{.channelId = "c1"}),
  };
  for (const auto& e : events) rig.translate(e);
  ASSERT_EQ(rig.channel.size(), events.size());
  // Comparing shared pointers compares identity, so the tracking must receive the very event
  // objects that came in, not copies.
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(rig.channel[i], events[i]) << i;
}

TEST(CoordinatorEventTranslationTest, FailedTranslationIsLoggedAndTheNextEventStillTranslates) {
  TranslationRig rig;
  // Fails for a single message type and records the rest, so the same target can show both the
  // failure and the recovery. The throw comes before push_back, hence sent stays empty.
  rig.target.send = [&rig](CatalogueMessagePtr m) {
    if (m->messageType() == "BalanceUpdated") throw StateError("port closed");
    rig.sent.push_back(std::move(m));
  };
  // Has to exist before the first translation, as it must record the error line that translation
  // writes.
  LogCapture capture(logformat::walletWorker);
  rig.translate(news<lib::BalanceUpdatedEvent>(lib::BalanceUpdatedEventFields{.walletId = "w"}));
  EXPECT_TRUE(rig.sent.empty());
  EXPECT_TRUE(capture.contains("[WalletCoordinator] ❌ Error handling coordinator event: Bad state: port closed"));
  // Goes through the same target and send function: an error in one event must leave nothing
  // behind that stops the next one.
  rig.translate(news<lib::TransactionConfirmedEvent>(
      lib::TransactionConfirmedEventFields{.walletId = "w", .txid = "t", .blockHeight = 5}));
  ASSERT_EQ(rig.sent.size(), 1u);
  EXPECT_TRUE(capture.contains("[WalletCoordinator] 📢 Coordinator event: TransactionConfirmedEvent"));
}

// The answers to the header sync's status query come every few seconds
// while the program idles: they are written only for a reader of FINE
// lines, every other event at INFO.
TEST(CoordinatorEventTranslationTest, TheStatusQuerysAnswersAreNoNewsAtInfo) {
  TranslationRig rig;
  const std::string answer = "[WalletCoordinator] 📢 Coordinator event: HeaderSyncStatusResponse";
  const std::string confirmed = "[WalletCoordinator] 📢 Coordinator event: TransactionConfirmedEvent";
  // One status answer and one ordinary event, in this order, used unchanged at both log levels so
  // that the level is the only difference between the two halves.
  auto translateBoth = [&rig] {
    rig.translate(reply<lib::HeaderSyncStatusResponse>(std::string("status-1"), lib::HeaderSyncStatusResponseFields{}));
    rig.translate(news<lib::TransactionConfirmedEvent>(
        lib::TransactionConfirmedEventFields{.walletId = "w", .txid = "t", .blockHeight = 5}));
  };
  {
    // Each half has its own capture in its own block; lines from the first half would otherwise be
    // counted in the second.
    LogCapture capture(logformat::walletWorker);
    translateBoth();
    EXPECT_FALSE(capture.contains(answer)) << ::testing::PrintToString(capture.messages());
    EXPECT_TRUE(capture.contains(confirmed)) << ::testing::PrintToString(capture.messages());
  }
  // The level is set on the logger the translation writes to, found by its shared name, so it
  // outlasts this test's local objects and has to be put back at the end.
  Logger& log = Logger::get(kWorkerCoordinatorLogger);
  log.setLevel(Level::FINE);
  {
    LogCapture capture(logformat::walletWorker);
    translateBoth();
    std::vector<std::string> levels;
    for (const LogRecord& record : capture.records()) {
      // Picks out the two announcements and drops other lines. Comparing the whole list then
      // checks level, order and that each is written exactly once.
      if (record.message == answer || record.message == confirmed) {
        levels.push_back(std::string(levelName(record.level)) + " " + record.message);
      }
    }
    EXPECT_EQ(levels, (std::vector<std::string>{"FINE " + answer, "INFO " + confirmed}));
  }
  // Removes the level set above, so later tests see the logger's usual behaviour. The checks
  // before it are non-fatal EXPECTs; a failing ASSERT would return early and leave FINE switched
  // on.
  log.setLevel(std::nullopt);
}

// Two channels must give one line with their count and their ids joined by a comma, and no
// catalogue message.
TEST(CoordinatorEventTranslationTest, UnfinishedChannelsAreNamedInOneWarning) {
  TranslationRig rig;
  LogCapture capture(logformat::walletWorker);
  rig.translate(news<lib::UnfinishedChannelsFoundEvent>(lib::UnfinishedChannelsFoundEventFields{
      .channels = {lib::UnfinishedChannel{.channelId = "c1", .state = "funding", .fundingAmountSats = BigInt(5), .lockTimeUnix = 0},
                   lib::UnfinishedChannel{.channelId = "c2", .state = "opening", .fundingAmountSats = BigInt(5), .lockTimeUnix = 0}}}));
  EXPECT_TRUE(rig.sent.empty());
  EXPECT_TRUE(capture.contains("[WalletCoordinator] ⚠️ 2 unfinished channel(s) found at startup: c1, c2"));
}

}  // namespace
}  // namespace qm::app::worker
