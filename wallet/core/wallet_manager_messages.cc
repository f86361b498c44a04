#include "wallet/core/wallet_manager_messages.h"

#include <utility>

namespace qm::wallet {

namespace {

ActorResponseOptions failureOptions(const WalletManagerFailureFields& f) {
  ValueMapBuilder metadata;
  if (f.walletId) metadata.set("walletId", Value(*f.walletId));
  metadata.set("request", Value(f.request));
  return ActorResponseOptions{.correlationId = "wallet-manager-failure-" + f.walletId.value_or("-"),
                              .metadata = std::move(metadata).build()};
}

}  // namespace

WalletManagerFailure::WalletManagerFailure(WalletManagerFailureFields fields)
    : ReplyOf(failureOptions(fields)), WalletManagerFailureFields(std::move(fields)) {}

std::string WalletManagerFailure::toString() const {
  return "WalletManagerFailure(" + request + (walletId ? ", " + *walletId : std::string()) + ": " + error + ")";
}

}  // namespace qm::wallet
