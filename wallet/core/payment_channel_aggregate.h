#pragma once

// `PaymentChannelAggregate`: the event-sourced record of one two-party
// payment channel as one side sees it. Both parties run one under the same
// channel id, each with its own role. Its journal stream is
// "PaymentChannel_<channelId>".
//
// The road of a command: its sender is noted under the command id, the
// containment (command_failure_containment.h) hands it to the aggregate
// root, decideChannelCommand checks it against the state
// (channel_command_handlers.h), the events are journaled and applied
// (channel_event_application.h), and the sender is told a
// ChannelCommandResult with the events, or ChannelCommandResult.failed with
// the refusal's text form. A command without a sender is processed and never
// answered.
//
// Two read-only messages are answered between commands, from the current
// state, once the aggregate has recovered: ChannelStateQuery with a
// FullChannelStateResponse, and ChannelCommandCheck with a
// ChannelCommandCheckResponse (the command decided as a dry run: nothing
// journaled, nothing applied). A channel with no event applied is "not
// found" to both. Without a sender neither is answered.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/async/future.h"
#include "runtime/actor_ref.h"
#include "runtime/event_store.h"
#include "wallet/core/channel_state.h"
#include "wallet/core/command_failure_containment.h"
#include "wallet/model/sv_crypto_service.h"

namespace qm::wallet {

class PaymentChannelAggregate : public CommandFailureContainment<ChannelState> {
 public:
  static constexpr const char* kAggregateType = "PaymentChannel";

  PaymentChannelAggregate(std::string channelId, std::shared_ptr<const SvCryptoService> cryptoService,
                          std::shared_ptr<runtime::EventStore> eventStore);

  // The query and the check are answered here; everything else goes to the
  // containment, a command's sender noted first.
  Future<void> onMessage(runtime::MessagePtr message) override;

 protected:
  StatePtr createInitialState() override;
  Future<std::vector<runtime::EventPtr>> handleCommand(StatePtr state, runtime::CommandPtr command) override;
  StatePtr applyEvent(const StatePtr& state, const runtime::EventPtr& event) override;
  // StateError "Snapshot at <sequence> belongs to channel <its id>, not
  // <this id>" for a snapshot of another channel; otherwise
  // ChannelState::fromMap.
  Future<StatePtr> restoreStateFromMap(ValueMap map, std::int64_t sequenceNumber) override;
  // Fails the recovery: an aggregate never recovers from the events after
  // an unreadable snapshot alone.
  Future<void> onSnapshotRestorationFailure(std::int64_t sequenceNumber, std::exception_ptr error) override;
  Future<void> onCommandProcessed(runtime::CommandPtr command, std::vector<runtime::EventPtr> events) override;
  Future<void> onCommandFailure(runtime::CommandPtr command, std::exception_ptr error) override;

 private:
  // True once an event has been applied.
  bool channelFound() const;
  void answerStateQuery(const runtime::ActorRefPtr& sender) const;
  void answerCommandCheck(const runtime::ActorRefPtr& sender, const runtime::Command& command) const;

  std::shared_ptr<const SvCryptoService> cryptoService_;
  // The sender of each command in progress, by command id.
  std::unordered_map<std::string, runtime::ActorRefPtr> replyTargets_;
};

}  // namespace qm::wallet
