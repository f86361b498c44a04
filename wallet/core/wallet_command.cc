#include "wallet/core/wallet_command.h"

namespace qm::wallet {

WalletCommand::WalletCommand(std::string walletId, runtime::CommandOptions options)
    : runtime::Command(std::move(options)), walletId_(std::move(walletId)) {}

std::string WalletCommand::toString() const {
  return commandType() + "(commandId: " + commandId() + ", walletId: " + walletId_ +
         ", timestamp: " + timestamp().toIso8601String() + ")";
}

}  // namespace qm::wallet
