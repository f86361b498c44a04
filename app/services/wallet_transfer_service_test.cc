/*
 * Checks markers, moves, releases and reclaims against a scripted wallet worker. A case's `mode`
 * goes into `transferScript`, which picks the answer to each request type, and the test compares
 * the outcome with the text or value the case expects. The requests the rig received show what was
 * sent and how far a move got, and the console lines show what was reported. Each case with a
 * worker builds its own rig, so no request, line or elapsed time carries over to the next one.
 */
#include "app/services/wallet_transfer_service.h"

#include <gtest/gtest.h>

#include "app/services/coin_services_test_support.h"
#include "app/wallet_worker/held_payment_messages.h"

namespace qm::app {
namespace {

using qm::testing::FakeWalletReply;
using testing::coinAnswer;
using testing::CoinServicesRig;
using testing::coinText;

// Used in the payment's answer, in the verdict and in the expected cancel, which ties a release to
// the package that was built.
constexpr char kBuiltTxid[] = "b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1";

// The worker of a move; `mode` picks the turn that goes differently.
FakeWalletReply transferScript(const ValueMap& m, const std::string& mode) {
  // The type selects the branch and `mode` the variant inside it. A mode that a branch does not
  // mention gets that branch's default, so one script can serve the moves, the releases and the
  // reclaims.
  const std::string type = coinText(m, "type");
  if (type == "CreateInvoice") {
    ValueList addresses;
    // In the "noAddress" mode the answer still reports success with an empty list, so the move has
    // to stop at its own address check and not at a refused invoice.
    if (mode != "noAddress") addresses.push_back(Value("mzReceiving"));
    const bool ok = mode != "invoiceRefused";
    // `find` gives a pointer, null for a missing key, so echoing these values relies on the
    // request carrying `messageId`, `walletId` and `amount`.
    return {{coinAnswer("InvoiceCreated", {{"messageId", *m.find("messageId")},
                                           {"walletId", *m.find("walletId")},
                                           {"invoiceId", Value("inv-move")},
                                           {"addresses", Value(std::move(addresses))},
                                           {"amount", *m.find("amount")},
                                           {"expiresAt", Value("2026-12-18T10:00:00.000")},
                                           {"success", Value(ok)},
                                           {"error", ok ? Value() : Value("wallet locked")}})}};
  }
  if (type == "PayInvoice") {
    // Both failing modes send the same error text and differ only in `errorCode`. With the code
    // the move must end as insufficientFunds, without it as the fallback paymentCannotBuild.
    const bool ok = mode != "buildFails" && mode != "buildFailsCoded";
    return {
        {coinAnswer("BEEFCreated", {{"invoiceId", *m.find("invoiceId")},
                                    {"beefBytesBase64", Value(ok ? "AQC+7w==" : "")},
                                    {"txid", Value(ok ? kBuiltTxid : "")},
                                    {"amountPaid", Value("5000")},
                                    {"changeAmount", Value("0")},
                                    {"ancestorCount", Value(1)},
                                    {"success", Value(ok)},
                                    {"error", ok ? Value() : Value("not enough coins")},
                                    {"errorCode", mode == "buildFailsCoded" ? Value("insufficientFunds") : Value()}})}};
  }
  if (type == "ValidateBEEF") {
    // An empty reply leaves the request unanswered, so the validation wait has to run out.
    if (mode == "silent") return {};
    // "moved" and "retrying" are both valid and differ only in `broadcasted`. In the
    // "awaitingHeader" mode `valid` is false and no error is sent, so the flag alone keeps the
    // move from taking the verdict for a refusal.
    const bool valid = mode == "moved" || mode == "retrying";
    return {
        {coinAnswer("BEEFValidationResult",
                    {{"invoiceId", *m.find("invoiceId")},
                     {"walletId", *m.find("walletId")},
                     {"valid", Value(valid)},
                     {"txid", Value(kBuiltTxid)},
                     {"broadcasted", Value(mode == "moved")},
                     {"awaitingHeader", Value(mode == "awaitingHeader")},
                     {"error", mode == "refused" || mode == "refusedReleaseFails" ? Value("bad script") : Value()}})}};
  }
  if (type == "CancelDeferredPayment") {
    // "refusedReleaseFails" fails the cancel inside a move, "releaseRefused" the one sent
    // directly. Other modes that answer succeed, among them "refused", where only the verdict is
    // negative.
    const bool ok = mode != "refusedReleaseFails" && mode != "releaseRefused";
    if (mode == "releaseSilent") return {};
    return {{coinAnswer("DeferredPaymentCancelled", {{"walletId", *m.find("walletId")},
                                                     {"txid", *m.find("txid")},
                                                     {"requestId", *m.find("requestId")},
                                                     {"success", Value(ok)},
                                                     {"error", ok ? Value() : Value("already spent")}})}};
  }
  if (type == "ReclaimDeferredPayment") {
    if (mode == "reclaimSilent") return {};
    ValueList competing;
    // The held txid comes second, so a check that looked only at the first rival would fail this
    // case.
    if (mode == "payeeHadIt") competing = {Value("other-spend"), *m.find("txid")};
    if (mode == "otherSpendsOnly") competing = {Value("other-spend")};
    const bool ok = mode == "reclaimed";
    // A reclaim can be built without success: "notOnNetwork" has an id and an amount but `success`
    // false, which must give retrying. "failedQuietly" matches no condition in this branch, so its
    // answer has no success, id, rival or error.
    const bool built = mode == "reclaimed" || mode == "notOnNetwork";
    return {{coinAnswer("DeferredPaymentReclaimed",
                        {{"walletId", *m.find("walletId")},
                         {"txid", *m.find("txid")},
                         {"requestId", *m.find("requestId")},
                         {"success", Value(ok)},
                         {"reclaimTxid", built ? Value("c0ffee-reclaim") : Value()},
                         {"reclaimedSatoshis", built ? Value(904) : Value()},
                         {"competingTxids", Value(std::move(competing))},
                         {"error", mode == "notOnNetwork" ? Value("The network rejected the reclaim c0ffee-reclaim")
                                   : mode == "otherSpendsOnly" ? Value("double spend")
                                                               : Value()}})}};
  }
  // Any other request type gets no answer.
  return {};
}

// `mode` is captured by value because the returned function outlives this call.
std::function<FakeWalletReply(const ValueMap&)> transferScriptFor(std::string mode) {
  return [mode](const ValueMap& m) { return transferScript(m, mode); };
}

// Turns every ending of a move into one text, so a table can hold successes and failures alike:
// "moved" for a status, "amountMissing: Enter an amount." for a coded failure, and the plain error
// text for any other exception.
std::string transferOutcome(CoinServicesRig& rig, Future<WalletTransferResult> moving) {
  try {
    return std::string(wallet::enumName(rig.run(moving).status));
  } catch (const WalletTransferFailure& f) {
    return std::string(wallet::enumName(f.code())) + ": " + f.message();
  } catch (...) {
    return errorText(std::current_exception());
  }
}

TEST(WalletTransferService, MarkersNameTheOtherWallet) {
  EXPECT_EQ(WalletTransferService::selfMarker("w-2"), "self:w-2");
  struct Case {
    std::optional<std::string> marker;
    std::optional<std::string> wallet;
  };
  // "self" and "selfw-2" are near misses: both begin with the right letters but lack the colon, so
  // a test for "self" alone would wrongly accept them.
  const Case cases[] = {
      {"self:w-2", "w-2"},       {"peer:12D3KooW", std::nullopt}, {"self", std::nullopt},
      {"selfw-2", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WalletTransferService::walletOfMarker(c.marker), c.wallet) << c.marker.value_or("(none)");
  }
}

TEST(WalletTransferService, MovePlaysAPaymentBetweenTwoOwnWallets) {
  struct Case {
    const char* name;
    std::string mode;
    // The receiver is fixed as "w-to" in the call below, so the same-wallet case needs only "w-to"
    // here.
    std::string from;
    std::int64_t sats;
    std::optional<std::string> note;
    std::string outcome;
    std::vector<std::string> requests;
  };
  // Also the expected list when no verdict comes: the absence of a cancel request is what proves
  // that the package was left held.
  const std::vector<std::string> all = {"CreateInvoice", "PayInvoice", "ValidateBEEF"};
  const std::vector<std::string> released = {"CreateInvoice", "PayInvoice", "ValidateBEEF", "CancelDeferredPayment"};
  const Case cases[] = {
      {"the same wallet on both sides fails before anything is sent",
       "moved",
       "w-to",
       5000,
       std::nullopt,
       "transferSameWallet: Choose two different wallets.",
       {}},
      {"0 satoshis fails before anything is sent",
       "moved",
       "w-from",
       0,
       std::nullopt,
       "amountMissing: Enter an amount.",
       {}},
      {"accepted and broadcast is moved", "moved", "w-from", 5000, "  rent  ", "moved", all},
      {"valid but not broadcast is retrying, not a failure", "retrying", "w-from", 5000, std::nullopt, "retrying", all},
      {"held until a header arrives", "awaitingHeader", "w-from", 5000, std::nullopt, "awaitingHeader", all},
      {"a refusal releases the package once and fails", "refused", "w-from", 5000, std::nullopt,
       "transferRefused: The receiving wallet refused it: bad script. Nothing was moved.", released},
      {"a refused release only prints", "refusedReleaseFails", "w-from", 5000, std::nullopt,
       "transferRefused: The receiving wallet refused it: bad script. Nothing was moved.", released},
      {"no verdict within 90 seconds leaves the package held", "silent", "w-from", 5000, std::nullopt,
       "transferNoAnswer: No answer from the receiving wallet yet. Check both wallets before moving again.", all},
      {"an invoice refused",
       "invoiceRefused",
       "w-from",
       5000,
       std::nullopt,
       "transferReceiverFailed: The receiving wallet could not take a payment: Invoice creation failed: wallet locked",
       {"CreateInvoice"}},
      {"an invoice without address",
       "noAddress",
       "w-from",
       5000,
       std::nullopt,
       "transferReceiverFailed: The receiving wallet gave no address.",
       {"CreateInvoice"}},
      {"a payment not built, without a code",
       "buildFails",
       "w-from",
       5000,
       std::nullopt,
       "paymentCannotBuild: The payment could not be built: not enough coins",
       {"CreateInvoice", "PayInvoice"}},
      {"a payment not built keeps the worker's code",
       "buildFailsCoded",
       "w-from",
       5000,
       std::nullopt,
       "insufficientFunds: The payment could not be built: not enough coins",
       {"CreateInvoice", "PayInvoice"}},
  };
  // The expected request list also steers the checks below: an empty one means that the argument
  // checks stopped the move, three or more entries mean that payment and validation were sent, and
  // four mean that a release followed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoinServicesRig rig(transferScriptFor(c.mode));
    // A fixed id source makes the request id of the cancel predictable, so it can be compared
    // exactly further down.
    WalletTransferService service(rig.facade, [] { return std::string("req-uuid-1"); });
    const Duration before = rig.loop->now();
    EXPECT_EQ(transferOutcome(rig, service.move(c.from, "w-to", BigInt(c.sats), c.note)), c.outcome);
    EXPECT_EQ(rig.requestTypes(), c.requests);
    if (c.mode == "silent") {
      // The expected span is exactly the validation wait, so the invoice and payment answers
      // before it must take no time on the rig's loop.
      EXPECT_EQ(rig.loop->now() - before, Duration::seconds(90));
    }
    if (c.requests.size() >= 3) {
      // These checks follow the data through the move: the invoice's id and address must turn up
      // in the payment, and the package from the payment's answer in the validation. The two
      // wallet ids and markers must be mirrored between the requests.
      const ValueMap pay = rig.receivedOf("PayInvoice").at(0);
      EXPECT_EQ(coinText(pay, "walletId"), "w-from");
      EXPECT_EQ(coinText(pay, "invoiceId"), "inv-move");
      EXPECT_EQ(coinText(pay, "amount"), "5000");
      EXPECT_EQ(coinText(pay, "counterpartyMarker"), "self:w-to");
      EXPECT_EQ(pay.find("addresses")->asList(), (ValueList{Value("mzReceiving")}));
      const ValueMap validate = rig.receivedOf("ValidateBEEF").at(0);
      EXPECT_EQ(coinText(validate, "walletId"), "w-to");
      EXPECT_EQ(coinText(validate, "beefBytesBase64"), "AQC+7w==");
      EXPECT_EQ(coinText(validate, "fromCounterparty"), "self:w-from");
      EXPECT_EQ(coinText(validate, "invoiceId"), "inv-move");
      // The note is trimmed; without one no memo is sent.
      for (const ValueMap* sent : {&pay, &validate}) {
        if (c.note) {
          EXPECT_EQ(coinText(*sent, "memo"), "rent");
        } else {
          // The key itself has to be absent; an empty text would not pass.
          EXPECT_EQ(sent->find("memo"), nullptr);
        }
      }
      EXPECT_EQ(coinText(rig.receivedOf("CreateInvoice").at(0), "walletId"), "w-to");
    }
    // The cancel must go to the paying wallet, not the one that refused, and must repeat the
    // refusal text in its reason.
    if (c.requests.size() == 4) {
      const ValueMap cancel = rig.receivedOf("CancelDeferredPayment").at(0);
      EXPECT_EQ(coinText(cancel, "walletId"), "w-from");
      EXPECT_EQ(coinText(cancel, "txid"), kBuiltTxid);
      EXPECT_EQ(coinText(cancel, "reason"), "Refused by my wallet: bad script");
      EXPECT_EQ(coinText(cancel, "requestId"), "req-uuid-1");
    }
    // Only the failed release expects a line. The other cases compare with an empty list, so a
    // release that succeeds has to stay quiet.
    const std::vector<std::string> lines =
        c.mode == "refusedReleaseFails" ? std::vector<std::string>{std::string("[WalletTransfer] could not release ") +
                                                                   kBuiltTxid + ": already spent"}
                                        : std::vector<std::string>{};
    EXPECT_EQ(rig.console.lines(), lines);
  }
}

TEST(WalletTransferService, ReleasingAHeldPaymentNeverFails) {
  struct Case {
    const char* name;
    std::string mode;
    bool released;
    std::string line;
    // Zero where the worker answers, and 30 seconds where it does not, because the cancel request
    // names no wait of its own.
    Duration waited;
  };
  const Case cases[] = {
      {"released", "released", true, "", Duration(0)},
      {"refused", "releaseRefused", false, "[HeldPayment] could not release tx-held: already spent", Duration(0)},
      {"no answer within 30 seconds", "releaseSilent", false,
       "[HeldPayment] could not release tx-held: TimeoutException after 0:00:30.000000: Future not completed",
       Duration::seconds(30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoinServicesRig rig(transferScriptFor(c.mode));
    const Duration before = rig.loop->now();
    // Goes through the free function, which also checks that its local service lasts until the
    // answer or the time-out.
    EXPECT_EQ(rig.run(releaseHeldPayment(rig.facade, "w-pay", "tx-held")), c.released);
    EXPECT_EQ(rig.loop->now() - before, c.waited);
    // Looked up in all three cases, since the request goes out even when nobody answers it.
    const ValueMap cancel = rig.receivedOf("CancelDeferredPayment").at(0);
    EXPECT_EQ(coinText(cancel, "walletId"), "w-pay");
    EXPECT_EQ(coinText(cancel, "reason"), "Never reached the payee");
    // The free function takes no id source, so the default one is used and only the length can be
    // checked: 32 hex digits and 4 hyphens make 36.
    EXPECT_EQ(coinText(cancel, "requestId").size(), 36u) << "a UUID v4";
    EXPECT_EQ(rig.console.lines(), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }
  // Before the start nothing is sent, and the answer is still false.
  CoinServicesRig rig(transferScriptFor("released"));
  // Whatever way the request fails after the shutdown, `heldCancel` catches it, so the result must
  // be false and not an exception.
  rig.run(rig.facade->shutdown());
  EXPECT_FALSE(rig.run(releaseHeldPayment(rig.facade, "w-pay", "tx-held")));
}

TEST(WalletTransferService, ReclaimingAHeldPayment) {
  struct Case {
    const char* name;
    std::string mode;
    std::string outcome;
    std::string line;
  };
  // The cases cover the three results, the two texts of a failed reclaim and the time-out. Only
  // `reclaimed` and `retrying` expect a console line; the others report through the result or the
  // exception alone.
  const Case cases[] = {
      {"the network holds the reclaim", "reclaimed", "reclaimed",
       "[HeldPayment] ↩️ Reclaimed tx-held (904 sats back, self-spend c0ffee-reclaim)"},
      // A reclaim that was built but that the network did not take is not
      // money back: reported as retrying, without the reclaimed line.
      {"no success, a reclaim id and no rival spend: retrying", "notOnNetwork", "retrying",
       "[HeldPayment] the reclaim c0ffee-reclaim of tx-held is not on the network yet: The network rejected the "
       "reclaim c0ffee-reclaim"},
      {"the held payment itself among the rivals: the payee had it", "payeeHadIt", "payeeHadIt", ""},
      {"only other rivals and no success", "otherSpendsOnly", "ErrorCode.reclaimFailed: double spend", ""},
      {"no success and nothing said", "failedQuietly", "ErrorCode.reclaimFailed: Reclaim failed", ""},
      {"no answer within 90 seconds", "reclaimSilent", "TimeoutException after 0:01:30.000000: Future not completed",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoinServicesRig rig(transferScriptFor(c.mode));
    WalletTransferService service(rig.facade, [] { return std::string("reclaim-req-1"); });
    std::string outcome;
    // Each ending gets a text of its own shape: a result is the bare name, an `AppError` starts
    // with "ErrorCode." and anything else is the plain error text. A time-out therefore cannot
    // pass for a reclaim that the worker refused.
    try {
      outcome = std::string(wallet::enumName(rig.run(service.reclaimHeldPayment("w-pay", "tx-held"))));
    } catch (const AppError& e) {
      outcome = wallet::enumText(e.code()) + ": " + e.toString();
    } catch (...) {
      outcome = errorText(std::current_exception());
    }
    EXPECT_EQ(outcome, c.outcome);
    // Checked after the time-out as well, because the request was sent before the wait began.
    const ValueMap reclaim = rig.receivedOf("ReclaimDeferredPayment").at(0);
    EXPECT_EQ(coinText(reclaim, "walletId"), "w-pay");
    EXPECT_EQ(coinText(reclaim, "txid"), "tx-held");
    EXPECT_EQ(coinText(reclaim, "reason"), "Reclaimed by the payer from the payment details");
    EXPECT_EQ(coinText(reclaim, "requestId"), "reclaim-req-1");
    EXPECT_EQ(rig.console.lines(), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }
}

}  // namespace
}  // namespace qm::app
