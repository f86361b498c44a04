#pragma once

// `ViruDuzActivity`: one ViruDuz send or receipt as the screens list it per
// counterparty, apart from the service so that views can hold it without the
// service's header.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/log/datetime.h"

namespace qm::app {

// One send or receipt as shown per counterparty.
struct ViruDuzActivity {
  std::string counterpartyKey;  // lower case
  bool incoming = false;
  std::int64_t sats = 0;
  std::optional<std::string> txid;
  std::optional<std::string> walletId;
  DateTime at;
  std::string status;  // the send's status, or "received"
  std::optional<std::string> description;

  bool operator==(const ViruDuzActivity&) const = default;
};

}  // namespace qm::app
