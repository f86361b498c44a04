// The facade's deletions of wallets: the one act, the record it stores
// first, the worker's answer it waits for, the key names it tries until
// none is left, and the phrase of an import that made no wallet (see the
// header's paragraph on deletions).

#include <algorithm>
#include <utility>

#include "app/models/app_error.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/stored_list_read.h"
#include "app/services/wallet_query_service.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/actor_ref.h"

namespace qm::app {

namespace {

Logger& deletionsLog() { return Logger::get("BitcoinWalletService"); }

}  // namespace

// ---- the act ----

Future<std::vector<KeychainStorageImpl::KeyLeft>> BitcoinWalletService::deleteWallet(std::string walletId,
                                                                                     std::optional<std::string> reason) {
  auto self = shared_from_this();
  if (walletId.empty()) throw ArgumentError("walletId", "must not be empty", std::nullopt);
  // From the person's word on, nothing of the wallet resumes or becomes
  // active while its deletion is stored; a deletion that is not stored
  // gives it back.
  const bool deletedBefore = !deletedWallets_.insert(walletId).second;
  auto giveBack = [this, walletId, deletedBefore] {
    if (!deletedBefore) deletedWallets_.erase(walletId);
  };
  // A keychain that stays locked would keep every key of a wallet that is
  // gone: it is asked to unlock (the desktop may prompt), and a refusal
  // changes nothing.
  std::exception_ptr locked;
  try {
    Future<void> unlocking = options_.keychain->ensureUnlocked();
    co_await unlocking;
  } catch (...) {
    locked = std::current_exception();
  }
  if (locked) {
    giveBack();
    std::rethrow_exception(locked);
  }
  // An entry of an earlier run must be read before the record is written
  // over: a deletion it holds would be lost with it. (A text that does not
  // read as a list is kept aside by the write.)
  Future<std::exception_ptr> reading = deletionRefusal();
  std::exception_ptr unread = co_await reading;
  if (unread) {
    giveBack();
    std::rethrow_exception(unread);
  }
  OwedDeletion* owed = owedDeletion(walletId);
  std::optional<OwedWalletDeletion> before;
  // The network is known once the facade started (a deletion asked before
  // goes to whichever worker starts).
  const std::optional<std::string> network = initialized_ ? std::optional<std::string>(network_) : std::nullopt;
  if (owed == nullptr) {
    owedDeletions_.push_back(OwedDeletion{OwedWalletDeletion{walletId, OwedRemoval::wallet, reason, network, false}});
  } else {
    // Asked again (a second page, a phrase left by a failed creation whose
    // wallet the person now deletes, or a removal a later build stored):
    // the whole wallet goes.
    before = owed->stored;
    owed->stored.removes = OwedRemoval::wallet;
    owed->stored.asStored.reset();
    if (!owed->stored.reason) owed->stored.reason = reason;
    if (!owed->stored.network) owed->stored.network = network;
  }
  Future<std::exception_ptr> storing = tryStoreOwedDeletions();
  std::exception_ptr notStored = co_await storing;
  if (notStored) {
    // Nothing of the wallet was touched: it stays as it was, and the person
    // may try again.
    if (OwedDeletion* entry = owedDeletion(walletId)) {
      if (before) {
        entry->stored = *before;
      } else {
        std::erase_if(owedDeletions_, [&](const OwedDeletion& d) { return d.stored.walletId == walletId; });
      }
    }
    giveBack();
    deletionsLog().warning("Deletion of wallet " + walletId + " not stored, nothing of it removed: " +
                           errorText(notStored));
    std::rethrow_exception(notStored);
  }
  deletionsLog().info("Deletion of wallet " + walletId + " stored; it is owed until the wallet worker answers");
  // From here the deletion holds, whatever stops: each step below is done
  // again by the next start while the entry stays.
  OwedDeletion& entry = *owedDeletion(walletId);
  takeUpDeletion(entry.stored);
  co_await leaveActiveWallet(walletId);
  if (OwedDeletion* still = owedDeletion(walletId)) sendOwedDeletion(*still);
  Future<std::vector<KeychainStorageImpl::KeyLeft>> removing = removeOwedKeys(walletId);
  std::vector<KeychainStorageImpl::KeyLeft> left = co_await removing;
  co_await forgetKind(walletId);
  co_return left;
}

Future<std::exception_ptr> BitcoinWalletService::deletionRefusal() {
  auto self = shared_from_this();
  co_await loadOwedDeletions();
  if (owedDeletionsRead_) co_return nullptr;
  co_return std::make_exception_ptr(CodedException("The deletions under way could not be read: " +
                                                       owedDeletionsReadError_,
                                                   owedDeletionsReadCode(owedDeletionsLocked_)));
}

Future<void> BitcoinWalletService::completeOwedDeletions() {
  auto self = shared_from_this();
  completionAsked_ = true;
  co_await loadOwedDeletions();
  // A record that does not read now is completed by the read that succeeds.
  if (!owedDeletionsRead_) co_return;
  co_await removeEveryOwedKey();
}

Future<void> BitcoinWalletService::removeEveryOwedKey() {
  auto self = shared_from_this();
  std::vector<std::string> ids;
  for (const OwedDeletion& owed : owedDeletions_) ids.push_back(owed.stored.walletId);
  // The active wallet is the network's: restoreActiveWallet, once the
  // network is known, passes over a wallet being deleted.
  for (const std::string& walletId : ids) {
    OwedDeletion* owed = owedDeletion(walletId);
    // A removal not known is left as it is, its wallet listed nowhere.
    if (owed == nullptr || owed->stored.removes == OwedRemoval::notKnown) continue;
    const bool wholeWallet = owed->stored.removes == OwedRemoval::wallet;
    Future<std::vector<KeychainStorageImpl::KeyLeft>> removing = removeOwedKeys(walletId);
    co_await removing;
    if (wholeWallet) co_await forgetKind(walletId);
  }
}

bool BitcoinWalletService::deletionOwed(const std::string& walletId) const {
  return std::any_of(owedDeletions_.begin(), owedDeletions_.end(),
                     [&](const OwedDeletion& d) { return d.stored.walletId == walletId; });
}

BitcoinWalletService::OwedDeletion* BitcoinWalletService::owedDeletion(const std::string& walletId) {
  auto it = std::find_if(owedDeletions_.begin(), owedDeletions_.end(),
                         [&](const OwedDeletion& d) { return d.stored.walletId == walletId; });
  return it == owedDeletions_.end() ? nullptr : &*it;
}

void BitcoinWalletService::takeUpDeletion(const OwedWalletDeletion& entry) {
  // A removal not known keeps its wallet out as a whole deletion does.
  if (entry.removes == OwedRemoval::importedPhrase) return;
  const std::string& walletId = entry.walletId;
  const bool fresh = !lists_->leftOut(walletId);
  lists_->leaveOut(walletId, entry.removes == OwedRemoval::notKnown);
  // An import of it that still ends (the worker cancels it) makes it
  // neither active nor resumed; one the worker never got is dropped.
  deletedWallets_.insert(walletId);
  if (undelivered_.erase(walletId) > 0) {
    deletionsLog().info("Import of " + walletId + " not sent again: the wallet is being deleted");
  }
  if (!fresh) return;
  // The lists read again, and find the wallet left out.
  auto recorded = std::make_shared<const worker::WalletStatusEvent>(worker::WalletStatusKeys{
      std::string(worker::kWalletDeletionRecordedStatus), "Wallet " + walletId + " is being deleted"});
  if (!events_.isClosed()) events_.add(std::move(recorded));
  tellImportChange(walletId);
}

Future<void> BitcoinWalletService::leaveActiveWallet(std::string walletId) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    std::string active = activeWalletId_;
    if (active.empty()) {
      std::optional<std::string> stored = co_await getActiveWalletId();
      active = stored.value_or("");
    }
    if (active == walletId) {
      // The wallet lists leave it out already.
      std::string next;
      if (options_.wallets) {
        std::vector<std::string> wallets = co_await options_.wallets->allWalletIdsNewestFirst();
        for (const std::string& id : wallets) {
          if (id != walletId && deletedWallets_.count(id) == 0) {
            next = id;
            break;
          }
        }
      }
      deletionsLog().info("Wallet " + walletId + " is being deleted: " +
                          (next.empty() ? std::string("no wallet") : next) + " becomes the active wallet");
      co_await setActiveWalletId(next);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    deletionsLog().warning("Could not make another wallet active in place of " + walletId + ": " + errorText(failure));
  }
}

