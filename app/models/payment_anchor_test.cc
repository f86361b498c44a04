#include "app/models/payment_anchor.h"

#include <gtest/gtest.h>

#include "app/models/record_rows_test_support.h"
#include "platform/db/database.h"

namespace qm::app {
namespace {

using testing::kZones;
using testing::RecordDb;
using testing::TzGuard;

const std::string kAnchorIdentity = std::string(64, 'a');

PaymentAnchorIssue anchorIssue(char keyDigit, std::string network, std::int64_t epoch = 0,
                               std::string identity = kAnchorIdentity) {
  return PaymentAnchorIssue{
      .anchorPublicKey = "02" + std::string(64, keyDigit),
      .anchorContextHex = "c0" + std::string(1, keyDigit) + network,
      .identityPublicKey = std::move(identity),
      .epoch = epoch,
      .walletId = "wallet-" + std::string(1, keyDigit),
      .networkType = std::move(network),
  };
}

DateTime anchorTime(int minutes) { return DateTime::utc(2024, 5, 1, 12, minutes, 0, 123, 456); }

class PaymentAnchorTest : public ::testing::Test {
 protected:
  RecordDb rig_{{PaymentAnchor::schema()}};

  PaymentAnchor publish(const PaymentAnchorIssue& issue, DateTime now) {
    return rig_.run(PaymentAnchorRows::publishCurrent(rig_.instance(), issue, now));
  }
  PaymentAnchor recordWallet(const PaymentAnchorIssue& issue, DateTime now) {
    return rig_.run(PaymentAnchorRows::recordWalletAnchor(rig_.instance(), issue, now));
  }
  std::vector<PaymentAnchor> all() {
    auto anchors = paymentAnchors(rig_.db());
    return anchors.findAll(anchors.query());
  }
  PaymentAnchor row(char keyDigit, const std::string& network) {
    auto r = PaymentAnchorQuery::rowOfKey(rig_.db(), "02" + std::string(64, keyDigit), network);
    if (!r) throw std::runtime_error("no row");
    return *r;
  }
};

TEST_F(PaymentAnchorTest, AKeyHasOneRowPerNetworkWhoeverRecordsItAgain) {
  const PaymentAnchor first = recordWallet(anchorIssue('b', "main"), anchorTime(0));
  PaymentAnchorIssue upper = anchorIssue('B', "main");
  upper.walletId = "wallet-moved";
  const PaymentAnchor again = recordWallet(upper, anchorTime(5));
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.anchorPublicKey, "02" + std::string(64, 'b'));
  EXPECT_EQ(again.walletId, "wallet-moved");
  EXPECT_EQ(again.createdAt, anchorTime(0));  // the row kept, not made again
  publish(anchorIssue('b', "main"), anchorTime(6));
  EXPECT_EQ(all().size(), 1u);

  recordWallet(anchorIssue('b', "test"), anchorTime(7));
  EXPECT_EQ(all().size(), 2u);
  EXPECT_EQ(PaymentAnchorQuery::anchorPublicKeyEqualToAnyNetworkType(rig_.db(), "02" + std::string(64, 'b')).count(), 2);

