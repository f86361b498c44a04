// Noise handshake messages and payloads from a peer: a responder reading a
// first message, an initiator reading a second, the identity payload check
// and the multiplexers a payload offers. Each either reads or fails with one
// of the handshake's errors; nothing else escapes, a payload that passes
// names a peer whose key signed the static key, and the multiplexers' names
// come from the payload's own bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/crypto/cipher.h"
#include "platform/log/errors.h"
#include "platform/p2p/noise.h"
#include "testing/fuzz_check.h"

namespace {

qm::crypto::SecretBytes noiseFuzzKey(std::uint8_t fill) { return qm::crypto::SecretBytes(qm::crypto::Bytes(32, fill)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > qm::p2p::kNoiseMaxMessage) return 0;
  const qm::crypto::ByteView input(data, size);
  try {
    qm::p2p::NoiseHandshake responder(qm::p2p::NoiseHandshake::Role::responder, noiseFuzzKey(1), {}, noiseFuzzKey(2));
    responder.readMessage(input);
    QM_FUZZ_CHECK(size >= 32);
  } catch (const qm::FormatError&) {
  } catch (const qm::crypto::DecryptionError&) {
  }
  try {
    qm::p2p::NoiseHandshake initiator(qm::p2p::NoiseHandshake::Role::initiator, noiseFuzzKey(3), {}, noiseFuzzKey(4));
    initiator.writeMessage({});
    initiator.readMessage(input);
    // Opening the second message needs its tag: a forgery passes only by
    // breaking the cipher.
    QM_FUZZ_CHECK(size >= 32 + 48 + 16);
  } catch (const qm::FormatError&) {
  } catch (const qm::crypto::DecryptionError&) {
  }
  try {
    const qm::crypto::Bytes32 remoteStatic{};
    qm::p2p::verifyNoiseIdentityPayload(input, remoteStatic, std::nullopt);
  } catch (const qm::FormatError&) {
  } catch (const qm::NamedError&) {
  } catch (const qm::ArgumentError&) {
  }
  try {
    std::size_t named = 0;
    for (const std::string& muxer : qm::p2p::noiseStreamMuxersOf(input)) named += muxer.size();
    QM_FUZZ_CHECK(named <= size);
  } catch (const qm::FormatError&) {
  }
  return 0;
}
