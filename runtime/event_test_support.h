#pragma once

// Events, a registry and an actor reference for the journal's tests.

#include <memory>
#include <string>
#include <utility>

#include "platform/async/future.h"
#include "runtime/actor_ref.h"
#include "runtime/event.h"
#include "runtime/event_registry.h"
#include "runtime/message_family.h"

namespace qm::runtime::testing {

// A journaled event with two fields of its own: "note" (text) and "blob"
// (bytes, for payloads of a chosen size).
class NoteEvent final : public EventOf<NoteEvent, "test.note.added"> {
 public:
  NoteEvent(std::string aggregateId, std::string note, Bytes blob = {}, EventOptions options = {})
      : EventOf(std::move(aggregateId), "Test", std::move(options)),
        note_(std::move(note)),
        blob_(std::move(blob)) {}

  static std::shared_ptr<const NoteEvent> fromMap(const ValueMap& map) {
    const Value m(map);
    const Bytes* blob = m.optionalBytes("blob");
    return std::make_shared<NoteEvent>(m.requireText("aggregateId"), m.requireText("note"),
                                       blob ? *blob : Bytes{}, EventOptions::fromMap(map));
  }

  // "blob" is written only when there is one.
  ValueMap eventData() const {
    ValueMapBuilder b;
    b.set("note", note_);
    if (!blob_.empty()) b.set("blob", blob_);
    return std::move(b).build();
  }

  const std::string& note() const { return note_; }
  const Bytes& blob() const { return blob_; }

 private:
  std::string note_;
  Bytes blob_;
};

// An event without fields of its own, registered under a second type.
class PingEvent final : public EventOf<PingEvent, "test.ping", AggregateEventBase> {
 public:
  explicit PingEvent(std::string aggregateId, EventOptions options = {})
      : EventOf(std::move(aggregateId), "Test", std::move(options)) {}
};

inline std::shared_ptr<EventRegistry> testRegistry() {
  auto registry = std::make_shared<EventRegistry>();
  registry->registerType<NoteEvent>(&NoteEvent::fromMap, {"NoteEvent"});
  registry->registerType<PingEvent>(
      [](const ValueMap& map) {
        return std::make_shared<PingEvent>(Value(map).requireText("aggregateId"), EventOptions::fromMap(map));
      },
      {"PingEvent"});
  return registry;
}

// A reference that only has to exist: nothing is ever told to it.
class FakeRef : public ActorRef {
 public:
  explicit FakeRef(std::string id) : id_(std::move(id)) {}
  const std::string& id() const override { return id_; }
  bool isAlive() const override { return true; }
  void tell(MessagePtr, ActorRefPtr) override {}
  void stop() override {}
  void watch(ActorRefPtr) override {}

 protected:
  Future<MessagePtr> askAnswer(MessagePtr, std::optional<Duration>, AnswerType) override {
    return makeFailedFuture<MessagePtr>(std::make_exception_ptr(StateError("not an actor")));
  }

 private:
  std::string id_;
};

}  // namespace qm::runtime::testing
