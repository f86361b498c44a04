#pragma once

// Status callbacks: a transaction processor may report a submitted
// transaction's later states by calling a callback URL. The wallet runs no
// server; its callbacks go to a bridge peer that also answers at an https
// address. With every submission the wallet hands the processor that address
// and a callback token: a CBOR body (for whom, which transaction, until
// when) signed by the owner's identity key and sealed so that only the
// bridge can open it (X25519 with a fresh ephemeral key, HKDF-SHA-256,
// ChaCha20-Poly1305). What comes back is a status envelope of type
// "bsv.tx-status", read here into status answers.
//
// The token is a bearer credential: it is sent only in the callback header
// and never logged.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "platform/log/duration.h"
#include "wallet/chain/arc_service.h"

namespace qm::wallet {

// The signed label in front of every token body.
inline constexpr std::string_view kCallbackTokenDomain = "broadcast-bridge/token/v1";

// Validated callback settings.
class BroadcastCallbackConfig {
 public:
  // Checks, in this order, each failure an ArgumentError naming the
  // argument: net is "main" or "test"; bridgeX25519PubHex is 32 bytes of hex
  // (text that is not hex fails with the hex reader's error first);
  // callbackUrl begins with "https://"; bridgePeerId decodes (decodePeerId).
  BroadcastCallbackConfig(std::string bridgePeerId, std::string bridgeX25519PubHex, std::string callbackUrl,
                          std::string folder, std::string net);

  const std::string& bridgePeerId() const { return bridgePeerId_; }
  const std::string& bridgeX25519PubHex() const { return bridgeX25519PubHex_; }
  const std::string& callbackUrl() const { return callbackUrl_; }
  const std::string& folder() const { return folder_; }
  const std::string& net() const { return net_; }
  Duration tokenLifetime() const { return Duration::hours(24 * 30); }

 private:
  std::string bridgePeerId_;
  std::string bridgeX25519PubHex_;
  std::string callbackUrl_;
  std::string folder_;
  std::string net_;
};

// What the application supplies to sign tokens with the owner's identity.
class CallbackTokenSigner {
 public:
  virtual ~CallbackTokenSigner() = default;
  // The bytes of the owner's own peer id.
  virtual crypto::Bytes peerIdBytes() const = 0;
  // The Ed25519 signature of `message` by the owner's identity key.
  virtual Future<crypto::Bytes> sign(crypto::Bytes message) = 0;
};

// 44 bytes: the ephemeral X25519 seed (0..31) and the nonce (32..43).
using CallbackTokenRandom = std::function<crypto::Bytes()>;
// The platform's secure random source.
crypto::Bytes secureCallbackTokenRandom();

// The token text "bb1." + unpadded base64url of 0x01, the ephemeral public
// key, the nonce, the ciphertext and the tag. Expires 30 days after the
// loop's now. Fails with ArgumentError ("txid" "is not 32 bytes"; "random"
// "must be 44 bytes"), the hex reader's FormatError, the signer's own error,
// or StateError "the signer returned <n> bytes, not an Ed25519 signature".
Future<std::string> mintCallbackToken(BroadcastCallbackConfig config, std::shared_ptr<CallbackTokenSigner> signer,
                                      std::string txid, CallbackTokenRandom random = secureCallbackTokenRandom);

// The token body: a CBOR map with the keys 0 to 6 in order (version 1, the
// signer's peer id, the folder, the txid's 32 bytes as written, the expiry,
// the bridge's peer id, the net). ArgumentError "txid" "is not 32 bytes".
crypto::Bytes callbackTokenBody(crypto::ByteView bridgePeerId, std::int64_t expirySeconds, std::string_view folder,
                                std::string_view net, crypto::ByteView signerPeerId, std::string_view txidHex);

// A base58 (Bitcoin alphabet) peer id to its bytes, a zero byte for each
// leading "1". ArgumentError "peerId" "is not base58" or "is too short"
// (fewer than 2 bytes).
crypto::Bytes decodePeerId(std::string_view text);

// One item of a status envelope: who reported it (or none) and the answer.
using BroadcastStatusItem = std::pair<std::optional<std::string>, ArcTransactionResponse>;

// The items of a "bsv.tx-status" envelope for `net`, in order; none when the
// envelope is refused (not UTF-8 JSON, not an object with "v" 1, that type,
// that net and an "items" list). Items that are not objects with a text
// "txid", or that do not read, are skipped.
std::optional<std::vector<BroadcastStatusItem>> parseBroadcastStatusEnvelope(crypto::ByteView bytes,
                                                                             std::string_view net);

}  // namespace qm::wallet
