// The single copies of the helpers that test.h declares.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#define QM_GTEST_PRINT(T) template std::string testing::PrintToString<T>(T const&);
#define QM_GTEST_EQ(A, B)                                                                  \
  template testing::AssertionResult testing::internal::CmpHelperEQ<A, B>(                  \
      const char*, const char*, A const&, B const&);
#define QM_GTEST_OP(A, B)                                                                  \
  template testing::AssertionResult testing::internal::CmpHelperOpFailure<A, B>(           \
      const char*, const char*, A const&, B const&, const char*);
#include "test_instances.inc"
