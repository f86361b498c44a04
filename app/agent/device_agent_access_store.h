#pragma once

// `DeviceAgentAccessStore`: where agent access keeps its state, and nothing
// else: the settings document under the preference "agent_access_v1" (a text
// of it that does not read is kept aside beside it, stored_list_read.h) and
// one token per client in the keychain under "agent_access_token_" and the
// client id. Stateless; failures are the stores' own, passed on.

#include <memory>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/crypto/secret.h"

namespace qm::host {
class Preferences;
}

namespace qm::app {
class SecureStorageService;
class StoredListPlace;
}

namespace qm::app::agent {

class DeviceAgentAccessStore {
 public:
  static constexpr const char* kSettingsKey = "agent_access_v1";
  static constexpr const char* kTokenPrefix = "agent_access_token_";

  DeviceAgentAccessStore(std::shared_ptr<host::Preferences> preferences, std::shared_ptr<SecureStorageService> keychain);

  // Where the settings document is kept (under kSettingsKey).
  StoredListPlace settings() const;
  Future<std::optional<crypto::SecretBytes>> readToken(std::string clientId) const;
  Future<void> writeToken(std::string clientId, crypto::SecretBytes token) const;
  Future<void> deleteToken(std::string clientId) const;

 private:
  std::shared_ptr<host::Preferences> preferences_;
  std::shared_ptr<SecureStorageService> keychain_;
};

}  // namespace qm::app::agent
