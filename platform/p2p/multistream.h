#pragma once

// multistream-select 1.0: how two peers agree on the protocol of a
// connection or a stream. Each message is a varint length, the text and a
// newline; both sides first send "/multistream/1.0.0", then the dialler
// proposes protocols one at a time and the listener echoes the one it takes
// or answers "na".

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "platform/p2p/byte_channel.h"

namespace qm::p2p {

inline constexpr char kMultistreamProtocol[] = "/multistream/1.0.0";
// The longest message either side accepts (newline included); a peer that
// sends a longer one is not speaking the protocol.
inline constexpr std::size_t kMultistreamMaxMessage = 1024;

// One message as it goes on the wire.
crypto::Bytes multistreamMessage(const std::string& text);
// Parses one message at the front of `bytes`: the text without its newline,
// and how many bytes it took, or std::nullopt when more bytes are needed.
// FormatError for a message over the limit, without its newline, or with a
// bad length.
struct MultistreamParsed {
  std::string text;
  std::size_t consumed = 0;
};
std::optional<MultistreamParsed> parseMultistreamMessage(crypto::ByteView bytes);

// Reads one message from `reader`.
Future<std::string> readMultistreamMessage(std::shared_ptr<BufferedReader> reader);

// The dialler's side: the first of `protocols` the listener takes.
// ProtocolNotSupportedError when it takes none; FormatError when the peer
// does not speak multistream-select. With one protocol, `sentWithProposal`
// goes out in the same write as the proposal.
Future<std::string> multistreamSelect(std::shared_ptr<BufferedReader> reader, std::vector<std::string> protocols,
                                      crypto::Bytes sentWithProposal = {});

// The dialler's opening for a lone protocol (the header and the proposal),
// for a caller that sends it in one write with what comes after it; then
// the listener's header and answer to it, read before anything behind them.
// ProtocolNotSupportedError for "na": what was sent behind the proposal was
// not taken, and the listener read it as something else, so the caller
// closes the channel. FormatError for any other answer.
crypto::Bytes multistreamOpening(const std::string& protocol);
Future<std::string> multistreamAwaitAnswer(std::shared_ptr<BufferedReader> reader, std::string protocol);

// The listener's side: answers the dialler's proposals until `accepts` takes
// one, and answers it. ProtocolNotSupportedError never: a dialler that gives
// up closes the channel (FormatError here). "ls" is answered with "na".
Future<std::string> multistreamHandle(std::shared_ptr<BufferedReader> reader, std::function<bool(const std::string&)> accepts);

}  // namespace qm::p2p
