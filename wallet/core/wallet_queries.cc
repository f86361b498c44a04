/*
 * Builds the metadata of the two query replies through one shared helper, so both carry the wallet
 * id and the found flag under the same keys. No correlation id is set here.
 */
#include "wallet/core/wallet_queries.h"

#include <utility>

namespace qm::wallet {

namespace {

ActorResponseOptions foundMetadata(const std::string& walletId, bool walletFound) {
  ValueMapBuilder b;
  b.set("walletId", Value(walletId)).set("walletFound", Value(walletFound));
  return ActorResponseOptions{.metadata = std::move(b).build()};
}

}  // namespace

// The metadata is read from `fields` before the second base moves them away.
WalletOwnershipResponse::WalletOwnershipResponse(WalletOwnershipReplyFields fields)
    : ReplyOf(foundMetadata(fields.walletId, fields.walletFound)), WalletOwnershipReplyFields(std::move(fields)) {}

WalletSpendableUtxosResponse::WalletSpendableUtxosResponse(WalletSpendableUtxosReplyFields fields)
    : ReplyOf(foundMetadata(fields.walletId, fields.walletFound)), WalletSpendableUtxosReplyFields(std::move(fields)) {}

}  // namespace qm::wallet
