#pragma once

// `DeviceAgentAccessStore`: where agent access keeps its state, and nothing
// else: the settings document under the preference "agent_access_v1" and one
// token per client in the keychain under "agent_access_token_" and the client
// id. Stateless; failures are the stores' own, passed on.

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
}

namespace qm::app::agent {

class DeviceAgentAccessStore {
 public:
  static constexpr const char* kSettingsKey = "agent_access_v1";
  static constexpr const char* kTokenPrefix = "agent_access_token_";

  DeviceAgentAccessStore(std::shared_ptr<host::Preferences> preferences, std::shared_ptr<SecureStorageService> keychain);

  std::optional<std::string> readSettings() const;
  Future<void> writeSettings(std::string text) const;
  Future<std::optional<crypto::SecretBytes>> readToken(std::string clientId) const;
  Future<void> writeToken(std::string clientId, crypto::SecretBytes token) const;
  Future<void> deleteToken(std::string clientId) const;

 private:
  std::shared_ptr<host::Preferences> preferences_;
  std::shared_ptr<SecureStorageService> keychain_;
};

}  // namespace qm::app::agent
