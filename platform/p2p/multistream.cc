#include "platform/p2p/multistream.h"

#include <algorithm>

#include "platform/log/errors.h"
#include "platform/p2p/p2p_errors.h"
#include "platform/p2p/varint.h"

namespace qm::p2p {

namespace {

constexpr char kMultistreamRefused[] = "na";

}  // namespace

crypto::Bytes multistreamMessage(const std::string& text) {
  crypto::Bytes out;
  out.reserve(text.size() + 3);
  writeVarint(out, text.size() + 1);
  out.insert(out.end(), text.begin(), text.end());
  out.push_back('\n');
  return out;
}

std::optional<MultistreamParsed> parseMultistreamMessage(crypto::ByteView bytes) {
  // A truncated varint only means more bytes are needed.
  std::size_t varintEnd = 0;
  while (varintEnd < bytes.size() && varintEnd < 10 && (bytes[varintEnd] & 0x80) != 0) ++varintEnd;
  if (varintEnd == bytes.size()) return std::nullopt;
  std::size_t pos = 0;
  const std::uint64_t length = readVarint(bytes, pos, "multistream message length");
  if (length == 0 || length > kMultistreamMaxMessage) throw FormatError("multistream message length out of range");
  if (bytes.size() - pos < length) return std::nullopt;
  if (bytes[pos + length - 1] != '\n') throw FormatError("multistream message without its newline");
  MultistreamParsed parsed;
  parsed.text.assign(reinterpret_cast<const char*>(bytes.data() + pos), length - 1);
  parsed.consumed = pos + length;
  return parsed;
}

Future<std::string> readMultistreamMessage(std::shared_ptr<BufferedReader> reader) {
  const std::uint64_t length = co_await reader->readVarint("multistream message length");
  if (length == 0 || length > kMultistreamMaxMessage) throw FormatError("multistream message length out of range");
  const crypto::Bytes body = co_await reader->readExact(length, "multistream message");
  if (body.back() != '\n') throw FormatError("multistream message without its newline");
  co_return std::string(body.begin(), body.end() - 1);
}

// The peer's first message must be the protocol's own name: a peer speaking
// something else is refused on its first bytes, not after a time-out.
Future<void> readMultistreamHeader(std::shared_ptr<BufferedReader> reader) {
  const std::string expected = std::string(kMultistreamProtocol) + "\n";
  const std::uint64_t length = co_await reader->readVarint("multistream header length");
  if (length != expected.size()) throw FormatError("the peer does not speak multistream-select 1.0");
  const crypto::Bytes body = co_await reader->readExact(length, "multistream header");
  if (!std::equal(body.begin(), body.end(), expected.begin())) {
    throw FormatError("the peer does not speak multistream-select 1.0");
  }
}

// The listener's answer to `protocol`: true when it took it, false for "na".
Future<bool> readMultistreamAnswer(std::shared_ptr<BufferedReader> reader, const std::string& protocol) {
  const std::string answer = co_await readMultistreamMessage(reader);
  if (answer == protocol) co_return true;
  if (answer != kMultistreamRefused) throw FormatError("unexpected multistream answer");
  co_return false;
}

crypto::Bytes multistreamOpening(const std::string& protocol) {
  crypto::Bytes opening = multistreamMessage(kMultistreamProtocol);
  const crypto::Bytes proposal = multistreamMessage(protocol);
  opening.insert(opening.end(), proposal.begin(), proposal.end());
  return opening;
}

Future<std::string> multistreamAwaitAnswer(std::shared_ptr<BufferedReader> reader, std::string protocol) {
  co_await readMultistreamHeader(reader);
  const bool taken = co_await readMultistreamAnswer(reader, protocol);
  if (!taken) throw ProtocolNotSupportedError(std::vector<std::string>{protocol});
  co_return protocol;
}

Future<std::string> multistreamSelect(std::shared_ptr<BufferedReader> reader, std::vector<std::string> protocols,
                                      crypto::Bytes sentWithProposal) {
  if (!sentWithProposal.empty() && protocols.size() != 1) {
    throw ArgumentError("protocols", "must be one to send data with its proposal", std::to_string(protocols.size()));
  }
  // The header and the first proposal go out together: one round trip for
  // the usual case of a listener that takes the first protocol.
  for (std::size_t i = 0; i < protocols.size(); ++i) {
    crypto::Bytes proposal = i == 0 ? multistreamOpening(protocols[i]) : multistreamMessage(protocols[i]);
    if (i == 0) proposal.insert(proposal.end(), sentWithProposal.begin(), sentWithProposal.end());
    co_await reader->channel().write(std::move(proposal));
    if (i == 0) co_await readMultistreamHeader(reader);
    const bool taken = co_await readMultistreamAnswer(reader, protocols[i]);
    if (taken) co_return protocols[i];
  }
  throw ProtocolNotSupportedError(protocols);
}

Future<std::string> multistreamHandle(std::shared_ptr<BufferedReader> reader, std::function<bool(const std::string&)> accepts) {
  co_await readMultistreamHeader(reader);
  // Our header answers the dialler's. A dialler that sent its first
  // proposal with its header (as ours do, and most) gets the header in one
  // write with the answer to it, a packet fewer before the protocol's
  // first message; one that waits for our header before proposing gets it
  // at once.
  crypto::Bytes answer = multistreamMessage(kMultistreamProtocol);
  if (reader->buffered() == 0) co_await reader->channel().write(std::exchange(answer, {}));
  for (;;) {
    const std::string proposal = co_await readMultistreamMessage(reader);
    const bool taken = !proposal.empty() && accepts(proposal);
    const crypto::Bytes message = multistreamMessage(taken ? proposal : std::string(kMultistreamRefused));
    answer.insert(answer.end(), message.begin(), message.end());
    co_await reader->channel().write(std::exchange(answer, {}));
    if (taken) co_return proposal;
  }
}

}  // namespace qm::p2p
