#pragma once

// `SvCryptoService`: the wallet's small service over the key and signature
// primitives: from recovery words to a BIP-32 master key, from an HD key to
// the key or the address of one wallet address (m/<chain>/<index> below the
// key given), ECDSA signing of 32-byte digests, and the signature check over
// a digest.
//
// It keeps no state: the secp256k1 context underneath is created once and
// only read afterwards, so nothing is shared between loops that could change.
// No error text shows a phrase, a seed or a private key.
//
// The instance operations are virtual so that tests can count or fail them
// (how often a wallet's root is derived, for instance).

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/async/future.h"
#include "platform/bitcoin/hd_keys.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/ec_keys.h"
#include "platform/crypto/ecdsa.h"
#include "wallet/model/address_chain.h"

namespace qm::wallet {

class SvCryptoService {
 public:
  virtual ~SvCryptoService() = default;

  // The master key of the BIP-39 seed of `words` and `passphrase` (both
  // NFKD; the words are not checked against the list or the checksum). Fails
  // with the derivation error for an unusable seed.
  virtual Future<bsv::ExtendedPrivateKey> mnemonicToHDPrivateKey(std::string_view words, bsv::Network network,
                                                                 std::string_view passphrase = "") const;
  // The private key of child m/<chain>/<index> of `key`. DerivationError
  // "Child index out of range: <index>" for an index outside 0..2^31-1.
  virtual Future<crypto::PrivateKey> derivePrivateKey(const bsv::ExtendedPrivateKey& key, std::int64_t index,
                                                      AddressChain chain) const;
  // The P2PKH address (compressed key) of child m/<chain>/<index> of the
  // account's public key, on `network`.
  virtual std::string deriveAddress(const bsv::ExtendedPublicKey& accountKey, std::int64_t index, bsv::Network network,
                                    AddressChain chain = AddressChain::receive) const;
  // The deterministic (RFC 6979), low-S ECDSA signature of `digest`, used as
  // it is. ArgumentError on "bytes" for anything but 32 bytes.
  virtual Future<crypto::EcdsaSignature> signData(const crypto::PrivateKey& key, crypto::ByteView digest) const;

  // Whether `signature` is a valid ECDSA signature of the digest bytes (used
  // as they are, without hashing; a digest longer than 32 bytes is cut to
  // its first 32, as the standard truncates to the order's length) under
  // `publicKey`. A high-S signature is accepted like its low-S twin.
  static bool verifySignature(const crypto::PublicKey& publicKey, const crypto::EcdsaSignature& signature,
                              crypto::ByteView digest);
};

}  // namespace qm::wallet
