/*
 * Both checks hand the curve arithmetic to the crypto and wallet libraries; the secp256k1 one
 * first applies its own range and low-s rules.
 */
#include "app/models/record_signatures.h"

#include "platform/crypto/curve25519.h"
#include "platform/crypto/ecdsa.h"
#include "wallet/model/sv_crypto_service.h"

namespace qm::app {

bool identitySignatureVerifies(crypto::ByteView publicKey, crypto::ByteView message, crypto::ByteView signature) {
  return crypto::ed25519Verify(publicKey, message, signature);
}

bool keySignatureVerifies(const crypto::PublicKey& key, crypto::ByteView der, const crypto::Bytes32& digest) {
  const crypto::EcdsaSignature signature = crypto::EcdsaSignature::fromDer(der);
  // If (r, s) verifies, so does (r, n - s); without the isLowS test one digest would have two
  // accepted encodings.
  if (!crypto::isValidScalar(signature.r()) || !crypto::isValidScalar(signature.s()) || !signature.isLowS()) {
    return false;
  }
  return wallet::SvCryptoService::verifySignature(key, signature, digest);
}

}  // namespace qm::app
