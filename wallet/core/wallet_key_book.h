#pragma once

// `WalletKeyBook`: what the wallet aggregate asks of the book that keeps a
// wallet's key material in the secure store. Creation needs three calls:
// the wallet's root computed from the command's key material, the writing of
// that material, and its removal when the creation never reached the
// journal. The key material itself never leaves the book: not into an event,
// a reply or a log line.

#include <memory>
#include <string>

#include "platform/async/future.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_lifecycle.h"

namespace qm::wallet {

class WalletKeyBook {
 public:
  virtual ~WalletKeyBook() = default;

  // The canonical network name, root address, kind and (for a wallet with an
  // extended key) extended public key of the wallet the command creates.
  // Fails, writing nothing, for key material that cannot make a wallet.
  virtual Future<WalletRoot> walletRoot(std::shared_ptr<const CreateWalletCommand> command) = 0;
  // Writes the command's key material to the secure store; a failure may
  // leave part of it written.
  virtual Future<void> storeKeyMaterial(std::shared_ptr<const CreateWalletCommand> command) = 0;
  // Deletes every key-material entry of the wallet. Never fails: an entry
  // that cannot be deleted is logged with the instruction to remove it by
  // hand, and the others are still deleted.
  virtual Future<void> removeKeyMaterial(std::string walletId) = 0;
};

}  // namespace qm::wallet
