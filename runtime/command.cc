#include "runtime/command.h"

#include <any>

#include "platform/crypto/random.h"
#include "runtime/actor_ref.h"

namespace qm::runtime {

namespace {

ActorRefPtr replyToOf(const Metadata& metadata) {
  auto it = metadata.find("replyTo");
  if (it == metadata.end()) return nullptr;
  if (const auto* ref = std::any_cast<ActorRefPtr>(&it->second)) return *ref;
  if (const auto* ref = std::any_cast<std::shared_ptr<LocalActorRef>>(&it->second)) return *ref;
  return nullptr;
}

EnvelopeOptions envelopeFor(const std::string& commandId, Metadata metadata) {
  EnvelopeOptions options;
  options.replyTo = replyToOf(metadata);
  options.correlationId = commandId;
  options.metadata = std::make_shared<Metadata>(std::move(metadata));
  return options;
}

}  // namespace

std::string newCommandId() { return "cmd_" + crypto::uuidV4(); }

Command::Command(CommandOptions options)
    : Command(options.commandId ? std::move(*options.commandId) : newCommandId(), std::move(options.metadata)) {}

Command::Command(std::string commandId, Metadata metadata)
    : LocalMessage(envelopeFor(commandId, std::move(metadata))), commandId_(std::move(commandId)) {}

std::string Command::toString() const {
  return typeNameOf(typeid(*this)) + "(id: " + commandId_ + ", timestamp: " + timestamp().toIso8601String() + ")";
}

}  // namespace qm::runtime