Future<std::vector<KeychainStorageImpl::KeyLeft>> BitcoinWalletService::removeOwedKeys(std::string walletId) {
  auto self = shared_from_this();
  OwedDeletion* owed = owedDeletion(walletId);
  if (owed == nullptr || owed->stored.removes == OwedRemoval::notKnown) {
    co_return std::vector<KeychainStorageImpl::KeyLeft>{};
  }
  std::vector<std::string> names = owed->stored.keyNames();
  std::vector<KeychainStorageImpl::KeyLeft> left;
  {
    KeychainStorageImpl keys = KeychainStorageImpl::withDefaults(*options_.keychain);
    Future<std::vector<KeychainStorageImpl::KeyLeft>> deleting = keys.deleteKeys(std::move(names));
    left = co_await deleting;
  }
  std::vector<std::string> leftNames;
  for (const KeychainStorageImpl::KeyLeft& key : left) {
    deletionsLog().warning("Could not remove " + key.key + " of " + walletId + ": " + errorText(key.failure) +
                           "; it is tried again at the next start");
    leftNames.push_back(key.key);
  }
  owed = owedDeletion(walletId);
  if (owed == nullptr) co_return left;
  owed->keysLeft = std::move(leftNames);
  endIfDone(walletId);
  co_return left;
}

