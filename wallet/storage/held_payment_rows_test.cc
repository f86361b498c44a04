// The rows of held payments and parked receives: DeferredPaymentEntity and
// PendingReceiveEntity, their mappings and their indexes in a database.

#include <gtest/gtest.h>

#include <functional>

#include "platform/log/errors.h"
#include "wallet/model/model_test_support.h"
#include "wallet/storage/deferred_payment_entity.h"
#include "wallet/storage/pending_receive_entity.h"
#include "wallet/storage/storage_json_test_support.h"

namespace qm::wallet {
namespace {

using testing::at;

DeferredPayment payment(std::string walletId = "w1", std::string txid = std::string(64, 'd')) {
  DeferredPayment p;
  p.walletId = std::move(walletId);
  p.txid = std::move(txid);
  p.invoiceId = "inv-1";
  p.purpose = "rent";
  p.recipientAddresses = {"1Payee", "1Other"};
  p.amount = 1500;
  p.fee = 226;
  p.heldInputs = {{std::string(64, 'a') + ":0", 1000}, {std::string(64, 'b') + ":3", 726}};
  p.state = DeferredPaymentState::seen;
  p.lastNetworkStatus = "SEEN_ON_NETWORK";
  p.lastNetworkStatusSource = "arc";
  p.lastCheckedAt = at(1700000100);
  p.competingTxids = {std::string(64, 'e')};
  p.createdAt = at(1700000000);
  p.updatedAt = at(1700000200);
  p.inferred = true;
  p.deadline = at(1700003600);
  return p;
}

PendingReceive receive(std::string walletId = "w1", std::string txid = std::string(64, 'r'),
                       std::int64_t neededHeight = 800000) {
  PendingReceive r;
  r.walletId = std::move(walletId);
  r.txid = std::move(txid);
  r.beefHex = "0100beef";
  r.fromCounterparty = "02" + std::string(64, 'c');
  r.invoiceId = "inv-2";
  r.memo = "thanks";
  r.neededHeight = neededHeight;
  r.createdAt = at(1700000000);
  r.updatedAt = at(1700000000);
  return r;
}

TEST(DeferredPaymentEntity, MapsEveryFieldAndReadsItsFallbacks) {
  const DeferredPayment p = payment();
  DeferredPaymentEntity e = DeferredPaymentEntity::fromDomain(p);
  EXPECT_EQ(e.id, db::kAutoIncrement);
  EXPECT_EQ(e.amount, "1500");
  EXPECT_EQ(e.fee, "226");
  EXPECT_EQ(e.state, "seen");
  EXPECT_EQ(e.heldInputsJson,
            R"([{"utxoKey":")" + std::string(64, 'a') + R"(:0","satoshis":"1000"},{"utxoKey":")" +
                std::string(64, 'b') + R"(:3","satoshis":"726"}])");
  EXPECT_EQ(e.toDomain(), p);

  struct Case {
    const char* name;
    std::function<void(DeferredPaymentEntity&)> change;
    std::function<void(const DeferredPayment&)> check;
  };
  const Case cases[] = {
      {"an amount that is no number reads 0", [](DeferredPaymentEntity& r) { r.amount = "abc"; },
       [](const DeferredPayment& d) {
         EXPECT_EQ(d.amount, BigInt(0));
         EXPECT_EQ(d.fee, BigInt(226));
       }},
      {"an empty fee reads 0", [](DeferredPaymentEntity& r) { r.fee = ""; },
       [](const DeferredPayment& d) { EXPECT_EQ(d.fee, BigInt(0)); }},
      {"no held inputs as []", [](DeferredPaymentEntity& r) { r.heldInputsJson = "[]"; },
       [](const DeferredPayment& d) { EXPECT_TRUE(d.heldInputs.empty()); }},
      {"no held inputs as empty text", [](DeferredPaymentEntity& r) { r.heldInputsJson = ""; },
       [](const DeferredPayment& d) { EXPECT_TRUE(d.heldInputs.empty()); }},
      {"held inputs that are no list", [](DeferredPaymentEntity& r) { r.heldInputsJson = R"({"utxoKey":"a:0"})"; },
       [](const DeferredPayment& d) { EXPECT_TRUE(d.heldInputs.empty()); }},
      {"a held input that is no object is skipped",
       [](DeferredPaymentEntity& r) { r.heldInputsJson = R"([1,{"utxoKey":"a:0","satoshis":"x"}])"; },
       [](const DeferredPayment& d) {
         ASSERT_EQ(d.heldInputs.size(), 1u);
         EXPECT_EQ(d.heldInputs[0].utxoKey, "a:0");
         EXPECT_EQ(d.heldInputs[0].satoshis, BigInt(0));
       }},
      {"a paused state reads outstanding", [](DeferredPaymentEntity& r) { r.state = "paused"; },
       [](const DeferredPayment& d) { EXPECT_EQ(d.state, DeferredPaymentState::outstanding); }},
      {"no deadline reads none", [](DeferredPaymentEntity& r) { r.deadline.reset(); },
       [](const DeferredPayment& d) { EXPECT_EQ(d.deadline, std::nullopt); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeferredPaymentEntity r = DeferredPaymentEntity::fromDomain(p);
    c.change(r);
    c.check(r.toDomain());
  }

  e.heldInputsJson = "[{";
  EXPECT_THROW(e.toDomain(), FormatError);
}

TEST(DeferredPaymentEntity, ListsAreCopies) {
  DeferredPayment p = payment();
  DeferredPaymentEntity e = DeferredPaymentEntity::fromDomain(p);
  p.recipientAddresses.push_back("1Late");
  p.competingTxids.clear();
  EXPECT_EQ(e.recipientAddresses, (std::vector<std::string>{"1Payee", "1Other"}));
  EXPECT_EQ(e.competingTxids, (std::vector<std::string>{std::string(64, 'e')}));
  DeferredPayment back = e.toDomain();
  back.recipientAddresses.clear();
  EXPECT_EQ(e.recipientAddresses.size(), 2u);
}

TEST(PendingReceiveEntity, WaitingFollowsTheResolution) {
  PendingReceive waiting = receive();
  PendingReceiveEntity e = PendingReceiveEntity::fromDomain(waiting);
  EXPECT_TRUE(e.waiting);
  EXPECT_EQ(e.id, db::kAutoIncrement);
  EXPECT_EQ(e.toDomain(), waiting);

  PendingReceive resolved = waiting.copyWith({.resolvedAt = at(1700000500), .resolution = "recorded"});
  PendingReceiveEntity r = PendingReceiveEntity::fromDomain(resolved);
  EXPECT_FALSE(r.waiting);
  EXPECT_EQ(r.toDomain(), resolved);
}

TEST(HeldPaymentRowsDb, PairsOfWalletAndTxidReplaceOnlyTheirOwnRow) {
  testing::TempDatabase db({DeferredPaymentEntity::schema(), PendingReceiveEntity::schema()});
  auto payments = deferredPaymentEntitys(*db);
  auto receives = pendingReceiveEntitys(*db);

  DeferredPaymentEntity first = DeferredPaymentEntity::fromDomain(payment("w1"));
  DeferredPaymentEntity otherWallet = DeferredPaymentEntity::fromDomain(payment("w2"));
  DeferredPaymentEntity otherTxid = DeferredPaymentEntity::fromDomain(payment("w1", std::string(64, 'f')));
  payments.put(first);
  payments.put(otherWallet);
  payments.put(otherTxid);
  DeferredPaymentEntity second = DeferredPaymentEntity::fromDomain(
      payment("w1").copyWith(DeferredPaymentState::mined, at(1700000900)));
  payments.put(second);  // a new id: the clash deletes the first row
  EXPECT_EQ(payments.count(), 3);
  EXPECT_FALSE(payments.get(first.id));
  EXPECT_TRUE(payments.get(otherWallet.id));
  EXPECT_TRUE(payments.get(otherTxid.id));
  EXPECT_EQ(DeferredPaymentEntity::getByWalletIdTxid(payments, "w1", std::string(64, 'd'))->state, "mined");
  // Written under the stored row's id, an update keeps it.
  DeferredPaymentEntity third = DeferredPaymentEntity::fromDomain(payment("w1"));
  third.id = second.id;
  payments.put(third);
  EXPECT_EQ(DeferredPaymentEntity::getByWalletIdTxid(payments, "w1", std::string(64, 'd'))->id, second.id);
  EXPECT_EQ(payments.count(), 3);

  PendingReceiveEntity r1 = PendingReceiveEntity::fromDomain(receive("w1"));
  PendingReceiveEntity r2 = PendingReceiveEntity::fromDomain(receive("w2"));
  receives.put(r1);
  receives.put(r2);
  PendingReceiveEntity again = PendingReceiveEntity::fromDomain(receive("w1").copyWith({.resolution = "later"}));
  receives.put(again);
  EXPECT_EQ(receives.count(), 2);
  EXPECT_FALSE(receives.get(r1.id));
  EXPECT_EQ(PendingReceiveEntity::getByWalletIdTxid(receives, "w1", std::string(64, 'r'))->resolution, "later");
  EXPECT_EQ(PendingReceiveEntity::getByWalletIdTxid(receives, "w2", std::string(64, 'r'))->id, r2.id);
  EXPECT_EQ(PendingReceiveEntity::walletIdEqualToAnyTxid(receives, "w1").count(), 1);
  EXPECT_EQ(DeferredPaymentEntity::walletIdEqualToAnyTxid(payments, "w1").count(), 2);
}

TEST(HeldPaymentRowsDb, RoundTripsWithTimesInLocalAndTheDeadlineInUtc) {
  for (const char* zone : testing::kZones) {
    SCOPED_TRACE(zone);
    testing::TzGuard tz(zone);
    testing::TempDatabase db({DeferredPaymentEntity::schema(), PendingReceiveEntity::schema()});
    auto payments = deferredPaymentEntitys(*db);
    auto receives = pendingReceiveEntitys(*db);

    const DeferredPayment p = payment();
    DeferredPaymentEntity e = DeferredPaymentEntity::fromDomain(p);
    payments.put(e);
    DeferredPaymentEntity stored = *payments.get(e.id);
    EXPECT_EQ(stored, e);
    EXPECT_FALSE(stored.createdAt.isUtc());
    DeferredPayment back = stored.toDomain();
    EXPECT_EQ(back, p);
    ASSERT_TRUE(back.deadline);
    EXPECT_TRUE(back.deadline->isUtc());
    EXPECT_EQ(back.deadline->hour(), 23);  // 2023-11-14T23:13:20Z
    EXPECT_FALSE(back.createdAt.isUtc());

    DeferredPayment none = payment("w1", std::string(64, '9'));
    none.deadline.reset();
    none.heldInputs.clear();
    DeferredPaymentEntity n = DeferredPaymentEntity::fromDomain(none);
    EXPECT_EQ(n.heldInputsJson, "[]");
    payments.put(n);
    EXPECT_EQ(payments.get(n.id)->toDomain(), none);

    PendingReceiveEntity r = PendingReceiveEntity::fromDomain(receive());
    receives.put(r);
    EXPECT_EQ(receives.get(r.id)->toDomain(), receive());
  }
}

TEST(HeldPaymentRowsDb, PaymentQueriesByStateAndDeadline) {
  testing::TempDatabase db({DeferredPaymentEntity::schema()});
  auto payments = deferredPaymentEntitys(*db);
  auto put = [&](const std::string& walletId, char txid, DeferredPaymentState state, std::int64_t created,
                 std::optional<DateTime> deadline) {
    DeferredPayment p = payment(walletId, std::string(64, txid));
    p.state = state;
    p.createdAt = at(created);
    p.deadline = deadline;
    DeferredPaymentEntity e = DeferredPaymentEntity::fromDomain(p);
    payments.put(e);
  };
  put("w1", '3', DeferredPaymentState::reclaimed, 1700000300, std::nullopt);
  put("w1", '1', DeferredPaymentState::reclaimed, 1700000100, at(1700000500));
  put("w1", '2', DeferredPaymentState::outstanding, 1700000200, at(1700000600));
  put("w2", '4', DeferredPaymentState::reclaimed, 1700000100, at(1700000400));
  auto txids = [](const std::vector<db::DbValue>& values) {
    std::string out;
    for (const auto& v : values) out += v.asText().substr(0, 1);
    return out;
  };
  EXPECT_EQ(txids(DeferredPaymentEntity::walletIdStateEqualToAnyCreatedAt(payments, "w1", "reclaimed")
                      .findProperty("txid")),
            "13");
  EXPECT_EQ(txids(DeferredPaymentEntity::walletIdStateEqualToAnyCreatedAt(payments, "w1", "reclaimed")
                      .descending()
                      .findProperty("txid")),
            "31");
  EXPECT_EQ(txids(DeferredPaymentEntity::walletIdStateEqualToCreatedAtBetween(payments, "w1", "reclaimed",
                                                                                at(1700000100), at(1700000200))
                      .findProperty("txid")),
            "1");
  EXPECT_EQ(txids(DeferredPaymentEntity::deadlineAtOrBefore(payments, at(1700000500)).sortBy("deadline")
                      .findProperty("txid")),
            "41");
}

TEST(HeldPaymentRowsDb, WaitingReceivesByHeightAndPage) {
  testing::TempDatabase db({PendingReceiveEntity::schema()});
  auto receives = pendingReceiveEntitys(*db);
  auto put = [&](char txid, std::int64_t height, std::int64_t created, bool resolved) {
    PendingReceive r = receive("w1", std::string(64, txid), height);
    r.createdAt = at(created);
    if (resolved) r.resolvedAt = at(created + 10);
    PendingReceiveEntity e = PendingReceiveEntity::fromDomain(r);
    receives.put(e);
  };
  put('b', 800000, 1700000000, false);
  put('a', 800000, 1700000000, false);
  put('c', 799000, 1699999999, false);
  put('d', 700000, 1699999000, true);
  put('e', 800001, 1690000000, false);
  auto txids = [&](const db::Query& q) {
    std::string out;
    for (const auto& e : receives.findAll(q)) out += e.txid.substr(0, 1);
    return out;
  };
  EXPECT_EQ(txids(PendingReceiveEntity::waitingUpToHeight(receives, 800000)), "cab");
  EXPECT_EQ(txids(PendingReceiveEntity::waitingUpToHeight(receives, 799999)), "c");
  EXPECT_EQ(txids(PendingReceiveEntity::waitingUpToHeight(receives, 800000, PendingReceiveEntity::Cursor{
                                                                                at(1700000000), std::string(64, 'a')})),
            "b");
  EXPECT_EQ(txids(PendingReceiveEntity::waitingUpToHeight(receives, 800000, PendingReceiveEntity::Cursor{
                                                                                at(1699999999), std::string(64, 'c')})),
            "ab");
  EXPECT_EQ(txids(PendingReceiveEntity::waitingUpToHeight(receives, 800000, PendingReceiveEntity::Cursor{
                                                                                at(1700000000), std::string(64, 'b')})),
            "");
}

TEST(HeldPaymentRowsDb, RowsOfAnOlderFileReadTheDefaults) {
  testing::TempDatabase db({testing::withoutProperty(DeferredPaymentEntity::schema(), "competingTxids"),
                            testing::withoutProperty(PendingReceiveEntity::schema(), "fromCounterparty")});
  // Rows as a writer that did not know the property wrote them.
  auto writeOld = [&](const std::string& collection) {
    db::RowCollection old = db->collection(collection);
    db::Row row = old.newRow();
    for (const auto& p : old.schema().properties()) {
      if (!p.optional) row.set(p.name, p.readDefault());
    }
    row.set("walletId", "w1").set("txid", "t1");
    return old.put(row);
  };
  std::int64_t paymentId = writeOld("DeferredPaymentEntity");
  std::int64_t receiveId = writeOld("PendingReceiveEntity");
  db.reopen({DeferredPaymentEntity::schema(), PendingReceiveEntity::schema()});

  DeferredPaymentEntity p = *deferredPaymentEntitys(*db).get(paymentId);
  EXPECT_TRUE(p.competingTxids.empty());
  EXPECT_EQ(p.walletId, "w1");
  DeferredPayment d = p.toDomain();
  EXPECT_EQ(d.state, DeferredPaymentState::outstanding);
  EXPECT_EQ(d.amount, BigInt(0));
  EXPECT_TRUE(d.heldInputs.empty());

  PendingReceiveEntity r = *pendingReceiveEntitys(*db).get(receiveId);
  EXPECT_EQ(r.fromCounterparty, "");
  EXPECT_EQ(r.txid, "t1");
}

}  // namespace
}  // namespace qm::wallet
