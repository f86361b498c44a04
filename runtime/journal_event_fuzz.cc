// Journal rows read back (from the database, or a backup being restored):
// any event payload ends in an event or an EventDeserializationException, and
// an event that reads writes a payload that reads back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/value/value.h"
#include "runtime/cbor_serializer.h"
#include "runtime/event.h"
#include "runtime/event_registry.h"
#include "testing/fuzz_check.h"

namespace {

using namespace qm;
using namespace qm::runtime;

// A journaled event with fields of the kinds domain events use.
class FuzzedEvent : public SerializableEvent {
 public:
  static constexpr const char* kType = "fuzz.note.added";

  FuzzedEvent(std::string aggregateId, std::string note, std::int64_t amount, Value extra, EventOptions options)
      : SerializableEvent(std::move(aggregateId), "Fuzz", std::move(options)),
        note_(std::move(note)),
        amount_(amount),
        extra_(std::move(extra)) {}

  static std::shared_ptr<const FuzzedEvent> fromMap(const ValueMap& map) {
    const Value m(map);
    const Value* extra = m.get("extra");
    return std::make_shared<FuzzedEvent>(m.requireText("aggregateId"), m.requireText("note"),
                                         m.optionalInt("amount").value_or(0), extra ? *extra : Value(),
                                         EventOptions::fromMap(map));
  }

  std::string typeName() const override { return kType; }
  ValueMap getEventData() const override {
    ValueMapBuilder b;
    b.set("note", note_);
    b.set("amount", amount_);
    b.set("extra", extra_);
    return std::move(b).build();
  }

 private:
  std::string note_;
  std::int64_t amount_;
  Value extra_;
};

const EventRegistry& registry() {
  static const EventRegistry r = [] {
    EventRegistry out;
    out.registerType<FuzzedEvent>(FuzzedEvent::kType, &FuzzedEvent::fromMap, {"FuzzedEvent"});
    return out;
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  EventPtr event;
  try {
    event = CborSerializer::deserializeEvent(bytes, FuzzedEvent::kType, registry());
  } catch (const EventDeserializationException&) {
    return 0;
  }
  QM_FUZZ_CHECK(event != nullptr);
  QM_FUZZ_CHECK(event->typeName() == FuzzedEvent::kType);

  // Written and read again, the event settles: the same bytes each time.
  const Bytes once = CborSerializer::serializeEvent(*event);
  const EventPtr again = CborSerializer::deserializeEvent(once, "FuzzedEvent", registry());
  QM_FUZZ_CHECK(again->eventId() == event->eventId());
  QM_FUZZ_CHECK(again->timestamp() == event->timestamp());
  QM_FUZZ_CHECK(CborSerializer::serializeEvent(*again) == once);
  (void)CborSerializer::serializeMetadata(event->persistableMetadata());
  return 0;
}
