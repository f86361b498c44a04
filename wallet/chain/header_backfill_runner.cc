/*
 * Runs a coroutine that asks permission, takes a step and waits, over a State shared with the
 * runner object. The coroutine holds its own reference, so destroying the runner just stops the
 * state and leaves the loop valid memory to finish on. stop() may come during any co_await, so
 * `stopped` is read again after the answer and after the step, before either is acted on. Nothing
 * clears it: a run begun after stop() yields false.
 */
#include "wallet/chain/header_backfill_runner.h"

#include <algorithm>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::wallet {

struct HeaderBackfillRunner::State {
  Allowed allowed;
  OnStep onStep;
  Step step;
  Logger& logger = Logger::get("HeaderBackfill");
  bool stopped = false;
  // The wait under way, ended early by stop().
  std::optional<Completer<void>> waiting;
  Timer timer;

  // The flag is set before the waiter is completed, so a loop woken by it already sees the stop.
  void stop() {
    stopped = true;
    timer.cancel();
    if (waiting && !waiting->isCompleted()) waiting->complete();
    waiting.reset();
  }

  // Completes after `d`, or at once when stopped.
  Future<void> wait(Duration d) {
    Completer<void> done;
    if (stopped) {
      done.complete();
      return done.future();
    }
    // Copies of a Completer share one future; the timer and stop() both hold one, hence the check
    // before completing.
    waiting = done;
    timer = EventLoop::currentOrThrow().startTimer(d, [done]() mutable {
      if (!done.isCompleted()) done.complete();
    });
    return done.future();
  }
};

namespace {

Future<bool> ask(std::shared_ptr<HeaderBackfillRunner::State> s) {
  if (!s->allowed) co_return true;
  bool allowed = false;
  std::exception_ptr failure;
  try {
    Future<bool> answer = s->allowed();
    allowed = co_await answer;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    s->logger.warning("Could not tell whether headers may be downloaded now: " + errorText(failure));
    co_return false;
  }
  co_return allowed;
}

Future<bool> runLoop(std::shared_ptr<HeaderBackfillRunner::State> s) {
  Duration retryDelay = HeaderBackfillRunner::kFirstRetryDelay;
  while (!s->stopped) {
    Future<bool> asked = ask(s);
    const bool allowed = co_await asked;
    if (s->stopped) break;
    if (!allowed) {
      Future<void> waited = s->wait(HeaderBackfillRunner::kNotAllowedWait);
      co_await waited;
      continue;
    }
    std::optional<CdnBackfillStep> result;
    std::exception_ptr failure;
    try {
      Future<CdnBackfillStep> stepped = s->step();
      result = co_await stepped;
    } catch (...) {
      // Kept for later because C++ allows no co_await inside a handler, and the retry has to wait.
      failure = std::current_exception();
    }
    if (s->stopped) break;
    if (result) {
      // Steps that stored nothing are not reported: absent heights, or an empty range such as
      // 20..19, which counts 0.
      if (result->fromHeight && result->toHeight && *result->toHeight - *result->fromHeight + 1 > 0 && s->onStep) {
        s->onStep(*result);
      }
      if (result->lowestHeight == 0) {
        s->logger.info("Every header down to genesis is held");
        co_return true;
      }
      retryDelay = HeaderBackfillRunner::kFirstRetryDelay;
      continue;
    }
    s->logger.warning("Filling in older headers stopped: " + errorText(failure) + "; trying again in " +
                      std::to_string(retryDelay.inSeconds()) + "s");
    Future<void> waited = s->wait(retryDelay);
    co_await waited;
    // The delays run 60, 120, 240, 480, 960, then 1800 instead of 1920.
    retryDelay = std::min(retryDelay + retryDelay, HeaderBackfillRunner::kLongestRetryDelay);
  }
  co_return false;
}

}  // namespace

HeaderBackfillRunner::HeaderBackfillRunner(Allowed allowed, OnStep onStep, Step step)
    : state_(std::make_shared<State>()) {
  state_->allowed = std::move(allowed);
  state_->onStep = std::move(onStep);
  state_->step = std::move(step);
}

HeaderBackfillRunner::~HeaderBackfillRunner() { state_->stop(); }

Future<bool> HeaderBackfillRunner::run() { return runLoop(state_); }

void HeaderBackfillRunner::stop() { state_->stop(); }

}  // namespace qm::wallet
