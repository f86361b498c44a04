/*
 * Checks the rules that turn payment failures into problems, the answers an outcome derives from
 * them, and the search for a transaction's note. The rules and the outcome are tested with plain
 * values in tables, one row per case, and the row's name is printed when it fails. The note search
 * runs against an identity database and a wallet database opened by a small rig, filled with
 * records whose txids overlap so that the order of the sources shows.
 */
#include "app/services/payment_outcome.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/models/db_service_test_support.h"
#include "app/models/offline_payment_send.h"
#include "app/models/payment_received.h"
#include "app/models/payment_records_test_support.h"
#include "app/models/viru_duz_send.h"
#include "app/services/identity_databases.h"
#include "app/services/offline_payment_service.h"
#include "app/services/payment_notes.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "wallet/storage/invoice_entity.h"

namespace qm::app {
namespace {

using E = ErrorCode;
using S = PaymentStatus;

// Each row gives text, stage and code to `online` and names the one problem expected. Rows without
// a code depend on how the text is classified, the others on the code alone.
TEST(PaymentProblems, OnlineFollowsStageAndCodeFirstMatchWins) {
  struct Case {
    const char* name;
    std::optional<std::string> error;
    std::optional<std::string> stage;
    std::optional<E> code;
    E expected;
  };
  // The rows follow the order of the branches in `online`: the codes that hold at any stage, then
  // each stage with its special codes and its fallback, then no stage or an unknown one. A new
  // branch needs a row for its code and one showing that the same code at another stage still gets
  // that stage's fallback, as paymentRelayOnly at "request" gives paymentNoResponse.
  const Case cases[] = {
      {"funds at any stage", "x", "settle", E::insufficientFunds, E::insufficientFunds},
      {"funds without stage", "x", std::nullopt, E::insufficientFunds, E::insufficientFunds},
      {"a locked keychain while paying", "x", "pay", E::keychainLocked, E::keychainLocked},
      {"a locked keychain's text at another stage",
       "SecureStorageException: Failed to read key: wallet_wif_w: the keychain is locked", "connect", std::nullopt,
       E::keychainLocked},
      {"connect", "refused", "connect", std::nullopt, E::paymentUnreachable},
      {"connect with another code", "x", "connect", E::paymentNoInvoice, E::paymentUnreachable},
      {"connect, no route", "x", "connect", E::paymentNoRoute, E::paymentNoRoute},
      {"connect, refused", "x", "connect", E::paymentRefused, E::paymentRefused},
      {"connect, only a relay", "x", "connect", E::paymentRelayOnly, E::paymentRelayOnly},
      {"connect, timed out", "x", "connect", E::paymentTimedOut, E::paymentTimedOut},
      {"a connect cause at another stage", "x", "request", E::paymentRelayOnly, E::paymentNoResponse},
      {"request, no wallets classified", "No wallets available", "request", std::nullopt, E::paymentPayeeNoWallet},
      {"request, payee has no wallet", "x", "request", E::paymentPayeeNoWallet, E::paymentPayeeNoWallet},
      {"request, no invoice", "x", "request", E::paymentNoInvoice, E::paymentNoInvoice},
      {"request, anything else", "odd", "request", std::nullopt, E::paymentNoResponse},
      {"pay, payee on mainnet", "x", "pay", E::paymentPayeeOnMainnet, E::paymentPayeeOnMainnet},
      {"pay, payee on testnet", "x", "pay", E::paymentPayeeOnTestnet, E::paymentPayeeOnTestnet},
      {"pay, anything else", "odd", "pay", std::nullopt, E::paymentCannotBuild},
      {"deliver", "odd", "deliver", std::nullopt, E::paymentUnreachable},
      {"settle, refused", "x", "settle", E::paymentRefusedByNetwork, E::paymentRefusedByNetwork},
      {"settle, anything else", "odd", "settle", std::nullopt, E::paymentUnconfirmed},
      {"no stage, no error", std::nullopt, std::nullopt, std::nullopt, E::paymentFailed},
      {"no stage, empty error", "", std::nullopt, std::nullopt, E::paymentFailed},
      {"no stage, an error", "odd", std::nullopt, std::nullopt, E::paymentIncomplete},
      {"another stage, a code", std::nullopt, "later", E::walletNone, E::paymentIncomplete},
  };
  for (const Case& c : cases) EXPECT_EQ(PaymentProblems::online(c.error, c.stage, c.code), c.expected) << c.name;
}

// Covers both halves of an offline attempt's report: which codes pass through `offline`, and how
// the result is joined with the online problem.
TEST(PaymentProblems, OfflineAndOnlineThenOffline) {
  struct OfflineCase {
    const char* name;
    E code;
    E expected;
  };
  // The last row stands for the codes outside the offline list: reclaimCollected is a real code
  // but must come out as offlineFailed.
  const OfflineCase offline[] = {
      {"funds", E::insufficientFunds, E::insufficientFunds},
      {"mainnet", E::paymentPayeeOnMainnet, E::paymentPayeeOnMainnet},
      {"testnet", E::paymentPayeeOnTestnet, E::paymentPayeeOnTestnet},
      {"not enabled", E::offlineNotEnabled, E::offlineNotEnabled},
      {"unavailable", E::offlineUnavailable, E::offlineUnavailable},
      {"no wallet selected", E::walletNotSelected, E::walletNotSelected},
      {"bad key", E::offlineBadKey, E::offlineBadKey},
      {"a locked keychain", E::keychainLocked, E::keychainLocked},
      {"another code", E::reclaimCollected, E::offlineFailed},
  };
  for (const auto& c : offline) {
    // The failure carries its code with it, so the text "x" plays no part in the expected result.
    EXPECT_EQ(PaymentProblems::offline(OfflinePaymentFailure("x", c.code)), c.expected) << c.name;
  }
  // The overload for a stored exception must apply the same list. This error's classification is
  // not an offline code, so it ends as offlineFailed.
  EXPECT_EQ(PaymentProblems::offline(std::make_exception_ptr(StateError("odd"))), E::offlineFailed);

  struct ThenCase {
    const char* name;
    E offlineProblem;
    E online;
    std::vector<E> expected;
  };
  // Three shapes of result: the offline problem alone because it is about funds, one entry because
  // both are equal, and two entries with the online problem first. The vectors are compared whole,
  // so a wrong order fails too.
  const ThenCase then[] = {
      {"funds stand alone", E::insufficientFunds, E::paymentUnreachable, {E::insufficientFunds}},
      {"the same problem once", E::paymentUnreachable, E::paymentUnreachable, {E::paymentUnreachable}},
      {"online then offline", E::offlineNotEnabled, E::paymentNoResponse, {E::paymentNoResponse, E::offlineNotEnabled}},
  };
  for (const auto& c : then) {
    EXPECT_EQ(PaymentProblems::onlineThenOffline(c.offlineProblem, c.online), c.expected) << c.name;
  }
}

// Runs every derived answer on each outcome, so a row also shows which answers must stay false.
TEST(PaymentOutcome, DerivedPropertiesFollowStatusStageAndProblems) {
  struct Case {
    const char* name;
    PaymentOutcome outcome;
    std::vector<E> problems;
    E problem;
    bool anotherWay;
    bool mayHaveArrived;
    bool noWay;
  };
  // Builds a failed outcome. Without `stored` the problems are worked out from error and stage;
  // with it they are taken as given and the error text no longer matters.
  auto failed = [](std::optional<std::string> stage, std::optional<std::string> error,
                   std::optional<std::vector<E>> stored = std::nullopt) {
    PaymentOutcome o;
    o.requestId = "r";
    o.status = S::failed;
    o.stage = std::move(stage);
    o.error = std::move(error);
    o.storedProblems = std::move(stored);
    return o;
  };
  // An outcome that did not fail: its problem list is empty, yet `problem()` still answers
  // paymentFailed, because it must return some code.
  PaymentOutcome sent;
  sent.requestId = "r";
  sent.status = S::sent;
  sent.txid = "tx1";
  // The two "connect" rows with stored problems differ only in the offline code, since either one
  // means that the payee has no way. The "pay" row answers false to all three questions: the
  // wallet could not pay, so nothing may have arrived, and its stage does not allow another way.
  const Case cases[] = {
      {"request, no wallets", failed("request", "No wallets available"), {E::paymentPayeeNoWallet},
       E::paymentPayeeNoWallet, true, false, false},
      {"failed bare", failed(std::nullopt, std::nullopt), {E::paymentFailed}, E::paymentFailed, false, false, false},
      {"not failed, nothing stored", sent, {}, E::paymentFailed, false, false, false},
      {"connect, payee has no way", failed("connect", "x", std::vector<E>{E::paymentUnreachable, E::offlineNotEnabled}),
       {E::paymentUnreachable, E::offlineNotEnabled}, E::paymentUnreachable, true, false, true},
      {"connect, offline unavailable",
       failed("connect", "x", std::vector<E>{E::paymentUnreachable, E::offlineUnavailable}),
       {E::paymentUnreachable, E::offlineUnavailable}, E::paymentUnreachable, true, false, true},
      {"settle unconfirmed", failed("settle", "odd"), {E::paymentUnconfirmed}, E::paymentUnconfirmed, false, true,
       false},
      {"incomplete stored", failed("settle", "x", std::vector<E>{E::paymentIncomplete}), {E::paymentIncomplete},
       E::paymentIncomplete, false, true, false},
      {"pay", failed("pay", "odd"), {E::paymentCannotBuild}, E::paymentCannotBuild, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.outcome.problems(), c.problems) << c.name;
    EXPECT_EQ(c.outcome.problem(), c.problem) << c.name;
    EXPECT_EQ(c.outcome.canPayAnotherWay(), c.anotherWay) << c.name;
    EXPECT_EQ(c.outcome.mayHaveArrived(), c.mayHaveArrived) << c.name;
    EXPECT_EQ(c.outcome.payeeHasNoWay(), c.noWay) << c.name;
  }
  // Set after the table has copied `sent`, so it affects only the copy made by `withError` below.
  sent.offlinePaymentId = "op";
  // Turns a sent outcome into a failed one. The txid, request id and offline payment id must
  // survive, and the problems must be the ones handed in, not one derived from the text "later".
  const PaymentOutcome turned = sent.withError("later", {E::paymentRefusedByNetwork});
  EXPECT_EQ(turned.status, S::failed);
  EXPECT_EQ(turned.txid, "tx1");
  EXPECT_EQ(turned.requestId, "r");
  EXPECT_EQ(turned.offlinePaymentId, "op");
  EXPECT_EQ(turned.error, "later");
  EXPECT_EQ(turned.problems(), (std::vector<E>{E::paymentRefusedByNetwork}));
}

// Brings up both databases and a `PaymentNotes` over them. `walletDb` is public so that a test can
// fill it and later close it.
class NotesRig : public testing::DbServiceRig {
 public:
  NotesRig() {
    // The identity database must be open before a test stores payments, because the test takes a
    // reference to it.
    run(service.openIdentityDB(testing::kIdentityKey1));
    walletDb = open("notes-wallet", {wallet::InvoiceEntity::schema()});
    // The function captures `this` and reads the member at each call, so the rig has to stay where
    // it is for as long as `notes` is used.
    notes = std::make_shared<PaymentNotes>(identityDatabasesOf(service), [this] { return walletDb; });
  }
  // Runs the coroutine to its end and returns the plain value, so the cases can compare notes
  // directly.
  std::optional<std::string> noteOf(const std::string& txid, std::optional<std::string> row = std::nullopt) {
    return run(notes->forTransaction(txid, std::move(row)));
  }
  std::shared_ptr<db::Database> walletDb;
  std::shared_ptr<PaymentNotes> notes;
};

// Every place a note may be stored, in the order they are asked; blank
// notes count as none.
TEST(PaymentNotes, TheFirstNonBlankNoteWins) {
  NotesRig r;
  // One txid per situation, each 64 equal characters: t1 to t3 have records in the identity
  // database, t4 and t5 only in the wallet database.
  const std::string t1(64, '1'), t2(64, '2'), t3(64, '3'), t4(64, '4'), t5(64, '5');
  auto& identity = *r.service.identityDb();
  // This helper and the three after it store a sample record with just the txid and note that the
  // case needs; the ids must differ between records of one kind.
  auto offline = [&](const std::string& id, const std::string& txid, std::optional<std::string> note) {
    OfflinePaymentSend s = testing::sampleOfflineSend(id);
    s.txid = txid;
    s.description = std::move(note);
    offlinePaymentSends(identity).put(s);
  };
  auto keySend = [&](const std::string& id, const std::string& txid, std::optional<std::string> note) {
    ViruDuzSend s = testing::sampleViruDuzSend(id);
    s.txid = txid;
    s.description = std::move(note);
    viruDuzSends(identity).put(s);
  };
  auto received = [&](const std::string& id, const std::string& txid, std::optional<std::string> note) {
    PaymentReceived p = testing::sampleReceived(id, std::nullopt);
    p.txid = txid;
    p.description = std::move(note);
    paymentReceiveds(identity).put(p);
  };
  auto invoice = [&](const std::string& id, const std::string& txid, std::optional<std::string> note) {
    wallet::InvoiceEntity e;
    e.invoiceId = id;
    e.walletId = "w1";
    e.paymentTxid = txid;
    e.description = std::move(note);
    wallet::invoiceEntitys(*r.walletDb).put(e);
  };
  // t1 has an offline send and a key send, so "rent" can come back only if the offline send is
  // asked first. The spaces around it show that a stored note is trimmed.
  offline("o1", t1, "  rent ");
  keySend("k1", t1, "key note");
  // t2 has no offline send, which leaves the key send to win over the received payment.
  keySend("k2", t2, "key note");
  received("p2", t2, "received note");
  // The blank offline note must not hide the received payment's note for t3.
  offline("o3", t3, "   ");
  received("p3", t3, "received note");
  invoice("i4", t4, " invoice note ");
  // With a blank note in the last source there is nothing left to ask, so the answer for t5 is
  // none rather than an empty text.
  invoice("i5", t5, "  ");
  struct Case {
    const char* name;
    std::string txid;
    std::optional<std::string> row;
    std::optional<std::string> expected;
  };
  // The first two rows use the same txid: " mine " is returned trimmed without any look-up, while
  // a blank row note behaves like a missing one and leads on to "rent".
  const Case cases[] = {
      {"the row's note first", t1, " mine ", "mine"},
      {"a blank row note falls through", t1, "   ", "rent"},
      {"the offline send before the key send", t1, std::nullopt, "rent"},
      {"the key send before the received payment", t2, std::nullopt, "key note"},
      {"a blank offline note falls through", t3, std::nullopt, "received note"},
      {"the paid invoice last", t4, std::nullopt, "invoice note"},
      {"a blank invoice note is none", t5, std::nullopt, std::nullopt},
      {"nothing stored", std::string(64, '9'), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(r.noteOf(c.txid, c.row), c.expected) << c.name;
  // Closing only the wallet database separates the two sources: t4's invoice note is no longer
  // found, and t1 is answered before the wallet is asked.
  r.walletDb->close();
  EXPECT_EQ(r.noteOf(t4), std::nullopt) << "a closed wallet database";
  EXPECT_EQ(r.noteOf(t1), "rent") << "the identity database still answers";
}

}  // namespace
}  // namespace qm::app
