/*
 * Pins the ids, metadata and derived values of invoice detail replies and wallet manager failures,
 * building each message directly with no actor running.
 */
#include "wallet/core/invoice_check_messages.h"

#include <gtest/gtest.h>

#include "wallet/core/wallet_manager_messages.h"

namespace qm::wallet {
namespace {

TEST(InvoiceCheckMessagesTest, DetailsCarryTheirIdAndEffectiveAmount) {
  const InvoiceDetailsResponse plain(InvoiceDetailsFields{.invoiceId = "inv-1", .amount = 700, .success = true});
  EXPECT_EQ(plain.correlationId(), "invoice-details-inv-1");
  EXPECT_EQ(plain.metadataMap().find("invoiceId")->asText(), "inv-1");
  EXPECT_TRUE(plain.found());
  EXPECT_EQ(plain.effectiveAmount(), BigInt(700));

  const std::vector<OutputSpecPtr> outputs{std::make_shared<P2PKHOutputSpec>("addr-1", BigInt(300)),
                                           std::make_shared<P2PKHOutputSpec>("addr-2", BigInt(450))};
  // The amount of 1 differs from the outputs' 300 + 450 = 750, so the sum check fails if amount is
  // returned or added in. success keeps its default of false, which alone makes found() false; the
  // error text plays no part.
  const InvoiceDetailsResponse split(
      InvoiceDetailsFields{.invoiceId = "inv-2", .amount = 1, .outputs = outputs, .error = "Invoice not found"});
  EXPECT_FALSE(split.found());
  EXPECT_EQ(split.effectiveAmount(), BigInt(750));
}

TEST(WalletManagerMessagesTest, FailureIdsAndTextWithAndWithoutWallet) {
  const WalletManagerFailure withWallet(
      WalletManagerFailureFields{.walletId = "w1", .request = "WalletCommandMessage", .error = "Wallet not found"});
  EXPECT_EQ(withWallet.correlationId(), "wallet-manager-failure-w1");
  EXPECT_EQ(withWallet.toString(), "WalletManagerFailure(WalletCommandMessage, w1: Wallet not found)");
  EXPECT_EQ(withWallet.metadataMap().size(), 2u);

  // With no walletId, a "-" takes its place in the id, hence the two dashes at the end; the text
  // drops the wallet part and the metadata holds the request alone.
  const WalletManagerFailure without(WalletManagerFailureFields{.request = "preload", .error = "boom"});
  EXPECT_EQ(without.correlationId(), "wallet-manager-failure--");
  EXPECT_EQ(without.toString(), "WalletManagerFailure(preload: boom)");
  EXPECT_EQ(without.metadataMap().size(), 1u);
  EXPECT_EQ(without.metadataMap().find("request")->asText(), "preload");
}

}  // namespace
}  // namespace qm::wallet
