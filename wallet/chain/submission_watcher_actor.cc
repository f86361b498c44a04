/*
 * Drives each follow as a loop of messages: `follow` stores an entry and calls `schedule`, the
 * timer delivers a `Query`, `query` starts the request, its end comes back as `Answered`, and
 * `onAnswer` either schedules the next round or calls `settle`. The shared state is `follows_`,
 * keyed by the submission's number. Handlers look the number up again and do nothing when it is
 * gone, so ticks and answers for an ended follow have no effect.
 */
#include "wallet/chain/submission_watcher_actor.h"

#include <utility>

#include "platform/log/logger.h"
#include "runtime/actor_ref.h"
#include "runtime/actor_timers.h"
#include "runtime/message_dispatch.h"
#include "wallet/core/deferred_network_status.h"

namespace qm::wallet {

namespace {

Logger& watcherLog() { return Logger::get("SubmissionWatcherActor"); }

bool submissionInFlight(const ArcSubmitResponse& answer) {
  return DeferredNetworkStatus::isInFlight(answer.statusText());
}

}  // namespace

// The watcher's own timer tick for one follow.
class SubmissionWatcherActor::Query final : public runtime::MessageOf<Query> {
 public:
  explicit Query(std::int64_t number) : number(number) {}
  std::int64_t number;
};

// The end of one status request: an answer or the failure's text.
class SubmissionWatcherActor::Answered final : public runtime::MessageOf<Answered> {
 public:
  Answered(std::int64_t number, ArcAnswerPtr answer, std::optional<std::string> error)
      : number(number), answer(std::move(answer)), error(std::move(error)) {}
  std::int64_t number;
  ArcAnswerPtr answer;
  std::optional<std::string> error;
};

// Indexed by the number of requests already made. Each wait starts when the previous answer or
// failure is handled, so a slow answer pushes the later requests back.
const Duration SubmissionWatcherActor::kFollowDelays[5] = {Duration::seconds(1), Duration::seconds(2),
                                                           Duration::seconds(4), Duration::seconds(8),
                                                           Duration::seconds(15)};

std::string SubmissionWatcherActor::timerKey(std::int64_t number) { return "follow-" + std::to_string(number); }

SubmissionWatcherActor::SubmissionWatcherActor(std::shared_ptr<ArcService> arcService)
    : arcService_(std::move(arcService)) {}

Future<void> SubmissionWatcherActor::onMessage(runtime::MessagePtr message) {
  if (!message) return makeReadyFuture();
  using Table = runtime::MessageTable<Future<void>(SubmissionWatcherActor&)>;
  // Built once and shared by all watchers; the instance is handed in at dispatch. Messages of
  // other types are ignored.
  static const Table table = Table(runtime::UnknownMessage::ignored)
                                 .on<FollowSubmissionMessage>(&SubmissionWatcherActor::follow)
                                 .on<Query>(&SubmissionWatcherActor::query)
                                 .on<Answered>(&SubmissionWatcherActor::onAnswer)
                                 .on<StopFollowingMessage>(&SubmissionWatcherActor::stopFollowing);
  return table.dispatch(*this, *message);
}

Future<void> SubmissionWatcherActor::follow(std::shared_ptr<const FollowSubmissionMessage> m) {
  // The entry must exist before `schedule`, which returns for an unknown number. A second follow
  // with the same number replaces the first and starts again at zero requests. The first answer
  // must not be null, because `onAnswer` reads `latest` without a check.
  follows_[m->number] = Followed{m->txid, m->replyTo, m->firstAnswer, 0};
  schedule(m->number);
  return makeReadyFuture();
}

void SubmissionWatcherActor::schedule(std::int64_t number) {
  auto it = follows_.find(number);
  if (it == follows_.end()) return;
  // With 0 to 4 requests made, the count picks the next wait; at 5 there is no wait left and the
  // latest answer is final.
  if (it->second.queries < 5) {
    context().timers().startSingleTimer(timerKey(number), std::make_shared<Query>(number),
                                        kFollowDelays[it->second.queries]);
  } else {
    settle(number);
  }
}

Future<void> SubmissionWatcherActor::query(std::shared_ptr<const Query> m) {
  auto it = follows_.find(m->number);
  if (it == follows_.end()) return makeReadyFuture();
  // Counted before the request goes out, so a failed request uses up a round too; otherwise a
  // service that never answers would be asked for ever.
  ++it->second.queries;
  const std::int64_t number = m->number;
  std::shared_ptr<runtime::LocalActorRef> self = context().self();
  // Captures the actor's reference and the number, not `this` or the entry: the request may end
  // after the follow is gone. Going through the mailbox keeps `follows_` in the hands of the
  // message handlers.
  auto tellAnswered = [self, number](ArcAnswerPtr answer, std::optional<std::string> error) {
    self->tell(std::make_shared<Answered>(number, std::move(answer), std::move(error)));
  };
  try {
    Future<ArcTransactionResponse> request = arcService_->getTransaction(it->second.txid);
    request.onComplete([tellAnswered](const Future<ArcTransactionResponse>& done) {
      if (done.hasError()) {
        tellAnswered(nullptr, errorText(done.error()));
      } else {
        tellAnswered(std::make_shared<const ArcSubmitResponse>(ArcSubmitResponse::fromStatus(done.get())),
                     std::nullopt);
      }
    });
  } catch (const std::exception& e) {
    // A throw from the call itself must also become an `Answered`, or nothing would schedule the
    // next round and the follow would never settle.
    tellAnswered(nullptr, errorText(e));
  }
  return makeReadyFuture();
}

Future<void> SubmissionWatcherActor::onAnswer(std::shared_ptr<const Answered> m) {
  auto it = follows_.find(m->number);
  if (it == follows_.end()) return makeReadyFuture();
  Followed& f = it->second;
  // A null answer marks a failed request. It leaves `latest` as it was, so five failures hand back
  // the first answer.
  if (!m->answer) {
    watcherLog().fine("Following " + f.txid + ": ARC did not answer (" + m->error.value_or("") + "); keeping " +
                      std::string(f.latest->statusText()));
  } else {
    if (m->answer->txStatus != f.latest->txStatus) {
      watcherLog().info("Following " + f.txid + ": " + std::string(f.latest->statusText()) + " -> " +
                        std::string(m->answer->statusText()));
    }
    f.latest = m->answer;
    if (!submissionInFlight(*f.latest)) {
      // `f` refers to the entry that `settle` erases, so it must not be used after this call.
      settle(m->number);
      return makeReadyFuture();
    }
  }
  // Reached after a failure and after an answer still in flight; `schedule` settles instead once
  // five requests are made.
  schedule(m->number);
  return makeReadyFuture();
}

void SubmissionWatcherActor::settle(std::int64_t number) {
  auto it = follows_.find(number);
  if (it == follows_.end()) return;
  // The entry is taken out before the reply is sent, so a later message for this number finds
  // nothing and cannot settle it twice.
  Followed f = std::move(it->second);
  follows_.erase(it);
  context().timers().cancel(timerKey(number));
  if (f.replyTo) f.replyTo->tell(std::make_shared<SubmissionSettledMessage>(number, f.latest), context().self());
}

Future<void> SubmissionWatcherActor::stopFollowing(std::shared_ptr<const StopFollowingMessage>) {
  // Cancelling stops the waits still running; clearing the map is what drops the answers of
  // requests already under way.
  for (const auto& [number, followed] : follows_) context().timers().cancel(timerKey(number));
  follows_.clear();
  return makeReadyFuture();
}

}  // namespace qm::wallet
