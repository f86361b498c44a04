#pragma once

// A worker root for tests of the coordinator service's operations (never
// linked into the program): it answers each command type as the test
// scripts it, reports every scripted command as a status "seen" with
// "<type> <id>" first, and leaves the life cycle to the scripted root.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/services/p2p_coordinator_test_support.h"

namespace qm::app::p2p_service::testing {

// What the root sends back for a command: any number of messages (none
// leaves the command unanswered).
using CommandAnswer = std::function<std::vector<P2PMessagePtr>(const P2PIsolateMessage& command)>;
using CommandAnswers = std::map<std::string, CommandAnswer>;

class AnsweringP2PRoot final : public runtime::Actor {
 public:
  AnsweringP2PRoot(p2p_worker::SendToMain send, CommandAnswers answers)
      : send_(send), answers_(std::move(answers)), lifecycle_(std::make_shared<ScriptedP2PRoot>(send, P2PRootScript{})) {}
  Future<void> preStart() override { return lifecycle_->preStart(); }
  Future<void> onMessage(runtime::MessagePtr message) override {
    auto m = std::dynamic_pointer_cast<const P2PIsolateMessage>(message);
    if (m) {
      if (auto it = answers_.find(std::string(m->messageType())); it != answers_.end()) {
        send_(std::make_shared<P2PStatusEvent>(
            P2PStatusKeys{.status = "seen", .message = std::string(m->messageType()) + " " + m->messageId()}));
        for (auto& answer : it->second(*m)) send_(std::move(answer));
        return makeReadyFuture();
      }
    }
    return lifecycle_->onMessage(std::move(message));
  }

 private:
  p2p_worker::SendToMain send_;
  CommandAnswers answers_;
  std::shared_ptr<ScriptedP2PRoot> lifecycle_;
};

// A rig whose worker runs the answering root.
inline CoordinatorRigConfig answeringRig(CommandAnswers answers) {
  p2p_worker::P2PIsolateOptions options;
  options.makeCoordinator = [answers](p2p_worker::SendToMain send, p2p_worker::RegisterWalletResponseHandler) {
    return std::make_shared<AnsweringP2PRoot>(std::move(send), answers);
  };
  CoordinatorRigConfig config;
  config.entry = p2p_worker::P2PIsolateCoordinator::workerEntry(std::move(options));
  return config;
}

// One message of type M with these keys under the command's id.
template <class M, class K>
CommandAnswer answerWith(K keys) {
  return [keys](const P2PIsolateMessage& c) {
    return std::vector<P2PMessagePtr>{std::make_shared<const M>(keys, c.messageId())};
  };
}

inline CommandAnswer silentAnswer() {
  return [](const P2PIsolateMessage&) { return std::vector<P2PMessagePtr>{}; };
}

// Runs the future to its end on the rig's loop; its value, or none with the
// error's text in `error`.
template <class T>
std::optional<T> settleValue(CoordinatorRig& rig, Future<T> future, std::string* error = nullptr,
                             Duration limit = Duration::seconds(120)) {
  settleUntil(*rig.loop, [&] { return future.isCompleted(); }, limit);
  if (!future.isCompleted() || future.hasError()) {
    if (error) *error = future.isCompleted() ? errorText(future.error()) : "not completed";
    return std::nullopt;
  }
  return future.get();
}

// Whether the operation ended without an error (its text in `error`).
inline bool settleDone(CoordinatorRig& rig, Future<void> future, std::string* error = nullptr) {
  settleUntil(*rig.loop, [&] { return future.isCompleted(); }, Duration::seconds(120));
  if (!future.isCompleted() || future.hasError()) {
    if (error) *error = future.isCompleted() ? errorText(future.error()) : "not completed";
    return false;
  }
  return true;
}

}  // namespace qm::app::p2p_service::testing
