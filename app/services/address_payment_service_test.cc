/*
 * Drives the payment service against a scripted wallet worker and checks both what the caller gets
 * and what the worker was asked. A mode string selects which of the three turns departs from the
 * normal course, and each table row pairs a mode with its expected outcome text, request sequence,
 * elapsed time and console line. The second test covers the static address check, which needs no
 * worker.
 */
#include "app/services/address_payment_service.h"

#include <gtest/gtest.h>

#include "app/services/coin_services_test_support.h"
#include "app/wallet_worker/held_payment_messages.h"

namespace qm::app {
namespace address_payment_test {

using qm::testing::FakeWalletReply;
using testing::coinAnswer;
using testing::CoinServicesRig;
using testing::coinText;

constexpr char kTxid[] = "a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7";

// The worker of an address payment; `mode` picks the turn that goes
// differently.
FakeWalletReply addressScript(const ValueMap& m, const std::string& mode) {
  // Replies echo the ids found in the request, since the service accepts only an answer bearing
  // the id it sent.
  const std::string type = coinText(m, "type");
  if (type == "PayInvoice") {
    // An empty reply means the worker stays silent, which leaves the service to run into its
    // 30-second build limit.
    if (mode == "buildSilent") return {};
    // Both failing modes give the same error text and differ only in whether an error code comes
    // with it.
    const bool ok = mode != "buildFails" && mode != "buildFailsCoded";
    return {{coinAnswer("BEEFCreated", {{"invoiceId", *m.find("invoiceId")},
                                        {"beefBytesBase64", Value(ok ? "AQC+7w==" : "")},
                                        {"txid", Value(ok ? kTxid : "")},
                                        {"amountPaid", Value("5000")},
                                        {"changeAmount", Value("0")},
                                        {"ancestorCount", Value(1)},
                                        {"success", Value(ok)},
                                        {"error", ok ? Value() : Value("not enough coins")},
                                        {"errorCode", mode == "buildFailsCoded" ? Value("insufficientFunds") : Value()}})}};
  }
  if (type == "BroadcastDeferredPayment") {
    if (mode == "broadcastSilent") return {};
    // The prefix covers "refused", "refusedNoStatus", "refusedStatusOnly" and
    // "refusedReleaseFails". They share a refused broadcast and vary in the status, the error text
    // or the later release.
    const bool refused = mode.starts_with("refused");
    // In "retrying" mode success and willRetry are false and true with neither status nor error,
    // so the retry flag alone keeps the service from releasing the coins.
    return {{coinAnswer("DeferredPaymentBroadcast",
                        {{"walletId", *m.find("walletId")},
                         {"txid", *m.find("txid")},
                         {"requestId", *m.find("requestId")},
                         {"success", Value(mode == "sent")},
                         {"willRetry", Value(mode == "retrying")},
                         {"networkStatus", mode == "refused" || mode == "refusedReleaseFails" ? Value("REJECTED")
                                           : mode == "refusedStatusOnly"                        ? Value("SEEN_IN_ORPHAN")
                                                                                                : Value()},
                         {"error", mode == "refusedStatusOnly" ? Value() : refused ? Value("mempool conflict") : Value()}})}};
  }
  if (type == "CancelDeferredPayment") {
    // The release succeeds except in the one mode that checks that its failure is printed and does
    // not replace the refusal.
    const bool ok = mode != "refusedReleaseFails";
    return {{coinAnswer("DeferredPaymentCancelled", {{"walletId", *m.find("walletId")},
                                                     {"txid", *m.find("txid")},
                                                     {"requestId", *m.find("requestId")},
                                                     {"success", Value(ok)},
                                                     {"error", ok ? Value() : Value("already spent")}})}};
  }
  return {};
}

// Flattens a result or a failure into one line, so the table can compare every ending as text. A
// sent payment reads "sent" and the txid; a coded failure reads as its code, a colon and its
// message.
std::string addressOutcome(CoinServicesRig& rig, Future<AddressPaymentResult> paying) {
  try {
    const AddressPaymentResult r = rig.run(paying);
    return std::string(wallet::enumName(r.status)) + " " + r.txid;
  } catch (const AddressPaymentFailure& f) {
    // The screens get a code without arguments, so each coded failure is checked for that as well.
    EXPECT_TRUE(f.args().empty());
    return std::string(wallet::enumName(f.code())) + ": " + f.message();
  } catch (...) {
    // The build time-out ends here, since it reaches the caller as the wait's own exception and
    // not as an AddressPaymentFailure.
    return errorText(std::current_exception());
  }
}

TEST(AddressPaymentService, PaysBroadcastsAndReleasesARefusal) {
  struct Case {
    const char* name;
    std::string mode;
    std::string outcome;
    std::vector<std::string> requests;
    // Zero unless a row says otherwise: a worker that answers must cost no time on the loop's
    // clock.
    Duration waited = Duration();
    std::string releaseReason = "";
    std::string line = "";
  };
  // Request types in the order they must arrive. A third request is expected only after a refusal
  // that will not be retried.
  const std::vector<std::string> built = {"PayInvoice", "BroadcastDeferredPayment"};
  const std::vector<std::string> released = {"PayInvoice", "BroadcastDeferredPayment", "CancelDeferredPayment"};
  const std::string txid = kTxid;
  const Case cases[] = {
      {"the network took it", "sent", "sent " + txid, built},
      {"not taken yet, the wallet will retry", "retrying", "retrying " + txid, built},
      {"refused with a network status", "refused",
       "networkRefused: The network refused the payment (REJECTED). Nothing was sent.", released, Duration(),
       "Refused on broadcast: mempool conflict"},
      {"refused without a network status", "refusedNoStatus",
       "networkRefused: The network refused the payment. Nothing was sent.", released, Duration(),
       "Refused on broadcast: mempool conflict"},
      {"refused with a status and no error", "refusedStatusOnly",
       "networkRefused: The network refused the payment (SEEN_IN_ORPHAN). Nothing was sent.", released, Duration(),
       "Refused on broadcast: SEEN_IN_ORPHAN"},
      {"a release that fails only prints", "refusedReleaseFails",
       "networkRefused: The network refused the payment (REJECTED). Nothing was sent.", released, Duration(),
       "Refused on broadcast: mempool conflict", "[AddressPayment] could not release " + txid + ": already spent"},
      {"no broadcast answer within 90 seconds leaves it held", "broadcastSilent",
       "networkNoAnswer: No answer from the network yet. Check the wallet before paying again.", built,
       Duration::seconds(90)},
      {"not built, without a code", "buildFails", "paymentCannotBuild: The payment could not be built: not enough coins",
       {"PayInvoice"}},
      {"not built keeps the worker's code", "buildFailsCoded",
       "insufficientFunds: The payment could not be built: not enough coins", {"PayInvoice"}},
      {"no build answer within 30 seconds is the wait's time-out", "buildSilent",
       "TimeoutException after 0:00:30.000000: Future not completed", {"PayInvoice"}, Duration::seconds(30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each row keeps requests, console lines and loop time from leaking into the
    // next one.
    CoinServicesRig rig([mode = c.mode](const ValueMap& m) { return addressScript(m, mode); });
    int next = 0;
    // Counting ids make the order of use visible: uuid-1 goes to the invoice, uuid-2 to the
    // broadcast and uuid-3 to the release.
    AddressPaymentService service(rig.facade, [&next] { return "uuid-" + std::to_string(++next); });
    const Duration before = rig.loop->now();
    // The spaces around the address are deliberate input; the request checked below must carry it
    // without them.
    EXPECT_EQ(addressOutcome(rig, service.pay("  mipcBbFg9gMiCh81Kj8tqqdgoZub1ZJRfn ", BigInt(5000), "w-pay")),
              c.outcome);
    EXPECT_EQ(rig.requestTypes(), c.requests);
    // Exact equality works because the time is read from the rig's loop: a silent broadcast must
    // take 90 seconds, no more and no less.
    EXPECT_EQ(rig.loop->now() - before, c.waited);
    const ValueMap pay = rig.receivedOf("PayInvoice").at(0);
    EXPECT_EQ(coinText(pay, "walletId"), "w-pay");
    EXPECT_EQ(coinText(pay, "invoiceId"), "address-uuid-1");
    EXPECT_EQ(coinText(pay, "amount"), "5000");
    EXPECT_EQ(pay.find("addresses")->asList(), (ValueList{Value("mipcBbFg9gMiCh81Kj8tqqdgoZub1ZJRfn")}));
    // Rows that stop at the build sent no broadcast, so there would be no request to look at.
    if (c.requests.size() >= 2) {
      const ValueMap broadcast = rig.receivedOf("BroadcastDeferredPayment").at(0);
      EXPECT_EQ(coinText(broadcast, "walletId"), "w-pay");
      EXPECT_EQ(coinText(broadcast, "txid"), kTxid);
      EXPECT_EQ(coinText(broadcast, "requestId"), "uuid-2");
    }
    // Three requests mean a release took place. Its reason shows which text won: the error when
    // there is one, otherwise the network status.
    if (c.requests.size() == 3) {
      const ValueMap cancel = rig.receivedOf("CancelDeferredPayment").at(0);
      EXPECT_EQ(coinText(cancel, "walletId"), "w-pay");
      EXPECT_EQ(coinText(cancel, "txid"), kTxid);
      EXPECT_EQ(coinText(cancel, "reason"), c.releaseReason);
      EXPECT_EQ(coinText(cancel, "requestId"), "uuid-3");
    }
    // Rows without a line expect an empty console, so an unexpected print fails them too.
    EXPECT_EQ(rig.console.lines(), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }
}

// Each address is tried against its own and the other network. The rows also cover surrounding
// spaces, a last character changed so the checksum no longer fits, plain text and empty input.
TEST(AddressPaymentService, AddressBelongsToTheWalletsNetwork) {
  struct Case {
    const char* address;
    const char* network;
    std::optional<ErrorCode> problem;
  };
  const Case cases[] = {
      {"1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2", "main", std::nullopt},
      {"  1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2 ", "mainnet", std::nullopt},
      {"mipcBbFg9gMiCh81Kj8tqqdgoZub1ZJRfn", "test", std::nullopt},
      {"mipcBbFg9gMiCh81Kj8tqqdgoZub1ZJRfn", "regtest", std::nullopt},
      {"mipcBbFg9gMiCh81Kj8tqqdgoZub1ZJRfn", "main", ErrorCode::addressTestnet},
      {"1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2", "test", ErrorCode::addressMainnet},
      {"1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2", "regtest", ErrorCode::addressMainnet},
      {"1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN3", "main", ErrorCode::addressInvalid},
      {"not an address", "main", ErrorCode::addressInvalid},
      {"", "test", ErrorCode::addressInvalid},
  };
  for (const Case& c : cases) {
    // The address and network are added to the failure text because these rows have no name of
    // their own.
    EXPECT_EQ(AddressPaymentService::problemWith(c.address, c.network), c.problem) << c.address << " on " << c.network;
  }
}

}  // namespace address_payment_test
}  // namespace qm::app
