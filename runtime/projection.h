#pragma once

// Projections: turning journaled events into read-model rows.
//
// A `Projection` applies events of the classes it names to its read model;
// a ProjectionActor (projection_actor.h) runs it. The messages below are the
// actor's requests and replies. Each is its own envelope (a LocalMessage whose
// payload is itself), so a receiver or an ask gets the message object.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "platform/async/future.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "runtime/actor_message.h"
#include "runtime/event.h"
#include "runtime/message_family.h"
#include "runtime/journal_records.h"

namespace qm::runtime {

class Projection {
 public:
  virtual ~Projection() = default;

  // Fixed id of the projection; it keys the checkpoint row.
  virtual std::string projectionId() const = 0;
  // The event classes the projection handles. An event is offered only when
  // its own class (not a base class) is listed.
  virtual std::vector<std::type_index> interestedEventTypes() const = 0;
  // Applies one event: true when applied, false when ignored; may fail.
  virtual Future<bool> handle(EventPtr event) = 0;
  // Applies one event found at `position` of the journal (positions grow in
  // journal order). A projection whose rows must tell an event applied a
  // second time from a new one uses it; by default it is `handle`.
  virtual Future<bool> handleAt(EventPtr event, std::int64_t position) {
    static_cast<void>(position);
    return handle(std::move(event));
  }
  // The journal position to resume from when no checkpoint database is used.
  virtual Future<std::int64_t> getCheckpoint() = 0;
  // The actor rolled back the writes of events it had applied (a run of
  // events applied in one write transaction that failed as a whole): what
  // the projection keeps in memory from those events is stale and must go.
  // The events are offered again. Nothing to forget by default.
  virtual void writesRolledBack() {}
  // A run of events applied in one write transaction (ProjectionActor with a
  // checkpoint database) starts, and ends inside that transaction before it
  // commits, or before it is cut short to commit. Between the two the
  // projection may hold back a write that a later event of the run writes
  // again, as long as every read it makes meanwhile sees what the write
  // would have left; runEnds writes whatever it holds. A run that fails is
  // rolled back (writesRolledBack) without runEnds. Nothing by default.
  virtual void runStarts() {}
  virtual Future<void> runEnds() { return makeReadyFuture(); }
};

// The family of the projection actor's requests: each is its own envelope,
// as its replies are (ReplyOf).
class ProjectionRequest : public LocalMessage {
 public:
  MessagePtr payload() const final { return shared_from_this(); }

 protected:
  ProjectionRequest() = default;
};

// Waits until the projection applies an event for which `predicate` holds;
// answered with EventAppliedResponse, or AwaitFailed ("timeout",
// "cancelled", "stopped"). Only events applied after registration count; a
// predicate that throws counts as false.
class AwaitEventApplied final : public QueryOf<AwaitEventApplied, ProjectionRequest> {
 public:
  using Predicate = std::function<bool(const EventPtr&)>;

  AwaitEventApplied(Predicate predicate, Duration timeout, std::optional<std::string> awaitId = std::nullopt)
      : predicate_(std::move(predicate)), timeout_(timeout), awaitId_(std::move(awaitId)) {}

  const Predicate& predicate() const { return predicate_; }
  const Duration& timeout() const { return timeout_; }
  const std::optional<std::string>& awaitId() const { return awaitId_; }

 private:
  Predicate predicate_;
  Duration timeout_;
  std::optional<std::string> awaitId_;
};

class EventAppliedResponse final : public ReplyOf<EventAppliedResponse> {};

class AwaitFailed final : public ReplyOf<AwaitFailed> {
 public:
  static constexpr const char* kTimeout = "timeout";
  static constexpr const char* kCancelled = "cancelled";
  static constexpr const char* kStopped = "stopped";

  explicit AwaitFailed(std::string reason) : reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// Ends every awaiter registered with this await id (an absent id matches the
// awaiters registered without one); answered with EventAwaitCancelled.
class CancelEventAwait final : public QueryOf<CancelEventAwait, ProjectionRequest> {
 public:
  explicit CancelEventAwait(std::optional<std::string> awaitId) : awaitId_(std::move(awaitId)) {}
  const std::optional<std::string>& awaitId() const { return awaitId_; }

 private:
  std::optional<std::string> awaitId_;
};

class EventAwaitCancelled final : public ReplyOf<EventAwaitCancelled> {};

class GetProjectionInfo final : public QueryOf<GetProjectionInfo, ProjectionRequest> {};

// A projection stopped at an event it failed to apply: it applies nothing
// after that event until a later try of it succeeds.
struct ProjectionStall {
  // Journal position of the event that failed.
  std::int64_t failedSequence = 0;
  // The text of its last failure.
  std::string error;
  // Tries so far, the first one included.
  std::int64_t tries = 0;
  // When the next try starts (the loop's clock).
  DateTime nextTryAt;
  // The failed event's type name, as it is journaled ("wallet.utxo.reserved").
  std::string eventType = {};

  bool operator==(const ProjectionStall&) const = default;
};

struct ProjectionInfo {
  std::string id;
  ProjectionStatus status = ProjectionStatus::running;
  std::int64_t lastSequence = 0;
  std::int64_t processed = 0;
  // Set while the projection is stopped at a failed event.
  std::optional<ProjectionStall> stall = std::nullopt;

  // "ProjectionInfo(id: <id>, status: ProjectionStatus.<name>, lastSequence:
  // <n>, processed: <n>)"; while stopped at a failed event, ", stoppedAt:
  // <position>, error: <text>, tries: <n>, nextTryAt: <ISO 8601>" comes
  // before the closing parenthesis.
  std::string toString() const;
  bool operator==(const ProjectionInfo&) const = default;
};

class ProjectionInfoResponse final : public ReplyOf<ProjectionInfoResponse> {
 public:
  explicit ProjectionInfoResponse(ProjectionInfo info) : info_(std::move(info)) {}
  const ProjectionInfo& info() const { return info_; }

 private:
  ProjectionInfo info_;
};

// Stops the projection actor after its final checkpoint; answered with
// StoppedAck.
class StopProjection final : public QueryOf<StopProjection, ProjectionRequest> {};

class StoppedAck final : public ReplyOf<StoppedAck> {};

}  // namespace qm::runtime
