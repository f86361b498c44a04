#pragma once

// The registry that turns a command and its payload into a message. It is
// filled once per process by initializeMessages() before any peer starts and
// is read from any event loop afterwards; a shared lock keeps a late
// registration safe against concurrent readers.

#include <atomic>
#include <cstdint>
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

  // A command resolved to its reader. It holds its own copy of the reader, so
  // it stays usable without the registry's lock, and a later registration of
  // the command does not change a reader already handed out. Empty for a
  // command that is not registered.
  class Reader {
   public:
    Reader() = default;
    explicit operator bool() const { return static_cast<bool>(deserializer_); }
    const std::string& command() const { return command_; }
    // The message read from the payload; WireException "Failed to deserialize
    // <command>: <error text>" for any error of the reader, with the command
    // set. Must not be called on an empty reader.
    std::shared_ptr<WireMessage> read(ByteView payload) const;

   private:
    friend class MessageRegistry;
    Reader(std::string command, Deserializer deserializer, std::uint64_t generation)
        : command_(std::move(command)), deserializer_(std::move(deserializer)), generation_(generation) {}
    std::string command_;
    Deserializer deserializer_;
    // The registry's registration count when the reader was handed out.
    std::uint64_t generation_ = 0;
  };

  // Replaces any earlier entries of the command.
  void registerMessage(const std::string& command, Deserializer deserializer, Constructor constructor);
  bool isSupported(std::string_view command) const;
  // The command's reader, or an empty one: one look-up under the lock, for
  // callers that decide on the command before its payload is there.
  Reader reader(std::string_view command) const;
  // Whether a non-empty reader from this registry is still the one reader()
  // would hand out: no registration has been made since. Takes no lock, so a
  // caller that reads one command after another keeps its reader while this
  // holds instead of looking the command up again.
  bool isCurrent(const Reader& reader) const {
    return reader && reader.generation_ == generation_.load(std::memory_order_acquire);
  }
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
  // Counts registrations; raised under the exclusive lock after the entry is in.
  std::atomic<std::uint64_t> generation_{0};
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

// Enters a message class that reads its payload with M::deserialize(payload)
// alone and is built blank by its default constructor, under M::kCommand.
template <class M>
void registerSimple(MessageRegistry& registry) {
  registry.registerMessage(
      std::string(M::kCommand),
      [](ByteView payload, int, MessageEncoding) -> std::shared_ptr<WireMessage> {
        return std::make_shared<M>(M::deserialize(payload));
      },
      []() -> std::shared_ptr<WireMessage> { return std::make_shared<M>(); });
}

}  // namespace qm::node
