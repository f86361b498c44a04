// The query of a deferred-payment listing: its clamped page size, order,
// cursor text and page cut.

#include "wallet/storage/deferred_payment_query.h"

#include <gtest/gtest.h>

#include "platform/log/errors.h"
#include "wallet/storage/read_model_storage_test_support.h"

namespace qm::wallet {
namespace {

using testing::sampleDeferred;

// Sets createdAt after the sample is built, so the two arguments alone fix the payment's place in
// the order.
DeferredPayment at(std::int64_t micros, std::string txid) {
  DeferredPayment p = sampleDeferred("w1", std::move(txid), DeferredPaymentState::outstanding, 0);
  p.createdAt = DateTime::fromMicrosecondsSinceEpoch(micros, true);
  return p;
}

TEST(DeferredPaymentQueryTest, EffectiveLimitIsClampedToOneToAThousand) {
  struct Case {
    std::int64_t limit, effective;
  };
  // The pairs include both edges of the range and one step outside each: 0 becomes 1 and 1001
  // becomes 1000.
  const Case cases[] = {{-5, 1}, {0, 1}, {1, 1}, {100, 100}, {1000, 1000}, {1001, 1000}};
  for (const auto& c : cases) {
    DeferredPaymentQuery q;
    q.limit = c.limit;
    EXPECT_EQ(q.effectiveLimit(), c.effective) << c.limit;
  }
}

TEST(DeferredPaymentQueryTest, CursorTextAndItsReading) {
  EXPECT_EQ(DeferredPaymentQuery::cursorAfter(at(1000000, "ab")), "1000000_ab");
  // The same instant reached from ISO text has to give the same cursor, because the cursor holds
  // microseconds and not the source text.
  DeferredPayment epochPlusOne = sampleDeferred("w1", "ab", DeferredPaymentState::outstanding, 0);
  epochPlusOne.createdAt = DateTime::parse("1970-01-01T00:00:01Z");
  EXPECT_EQ(DeferredPaymentQuery::cursorAfter(epochPlusOne), "1000000_ab");

  DeferredPaymentQuery q;
  EXPECT_FALSE(q.cursorPosition().has_value());
  // Splitting at the first underscore keeps the later one in the txid.
  q.cursor = "1000000_a_b";
  EXPECT_EQ(q.cursorPosition(), (std::make_pair(std::int64_t{1000000}, std::string("a_b"))));
  q.cursor = "-5_x";
  EXPECT_EQ(q.cursorPosition()->first, -5);
  // In turn: no underscore, nothing before it, no underscore again, a stray letter after the
  // digits, and no digits before it.
  for (const char* bad : {"", "_ab", "12", "12x_ab", "ab_12"}) {
    q.cursor = bad;
    EXPECT_THROW(q.cursorPosition(), ArgumentError) << bad;
    EXPECT_THROW(q.isAfterCursor(at(0, "a")), ArgumentError) << bad;
  }
}

TEST(DeferredPaymentQueryTest, OrderAndCursorFollowTheDirection) {
  DeferredPaymentQuery oldest;
  EXPECT_TRUE(oldest.compare(at(1, "b"), at(2, "a")) < 0);
  EXPECT_TRUE(oldest.compare(at(1, "a"), at(1, "b")) < 0);
  EXPECT_TRUE(oldest.compare(at(1, "a"), at(1, "a")) == 0);
  DeferredPaymentQuery newest;
  newest.oldestFirst = false;
  EXPECT_TRUE(newest.compare(at(1, "b"), at(2, "a")) > 0);
  EXPECT_TRUE(newest.compare(at(1, "a"), at(1, "b")) > 0);

  oldest.cursor = "5_m";
  newest.cursor = "5_m";
  struct Case {
    std::int64_t micros;
    const char* txid;
    bool afterOldest, afterNewest;
  };
  // The cursor's own position, 5 and m, is after itself in neither direction; every other position
  // here is after it in exactly one.
  const Case cases[] = {{4, "z", false, true}, {5, "a", false, true}, {5, "m", false, false},
                        {5, "n", true, false}, {6, "a", true, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(oldest.isAfterCursor(at(c.micros, c.txid)), c.afterOldest) << c.micros << c.txid;
    EXPECT_EQ(newest.isAfterCursor(at(c.micros, c.txid)), c.afterNewest) << c.micros << c.txid;
  }
}

TEST(DeferredPaymentQueryTest, APageTakesWhatFollowsTheCursorAndNamesTheNext) {
  // Two payments share time 2, so the first page ends between them and only the txid tells the
  // second page where to resume.
  std::vector<DeferredPayment> sorted{at(1, "a"), at(2, "a"), at(2, "b"), at(3, "a")};
  DeferredPaymentQuery q;
  q.limit = 2;
  auto first = q.page(sorted);
  ASSERT_EQ(first.payments.size(), 2u);
  EXPECT_EQ(first.nextCursor, std::optional<std::string>("2_a"));
  q.cursor = first.nextCursor;
  // This page is full as well, but nothing follows it, so it names no next one.
  auto second = q.page(sorted);
  ASSERT_EQ(second.payments.size(), 2u);
  EXPECT_EQ(second.payments[0].txid, "b");
  EXPECT_FALSE(second.nextCursor.has_value());
  q.limit = 0;  // counts as 1
  q.cursor.reset();
  auto one = q.page(sorted);
  EXPECT_EQ(one.payments.size(), 1u);
  EXPECT_EQ(one.nextCursor, std::optional<std::string>("1_a"));
  // An empty list never sets more, so page returns without asking for a last payment.
  EXPECT_TRUE(q.page({}).payments.empty());
}

}  // namespace
}  // namespace qm::wallet
