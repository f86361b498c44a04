#pragma once

// `OwedWalletDeletion`: one removal of a wallet's names from the keychain
// that is not done yet. A deletion is owed from the moment the person
// confirms it until the wallet worker has answered that the wallet is gone
// and no key name of the wallet is left in the keychain. The wallet facade
// keeps the list in the keychain entry "pending_wallet_deletions" (a JSON
// array of these objects) beside the pending imports, written before any
// name of the wallet is removed, so that the next start completes whatever
// a stop cut off. The same record removes, at each start until they are
// gone, the phrase entries an import page stored beside a wallet whose
// creation failed (nothing of it is told to the worker, which made nothing).
//
// A text the record holds that does not read as a list is never written
// over: before a list is written in its place it is kept aside, byte for
// byte, under a name of its own (stored_list_read.h, keepAside), and every
// reader of the record reads the texts kept aside with it. What such a text
// names is kept out as an entry whose removal is not known (below); what
// names no wallet keeps nothing out.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/error_code.h"
#include "app/services/secure_storage_service.h"
#include "app/services/stored_json_list.h"
#include "platform/async/future.h"
#include "platform/value/value.h"

namespace qm {
class Logger;
}

namespace qm::app {

// What an entry removes: the whole wallet (every key name of it, its kind,
// the worker's copy), only the phrase entries of a wallet never made, or
// something a later build named that this build does not know. An entry of
// a removal not known keeps its wallet out of every list and is otherwise
// left as it was stored, for a build that knows it: nothing of the wallet is
// removed for it, nothing of it is told to the worker, and it never ends.
enum class OwedRemoval { wallet, importedPhrase, notKnown };

struct OwedWalletDeletion {
  std::string walletId;
  OwedRemoval removes = OwedRemoval::wallet;
  // What the worker is told with the deletion; none for the wallet page's
  // Delete Permanently.
  std::optional<std::string> reason;
  // The network whose worker holds the wallet (each network has a wallet
  // database of its own): only that network's worker is asked, and only its
  // answer ends the entry. None: any worker's.
  std::optional<std::string> network;
  // The worker answered that the wallet is gone (or that there is none):
  // only key names may be left. True from the start for an imported phrase,
  // which asks nothing of the worker.
  bool workerAnswered = false;
  // A removal not known: the entry's text exactly as it was stored, written
  // back as it is.
  std::optional<std::string> asStored = std::nullopt;

  // {"walletId", "removes" ("wallet" or "importedPhrase"), "reason" and
  // "network" (each when set), "workerAnswered"}, in this order.
  ValueMap toJson() const;
  // The text an entry of a removal not known is written back as; none for
  // the others (stored_json_list.h).
  const std::optional<std::string>& storedText() const { return asStored; }
  // Lenient where nothing is lost: an absent "removes" is a wallet, an
  // absent "reason" or "network" none, an absent "workerAnswered" false; a
  // "removes" that names no removal this build knows is a removal not known
  // (never taken for another), kept as `text` (the entry as stored; its
  // JSON text when none is given). TypeError when "walletId" is not text or
  // is empty (such an item names no wallet, and is kept unread).
  static OwedWalletDeletion fromJson(const ValueMap& map, std::optional<std::string_view> text = std::nullopt);

  // The keychain names the entry removes (KeychainStorageImpl's lists);
  // none for a removal not known.
  std::vector<std::string> keyNames() const;

  bool operator==(const OwedWalletDeletion&) const = default;
};

inline constexpr std::string_view kOwedWalletDeletionsKey = "pending_wallet_deletions";

// The JSON array text of the entries, then of the items that did not read,
// as they were stored.
std::string owedWalletDeletionsJson(const std::vector<OwedWalletDeletion>& entries,
                                    const std::vector<std::string>& unread = {});
// FormatError when the text is not a JSON array.
StoredJsonList<OwedWalletDeletion> readOwedWalletDeletionsJson(std::string_view text);
// For a text that does not read as a list: the wallet it names when it is a
// single entry (a JSON object whose "walletId" is text that is not empty),
// written outside a list, as no build of this record writes it; none for
// anything else.
std::optional<std::string> walletNamedByRecordText(std::string_view text);

// The code of a read of the record that the keychain failed: keychainLocked
// while it is locked, else keychainUnreadable.
ErrorCode owedDeletionsReadCode(bool locked);

// What one read of the record found: its entries and the items of it that
// name no wallet, the record's text when it does not read as a list, and
// the texts kept aside from it earlier; or only why the keychain did not
// read it (nothing may then be taken from it, and any wallet may be one
// being deleted).
struct OwedDeletionsRecord {
  std::vector<OwedWalletDeletion> entries;
  // The items of the list that do not read, as they were stored.
  std::vector<std::string> unread;
  // The record's text, when it does not read as a list: kept aside before a
  // list is written in its place (never to be logged).
  std::optional<std::string> notAList;
  // The texts kept aside from the record, in the order they were kept.
  std::vector<std::string> keptAside;
  // Why the keychain did not read the record (or a text kept aside), and
  // whether it refused because it is locked.
  std::optional<std::string> failure;
  bool locked = false;

  // The wallets the texts that do not read as a list name as single
  // entries (walletNamedByRecordText): each is kept out, nothing of it
  // removed.
  std::set<std::string> namedOutsideList() const;
  // Some of what the record holds does not read (and was kept as stored).
  bool someUnread() const { return !unread.empty() || notAList.has_value() || !keptAside.empty(); }
};

// The one read of the stored record, for the wallet facade and for a
// restore at the start: the record's entry and the texts kept aside from
// it. Never fails.
Future<OwedDeletionsRecord> readOwedWalletDeletions(SecureStorageService& keychain, Logger& log);
// Writes the record: the entries, then the items that did not read, as they
// were stored. `notAList`, the record's text when it did not read as a
// list, is first kept aside under a name of its own (nothing is written in
// its place when that fails). The keychain's failure is passed on.
Future<void> storeOwedWalletDeletions(SecureStorageService& keychain, std::vector<OwedWalletDeletion> entries,
                                      std::vector<std::string> unread,
                                      std::optional<std::string> notAList = std::nullopt);

}  // namespace qm::app