  // A row written straight through the collection replaces the row of its
  // key on its network (the unique index replaces).
  PaymentAnchor duplicate = row('b', "test");
  duplicate.id = db::kAutoIncrement;
  duplicate.walletId = "direct";
  rig_.db().writeTxnSync([&] { paymentAnchors(rig_.db()).put(duplicate); });
  EXPECT_EQ(all().size(), 2u);
  EXPECT_EQ(row('b', "test").walletId, "direct");
}

TEST_F(PaymentAnchorTest, PublishingRetiresTheOtherCurrentAnchorsOfThatNetworkOnly) {
  publish(anchorIssue('1', "main", 0), anchorTime(0));
  publish(anchorIssue('2', "test", 0), anchorTime(1));
  publish(anchorIssue('3', "main", 0, std::string(64, 'f')), anchorTime(2));  // another identity
  recordWallet(anchorIssue('4', "main", 0), anchorTime(3));
  const PaymentAnchor current = publish(anchorIssue('5', "main", 1), anchorTime(10));

  const PaymentAnchor retired = row('1', "main");
  EXPECT_FALSE(retired.isCurrent);
  EXPECT_EQ(retired.retiredAt, anchorTime(10));
  EXPECT_TRUE(row('2', "test").isCurrent);
  EXPECT_EQ(row('2', "test").retiredAt, std::nullopt);
  EXPECT_TRUE(row('3', "main").isCurrent);
  EXPECT_FALSE(row('4', "main").isCurrent);
  EXPECT_EQ(row('4', "main").retiredAt, std::nullopt);
  EXPECT_TRUE(current.isCurrent);
  EXPECT_EQ(current.createdAt, anchorTime(10));

  EXPECT_EQ(PaymentAnchorQuery::currentAnchor(rig_.db(), kAnchorIdentity, "main")->anchorPublicKey,
            "02" + std::string(64, '5'));
  EXPECT_EQ(PaymentAnchorQuery::currentAnchor(rig_.db(), kAnchorIdentity, "regtest"), std::nullopt);
  const auto wallets = PaymentAnchorQuery::walletAnchors(rig_.db(), kAnchorIdentity, "main");
  ASSERT_EQ(wallets.size(), 1u);
  EXPECT_EQ(wallets[0].anchorPublicKey, "02" + std::string(64, '4'));

  // Publishing the current key again retires nothing and keeps its row.
  const PaymentAnchor same = publish(anchorIssue('5', "main", 1), anchorTime(20));
  EXPECT_EQ(same.id, current.id);
  EXPECT_EQ(row('1', "main").retiredAt, anchorTime(10));
}

TEST_F(PaymentAnchorTest, EpochsContextsAndRetiredRecords) {
  EXPECT_EQ(PaymentAnchorQuery::latestEpoch(rig_.db(), kAnchorIdentity), -1);
  publish(anchorIssue('1', "main", 4), anchorTime(0));
  publish(anchorIssue('2', "main", 9), anchorTime(1));
  recordWallet(anchorIssue('3', "test", 2), anchorTime(2));
  EXPECT_EQ(PaymentAnchorQuery::latestEpoch(rig_.db(), kAnchorIdentity), 9);
  EXPECT_EQ(PaymentAnchorQuery::latestEpoch(rig_.db(), std::string(64, 'e')), -1);
  EXPECT_EQ(PaymentAnchorQuery::anchorContextOfKey(rig_.db(), "02" + std::string(64, '3')), "c03test");
  EXPECT_EQ(PaymentAnchorQuery::anchorContextOfKey(rig_.db(), "02" + std::string(64, '7')), std::nullopt);

  // A retired record leaves an existing row alone and makes a missing one
  // retired from the start.
  const PaymentAnchor kept = rig_.run(PaymentAnchorRows::recordRetired(rig_.instance(), anchorIssue('2', "main"), anchorTime(30)));
  EXPECT_TRUE(kept.isCurrent);
  EXPECT_EQ(row('2', "main"), kept);
  const PaymentAnchor made = rig_.run(PaymentAnchorRows::recordRetired(rig_.instance(), anchorIssue('6', "main"), anchorTime(31)));
  EXPECT_FALSE(made.isCurrent);
  EXPECT_EQ(made.createdAt, anchorTime(31));
  EXPECT_EQ(made.retiredAt, anchorTime(31));
}

TEST(PaymentAnchorRowsTest, TimesReadBackAsTheSameInstantInLocalTimeAndMissingFieldsReadTheirDefaults) {
  for (const char* zone : kZones) {
    TzGuard tz(zone);
    // A file written before isCurrent, createdAt and epoch existed.
    db::CollectionSchema older("PaymentAnchor",
                               {db::prop::text("anchorContextHex"), db::prop::text("anchorPublicKey"),
                                db::prop::text("identityPublicKey"), db::prop::text("networkType"),
                                db::prop::dateTime("retiredAt", true), db::prop::text("walletId")});
    RecordDb rig({older});
    db::Row raw = rig.db().collection("PaymentAnchor").newRow();
    raw.set("anchorPublicKey", "02" + std::string(64, 'd')).set("networkType", "main");
    rig.db().writeTxnSync([&] { rig.db().collection("PaymentAnchor").put(raw); });
    rig.reopen({PaymentAnchor::schema()});
    const PaymentAnchor read = *PaymentAnchorQuery::rowOfKey(rig.db(), "02" + std::string(64, 'd'), "main");
    EXPECT_FALSE(read.isCurrent) << zone;
    EXPECT_EQ(read.createdAt, DateTime()) << zone;
    EXPECT_FALSE(read.createdAt.isUtc()) << zone;
    EXPECT_EQ(read.epoch, std::numeric_limits<std::int64_t>::min()) << zone;
    EXPECT_EQ(read.retiredAt, std::nullopt) << zone;
    EXPECT_EQ(read.walletId, "") << zone;

    PaymentAnchor written = read;
    written.createdAt = DateTime::utc(2024, 10, 27, 1, 30, 0, 5, 7);
    written.retiredAt = DateTime::local(2024, 3, 31, 2, 30);
    rig.db().writeTxnSync([&] { paymentAnchors(rig.db()).put(written); });
    const PaymentAnchor back = *paymentAnchors(rig.db()).get(written.id);
    EXPECT_EQ(back.createdAt, written.createdAt) << zone;
    EXPECT_FALSE(back.createdAt.isUtc()) << zone;
    EXPECT_EQ(back.retiredAt, written.retiredAt) << zone;
    EXPECT_EQ(back.createdAt.toLocal().hour(), written.createdAt.toLocal().hour()) << zone;
  }
}

TEST(PaymentAnchorRowsTest, AnUnknownPropertyNumberIsRefused) {
  EXPECT_EQ(PaymentAnchor::schema().property(8).name, "walletId");
  try {
    PaymentAnchor::schema().property(9);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Unknown property with id 9"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace qm::app
