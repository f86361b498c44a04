/*
 * Turns a stored channel row into the worker's in-memory track, and chains queued steps into one
 * line of futures. The queue holds no list: tail_ is the end of the chain, each enqueue wraps the
 * old tail and the new step in runAfter, and idle hands out the current tail.
 */
#include "app/wallet_worker/worker_channel_track.h"

#include <charconv>

#include "platform/log/errors.h"
#include "wallet/storage/payment_channel_entity.h"

namespace qm::app::worker::detail {
namespace {

// A stored balance as a whole number; 0 for a text that is not one.
std::int64_t channelTrackBalanceOf(const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use, so "12x" parses 12 but leaves at short
  // of end and gives 0; an overflow sets ec and gives 0 too.
  if (ec != std::errc() || at != end || text.empty()) return 0;
  return value;
}

}  // namespace

ChannelTrack ChannelTrack::fromRow(const wallet::PaymentChannelEntity& row) {
  const bool client = row.role == "client";
  return ChannelTrack{
      .role = client ? "client" : "server",
      .counterpartyPeerId = client ? row.serverPeerId : row.clientPeerId,
      .context = row.context,
      .state = row.state,
      .clientBalanceSats = channelTrackBalanceOf(row.clientBalanceSats),
      .serverBalanceSats = channelTrackBalanceOf(row.serverBalanceSats),
  };
}

void ChannelEventQueue::enqueue(Step step) {
  Future<void> previous = tail_ ? *tail_ : makeReadyFuture();
  tail_ = runAfter(std::move(previous), std::move(step), logger_);
}

Future<void> ChannelEventQueue::idle() const { return tail_ ? *tail_ : makeReadyFuture(); }

// Static, with step taken by value: the coroutine frame keeps the step alive while it runs and
// never reads the queue object. The logger must outlive the chain.
Future<void> ChannelEventQueue::runAfter(Future<void> previous, Step step, Logger* logger) {
  // The previous tail never fails: every tail catches its step's failure.
  co_await previous;
  std::optional<std::string> failure;
  try {
    Future<void> running = step();
    co_await running;
  } catch (const std::exception& e) {
    failure = errorText(e);
  } catch (...) {
    failure = "unknown error";
  }
  if (failure) logger->info("[WalletCoordinator] ❌ Error handling channel event: " + *failure);
}

}  // namespace qm::app::worker::detail
