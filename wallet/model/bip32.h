#pragma once

// `Bip32`: the wallet's BIP-32 operations, as the key book, address
// discovery, the import actor and the derivation tools call them. A thin
// layer over the extended keys of platform/bitcoin/hd_keys.h, which hold the
// arithmetic; this layer adds the wallet's forms: a seed given as hex text,
// child indexes taken as any integer and range-checked with the fixed text
// "Child index out of range: <index>", and the tweak helpers that the
// wallet's other derivations share.
//
// Every failure of a derivation is a bsv::DerivationError and ends the
// operation; path texts that break the grammar fail in the path parser
// (bsv::DerivationPathError) before any key is derived. No error text shows
// a seed or a private key.

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/bitcoin/hd_keys.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/ec_keys.h"
#include "platform/value/bigint.h"

namespace qm::wallet {

class Bip32 {
 public:
  Bip32() = delete;

  // The master key of a seed given as hex (the 64-byte BIP-39 seed of a
  // recovery phrase), for the network. Checked before any hashing: a text of
  // odd length is an ArgumentError on "seedHex" ("odd-length hex string"),
  // a character that is not a hex digit a FormatError. The seed's digits
  // never appear in either; the value shown is the digit count. A seed whose
  // key is invalid gives a DerivationError. The decoded seed is wiped.
  static bsv::ExtendedPrivateKey masterFromSeed(std::string_view seedHex, bsv::Network network);

  // The child of index 0 .. 0xFFFFFFFF; from 0x80000000 on hardened.
  // DerivationError "Child index out of range: <index>" for any other index.
  static bsv::ExtendedPrivateKey derivePrivateChild(const bsv::ExtendedPrivateKey& key, std::int64_t index);
  // As above, non-hardened only: an index of 0x80000000 or more is a
  // DerivationError (a public key has no hardened children).
  static bsv::ExtendedPublicKey derivePublicChild(const bsv::ExtendedPublicKey& key, std::int64_t index);

  // Child by child along a path text ("m/0'/1/2'"), starting at the key given.
  static bsv::ExtendedPrivateKey derivePrivatePath(const bsv::ExtendedPrivateKey& key, std::string_view path);
  static bsv::ExtendedPublicKey derivePublicPath(const bsv::ExtendedPublicKey& key, std::string_view path);

  // HMAC-SHA-512.
  static crypto::Bytes64 hmacSha512(crypto::ByteView key, crypto::ByteView data);
  // 4 bytes, big-endian.
  static std::array<std::uint8_t, 4> ser32(std::uint32_t i);
  // 32 bytes, big-endian. ArgumentError on "value" ("not a 256-bit unsigned
  // integer") for a negative value or one longer than 256 bits.
  static crypto::Bytes32 ser256(const BigInt& v);

  // (IL + k) mod n. DerivationError when IL >= n or the sum is zero.
  static crypto::PrivateKey addPrivateTweak(const crypto::Bytes32& il, const crypto::PrivateKey& k);
  // IL*G + point; IL = 0 leaves the point unchanged. DerivationError when
  // IL >= n or the sum is the point at infinity.
  static crypto::PublicKey addPublicTweak(const crypto::Bytes32& il, const crypto::PublicKey& point);
};

}  // namespace qm::wallet
