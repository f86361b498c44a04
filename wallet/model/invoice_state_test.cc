/*
 * Pins the defaults of a new invoice state, the moment it expires, the total of a read-model row
 * and the reading of stored status names. The expiry test moves a virtual clock by hand, so it
 * waits for no real time.
 */
#include "wallet/model/invoice_state.h"

#include <gtest/gtest.h>

#include "platform/async/event_loop.h"
#include "wallet/model/model_test_support.h"

namespace qm::wallet {
namespace {

using testing::at;

TEST(InvoiceState, EmptyAndExpiry) {
  // The loop has to exist before empty() runs, because empty() reads the loop's time.
  auto loop = EventLoop::createVirtual(at(1700000000));
  InvoiceState s = InvoiceState::empty("inv1");
  EXPECT_EQ(s.invoiceId, "inv1");
  EXPECT_EQ(s.status, InvoiceStatus::pending);
  EXPECT_FALSE(s.isCreated);
  EXPECT_EQ(s.version, 0);
  EXPECT_EQ(s.walletId, "");
  EXPECT_EQ(s.amount, 0);
  EXPECT_EQ(s.amountReceived, std::nullopt);
  EXPECT_EQ(s.outputs, std::nullopt);
  EXPECT_TRUE(s.metadata.isEmpty());
  EXPECT_EQ(s.createdAt, at(1700000000));
  EXPECT_EQ(s.lastModified, at(1700000000));

  EXPECT_FALSE(s.isExpired());
  // The copy expires 60 seconds after the start. s itself keeps no expiry, so it still answers
  // false at the end, when the clock has passed that point.
  InvoiceState expiring = s.copyWith(at(1700000000), InvoiceStatus::pending, 1, {.expiresAt = at(1700000060)});
  EXPECT_FALSE(expiring.isExpired());
  loop->advance(Duration::seconds(60));
  EXPECT_FALSE(expiring.isExpired());  // at the expiry, not yet after it
  // One millisecond past the expiry is enough, since the comparison is strict.
  loop->advance(Duration::milliseconds(1));
  EXPECT_TRUE(expiring.isExpired());
  EXPECT_FALSE(s.isExpired());
}

TEST(InvoiceReadModel, TotalAmount) {
  auto spec = [](std::int64_t sats) -> OutputSpecPtr { return std::make_shared<P2PKHOutputSpec>("1Addr", sats); };
  struct Case {
    const char* name;
    std::optional<std::vector<OutputSpecPtr>> outputs;
    std::int64_t total;
  };
  const Case cases[] = {
      {"outputs of 1000 and 500 whatever amount says", std::vector<OutputSpecPtr>{spec(1000), spec(500)}, 1500},
      {"an empty output list is 0", std::vector<OutputSpecPtr>{}, 0},
      {"an OP_RETURN output adds nothing",
       std::vector<OutputSpecPtr>{spec(700), std::make_shared<OPReturnOutputSpec>(std::vector<Bytes>{{1, 2}})}, 700},
      {"no outputs is amount", std::nullopt, 9999},
  };
  for (const auto& c : cases) {
    InvoiceReadModel row;
    // Every case sets 9999, so a total taken from amount by mistake would show in the cases with
    // outputs.
    row.amount = 9999;
    row.outputs = c.outputs;
    EXPECT_EQ(row.totalAmount(), c.total) << c.name;
  }
}

TEST(InvoiceStatus, StoredNamesFallBackToPending) {
  EXPECT_EQ(enumByName("paid", InvoiceStatus::pending), InvoiceStatus::paid);
  // Names match by exact case; unknown or empty text gives the fallback passed as the second
  // argument.
  EXPECT_EQ(enumByName("Paid", InvoiceStatus::pending), InvoiceStatus::pending);
  EXPECT_EQ(enumByName("", InvoiceStatus::pending), InvoiceStatus::pending);
}

}  // namespace
}  // namespace qm::wallet
