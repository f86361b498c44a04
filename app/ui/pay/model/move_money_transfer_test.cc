// Moving money over the real transfer service and wallet facade, whose
// worker answers as a test script says: the screen's notices and the texts
// of the service's failure codes.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/l10n/app_localizations.h"
#include "app/services/coin_services_test_support.h"
#include "app/services/wallet_transfer_service.h"
#include "app/ui/pay/model/move_money_model.h"
#include "app/ui/pay/model/pay_model_test_support.h"

namespace qm::ui {
namespace move_money_transfer_test {

using app::testing::coinAnswer;
using app::testing::coinText;
using app::testing::CoinServicesRig;

// The receiving wallet's invoice, the paying wallet's package and the
// receiving wallet's verdict; `mode` picks the turn that goes differently.
qm::testing::FakeWalletReply moveScript(const ValueMap& m, const std::string& mode) {
  // Picks the answer by the type of the request, so one function plays both wallets through the
  // whole move. Ids and amounts are copied from the request, which must carry them, as the result
  // of find is used without a check.
  const std::string type = coinText(m, "type");
  if (type == "CreateInvoice") {
    ValueList addresses;
    // In this mode the answer still says success but carries no address. The move has to fail as
    // the receiver's failure all the same, so the success flag alone is not enough.
    if (mode != "noAddress") addresses.push_back(Value("mzReceiving"));
    return {{coinAnswer("InvoiceCreated", {{"messageId", *m.find("messageId")},
                                           {"walletId", *m.find("walletId")},
                                           {"invoiceId", Value("inv-move")},
                                           {"addresses", Value(std::move(addresses))},
                                           {"amount", *m.find("amount")},
                                           {"expiresAt", Value("2026-12-18T10:00:00.000")},
                                           {"success", Value(true)},
                                           {"error", Value()}})}};
  }
  if (type == "PayInvoice") {
    // A failed build has empty bytes, an empty txid and an error text but no error code. The page
    // is expected to show its own sentence for this, not the text "not enough coins".
    const bool ok = mode != "buildFails";
    return {{coinAnswer("BEEFCreated", {{"invoiceId", *m.find("invoiceId")},
                                        {"beefBytesBase64", Value(ok ? "AQC+7w==" : "")},
                                        {"txid", Value(ok ? std::string(64, 'b') : "")},
                                        {"amountPaid", *m.find("amount")},
                                        {"changeAmount", Value("0")},
                                        {"ancestorCount", Value(1)},
                                        {"success", Value(ok)},
                                        {"error", ok ? Value() : Value("not enough coins")},
                                        {"errorCode", Value()}})}};
  }
  if (type == "ValidateBEEF") {
    // An empty reply stands for a worker that says nothing. The invoice and the package have been
    // answered by then, so the silence falls on the receiver's verdict, and the page must say that
    // no answer came.
    if (mode == "silent") return {};
    // A package held for its header is not valid yet.
    const bool valid = mode != "refused" && mode != "awaitingHeader";
    // The fields together tell the outcomes apart. "moved" is valid and broadcast; "retrying" has
    // no branch of its own and comes out valid but not broadcast; "awaitingHeader" is not valid,
    // with its flag set and no error; "refused" is not valid and has an error.
    return {{coinAnswer("BEEFValidationResult", {{"invoiceId", *m.find("invoiceId")},
                                                 {"walletId", *m.find("walletId")},
                                                 {"valid", Value(valid)},
                                                 {"txid", Value(std::string(64, 'b'))},
                                                 {"broadcasted", Value(mode == "moved")},
                                                 {"awaitingHeader", Value(mode == "awaitingHeader")},
                                                 {"error", mode == "refused" ? Value("bad script") : Value()}})}};
  }
  // Answered with success whatever the mode, so cancelling a payment is never what makes a case
  // fail.
  if (type == "CancelDeferredPayment") {
    return {{coinAnswer("DeferredPaymentCancelled", {{"walletId", *m.find("walletId")},
                                                     {"txid", *m.find("txid")},
                                                     {"requestId", *m.find("requestId")},
                                                     {"success", Value(true)},
                                                     {"error", Value()}})}};
  }
  return {};
}

// Runs each mode through a rig, service, queue and model of its own, so nothing carries over
// between cases. A row has either a notice or an error, and the empty one of the two decides which
// outcome is checked.
TEST(MoveMoneyOverTheTransferService, NoticesAndFailureTexts) {
  const l10n::AppLocalizations t(*l10n::catalogueNamed("en"));
  struct Case {
    const char* mode;
    std::string notice;
    std::string error;
  };
  const Case cases[] = {
      {"moved", t.moveMoved("5,000 sats", "Savings"), ""},
      {"retrying", t.moveRetrying("Savings", "5,000 sats"), ""},
      {"awaitingHeader", t.moveAwaitingHeader("Savings", "5,000 sats"), ""},
      {"refused", "", t.errorTransferRefused()},
      {"silent", "", t.errorTransferNoAnswer()},
      {"noAddress", "", t.errorTransferReceiverFailed()},
      {"buildFails", "", t.errorPaymentCannotBuild()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string mode = c.mode;
    // The mode is captured by value, so the script keeps its own copy for as long as the rig holds
    // it.
    CoinServicesRig rig([mode](const ValueMap& m) { return moveScript(m, mode); });
    auto transfers = std::make_shared<app::WalletTransferService>(rig.facade);
    auto queue = SnackQueue::create();
    pay_testing::LockRig lock(std::int64_t{100'000});
    Lifetime life;
    std::optional<bool> closedWith;
    // The history reader and its changes are left empty, which counts every wallet as checked, so
    // the balances below are taken as known.
    MoveMoneyModel::Deps deps;
    deps.readWallets = [] {
      return makeReadyFuture(std::vector<app::WalletInfo>{pay_testing::walletOf("w-from", "Daily", 40'000),
                                                          pay_testing::walletOf("w-to", "Savings", 0)});
    };
    // Holds a share of the service, so it lives as long as the callback does. The model's 64-bit
    // amount is turned into the BigInt the service takes.
    deps.move = [transfers](std::string from, std::string to, std::int64_t sats, std::optional<std::string> note) {
      return transfers->move(std::move(from), std::move(to), BigInt(sats), std::move(note));
    };
    deps.confirmSend = [&lock](std::int64_t amount) { return lock.lock->confirmSend(amount); };
    deps.snacks = queue->handle();
    deps.close = [&closedWith](bool answer) { closedWith = answer; };
    deps.formats = [] { return pay_testing::formatsOf("en"); };
    // Declared last, so it is destroyed first, before the lifetime, the lock and the closing
    // answer that its callbacks refer to.
    MoveMoneyModel m("w-from", std::string("w-to"), std::move(deps), life.ref());
    rig.run(m.open());
    // Below Daily's 40,000, so the model's own check passes and the outcome is decided by the
    // scripted worker.
    m.setAmount(5'000);
    rig.run(m.moveMoney());
    if (!c.notice.empty()) {
      ASSERT_NE(queue->current(), nullptr);
      EXPECT_EQ(queue->current()->text, c.notice);
      EXPECT_EQ(closedWith, true);
    } else {
      EXPECT_EQ(m.errorText(), c.error);
      EXPECT_FALSE(closedWith);
      // Needs both the amount still set and the moving state ended, so one check covers a form
      // that was cleared and a button left off after the failure.
      EXPECT_TRUE(m.canMove()) << "the form stays filled and enabled";
    }
  }
}

}  // namespace move_money_transfer_test
}  // namespace qm::ui
