// The opening of sealed payloads, the first byte choosing what the input is:
//
//   0  a payload as it came from the relay, opened for a fixed message from
//      a fixed sender: it fails with the payload layer's error (nobody but
//      the harness can seal for this recipient);
//   1  the plaintext of a bound payload, which the harness seals as the
//      sender would (the nonce from the input): it opens to what follows
//      its header when the header names this message, fails as bound to
//      the message the header names otherwise, and with the header's own
//      error when the header does not read;
//   2  the plaintext of an older unbound payload: it opens to itself;
//   3  either form with one byte changed, or sealed by another sender than
//      the one named: it never opens;
//   4  a sender's peer id and a payload: the payload layer's error, or
//      ArgumentError for an id that embeds no Ed25519 key.
//
// Opening never gives more bytes than were sealed, and only through the
// payload layer's exceptions does it fail.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/crypto/curve25519.h"
#include "platform/log/errors.h"
#include "platform/p2p/key_pair.h"
#include "relay/payload_encryptor.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"

namespace {

using namespace qm;
using namespace qm::relay;

const crypto::Bytes kMagic = {0x42, 0x57, 0x45, 0x32};

// The parties of the payload encryptor's own tests.
struct Parties {
  crypto::Bytes senderSeed = crypto::Bytes(32, 0x51);
  crypto::Bytes recipientSeed = crypto::Bytes(32, 0x52);
  crypto::Bytes otherSeed = crypto::Bytes(32, 0x53);
  p2p::PeerId sender = p2p::KeyPair::fromSeed(senderSeed).peerId();
  p2p::PeerId recipient = p2p::KeyPair::fromSeed(recipientSeed).peerId();
  PayloadEncryptor encryptor{ed25519SeedToX25519(recipientSeed)};
  crypto::Bytes32 recipientPublic = peerIdToX25519PublicKey(recipient);
  crypto::NaclBox senderBox{crypto::ByteView(recipientPublic.data(), 32), ed25519SeedToX25519(senderSeed)};
  crypto::NaclBox otherBox{crypto::ByteView(recipientPublic.data(), 32), ed25519SeedToX25519(otherSeed)};
  PayloadBinding expected = PayloadBinding::forMessage(std::nullopt, "M", recipient.toText());
};

const Parties& parties() {
  static const Parties* const p = new Parties();
  return *p;
}

crypto::Bytes sealed(const crypto::NaclBox& box, const crypto::Bytes& nonce, crypto::ByteView plaintext, bool bound) {
  crypto::Bytes out = bound ? kMagic : crypto::Bytes{};
  out.insert(out.end(), nonce.begin(), nonce.end());
  const crypto::Bytes box_ = box.seal(plaintext, nonce);
  out.insert(out.end(), box_.begin(), box_.end());
  return out;
}

// Opens `data`; the plaintext, or none when it failed as the payload layer
// fails.
std::optional<crypto::Bytes> opened(crypto::ByteView data, const p2p::PeerId& sender,
                                    std::optional<PayloadBinding>* boundTo = nullptr) {
  try {
    return parties().encryptor.decryptBound(data, parties().expected, sender).plaintext;
  } catch (const BoundToAnotherMessageException& e) {
    if (boundTo != nullptr) *boundTo = e.found();
  } catch (const PayloadDecryptException&) {
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const Parties& p = parties();
  qm::testing::FuzzReader in(data, size);
  const std::uint8_t mode = in.byte() % 5;
  if (mode == 0) {
    QM_FUZZ_CHECK(!opened(in.rest(), p.sender).has_value());
    return 0;
  }
  if (mode == 4) {
    const crypto::Bytes multihash = in.bytes(80);
    std::optional<p2p::PeerId> sender;
    try {
      sender = p2p::PeerId::fromMultihash(multihash);
    } catch (const FormatError&) {
      return 0;
    }
    try {
      QM_FUZZ_CHECK(!opened(in.rest(), *sender).has_value());
    } catch (const ArgumentError&) {
    }
    return 0;
  }

  crypto::Bytes nonce(crypto::kBoxNonceSize);
  for (std::uint8_t& b : nonce) b = in.byte();
  const std::uint8_t how = in.byte();
  const bool bound = mode == 1 || (mode == 3 && (how & 1) != 0);
  const crypto::Bytes plaintext = in.rest();

  if (mode == 3) {
    const bool otherSender = (how & 2) != 0;
    crypto::Bytes payload = sealed(otherSender ? p.otherBox : p.senderBox, nonce, plaintext, bound);
    if (!otherSender) payload[(std::size_t{how} * 131 + plaintext.size()) % payload.size()] ^= static_cast<std::uint8_t>(1 | how);
    QM_FUZZ_CHECK(!opened(payload, p.sender).has_value());
    return 0;
  }

  const crypto::Bytes payload = sealed(p.senderBox, nonce, plaintext, bound);
  std::optional<PayloadBinding> boundTo;
  const std::optional<crypto::Bytes> got = opened(payload, p.sender, &boundTo);
  if (!bound) {
    QM_FUZZ_CHECK(got == plaintext);
    return 0;
  }
  // What the header says, read on its own.
  std::optional<std::pair<PayloadBinding, crypto::Bytes>> header;
  try {
    header = PayloadBinding::split(plaintext);
  } catch (const PayloadDecryptException&) {
  }
  if (!header) {
    QM_FUZZ_CHECK(!got && !boundTo);
  } else if (header->first == p.expected) {
    QM_FUZZ_CHECK(got == header->second);
    QM_FUZZ_CHECK(got->size() < plaintext.size());
  } else {
    QM_FUZZ_CHECK(!got && boundTo == header->first);
  }
  return 0;
}
