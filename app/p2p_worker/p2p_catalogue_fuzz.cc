// Maps that cross from the other loop, through the peer-to-peer catalogue's
// registry. The input is the map as JSON text (when it starts with "{") or
// as CBOR. A "type" that is an integer is replaced by the registered name it
// picks (by its place in the ascending list), so that mutations reach every
// reader.
//
// Every map ends in a message or a typed error, never another exception; a
// failed read registers nothing. A message read is of the type named; its
// map form reads back to an equal message (but for the time) with the same
// id, each of its own keys is what valueOf gives, and its text form, which
// never holds the identity seed's text, can be made.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/p2p_worker/p2p_isolate_messages.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/value/cbor.h"
#include "platform/value/json.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"

namespace {

using qm::Value;
using qm::ValueMap;
using namespace qm::app::p2p_worker;

// The loop whose registry the readers use. Never destroyed: the thread's
// list of loops is gone by the time statics are.
qm::EventLoop& p2pFuzzLoop() {
  static qm::EventLoop* l = qm::EventLoop::createVirtual().release();
  return *l;
}

const std::vector<std::string>& p2pRegisteredTypes() {
  static const std::vector<std::string>* types = [] {
    p2pFuzzLoop();
    registerP2PIsolateMessageTypes();
    return new std::vector<std::string>(P2PMessageTable::types());
  }();
  return *types;
}

Value p2pFuzzDecode(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty() && bytes[0] == '{') {
    return qm::jsonDecode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  return qm::CborValues::decode(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::testing::fuzzQuietLogs();
  const std::vector<std::string>& types = p2pRegisteredTypes();
  Value input;
  try {
    input = p2pFuzzDecode(std::span<const std::uint8_t>(data, size));
  } catch (const qm::Error&) {
    return 0;
  }
  if (!input.isMap()) return 0;
  ValueMap map = input.asMap();
  if (const Value* type = map.find("type"); type != nullptr && type->isInt()) {
    const auto pick = static_cast<std::uint64_t>(type->asInt()) % types.size();
    map = Value(map).with("type", Value(types[pick])).asMap();
  }

  const std::size_t registered = P2PMessageTable::size();
  P2PMessagePtr message;
  try {
    message = P2PIsolateMessage::fromJson(map);
  } catch (const qm::Error&) {
    QM_FUZZ_CHECK(P2PMessageTable::size() == registered);
    return 0;
  }
  QM_FUZZ_CHECK(message != nullptr);
  QM_FUZZ_CHECK(P2PMessageTable::size() == registered);
  QM_FUZZ_CHECK(Value(message->messageType()) == *map.find("type"));

  const ValueMap written = message->toJson();
  P2PMessagePtr again;
  try {
    again = P2PIsolateMessage::fromJson(written);
  } catch (const qm::Error& e) {
    std::fprintf(stderr, "the map form of %s does not read back: %s\n", std::string(message->messageType()).c_str(),
                 e.toString().c_str());
    QM_FUZZ_CHECK(false);
  }
  QM_FUZZ_CHECK(again->messageType() == message->messageType());
  QM_FUZZ_CHECK(again->messageId() == message->messageId());
  QM_FUZZ_CHECK(Value(again->toJson()).without("timestamp") == Value(written).without("timestamp"));
  const Value own = Value(written).without("type").without("messageId").without("timestamp");
  for (const auto& [key, value] : own.asMap()) {
    QM_FUZZ_CHECK(message->valueOf(key) == value);
  }
  const std::string text = message->toString();
  if (const Value* seed = written.find("identitySeed"); seed != nullptr && seed->isText() && seed->asText().size() >= 8) {
    QM_FUZZ_CHECK(text.find(seed->asText()) == std::string::npos);
  }
  return 0;
}
