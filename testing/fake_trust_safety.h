#pragma once

// `FakeTrustSafety`: the far side of the trust-and-safety exchange, written
// apart from the application's code from the wire description alone, so a
// test that passes shows both sides agree on the bytes. It holds a Trust &
// Safety signing key and seal key pair, opens report frames sealed to it
// (checking their signature) and seals notices as Trust & Safety would, with
// knobs to seal them wrongly (another signer, another purpose, any bytes).

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/crypto/bytes.h"
#include "platform/crypto/curve25519.h"
#include "platform/crypto/secret.h"

namespace qm::testing {

class FakeTrustSafety {
 public:
  // Keys derived from `seed` (any text), so runs repeat.
  explicit FakeTrustSafety(std::string_view seed = "trust-and-safety");

  // The peer id ("12D3KooW…") of the signing key.
  const std::string& peerId() const { return peerId_; }
  const crypto::Ed25519KeyPair& signingKey() const { return signing_; }
  // The X25519 key reports are sealed to.
  const crypto::Bytes32& sealPublicKey() const { return sealPublic_; }

  struct OpenedReport {
    std::string signedText;  // the report document as signed
    crypto::Bytes32 signer{};
    bool signatureValid = false;
  };
  // Opens a report frame sealed to this side's seal key; throws
  // std::runtime_error when it does not open.
  OpenedReport openReport(crypto::ByteView frame) const;

  // A notice frame: `document` signed by `signer` (this side's key unless
  // given) under the label of `signLabel`, sealed to `recipientSealKey`
  // with the purpose byte `purpose`.
  crypto::Bytes sealNotice(std::string_view document, crypto::ByteView recipientSealKey) const;
  crypto::Bytes sealSigned(std::string_view document, crypto::ByteView recipientSealKey,
                           const crypto::Ed25519KeyPair& signer, std::uint8_t purpose,
                           std::string_view signLabel) const;
  // Any plaintext sealed as a frame of `purpose` to `recipientSealKey`.
  crypto::Bytes sealBytes(crypto::ByteView plaintext, crypto::ByteView recipientSealKey, std::uint8_t purpose) const;

 private:
  crypto::Ed25519KeyPair signing_;
  crypto::SecretBytes sealSecret_;
  crypto::Bytes32 sealPublic_{};
  std::string peerId_;
};

}  // namespace qm::testing
