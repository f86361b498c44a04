#pragma once

// The wallet's key material lives in the one secret store of the platform
// (platform/host/secure_storage.h); the wallet code names it here.

#include "platform/host/secure_storage.h"

namespace qm::wallet {

using host::SecureStorage;
using host::SecureStorageException;
using host::SecureStorageLocked;
using host::SecureStorageUnreadable;
using host::isSecureStorageLocked;
using host::isSecureStorageReadFailure;
using host::isSecureStorageUnreadable;
using host::secretText;
using host::secretTextView;

}  // namespace qm::wallet
