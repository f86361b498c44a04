// Node messages from peers: the first byte picks one of the fourteen commands,
// the rest is its payload. Every payload ends in a message or a WireException
// naming the command; a message written out again reads back to the same
// message. The whole input also goes through a stream processor, which never
// fails on it and never keeps more bytes than it was given.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "node/msg_control.h"
#include "node/msg_registration.h"
#include "node/network_processor.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"

namespace {

constexpr std::array<std::string_view, 14> kCommands = {
    "version", "verack", "ping", "pong", "inv", "getdata", "tx",
    "addr", "mempool", "reject", "headers", "getheaders", "block", "sendheaders"};

const qm::node::MessageRegistry& registry() {
  static const qm::node::MessageRegistry* r = [] {
    auto* made = new qm::node::MessageRegistry;
    qm::node::messages::initializeMessages(*made);
    return made;
  }();
  return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qm::node;
  qm::testing::fuzzQuietLogs();
  if (size == 0) return 0;
  const std::string command(kCommands[data[0] % kCommands.size()]);
  const ByteView payload(data + 1, size - 1);
  std::shared_ptr<WireMessage> message;
  try {
    message = registry().deserializeMessage(command, payload);
  } catch (const WireException& e) {
    QM_FUZZ_CHECK(e.command() == command);
  }
  if (message) {
    QM_FUZZ_CHECK(message->command() == command);
    const auto* version = dynamic_cast<const MsgVersion*>(message.get());
    // A version at or below 70000 is written without its relay flag.
    if (version == nullptr || version->version > 70000) {
      const auto again = registry().deserializeMessage(command, message->encode());
      QM_FUZZ_CHECK(again->toString() == message->toString());
      QM_FUZZ_CHECK(again->encode() == message->encode());
    }
  }

  MessageProcessor processor(qm::Logger::get("fuzz.MessageProcessor"), BitcoinNetwork::mainnet, registry());
  const ByteView all(data, size);
  const std::size_t half = size / 2;
  for (const ByteView chunk : {all.first(half), all.subspan(half)}) {
    for (const ProcessingResult& r : processor.processData(chunk)) {
      QM_FUZZ_CHECK(r.message != nullptr || r.error.has_value());
      QM_FUZZ_CHECK(!r.error || r.error->rfind("Fatal", 0) != 0);
    }
  }
  QM_FUZZ_CHECK(processor.buffered() <= size);
  return 0;
}
