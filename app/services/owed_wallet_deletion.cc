#include "app/services/owed_wallet_deletion.h"

#include "app/services/keychain_storage_impl.h"
#include "platform/log/errors.h"

namespace qm::app {

namespace {

constexpr std::string_view kRemovesWallet = "wallet";
constexpr std::string_view kRemovesImportedPhrase = "importedPhrase";

}  // namespace

ValueMap OwedWalletDeletion::toJson() const {
  ValueMapBuilder out;
  out.set("walletId", Value(walletId));
  out.set("removes", Value(std::string(removes == OwedRemoval::wallet ? kRemovesWallet : kRemovesImportedPhrase)));
  if (reason) out.set("reason", Value(*reason));
  if (network) out.set("network", Value(*network));
  out.set("workerAnswered", Value(workerAnswered));
  return std::move(out).build();
}

OwedWalletDeletion OwedWalletDeletion::fromJson(const ValueMap& map) {
  OwedWalletDeletion entry;
  const Value* id = map.find("walletId");
  if (id == nullptr || !id->isText() || id->asText().empty()) throw TypeError("walletId must be text that is not empty");
  entry.walletId = id->asText();
  if (const Value* removes = map.find("removes"); removes != nullptr && !removes->isNull()) {
    if (removes->isText() && removes->asText() == kRemovesWallet) {
      entry.removes = OwedRemoval::wallet;
    } else if (removes->isText() && removes->asText() == kRemovesImportedPhrase) {
      entry.removes = OwedRemoval::importedPhrase;
    } else {
      throw TypeError("removes names no known removal");
    }
  }
  if (const Value* reason = map.find("reason"); reason != nullptr && reason->isText()) entry.reason = reason->asText();
  if (const Value* network = map.find("network"); network != nullptr && network->isText()) {
    entry.network = network->asText();
  }
  if (const Value* answered = map.find("workerAnswered"); answered != nullptr && answered->isBool()) {
    entry.workerAnswered = answered->asBool();
  }
  return entry;
}

std::vector<std::string> OwedWalletDeletion::keyNames() const {
  return removes == OwedRemoval::wallet ? KeychainStorageImpl::walletKeyNames(walletId)
                                        : KeychainStorageImpl::importedPhraseKeyNames(walletId);
}

std::string owedWalletDeletionsJson(const std::vector<OwedWalletDeletion>& entries) {
  return storedJsonListText(entries);
}

StoredJsonList<OwedWalletDeletion> readOwedWalletDeletionsJson(std::string_view text) {
  return readStoredJsonList<OwedWalletDeletion>(text, "wallet deletions under way", &OwedWalletDeletion::fromJson);
}

}  // namespace qm::app
