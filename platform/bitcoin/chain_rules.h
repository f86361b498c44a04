#pragma once

// Small shared helpers of the wallet: network names, request identifiers and
// whether a transaction's lock time lets it be mined now.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bitcoin/network.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/datetime.h"

namespace qm::bsv {

// The canonical network names and the tests that map any name to one of
// them: "main", "mainnet" and "livenet" (trimmed, any case) are the main
// network, "regtest" the regression-test network, every other name and no
// name the test network.
class NetworkName {
 public:
  static constexpr std::string_view mainnet = "mainnet";
  static constexpr std::string_view testnet = "testnet";
  static constexpr std::string_view regtest = "regtest";

  static bool isMainnet(std::optional<std::string_view> name);
  static bool isRegtest(std::optional<std::string_view> name);
  static std::string canonical(std::optional<std::string_view> name);
  // The address network: main for a main-network name, test for all others
  // (a regression-test chain uses the test network's forms).
  static Network toAddressNetwork(std::optional<std::string_view> name);
};

// prefix + "-" + a random version-4 UUID (36 lower-case characters).
std::string uniqueId(std::string_view prefix);

inline constexpr std::uint32_t kLockTimeThreshold = 500000000;

// Whether `tx` may be mined now: a lock time of 0, or all inputs final, is
// final; a lock time of 500000000 or more is a Unix time that must lie
// strictly before `now` minus 7200 seconds; a smaller one is a height that
// must not exceed `height` (not final without a height).
bool isFinalTransaction(const Transaction& tx, std::optional<std::int64_t> height, const DateTime& now);

}  // namespace qm::bsv
