#pragma once

// Private and public keys with their Bitcoin forms: WIF, HASH160, P2PKH
// addresses (and P2SH addresses, read only), DER signatures with a sighash
// byte.

#include <optional>
#include <string>
#include <string_view>

#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/network.h"
#include "platform/bitcoin/script.h"
#include "platform/crypto/ec_keys.h"
#include "platform/crypto/ecdsa.h"

namespace qm::bsv {

using PrivateKey = crypto::PrivateKey;
using PublicKey = crypto::PublicKey;
using Signature = crypto::EcdsaSignature;

// ---- WIF ----

struct WifKey {
  PrivateKey key;
  Network network;
  // Whether the key's public key is used in its compressed form.
  bool compressed;
};

// Base58Check of 0x80 (main) or 0xEF (test), the 32 key bytes and, for a
// compressed key, 0x01.
std::string toWif(const PrivateKey& key, Network network, bool compressed = true);
// FormatError for a text that is not such a key (bad checksum, unknown
// version, wrong length or suffix, a scalar outside 1..n-1).
WifKey fromWif(std::string_view wif);

// ---- addresses ----

enum class AddressKind { p2pkh, p2sh };

struct Address {
  Network network = Network::mainnet;
  AddressKind kind = AddressKind::p2pkh;
  Hash160 hash{};

  static Address p2pkh(const Hash160& publicKeyHash, Network network);
  static Address fromPublicKey(const PublicKey& key, Network network, bool compressed = true);
  // FormatError for anything but a P2PKH or P2SH address of the main or test
  // network.
  static Address fromString(std::string_view text);
  static std::optional<Address> tryFromString(std::string_view text);

  std::string toString() const;
  // The P2PKH locking script; UnsupportedError for a P2SH address (the
  // wallet never pays to one).
  Script lockingScript() const;
  bool operator==(const Address&) const = default;
};

// The P2PKH address of a locking script, when it is one.
std::optional<Address> addressOfScript(const Script& lockingScript, Network network);

// Base58Check with the crypto layer's double SHA-256.
std::string base58CheckEncode(ByteView payload);
Bytes base58CheckDecode(std::string_view text);

// ---- signatures ----

// A DER signature followed by its sighash byte, as unlocking scripts carry it.
Bytes signatureWithHashType(const Signature& signature, std::uint32_t hashType);
// Splits such bytes; the DER part is read strictly. FormatError when it is
// empty or not strict DER.
std::pair<Signature, std::uint8_t> parseSignatureWithHashType(ByteView bytes);

}  // namespace qm::bsv
