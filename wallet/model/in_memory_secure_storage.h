#pragma once

// The in-memory key store lives with the other secret stores of the platform
// (platform/host/in_memory_secure_storage.h); the wallet code names it here.

#include "platform/host/in_memory_secure_storage.h"
#include "wallet/model/secure_storage.h"

namespace qm::wallet {

using host::InMemorySecureStorage;

}  // namespace qm::wallet
