#include "platform/host/secret_service/secret_service_secure_storage.h"

#include <libsecret/secret.h>

#include <set>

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

std::optional<crypto::SecretBytes> secretServiceLookup(std::optional<std::string> profile, std::string key) {
  secretServiceCheckKey(key, "read");
  GError* error = nullptr;
  const SecretServiceAttributes attributes(profile, &key);
  SecretValue* value =
      secret_password_lookupv_binary_sync(secretServiceSchemaOf(profile), attributes.table, nullptr, &error);
  if (error != nullptr) {
    if (value != nullptr) secret_value_unref(value);
    throw SecureStorageException("Failed to read " + key, secretServiceMessage(error));
  }
  if (value == nullptr) return std::nullopt;
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  crypto::SecretBytes out(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(data), length));
  secret_value_unref(value);
  return out;
}

bool secretServiceStore(std::optional<std::string> profile, std::string key, crypto::SecretBytes value) {
  secretServiceCheckKey(key, "write");
  const std::string label = std::string(SecretServiceSecureStorage::kLabelPrefix) + key;
  SecretValue* secret = secret_value_new(value.empty() ? "" : reinterpret_cast<const gchar*>(value.data()),
                                         static_cast<gssize>(value.size()), "text/plain");
  GError* error = nullptr;
  const SecretServiceAttributes attributes(profile, &key);
  secret_password_storev_binary_sync(secretServiceSchemaOf(profile), attributes.table, SECRET_COLLECTION_DEFAULT,
                                     label.c_str(), secret, nullptr, &error);
  secret_value_unref(secret);
  if (error != nullptr) throw SecureStorageException("Failed to write " + key, secretServiceMessage(error));
  return true;
}

bool secretServiceClear(std::optional<std::string> profile, std::string key) {
  secretServiceCheckKey(key, "delete");
  GError* error = nullptr;
  const SecretServiceAttributes attributes(profile, &key);
  secret_password_clearv_sync(secretServiceSchemaOf(profile), attributes.table, nullptr, &error);
  if (error != nullptr) throw SecureStorageException("Failed to delete " + key, secretServiceMessage(error));
  return true;
}

std::vector<std::string> secretServiceList(std::optional<std::string> profile, std::string prefix) {
  GError* error = nullptr;
  const SecretServiceAttributes attributes(profile, nullptr);
  GList* found =
      secret_password_searchv_sync(secretServiceSchemaOf(profile), attributes.table, SECRET_SEARCH_ALL, nullptr, &error);
  if (error != nullptr) {
    g_list_free_full(found, g_object_unref);
    throw SecureStorageException("Failed to list the keys with prefix " + prefix, secretServiceMessage(error));
  }
  std::set<std::string> keys;
  for (GList* item = found; item != nullptr; item = item->next) {
    GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(item->data));
    if (attributes == nullptr) continue;
    const auto* key = static_cast<const gchar*>(g_hash_table_lookup(attributes, "key"));
    if (key != nullptr && std::string_view(key).starts_with(prefix)) keys.insert(key);
    g_hash_table_unref(attributes);
  }
  g_list_free_full(found, g_object_unref);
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

std::shared_ptr<SecretServiceSecureStorage> SecretServiceSecureStorage::create(std::optional<std::string> profile) {
  // g_utf8_validate refuses a NUL byte within the given length too.
  if (profile && (profile->empty() || !g_utf8_validate(profile->data(), static_cast<gssize>(profile->size()), nullptr))) {
    throw SecureStorageException("A profile of the Secret Service needs a name of UTF-8 text");
  }
  return std::make_shared<SecretServiceSecureStorage>(std::move(profile));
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
  return serialized<std::optional<crypto::SecretBytes>>(
      [profile = profile_, key = std::move(key)] { return runOneShotWorker(&secretServiceLookup, profile, key); });
}

Future<void> SecretServiceSecureStorage::setString(std::string key, crypto::SecretBytes value) {
  Future<bool> done = serialized<bool>([profile = profile_, key = std::move(key), value = std::move(value)] {
    return runOneShotWorker(&secretServiceStore, profile, key, value);
  });
  co_await done;
}

Future<void> SecretServiceSecureStorage::delete_(std::string key) {
  Future<bool> done = serialized<bool>(
      [profile = profile_, key = std::move(key)] { return runOneShotWorker(&secretServiceClear, profile, key); });
  co_await done;
}

Future<std::vector<std::string>> SecretServiceSecureStorage::listKeys(std::string prefix) {
  return serialized<std::vector<std::string>>(
      [profile = profile_, prefix = std::move(prefix)] { return runOneShotWorker(&secretServiceList, profile, prefix); });
}

}  // namespace qm::host
