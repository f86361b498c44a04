#pragma once

// `PendingReceive`: a received payment (a BEEF package) parked until the
// wallet's header chain reaches the height its proof needs; the SPV side
// replays it when the headers arrive. It is waiting exactly while
// `resolvedAt` is none.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "platform/log/datetime.h"

namespace qm::wallet {

struct PendingReceive {
  // Empty when the receive named no wallet.
  std::string walletId = {};
  std::string txid = {};
  // The BEEF package, serialised and hex-encoded.
  std::string beefHex = {};
  std::string fromCounterparty = {};
  std::optional<std::string> invoiceId = {};
  std::optional<std::string> memo = {};
  // The header height the chain must reach before the receive is checked again.
  std::int64_t neededHeight = 0;
  DateTime createdAt = {};
  DateTime updatedAt = {};
  std::optional<DateTime> resolvedAt = {};
  std::optional<std::string> resolution = {};

  bool isWaiting() const { return !resolvedAt.has_value(); }

  // Each change replaces its field when given; none keeps it. The other
  // fields never change.
  struct Changes {
    std::optional<DateTime> createdAt = {};
    std::optional<DateTime> updatedAt = {};
    std::optional<DateTime> resolvedAt = {};
    std::optional<std::string> resolution = {};
  };
  PendingReceive copyWith(const Changes& changes) const;

  bool operator==(const PendingReceive&) const = default;
  // "PendingReceive(<walletId>, <txid>, needs height <n>, waiting)", or
  // "..., resolved: <resolution>)" once resolved ("null" for no resolution
  // text).
  std::string toString() const;
};

std::ostream& operator<<(std::ostream& os, const PendingReceive& receive);

}  // namespace qm::wallet
