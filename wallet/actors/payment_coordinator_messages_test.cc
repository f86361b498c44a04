/*
 * Checks the pay request's choice between output specifications and the plain amount, and the
 * reply's correlation id, metadata and failed form. The messages are built directly and inspected,
 * with no coordinator or event loop involved.
 */
#include "wallet/actors/payment_coordinator_messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qm::wallet {
namespace payment_messages_test_detail {

TEST(PaymentCoordinatorMessagesTest, OutputSpecsReplaceAddressesAndAmount) {
  struct Case {
    std::string name;
    std::optional<std::vector<OutputSpecPtr>> specs;
    std::int64_t effective;
    bool usesSpecs;
  };
  // The plain amount is 100 in each case, so the expected number tells which source was used: an
  // absent and an empty list both leave 100, while two specs give 30 + 12 = 42.
  const std::vector<Case> cases = {
      {"no specs", std::nullopt, 100, false},
      {"empty specs", std::vector<OutputSpecPtr>{}, 100, false},
      {"two specs",
       std::vector<OutputSpecPtr>{std::make_shared<P2PKHOutputSpec>("a", BigInt(30)),
                                  std::make_shared<P2PKHOutputSpec>("b", BigInt(12))},
       42, true},
  };
  for (const auto& c : cases) {
    const PayInvoiceMessage message({.walletId = "w", .invoiceId = "inv", .addresses = {"x"}, .amount = 100,
                                     .outputSpecs = c.specs});
    EXPECT_EQ(message.effectiveAmount(), BigInt(c.effective)) << c.name;
    EXPECT_EQ(message.usesOutputSpecs(), c.usesSpecs) << c.name;
  }
}

TEST(PaymentCoordinatorMessagesTest, ReplyCorrelationMetadataAndFailureForm) {
  const BEEFPaymentResponse ok({.invoiceId = "inv-1", .beef = {1, 2}, .txid = "ab", .amount = 5,
                                .ancestorCount = 3, .success = true});
  EXPECT_EQ(ok.correlationId(), "beef-payment-response-inv-1");
  const ValueMap metadata = ok.metadataMap();
  // Compares the keys as a list, so a change in the order they are set fails here too, not just a
  // missing key.
  EXPECT_EQ(metadata.keys(), (std::vector<std::string>{"invoiceId", "success", "txid", "ancestorCount"}));
  EXPECT_EQ(*metadata.find("ancestorCount"), Value(std::int64_t{3}));
  EXPECT_EQ(*metadata.find("success"), Value(true));

  const auto failed = BEEFPaymentResponse::failure("inv-2", "No way", OlvaneErrorCode::coinsInUse);
  EXPECT_FALSE(failed->success);
  EXPECT_TRUE(failed->beef.empty());
  EXPECT_EQ(failed->txid, "");
  EXPECT_EQ(failed->amount, BigInt(0));
  EXPECT_EQ(failed->error, "No way");
  EXPECT_EQ(failed->errorCode, OlvaneErrorCode::coinsInUse);
  EXPECT_EQ(failed->correlationId(), "beef-payment-response-inv-2");
  // The empty txid still prints its label, which leaves "txid: ," ahead of the error text.
  EXPECT_EQ(failed->toString(), "BEEFPaymentResponse(inv-2, success: false, txid: , error: No way)");
}

}  // namespace payment_messages_test_detail
}  // namespace qm::wallet