Future<void> BitcoinWalletService::forgetKind(std::string walletId) {
  auto self = shared_from_this();
  if (!options_.forgetWalletKind) co_return;
  std::exception_ptr failure;
  try {
    Future<void> forgetting = options_.forgetWalletKind(walletId);
    co_await forgetting;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) deletionsLog().warning("Could not forget the wallet kind of " + walletId + ": " + errorText(failure));
}

void BitcoinWalletService::endIfDone(const std::string& walletId) {
  OwedDeletion* owed = owedDeletion(walletId);
  if (owed == nullptr || owed->stored.removes == OwedRemoval::notKnown || !owed->stored.workerAnswered ||
      !owed->keysLeft || !owed->keysLeft->empty()) {
    return;
  }
  const bool wholeWallet = owed->stored.removes == OwedRemoval::wallet;
  std::erase_if(owedDeletions_, [&](const OwedDeletion& d) { return d.stored.walletId == walletId; });
  // The worker's rows are gone: the read model lists the wallet no more. A
  // text that does not read as a list and names it still keeps it out.
  if (owedRecordNames_.count(walletId) != 0) {
    lists_->leaveOut(walletId, true);
  } else {
    lists_->stopLeavingOut(walletId);
  }
  deletionsLog().info(std::string(wholeWallet ? "Deletion of wallet " : "Imported phrase of ") + walletId +
                      " complete: no key name of it is left");
  unawaited(storeOwedDeletionsLogged());
}

// ---- the worker ----

bool BitcoinWalletService::sendOwedDeletion(OwedDeletion& owed) {
  if (owed.stored.workerAnswered || owed.stored.removes != OwedRemoval::wallet) return false;
  // Another network's worker has another database: it would answer that it
  // has no such wallet, and the entry would end with the wallet still in
  // its own network's database.
  if (owed.stored.network && *owed.stored.network != network_) return false;
  // Without a worker (stopped, or not started) it goes at the next "ready".
  if (!bridge_) return false;
  deletionsLog().info("Sending the deletion of wallet " + owed.stored.walletId + " to the wallet worker");
  owed.handedOverAt = readiesSeen_;
  worker::DeleteWalletKeys keys{owed.stored.walletId, owed.stored.reason};
  unawaited(deliverDeletion(std::make_shared<const worker::DeleteWalletCommand>(std::move(keys))));
  return true;
}

