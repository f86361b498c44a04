/*
 * Exercises the split invoice functions with literal values, partly through tables whose rows
 * carry a name that is printed when a row fails. Refusals are compared by their full text, so
 * rewording a message in the code breaks these tests. No fixture or shared state is needed.
 */
#include "app/models/invoice_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log/errors.h"

namespace qm::app {
namespace {

// Both arguments are Values rather than a string and an integer so that a row can hold a wrong
// type, such as sats "1000" or 1000.0.
Value part(Value address, Value sats) { return Value::map({{"address", std::move(address)}, {"sats", std::move(sats)}}); }

TEST(InvoiceParts, RequestedOnlyWhenTheCapsListHoldsSplit) {
  struct Case {
    const char* name;
    Value request;
    bool expected;
  };
  // The match is exact, so "Split" does not count, and an element that is not text is passed over
  // instead of ending the search: {1, "split"} still gives true.
  const Case cases[] = {
      {"split among others", Value::map({{"caps", Value::list({"other", "split"})}}), true},
      {"no caps", Value::map({{"amount", "1000"}}), false},
      {"an empty list", Value::map({{"caps", Value::emptyList()}}), false},
      {"caps as text", Value::map({{"caps", "split"}}), false},
      {"another case", Value::map({{"caps", Value::list({"Split"})}}), false},
      {"a number in the list", Value::map({{"caps", Value::list({1, "split"})}}), true},
  };
  for (const Case& c : cases) EXPECT_EQ(InvoiceParts::requested(c.request.asMap()), c.expected) << c.name;
}

TEST(InvoiceParts, CheckGivesTheValidatedPartsInOrder) {
  const Value parts = Value::list({part("a1", 600), part("a2", 400)});
  // The address list runs opposite to the parts, which shows that membership counts and that the
  // result follows the order of the parts.
  const std::vector<InvoicePart> checked = InvoiceParts::check(parts, {"a2", "a1"}, BigInt(1000));
  EXPECT_EQ(checked, (std::vector<InvoicePart>{{"a1", 600}, {"a2", 400}}));
  EXPECT_EQ(Value(InvoiceParts::toList(checked)),
            Value::list({Value::map({{"address", "a1"}, {"sats", 600}}), Value::map({{"address", "a2"}, {"sats", 400}})}));
  // Extra keys of a part are not kept.
  const Value extra = Value::list({part("a1", 1000).with("memo", "x")});
  EXPECT_EQ(Value(InvoiceParts::check(extra, {"a1"}, BigInt(1000)).at(0).toJson()),
            Value::map({{"address", "a1"}, {"sats", 1000}}));
}

TEST(InvoiceParts, CheckRefusesEachFaultWithItsMessage) {
  struct Case {
    const char* name;
    Value parts;
    std::vector<std::string> addresses;
    std::int64_t total;
    std::string message;
  };
  // The two rows with three parts for two addresses also break the count rule, and their amounts
  // add up to 300 + 300 + 400 = 1000, so they show that the per-part checks come before the count.
  const Case cases[] = {
      {"not a list", Value::map({{"a1", 1000}}), {"a1"}, 1000, "the invoice has no parts"},
      {"null", Value(), {"a1"}, 1000, "the invoice has no parts"},
      {"empty", Value::emptyList(), {"a1"}, 1000, "the invoice has no parts"},
      {"a part that is no map", Value::list({"a1"}), {"a1"}, 1000, "a part has no address or amount"},
      {"no address", Value::list({Value::map({{"sats", 1000}})}), {"a1"}, 1000, "a part has no address or amount"},
      {"sats as text", Value::list({part("a1", "1000")}), {"a1"}, 1000, "a part has no address or amount"},
      {"sats as a double", Value::list({part("a1", 1000.0)}), {"a1"}, 1000, "a part has no address or amount"},
      {"zero sats", Value::list({part("a1", 0), part("a2", 1000)}), {"a1", "a2"}, 1000, "a part of 0 sats"},
      {"negative sats", Value::list({part("a1", -5)}), {"a1"}, 1000, "a part of -5 sats"},
      {"an address not named", Value::list({part("a9", 1000)}), {"a1"}, 1000,
       "a part pays an address the invoice does not name"},
      {"one address twice", Value::list({part("a1", 500), part("a1", 500)}), {"a1", "a2"}, 1000,
       "two parts pay the same address"},
      {"three parts for two, one not named", Value::list({part("a1", 300), part("a2", 300), part("a9", 400)}),
       {"a1", "a2"}, 1000, "a part pays an address the invoice does not name"},
      {"three parts for two, one repeated", Value::list({part("a1", 300), part("a2", 300), part("a1", 400)}),
       {"a1", "a2"}, 1000, "two parts pay the same address"},
      {"fewer parts than addresses", Value::list({part("a1", 1000)}), {"a1", "a2"}, 1000, "1 parts for 2 addresses"},
      {"a wrong sum", Value::list({part("a1", 600), part("a2", 401)}), {"a1", "a2"}, 1000,
       "the parts add up to 1001 sats, not 1000"},
  };
  for (const Case& c : cases) {
    try {
      InvoiceParts::check(c.parts, c.addresses, BigInt(c.total));
      // ADD_FAILURE records the miss and lets the loop go on to the remaining rows; an exception
      // of another type would leave the loop and fail the test.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.message(), c.message) << c.name;
    }
  }
}

TEST(InvoiceParts, OutputsPairsAddressesWithAmounts) {
  EXPECT_EQ(InvoiceParts::outputs({"a1", "a2"}, {700, 300}), (std::vector<InvoicePart>{{"a1", 700}, {"a2", 300}}));
  // Two empty lists have equal counts, so this gives no parts and does not throw; check, in
  // contrast, refuses an empty list.
  EXPECT_TRUE(InvoiceParts::outputs({}, {}).empty());
  try {
    InvoiceParts::outputs({"a1", "a2", "a3"}, {700, 300});
    ADD_FAILURE() << "accepted";
  } catch (const StateError& e) {
    EXPECT_EQ(e.toString(), "Bad state: The wallet gave 3 addresses for 2 parts");
  }
}

}  // namespace
}  // namespace qm::app
