/*
 * Sorts a processor's status text into groups by exact comparison through one shared helper. Case
 * counts and unlisted texts match nothing, so "mined" is not on the network although "MINED" is.
 */
#include "wallet/core/deferred_network_status.h"

#include <initializer_list>

namespace qm::wallet {

namespace {

bool oneOf(std::optional<std::string_view> status, std::initializer_list<std::string_view> texts) {
  if (!status) return false;
  for (std::string_view text : texts) {
    if (*status == text) return true;
  }
  return false;
}

}  // namespace

bool DeferredNetworkStatus::isOnNetwork(std::optional<std::string_view> status) {
  return oneOf(status, {"SEEN_ON_NETWORK", "SEEN_MULTIPLE_NODES", "MINED"});
}

bool DeferredNetworkStatus::isInFlight(std::optional<std::string_view> status) {
  return oneOf(status, {"QUEUED", "RECEIVED", "STORED", "ANNOUNCED_TO_NETWORK", "REQUESTED_BY_NETWORK",
                        "SENT_TO_NETWORK", "ACCEPTED_BY_NETWORK", "PENDING_RETRY"});
}

bool DeferredNetworkStatus::isDefinitiveFailure(std::optional<std::string_view> status) {
  return oneOf(status, {"REJECTED", "INPUT_SPENT"});
}

bool DeferredNetworkStatus::isContested(std::optional<std::string_view> status) {
  return oneOf(status, {"DOUBLE_SPEND_ATTEMPTED"});
}

// Overlaps with isContested on "DOUBLE_SPEND_ATTEMPTED", so the predicates are not exclusive.
// "NOT_FOUND" satisfies none of the others.
bool DeferredNetworkStatus::allowsCancel(std::optional<std::string_view> status) {
  return oneOf(status, {"NOT_FOUND", "DOUBLE_SPEND_ATTEMPTED"});
}

}  // namespace qm::wallet
