#pragma once

// `SubmissionWatcherActor`: follows submissions whose first answer from the
// processor was still in flight. For each it asks the processor for the
// transaction's status after waits of 1, 2, 4, 8 and 15 seconds (one keyed
// timer per submission, "follow-" + its number) and hands back one final
// answer to the follow's `replyTo` as `SubmissionSettledMessage`: the first
// answer that is no longer in flight, or after the fifth request the latest
// answer it has (the first answer itself when every request failed).
//
// Status requests run outside the mailbox and come back as messages, so
// any number of follows run side by side. After `StopFollowingMessage`
// nothing is sent for any earlier follow, even when a request under way
// answers later. The watcher knows nothing of wallets and answers no
// sender.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/log/duration.h"
#include "runtime/actor.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/chain/arc_service.h"

namespace qm::wallet {

class SubmissionWatcherActor : public runtime::Actor {
 public:
  explicit SubmissionWatcherActor(std::shared_ptr<ArcService> arcService);

  Future<void> onMessage(runtime::MessagePtr message) override;

  // The waits before the first to the fifth status request.
  static const Duration kFollowDelays[5];
  // "follow-" + number.
  static std::string timerKey(std::int64_t number);

 private:
  struct Followed {
    std::string txid;
    runtime::ActorRefPtr replyTo;
    ArcAnswerPtr latest;
    int queries = 0;
  };
  class Query;
  class Answered;

  Future<void> follow(std::shared_ptr<const FollowSubmissionMessage> m);
  Future<void> query(std::shared_ptr<const Query> m);
  Future<void> onAnswer(std::shared_ptr<const Answered> m);
  Future<void> stopFollowing(std::shared_ptr<const StopFollowingMessage> m);
  void schedule(std::int64_t number);
  void settle(std::int64_t number);

  std::shared_ptr<ArcService> arcService_;
  std::map<std::int64_t, Followed> follows_;
};

}  // namespace qm::wallet
