#pragma once

// Following a wallet delete until the read model shows it.
//
// The wallet library journals a delete and marks the wallet's row later,
// when its projection catches up. The worker answers "WalletDeleted" once
// the row is gone or marked, and says so when it could not see that happen:
// the user-interface side then keeps what it holds for a wallet that still
// exists instead of forgetting it.

#include <functional>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/log/duration.h"

namespace qm::app::worker {

inline constexpr Duration kDeleteFollowLimit = Duration::seconds(10);
inline constexpr Duration kDeleteFollowPoll = Duration::milliseconds(100);

// Asks `settled` (true once the row is gone or marked deleted) at once and
// then every 100 ms on the loop's clock while less than 10 seconds have
// passed. None when it answered true; otherwise why not: the lookup's error
// (also logged as a warning), or "Wallet <id> was still present 10 seconds
// after its delete".
Future<std::optional<std::string>> followWalletDelete(std::function<bool()> settled, std::string walletId);

}  // namespace qm::app::worker
