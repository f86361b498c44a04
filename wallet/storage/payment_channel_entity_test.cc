/*
 * Checks the conversion between a stored channel row and the wallet's channel in both directions,
 * without opening a database. Each test starts from the filled fixture row, changes at most a few
 * fields and converts it, so a failure points at the changed field.
 */
#include "wallet/storage/payment_channel_entity.h"

#include <gtest/gtest.h>

#include "platform/log/errors.h"
#include "wallet/storage/storage_json_test_support.h"

namespace qm::wallet {
namespace {

// The literal amounts show that the decimal texts of the row become numbers.
TEST(PaymentChannelEntityTest, AChannelRoundTripsThroughItsRow) {
  PaymentChannelEntity row = testing::fullChannelRow();
  PaymentChannel channel = row.toPaymentChannel();
  EXPECT_EQ(channel.role(), PaymentChannelRole::server);
  EXPECT_EQ(channel.state(), PaymentChannelState::open);
  EXPECT_EQ(channel.fundingAmountSats(), 100000);
  EXPECT_EQ(channel.clientBalanceSats(), 90000);
  EXPECT_EQ(channel.serverBalanceSats(), 10000);
  EXPECT_EQ(channel.fundingOutputIndex(), 0);
  EXPECT_EQ(channel.fundingAncestorTxids(), row.fundingAncestorTxids);
  EXPECT_TRUE(channel.hasFundingMerkleProof());

  PaymentChannelEntity again = PaymentChannelEntity::fromPaymentChannel(channel);
  EXPECT_EQ(again.id, db::kAutoIncrement);
  // The converted row carries no id, so the fixture's id is put in before the comparison of whole
  // rows, which includes the id.
  again.id = row.id;
  EXPECT_EQ(again, row);
}

TEST(PaymentChannelEntityTest, UnknownNamesFallBackAndAnEmptyServerKeyIsNone) {
  struct Case {
    const char* name;
    std::string role;
    std::string state;
    PaymentChannelRole expectedRole;
    PaymentChannelState expectedState;
  };
  const Case cases[] = {
      {"exact names", "server", "closing", PaymentChannelRole::server, PaymentChannelState::closing},
      {"upper case", "SERVER", "OPEN", PaymentChannelRole::client, PaymentChannelState::negotiating},
      {"empty texts", "", "", PaymentChannelRole::client, PaymentChannelState::negotiating},
      {"unknown texts", "payee", "settled", PaymentChannelRole::client, PaymentChannelState::negotiating},
  };
  for (const auto& c : cases) {
    // The fixture row is server and open, so client and negotiating can only come from the
    // fallback.
    PaymentChannelEntity row = testing::fullChannelRow();
    row.role = c.role;
    row.state = c.state;
    PaymentChannel channel = row.toPaymentChannel();
    EXPECT_EQ(channel.role(), c.expectedRole) << c.name;
    EXPECT_EQ(channel.state(), c.expectedState) << c.name;
  }

  PaymentChannelEntity row = testing::fullChannelRow();
  // An empty key text must read as no key, not as a key that is present and empty.
  row.serverPubKeyHex = "";
  EXPECT_FALSE(row.toPaymentChannel().serverPubKeyHex().has_value());
  row.fundingAncestorTxids = {};
  EXPECT_TRUE(row.toPaymentChannel().fundingAncestorTxids().empty());
}

TEST(PaymentChannelEntityTest, AnAmountThatIsNotDecimalFailsTheRead) {
  // A lenient parser could take 1e5 as 100000 or stop after the 12 of "12 sats"; both must fail
  // instead.
  for (const char* amount : {"", "1e5", "-", "12 sats"}) {
    PaymentChannelEntity a = testing::fullChannelRow();
    // One row for each amount field, so the other two stay valid and the throw belongs to the
    // field under test.
    a.fundingAmountSats = amount;
    EXPECT_THROW(a.toPaymentChannel(), FormatError) << amount;
    PaymentChannelEntity b = testing::fullChannelRow();
    b.clientBalanceSats = amount;
    EXPECT_THROW(b.toPaymentChannel(), FormatError) << amount;
    PaymentChannelEntity c = testing::fullChannelRow();
    c.serverBalanceSats = amount;
    EXPECT_THROW(c.toPaymentChannel(), FormatError) << amount;
  }
}

}  // namespace
}  // namespace qm::wallet
