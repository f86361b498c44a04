#include "app/models/payment_request.h"

#include <gtest/gtest.h>

#include "app/models/app_db_test_support.h"
#include "app/models/db_schemas.h"
#include "platform/db/db_errors.h"
#include "platform/log/errors.h"

namespace qm::app::testing {
namespace {

const DateTime kCreated = DateTime::utc(2025, 6, 1, 9, 0);
const DateTime kExpires = DateTime::utc(2025, 6, 2, 9, 0);

PaymentRequest requestOf(const std::string& ref, const std::string& walletId) {
  PaymentRequest r;
  r.ref = ref;
  r.walletId = walletId;
  r.createdAt = kCreated;
  r.expiresAt = kExpires;
  r.link = "quillmoor://pay?ref=" + ref;
  return r;
}

TEST(PaymentRequest, NewRequestDefaults) {
  PaymentRequest r;
  EXPECT_EQ(r.id, db::kAutoIncrement);
  EXPECT_EQ(r.status, "open");
  EXPECT_EQ(r.requestStatus(), PaymentRequestStatus::open);
  EXPECT_EQ(r.paidSats, 0);
  EXPECT_TRUE(r.paidTxids.empty());
  EXPECT_TRUE(r.paidWalletIds.empty());
  EXPECT_FALSE(r.cancelledAt);
  EXPECT_FALSE(r.paidAt);
  EXPECT_FALSE(r.amountSats);
  EXPECT_FALSE(r.clientRequestId);
  EXPECT_EQ(wallet::enumText(PaymentRequestStatus::expired), "PaymentRequestStatus.expired");
}

TEST(PaymentRequest, StatusFallsBackToOpen) {
  struct Case {
    const char* stored;
    PaymentRequestStatus expected;
  };
  const Case cases[] = {
      {"open", PaymentRequestStatus::open},       {"paid", PaymentRequestStatus::paid},
      {"expired", PaymentRequestStatus::expired}, {"cancelled", PaymentRequestStatus::cancelled},
      {"Paid", PaymentRequestStatus::open},       {"PAID", PaymentRequestStatus::open},
      {"", PaymentRequestStatus::open},           {"canceled", PaymentRequestStatus::open},
  };
  AppDbFixture f;
  auto database = f.open("ardentil_config", configSchemas());
  int n = 0;
  for (const auto& c : cases) {
    PaymentRequest r = requestOf("REF" + std::to_string(n++), "w");
    r.status = c.stored;
    paymentRequests(*database).put(r);
    EXPECT_EQ(paymentRequests(*database).get(r.id)->requestStatus(), c.expected) << "\"" << c.stored << "\"";
  }
}

TEST(PaymentRequest, PaidLate) {
  auto at = [](int h, int m, int us = 0) { return DateTime::utc(2025, 6, 1, h, m, 0, 0, us); };
  struct Case {
    const char* name;
    const char* status;
    std::optional<DateTime> paidAt;
    std::optional<DateTime> cancelledAt;
    DateTime expiresAt;
    bool late;
  };
  const Case cases[] = {
      {"paid exactly at expiry", "paid", at(12, 0), std::nullopt, at(12, 0), false},
      {"paid one microsecond after expiry", "paid", at(12, 0, 1), std::nullopt, at(12, 0), true},
      {"paid before expiry", "paid", at(11, 0), std::nullopt, at(12, 0), false},
      {"cancelled 10:00, paid 10:05", "paid", at(10, 5), at(10, 0), at(12, 0), true},
      {"paid 09:55, cancelled after", "paid", at(9, 55), at(10, 0), at(12, 0), false},
      {"paid at the cancel instant", "paid", at(10, 0), at(10, 0), at(12, 0), false},
      {"paid without paidAt", "paid", std::nullopt, at(10, 0), at(9, 0), false},
      {"expired", "expired", at(13, 0), std::nullopt, at(12, 0), false},
      {"cancelled", "cancelled", at(13, 0), at(10, 0), at(12, 0), false},
      {"open", "open", at(13, 0), std::nullopt, at(12, 0), false},
      {"paid spelled otherwise", "Paid", at(13, 0), std::nullopt, at(12, 0), false},
  };
  for (const auto& c : cases) {
    PaymentRequest r = requestOf("R", "w");
    r.status = c.status;
    r.paidAt = c.paidAt;
    r.cancelledAt = c.cancelledAt;
    r.expiresAt = c.expiresAt;
    EXPECT_EQ(r.paidLate(), c.late) << c.name;
  }
}

TEST(PaymentRequest, OtherWalletIds) {
  struct Case {
    const char* name;
    std::vector<std::string> paidWalletIds;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"none paid", {}, {}},
      {"all to its own wallet", {"own", "own"}, {}},
      {"two into the same other wallet", {"x", "own", "x"}, {"x"}},
      {"order of first appearance", {"y", "x", "own", "y", "z"}, {"y", "x", "z"}},
  };
  for (const auto& c : cases) {
    PaymentRequest r = requestOf("R", "own");
    r.paidWalletIds = c.paidWalletIds;
    EXPECT_EQ(r.otherWalletIds(), c.expected) << c.name;
  }
}

TEST(PaymentRequest, RoundTripsEveryField) {
  for (const char* zone : kAppTestZones) {
    AppTzGuard tz(zone);
    AppDbFixture f;
    auto database = f.open("ardentil_config", configSchemas());
    PaymentRequest full = requestOf("ABCD2345", "w1");
    full.clientId = "client";
    full.clientName = "Agent Smith";
    full.clientRequestId = "req-1";
    full.amountSats = 1500;
    full.note = "coffee ☕";
    full.status = "paid";
    full.cancelledAt = DateTime::utc(2025, 6, 1, 10, 0, 0, 0, 1);
    full.paidTxids = {"t1", "t2"};
    full.paidWalletIds = {"w1", "w9"};
    full.paidSats = 1600;
    full.paidAt = DateTime::utc(2025, 6, 1, 10, 5);
    PaymentRequest bare = requestOf("ZZZZ0000", "w1");
    for (PaymentRequest* r : {&full, &bare}) {
      paymentRequests(*database).put(*r);
      auto read = paymentRequests(*database).get(r->id);
      ASSERT_TRUE(read) << r->ref;
      EXPECT_EQ(*read, *r) << r->ref << " " << zone;
      EXPECT_FALSE(read->createdAt.isUtc()) << r->ref;
      EXPECT_EQ(read->createdAt.hour(), kCreated.toLocal().hour()) << zone;
    }
    EXPECT_TRUE(paymentRequests(*database).get(full.id)->paidLate());
  }
}

TEST(PaymentRequest, DuplicateRefIsRefusedAndTheStoredRowKept) {
  AppDbFixture f;
  auto database = f.open("ardentil_config", configSchemas());
  auto requests = paymentRequests(*database);
  PaymentRequest first = requestOf("SAMEREF1", "w1");
  first.amountSats = 100;
  requests.put(first);
  PaymentRequest second = requestOf("SAMEREF1", "w2");
  second.amountSats = 999;
  EXPECT_THROW(requests.put(second), db::UniqueViolationError);
  EXPECT_EQ(second.id, db::kAutoIncrement);
  EXPECT_EQ(requests.count(), 1);
  EXPECT_EQ(*requests.findFirst(PaymentRequest::whereRefEqualTo(*database, "SAMEREF1")), first);
  // The reference compares exactly.
  EXPECT_FALSE(requests.findFirst(PaymentRequest::whereRefEqualTo(*database, "sameref1")));
}

TEST(PaymentRequest, ClientRequestIdsArePerWallet) {
  AppDbFixture f;
  auto database = f.open("ardentil_config", configSchemas());
  auto requests = paymentRequests(*database);
  PaymentRequest a = requestOf("AAAA0001", "w1");
  a.clientRequestId = "same";
  PaymentRequest b = requestOf("BBBB0002", "w2");
  b.clientRequestId = "same";
  requests.put(a);
  requests.put(b);
  EXPECT_EQ(requests.count(), 2);
  EXPECT_EQ(PaymentRequest::findByClientRequestId(*database, "same", "w1"), a);
  EXPECT_EQ(PaymentRequest::findByClientRequestId(*database, "same", "w2"), b);
  EXPECT_EQ(PaymentRequest::findByClientRequestId(*database, "same", "w3"), std::nullopt);
  EXPECT_EQ(PaymentRequest::findByClientRequestId(*database, "other", "w1"), std::nullopt);
}

TEST(PaymentRequest, ListsNewestFirst) {
  AppDbFixture f;
  auto database = f.open("ardentil_config", configSchemas());
  auto requests = paymentRequests(*database);
  struct Row {
    const char* ref;
    const char* wallet;
    int day;
  };
  for (const Row& r : {Row{"R1", "w1", 3}, Row{"R2", "w2", 5}, Row{"R3", "w1", 4}, Row{"R4", "w1", 1}}) {
    PaymentRequest p = requestOf(r.ref, r.wallet);
    p.createdAt = DateTime::utc(2025, 6, r.day);
    requests.put(p);
  }
  auto refs = [&](db::Query q) {
    std::vector<std::string> out;
    for (const auto& p : requests.findAll(PaymentRequest::sortByCreatedAtDesc(q))) out.push_back(p.ref);
    return out;
  };
  EXPECT_EQ(refs(requests.query()), (std::vector<std::string>{"R2", "R3", "R1", "R4"}));
  EXPECT_EQ(refs(PaymentRequest::whereWalletIdEqualTo(*database, "w1")), (std::vector<std::string>{"R3", "R1", "R4"}));
}

TEST(PaymentRequest, RequiredTextsMustBeSet) {
  AppDbFixture f;
  auto database = f.open("ardentil_config", configSchemas());
  struct Case {
    const char* name;
    void (*clear)(PaymentRequest&);
  };
  const Case cases[] = {
      {"ref", [](PaymentRequest& r) { r.ref.clear(); }},
      {"walletId", [](PaymentRequest& r) { r.walletId.clear(); }},
      {"link", [](PaymentRequest& r) { r.link.clear(); }},
  };
  for (const auto& c : cases) {
    PaymentRequest r = requestOf("REF", "w");
    c.clear(r);
    EXPECT_THROW(paymentRequests(*database).put(r), ArgumentError) << c.name;
  }
  EXPECT_EQ(paymentRequests(*database).count(), 0);
}

TEST(PaymentRequest, MissingPaidSatsReadsZero) {
  AppDbFixture f;
  {
    auto old = f.open("ardentil_config", {db::CollectionSchema("PaymentRequest", {db::prop::text("ref")})});
    auto row = old->collection("PaymentRequest").newRow();
    row.set("ref", "OLD00001");
    old->collection("PaymentRequest").put(row);
    old->close();
  }
  auto database = f.open("ardentil_config", configSchemas());
  auto read = paymentRequests(*database).findFirst(PaymentRequest::whereRefEqualTo(*database, "OLD00001"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->paidSats, 0);
  EXPECT_EQ(read->requestStatus(), PaymentRequestStatus::open);
  EXPECT_FALSE(read->amountSats);
  EXPECT_TRUE(read->paidTxids.empty());
}

}  // namespace
}  // namespace qm::app::testing
