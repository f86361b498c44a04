#pragma once

// `IdentityAccountManager`: the identities kept in the keychain, the list of
// them read by the last load and the active one. It keeps nothing of an
// identity but its phrase in the keychain: keys are derived again at every
// load (identity_account.h).
//
// Keychain entries (through SecureStorageService):
//   "identity_" + public key   {"seed_words": phrase} as JSON text
//   "active_identity_pubkey"   the public key of the active identity
// ("identity_key", an older entry under the same prefix, is no identity and
// is never read.)
//
// A load takes the entries in the keychain's listing order; the first entry
// of a public key wins over later ones holding the same phrase. An entry
// whose phrase fails the BIP-39 check, or that has no phrase, is passed over
// and left in the keychain. A damaged entry (not JSON, not an object, a
// phrase that is not text) is passed over too, with a warning that names its
// key and never its content, so that one bad entry cannot keep the user out
// of the other identities. A load never changes an active identity that is
// already set. Loads are serialised: one that starts while another runs
// waits for it, then reads the keychain again.
//
// Log lines (logger "IdentityAccountManager") name keys and counts only,
// never a phrase, a seed or a private key. Runs on one event loop.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/identity_account.h"
#include "app/services/secure_storage_service.h"
#include "platform/async/async_mutex.h"
#include "platform/async/future.h"
#include "platform/crypto/secret.h"

namespace qm::app {

class IdentityAccountManager {
 public:
  static constexpr std::string_view kActiveIdentityKey = "active_identity_pubkey";

  // The storage must outlive the manager. Starts with no identities and no
  // active identity.
  explicit IdentityAccountManager(SecureStorageService& storage) : storage_(storage) {}

  // Makes the identity of `phrase` (used as given, not checked: callers check
  // it first), writes its keychain entry (replacing one of the same key),
  // makes it active when `setActive` is true (writing
  // "active_identity_pubkey"), reloads, and returns the account it made (not
  // the equal one the reload put in the list). Any failure of the exception
  // kind is logged and thrown as WalletException "Failed to create a new
  // identity: " + the error, code unknown; programming errors (StateError,
  // ArgumentError, UnsupportedError, TypeError) pass unchanged. Entries
  // written before a failure stay written.
  Future<std::shared_ptr<const IdentityAccount>> createIdentityAccount(crypto::SecretBytes phrase,
                                                                       bool setActive = false);

  // Reads every identity entry again (see above), replaces `identities` with
  // new objects, and when no identity is active makes active the one named
  // by "active_identity_pubkey", else the first. Returns the list. Keychain
  // failures reach the caller; `identities` then holds what was read before.
  Future<std::vector<std::shared_ptr<const IdentityAccount>>> loadAllIdentities();

  // The hex Ed25519 public key of the identity `phrase` (used as given)
  // would make: the key pair of its PBKDF2 seed, as IdentityAccount derives
  // it. Stores and keeps nothing; FormatError for text that is not UTF-8.
  static Future<std::string> derivePublicKey(crypto::SecretBytes phrase);

  // Makes the loaded identity of that public key the active one and writes
  // its key under "active_identity_pubkey"; true. False, changing nothing,
  // when no loaded identity has the key. A keychain failure reaches the
  // caller with the active identity unchanged.
  Future<bool> setCurrentIdentity(std::string publicKey);

  // Deletes the identity's keychain entry; when it is the active one, also
  // "active_identity_pubkey", and no identity is active until the reload
  // picks one; then reloads. True; any failure is logged ("Error deleting
  // identity: " + the error) and answered false. The identity's other data
  // (its database, sessions) is not touched here.
  Future<bool> deleteIdentity(std::string publicKey);

  // Whether a loaded identity has that public key.
  bool hasIdentityWithPublicKey(std::string_view publicKey) const;

  // The active identity, or null.
  const std::shared_ptr<const IdentityAccount>& currentIdentity() const { return currentIdentity_; }
  // The identities of the last load, in listing order.
  const std::vector<std::shared_ptr<const IdentityAccount>>& identities() const { return identities_; }

 private:
  SecureStorageService& storage_;
  std::shared_ptr<const IdentityAccount> currentIdentity_;
  std::vector<std::shared_ptr<const IdentityAccount>> identities_;
  AsyncMutex loading_;
};

}  // namespace qm::app
