#include "runtime/actor_message.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "platform/crypto/random.h"
#include "platform/async/event_loop.h"
#include "runtime/system_messages.h"

namespace qm::runtime {

namespace {

// Drops namespace qualifiers from a demangled name, also inside template
// arguments: "qm::a::Foo<qm::b::Bar>" -> "Foo<Bar>".
std::string stripNamespaces(std::string name) {
  static constexpr std::string_view kAnonymous = "(anonymous namespace)::";
  for (auto at = name.find(kAnonymous); at != std::string::npos; at = name.find(kAnonymous)) {
    name.erase(at, kAnonymous.size());
  }
  std::string out;
  out.reserve(name.size());
  std::size_t segmentStart = 0;  // where the current identifier began in `out`
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
      out.resize(segmentStart);
      ++i;
      continue;
    }
    out += c;
    const bool identifierChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '_';
    if (!identifierChar) segmentStart = out.size();
  }
  return out;
}

}  // namespace

std::string typeNameOf(const std::type_info& type) {
  // Demangling allocates and walks the whole name; message types are few and
  // named on every log line of a busy actor, so each thread keeps its answers.
  thread_local std::unordered_map<std::type_index, std::string> known;
  if (auto it = known.find(type); it != known.end()) return it->second;
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled != nullptr) ? demangled : type.name();
  std::free(demangled);
  return known.emplace(type, stripNamespaces(name)).first->second;
}

MessageTypeId newMessageTypeId() {
  static std::atomic<MessageTypeId> next{kUndeclaredMessageType + 1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::string Message::typeName() const {
  // Demangling costs more than the rest of a routed message: each thread
  // names each class once.
  thread_local std::unordered_map<std::type_index, std::string> names;
  const std::type_info& type = typeid(*this);
  auto found = names.find(type);
  if (found == names.end()) found = names.emplace(type, typeNameOf(type)).first;
  return found->second;
}

std::string payloadTypeName(const Message* payload) {
  return payload == nullptr ? "Null" : payload->typeName();
}

std::string newCorrelationId() { return crypto::uuidV4(); }

DateTime actorNow() { return qm::loopNow(); }

LocalMessage::LocalMessage(MessagePtr payload, Options options)
    : payload_(std::move(payload)),
      sender_(std::move(options.sender)),
      replyTo_(std::move(options.replyTo)),
      correlationId_(std::move(options.correlationId)),
      timestamp_(options.timestamp ? *options.timestamp : actorNow()),
      metadata_(std::move(options.metadata)) {}

LocalMessage::LocalMessage(Options options) : LocalMessage(nullptr, std::move(options)) {}

LocalMessage::LocalMessage() : LocalMessage(nullptr, Options{}) {}

const std::string& LocalMessage::correlationId() const {
  if (!correlationId_) correlationId_ = newCorrelationId();
  return *correlationId_;
}

const std::shared_ptr<Metadata>& LocalMessage::metadata() const {
  if (!metadata_) metadata_ = std::make_shared<Metadata>();
  return metadata_;
}

const std::string& DeadLetter::id() const {
  if (id_.empty()) id_ = newCorrelationId();
  return id_;
}

const std::string& Terminated::id() const {
  if (id_.empty()) id_ = newCorrelationId();
  return id_;
}

}  // namespace qm::runtime
