#pragma once

// The worker's own view of each payment channel, and the queue that orders
// the work channel events cause. Internal to the worker's coordinator actor.
//
// A `ChannelTrack` is what this wallet knows of one channel in its own terms:
// its role, the other party, the channel's label, a state and the two
// balances. Tracks live in memory; after a restart of the worker a channel's
// track is rebuilt from its read-model row on its next event.
//
// `ChannelEventQueue` runs steps one at a time, strictly in the order they
// were queued, each to its end before the next starts, so the channel events
// of one channel leave the worker in the order their causes arrived. A step
// that fails is logged and does not stop the queue. Queueing never waits.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/log/logger.h"
#include "wallet/actors/coordinator_messages.h"

namespace qm::wallet {
struct PaymentChannelEntity;
}

namespace qm::app::worker::detail {

struct ChannelTrack {
  std::string role;  // "client" (this wallet funds and pays) or "server" (it is paid)
  std::optional<std::string> counterpartyPeerId;
  std::optional<std::string> context;
  // "initiating", "open", "closing", "closed", or a stored channel state's
  // name when the track was loaded from the read model.
  std::string state;
  std::int64_t clientBalanceSats = 0;
  std::int64_t serverBalanceSats = 0;

  // The track of a stored channel row: role "client" only for a client row,
  // the other party by the role, balances 0 where the row's text is no whole
  // number.
  static ChannelTrack fromRow(const wallet::PaymentChannelEntity& row);

  bool operator==(const ChannelTrack&) const = default;
};

class ChannelEventQueue {
 public:
  using Step = std::function<Future<void>()>;

  // Failures of steps are logged through `logger` at INFO.
  explicit ChannelEventQueue(Logger& logger) : logger_(&logger) {}

  // Appends a step; it runs once every step queued before it has ended.
  void enqueue(Step step);
  // Completes (never with an error) once every step queued so far has ended.
  Future<void> idle() const;

 private:
  static Future<void> runAfter(Future<void> previous, Step step, Logger* logger);

  Logger* logger_;
  std::optional<Future<void>> tail_;
};

}  // namespace qm::app::worker::detail

namespace qm::app::worker {

// What the worker's coordinator actor keeps of its channels: the peers'
// requests awaiting an answer (until accepted), the tracks, and the queue.
class ChannelTracking {
 public:
  explicit ChannelTracking(Logger& logger) : queue(logger) {}

  std::map<std::string, std::shared_ptr<const wallet::coordinator::ChannelRequestReceivedEvent>> requests;
  std::map<std::string, std::shared_ptr<detail::ChannelTrack>> tracks;
  detail::ChannelEventQueue queue;
};

}  // namespace qm::app::worker
