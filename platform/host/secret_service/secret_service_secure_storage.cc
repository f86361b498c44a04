#include "platform/host/secret_service/secret_service_secure_storage.h"

// The search for items' paths is part of libsecret's advanced interface.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <set>
#include <vector>

#include "platform/worker/one_shot_worker.h"

namespace qm::host {

namespace {

const SecretSchema* secretServiceSchema() {
  static const SecretSchema schema = {
      "org.quillmoor.SecureStorage",
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

const SecretSchema* secretServiceProfileSchema() {
  static const SecretSchema schema = {
      "org.quillmoor.ProfileSecureStorage",
      SECRET_SCHEMA_NONE,
      {{"profile", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

const SecretSchema* secretServiceSchemaOf(const std::optional<std::string>& profile) {
  return profile ? secretServiceProfileSchema() : secretServiceSchema();
}

// The attributes an operation matches or writes: the profile's name where
// there is one, and the key where one is given. The table borrows the
// strings, which outlive it.
struct SecretServiceAttributes {
  SecretServiceAttributes(const std::optional<std::string>& profile, const std::string* key)
      : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    if (profile) g_hash_table_insert(table, const_cast<gchar*>("profile"), const_cast<gchar*>(profile->c_str()));
    if (key != nullptr) g_hash_table_insert(table, const_cast<gchar*>("key"), const_cast<gchar*>(key->c_str()));
  }
  ~SecretServiceAttributes() { g_hash_table_unref(table); }
  SecretServiceAttributes(const SecretServiceAttributes&) = delete;
  SecretServiceAttributes& operator=(const SecretServiceAttributes&) = delete;

  GHashTable* table;
};

// Takes ownership of a GError and gives its message.
std::string secretServiceMessage(GError* error) {
  std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown failure";
  if (error != nullptr) g_error_free(error);
  return message;
}

void secretServiceCheckKey(const std::string& key, const char* what) {
  if (!g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr)) {
    throw SecureStorageException(std::string("Failed to ") + what + " a key that is not UTF-8 text");
  }
}

// The blocking calls, each run on a worker thread.

// Takes ownership of a GError: the refusal of a locked collection or item
// as SecureStorageLocked, anything else as a SecureStorageException.
[[noreturn]] void secretServiceThrow(const std::string& what, GError* error) {
  const bool locked = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
  std::string message = secretServiceMessage(error);
  if (locked) throw SecureStorageLocked(what + ": " + std::string(SecureStorageLocked::kLockedText), message);
  throw SecureStorageException(what, message);
}

SecureStorageLocked secretServiceLocked(const std::string& what) {
  return SecureStorageLocked(what + ": " + std::string(SecureStorageLocked::kLockedText));
}

// The session's Secret Service, with a session open for reading secrets.
struct SecretServiceConnection {
  explicit SecretServiceConnection(const std::string& what) {
    GError* error = nullptr;
    service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error != nullptr) {
      if (service != nullptr) g_object_unref(service);
      secretServiceThrow(what, error);
    }
    if (service == nullptr) throw SecureStorageException(what, "no Secret Service");
  }
  ~SecretServiceConnection() { g_object_unref(service); }
  SecretServiceConnection(const SecretServiceConnection&) = delete;
  SecretServiceConnection& operator=(const SecretServiceConnection&) = delete;

  SecretService* service = nullptr;
};

// The items of the key (every item of the store without one). A locked item
// is asked to unlock first (unless `unlocking` is false): the service prompts
// the person where it can; an item still locked after that (the prompt
// dismissed, or none could show) is counted in `locked` and left out of
// `open`.
struct SecretServiceItems {
  SecretServiceItems(SecretService* service, const std::optional<std::string>& profile, const std::string* key,
                     bool withSecrets, const std::string& what, bool unlocking = true) {
    GError* error = nullptr;
    const SecretServiceAttributes attributes(profile, key);
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (unlocking ? SECRET_SEARCH_UNLOCK : 0) |
                                                      (withSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    found = secret_service_search_sync(service, secretServiceSchemaOf(profile), attributes.table, flags, nullptr, &error);
    if (error != nullptr) {
      g_list_free_full(found, g_object_unref);
      found = nullptr;
      secretServiceThrow(what, error);
    }
    for (GList* item = found; item != nullptr; item = item->next) {
      SecretItem* one = SECRET_ITEM(item->data);
      if (secret_item_get_locked(one)) {
        locked = true;
      } else {
        open.push_back(one);
      }
    }
  }
  ~SecretServiceItems() { g_list_free_full(found, g_object_unref); }
  SecretServiceItems(const SecretServiceItems&) = delete;
  SecretServiceItems& operator=(const SecretServiceItems&) = delete;

  GList* found = nullptr;
  // Borrowed from `found`.
  std::vector<SecretItem*> open;
  bool locked = false;
};

// The secret of an open item.
crypto::SecretBytes secretServiceSecretOf(SecretItem* item, const std::string& what) {
  SecretValue* value = secret_item_get_secret(item);
  if (value == nullptr) throw SecureStorageException(what, "the Secret Service gave no secret");
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  crypto::SecretBytes out(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(data), length));
  secret_value_unref(value);
  return out;
}

std::optional<crypto::SecretBytes> secretServiceLookupOnce(const std::optional<std::string>& profile,
                                                           const std::string& key, const std::string& what) {
  const SecretServiceConnection connection(what);
  {
    const SecretServiceItems items(connection.service, profile, &key, true, what);
    if (!items.open.empty()) return secretServiceSecretOf(items.open.front(), what);
    if (!items.locked) return std::nullopt;
  }
  // The item stayed locked through the unlock, yet the keyring may have been
  // opened another way while its prompt was open (the desktop's keyring
  // manager): the service is asked once more, without a prompt, how the
  // item stands now.
  const SecretServiceItems again(connection.service, profile, &key, true, what, false);
  if (!again.open.empty()) return secretServiceSecretOf(again.open.front(), what);
  // An item that is there but stays locked is no missing entry.
  if (again.locked) throw secretServiceLocked(what);
  return std::nullopt;
}

std::optional<crypto::SecretBytes> secretServiceLookup(std::optional<std::string> profile, std::string key) {
  secretServiceCheckKey(key, "read");
  const std::string what = "Failed to read " + key;
  try {
    return secretServiceLookupOnce(profile, key, what);
  } catch (const SecureStorageLocked&) {
    throw;
  } catch (const SecureStorageException& e) {
    // A read that could not be made, said as one (its message is `what`).
    throw SecureStorageUnreadable::of(what, e.cause().value_or(e.message()));
  }
}

bool secretServiceStore(std::optional<std::string> profile, std::optional<std::string> collection, std::string key,
                        crypto::SecretBytes value) {
  secretServiceCheckKey(key, "write");
  const std::string label = std::string(SecretServiceSecureStorage::kLabelPrefix) + key;
  SecretValue* secret = secret_value_new(value.empty() ? "" : reinterpret_cast<const gchar*>(value.data()),
                                         static_cast<gssize>(value.size()), "text/plain");
  GError* error = nullptr;
  const SecretServiceAttributes attributes(profile, &key);
  // A locked collection is asked to unlock first, and refuses the item
  // when it stays locked: the entry it holds is left as it was.
  secret_password_storev_binary_sync(secretServiceSchemaOf(profile), attributes.table,
                                     collection ? collection->c_str() : SECRET_COLLECTION_DEFAULT, label.c_str(),
                                     secret, nullptr, &error);
  secret_value_unref(secret);
  if (error != nullptr) secretServiceThrow("Failed to write " + key, error);
  return true;
}

bool secretServiceClear(std::optional<std::string> profile, std::string key) {
  secretServiceCheckKey(key, "delete");
  const std::string what = "Failed to delete " + key;
  const SecretServiceConnection connection(what);
  const SecretServiceItems items(connection.service, profile, &key, false, what);
  for (SecretItem* item : items.open) {
    GError* error = nullptr;
    secret_item_delete_sync(item, nullptr, &error);
    if (error != nullptr) secretServiceThrow(what, error);
  }
  // libsecret's own clearing passes over a locked item without a word; the
  // entry is still there, so the delete did not happen.
  if (items.locked) throw secretServiceLocked(what);
  return true;
}

bool secretServiceUnlock(std::optional<std::string> profile) {
  const std::string what = "Failed to unlock the keychain";
  const SecretServiceConnection connection(what);
  const SecretServiceItems items(connection.service, profile, nullptr, false, what);
  if (items.locked) throw secretServiceLocked(what);
  return true;
}

// Whether an item of the key (of the whole store without one) is locked.
bool secretServiceIsLocked(std::optional<std::string> profile, std::optional<std::string> key) {
  if (key) secretServiceCheckKey(*key, "ask about");
  const std::string what = key ? "Failed to ask whether " + *key + " is locked"
                               : std::string("Failed to ask whether the keychain is locked");
  const SecretServiceConnection connection(what);
  // The items' paths alone, each list split by lock state: a question asked
  // every few seconds while the keychain stays locked builds no item object
  // (libsecret keeps a few bytes of each one it builds).
  const SecretServiceAttributes attributes(profile, key ? &*key : nullptr);
  GError* error = nullptr;
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  secret_service_search_for_dbus_paths_sync(connection.service, secretServiceSchemaOf(profile), attributes.table,
                                            nullptr, &unlocked, &locked, &error);
  const bool anyLocked = locked != nullptr && locked[0] != nullptr;
  g_strfreev(unlocked);
  g_strfreev(locked);
  if (error != nullptr) secretServiceThrow(what, error);
  return anyLocked;
}

std::vector<std::string> secretServiceList(std::optional<std::string> profile, std::string prefix) {
  // Through the connection every other operation uses, locked items
  // included, none asked to unlock: a listing never prompts. (The password
  // interface's own search keeps a few bytes of each item it builds.)
  const std::string what = "Failed to list the keys with prefix " + prefix;
  const SecretServiceConnection connection(what);
  const SecretServiceItems items(connection.service, profile, nullptr, false, what, false);
  std::set<std::string> keys;
  for (GList* item = items.found; item != nullptr; item = item->next) {
    GHashTable* attributes = secret_item_get_attributes(SECRET_ITEM(item->data));
    if (attributes == nullptr) continue;
    const auto* key = static_cast<const gchar*>(g_hash_table_lookup(attributes, "key"));
    if (key != nullptr && std::string_view(key).starts_with(prefix)) keys.insert(key);
    g_hash_table_unref(attributes);
  }
  return std::vector<std::string>(keys.begin(), keys.end());
}

std::optional<std::string> secretServiceProbe() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (error != nullptr) {
    if (service != nullptr) g_object_unref(service);
    return secretServiceMessage(error);
  }
  if (service == nullptr) return std::string("no Secret Service");
  g_object_unref(service);
  return std::nullopt;
}

}  // namespace

std::shared_ptr<SecretServiceSecureStorage> SecretServiceSecureStorage::create(std::optional<std::string> profile,
                                                                               std::optional<std::string> collection) {
  // g_utf8_validate refuses a NUL byte within the given length too.
  if (profile && (profile->empty() || !g_utf8_validate(profile->data(), static_cast<gssize>(profile->size()), nullptr))) {
    throw SecureStorageException("A profile of the Secret Service needs a name of UTF-8 text");
  }
  if (collection && !g_variant_is_object_path(collection->c_str())) {
    throw SecureStorageException("A collection of the Secret Service is named by its D-Bus object path");
  }
  return std::make_shared<SecretServiceSecureStorage>(std::move(profile), std::move(collection));
}

Future<std::optional<std::string>> SecretServiceSecureStorage::probe() { return runOneShotWorker(&secretServiceProbe); }

template <class T, class F>
Future<T> SecretServiceSecureStorage::serialized(F work) {
  // A store dropped by its owner stays alive until its operations are done.
  std::shared_ptr<SecretServiceSecureStorage> self = weak_from_this().lock();
  AsyncMutex::Guard guard = co_await operating_.lock();
  Future<T> done = work();
  co_return co_await done;
}

Future<std::optional<crypto::SecretBytes>> SecretServiceSecureStorage::getString(std::string key) {
  std::string read = key;
  Future<std::optional<crypto::SecretBytes>> reading = serialized<std::optional<crypto::SecretBytes>>(
      [profile = profile_, key = std::move(key)] { return runOneShotWorker(&secretServiceLookup, profile, key); });
  return notedRead(std::move(read), std::move(reading));
}

Future<void> SecretServiceSecureStorage::setString(std::string key, crypto::SecretBytes value) {
  Future<bool> done = noted(
      serialized<bool>([profile = profile_, collection = collection_, key = std::move(key), value = std::move(value)] {
        return runOneShotWorker(&secretServiceStore, profile, collection, key, value);
      }));
  co_await done;
}

Future<void> SecretServiceSecureStorage::delete_(std::string key) {
  Future<bool> done = noted(serialized<bool>(
      [profile = profile_, key = std::move(key)] { return runOneShotWorker(&secretServiceClear, profile, key); }));
  co_await done;
}

Future<void> SecretServiceSecureStorage::ensureUnlocked() {
  Future<bool> done =
      noted(serialized<bool>([profile = profile_] { return runOneShotWorker(&secretServiceUnlock, profile); }));
  co_await done;
}

Future<bool> SecretServiceSecureStorage::isLocked() {
  // In turn with the other operations. A store found still locked has not
  // served again; one found open has, whatever entry is read next.
  std::shared_ptr<SecretServiceSecureStorage> self = weak_from_this().lock();
  AsyncMutex::Guard guard = co_await operating_.lock();
  Future<bool> asking = runOneShotWorker(&secretServiceIsLocked, profile_, std::optional<std::string>());
  const bool locked = co_await asking;
  if (!locked) noteOutcome(nullptr);
  co_return locked;
}

Future<bool> SecretServiceSecureStorage::isEntryLocked(std::string key) {
  // In turn with the other operations. One entry found open says nothing of
  // the others: the read that follows tells the open listeners, when it
  // gives the entry back.
  std::shared_ptr<SecretServiceSecureStorage> self = weak_from_this().lock();
  AsyncMutex::Guard guard = co_await operating_.lock();
  Future<bool> asking = runOneShotWorker(&secretServiceIsLocked, profile_, std::optional<std::string>(std::move(key)));
  co_return co_await asking;
}

Future<std::vector<std::string>> SecretServiceSecureStorage::listKeys(std::string prefix) {
  return serialized<std::vector<std::string>>(
      [profile = profile_, prefix = std::move(prefix)] { return runOneShotWorker(&secretServiceList, profile, prefix); });
}

}  // namespace qm::host