void BitcoinWalletService::sendOwedDeletions() {
  std::vector<std::string> ids;
  for (const OwedDeletion& owed : owedDeletions_) {
    // Handed over since the last "ready": its answer is awaited. A worker
    // started since never got it, whatever the port took.
    if (owed.handedOverAt == readiesSeen_) continue;
    ids.push_back(owed.stored.walletId);
  }
  for (const std::string& walletId : ids) {
    OwedDeletion* owed = owedDeletion(walletId);
    if (owed == nullptr || owed->stored.workerAnswered) continue;
    sendOwedDeletion(*owed);
  }
}

Future<void> BitcoinWalletService::deliverDeletion(std::shared_ptr<const worker::DeleteWalletCommand> command) {
  auto self = shared_from_this();
  const std::uint64_t readiesAtSend = readiesSeen_;
  Future<std::optional<std::string>> delivering = deliverToWorker(command);
  std::optional<std::string> failure = co_await delivering;
  if (!failure) co_return;
  OwedDeletion* owed = owedDeletion(command->walletId);
  // Answered meanwhile, or handed over again since.
  if (owed == nullptr || owed->stored.workerAnswered || owed->handedOverAt != readiesAtSend) co_return;
  deletionsLog().warning("Deletion of wallet " + command->walletId + " did not reach the wallet worker (" + *failure +
                         "); it is sent again when the worker is ready");
  owed->handedOverAt.reset();
  // The "ready" that would have sent it again came first.
  if (readiesSeen_ != readiesAtSend) sendOwedDeletions();
}

void BitcoinWalletService::onWalletDeleted(const std::string& walletId) {
  deletedWallets_.insert(walletId);
  undelivered_.erase(walletId);
  importRetries_.erase(walletId);
  if (OwedDeletion* owed = owedDeletion(walletId);
      owed != nullptr && owed->stored.removes != OwedRemoval::notKnown && !owed->stored.workerAnswered &&
      (!owed->stored.network || *owed->stored.network == network_)) {
    owed->stored.workerAnswered = true;
    deletionsLog().info("The wallet worker answered that wallet " + walletId + " is gone");
    if (owed->keysLeft && owed->keysLeft->empty()) {
      endIfDone(walletId);
    } else {
      // Kept so, a later start does not ask the worker again.
      unawaited(storeOwedDeletionsLogged());
    }
  }
  // A stored entry not read yet goes at the read.
  if (!pendingImportsRead_) endedBeforeRead_.insert(walletId);
  auto it = std::find_if(pendingImports_.begin(), pendingImports_.end(),
                         [&](const PendingWalletImport& e) { return e.walletId == walletId; });
  if (it == pendingImports_.end()) return;
  pendingImports_.erase(it);
  deletionsLog().info("Wallet " + walletId + " deleted; its pending import cleared");
  unawaited(savePendingImports());
  tellImportChange(walletId);
}

void BitcoinWalletService::onWalletDeleteFailed(const std::string& walletId) {
  // The worker could not see the wallet go: it may still have it. The
  // person's deletion holds: the wallet stays out of every list, nothing
  // of it resumes, and the worker is asked again at its next "ready".
  OwedDeletion* owed = owedDeletion(walletId);
  if (owed == nullptr || owed->stored.workerAnswered) return;
  deletionsLog().warning("The wallet worker could not delete wallet " + walletId +
                         "; it is asked again when it is ready next");
}

bool BitcoinWalletService::nameOwedRemoval(const std::string& key) const {
  for (const OwedDeletion& owed : owedDeletions_) {
    for (const std::string& name : owed.stored.keyNames()) {
      if (name == key) return true;
    }
  }
  return false;
}

