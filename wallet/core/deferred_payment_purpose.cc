/*
 * Writes and reads the reclaim purpose with one shared prefix, so reading undoes writing for a
 * non-empty txid.
 */
#include "wallet/core/deferred_payment_purpose.h"

namespace qm::wallet {

namespace {

constexpr std::string_view kReclaimPrefix = "reclaim:";

}  // namespace

std::string DeferredPaymentPurpose::reclaimOf(std::string_view txid) {
  std::string purpose(kReclaimPrefix);
  purpose += txid;
  return purpose;
}

std::optional<std::string> DeferredPaymentPurpose::reclaimedTxid(std::optional<std::string_view> purpose) {
  // The prefix has 8 characters, so a purpose needs at least 9 to name something.
  if (!purpose || !purpose->starts_with(kReclaimPrefix) || purpose->size() <= kReclaimPrefix.size()) {
    return std::nullopt;
  }
  return std::string(purpose->substr(kReclaimPrefix.size()));
}

}  // namespace qm::wallet
