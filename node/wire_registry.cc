/*
 * Maps command names to the functions that parse or create their messages. Look-ups share a lock
 * that registration takes exclusively. Parsing works on a copied Reader after the lock is
 * released, so a slow payload does not hold up a registration.
 */
#include "node/wire_registry.h"

#include <exception>
#include <mutex>

namespace qm::node {

namespace {

// The registry is built before main runs (a namespace-scope object), so no
// two loops can race on its construction.
MessageRegistry gRegistry;

}  // namespace

void MessageRegistry::registerMessage(const std::string& command, Deserializer deserializer, Constructor constructor) {
  std::unique_lock lock(mutex_);
  entries_.insert_or_assign(command, Entry{std::move(deserializer), std::move(constructor)});
  // Raised while the exclusive lock is still held, so reader() can never pair an old entry with
  // the new count. Replacing an entry counts too, which makes isCurrent() false for readers of
  // every command.
  generation_.fetch_add(1, std::memory_order_release);
}

bool MessageRegistry::isSupported(std::string_view command) const {
  std::shared_lock lock(mutex_);
  return entries_.find(command) != entries_.end();
}

MessageRegistry::Reader MessageRegistry::reader(std::string_view command) const {
  std::shared_lock lock(mutex_);
  const auto it = entries_.find(command);
  if (it == entries_.end()) return Reader();
  // A relaxed load is enough because the shared lock already orders it after the last
  // registration.
  return Reader(it->first, it->second.deserializer, generation_.load(std::memory_order_relaxed));
}

std::shared_ptr<WireMessage> MessageRegistry::Reader::read(ByteView payload) const {
  const auto wrap = [&](const std::string& text) {
    return WireException("Failed to deserialize " + command_ + ": " + text, command_);
  };
  try {
    return deserializer_(payload, 70001, MessageEncoding::base);
  } catch (const Error& e) {
    throw wrap(e.toString());
  } catch (const std::exception& e) {
    throw wrap(e.what());
  }
}

std::shared_ptr<WireMessage> MessageRegistry::deserializeMessage(std::string_view command, ByteView payload) const {
  const Reader found = reader(command);
  if (!found) throw WireException("Unknown message command: " + std::string(command), std::string(command));
  return found.read(payload);
}

std::shared_ptr<WireMessage> MessageRegistry::blankMessage(std::string_view command) const {
  std::shared_lock lock(mutex_);
  const auto it = entries_.find(command);
  if (it == entries_.end()) return nullptr;
  // Runs under the shared lock, so a constructor must not register messages in this registry: the
  // exclusive lock would wait on its own thread.
  return it->second.constructor();
}

MessageRegistry& MessageFactory::registry() { return gRegistry; }

}  // namespace qm::node