// ---- the record ----

Future<void> BitcoinWalletService::loadOwedDeletions() {
  if (!owedDeletionsLoad_ || (!owedDeletionsRead_ && owedDeletionsLoad_->isCompleted())) {
    owedDeletionsLoad_ = readOwedDeletions();
  }
  return *owedDeletionsLoad_;
}

Future<void> BitcoinWalletService::readOwedDeletions() {
  auto self = shared_from_this();
  // While the keychain fails the read any wallet may be one being deleted,
  // and the lists are held. What reads but not whole hides only what it
  // names, and is never written over.
  Future<OwedDeletionsRecord> reading = readOwedWalletDeletions(keychain_, deletionsLog());
  OwedDeletionsRecord read = co_await reading;
  if (read.failure) {
    owedDeletionsReadError_ = *read.failure;
    owedDeletionsLocked_ = read.locked;
    owedDeletionsReadFailed_ = true;
    deletionsLog().warning("Could not read the wallet deletions under way: " + *read.failure +
                           "; no wallet is listed until it is read, which is tried again " +
                           (read.locked ? std::string("once the keychain opens")
                                        : "in " + std::to_string(kOwedDeletionsReadRetry.inSeconds()) + " s"));
    if (read.locked) {
      // The keychain's own look finds the record's entry open, and tells.
      listenForKeychainOpening();
    } else {
      armOwedDeletionsRead();
    }
    showListsAsRead();
    co_return;
  }
  // Nothing of this run is in the list yet: a deletion waits for this read
  // before it adds its entry.
  for (OwedWalletDeletion& entry : read.entries) {
    if (owedDeletion(entry.walletId) != nullptr) continue;
    owedDeletions_.push_back(OwedDeletion{std::move(entry)});
  }
  // A single entry written outside a list keeps its wallet out, and nothing
  // of it is removed for it.
  owedRecordNames_ = read.namedOutsideList();
  // Written back byte for byte; the wallets they name are not known.
  owedDeletionsUnread_ = std::move(read.unread);
  owedDeletionsNotAList_ = std::move(read.notAList);
  owedDeletionsKeptAside_ = std::move(read.keptAside);
  owedDeletionsRead_ = true;
  owedDeletionsLocked_ = false;
  owedDeletionsRetry_.cancel();
  for (const std::string& walletId : owedRecordNames_) {
    deletedWallets_.insert(walletId);
    lists_->leaveOut(walletId, true);
  }
  lists_->setNamedByUnreadRecord(owedRecordNames_);
  if (!owedDeletions_.empty()) {
    deletionsLog().info(std::to_string(owedDeletions_.size()) + " wallet deletion(s) under way from a previous run");
  }
  for (const OwedDeletion& owed : owedDeletions_) takeUpDeletion(owed.stored);
  showListsAsRead();
  // The start-up asked for them to be completed while the record did not
  // read: they are now.
  if (completionAsked_ && std::exchange(owedDeletionsReadFailed_, false)) unawaited(removeEveryOwedKey());
  // A worker already ready gets them now; one not ready yet at its "ready".
  if (readiesSeen_ > 0) sendOwedDeletions();
}

void BitcoinWalletService::armOwedDeletionsRead() {
  if (shutDown_) return;
  std::weak_ptr<BitcoinWalletService> weak = weak_from_this();
  owedDeletionsRetry_.cancel();
  owedDeletionsRetry_ = Timer::oneShot(kOwedDeletionsReadRetry, [weak] {
    auto self = weak.lock();
    if (!self || self->owedDeletionsRead_ || self->shutDown_) return;
    unawaited(self->loadOwedDeletions());
  });
}

