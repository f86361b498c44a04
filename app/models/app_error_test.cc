#include "app/models/app_error.h"

#include <gtest/gtest.h>

namespace qm::app::testing {
namespace {

TEST(AppError, OfTurnsEveryThrownValueIntoAnAppError) {
  struct Case {
    const char* name;
    std::exception_ptr thrown;
    AppError expected;
  };
  const Case cases[] = {
      {"an AppError passes unchanged",
       std::make_exception_ptr(AppError(ErrorCode::derivationPathIndexRange, {{"index", "5'"}}, "d")),
       AppError(ErrorCode::derivationPathIndexRange, {{"index", "5'"}}, "d")},
      {"a coded failure keeps its code and drops its arguments",
       std::make_exception_ptr(CodedException("no answer", ErrorCode::walletNoAnswer, {{"a", "b"}})),
       AppError(ErrorCode::walletNoAnswer, {}, "no answer")},
      {"any other error is unknown with its text form",
       std::make_exception_ptr(StateError("closed")), AppError(ErrorCode::unknown, {}, "Bad state: closed")},
      {"a plain exception", std::make_exception_ptr(std::runtime_error("boom")),
       AppError(ErrorCode::unknown, {}, "boom")},
      {"not an exception", std::make_exception_ptr(42), AppError(ErrorCode::unknown, {}, "Unknown error")},
      {"nothing thrown", nullptr, AppError(ErrorCode::unknown)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppError::of(c.thrown), c.expected) << c.name;
  }
}

TEST(AppError, TextFormNamesTheCodeAndTheDetail) {
  EXPECT_EQ(AppError(ErrorCode::derivationPathFormat).toString(), "AppError(ErrorCode.derivationPathFormat)");
  EXPECT_EQ(AppError(ErrorCode::unknown, {}, "Scan failed: x").toString(), "AppError(ErrorCode.unknown): Scan failed: x");
}

}  // namespace
}  // namespace qm::app::testing
