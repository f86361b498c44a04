/*
 * Converts the control messages between their fields and payload bytes. An encode appends its
 * fields to a fresh buffer in wire order, and the matching deserialize walks the same order by
 * offset, checking lengths and throwing WireException when the bytes do not fit the layout. Texts
 * go through writeText and readText, and the latter also returns where the next field starts. The
 * registerWithFactory methods enter the classes in a registry, which then finds them by command
 * name.
 */
#include "node/msg_control.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/log/datetime.h"

namespace qm::node {

namespace {

// Wall-clock time. Message timestamps divide it by 1,000,000 to get seconds, while default nonces
// take it raw, so a default nonce is a clock reading and not a random number.
std::int64_t nowMicros() { return DateTime::now().microsecondsSinceEpoch(); }

void writeText(Bytes& out, std::string_view text) {
  // The count is in bytes, not characters, which is also how readText measures the text.
  VarInt::write(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

// `end` is the payload offset just past the text, so a caller can go on reading without knowing
// how many bytes the count itself took.
struct TextRead {
  std::string text;
  std::size_t end;
};

// A var-int byte count and that many UTF-8 bytes at `offset`; nullopt-like
// failure is the caller's text, thrown when the bytes run past the payload.
TextRead readText(ByteView payload, std::size_t offset, const WireException& shortError) {
  const auto n = VarInt::read(payload, offset);
  const std::size_t start = offset + n.size;
  // The count can be any 64-bit value, so it is compared with the bytes left; adding it to `start`
  // first could wrap around and pass. Once this holds, the cast below loses nothing.
  if (payload.size() - start < n.value) throw shortError;
  const std::size_t end = start + static_cast<std::size_t>(n.value);
  // Bytes that are not UTF-8 fail here with decodeUtf8's own error, a FormatError, and not with
  // `shortError`.
  return {decodeUtf8(payload.subspan(start, end - start)), end};
}

}  // namespace

// ---- version

MsgVersion::MsgVersion(NetworkAddress addrReceiver, NetworkAddress addrSender, std::uint32_t startHeight,
                       std::string userAgent)
    : timestamp(nowMicros() / 1000000),
      addrReceiver(addrReceiver),
      addrSender(addrSender),
      nonce(nowMicros()),
      userAgent(std::move(userAgent)),
      startHeight(startHeight) {}

Bytes MsgVersion::encode() const {
  Bytes out;
  // kMinSize already counts one byte for the agent's length. The 9 spare bytes cover the 8 more
  // that the longest var-int takes, plus the relay byte.
  out.reserve(kMinSize + userAgent.size() + 9);
  encodeUint32(out, version);
  encodeUint64(out, services);
  encodeUint64(out, static_cast<std::uint64_t>(timestamp));
  const Bytes receiver = addrReceiver.serialize();
  out.insert(out.end(), receiver.begin(), receiver.end());
  const Bytes sender = addrSender.serialize();
  out.insert(out.end(), sender.begin(), sender.end());
  encodeUint64(out, static_cast<std::uint64_t>(nonce));
  writeText(out, userAgent);
  encodeUint32(out, startHeight);
  // The comparison is strict: with an empty agent, version 70000 gives 85 bytes and 70016 gives
  // 86.
  if (version > 70000) out.push_back(relay ? 1 : 0);
  return out;
}

// Fields are assigned as they are read, so a throw part-way leaves the object with a mix of new
// and old values. deserialize works on a local object, so its callers never see that state.
void MsgVersion::decode(ByteView payload) {
  // 85 is 4 + 8 + 8 + 26 + 26 + 8 for the fixed fields, 1 for an empty agent's count and 4 for the
  // height. It covers the fixed offsets below, but not the height behind a longer agent.
  if (payload.size() < kMinSize) throw WireException("Version message too short");
  version = decodeUint32(payload, 0);
  services = decodeUint64(payload, 4);
  timestamp = static_cast<std::int64_t>(decodeUint64(payload, 12));
  addrReceiver = NetworkAddress::deserialize(payload, 20);
  addrSender = NetworkAddress::deserialize(payload, 46);
  nonce = static_cast<std::int64_t>(decodeUint64(payload, 72));
  TextRead agent = readText(payload, 80, WireException("Invalid user agent length"));
  userAgent = std::move(agent.text);
  // agent.end never exceeds the payload size, so the subtraction cannot wrap. In an 85-byte
  // payload whose agent count is 1, the agent ends at 82 and only 3 bytes are left.
  if (payload.size() - agent.end < 4) throw WireException("Version message truncated at start height");
  startHeight = decodeUint32(payload, agent.end);
  // A missing byte means false, any non-zero byte means true, and bytes after it are ignored.
  // Encoding again can therefore add a relay byte that the received payload did not have.
  relay = payload.size() > agent.end + 4 ? payload[agent.end + 4] != 0 : false;
}

MsgVersion MsgVersion::deserialize(ByteView payload) {
  MsgVersion m;
  m.decode(payload);
  return m;
}

std::string MsgVersion::toString() const {
  return "MsgVersion(version: " + std::to_string(version) + ", services: 0x" + lowerHex(services) +
         ", userAgent: " + userAgent + ", height: " + std::to_string(startHeight) +
         ", relay: " + (relay ? "true" : "false") + ")";
}

void MsgVersion::registerWithFactory(MessageRegistry& registry) { registerSimple<MsgVersion>(registry); }

// ---- empty messages

MsgVerAck MsgVerAck::deserialize(ByteView payload) {
  if (!payload.empty()) throw WireException("VerAck message should have empty payload");
  return {};
}
void MsgVerAck::registerWithFactory(MessageRegistry& registry) { registerSimple<MsgVerAck>(registry); }

MsgSendHeaders MsgSendHeaders::deserialize(ByteView payload) {
  if (!payload.empty()) throw WireException("SendHeaders message should have empty payload");
  return {};
}
void MsgSendHeaders::registerWithFactory(MessageRegistry& registry) { registerSimple<MsgSendHeaders>(registry); }

MsgMemPool MsgMemPool::deserialize(ByteView payload) {
  // This error carries the command, so its text starts "WireException(mempool)", unlike those of
  // verack and sendheaders.
  if (!payload.empty()) {
    throw WireException("MsgMemPool should have no payload, got " + std::to_string(payload.size()) + " bytes",
                        "mempool");
  }
  return {};
}
void MsgMemPool::registerWithFactory(MessageRegistry& registry) { registerSimple<MsgMemPool>(registry); }

// ---- ping and pong

MsgPing::MsgPing() : nonce(nowMicros()) {}

Bytes MsgPing::encode() const {
  Bytes out;
  // The cast keeps the bit pattern, so a nonce of -1 becomes eight ff bytes and reads back as -1.
  encodeUint64(out, static_cast<std::uint64_t>(nonce));
  return out;
}

MsgPing MsgPing::deserialize(ByteView payload) {
  if (payload.size() != 8) throw WireException("Ping message must be exactly 8 bytes");
  return MsgPing(static_cast<std::int64_t>(decodeUint64(payload, 0)));
}
void MsgPing::registerWithFactory(MessageRegistry& registry) { registerSimple<MsgPing>(registry); }

Bytes MsgPong::encode() const {
  Bytes out;
  encodeUint64(out, static_cast<std::uint64_t>(nonce));
  return out;
}

MsgPong MsgPong::deserialize(ByteView payload) {
  if (payload.size() != 8) throw WireException("Pong message must be exactly 8 bytes");
  return MsgPong(static_cast<std::int64_t>(decodeUint64(payload, 0)));
}
void MsgPong::registerWithFactory(MessageRegistry& registry) { registerSimple<MsgPong>(registry); }

// ---- reject

namespace {

struct RejectEntry {
  RejectCode code;
  std::uint8_t value;
  std::string_view text;
};

// The rows must stay in the order of the RejectCode enumerators, because rejectCodeValue and
// toString use the enumerator as an index: duplicate is 3 and must find the row with 0x12. A new
// code needs its row at the same position.
constexpr std::array<RejectEntry, 8> kRejectCodes{{
    {RejectCode::malformed, 0x01, "REJECT_MALFORMED"},
    {RejectCode::invalid, 0x10, "REJECT_INVALID"},
    {RejectCode::obsolete, 0x11, "REJECT_OBSOLETE"},
    {RejectCode::duplicate, 0x12, "REJECT_DUPLICATE"},
    {RejectCode::nonstandard, 0x40, "REJECT_NONSTANDARD"},
    {RejectCode::dust, 0x41, "REJECT_DUST"},
    {RejectCode::insufficientFee, 0x42, "REJECT_INSUFFICIENTFEE"},
    {RejectCode::checkpoint, 0x43, "REJECT_CHECKPOINT"},
}};

}  // namespace

std::uint8_t rejectCodeValue(RejectCode code) { return kRejectCodes[static_cast<std::size_t>(code)].value; }

// The wire values have gaps, so they are searched for and not used as an index; 0x02 matches no
// row and gives nullopt.
std::optional<RejectCode> rejectCodeFromValue(std::uint8_t value) {
  for (const auto& e : kRejectCodes) {
    if (e.value == value) return e.code;
  }
  return std::nullopt;
}

std::string_view toString(RejectCode code) { return kRejectCodes[static_cast<std::size_t>(code)].text; }

Bytes MsgReject::encode() const {
  Bytes out;
  writeText(out, cmd);
  out.push_back(rejectCodeValue(code));
  writeText(out, reason);
  // Nothing in the payload announces the hash. The reader infers it from bytes left after the
  // reason.
  if (hash) out.insert(out.end(), hash->bytes().begin(), hash->bytes().end());
  return out;
}

MsgReject MsgReject::deserialize(ByteView payload) {
  const std::string command(kCommand);
  MsgReject m;
  TextRead c = readText(payload, 0, WireException("Insufficient data for command string", command));
  m.cmd = std::move(c.text);
  // readText accepts a text that ends exactly at the payload's end, so the code byte needs its own
  // check: 02 74 78 ends at offset 3 of 3.
  if (c.end >= payload.size()) throw WireException("Insufficient data for reject code", command);
  const auto code = rejectCodeFromValue(payload[c.end]);
  if (!code) throw WireException("Unknown reject code: " + std::to_string(payload[c.end]), command);
  m.code = *code;
  TextRead r = readText(payload, c.end + 1, WireException("Insufficient data for reason string", command));
  m.reason = std::move(r.text);
  const std::size_t rest = payload.size() - r.end;
  if (rest > 0) {
    // A remainder of 1 to 31 bytes is an error. From 32 on, the first 32 are the hash and the rest
    // is ignored.
    if (rest < 32) {
      throw WireException("Insufficient data for hash: need 32, got " + std::to_string(rest), command);
    }
    m.hash = readHash(payload, r.end);
  }
  return m;
}

std::string MsgReject::toString() const {
  // The `node::` is needed because the member toString hides the free function of that name here.
  std::string s = "MsgReject(cmd: " + cmd + ", code: " + std::string(node::toString(code)) + ", reason: " + reason;
  if (hash) s += ", hash: " + hash->toString();
  return s + ")";
}

void MsgReject::registerWithFactory(MessageRegistry& registry) { registerSimple<MsgReject>(registry); }

// ---- addr

Bytes MsgAddr::encode() const {
  Bytes out;
  VarInt::write(out, addresses.size());
  for (const NetworkAddress& a : addresses) {
    const Bytes b = a.serializeWithTime();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

void MsgAddr::decode(ByteView payload) {
  if (payload.empty()) throw WireException("Addr message cannot be empty");
  const auto count = VarInt::read(payload, 0);
  // Checking the count before it is used keeps the multiplication below from overflowing and
  // bounds the reserve to 1000 entries.
  if (count.value > kMaxAddresses) {
    throw WireException("Too many addresses: " + std::to_string(count.value) + " (max 1000)");
  }
  const std::size_t n = static_cast<std::size_t>(count.value);
  // Two addresses behind a one-byte count need 2 * 30 + 1 = 61 bytes.
  const std::size_t need = n * NetworkAddress::kSizeWithTime + count.size;
  if (payload.size() < need) {
    throw WireException("Insufficient data for addresses: need " + std::to_string(need) + ", got " +
                        std::to_string(payload.size()));
  }
  // The old list is dropped only after the size checks, so a payload refused by them leaves it
  // intact.
  addresses.clear();
  addresses.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Offsets start at count.size, not at 1, because a count may arrive in a longer form than it
    // needs.
    addresses.push_back(NetworkAddress::deserialize(payload, count.size + NetworkAddress::kSizeWithTime * i, true));
  }
}

MsgAddr MsgAddr::deserialize(ByteView payload) {
  MsgAddr m;
  m.decode(payload);
  return m;
}

std::vector<NetworkAddress> MsgAddr::getRecentAddresses() const { return getRecentAddresses(nowMicros() / 1000000); }

std::vector<NetworkAddress> MsgAddr::getRecentAddresses(std::int64_t nowSeconds) const {
  std::vector<NetworkAddress> out;
  // The limit is inclusive: at 1700000000 a time of 1699996400 is kept and 1699996399 is not.
  // There is no upper limit, so times in the future count as recent.
  std::copy_if(addresses.begin(), addresses.end(), std::back_inserter(out),
               [&](const NetworkAddress& a) { return a.timestamp >= nowSeconds - 3600; });
  return out;
}

std::vector<NetworkAddress> MsgAddr::ipv4Addresses() const {
  std::vector<NetworkAddress> out;
  std::copy_if(addresses.begin(), addresses.end(), std::back_inserter(out),
               [](const NetworkAddress& a) { return a.isIPv4(); });
  return out;
}

std::string MsgAddr::toString() const {
  if (addresses.empty()) return "MsgAddr(empty)";
  return "MsgAddr(addresses: " + std::to_string(addresses.size()) + ", ipv4: " + std::to_string(ipv4Addresses().size()) +
         ", recent: " + std::to_string(getRecentAddresses().size()) + ")";
}

void MsgAddr::registerWithFactory(MessageRegistry& registry) { registerSimple<MsgAddr>(registry); }

// XOR ignores order, and two equal addresses cancel out, so such a pair hashes to 0 like an empty
// list. Equality does compare in order, so different messages may share a hash.
std::uint64_t MsgAddr::hashCode() const {
  std::uint64_t h = 0;
  for (const NetworkAddress& a : addresses) h ^= a.hashCode();
  return h;
}

}  // namespace qm::node