void BitcoinWalletService::listenForKeychainOpening() {
  if (keychainOpened_ || shutDown_) return;
  std::weak_ptr<BitcoinWalletService> weak = weak_from_this();
  keychainOpened_ = options_.keychain->addOpenedListener([weak] {
    auto self = weak.lock();
    if (!self || self->shutDown_) return;
    if (!self->owedDeletionsRead_ && self->owedDeletionsLocked_) unawaited(self->readOwedDeletionsOnceOpen());
    if (!self->activeWalletUnread_) return;
    self->restoreActiveWallet().onComplete([](const Future<void>& done) {
      if (done.hasError()) deletionsLog().warning("Could not restore the active wallet: " + errorText(done.error()));
    });
  });
}

Future<void> BitcoinWalletService::readOwedDeletionsOnceOpen() {
  auto self = shared_from_this();
  bool locked = false;
  try {
    // The keychain tells when anything of it serves again: the record's own
    // entry is asked, without a prompt, before it is read (a read asks the
    // person to unlock it, and a dismissed prompt would come back at every
    // telling). While it stays locked the keychain keeps looking at it.
    Future<bool> asking = options_.keychain->isEntryLocked(std::string(kOwedWalletDeletionsKey));
    locked = co_await asking;
  } catch (...) {
    // Not known: the read says how the keychain stands.
    deletionsLog().warning("Could not ask whether the record of the wallet deletions is still locked: " +
                           errorText(std::current_exception()));
  }
  if (locked || owedDeletionsRead_ || shutDown_) co_return;
  co_await loadOwedDeletions();
}

void BitcoinWalletService::showListsAsRead() {
  // Only a record the keychain does not read hides every wallet: nothing of
  // it is known. What reads but not whole hides only what it names, and is
  // only said.
  const bool keychainFailed = !owedDeletionsRead_;
  const bool recordUnread = owedDeletionsRead_ && (owedDeletionsNotAList_ || !owedDeletionsKeptAside_.empty() ||
                                                   !owedDeletionsUnread_.empty());
  const bool unreadChanged = recordUnread != lists_->recordUnread();
  lists_->setRecordUnread(recordUnread);
  if (recordUnread && unreadChanged) deletionsLog().warning(owedRecordUnreadLine());
  if (keychainFailed) {
    const std::string detail = "The wallet deletions under way could not be read: " + owedDeletionsReadError_;
    if (!lists_->held()) deletionsLog().warning(detail + ": no wallet is listed meanwhile");
    lists_->hold(WalletListRule::Hold{owedDeletionsReadCode(owedDeletionsLocked_), detail});
    return;
  }
  const bool held = lists_->held().has_value();
  if (held) {
    lists_->stopHolding();
    deletionsLog().info("The wallet deletions under way were read: the wallets are listed again");
  }
  if (!held && !unreadChanged) return;
  // The lists read again, and the active wallet is chosen now.
  auto read = std::make_shared<const worker::WalletStatusEvent>(worker::WalletStatusKeys{
      std::string(worker::kWalletDeletionsReadStatus), "The wallet deletions under way were read"});
  if (!events_.isClosed()) events_.add(std::move(read));
  if (std::exchange(activeWalletWaits_, false)) unawaited(restoreActiveWallet());
}

std::string BitcoinWalletService::owedRecordUnreadLine() const {
  // What does not read, by its size alone: the texts may hold names.
  std::vector<std::string> parts;
  if (owedDeletionsNotAList_) parts.push_back("the record is no list");
  if (!owedDeletionsUnread_.empty()) parts.push_back(std::to_string(owedDeletionsUnread_.size()) + " item(s) of it");
  if (!owedDeletionsKeptAside_.empty()) {
    parts.push_back(std::to_string(owedDeletionsKeptAside_.size()) + " text(s) kept aside from it");
  }
  std::string what;
  for (const std::string& part : parts) what += (what.empty() ? "" : ", ") + part;
  std::string keepsOut = "they keep no wallet out of the lists";
  if (!owedRecordNames_.empty()) {
    std::string names;
    for (const std::string& walletId : owedRecordNames_) names += (names.empty() ? "" : ", ") + walletId;
    keepsOut = "the single entries among them keep wallet(s) " + names + " out of every list";
  }
  return "Some of the wallet deletions under way do not read (" + what + "): kept as stored; " + keepsOut +
         ", and nothing is deleted on their word";
}

