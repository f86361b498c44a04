#pragma once

// Commands: the requests an aggregate decides on. A command travels as an
// actor message and is its own envelope: its payload is itself, its
// correlation id is its command id, and its reply-to is the actor reference
// found under "replyTo" in its metadata (a value of any other kind there
// leaves it without one). Its sender stays empty until `tell` re-wraps it
// with a sender.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "runtime/actor_message.h"

namespace qm::runtime {

// What a command is built with; left out, the id is "cmd_" + a new UUID v4
// and the metadata is empty.
struct CommandOptions {
  std::optional<std::string> commandId = std::nullopt;
  Metadata metadata = {};
};

// A new command id: "cmd_" followed by a random UUID v4.
std::string newCommandId();

class Command : public LocalMessage {
 public:
  explicit Command(CommandOptions options = {});

  const std::string& commandId() const { return commandId_; }
  // The command itself.
  MessagePtr payload() const override { return shared_from_this(); }

  // "<class>(id: <commandId>, timestamp: <timestamp>)".
  virtual std::string toString() const;

  // Commands are equal when their ids are.
  bool operator==(const Command& other) const { return commandId_ == other.commandId_; }
  std::size_t hashCode() const { return std::hash<std::string>()(commandId_); }

 private:
  Command(std::string commandId, Metadata metadata);

  std::string commandId_;
};

using CommandPtr = std::shared_ptr<const Command>;

}  // namespace qm::runtime
