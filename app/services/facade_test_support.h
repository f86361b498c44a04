#pragma once

// The wallet facade as the service and screen tests make it: over a fake
// worker, with a keychain and a documents folder of the test's own.

#include <string>
#include <utility>

#include "app/services/bitcoin_wallet_service.h"
#include "app/services/wallet_bridge_test_support.h"
#include "platform/host/secure_storage.h"
#include "testing/fake_wallet_worker.h"

namespace qm::app::testing {

// The facade's options over `fake`, its keychain and documents folder
// given; a test sets what else it needs before it makes the facade.
inline BitcoinWalletService::Options facadeOptionsOver(host::SecureStorage& keychain, std::string documents,
                                                       qm::testing::FakeWalletWorker& fake) {
  BitcoinWalletService::Options options;
  options.keychain = &keychain;
  options.documentsDirectory = std::move(documents);
  options.launcher = walletWorkerLauncher(fake.entry());
  options.residentMemory = fakeResidentMemory;
  return options;
}

}  // namespace qm::app::testing