Future<void> BitcoinWalletService::storeOwedDeletions() {
  auto self = shared_from_this();
  if (!owedDeletionsRead_) throw StateError("The wallet deletions under way were never read: " + owedDeletionsReadError_);
  // One write at a time, each of the record as it is when it begins: the
  // last write is of the newest record.
  AsyncMutex::Guard writing = co_await owedDeletionsWrite_.lock();
  std::vector<OwedWalletDeletion> entries;
  entries.reserve(owedDeletions_.size());
  for (const OwedDeletion& owed : owedDeletions_) entries.push_back(owed.stored);
  // A text that does not read as a list is kept aside before the list is
  // written in its place.
  const std::optional<std::string> notAList = owedDeletionsNotAList_;
  Future<void> stored = storeOwedWalletDeletions(keychain_, std::move(entries), owedDeletionsUnread_, notAList);
  co_await stored;
  if (notAList && owedDeletionsNotAList_ == notAList) {
    if (std::find(owedDeletionsKeptAside_.begin(), owedDeletionsKeptAside_.end(), *notAList) ==
        owedDeletionsKeptAside_.end()) {
      owedDeletionsKeptAside_.push_back(*notAList);
    }
    owedDeletionsNotAList_.reset();
    deletionsLog().info("The text of the wallet deletions under way that is no list was kept aside as it was");
  }
}

Future<std::exception_ptr> BitcoinWalletService::tryStoreOwedDeletions() {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    Future<void> storing = storeOwedDeletions();
    co_await storing;
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failure;
}

Future<void> BitcoinWalletService::storeOwedDeletionsLogged() {
  auto self = shared_from_this();
  Future<std::exception_ptr> storing = tryStoreOwedDeletions();
  std::exception_ptr failure = co_await storing;
  if (failure) {
    deletionsLog().warning("Could not store the wallet deletions under way: " + errorText(failure) +
                           "; the next start completes them again");
  }
}

// ---- the phrase of an import that made no wallet ----

void BitcoinWalletService::holdImportedPhraseWrite(const std::string& walletId, Future<void> written) {
  // Kept when written too: the entry is what tells, at the import's end,
  // that a phrase lies beside the key. The end takes it away.
  phraseWrites_.insert_or_assign(walletId, std::move(written));
}

Future<void> BitcoinWalletService::removePhraseOfWalletNotMade(std::string walletId) {
  auto self = shared_from_this();
  auto write = phraseWrites_.find(walletId);
  // Only an import page's phrase is stored beside a new import's key.
  if (write == phraseWrites_.end()) co_return;
  Future<void> written = write->second;
  try {
    co_await written;
  } catch (...) {
    // What was written before the failure is what is removed.
  }
  phraseWrites_.erase(walletId);
  co_await loadOwedDeletions();
  if (!owedDeletionsRead_) {
    deletionsLog().warning("The phrase of " + walletId +
                           ", whose wallet was not made, is not removed: the deletions under way could not be read");
    co_return;
  }
  // A deletion of the wallet asked meanwhile removes the phrase with the rest.
  if (owedDeletion(walletId) == nullptr) {
    owedDeletions_.push_back(
        OwedDeletion{OwedWalletDeletion{walletId, OwedRemoval::importedPhrase, std::nullopt, std::nullopt, true}});
    Future<std::exception_ptr> storing = tryStoreOwedDeletions();
    std::exception_ptr notStored = co_await storing;
    // Removed now all the same; only a name that stays would need the entry.
    if (notStored) {
      deletionsLog().warning("The removal of the phrase of " + walletId + " was not stored: " + errorText(notStored));
    }
  }
  deletionsLog().info("Wallet " + walletId + " was not made: the phrase stored beside its key is removed");
  Future<std::vector<KeychainStorageImpl::KeyLeft>> removing = removeOwedKeys(walletId);
  co_await removing;
}

}  // namespace qm::app
