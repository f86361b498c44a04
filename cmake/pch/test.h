// Precompiled for every test program: the library set, GoogleTest and
// GoogleMock, and declarations of the GoogleTest helpers that nearly every
// test file would otherwise compile again for the same types (their single
// copies are in test_instances.cc).
#include "lib.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#define QM_GTEST_PRINT(T) extern template std::string testing::PrintToString<T>(T const&);
#define QM_GTEST_EQ(A, B)                                                                  \
  extern template testing::AssertionResult testing::internal::CmpHelperEQ<A, B>(           \
      const char*, const char*, A const&, B const&);
#define QM_GTEST_OP(A, B)                                                                  \
  extern template testing::AssertionResult testing::internal::CmpHelperOpFailure<A, B>(    \
      const char*, const char*, A const&, B const&, const char*);
#include "test_instances.inc"
#undef QM_GTEST_PRINT
#undef QM_GTEST_EQ
#undef QM_GTEST_OP
