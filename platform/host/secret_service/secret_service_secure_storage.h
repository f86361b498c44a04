#pragma once

// `SecretServiceSecureStorage`: the secure store in the desktop's Secret
// Service (GNOME Keyring, KWallet) through libsecret.
//
// One item per entry in the default collection, under the schema
// "org.quillmoor.SecureStorage" with one attribute, "key", holding the
// entry's key; the item's label is "Quillmoor: " followed by the key and
// nothing else, since the desktop shows labels to anyone at the screen. The
// value is the item's secret, bytes as they are (content type
// "text/plain"). Listing searches the schema's items and reads their "key"
// attributes, so it never unlocks or reads a secret.
//
// A store of a profile other than the usual one (`create(profile)`) keeps
// its items under a schema of their own, "org.quillmoor.ProfileSecureStorage",
// with a second attribute, "profile", holding the profile's name; it writes
// and searches only those. A search by attributes also finds items that
// carry more attributes than it asks for, so the profile's name alone would
// not keep the usual store away from a profile's items; the schema's name
// does: libsecret stores it as the attribute "xdg:schema" and matches it in
// every search, so the usual store's items and each profile's are apart.
//
// The desktop's keychain may be locked. A read, replacement or removal that
// finds the entry's item locked asks the Secret Service to unlock it, which
// prompts the person where the desktop can; an item that stays locked (the
// prompt dismissed, or none could show) fails the operation with
// SecureStorageLocked and is left as it was, never read as missing (as
// libsecret's own lookup reads it) nor passed over by a removal (as its own
// clearing does). A write into a collection that stays locked fails the same
// way. Listing reads only attributes, which a locked item shows too. The
// unlock waits for the person's answer with no limit of its own: a read the
// prompt left locked asks once more, without a prompt, how its item stands
// (the keyring may have been opened another way while the prompt was open).
// Any other failure of a read is SecureStorageUnreadable. The store tells
// its open listeners when it serves again after such a failure, also when
// the keyring was unlocked from outside: its looks ask isLocked, which
// prompts no one and asks the service as a read does, so they need nothing
// of a keyring beyond what its reads need (no subscription to its signals,
// no loop of GLib's running to hear them).
//
// libsecret's calls block on D-Bus; each operation runs them on a one-shot
// worker thread, so the calling loop never waits. Operations of one store
// run one at a time in the order they were made. Errors name the key and
// carry libsecret's message, never a value. A key that is not UTF-8 text
// (D-Bus strings must be) is refused.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/async_mutex.h"
#include "platform/host/secure_storage.h"

namespace qm::host {

class SecretServiceSecureStorage : public SecureStorage,
                                   public std::enable_shared_from_this<SecretServiceSecureStorage> {
 public:
  static constexpr std::string_view kSchemaName = "org.quillmoor.SecureStorage";
  static constexpr std::string_view kProfileSchemaName = "org.quillmoor.ProfileSecureStorage";
  static constexpr std::string_view kLabelPrefix = "Quillmoor: ";

  // The usual profile's store; with `profile`, the store of that profile
  // alone. New items go to the default collection (the desktop's login
  // keyring), or to the collection at the D-Bus path `collection` (tests
  // give one of their own). Throws SecureStorageException when `profile` is
  // empty or not UTF-8 text, or `collection` is no object path.
  static std::shared_ptr<SecretServiceSecureStorage> create(std::optional<std::string> profile = std::nullopt,
                                                            std::optional<std::string> collection = std::nullopt);

  // Whether a Secret Service answers on the session bus, off the calling
  // loop: none when it does, else why not (libsecret's message).
  static Future<std::optional<std::string>> probe();

  Future<std::optional<crypto::SecretBytes>> getString(std::string key) override;
  Future<void> setString(std::string key, crypto::SecretBytes value) override;
  Future<void> delete_(std::string key) override;
  Future<std::vector<std::string>> listKeys(std::string prefix) override;
  // Unlocks every item of this store, prompting where the desktop can;
  // SecureStorageLocked when one stays locked. A store without items has
  // nothing locked.
  Future<void> ensureUnlocked() override;
  // Whether an item of this store is locked, asked without a prompt.
  Future<bool> isLocked() override;
  // Whether an item of the key is locked, asked without a prompt: the items
  // of a store may lie in several keyrings, each locked apart.
  Future<bool> isEntryLocked(std::string key) override;

  // The profile whose items this store reaches; none for the usual one.
  const std::optional<std::string>& profile() const { return profile_; }

  // Use `create`.
  SecretServiceSecureStorage(std::optional<std::string> profile, std::optional<std::string> collection)
      : profile_(std::move(profile)), collection_(std::move(collection)) {}

 private:
  template <class T, class F>
  Future<T> serialized(F work);

  const std::optional<std::string> profile_;
  const std::optional<std::string> collection_;
  AsyncMutex operating_;
};

}  // namespace qm::host
