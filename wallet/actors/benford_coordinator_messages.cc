#include "wallet/actors/benford_coordinator_messages.h"

namespace qm::wallet {

std::string SplitUTXOsStartedMessage::toString() const {
  return "SplitUTXOsStartedMessage(walletId: " + walletId + ", utxoCount: " + std::to_string(utxoCount) +
         ", targetUtxoCount: " + std::to_string(targetUtxoCount) + ")";
}

}  // namespace qm::wallet
