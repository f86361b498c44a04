#include "wallet/actors/projection_barrier.h"

#include <memory>
#include <utility>

#include "platform/log/errors.h"
#include "runtime/projection.h"

namespace qm::wallet {

namespace projection_barrier_detail {

// The projection's answer, told apart from the check's in the race: the
// winner's kind decides what the barrier returns.
struct AwaiterOutcome {
  std::optional<std::string> text;
};

struct Race {
  Completer<std::optional<AwaiterOutcome>> done;  // none: the check said "applied"
  bool settled = false;
  void settle(std::optional<AwaiterOutcome> outcome) {
    if (settled) return;
    settled = true;
    done.complete(std::move(outcome));
  }
};

Future<AwaiterOutcome> projectionOutcome(runtime::ActorRefPtr projection,
                                         std::function<bool(const runtime::EventPtr&)> matches) {
  AwaiterOutcome outcome;
  try {
    auto request = std::make_shared<runtime::AwaitEventApplied>(std::move(matches),
                                                                 Duration::seconds(kProjectionAwaitSeconds));
    Future<runtime::MessagePtr> asked = projection->ask(std::move(request), Duration::seconds(kProjectionAskSeconds));
    const runtime::MessagePtr answer = co_await asked;
    if (const auto* failed = dynamic_cast<const runtime::AwaitFailed*>(answer.get())) outcome.text = failed->reason();
  } catch (const std::exception& e) {
    outcome.text = errorText(e);
  }
  co_return outcome;
}

Future<bool> visibleAlready(runtime::ActorRefPtr projection, std::function<Future<bool>()> alreadyApplied) {
  bool visible = false;
  try {
    Future<runtime::MessagePtr> info =
        projection->ask(std::make_shared<runtime::GetProjectionInfo>(), Duration::seconds(kProjectionAwaitSeconds));
    co_await info;
    Future<bool> check = alreadyApplied();
    visible = co_await check;
  } catch (...) {
    visible = false;  // a failing check counts as not yet visible
  }
  co_return visible;
}

Future<void> settleWithProjection(std::shared_ptr<Race> race, Future<AwaiterOutcome> outcome) {
  AwaiterOutcome o = co_await outcome;
  race->settle(std::move(o));
}

Future<void> settleWithCheck(std::shared_ptr<Race> race, Future<bool> check) {
  // A false check settles nothing: the projection's answer decides.
  const bool applied = co_await check;
  if (applied) race->settle(std::nullopt);
}

}  // namespace projection_barrier_detail

Future<std::optional<std::string>> awaitProjectionApplied(runtime::ActorRefPtr projection,
                                                          std::function<Future<bool>()> alreadyApplied,
                                                          std::function<bool(const runtime::EventPtr&)> matches) {
  using namespace projection_barrier_detail;
  auto race = std::make_shared<Race>();
  // The await goes out before the info question, so it is registered before
  // the check reads the read model.
  Future<AwaiterOutcome> outcome = projectionOutcome(projection, std::move(matches));
  Future<bool> check = visibleAlready(projection, std::move(alreadyApplied));
  unawaited(settleWithProjection(race, outcome));
  unawaited(settleWithCheck(race, check));
  Future<std::optional<AwaiterOutcome>> first = race->done.future();
  const std::optional<AwaiterOutcome> winner = co_await first;
  if (!winner) co_return std::nullopt;
  co_return winner->text;
}

}  // namespace qm::wallet
