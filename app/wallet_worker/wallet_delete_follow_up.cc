/*
 * Polls a caller's check on the event loop until it succeeds, throws or runs out of time, and
 * turns each of these endings into an optional failure text.
 */
#include "app/wallet_worker/wallet_delete_follow_up.h"

#include <exception>
#include <utility>

#include "app/wallet_worker/coordinator_event_translation.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::app::worker {

Future<std::optional<std::string>> followWalletDelete(std::function<bool()> settled, std::string walletId) {
  EventLoop& loop = EventLoop::currentOrThrow();
  // With instant lookups and exact delays, checks fall at 0, 0.1 and so on to 9.9 seconds; at 10.0
  // the loop ends without another.
  const Duration deadline = loop.now() + kDeleteFollowLimit;
  while (loop.now() < deadline) {
    std::optional<std::string> failure;
    try {
      if (settled()) co_return std::nullopt;
    } catch (const std::exception& error) {
      // One throw ends the polling; there is no retry.
      failure = errorText(error);
    }
    if (failure) {
      Logger::get(kWorkerCoordinatorLogger)
          .warning("[WalletCoordinator] Could not follow the delete of " + walletId + ": " + *failure);
      co_return failure;
    }
    co_await delay(kDeleteFollowPoll);
  }
  co_return "Wallet " + walletId + " was still present " + std::to_string(kDeleteFollowLimit.inSeconds()) +
      " seconds after its delete";
}

}  // namespace qm::app::worker
