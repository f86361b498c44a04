/*
 * Mints the sealed token that goes with a callback URL and reads the status envelopes that come
 * back. Minting runs in a strict order: the body is encoded, signed behind a domain label, packed
 * with its signature, then encrypted under a key agreed between a fresh ephemeral key and the
 * bridge's public key. A config's peer id and key were already checked by its constructor, so what
 * can still fail is the txid, the signer or the random bytes. Reading is lenient per item but
 * strict about the envelope around them.
 */
#include "wallet/chain/broadcast_callbacks.h"

#include <utility>

#include "platform/async/event_loop.h"
#include "platform/crypto/cipher.h"
#include "platform/crypto/curve25519.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "platform/crypto/secret.h"
#include "platform/value/base58.h"
#include "platform/value/base64.h"
#include "platform/value/cbor.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"

namespace qm::wallet {

namespace {

// The 32-byte seed plus the 12-byte nonce that ChaCha20-Poly1305 takes; the split in
// mintCallbackToken depends on this sum.
constexpr std::size_t kRandomSize = 44;
// Used twice, as the token's first byte and as the associated data of the encryption, so the
// bridge has to supply the same value to open the token.
constexpr std::uint8_t kSealVersion = 0x01;

// Hex with the token's own odd-length text; each pair read by the platform's
// hex reader.
crypto::Bytes tokenHexDecode(std::string_view text) {
  // Tested before the platform's reader sees the text, so an odd length is reported with this
  // message and the whole text.
  if (text.size() % 2 != 0) throw FormatError("odd-length hex: " + std::string(text));
  return hexDecode(text);
}

crypto::ByteView domainBytes() { return crypto::textBytes(kCallbackTokenDomain); }

void writeBytes(crypto::Bytes& out, crypto::ByteView bytes) { CborValues::toCbor(Value::bytes(bytes), out); }

}  // namespace

BroadcastCallbackConfig::BroadcastCallbackConfig(std::string bridgePeerId, std::string bridgeX25519PubHex,
                                                 std::string callbackUrl, std::string folder, std::string net)
    : bridgePeerId_(std::move(bridgePeerId)),
      bridgeX25519PubHex_(std::move(bridgeX25519PubHex)),
      callbackUrl_(std::move(callbackUrl)),
      folder_(std::move(folder)),
      net_(std::move(net)) {
  if (net_ != "main" && net_ != "test") throw ArgumentError("net", "must be main or test", net_);
  if (tokenHexDecode(bridgeX25519PubHex_).size() != 32) {
    throw ArgumentError("bridgeX25519PubHex", "is not 32 bytes of hex", bridgeX25519PubHex_);
  }
  if (!callbackUrl_.starts_with("https://")) throw ArgumentError("callbackUrl", "must be https", callbackUrl_);
  // Called only for its error: the bytes are dropped here, and mintCallbackToken decodes the text
  // again.
  decodePeerId(bridgePeerId_);
}

crypto::Bytes secureCallbackTokenRandom() { return crypto::secureRandomBytes(kRandomSize); }

crypto::Bytes decodePeerId(std::string_view text) {
  crypto::Bytes bytes;
  try {
    bytes = base58Decode(text);
  } catch (const FormatError&) {
    throw ArgumentError("peerId", "is not base58", std::string(text));
  }
  if (bytes.size() < 2) throw ArgumentError("peerId", "is too short", std::string(text));
  return bytes;
}

crypto::Bytes callbackTokenBody(crypto::ByteView bridgePeerId, std::int64_t expirySeconds, std::string_view folder,
                                std::string_view net, crypto::ByteView signerPeerId, std::string_view txidHex) {
  // A txid of 62 digits decodes to 31 bytes and fails the size check; one of 63 digits already
  // fails inside tokenHexDecode.
  crypto::Bytes txid = tokenHexDecode(txidHex);
  if (txid.size() != 32) throw ArgumentError("txid", "is not 32 bytes", std::string(txidHex));
  crypto::Bytes out;
  // The count must equal the number of key and value pairs written below. The keys go out as CBOR
  // integers, and their order is part of the signed bytes, so moving a pair changes what the
  // bridge has to verify.
  CborValues::writeMapHead(out, 7);
  CborValues::writeInt(out, 0);
  CborValues::writeInt(out, 1);
  CborValues::writeInt(out, 1);
  writeBytes(out, signerPeerId);
  CborValues::writeInt(out, 2);
  CborValues::writeText(out, folder);
  CborValues::writeInt(out, 3);
  writeBytes(out, txid);
  CborValues::writeInt(out, 4);
  CborValues::writeInt(out, expirySeconds);
  CborValues::writeInt(out, 5);
  writeBytes(out, bridgePeerId);
  CborValues::writeInt(out, 6);
  CborValues::writeText(out, net);
  CborValues::writeMapEnd(out, 7);
  return out;
}

Future<std::string> mintCallbackToken(BroadcastCallbackConfig config, std::shared_ptr<CallbackTokenSigner> signer,
                                      std::string txid, CallbackTokenRandom random) {
  // Fixed before the signer is awaited, so a slow signature uses up lifetime instead of moving the
  // expiry. A sum of 5,900,000 microseconds would give 5.
  const std::int64_t expiry =
      loopNow().add(config.tokenLifetime()).microsecondsSinceEpoch() / 1000000;  // whole seconds, fraction dropped
  crypto::Bytes bridgePeerId = decodePeerId(config.bridgePeerId());
  crypto::Bytes body =
      callbackTokenBody(bridgePeerId, expiry, config.folder(), config.net(), signer->peerIdBytes(), txid);

  // The label is signed together with the body, which ties the signature to this use of the
  // identity key; the body alone does not verify against it.
  crypto::Bytes message = crypto::concat({domainBytes(), body});
  auto signing = signer->sign(std::move(message));
  crypto::Bytes signature = co_await signing;
  if (signature.size() != 64) {
    throw StateError("the signer returned " + std::to_string(signature.size()) + " bytes, not an Ed25519 signature");
  }
  // The body travels as a byte string holding exactly the signed bytes, so the bridge can verify
  // them without encoding the map again.
  crypto::Bytes plaintext = CborValues::encode(Value::list({Value::bytes(body), Value::bytes(signature)}));

  crypto::Bytes drawn = random();
  if (drawn.size() != kRandomSize) throw ArgumentError("random", "must be 44 bytes", std::to_string(drawn.size()));
  // Seed and nonce are both copied out before the buffer is wiped; wiping sooner would destroy
  // them.
  crypto::SecretBytes seed(crypto::ByteView(drawn).first(32));
  crypto::Bytes nonce(drawn.begin() + 32, drawn.end());
  crypto::wipe(drawn);

  crypto::Bytes bridgePub = tokenHexDecode(config.bridgeX25519PubHex());
  crypto::Bytes32 ephemeralPub = crypto::x25519PublicKey(seed.view());
  // The bridge reaches the same secret from its private key and the ephemeral public key, which is
  // why that key is sent in the clear within the token.
  crypto::SecretBytes shared = crypto::x25519(seed.view(), bridgePub);
  // The ephemeral key comes first. Both sides must join the two keys in this order, or they derive
  // different encryption keys.
  crypto::Bytes salt = crypto::concat({ephemeralPub, bridgePub});
  crypto::SecretBytes key = crypto::hkdfSha256(shared.view(), salt, domainBytes(), 32);
  const std::uint8_t aad[1] = {kSealVersion};
  crypto::Bytes sealed = crypto::chacha20Poly1305Encrypt(key.view(), nonce, plaintext, aad);

  crypto::Bytes token;
  // The fixed part is 1 + 32 + 12 = 45 bytes, so the ciphertext starts at offset 45.
  token.reserve(1 + 32 + nonce.size() + sealed.size());
  token.push_back(kSealVersion);
  token.insert(token.end(), ephemeralPub.begin(), ephemeralPub.end());
  token.insert(token.end(), nonce.begin(), nonce.end());
  token.insert(token.end(), sealed.begin(), sealed.end());
  co_return "bb1." + base64UrlEncode(token);
}

std::optional<std::vector<BroadcastStatusItem>> parseBroadcastStatusEnvelope(crypto::ByteView bytes,
                                                                             std::string_view net) {
  Value envelope;
  try {
    envelope = jsonDecode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!envelope.isMap()) return std::nullopt;
  const Value* v = envelope.get("v");
  // The version may arrive as 1 or 1.0; the text "1" is refused.
  bool versionOne = v != nullptr && ((v->isInt() && v->asInt() == 1) || (v->isDouble() && v->asDouble() == 1.0));
  const Value* type = envelope.get("type");
  const Value* envelopeNet = envelope.get("net");
  const Value* items = envelope.get("items");
  if (!versionOne || type == nullptr || !type->isText() || type->asText() != "bsv.tx-status" ||
      envelopeNet == nullptr || !envelopeNet->isText() || envelopeNet->asText() != net || items == nullptr ||
      !items->isList()) {
    return std::nullopt;
  }
  std::vector<BroadcastStatusItem> out;
  for (const Value& item : items->asList()) {
    if (!item.isMap()) continue;
    const Value* txid = item.get("txid");
    if (txid == nullptr || !txid->isText()) continue;
    // The try block sits inside the loop so that one unreadable item costs only itself and the
    // items after it are still read.
    try {
      ArcTransactionResponse answer = ArcTransactionResponse::fromJson(item);
      std::optional<std::string> source;
      // A missing or null source leaves the reporter empty, while one of another type, such as 3,
      // drops the whole item.
      if (const Value* s = item.get("source"); s != nullptr && !s->isNull()) {
        if (!s->isText()) continue;
        source = s->asText();
      }
      out.emplace_back(std::move(source), std::move(answer));
    } catch (const std::exception&) {
      continue;
    }
  }
  // An accepted envelope with no usable item gives an empty list, which callers can tell apart
  // from the nullopt of a refused one.
  return out;
}

}  // namespace qm::wallet
