#pragma once

// A connection secured with Noise as peer-to-peer hosts do it: the XX
// handshake in 2-byte-length messages, each side's identity bound to its
// Noise key by the handshake payload, then every message sealed with the
// session's ciphers. What runs above (the multiplexer) sees plain bytes.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/p2p/byte_channel.h"
#include "platform/p2p/key_pair.h"
#include "platform/p2p/noise.h"
#include "platform/p2p/peer_id.h"

namespace qm::p2p {

inline constexpr char kNoiseProtocolId[] = "/noise";
// The longest handshake message taken: the messages carry keys and the
// identity payload, a few hundred bytes; a peer sending more is refused
// before anything is done with it.
inline constexpr std::size_t kNoiseMaxHandshakeMessage = 8192;
// The most plaintext one sealed message carries.
inline constexpr std::size_t kNoiseMaxPlaintext = kNoiseMaxMessage - kNoiseTagSize;

class NoiseChannel : public ByteChannel {
 public:
  NoiseChannel(std::shared_ptr<BufferedReader> raw, NoiseSession session);

  // The next message opened. FormatError or DecryptionError for one that
  // does not read or open (the connection is closed then); StateError when
  // the nonces ran out.
  Future<std::optional<crypto::Bytes>> read() override;
  // Seals `bytes` in as many messages as it takes and writes them at once.
  Future<void> write(crypto::Bytes bytes) override;
  Future<void> writeView(crypto::ByteView bytes) override;
  // Writes `before` as it is and then `bytes` sealed, in one write: the
  // handshake's last message with the first secured bytes behind it.
  Future<void> writeAfter(crypto::Bytes before, crypto::ByteView bytes);
  void close() override;

  // For tests of nonce exhaustion.
  NoiseSession& sessionForTest() { return session_; }

 private:
  std::shared_ptr<BufferedReader> raw_;
  NoiseSession session_;
  bool failed_ = false;
};

struct NoiseSecured {
  std::shared_ptr<NoiseChannel> channel;
  PeerId remotePeer;
  // The multiplexer agreed in the handshake's extensions, when both sides
  // offered theirs; otherwise multistream-select chooses it after.
  std::optional<std::string> streamMuxer;
};

// The two sides of the handshake over `raw` (after multistream-select chose
// "/noise"). The dialler names the peer it expects when it knows it: another
// identity fails with the "NoiseHandshakeError" peer-id mismatch. Fails with
// FormatError for a message that does not read; the caller bounds the time.
Future<NoiseSecured> noiseSecureOutbound(std::shared_ptr<BufferedReader> raw, const KeyPair& identity,
                                         std::optional<PeerId> expected);

// The dialler's side in two steps, so that neither of its messages costs a
// round trip of its own: the first message exists before anything is sent
// (it goes out with the proposal of "/noise"); the rest offers the
// multiplexers of `muxers` in the last message when the listener offered
// its own in the second (both offering is what makes it an agreement), and
// otherwise seals `muxers.proposal`, when not empty, as the first secured
// message in the same write as the last handshake message.
struct NoiseOutboundStart {
  NoiseHandshake handshake;
  crypto::Bytes firstMessage;  // framed, as it goes on the wire
};
struct NoiseMuxerOffer {
  std::vector<std::string> streamMuxers;  // in order of preference
  crypto::Bytes proposal;                 // multistream-select's, for a listener without the extension
};
NoiseOutboundStart noiseStartOutbound();
Future<NoiseSecured> noiseFinishOutbound(std::shared_ptr<BufferedReader> raw, NoiseHandshake handshake,
                                         const KeyPair& identity, std::optional<PeerId> expected,
                                         NoiseMuxerOffer muxers = {});
// The listener offers `streamMuxers` in its payload.
Future<NoiseSecured> noiseSecureInbound(std::shared_ptr<BufferedReader> raw, const KeyPair& identity,
                                        std::vector<std::string> streamMuxers = {});

}  // namespace qm::p2p
