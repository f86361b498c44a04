#pragma once

// `InMemorySecureStorage`: key material in a map in memory, for tests and for
// a wallet library started without a keychain; nothing survives the process,
// so a wallet whose keys were held only here cannot sign after a restart.
// Values rest in wiped memory and are wiped when replaced, deleted or when
// the store goes. Never fails. Used from one event loop; every operation
// completes in one piece.

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wallet/model/secure_storage.h"

namespace qm::wallet {

class InMemorySecureStorage : public SecureStorage {
 public:
  Future<std::optional<crypto::SecretBytes>> getString(std::string key) override;
  Future<void> setString(std::string key, crypto::SecretBytes value) override;
  Future<void> delete_(std::string key) override;
  Future<std::vector<std::string>> listKeys(std::string prefix) override;

  // "InMemorySecureStorage(<n> entries: <key>, ...)": the keys in order,
  // never a value.
  std::string toString() const;

 private:
  std::map<std::string, crypto::SecretBytes, std::less<>> entries_;
};

std::ostream& operator<<(std::ostream& os, const InMemorySecureStorage& storage);

}  // namespace qm::wallet
