/*
 * Checks the text of the error types through every route a caller can take: toString(), what(),
 * and errorText on a reference or an exception_ptr. A table pairs a factory for each error with
 * its exact text, and the later tests cover accessors, catching by base type, foreign exceptions
 * and the lifetime of the what() pointer.
 */
#include "platform/log/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace qm {
namespace {

// A named error class of a subsystem, as subsystems declare them.
class StoreFailure : public NamedError {
 public:
  // Fixes the name in the constructor, so throwing code passes only the message and an optional
  // cause.
  explicit StoreFailure(std::string message, std::optional<std::string> cause = std::nullopt)
      : NamedError("EventStoreException", std::move(message), std::move(cause)) {}
};

TEST(Errors, TextForms) {
  struct Case {
    // A factory is stored because Error is abstract and the cases have different concrete types;
    // each call hands over a fresh object through the base pointer.
    std::function<std::unique_ptr<Error>()> make;
    const char* text;
  };
  const Case cases[] = {
      {[] { return std::make_unique<StateError>("Wallet is locked"); }, "Bad state: Wallet is locked"},
      {[] { return std::make_unique<ArgumentError>("address", "not a valid address to pay", "\"abc\""); },
       "Invalid argument (address): not a valid address to pay: \"abc\""},
      {[] {
         return std::make_unique<ArgumentError>(ArgumentError::value("-5", "amount", "must not be negative"));
       },
       "Invalid argument (amount): must not be negative: -5"},
      {[] { return std::make_unique<ArgumentError>("amount must be positive"); },
       "Invalid argument(s): amount must be positive"},
      // A name without a rejected value speaks of the argument(s) in general.
      {[] { return std::make_unique<ArgumentError>("amount", "must be given", std::nullopt); },
       "Invalid argument(s) (amount): must be given"},
      {[] { return std::make_unique<RangeError>("index 5 out of range 0..3"); },
       "RangeError: index 5 out of range 0..3"},
      {[] { return std::make_unique<UnsupportedError>("watch-only wallets cannot sign"); },
       "Unsupported operation: watch-only wallets cannot sign"},
      {[] { return std::make_unique<TimeoutError>("no reply", Duration::seconds(5)); },
       "TimeoutException after 0:00:05.000000: no reply"},
      {[] { return std::make_unique<TimeoutError>("no reply", Duration::seconds(60)); },
       "TimeoutException after 0:01:00.000000: no reply"},
      {[] { return std::make_unique<TimeoutError>("no reply"); }, "TimeoutException: no reply"},
      {[] { return std::make_unique<TimeoutError>("", Duration::milliseconds(250)); },
       "TimeoutException after 0:00:00.250000"},
      {[] { return std::make_unique<FormatError>("not a header window: too short"); },
       "FormatException: not a header window: too short"},
      {[] { return std::make_unique<FormatError>("Unexpected character", 7); },
       "FormatException: Unexpected character (at character 7)"},
      {[] { return std::make_unique<TypeError>("expected text for \"walletId\", got int"); },
       "expected text for \"walletId\", got int"},
      {[] { return std::make_unique<NamedError>("QueueException", "queue closed"); },
       "QueueException: queue closed"},
      {[] { return std::make_unique<NamedError>("QueueException", "write failed", "Bad state: closed"); },
       "QueueException: write failed (caused by: Bad state: closed)"},
      {[] { return std::make_unique<StoreFailure>("append failed", "disk full"); },
       "EventStoreException: append failed (caused by: disk full)"},
      {[] { return std::make_unique<StoreFailure>("append failed"); }, "EventStoreException: append failed"},
  };
  // The three checks must agree: what() caches the result of toString(), and errorText reaches the
  // same override through its dynamic_cast.
  for (const auto& c : cases) {
    const auto err = c.make();
    EXPECT_EQ(err->toString(), c.text);
    EXPECT_STREQ(err->what(), c.text);
    EXPECT_EQ(errorText(*err), c.text);
  }
}

// The parts stay readable on their own, so code can inspect an error without parsing its text.
TEST(Errors, AccessorsKeepTheParts) {
  const ArgumentError a("address", "bad", "\"x\"");
  EXPECT_EQ(a.name(), "address");
  EXPECT_EQ(a.message(), "bad");
  EXPECT_EQ(a.invalidValue(), "\"x\"");
  // The one-argument constructor leaves name and value as nullopt, which is different from holding
  // an empty string.
  const ArgumentError m("just a message");
  EXPECT_FALSE(m.name().has_value());
  EXPECT_FALSE(m.invalidValue().has_value());
  const NamedError n("X", "y", "z");
  EXPECT_EQ(n.name(), "X");
  EXPECT_EQ(n.cause(), "z");
  const TimeoutError t("m", Duration::seconds(1));
  EXPECT_EQ(t.duration(), Duration::seconds(1));
}

TEST(Errors, CaughtAsTheirBaseTypes) {
  // A RangeError is an ArgumentError, and every error a std::exception.
  try {
    // The handler takes a reference to the base, so nothing is sliced and the RangeError override
    // still chooses the text, without the "Invalid argument(s)" prefix.
    throw RangeError("index 9");
  } catch (const ArgumentError& e) {
    EXPECT_EQ(errorText(e), "RangeError: index 9");
  }
  try {
    // Two levels of inheritance lie between the thrown type and std::exception, yet both the cast
    // in errorText and the virtual what() find the NamedError text.
    throw StoreFailure("m", "c");
  } catch (const std::exception& e) {
    EXPECT_EQ(errorText(e), "EventStoreException: m (caused by: c)");
    EXPECT_STREQ(e.what(), "EventStoreException: m (caused by: c)");
  }
}

TEST(Errors, TextOfAnyException) {
  EXPECT_EQ(errorText(std::make_exception_ptr(StateError("closed"))), "Bad state: closed");
  // An exception outside the Error family falls back to its own what().
  EXPECT_EQ(errorText(std::make_exception_ptr(std::runtime_error("plain"))), "plain");
  // An int is no std::exception, so it lands in the catch-all handler.
  EXPECT_EQ(errorText(std::make_exception_ptr(42)), "Unknown error");
  // An empty pointer is answered before the rethrow, because rethrowing a null exception_ptr is
  // undefined.
  EXPECT_EQ(errorText(std::exception_ptr()), "null");
  EXPECT_EQ(errorText(std::runtime_error("direct")), "direct");
}

TEST(Errors, WhatStaysValidAcrossCopies) {
  const StateError original("first");
  // Points into the string cached inside the original, so it depends on that object and not on the
  // copy.
  const char* text = original.what();
  const StateError copy = original;
  // Copying duplicates the cached string, and this call rewrites only the copy's cache; the
  // pointer taken from the original still reads the same text.
  EXPECT_STREQ(copy.what(), "Bad state: first");
  EXPECT_STREQ(text, "Bad state: first");
}

}  // namespace
}  // namespace qm
