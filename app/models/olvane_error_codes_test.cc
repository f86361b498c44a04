#include "app/models/olvane_error_codes.h"

#include <gtest/gtest.h>

#include <iterator>

namespace qm::app::testing {
namespace {

TEST(OlvaneErrorCodes, EveryLibraryCodeAndNone) {
  using O = wallet::OlvaneErrorCode;
  struct Case {
    O code;
    ErrorCode expected;
  };
  const Case cases[] = {
      {O::insufficientFunds, ErrorCode::insufficientFunds},
      {O::addressInvalid, ErrorCode::addressInvalid},
      {O::addressMainnet, ErrorCode::addressMainnet},
      {O::addressTestnet, ErrorCode::addressTestnet},
      {O::feeRateUnavailable, ErrorCode::feeRateUnavailable},
      {O::coinsInUse, ErrorCode::coinsInUse},
      {O::chainServiceUnreachable, ErrorCode::chainServiceUnreachable},
      {O::chainServiceAnsweredError, ErrorCode::chainServiceAnsweredError},
      {O::notInitialized, ErrorCode::walletNotReady},
      {O::timedOut, ErrorCode::walletNoAnswer},
      {O::cancelled, ErrorCode::importCancelled},
      {O::noSuchPayment, ErrorCode::reclaimNotWaiting},
      {O::keychainLocked, ErrorCode::keychainLocked},
  };
  for (const Case& c : cases) EXPECT_EQ(errorCodeOfOlvane(c.code), c.expected) << wallet::enumName(c.code);
  // Every library code is in the table.
  EXPECT_EQ(std::size(cases), wallet::enumValues<O>().size());
  EXPECT_EQ(errorCodeOfOlvane(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace qm::app::testing
