/*
 * Judges a fetched anchor document and answers with the first reason to refuse it, or none. Raw
 * bytes enter through verifyBytesNow, which limits and parses them; both it and verify, which only
 * adds the loop's clock, end in verifyNow. There the plain comparisons run before the peer id is
 * decoded, and the signature comes last. The order also carries meaning: the identity key is tied
 * to the peer id first, and only then used for the anchor context and the signature.
 */
#include "app/services/payment_anchor_verifier.h"

#include <exception>
#include <utility>

#include "app/services/payment_anchor_registry.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/curve25519.h"
#include "platform/crypto/ec_keys.h"
#include "platform/log/errors.h"
#include "platform/p2p/peer_id.h"

namespace qm::app {

namespace {

std::string verifierLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// 33 bytes of hex (a 02 or 03 prefix checked by the caller) that encode a
// point of the curve.
bool isCompressedKey(const std::string& hex) {
  try {
    return crypto::PublicKey::isValid(crypto::fromHex(hex));
  } catch (const FormatError&) {
    return false;
  }
}

// The size errors thrown here never leave the function: its own catch turns them, like bad hex,
// into a "signature is malformed" reason. A well-formed signature that fails gets the separate
// "does not verify" text.
std::optional<std::string> anchorSignatureCheck(const PaymentAnchorRecord& record, const std::string& identityKey) {
  try {
    const crypto::Bytes key = crypto::fromHex(identityKey);
    if (key.size() != 32) throw ArgumentError("identityPublicKey", "must be 32 bytes", std::to_string(key.size()));
    const crypto::Bytes signature = crypto::fromHex(record.signature);
    if (signature.size() != 64) throw ArgumentError("signature", "must be 64 bytes", std::to_string(signature.size()));
    const crypto::Bytes text = crypto::fromHex(record.signaturePayloadHex());
    if (!crypto::ed25519Verify(key, text, signature)) return std::string("signature does not verify");
  } catch (const std::exception& e) {
    return "signature is malformed: " + errorText(e);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PaymentAnchorVerifier::verifyNow(const PaymentAnchorRecord& record,
                                                            const std::string& network, const std::string& peerId,
                                                            const std::string& path, std::int64_t nowMs) {
  if (record.version != PaymentAnchorRecord::kVersion) {
    return "unsupported record version " + std::to_string(record.version);
  }
  if (record.peerId != peerId) return "record names peer " + record.peerId + ", fetched from " + peerId;
  if (record.networkType != network) return "record is for network " + record.networkType + ", not " + network;
  if (record.path != path) return "record is for " + record.path + ", read at " + path;
  // The expiry instant itself already counts as expired: with expiresAt 1000, a nowMs of 999
  // passes and 1000 does not.
  if (!(nowMs < record.expiresAt)) return std::string("record expired");
  const std::optional<p2p::PeerId> id = p2p::PeerId::tryFromText(peerId);
  if (!id) return "not a peer id: " + peerId;
  const std::optional<crypto::Bytes32> carried = id->ed25519PublicKey();
  if (!carried) return "peer id " + peerId + " does not carry its Ed25519 key";
  // Lower-cased once, because the comparison below is on text and a document may write its hex in
  // capitals. The same lower-case form then feeds the context and the signature check.
  const std::string identityKey = verifierLower(record.identityPublicKey);
  if (crypto::toHex(*carried) != identityKey) return "identity key does not match peer id " + peerId;
  // An epoch outside 32 bits fails here with the context's ArgumentError.
  if (verifierLower(record.anchorContextHex) !=
      PaymentAnchorRegistry::anchorContextHex(identityKey, record.epoch, network)) {
    return std::string("anchor context is not the one for this identity and epoch");
  }
  // The form and the point: a payer derives its destination from this key,
  // and a key that is no point on the curve would fail only there.
  const std::string anchorKey = verifierLower(record.anchorPublicKey);
  // The length and prefix tests short-circuit, so the curve check sees only 66-character text that
  // starts with 02 or 03.
  if (anchorKey.size() != 66 || !(anchorKey.starts_with("02") || anchorKey.starts_with("03")) ||
      !isCompressedKey(anchorKey)) {
    return std::string("anchor key is not a compressed secp256k1 public key");
  }
  // By now identityKey equals the key inside the peer id, so a signature that verifies was made
  // with that peer's own key.
  return anchorSignatureCheck(record, identityKey);
}

Future<std::optional<std::string>> PaymentAnchorVerifier::verify(PaymentAnchorRecord record, std::string network,
                                                                 std::string peerId, std::string path) {
  const std::int64_t nowMs = EventLoop::currentOrThrow().wallNow().millisecondsSinceEpoch();
  co_return verifyNow(record, network, peerId, path, nowMs);
}

std::optional<std::string> PaymentAnchorVerifier::verifyBytesNow(crypto::ByteView bytes, const std::string& network,
                                                                 const std::string& peerId, const std::string& path,
                                                                 std::int64_t nowMs) {
  if (bytes.size() > kMaxDocumentBytes) return std::string("document is larger than 16 KiB");
  PaymentAnchorRecord record;
  // Only the parse is guarded. The verifyNow call stays outside the try, so that the ArgumentError
  // for an epoch out of range reaches the caller instead of being reported as a document that does
  // not read.
  try {
    record = PaymentAnchorRecord::fromBytes(bytes);
  } catch (const std::exception& e) {
    return "document does not read: " + errorText(e);
  }
  return verifyNow(record, network, peerId, path, nowMs);
}

}  // namespace qm::app
