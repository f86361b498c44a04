/*
 * Turns owed removals into JSON and back, and moves the whole record between memory and the
 * keychain. Reading goes from the stored text through fromJson for an item, with the item's own
 * text passed along so that an unrecognised removal can be kept unchanged. Writing takes the
 * entries and the unread items together, so a caller that changes the record has to hand back what
 * it read, not just the entry it changed.
 */
#include "app/services/owed_wallet_deletion.h"

#include "app/services/keychain_storage_impl.h"
#include "app/services/stored_list_read.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"

namespace qm::app {

namespace {

// These spellings are the stored format, shared by toJson and fromJson. If one changes, entries
// already stored under the old word read as a removal not known and are no longer carried out.
constexpr std::string_view kRemovesWallet = "wallet";
constexpr std::string_view kRemovesImportedPhrase = "importedPhrase";

}  // namespace

ValueMap OwedWalletDeletion::toJson() const {
  ValueMapBuilder out;
  out.set("walletId", Value(walletId));
  // Only two words can come out here, so an entry of a removal not known has to be written from
  // storedText(): this line would label it "importedPhrase".
  out.set("removes", Value(std::string(removes == OwedRemoval::wallet ? kRemovesWallet : kRemovesImportedPhrase)));
  if (reason) out.set("reason", Value(*reason));
  if (network) out.set("network", Value(*network));
  out.set("workerAnswered", Value(workerAnswered));
  return std::move(out).build();
}

OwedWalletDeletion OwedWalletDeletion::fromJson(const ValueMap& map, std::optional<std::string_view> text) {
  OwedWalletDeletion entry;
  const Value* id = map.find("walletId");
  if (id == nullptr || !id->isText() || id->asText().empty()) throw TypeError("walletId must be text that is not empty");
  entry.walletId = id->asText();
  // A JSON null counts as absent and leaves the default, wallet. Any other value that matches
  // neither word, such as 7 or "Wallet", ends in the last branch.
  if (const Value* removes = map.find("removes"); removes != nullptr && !removes->isNull()) {
    if (removes->isText() && removes->asText() == kRemovesWallet) {
      entry.removes = OwedRemoval::wallet;
    } else if (removes->isText() && removes->asText() == kRemovesImportedPhrase) {
      entry.removes = OwedRemoval::importedPhrase;
    } else {
      // A later build's: kept whole, for a build that knows it.
      entry.removes = OwedRemoval::notKnown;
      entry.asStored = text ? std::string(*text) : jsonEncode(Value(map));
    }
  }
  // A value of the wrong type is passed over, not refused: "reason": 5 reads as no reason, and the
  // entry still stands.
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
  switch (removes) {
    case OwedRemoval::wallet: return KeychainStorageImpl::walletKeyNames(walletId);
    case OwedRemoval::importedPhrase: return KeychainStorageImpl::importedPhraseKeyNames(walletId);
    case OwedRemoval::notKnown: break;
  }
  // Empty here means that this build has nothing to remove, not that the removal is finished.
  return {};
}

std::string owedWalletDeletionsJson(const std::vector<OwedWalletDeletion>& entries,
                                    const std::vector<std::string>& unread) {
  return storedJsonListText(entries, unread);
}

StoredJsonList<OwedWalletDeletion> readOwedWalletDeletionsJson(std::string_view text) {
  return readStoredJsonList<OwedWalletDeletion>(
      text, "wallet deletions under way",
      [](const ValueMap& map, std::string_view stored) { return OwedWalletDeletion::fromJson(map, stored); });
}

std::optional<std::string> walletNamedByRecordText(std::string_view text) {
  std::optional<OwedWalletDeletion> entry = readStoredJsonObject<OwedWalletDeletion>(
      text, [](const ValueMap& map, std::string_view stored) { return OwedWalletDeletion::fromJson(map, stored); });
  if (!entry) return std::nullopt;
  // Only the id leaves this function. {"walletId": "w1", "removes": "wallet"} stored outside a
  // list gives "w1", and its removal is dropped.
  return entry->walletId;
}

ErrorCode owedDeletionsReadCode(bool locked) {
  return locked ? ErrorCode::keychainLocked : ErrorCode::keychainUnreadable;
}

std::set<std::string> OwedDeletionsRecord::namedOutsideList() const {
  std::set<std::string> named;
  auto note = [&named](std::string_view text) {
    // The set merges repeats: texts naming "w1", "w1" and "w2" give two wallets.
    if (std::optional<std::string> walletId = walletNamedByRecordText(text)) named.insert(std::move(*walletId));
  };
  if (notAList) note(*notAList);
  for (const std::string& text : keptAside) note(text);
  return named;
}

// A coroutine that holds its parameters by reference, so the keychain and the log must outlive the
// returned future.
Future<OwedDeletionsRecord> readOwedWalletDeletions(SecureStorageService& keychain, Logger& log) {
  Future<StoredListRead<OwedWalletDeletion>> reading = readStoredList<OwedWalletDeletion>(
      StoredListPlace(keychain), std::string(kOwedWalletDeletionsKey), "wallet deletions under way",
      [](std::string_view text) { return readOwedWalletDeletionsJson(text); }, log);
  StoredListRead<OwedWalletDeletion> read = co_await reading;
  OwedDeletionsRecord out;
  // The lists stay empty on this path, so failure has to be checked before empty entries are taken
  // to mean that nothing is owed.
  if (read.readFailed) {
    out.failure = read.failure;
    out.locked = read.locked;
    co_return out;
  }
  out.entries = std::move(read.content.entries);
  out.unread = std::move(read.content.unread);
  out.notAList = std::move(read.unreadableText);
  out.keptAside = std::move(read.keptAside);
  co_return out;
}

Future<void> storeOwedWalletDeletions(SecureStorageService& keychain, std::vector<OwedWalletDeletion> entries,
                                      std::vector<std::string> unread, std::optional<std::string> notAList) {
  // Not a coroutine: the JSON text is built before this returns, so the future doesn't depend on
  // the entries and unread parameters, which end with the call.
  return writeStoredList(StoredListPlace(keychain), std::string(kOwedWalletDeletionsKey), owedWalletDeletionsJson(entries, unread),
                         std::move(notAList));
}

}  // namespace qm::app
