// A peer's byte stream through the stream processor, made of frames whose
// checksums hold, so that inputs reach the payload readers instead of
// stopping at the checksum. The input is a list of records; the harness
// writes each frame's header itself:
//
//   op 0 or 1 (op % 4)  a frame: command byte, payload length (2 bytes, little
//                       end first), payload (cut short where the input ends).
//                       Flags in op: 0x04 a wrong checksum, 0x08 the magic of
//                       another network, 0x10 a header that claims one byte
//                       more than the payload, 0x20 a command of 12 raw bytes
//                       taken from the input instead of the command byte.
//   op 2                raw bytes: a count byte, then that many bytes as is.
//   op 3                a chunk boundary.
//
// The stream goes to three processors: whole, in the chunks the boundaries
// mark, and one byte at a time. All three give the same results, none of
// them a fatal error, and keep the same bytes back. A stream of frames only
// (no flags, no raw bytes) gives exactly one result per frame of a read
// command, in order: the message that command's reader gives for the payload,
// or "Message parse failed" where the reader refuses it; frames of commands
// that are not read give none, and nothing is kept back.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/msg_registration.h"
#include "node/network_processor.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"

namespace {

using namespace qm::node;

// The fourteen commands that are read, and one that is not.
constexpr std::array<std::string_view, 15> kCommands = {
    "version", "verack", "ping", "pong", "inv", "getdata", "tx",
    "addr", "mempool", "reject", "headers", "getheaders", "block", "sendheaders", "feefilter"};

constexpr BitcoinNetwork kNetwork = BitcoinNetwork::mainnet;

const MessageRegistry& registry() {
  static const MessageRegistry* r = [] {
    auto* made = new MessageRegistry;
    messages::initializeMessages(*made);
    return made;
  }();
  return *r;
}

// What the harness expects of one frame when the stream holds frames only:
// a message with these bytes, a refused payload, or nothing.
struct Expected {
  std::string command;
  std::optional<Bytes> message;  // its payload as written again
  bool refused = false;
};

// A result as the three feeds compare it.
struct Seen {
  std::string command;
  Bytes encoded;
  std::optional<std::string> error;
  bool operator==(const Seen&) const = default;
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ == size_; }
  std::uint8_t byte() { return done() ? 0 : data_[at_++]; }
  ByteView take(std::size_t n) {
    n = std::min(n, size_ - at_);
    const ByteView out(data_ + at_, n);
    at_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::vector<Seen> feed(const std::vector<ByteView>& chunks, std::size_t& keptBack) {
  MessageProcessor processor(qm::Logger::get("fuzz.MessageProcessor"), kNetwork, registry());
  std::vector<Seen> seen;
  std::size_t total = 0;
  for (const ByteView chunk : chunks) {
    total += chunk.size();
    for (const ProcessingResult& r : processor.processData(chunk)) {
      QM_FUZZ_CHECK(r.message != nullptr || r.error.has_value());
      QM_FUZZ_CHECK(!r.error || r.error->rfind("Fatal", 0) != 0);
      Seen s;
      if (r.message) {
        s.command = std::string(r.message->command());
        s.encoded = r.message->encode();
      }
      s.error = r.error;
      seen.push_back(std::move(s));
    }
    QM_FUZZ_CHECK(processor.buffered() <= total);
  }
  keptBack = processor.buffered();
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::testing::fuzzQuietLogs();
  Reader in(data, size);
  Bytes stream;
  std::vector<std::size_t> cuts;
  std::vector<Expected> expected;
  bool framesOnly = true;

  while (!in.done()) {
    const std::uint8_t op = in.byte();
    switch (op % 4) {
      case 0:
      case 1: {
        const bool badChecksum = (op & 0x04) != 0;
        const bool otherNetwork = (op & 0x08) != 0;
        const bool claimsMore = (op & 0x10) != 0;
        const bool rawCommand = (op & 0x20) != 0;
        std::string command;
        if (rawCommand) {
          const ByteView raw = in.take(MessageHeader::kCommandSize);
          command.assign(raw.begin(), raw.end());
        } else {
          command = kCommands[in.byte() % kCommands.size()];
        }
        std::size_t length = in.byte();
        length |= std::size_t{in.byte()} << 8;
        const ByteView payload = in.take(length);
        Checksum checksum = calculateChecksum(payload);
        if (badChecksum) checksum[0] ^= 0x01;
        const auto claimed = static_cast<std::uint32_t>(payload.size() + (claimsMore ? 1 : 0));
        const Bytes header =
            MessageHeader(otherNetwork ? BitcoinNetwork::testnet : kNetwork, command, claimed, checksum).serialize();
        stream.insert(stream.end(), header.begin(), header.end());
        stream.insert(stream.end(), payload.begin(), payload.end());
        if (badChecksum || otherNetwork || claimsMore || rawCommand) {
          framesOnly = false;
          break;
        }
        Expected e;
        e.command = command;
        if (registry().isSupported(command)) {
          try {
            e.message = registry().deserializeMessage(command, payload)->encode();
          } catch (const WireException& error) {
            QM_FUZZ_CHECK(error.command() == command);
            e.refused = true;
          }
        }
        expected.push_back(std::move(e));
        break;
      }
      case 2: {
        const ByteView raw = in.take(in.byte());
        stream.insert(stream.end(), raw.begin(), raw.end());
        framesOnly = false;
        break;
      }
      default: cuts.push_back(stream.size()); break;
    }
  }

  const ByteView all(stream);
  std::size_t keptWhole = 0;
  const std::vector<Seen> whole = feed({all}, keptWhole);

  std::vector<ByteView> marked;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    marked.push_back(all.subspan(from, cut - from));
    from = cut;
  }
  marked.push_back(all.subspan(from));
  std::size_t keptMarked = 0;
  QM_FUZZ_CHECK(feed(marked, keptMarked) == whole);
  QM_FUZZ_CHECK(keptMarked == keptWhole);

  std::vector<ByteView> bytes;
  for (std::size_t i = 0; i < all.size(); ++i) bytes.push_back(all.subspan(i, 1));
  std::size_t keptBytes = 0;
  QM_FUZZ_CHECK(feed(bytes, keptBytes) == whole);
  QM_FUZZ_CHECK(keptBytes == keptWhole);

  if (framesOnly) {
    QM_FUZZ_CHECK(keptWhole == 0);
    std::size_t next = 0;
    for (const Expected& e : expected) {
      if (!e.message && !e.refused) continue;
      QM_FUZZ_CHECK(next < whole.size());
      const Seen& s = whole[next++];
      if (e.message) {
        QM_FUZZ_CHECK(!s.error);
        QM_FUZZ_CHECK(s.command == e.command);
        QM_FUZZ_CHECK(s.encoded == *e.message);
      } else {
        QM_FUZZ_CHECK(s.error == "Message parse failed");
      }
    }
    QM_FUZZ_CHECK(next == whole.size());
  }
  return 0;
}
