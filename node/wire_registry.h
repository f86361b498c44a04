#pragma once

// The registry that turns a command and its payload into a message. It is
// filled once per process by initializeMessages() before any peer starts and
// is read from any event loop afterwards; a shared lock keeps a late
// registration safe against concurrent readers.

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "node/wire_frame.h"

namespace qm::node {

class MessageRegistry {
 public:
  using Deserializer = std::function<std::shared_ptr<WireMessage>(ByteView payload, int protocolVersion, MessageEncoding)>;
  using Constructor = std::function<std::shared_ptr<WireMessage>()>;

  // Replaces any earlier entries of the command.
  void registerMessage(const std::string& command, Deserializer deserializer, Constructor constructor);
  bool isSupported(std::string_view command) const;
  // WireException "Unknown message command: <command>", or "Failed to
  // deserialize <command>: <error text>" for any error of the reader; the
  // command is set on both.
  std::shared_ptr<WireMessage> deserializeMessage(std::string_view command, ByteView payload) const;
  // The blank message of the command, or null.
  std::shared_ptr<WireMessage> blankMessage(std::string_view command) const;

 private:
  struct Entry {
    Deserializer deserializer;
    Constructor constructor;
  };
  mutable std::shared_mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The process-wide registry.
class MessageFactory {
 public:
  static MessageRegistry& registry();
  static void registerMessage(const std::string& command, MessageRegistry::Deserializer deserializer,
                              MessageRegistry::Constructor constructor) {
    registry().registerMessage(command, std::move(deserializer), std::move(constructor));
  }
  static bool isSupported(std::string_view command) { return registry().isSupported(command); }
  static std::shared_ptr<WireMessage> deserializeMessage(std::string_view command, ByteView payload) {
    return registry().deserializeMessage(command, payload);
  }
};

// The base of every message class that enters itself in the registry.
template <class Self>
class RegisterableMessage : public WireMessage {
 public:
  static void registerIn(MessageRegistry& registry, const std::string& command,
                         MessageRegistry::Deserializer deserializer, MessageRegistry::Constructor constructor) {
    registry.registerMessage(command, std::move(deserializer), std::move(constructor));
  }
  // The base holds nothing, so derived classes compare by their own fields.
  bool operator==(const RegisterableMessage&) const { return true; }
};

}  // namespace qm::node
