/*
 * Checks the network-name mapping, the shape of identifiers and the lock-time rules, using tables
 * of cases where the expected results stand beside the inputs. The time is fixed instead of read
 * from the clock, so lock-time boundaries can be hit to the second.
 */
#include "platform/bitcoin/chain_rules.h"

#include <gtest/gtest.h>

#include <set>

namespace qm::bsv {
namespace {

TEST(NetworkName, MapsEveryNameToACanonicalOne) {
  struct Case {
    std::optional<std::string_view> name;
    const char* canonical;
    bool mainnet;
    bool regtest;
    Network address;
  };
  // Trimming touches only the ends, so the inner space makes "main net" an unknown name. Regtest
  // keeps its own canonical name but shares the test network's address form.
  const Case cases[] = {
      {" LiveNet ", "mainnet", true, false, Network::mainnet},
      {"main", "mainnet", true, false, Network::mainnet},
      {"MAINNET", "mainnet", true, false, Network::mainnet},
      {"REGTEST", "regtest", false, true, Network::testnet},
      {"\tregtest\n", "regtest", false, true, Network::testnet},
      {"testnet", "testnet", false, false, Network::testnet},
      {"signet", "testnet", false, false, Network::testnet},
      {"", "testnet", false, false, Network::testnet},
      {"main net", "testnet", false, false, Network::testnet},
      {std::nullopt, "testnet", false, false, Network::testnet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? std::string(*c.name) : "<none>");
    EXPECT_EQ(NetworkName::canonical(c.name), c.canonical);
    EXPECT_EQ(NetworkName::isMainnet(c.name), c.mainnet);
    EXPECT_EQ(NetworkName::isRegtest(c.name), c.regtest);
    EXPECT_EQ(NetworkName::toAddressNetwork(c.name), c.address);
  }
}

TEST(UniqueId, PrefixDashAndAVersion4Uuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = uniqueId("request");
    ASSERT_EQ(id.size(), 8u + 36u);
    EXPECT_EQ(id.substr(0, 8), "request-");
    // The version digit of a UUID follows 8 + 1 + 4 + 1 = 14 characters; the other 8 skip
    // "request-".
    EXPECT_EQ(id[8 + 14], '4');
    for (char c : id.substr(8)) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(IsFinalTransaction, LockTimeRules) {
  const DateTime now = DateTime::fromMillisecondsSinceEpoch(1'700'000'000'000LL, true);
  // The same instant as `now`, in seconds, the unit of a time-based lock.
  const std::uint32_t nowSeconds = 1'700'000'000;
  struct Case {
    const char* name;
    std::uint32_t lockTime;
    std::uint32_t sequence;
    std::optional<std::int64_t> height;
    bool finalTx;
  };
  // Rows sit on both sides of the boundaries: a height equal to the lock time is final, one short
  // is not; 7200 seconds back is not final, 7201 is. The height of 900000 does not help a future
  // time, since time locks ignore it.
  const Case cases[] = {
      {"lock time 0 without a height", 0, 0, std::nullopt, true},
      {"height one above", 800001, 0, 800000, false},
      {"height reached", 800001, 0, 800001, true},
      {"height without a chain height", 800001, 0, std::nullopt, false},
      {"499999999 is a height", 499999999, 0, 499999999, true},
      {"499999999 above the height", 499999999, 0, 800000, false},
      {"time exactly 7200 s back", nowSeconds - 7200, 0, std::nullopt, false},
      {"time 7201 s back", nowSeconds - 7201, 0, std::nullopt, true},
      {"time in the future", nowSeconds + 60, 0, 900000, false},
      {"final sequences, no height", 800001, kFinalSequence, std::nullopt, true},
      {"final sequences, future time", nowSeconds + 60, kFinalSequence, std::nullopt, true},
  };
  for (const Case& c : cases) {
    Transaction tx;
    tx.lockTime = c.lockTime;
    tx.inputs.push_back(TxInput{OutPoint{}, Script(), c.sequence});
    // This input is final in every row, so a row with sequence 0 shows that one final input alone
    // does not switch the lock time off.
    tx.inputs.push_back(TxInput{OutPoint{}, Script(), kFinalSequence});
    EXPECT_EQ(isFinalTransaction(tx, c.height, now), c.finalTx) << c.name;
  }
}

}  // namespace
}  // namespace qm::bsv
