#pragma once

// `SecureStorage`: the one store of secrets by key (the keychain). Above all
// it holds a wallet's key material (recovery phrase, WIF key, extended keys,
// HD public key, passphrase, lock keys): private key material never passes
// through the read model; the wallet's key book and the import read and
// write it only here. Implementations: `InMemorySecureStorage` (this folder;
// nothing survives the process), the back ends of this folder (the desktop's
// Secret Service, a sealed file) and the wallet worker's store that asks the
// user-interface side.
//
// Entries are a key text and a secret value (UTF-8 text held in wiped
// memory). The wallet's keys are a fixed prefix followed by the wallet id:
//
//   "wallet_mnemonic_"    recovery phrase         setMnemonic / getMnemonic
//   "wallet_wif_"         WIF private key         setWIF / getWIF
//   "wallet_xpriv_"       extended private key    setXPriv / getXPriv
//   "wallet_xpub_"        extended public key     getXPub
//   "wallet_hdpubkey_"    HD public key           getString / setString
//   "wallet_passphrase_"  the phrase's passphrase getString
//   "wallet_lockkeys_"    lock keys (JSON map)    getString / setString
//
// Every operation completes asynchronously. Values never appear in a text
// form, log line or error of a store: errors name the key only.
//
// A store that can be locked (the desktop's keychain) tells a locked entry
// apart from a missing one on every operation: an entry it holds but will
// not give, change or remove while locked fails with SecureStorageLocked,
// never reads as absent, and nothing is written in its place. Callers ask
// `isSecureStorageLocked` of a failure, and say that the keychain is locked
// rather than that a key is missing.
//
// Every read that could not be made fails: SecureStorageLocked for a locked
// store, SecureStorageUnreadable for any other reason (a store that did not
// answer, a file that did not open); `secureStorageReadFailure` makes one of
// any failure.
// A read answers none only for an entry the store holds no value under.
// Callers that catch a failure ask `isSecureStorageReadFailure` of it: what
// could not be read may well be there, so nothing is written or shown as if
// it were missing. A store tells its open listeners when it serves again
// after a read it could not make (the keychain was unlocked), so that what
// was shown as not known is read again, however it opened: through the
// program's own prompt, or from outside (the desktop's keyring manager, a
// session unlocked later), which the store finds by asking itself, without
// a prompt, every kOpenedLook while a read was refused as locked and
// something listens, and whenever a screen is shown again (checkOpened).

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/async/future.h"
#include "platform/async/listener_list.h"
#include "platform/async/timer.h"
#include "platform/crypto/secret.h"
#include "platform/log/duration.h"
#include "platform/log/errors.h"

namespace qm::host {

// The failure of a key-material store: a message (which names the key, never
// a value) and the text form of its cause. Text form "SecureStorageException:
// <message> (caused by: <cause>)", the cause "null" when there is none.
class SecureStorageException : public Error {
 public:
  explicit SecureStorageException(std::string message, std::optional<std::string> cause = std::nullopt)
      : message_(std::move(message)), cause_(std::move(cause)) {}
  const std::string& message() const { return message_; }
  const std::optional<std::string>& cause() const { return cause_; }
  std::string toString() const override;

 private:
  std::string message_;
  std::optional<std::string> cause_;
};

// A store's refusal because it is locked (the desktop's keychain was not
// unlocked, or the person dismissed its prompt): the entry may well be
// there, and stays as it is. Its text names the key and says "the keychain
// is locked" (kLockedText), so the refusal still reads as one where only
// the text of a failure crossed a loop.
class SecureStorageLocked : public SecureStorageException {
 public:
  static constexpr std::string_view kLockedText = "the keychain is locked";
  using SecureStorageException::SecureStorageException;
};

// A read the store could not make for any reason but a lock (it did not
// answer in time, answered with an error, or its file would not open): the
// entry may well be there, and stays as it is. Its text says "the keychain
// could not be read" (kUnreadableText), so the failure still reads as one
// where only its text crossed a loop.
class SecureStorageUnreadable : public SecureStorageException {
 public:
  static constexpr std::string_view kUnreadableText = "the keychain could not be read";
  using SecureStorageException::SecureStorageException;
  // The failure of a read under `message` (which names the key), followed
  // by ": " and kUnreadableText: the one way a store says a read it could
  // not make.
  static SecureStorageUnreadable of(std::string message, std::optional<std::string> cause = std::nullopt);
};

// Whether a failure is a store's refusal because it is locked: the one test
// of it that every caller of a store uses.
bool isSecureStorageLocked(const std::exception_ptr& failure);
bool isSecureStorageLocked(const std::exception& failure);
// Whether a failure is a read that could not be made for another reason
// (SecureStorageUnreadable).
bool isSecureStorageUnreadable(const std::exception_ptr& failure);
bool isSecureStorageUnreadable(const std::exception& failure);
// Whether a failure is a read that could not be made at all (locked, or
// could not be read): the one test a caller that catches a read's failure
// uses before it goes on, so that it never takes the entry for missing.
bool isSecureStorageReadFailure(const std::exception_ptr& failure);
bool isSecureStorageReadFailure(const std::exception& failure);

// The failure of an operation that wraps a store's own failure `cause` under
// `message`: SecureStorageLocked when the cause is, else a plain
// SecureStorageException, so that wrapping never loses the refusal.
std::exception_ptr secureStorageFailure(std::string message, const std::exception_ptr& cause);
// The failure of a read whose own failure is `cause` (anything thrown, a
// time-out included): SecureStorageLocked when the cause is, else
// SecureStorageUnreadable under `message`, which gains ": " and
// kUnreadableText (SecureStorageUnreadable::of) unless the cause's text says
// it already. The way every layer over a store makes a read's failure.
std::exception_ptr secureStorageReadFailure(std::string message, const std::exception_ptr& cause);

// A secret value from text, and the text of a secret value (a view into its
// wiped memory, valid while the value lives).
crypto::SecretBytes secretText(std::string_view text);
std::string_view secretTextView(const crypto::SecretBytes& value);

class SecureStorage {
 public:
  static constexpr std::string_view kMnemonicPrefix = "wallet_mnemonic_";
  static constexpr std::string_view kWifPrefix = "wallet_wif_";
  static constexpr std::string_view kXPrivPrefix = "wallet_xpriv_";
  static constexpr std::string_view kXPubPrefix = "wallet_xpub_";
  static constexpr std::string_view kHdPubKeyPrefix = "wallet_hdpubkey_";
  static constexpr std::string_view kPassphrasePrefix = "wallet_passphrase_";
  static constexpr std::string_view kLockKeysPrefix = "wallet_lockkeys_";

