/*
 * Builds wallet import requests and their text forms. Three overloads turn an extended-key import,
 * a WIF import or a resumed import into one shared immutable message, taking the request by value
 * and moving its strings and keys out of it. They differ in the optional fields they leave unset,
 * and the text form reads those fields to name the kind of key.
 */
#include "wallet/actors/import_messages.h"

#include <utility>

namespace qm::wallet {

std::string WalletImportNotification::toString() const {
  return typeName() + "(walletId: " + notifiedWalletId() + ", timestamp: " + timestamp_.toIso8601String() + ")";
}

std::shared_ptr<const ImportWalletMessage> ImportWalletMessage::of(XprivImport request) {
  // Taken before walletId is moved into the fields below; read after the move, the default name
  // could come out empty.
  std::string name = request.walletName.value_or(request.walletId);
  return std::make_shared<ImportWalletMessage>(ImportWalletMessageFields{
      .walletId = std::move(request.walletId),
      .xpriv = std::move(request.xpriv),
      .walletName = std::move(name),
      .networkType = request.networkType.empty() ? std::string("test") : std::move(request.networkType),
      .addressGapLimit = request.addressGapLimit,
      .resume = false,
      .lockKeyWifs = std::move(request.lockKeyWifs),
      .deferHistory = request.deferHistory});
}

std::shared_ptr<const ImportWalletMessage> ImportWalletMessage::of(WifImport request) {
  std::string name = request.walletName.value_or(request.walletId);
  // lockKeyWifs and addresses keep their empty defaults here.
  return std::make_shared<ImportWalletMessage>(ImportWalletMessageFields{
      .walletId = std::move(request.walletId),
      .wif = std::move(request.wif),
      .walletName = std::move(name),
      .networkType = request.networkType.empty() ? std::string("test") : std::move(request.networkType),
      .addressGapLimit = 1,
      .resume = false,
      .deferHistory = request.deferHistory});
}

std::shared_ptr<const ImportWalletMessage> ImportWalletMessage::of(ResumedImport request) {
  std::string name = request.walletName.value_or(request.walletId);
  // Neither key field is set, which toString reports as "stored".
  return std::make_shared<ImportWalletMessage>(ImportWalletMessageFields{
      .walletId = std::move(request.walletId),
      .walletName = std::move(name),
      .networkType = request.networkType.empty() ? std::string("test") : std::move(request.networkType),
      .addressGapLimit = request.addressGapLimit,
      .resume = true,
      .addresses = std::move(request.addresses)});
}

std::string ImportWalletMessage::toString() const {
  // If both keys were set, "xpriv" would be printed. For addresses, "none" means no list was
  // given, while 0 means an empty list.
  const char* keys = xpriv ? "xpriv" : wif ? "wif" : "stored";
  return "ImportWalletMessage(walletId: " + walletId + ", walletName: " + walletName + ", network: " + networkType +
         ", keys: " + keys + ", resume: " + (resume ? "true" : "false") +
         ", deferHistory: " + (deferHistory ? "true" : "false") +
         ", gapLimit: " + std::to_string(addressGapLimit) +
         ", addresses: " + (addresses ? std::to_string(addresses->size()) : std::string("none")) +
         ", lockKeys: " + std::to_string(lockKeyWifs.size()) + ")";
}

std::string ImportCancelledException::toString() const { return "ImportCancelledException: import cancelled"; }

}  // namespace qm::wallet
