#include "app/services/sign_in_keys.h"

#include "app/models/auth_challenge.h"
#include "platform/crypto/hash.h"

namespace qm::app {

namespace {
constexpr std::string_view kInfoPrefix = "site key\n";
}  // namespace

crypto::SecretBytes SignInKeys::derive(crypto::ByteView inputKey, crypto::ByteView salt, crypto::ByteView info,
                                       std::size_t length) {
  return crypto::hkdfSha256(inputKey, salt, info, length);
}

crypto::SecretBytes SignInKeys::siteSeed(crypto::ByteView identitySeed, std::string_view domain) {
  std::string info;
  info.reserve(kInfoPrefix.size() + domain.size());
  info.append(kInfoPrefix).append(domain);
  return derive(identitySeed, crypto::textBytes(kSignInProtocolTag), crypto::textBytes(info), kSiteSeedSize);
}

crypto::Ed25519KeyPair SignInKeys::siteKeyPair(crypto::ByteView identitySeed, std::string_view domain) {
  const crypto::SecretBytes seed = siteSeed(identitySeed, domain);
  return crypto::Ed25519KeyPair::fromSeed(seed.view());
}

std::string SignInKeys::publicKeyHex(const crypto::Ed25519KeyPair& keyPair) { return crypto::toHex(keyPair.publicKey()); }

}  // namespace qm::app
