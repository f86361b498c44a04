/*
 * Builds the options and text forms of the manager's messages. Each reply constructor derives a
 * correlation id from its fields, hands it to the reply base, and then moves the same fields into
 * its own field base. Two of the three constructors also attach metadata; the created reply sets a
 * correlation id alone.
 */
#include "wallet/core/wallet_manager_messages.h"

#include <utility>

namespace qm::wallet {

namespace {

// Reads the fields by reference, before the constructor moves them. Without a wallet id the
// correlation id ends in two hyphens, "wallet-manager-failure--".
ActorResponseOptions failureOptions(const WalletManagerFailureFields& f) {
  ValueMapBuilder metadata;
  if (f.walletId) metadata.set("walletId", Value(*f.walletId));
  metadata.set("request", Value(f.request));
  return ActorResponseOptions{.correlationId = "wallet-manager-failure-" + f.walletId.value_or("-"),
                              .metadata = std::move(metadata).build()};
}

}  // namespace

// ReplyOf is declared as the first base and so is initialised first: the options are computed
// while `fields` is still intact. With the bases swapped they would be read from moved-from
// strings.
WalletManagerFailure::WalletManagerFailure(WalletManagerFailureFields fields)
    : ReplyOf(failureOptions(fields)), WalletManagerFailureFields(std::move(fields)) {}

std::string WalletManagerFailure::toString() const {
  return "WalletManagerFailure(" + request + (walletId ? ", " + *walletId : std::string()) + ": " + error + ")";
}

std::string CreateWalletMessage::toString() const {
  std::string kinds;
  // An empty secret counts as absent, so a message whose sole key source is an empty buffer prints
  // "keys: none".
  const auto add = [&kinds](const char* kind, const std::optional<crypto::SecretBytes>& secret) {
    if (!secret || secret->empty()) return;
    if (!kinds.empty()) kinds += ", ";
    kinds += kind;
  };
  add("mnemonic", mnemonic);
  add("wif", wif);
  add("xpriv", xpriv);
  return "CreateWalletMessage(walletId: " + walletId + ", walletName: " + walletName +
         ", keys: " + (kinds.empty() ? std::string("none") : kinds) + ")";
}

WalletCreatedMessage::WalletCreatedMessage(WalletCreatedMessageFields fields)
    : ReplyOf(ActorResponseOptions{.correlationId = "wallet-created-" + fields.walletId}),
      WalletCreatedMessageFields(std::move(fields)) {}

namespace {

ActorResponseOptions preloadedOptions(const WalletPreloadedFields& f) {
  ValueMapBuilder metadata;
  metadata.set("walletId", Value(f.walletId));
  return ActorResponseOptions{.correlationId = "wallet-preloaded-" + f.walletId,
                              .metadata = std::move(metadata).build()};
}

}  // namespace

WalletPreloadedResponse::WalletPreloadedResponse(WalletPreloadedFields fields)
    : ReplyOf(preloadedOptions(fields)), WalletPreloadedFields(std::move(fields)) {}

std::string SplitTransactionOutcome::toString() const {
  // The fee is not part of the text.
  std::string text = "SplitTransactionOutcome(" + txid.value_or("no transaction") + " of " + source + ": " +
                     std::string(enumName(status));
  if (networkStatus) text += " " + *networkStatus;
  if (detail) text += ", " + *detail;
  return text + ")";
}

}  // namespace qm::wallet
