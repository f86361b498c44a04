/*
 * Plays the service end of a sealed-message exchange: it opens reports sealed to its X25519 key
 * and seals notices to a recipient's. A frame is 4 magic bytes, 1 purpose byte, 8 bytes of
 * recipient key hash, a 32-byte ephemeral key and a 12-byte nonce, then the AES-GCM ciphertext of
 * a JSON envelope with text, signer and Ed25519 signature. `sealNotice` goes through `sealSigned`,
 * which signs, to `sealBytes`, which encrypts; `openReport` undoes the encryption and checks the
 * signature.
 */
#include "testing/fake_trust_safety.h"

#include <algorithm>
#include <stdexcept>

#include "platform/crypto/cipher.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "platform/value/base58.h"
#include "platform/value/base64.h"
#include "platform/value/json.h"

namespace qm::testing {

namespace {

// Signed input is prefix, label, newline and text, so a signature made for a report does not
// verify as one for a notice.
crypto::Bytes labelled(std::string_view prefix, std::string_view label, std::string_view rest = {},
                       bool newline = false) {
  crypto::Bytes out(prefix.begin(), prefix.end());
  out.insert(out.end(), label.begin(), label.end());
  if (newline) out.push_back('\n');
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The salt is the ephemeral key followed by the recipient's; sealing and opening must use the same
// order and the same label to reach the same key.
crypto::SecretBytes keyOf(const crypto::SecretBytes& shared, crypto::ByteView ephemeral, crypto::ByteView recipient,
                          std::string_view label) {
  crypto::Bytes salt(ephemeral.begin(), ephemeral.end());
  salt.insert(salt.end(), recipient.begin(), recipient.end());
  return crypto::hkdfSha256(shared.view(), salt, labelled("tollamere-ts/v1 seal ", label), 32);
}

}  // namespace

// One seed gives both key pairs, the same on every run; the "sign " and "seal " prefixes keep the
// two secrets different.
FakeTrustSafety::FakeTrustSafety(std::string_view seed)
    : signing_(crypto::Ed25519KeyPair::fromSeed(crypto::sha256(labelled("sign ", seed)))),
      sealSecret_(crypto::sha256(labelled("seal ", seed))) {
  sealPublic_ = crypto::x25519PublicKey(sealSecret_.view());
  crypto::Bytes multihash = {0x00, 0x24, 0x08, 0x01, 0x12, 0x20};
  multihash.insert(multihash.end(), signing_.publicKey().begin(), signing_.publicKey().end());
  peerId_ = base58Encode(multihash);
}

FakeTrustSafety::OpenedReport FakeTrustSafety::openReport(crypto::ByteView frame) const {
  // 73 is the 57 header bytes plus the 16-byte GCM tag, the shortest frame possible; checking it
  // first keeps the fixed offsets below in range.
  if (frame.size() < 73 || frame[0] != 'T' || frame[1] != 'T' || frame[2] != 'S' || frame[3] != '1') {
    throw std::runtime_error("not a frame");
  }
  if (frame[4] != 1) throw std::runtime_error("not a report");
  const crypto::Bytes32 id = crypto::sha256(sealPublic_);
  if (!std::equal(id.begin(), id.begin() + 8, frame.begin() + 5)) throw std::runtime_error("not sealed to us");
  const crypto::ByteView ephemeral = frame.subspan(13, 32);
  const crypto::SecretBytes shared = crypto::x25519(sealSecret_.view(), ephemeral);
  const crypto::SecretBytes key = keyOf(shared, ephemeral, sealPublic_, "report");
  // The 57 header bytes are associated data, so a changed recipient id or purpose breaks the tag
  // even if the ciphertext is intact.
  const crypto::Bytes plain =
      crypto::aes256GcmDecrypt(key.view(), frame.subspan(45, 12), frame.subspan(57), frame.subspan(0, 57));
  const Value envelope = jsonDecode(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
  OpenedReport out;
  out.signedText = envelope.requireText("signed");
  const crypto::Bytes signer = base64Decode(envelope.requireText("signer"));
  const crypto::Bytes signature = base64Decode(envelope.requireText("signature"));
  if (signer.size() != 32) throw std::runtime_error("signer not 32 bytes");
  std::copy(signer.begin(), signer.end(), out.signer.begin());
  // A bad signature is reported, not thrown. The key comes from the envelope itself, so whose key
  // it is remains for the caller to compare.
  out.signatureValid =
      crypto::ed25519Verify(signer, labelled("tollamere-ts/v1 ", "report", out.signedText, true), signature);
  if (envelope.containsKey("attachments")) throw std::runtime_error("a report envelope with attachments");
  return out;
}

crypto::Bytes FakeTrustSafety::sealNotice(std::string_view document, crypto::ByteView recipientSealKey) const {
  return sealSigned(document, recipientSealKey, signing_, 2, "notice");
}

// `purpose` and `signLabel` are independent, so a test can build a frame whose signature label
// does not fit its purpose byte.
crypto::Bytes FakeTrustSafety::sealSigned(std::string_view document, crypto::ByteView recipientSealKey,
                                          const crypto::Ed25519KeyPair& signer, std::uint8_t purpose,
                                          std::string_view signLabel) const {
  const crypto::Bytes64 signature = signer.sign(labelled("tollamere-ts/v1 ", signLabel, document, true));
  const std::string envelope = jsonEncode(Value::map({{"signed", std::string(document)},
                                                      {"signer", base64Encode(signer.publicKey())},
                                                      {"signature", base64Encode(signature)}}));
  return sealBytes(crypto::textBytes(envelope), recipientSealKey, purpose);
}

crypto::Bytes FakeTrustSafety::sealBytes(crypto::ByteView plaintext, crypto::ByteView recipientSealKey,
                                         std::uint8_t purpose) const {
  const crypto::SecretBytes ephemeralSecret = crypto::secureRandomSecret(32);
  const crypto::Bytes32 ephemeral = crypto::x25519PublicKey(ephemeralSecret.view());
  // The recipient reaches the same secret from its own secret key and the ephemeral public key,
  // which is why the latter travels in the frame.
  const crypto::SecretBytes shared = crypto::x25519(ephemeralSecret.view(), recipientSealKey);
  const crypto::SecretBytes key = keyOf(shared, ephemeral, recipientSealKey, purpose == 1 ? "report" : "notice");
  crypto::Bytes frame = {'T', 'T', 'S', '1', purpose};
  const crypto::Bytes32 id = crypto::sha256(recipientSealKey);
  frame.insert(frame.end(), id.begin(), id.begin() + 8);
  frame.insert(frame.end(), ephemeral.begin(), ephemeral.end());
  const crypto::Bytes nonce = crypto::secureRandomBytes(12);
  frame.insert(frame.end(), nonce.begin(), nonce.end());
  // `frame` must hold exactly the header here (4 + 1 + 8 + 32 + 12 = 57 bytes), since `openReport`
  // authenticates that span; the ciphertext is appended only afterwards.
  const crypto::Bytes sealed = crypto::aes256GcmEncrypt(key.view(), nonce, plaintext, frame);
  frame.insert(frame.end(), sealed.begin(), sealed.end());
  return frame;
}

}  // namespace qm::testing
