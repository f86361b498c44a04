#include "wallet/chain/deferred_payment_network_result.h"

#include <utility>

namespace qm::wallet {

DeferredPaymentNetworkResult::DeferredPaymentNetworkResult(DeferredPaymentNetworkFields fields)
    : ReplyOf(ActorResponseOptions{}), DeferredPaymentNetworkFields(std::move(fields)) {}

ValueMap DeferredPaymentNetworkResult::metadataMap() const {
  ValueMapBuilder map;
  map.set("walletId", Value(walletId)).set("txid", Value(txid)).set("success", Value(success));
  return std::move(map).build();
}

std::string DeferredPaymentNetworkResult::toString() const {
  auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string("null"); };
  std::string out = "DeferredPaymentNetworkResult(" + txid + ", success: " + (success ? "true" : "false") +
                    ", status: " + text(networkStatus) + ", source: " + text(source) +
                    ", proof: " + text(proofStatus) + ", confirmed: " + (confirmed ? "true" : "false");
  if (error) out += ", error: " + *error;
  return out + ")";
}

}  // namespace qm::wallet
