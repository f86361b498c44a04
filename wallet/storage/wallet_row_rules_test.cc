/*
 * Checks WalletRowRules through tables of named cases, so a failure prints the row that broke.
 * Accepted entries are compared by value, kind and key position. Refused ones are compared by the
 * fields of the ArgumentError they raise. A second test looks at identity instead of content: the
 * given map comes back when it is already normal, and a copy comes back otherwise. The last test
 * covers network names and the default network.
 */
#include "wallet/storage/wallet_row_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/log/errors.h"

namespace qm::wallet {
namespace {

TEST(WalletRowRulesTest, NormalizeMetadataBringsEachEntryToItsStoredForm) {
  // The milliseconds are not zero, so an ISO text that dropped them could not equal the expected
  // one.
  const DateTime when = DateTime::utc(2024, 5, 1, 13, 45, 7, 123);
  // Thirty digits, while the largest 64-bit integer has nineteen: the row using it passes only if
  // balances are handled as text and never go through an integer.
  const std::string big = "123456789012345678901234567890";
  struct Case {
    const char* name;
    const char* key;
    Value given;
    Value stored;  // null with `error` set: refused
    const char* error = nullptr;
  };
  // These texts leave out the kind in parentheses, which the check below appends from the value
  // given.
  const char* kBalance = "Wallet metadata balance must be an integer number of satoshis";
  const char* kInteger = "Wallet metadata value must be an integer";
  const char* kString = "Wallet metadata value must be a string";
  const char* kJsonColumn = "Wallet metadata JSON column must be a JSON string, list or map";
  const char* kNotJson = "Wallet metadata value is not JSON";
  // The limits matter most here. The real 9223372036854775808.0 is 2^63, one above the largest
  // 64-bit integer, and a double holds it exactly, so it must be refused before any cast. Twenty
  // nines exceed the same limit as text. 42.0 becomes the integer 42, while 42.5 is refused and
  // not rounded.
  const Case cases[] = {
      {"balance from an integer", "confirmedBalance", 1500, "1500"},
      {"balance with leading zeros", "unconfirmedBalance", "007", "7"},
      {"balance minus zero", "reservedBalance", "-0", "0"},
      {"negative balance", "totalBalance", "-25", "-25"},
      {"balance beyond 64 bits keeps its digits", "watchOnlyBalance", "000" + big, big},
      {"balance as a real", "confirmedBalance", 1.5, nullptr, kBalance},
      {"balance as a decimal fraction", "confirmedBalance", "1.5", nullptr, kBalance},
      {"balance with a plus sign", "confirmedBalance", "+5", nullptr, kBalance},
      {"balance with a trailing newline", "confirmedBalance", "5\n", nullptr, kBalance},
      {"balance as a list", "confirmedBalance", Value::list({1}), nullptr, kBalance},
      {"counter from text", "derivationIndex", "42", 42},
      {"counter from a whole real", "aggregateVersion", 42.0, 42},
      {"counter from negative text", "addressCount", "-3", -3},
      {"counter as a fraction", "utxoCount", 42.5, nullptr, kInteger},
      {"counter beyond 64 bits", "availableUtxoCount", std::string(20, '9'), nullptr, kInteger},
      {"counter at 2^63 as a real", "reservedUtxoCount", 9223372036854775808.0, nullptr, kInteger},
      {"counter as infinity", "spentUtxoCount", std::numeric_limits<double>::infinity(), nullptr, kInteger},
      {"counter as a flag", "notSpendableAloneUtxoCount", true, nullptr, kInteger},
      {"last update as a date", "lastUpdated", when, when.toIso8601String()},
      {"wallet type as a date", "walletType", when, nullptr, kString},
      {"wallet type as a number", "walletType", 3, nullptr, kString},
      {"address list encoded", "addressesJson", Value::list({"1A", "1B"}), R"(["1A","1B"])"},
      {"key map encoded", "publicKeysJson", Value::map({{"k", "02ab"}}), R"({"k":"02ab"})"},
      {"JSON column text kept unchecked", "addressesJson", "not json", "not json"},
      {"JSON column as a number", "addressesJson", 7, nullptr, kJsonColumn},
      {"JSON column holding a date", "publicKeysJson", Value::list({when}), nullptr, kNotJson},
      {"free key holding a date", "seenAt", when, nullptr, kNotJson},
      {"free key holding bytes", "blob", Value(Bytes{1, 2}), nullptr, kNotJson},
      {"free key holding NaN", "ratio", std::nan(""), nullptr, kNotJson},
      {"free key holding a nested date", "nested", Value::map({{"at", when}}), nullptr, kNotJson},
      {"free key holding invalid UTF-8", "label", std::string("\xff\xfe"), nullptr, kNotJson},
      {"free key holding a real", "ratio", 0.25, 0.25},
  };
  for (const auto& c : cases) {
    // The entry sits between two free keys that need no change, so the key order check notices a
    // changed entry that was moved to the end.
    Value map = Value::map({{"first", "x"}, {c.key, c.given}, {"last", 1}});
    if (c.error == nullptr) {
      Value out = WalletRowRules::normalizeMetadata(map);
      EXPECT_EQ(out[c.key], c.stored) << c.name << ": " << out[c.key];
      // The kind is compared as well, so a real 42.0 left as it was cannot pass for the integer
      // 42, however equality treats the two.
      EXPECT_EQ(out[c.key].kind(), c.stored.kind()) << c.name;
      EXPECT_EQ(out.asMap().keys(), (std::vector<std::string>{"first", c.key, "last"})) << c.name;
      continue;
    }
    try {
      WalletRowRules::normalizeMetadata(map);
      // Reached only when nothing was thrown. An exception of another type is not caught below and
      // fails the test by itself.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.name(), c.key) << c.name;
      // The kind named is that of the whole entry, not of the part that offends: for the map
      // holding a nested date it is the kind of the map.
      EXPECT_EQ(e.message(), std::string(c.error) + " (" + std::string(c.given.kindName()) + ")") << c.name;
      EXPECT_EQ(e.invalidValue(), c.given.toString()) << c.name;
    }
  }
}

TEST(WalletRowRulesTest, NormalizeMetadataReturnsTheSameMapWhenNothingChanges) {
  // Each reserved entry here is already in its stored form, and nulls stand under both a free and
  // a reserved key, so one needless rewrite would cost the map its identity.
  Value normal = Value::map({{"confirmedBalance", "1500"},
                             {"unconfirmedBalance", "-7"},
                             {"utxoCount", 3},
                             {"walletType", "hd"},
                             {"lastUpdated", "2024-05-01T13:45:07.123"},
                             {"addressesJson", "[]"},
                             {"free", Value::map({{"a", Value::list({1, 2.5, "x", nullptr, false})}})},
                             {"gone", nullptr},
                             {"reservedBalance", nullptr}});
  // Stricter than equality: an equal copy would fail here.
  EXPECT_TRUE(WalletRowRules::normalizeMetadata(normal).identical(normal));
  Value empty = Value::emptyMap();
  EXPECT_TRUE(WalletRowRules::normalizeMetadata(empty).identical(empty));

  // One change copies the map and leaves the given one alone.
  Value changed = normal.with("utxoCount", "4");
  Value out = WalletRowRules::normalizeMetadata(changed);
  EXPECT_FALSE(out.identical(changed));
  EXPECT_EQ(out["utxoCount"], Value(4));
  // The given map still holds the text "4" after the call returned the integer 4, so callers may
  // go on using their own map.
  EXPECT_EQ(changed["utxoCount"], Value("4"));
  EXPECT_TRUE(out["reservedBalance"].isNull());
  EXPECT_EQ(out.asMap().keys(), changed.asMap().keys());

  // An empty list has no entry to refuse, yet it is not taken for an empty map.
  EXPECT_THROW(WalletRowRules::normalizeMetadata(Value::list({})), TypeError);
}

TEST(WalletRowRulesTest, NetworksAreCanonical) {
  using O = std::optional<std::string>;
  struct Case {
    O given;
    O expected;
  };
  // No name and an empty name differ: none stays none, which leaves the default to the caller,
  // while "" becomes "testnet", as "signet" does. Surrounding spaces and letter case do not count.
  const Case cases[] = {
      {O(" MainNet "), O("mainnet")}, {O("livenet"), O("mainnet")}, {O("main"), O("mainnet")},
      {O("REGTEST"), O("regtest")},   {O("signet"), O("testnet")},  {O(""), O("testnet")},
      {O(), O()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WalletRowRules::canonicalNetwork(c.given), c.expected) << c.given.value_or("<none>");
  }
  EXPECT_EQ(WalletRowRules::defaultNetwork(), "testnet");
}

}  // namespace
}  // namespace qm::wallet
