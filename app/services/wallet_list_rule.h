#pragma once

// `WalletListRule`: which wallets of the wallet database every list, every
// read of one wallet, the backup and the restore's review leave out, and
// what the wallets pane says of it. The wallet facade owns its rule and is
// the only one to change it: it follows the facade's record of the
// deletions under way and its look at which wallets have their keys on this
// device (bitcoin_wallet_service.h).
//
//   - A wallet a deletion entry names is left out: listed nowhere, read as
//     absent, in no backup, never active nor paid into. When what the entry
//     owes is a removal this build does not know (a later build wrote it),
//     it is also held for that build: a restore leaves it as it is, and the
//     wallets pane names it as held.
//   - While the keychain fails the read of the record (locked, or it could
//     not be read), nothing of it is known and any wallet may be one being
//     deleted: every list and every read of a wallet fails with the hold's
//     code (keychainLocked, keychainUnreadable).
//   - A record, or an entry of it, that does not read names no wallet and
//     keeps none out; the rule only notes that the pane must say so. But a
//     text of it that does not read as a list and is a single entry keeps
//     the wallet it names out as a removal not known would (a restore
//     leaves it as it is), and the pane names it as held for that text.
//   - A wallet none of whose keys is on this device (a deletion that went
//     part way, a backup restored without its keys) is listed, marked so,
//     and can be deleted, but never pays, is never paid into nor active,
//     and is in no backup. Every place reads this one judgement: a list
//     through WalletInfo::keysOnDevice and walletsThatPay (the wallet
//     query's), a place that holds only an id through
//     WalletQueryService::paysAndReceives and whyNotPaidInto.
//
// One rule is in force on a loop at a time: the rule of the facade made
// last on that loop's thread, until that facade shuts down or goes. A
// facade retired by a restart therefore can neither keep a hold nor lift
// one of the facade that follows it. Without a rule in force nothing is
// left out or held. Use on the loop's thread.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/models/error_code.h"
#include "platform/async/future.h"

namespace qm::host {
class SecureStorage;
}

namespace qm::app {

class WalletDirectory;

class WalletListRule {
 public:
  // Why no wallet is listed now, and the failure's text.
  struct Hold {
    ErrorCode why = ErrorCode::keychainLocked;
    std::string detail;
  };

  // The rule in force on this thread's loop, or null.
  static std::shared_ptr<WalletListRule> inForce();

  // The wallets of `wallets` none of whose keys is on this device: none of
  // their keychain entries (DeviceWalletSecrets::keyEntries) is among the
  // names `keychain` lists, which asks for no unlock and reads no secret.
  // The one judgement of it, for the facade's rule and for a start that
  // looks before there is a facade. Fails with either listing's failure: a
  // keychain that could not list its names is not one without the keys.
  static Future<std::set<std::string>> findWithoutKeys(std::shared_ptr<WalletDirectory> wallets,
                                                       host::SecureStorage& keychain);
  // Puts the rule in force on this thread's loop, in place of any other.
  static void putInForce(std::shared_ptr<WalletListRule> rule);
  // Takes the rule out of force when it is the one in force; another rule
  // in force stays.
  static void takeOutOfForce(const WalletListRule* rule);

  // ---- changed by the owner ----

  void leaveOut(const std::string& walletId, bool forLaterBuild);
  void stopLeavingOut(const std::string& walletId);
  void hold(Hold hold) { hold_ = std::move(hold); }
  void stopHolding() { hold_.reset(); }
  // Some of the record of the deletions under way does not read, and was
  // kept as it was.
  void setRecordUnread(bool unread) { recordUnread_ = unread; }
  // The wallets single entries written outside a list name: each one left
  // out for a later build is said to be held for the record that does not
  // read rather than for a later build.
  void setNamedByUnreadRecord(std::set<std::string> walletIds) { namedByUnreadRecord_ = std::move(walletIds); }
  // The wallets found without a key on this device; answers whether that
  // changed anything.
  bool setWithoutKeys(std::set<std::string> walletIds);

  // ---- read by the lists ----

  bool leftOut(const std::string& walletId) const { return leftOut_.count(walletId) != 0; }
  const std::set<std::string>& leftOutIds() const { return leftOut_; }
  // Left out and left as it is: for a removal a later build named, or named
  // by a record that does not read.
  bool leftOutForLaterBuild(const std::string& walletId) const { return forLaterBuild_.count(walletId) != 0; }
  // The wallets left out for a removal a later build named, in id order.
  std::vector<std::string> heldForLaterBuild() const;
  // The wallets held because a record that does not read names them, in id
  // order.
  std::vector<std::string> heldByUnreadRecord() const;
  const std::optional<Hold>& held() const { return hold_; }
  bool recordUnread() const { return recordUnread_; }
  bool keysNotHere(const std::string& walletId) const { return withoutKeys_.count(walletId) != 0; }
  // Listed, with its keys here: it may pay, be paid into and be active.
  bool paysAndReceives(const std::string& walletId) const { return !leftOut(walletId) && !keysNotHere(walletId); }

 private:
  std::set<std::string> leftOut_;
  std::set<std::string> forLaterBuild_;
  std::optional<Hold> hold_;
  bool recordUnread_ = false;
  std::set<std::string> namedByUnreadRecord_;
  std::set<std::string> withoutKeys_;
};

}  // namespace qm::app
