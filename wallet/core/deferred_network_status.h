#pragma once

// `DeferredNetworkStatus`: what a transaction processor's status text says
// about a held payment. A missing text satisfies none of the predicates.

#include <optional>
#include <string_view>

namespace qm::wallet {

class DeferredNetworkStatus {
 public:
  DeferredNetworkStatus() = delete;

  // "SEEN_ON_NETWORK", "SEEN_MULTIPLE_NODES" or "MINED".
  static bool isOnNetwork(std::optional<std::string_view> status);
  // "QUEUED", "RECEIVED", "STORED", "ANNOUNCED_TO_NETWORK",
  // "REQUESTED_BY_NETWORK", "SENT_TO_NETWORK", "ACCEPTED_BY_NETWORK" or
  // "PENDING_RETRY".
  static bool isInFlight(std::optional<std::string_view> status);
  // "REJECTED" or "INPUT_SPENT".
  static bool isDefinitiveFailure(std::optional<std::string_view> status);
  // "DOUBLE_SPEND_ATTEMPTED".
  static bool isContested(std::optional<std::string_view> status);
  // "NOT_FOUND" or "DOUBLE_SPEND_ATTEMPTED": an outstanding deferred payment
  // may still be cancelled.
  static bool allowsCancel(std::optional<std::string_view> status);
};

}  // namespace qm::wallet
