#include "app/agent/device_agent_access_store.h"

#include <utility>

#include "app/services/secure_storage_service.h"
#include "app/services/stored_list_read.h"
#include "platform/host/preferences.h"

namespace qm::app::agent {

DeviceAgentAccessStore::DeviceAgentAccessStore(std::shared_ptr<host::Preferences> preferences,
                                               std::shared_ptr<SecureStorageService> keychain)
    : preferences_(std::move(preferences)), keychain_(std::move(keychain)) {}

StoredListPlace DeviceAgentAccessStore::settings() const { return StoredListPlace(preferences_); }

Future<std::optional<crypto::SecretBytes>> DeviceAgentAccessStore::readToken(std::string clientId) const {
  return keychain_->getEntry(kTokenPrefix + clientId);
}

Future<void> DeviceAgentAccessStore::writeToken(std::string clientId, crypto::SecretBytes token) const {
  return keychain_->setEntry(kTokenPrefix + clientId, std::move(token));
}

Future<void> DeviceAgentAccessStore::deleteToken(std::string clientId) const {
  return keychain_->deleteEntry(kTokenPrefix + clientId);
}

}  // namespace qm::app::agent
