#pragma once

// `HeaderBackfillRunner`: repeats a backfill step (normally
// CdnHeaderSyncService::backfillNext) in the background until every header
// down to genesis is held or it is stopped.
//
// Before each step it asks whether downloads are allowed now; when they are
// not (or the question fails), it waits 300 seconds and asks again. A failed
// step is retried after a delay that starts at 60 seconds and doubles up to
// 1800 seconds; a successful step resets it. stop() ends every wait at once;
// a step under way runs on, but its result is dropped. All waits are timers
// of the loop's clock.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/async/future.h"
#include "platform/log/duration.h"
#include "wallet/chain/cdn_header_sync_service.h"

namespace qm::wallet {

class HeaderBackfillRunner {
 public:
  using Allowed = std::function<Future<bool>()>;
  using OnStep = std::function<void(const CdnBackfillStep&)>;
  using Step = std::function<Future<CdnBackfillStep>()>;

  static constexpr Duration kNotAllowedWait = Duration::seconds(300);
  static constexpr Duration kFirstRetryDelay = Duration::seconds(60);
  static constexpr Duration kLongestRetryDelay = Duration::seconds(1800);

  // A null `allowed` always allows; a null `onStep` hears nothing.
  HeaderBackfillRunner(Allowed allowed, OnStep onStep, Step step);
  ~HeaderBackfillRunner();
  HeaderBackfillRunner(const HeaderBackfillRunner&) = delete;
  HeaderBackfillRunner& operator=(const HeaderBackfillRunner&) = delete;

  // True once every header down to genesis is held; false when stopped.
  // The loop keeps its own state, so the runner may be destroyed while it
  // runs (it stops then).
  Future<bool> run();
  // Ends the run at its next wait or step end; idempotent.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qm::wallet
