// Paying an address over the real address payment service and wallet
// facade, whose worker answers as a test script says: a payment the network
// took, one it answered late (still broadcasting), and a refusal that keeps
// the form.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/l10n/app_localizations.h"
#include "app/services/address_payment_service.h"
#include "app/services/coin_services_test_support.h"
#include "app/ui/pay/model/pay_model_test_support.h"
#include "app/ui/pay/model/send_to_address_model.h"
#include "platform/bitcoin/keys.h"

namespace qm::ui {
namespace send_to_address_service_test {

using app::testing::coinAnswer;
using app::testing::coinText;
using app::testing::CoinServicesRig;

// The script hands this out as the id of the built transaction, and the test expects the same id
// in the result dialog, which shows that it came through the service unchanged.
constexpr char kPaidTxid[] = "a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7";

// Plays the worker for one payment. Building succeeds in all modes; the mode matters only at the
// broadcast, so the three outcomes part after the transaction exists. Ids are copied from the
// request into the answer, so the request has to carry them.
qm::testing::FakeWalletReply addressScript(const ValueMap& m, const std::string& mode) {
  const std::string type = coinText(m, "type");
  if (type == "PayInvoice") {
    return {{coinAnswer("BEEFCreated", {{"invoiceId", *m.find("invoiceId")},
                                        {"beefBytesBase64", Value("AQC+7w==")},
                                        {"txid", Value(kPaidTxid)},
                                        {"amountPaid", *m.find("amount")},
                                        {"changeAmount", Value("0")},
                                        {"ancestorCount", Value(1)},
                                        {"success", Value(true)},
                                        {"error", Value()},
                                        {"errorCode", Value()}})}};
  }
  // "sent" gives success; "retrying" gives no success but willRetry; "refused" gives neither, with
  // REJECTED and an error text. The last two differ for the service by these fields only, as
  // success is false in both.
  if (type == "BroadcastDeferredPayment") {
    return {{coinAnswer("DeferredPaymentBroadcast",
                        {{"walletId", *m.find("walletId")},
                         {"txid", *m.find("txid")},
                         {"requestId", *m.find("requestId")},
                         {"success", Value(mode == "sent")},
                         {"willRetry", Value(mode == "retrying")},
                         {"networkStatus", mode == "refused" ? Value("REJECTED") : Value()},
                         {"error", mode == "refused" ? Value("mempool conflict") : Value()}})}};
  }
  // Succeeds whatever the mode, so giving up a built payment adds no failure of its own to the
  // case.
  if (type == "CancelDeferredPayment") {
    return {{coinAnswer("DeferredPaymentCancelled", {{"walletId", *m.find("walletId")},
                                                     {"txid", *m.find("txid")},
                                                     {"requestId", *m.find("requestId")},
                                                     {"success", Value(true)},
                                                     {"error", Value()}})}};
  }
  // Other message types get an empty reply.
  return {};
}

TEST(SendToAddressOverTheService, SentRetryingAndRefused) {
  const l10n::AppLocalizations t(*l10n::catalogueNamed("en"));
  bsv::Hash160 hash{};
  hash.fill(0x22);
  // A testnet address, to match the "test" network of the wallet below; a mainnet one would be
  // stopped by the address check and never reach the service.
  const std::string address = bsv::Address::p2pkh(hash, bsv::Network::testnet).toString();
  // Exactly one of title and error is set in each row, and title decides which half of the checks
  // runs.
  struct Case {
    const char* mode;
    std::optional<std::string> title;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"sent", t.txSent(), std::nullopt},
      {"retrying", t.sendAddressSubmitted(), std::nullopt},
      {"refused", std::nullopt, t.errorNetworkRefused()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string mode = c.mode;
    // A new rig for each case, so no payment or wallet state carries over. The script holds its
    // own copy of the mode.
    CoinServicesRig rig([mode](const ValueMap& m) { return addressScript(m, mode); });
    auto payments = std::make_shared<app::AddressPaymentService>(rig.facade);
    pay_testing::LockRig lock(std::int64_t{100'000});
    Lifetime life;
    std::optional<bool> closedWith;
    // Declared before the model, as closedWith and lock are, because the lambdas below refer to
    // them; the model goes first when the case ends.
    std::vector<AddressResultTexts> results;
    // The clipboard and history readers are left unset, as nothing here pastes and the case relies
    // on no history.
    SendToAddressModel::Deps deps;
    deps.readWallet = [](std::string) {
      return makeReadyFuture(
          std::optional<app::WalletInfo>(pay_testing::walletOf("w1", "Main", 50'000, 0, "hd", "test")));
    };
    deps.pay = [payments](std::string to, std::int64_t sats, std::string walletId) -> Future<AddressHandOver> {
      // The coroutine takes what it needs as parameters, not captures. Parameters are kept in the
      // coroutine's frame, while captures live in the lambda object, which is gone once this
      // return statement ends, possibly before the payment is answered.
      return [](std::shared_ptr<app::AddressPaymentService> service, std::string to, std::int64_t sats,
                std::string walletId) -> Future<AddressHandOver> {
        Future<app::AddressPaymentResult> paying = service->pay(std::move(to), BigInt(sats), std::move(walletId));
        // A refusal does not come back as a status: it is thrown here, leaves the coroutine and
        // fails the future, and the model turns it into its error text.
        const app::AddressPaymentResult result = co_await paying;
        // Any status other than sent is handed over as retrying, so a status added to the service
        // would need its own branch here.
        co_return AddressHandOver{result.status == app::AddressPaymentStatus::sent ? AddressSendStatus::sent
                                                                                  : AddressSendStatus::retrying,
                                  result.txid};
      }(payments, std::move(to), sats, std::move(walletId));
    };
    deps.confirm = [](AddressConfirmTexts) { return makeReadyFuture(true); };
    deps.confirmSend = [&lock](std::int64_t amount) { return lock.lock->confirmSend(amount); };
    deps.showResult = [&results](AddressResultTexts texts) {
      results.push_back(texts);
      return makeReadyFuture();
    };
    deps.close = [&closedWith](bool answer) { closedWith = answer; };
    deps.formats = [] { return pay_testing::formatsOf("en"); };
    SendToAddressModel m("w1", address, std::move(deps), life.ref());
    rig.run(m.open());
    m.setAmountText("5,000");
    // Can run to the end in one go: the script answers the worker's messages, so nothing waits to
    // be completed by hand.
    rig.run(m.send());
    if (c.title) {
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results[0].title, *c.title);
      EXPECT_EQ(results[0].txid, kPaidTxid);
      EXPECT_EQ(closedWith, true);
    } else {
      // No dialog and no closing: the refusal shows on the form itself.
      EXPECT_TRUE(results.empty());
      EXPECT_EQ(m.errorText(), c.error);
      EXPECT_FALSE(closedWith);
      EXPECT_FALSE(m.sending());
      EXPECT_EQ(m.address(), address) << "the form stays filled";
      // The text comes back as typed, with its comma, not rewritten as 5000.
      EXPECT_EQ(m.amountText(), "5,000");
    }
  }
}

}  // namespace send_to_address_service_test
}  // namespace qm::ui
