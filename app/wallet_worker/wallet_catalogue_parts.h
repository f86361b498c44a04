#pragma once

// The wallet catalogue's entries in registration order, in two parts. An
// entry instantiates its class's decoder, and those instances are nearly all
// of the catalogue's compile time: in two files, each compiled on its own
// (CMakeLists.txt), they compile side by side instead of as one long unit.

#include <span>

#include "app/wallet_worker/wallet_message_registry.h"

namespace qm::app::worker {

std::span<const WalletMessageType> walletCataloguePart1();
std::span<const WalletMessageType> walletCataloguePart2();

}  // namespace qm::app::worker
