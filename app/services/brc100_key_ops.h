#pragma once

// The key operations of one BRC-100 identity key.
//
// The identity key is the anchor key of a fixed anchor context in one wallet
// the user designated (`Brc100Identity`); its private key never leaves the
// wallet worker. Every signature, check, encryption and decryption is one
// "Brc100KeyOperation" request to the worker through the wallet facade,
// answered within 30 seconds; the worker derives the key it needs by BRC-42
// under the request's BRC-43 protocol and key id.
//
// `Brc100KeyOps` is the interface: `run` (one request) and `identityKey`,
// with four fixed requests built on `run`:
//
//   sign      createSignature under the caller's protocol  -> DER signature
//   verify    verifySignature, [2, "auth message signature"] -> validity
//   encrypt   encrypt, [1, "messagebox"], key id "1"        -> ciphertext
//   decrypt   decrypt, [1, "messagebox"], key id "1"        -> plaintext
//
// `WalletBrc100KeyOps` runs them in the wallet worker. A plaintext handed to
// `encrypt` or returned by `decrypt` appears in no log line and no error
// text.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/models/app_error.h"
#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "wallet/model/brc100_protocol.h"
#include "wallet/model/brc100_request.h"

namespace qm::app {

class BitcoinWalletService;

// A failure of a BRC-100 key operation or of issuing the identity key:
// "Brc100KeyOpsException: " + message, with `identityKeyFailed` or
// `walletCannotHoldIdentity`.
class Brc100KeyOpsException : public CodedException {
 public:
  Brc100KeyOpsException(std::string message, ErrorCode code) : CodedException(std::move(message), code) {}
  std::string toString() const override { return "Brc100KeyOpsException: " + message(); }
};

// The BRC-100 identity key of an identity: held by `walletId` as the anchor
// key of `anchorContextHex`; `identityKey` is the compressed public key in
// lower-case hex.
struct Brc100Identity {
  std::string walletId;
  std::string anchorContextHex;
  std::string identityKey;

  bool operator==(const Brc100Identity&) const = default;
};

class Brc100KeyOps {
 public:
  // The protocols of the fixed requests.
  static constexpr std::string_view kAuthProtocol = "auth message signature";
  static constexpr std::string_view kMessageBoxProtocol = "messagebox";
  static constexpr std::string_view kMessageBoxKeyId = "1";

  virtual ~Brc100KeyOps() = default;

  // Runs one request; fails with the implementation's errors.
  virtual Future<wallet::Brc100KeyResult> run(wallet::Brc100KeyRequest request) = 0;
  // The identity key (compressed public key, lower-case hex).
  virtual std::string identityKey() const = 0;

  // The DER signature of `data` under `protocol` and `keyId` for
  // `counterparty` (a public key in hex, "self" or "anyone").
  // Brc100KeyOpsException "The wallet returned no bytes" (identityKeyFailed)
  // when the answer carries none.
  Future<crypto::Bytes> sign(wallet::Brc43Protocol protocol, std::string keyId, crypto::Bytes data,
                             std::string counterparty);
  // Whether `signature` is the counterparty's signature of `data` under
  // [2, "auth message signature"] and `keyId`; false (not an error) for a
  // signature that does not verify or is not DER at all.
  Future<bool> verify(std::string keyId, crypto::Bytes data, crypto::Bytes signature, std::string counterparty);
  // The ciphertext of `plaintext` for the counterparty, under [1,
  // "messagebox"] and key id "1". The same "no bytes" failure as sign.
  Future<crypto::Bytes> encrypt(crypto::Bytes plaintext, std::string counterparty);
  // The plaintext of a ciphertext from the counterparty, under the same
  // protocol and key id. The same "no bytes" failure as sign.
  Future<crypto::Bytes> decrypt(crypto::Bytes ciphertext, std::string counterparty);
};

// Each request is a "Brc100KeyOperation" of the bound identity's wallet and
// anchor context, with a fresh UUID v4 request id, answered by the first
// "Brc100KeyOperationResult" with that id within 30 seconds. A refusal, or
// an answer without an identity key, fails with Brc100KeyOpsException
// "<operation> failed: <the wallet's error>" (identityKeyFailed); the
// facade's own failures (not started, the 30-second TimeoutError) pass
// unchanged.
class WalletBrc100KeyOps final : public Brc100KeyOps {
 public:
  using UuidGenerator = std::function<std::string()>;

  WalletBrc100KeyOps(std::shared_ptr<BitcoinWalletService> wallet, Brc100Identity identity, UuidGenerator uuid);

  Future<wallet::Brc100KeyResult> run(wallet::Brc100KeyRequest request) override;
  // The bound identity's key, without asking the wallet.
  std::string identityKey() const override { return identity_.identityKey; }
  const Brc100Identity& identity() const { return identity_; }

 private:
  std::shared_ptr<BitcoinWalletService> wallet_;
  Brc100Identity identity_;
  UuidGenerator uuid_;
};

}  // namespace qm::app
