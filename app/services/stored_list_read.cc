#include "app/services/stored_list_read.h"

namespace qm::app {

std::string keptAsideName(std::string_view key, int n) {
  std::string name(key);
  name += "_kept_";
  name += std::to_string(n);
  return name;
}

Future<std::vector<std::string>> readKeptAside(SecureStorageService& keychain, std::string key) {
  std::vector<std::string> kept;
  // Kept names are taken in turn and none is ever removed: the first that
  // holds nothing ends them.
  for (int n = 1;; ++n) {
    Future<std::optional<crypto::SecretBytes>> reading = keychain.getEntry(keptAsideName(key, n));
    std::optional<crypto::SecretBytes> text = co_await reading;
    if (!text || text->empty()) break;
    kept.emplace_back(host::secretTextView(*text));
  }
  co_return kept;
}

Future<void> keepAside(SecureStorageService& keychain, std::string key, std::string text) {
  for (int n = 1;; ++n) {
    const std::string name = keptAsideName(key, n);
    Future<std::optional<crypto::SecretBytes>> reading = keychain.getEntry(name);
    std::optional<crypto::SecretBytes> held = co_await reading;
    if (held && !held->empty()) {
      if (host::secretTextView(*held) == text) co_return;
      continue;
    }
    Future<void> writing = keychain.setString(name, host::secretText(text));
    co_await writing;
    co_return;
  }
}

Future<void> writeStoredList(SecureStorageService& keychain, std::string key, std::string listText,
                             std::optional<std::string> notAList) {
  if (notAList) {
    Future<void> keeping = keepAside(keychain, key, std::move(*notAList));
    co_await keeping;
  }
  Future<void> writing = keychain.setString(key, host::secretText(listText));
  co_await writing;
}

}  // namespace qm::app