  // How often a store whose read was refused as locked asks itself whether
  // it opened, while anything listens for its opening.
  static constexpr Duration kOpenedLook = Duration::seconds(5);

  SecureStorage() = default;
  // The open listeners belong to the store they were added to: a copy, or a
  // store assigned over, keeps none of another's (nor its looks).
  SecureStorage(const SecureStorage&) {}
  SecureStorage& operator=(const SecureStorage&) { return *this; }
  virtual ~SecureStorage();

  // The value stored under the key, or none when the store holds none; a
  // read that could not be made fails with SecureStorageLocked or
  // SecureStorageUnreadable (secureStorageReadFailure), never none.
  virtual Future<std::optional<crypto::SecretBytes>> getString(std::string key) = 0;
  // Stores the value under the key, replacing any earlier one.
  virtual Future<void> setString(std::string key, crypto::SecretBytes value) = 0;
  // Removes the key's entry; a key never written is no error.
  virtual Future<void> delete_(std::string key) = 0;
  // The keys that begin with the prefix, in ascending byte order. A store
  // reached only key by key cannot list: it fails with SecureStorageException.
  virtual Future<std::vector<std::string>> listKeys(std::string prefix);
  // Deletes every entry whose key begins with the prefix. Fails with the
  // first failure; entries deleted before it stay deleted.
  Future<void> deleteWithPrefix(std::string prefix);
  // Asks a store that can be locked to unlock its entries, so that they can
  // be read, written and removed: the desktop's keychain may prompt the
  // person for it. Fails with SecureStorageLocked when one stays locked; a
  // store without entries has none locked. A store that is never locked
  // completes at once (the default).
  virtual Future<void> ensureUnlocked();
  // Whether the store is locked now, asked without a prompt: a reader that
  // waits for the keychain to open asks this between its tries rather than
  // read again, since a read asks the person to unlock each time and a
  // prompt the person dismissed would come back at every try. A store that
  // locks answers its open listeners when it is found open (below). A store
  // that is never locked answers false (the default), and tells nothing.
  virtual Future<bool> isLocked();
  // Whether the entry under `key` is locked now, asked without a prompt, as
  // isLocked asks of the whole store: a reader that waits for one entry
  // asks this, since another entry may stay locked while its own is open.
  // An entry the store does not hold is not locked. By default the whole
  // store's answer (isLocked).
  virtual Future<bool> isEntryLocked(std::string key);

  // getString / setString of the prefixed key of the wallet.
  Future<std::optional<crypto::SecretBytes>> getMnemonic(std::string_view walletId);
  Future<std::optional<crypto::SecretBytes>> getWIF(std::string_view walletId);
  Future<std::optional<crypto::SecretBytes>> getXPriv(std::string_view walletId);
  Future<void> setMnemonic(std::string_view walletId, crypto::SecretBytes value);
  Future<void> setWIF(std::string_view walletId, crypto::SecretBytes value);
  Future<void> setXPriv(std::string_view walletId, crypto::SecretBytes value);

  // The wallet's extended public key: here the value under "wallet_xpub_" +
  // wallet id; a store that keeps only the private key derives it.
  virtual Future<std::optional<crypto::SecretBytes>> getXPub(std::string_view walletId);

