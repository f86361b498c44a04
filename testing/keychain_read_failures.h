#pragma once

// The two ways a keychain gives no answer to a read, each with its way back
// (locked, then unlocked; failing, then answering again), for the tests of
// what a screen shows of what it could not read, and of what it reads once
// the keychain opens. Header only; the test links qm_host.

#include <functional>
#include <vector>

#include "platform/host/in_memory_secure_storage.h"

namespace qm::testing {

struct KeychainReadFailure {
  const char* name;
  std::function<void(host::InMemorySecureStorage&)> close;
  std::function<void(host::InMemorySecureStorage&)> open;
};

inline std::vector<KeychainReadFailure> keychainReadFailures() {
  return {
      {"locked", [](host::InMemorySecureStorage& k) { k.setLocked(true); },
       [](host::InMemorySecureStorage& k) { k.setLocked(false); }},
      {"could not be read", [](host::InMemorySecureStorage& k) { k.failOn("", host::InMemorySecureStorage::kGet); },
       [](host::InMemorySecureStorage& k) { k.clearAllFaults(); }},
  };
}

}  // namespace qm::testing
