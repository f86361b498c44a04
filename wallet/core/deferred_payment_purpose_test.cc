/*
 * Checks that the reclaim purpose survives a round trip and that near misses are turned away.
 */
#include "wallet/core/deferred_payment_purpose.h"

#include <gtest/gtest.h>

namespace qm::wallet {
namespace {

TEST(DeferredPaymentPurposeTest, ReclaimPurposeNamesThePaymentItTakesBack) {
  EXPECT_EQ(DeferredPaymentPurpose::reclaimOf("ab12"), "reclaim:ab12");
  // The temporary text lives until the end of this statement, and the result is a string of its
  // own, not a view into it.
  EXPECT_EQ(DeferredPaymentPurpose::reclaimedTxid(DeferredPaymentPurpose::reclaimOf("ab12")), "ab12");

  struct Case {
    const char* name;
    std::optional<std::string_view> purpose;
    std::optional<std::string> txid;
  };
  // The last case shows that the text is cut after the prefix, not at the last colon.
  const Case cases[] = {
      {"missing", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"bare prefix", "reclaim:", std::nullopt},
      {"one character", "reclaim:x", "x"},
      {"another purpose", "invoice-payment", std::nullopt},
      {"prefix not at start", "x-reclaim:ab", std::nullopt},
      {"upper case", "RECLAIM:ab", std::nullopt},
      {"colon kept after the prefix", "reclaim:a:b", "a:b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeferredPaymentPurpose::reclaimedTxid(c.purpose), c.txid) << c.name;
  }
}

}  // namespace
}  // namespace qm::wallet