  // The prefix followed by the wallet id.
  static std::string walletKey(std::string_view prefix, std::string_view walletId);

  // Whether every value this store serves stays in this process's memory
  // for as long as the store lives (a map, or a cache in front of the
  // keychain). Keys derived from such values may then be kept beside them,
  // in wiped memory, without holding a secret the process does not hold
  // already; a store that reads each value afresh answers false, and
  // derived keys are made again for every use.
  virtual bool holdsValuesInMemory() const { return false; }

  // Whether an operation of this store has begun and not ended yet: a
  // keychain still at a request, its unlock prompt before the person (who
  // has no time limit). A caller waiting on something the store does (a
  // key written, then acknowledged) waits on while this holds, rather than
  // give up at a limit of its own. A store whose operations end by
  // themselves answers false (the default).
  virtual bool operationsUnderWay() const { return false; }

  // Tells `listener` each time the store serves an operation again after a
  // read it could not make (the desktop's keychain was unlocked, the store
  // answers again; an entry given back, a write, a removal, or the store
  // found open when it looks, below): a screen that showed what it could not
  // read as not known reads it again. While a read was refused as locked and
  // a listener is there, the store looks whether it opened every
  // kOpenedLook on the loop's clock, asking without a prompt of each entry
  // whose read it refused (isEntryLocked: another entry may stay locked
  // while those open), or of the whole store (isLocked) when what it
  // refused named no entry, so that a keychain unlocked from outside is
  // found too. That one look serves every reader that waits: a reader
  // listens rather than look for itself. The id it returns removes it. A
  // layer over another store tells nothing of its own: listen to the store
  // underneath. Use on the loop the store is used on.
  std::uint64_t addOpenedListener(std::function<void()> listener);
  void removeOpenedListener(std::uint64_t id);

  // Looks, without a prompt, whether the store serves again after a read it
  // could not make, and tells the open listeners when it does: a screen shown
  // again asks this, so that what it shows as not known is read again at
  // once however the store opened meanwhile. Asks nothing while every read
  // was made, or while a look is under way; never fails.
  Future<void> checkOpened();

 protected:
  // How the store looks whether it serves again, without a prompt; a look
  // that finds it so notes an outcome that succeeded (noteOutcome), which
  // tells the listeners. The default asks isEntryLocked of each entry whose
  // read was refused as locked, and tells once any of them is open (the
  // others are asked again by their readers); when a refusal named no entry
  // (a write, a removal, the unlock) it asks isLocked(), which a store that
  // locks answers so. A store that is never locked but may fail to read
  // reads what a look may read.
  virtual Future<void> lookOpened();

  // For the stores: the end of an operation, with its failure (null when it
  // succeeded). A read failure marks the store as not open; the first
  // operation to succeed after one tells the open listeners.
  void noteOutcome(const std::exception_ptr& failure);
  // `operation`, its end noted as above: at once when it is over already
  // (a store that completes in one piece still does), else when it ends.
  // The store outlives the operation.
  template <class T>
  Future<T> noted(Future<T> operation);
  // A read of `key`, noted as above for a store that locks its entries one
  // by one: a locked store answers a missing entry and a listing as an open
  // one does, so only an entry it gave back proves it open again. Noting
  // those too would have every screen that reads again on the opening read
  // a locked entry again (and ask to unlock it) whenever a missing one is
  // read. A refusal as locked is kept by key, for the look to ask of.
  Future<std::optional<crypto::SecretBytes>> notedRead(std::string key,
                                                       Future<std::optional<crypto::SecretBytes>> reading);

 private:
  template <class T>
  Future<T> notedWhenOver(Future<T> operation);

  // Arms the next look while something refused as locked is not found open
  // and something listens, unless one is armed or under way.
  void armOpenedLook();
  // noteOutcome of an operation on `key` (none: of no one entry).
  void noteOutcomeOf(const std::exception_ptr& failure, const std::string* key);

  ListenerList opened_;
  bool unread_ = false;
  // The entries whose reads were refused as locked and neither given back
  // nor found open since, and whether a refusal as locked named no entry
  // and nothing served since: the looks run while either holds.
  std::set<std::string> lockedKeys_;
  bool lockedWithoutKey_ = false;
  bool looking_ = false;
  Timer nextLook_;
  // Alive while the store is: a look that resumes after the store went
  // touches nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

template <class T>
Future<T> SecureStorage::noted(Future<T> operation) {
  if (!operation.isCompleted()) return notedWhenOver(std::move(operation));
  noteOutcome(operation.error());
  return operation;
}

template <class T>
Future<T> SecureStorage::notedWhenOver(Future<T> operation) {
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await operation;
      noteOutcome(nullptr);
      co_return;
    } else {
      T result = co_await operation;
      noteOutcome(nullptr);
      co_return result;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  noteOutcome(failure);
  std::rethrow_exception(failure);
}

}  // namespace qm::host
