/*
 * Derives keys and addresses and signs or checks 32-byte digests, delegating the mathematics to
 * the bitcoin and crypto libraries. Operations that touch private keys go through `settle`, so
 * their errors arrive in the returned future, while `deriveAddress` and `verifySignature` answer
 * directly. `derivePrivateKey` and `deriveAddress` walk the same path, chain first and then index,
 * and have to stay in step or an address would not match its key.
 */
#include "wallet/model/sv_crypto_service.h"

#include <algorithm>
#include <exception>

#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/mnemonic.h"
#include "platform/log/errors.h"
#include "wallet/model/bip32.h"

namespace qm::wallet {

namespace {

// The value of `compute`, or its failure, as a completed future.
template <class F>
auto settle(F&& compute) -> Future<decltype(compute())> {
  using T = decltype(compute());
  // `compute` runs before `settle` returns, so the callers' lambdas may capture their arguments by
  // reference.
  try {
    return makeReadyFuture(compute());
  } catch (...) {
    return makeFailedFuture<T>(std::current_exception());
  }
}

}  // namespace

Future<bsv::ExtendedPrivateKey> SvCryptoService::mnemonicToHDPrivateKey(std::string_view words, bsv::Network network,
                                                                        std::string_view passphrase) const {
  return settle([&] {
    const crypto::SecretBytes seed = bsv::bip39::mnemonicToSeed(words, passphrase);
    return bsv::ExtendedPrivateKey::fromSeed(seed.view(), network);
  });
}

Future<crypto::PrivateKey> SvCryptoService::derivePrivateKey(const bsv::ExtendedPrivateKey& key, std::int64_t index,
                                                             AddressChain chain) const {
  return settle([&] {
    // Index 2147483647 passes and 2147483648 does not: from 2^31 on, BIP-32 means hardened
    // children, which cannot be derived from the public key that `deriveAddress` starts with.
    if (index < 0 || index >= bsv::kHardened) {
      throw bsv::DerivationError("Child index out of range: " + std::to_string(index));
    }
    const auto branch = Bip32::derivePrivateChild(key, addressChainNumber(chain));
    return Bip32::derivePrivateChild(branch, index).privateKey();
  });
}

std::string SvCryptoService::deriveAddress(const bsv::ExtendedPublicKey& accountKey, std::int64_t index,
                                           bsv::Network network, AddressChain chain) const {
  // Needs no private key. There is no `settle` here, so a derivation error is thrown straight at
  // the caller.
  const auto branch = Bip32::derivePublicChild(accountKey, addressChainNumber(chain));
  const auto child = Bip32::derivePublicChild(branch, index);
  return bsv::Address::fromPublicKey(child.publicKey(), network, true).toString();
}

Future<crypto::EcdsaSignature> SvCryptoService::signData(const crypto::PrivateKey& key,
                                                         crypto::ByteView digest) const {
  return settle([&] {
    // Has to come before the copy, which would run past the end of `d` for a longer digest.
    if (digest.size() != 32) {
      throw ArgumentError::value(std::to_string(digest.size()) + " bytes", "bytes",
                                 "a signed digest has 32 bytes");
    }
    crypto::Bytes32 d{};
    std::copy(digest.begin(), digest.end(), d.begin());
    return crypto::ecdsaSign(key, d);
  });
}

bool SvCryptoService::verifySignature(const crypto::PublicKey& publicKey, const crypto::EcdsaSignature& signature,
                                      crypto::ByteView digest) {
  // The digest as the integer the standard takes: its leftmost 256 bits, a
  // shorter digest read as a smaller number (zeros in front).
  crypto::Bytes32 e{};
  const std::size_t n = std::min<std::size_t>(digest.size(), 32);
  // Right-aligns the digest: 20 bytes land in e[12] to e[31] behind twelve zeros, while of 40
  // bytes the first 32 fill `e` from its start.
  std::copy(digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(n), e.begin() + (32 - n));
  return crypto::ecdsaVerify(publicKey, e, signature);
}

}  // namespace qm::wallet
