#pragma once

// BIP-32 extended keys (xprv/xpub on the main network, tprv/tpub on the test
// network), child derivation and the derivation-path parser.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bitcoin/keys.h"
#include "platform/log/errors.h"

namespace qm::bsv {

inline constexpr std::uint32_t kHardened = 0x80000000u;

// A derivation that cannot go on: an index out of range, a hardened child of
// a public key, a depth past 255, or (rarely) a child key that is invalid.
// Text form "DerivationError: <message>".
class DerivationError : public NamedError {
 public:
  explicit DerivationError(std::string message) : NamedError("DerivationError", std::move(message)) {}
};

// A path text that breaks the grammar. Text form "DerivationPathError: <message>".
class DerivationPathError : public NamedError {
 public:
  explicit DerivationPathError(std::string message) : NamedError("DerivationPathError", std::move(message)) {}
};

// "m" or "M", then one or more "/<decimal>" components, each optionally
// followed by ' (hardened: the index plus 2^31). An unmarked component must be
// below 2^31. "m" alone, "h"/"H" marks, empty components and anything else
// are refused.
std::vector<std::uint32_t> parseDerivationPath(std::string_view path);

using Fingerprint = std::array<std::uint8_t, 4>;
using ChainCode = std::array<std::uint8_t, 32>;

class ExtendedPublicKey;

// What both kinds of extended key carry beside the key itself: the network,
// the key's place in the tree and its chain code.
class ExtendedKeyPosition {
 public:
  Network network() const { return network_; }
  std::uint8_t depth() const { return depth_; }
  const Fingerprint& parentFingerprint() const { return parentFingerprint_; }
  std::uint32_t childNumber() const { return childNumber_; }
  const ChainCode& chainCode() const { return chainCode_; }

  bool operator==(const ExtendedKeyPosition&) const = default;

 protected:
  ExtendedKeyPosition(Network network, std::uint8_t depth, Fingerprint parentFingerprint, std::uint32_t childNumber,
                      ChainCode chainCode)
      : network_(network),
        depth_(depth),
        parentFingerprint_(parentFingerprint),
        childNumber_(childNumber),
        chainCode_(chainCode) {}

  Network network_;
  std::uint8_t depth_;
  Fingerprint parentFingerprint_;
  std::uint32_t childNumber_;
  ChainCode chainCode_;
};

class ExtendedPrivateKey : public ExtendedKeyPosition {
 public:
  ExtendedPrivateKey(Network network, std::uint8_t depth, Fingerprint parentFingerprint, std::uint32_t childNumber,
                     ChainCode chainCode, PrivateKey key);

  // The master key of a seed (16 to 64 bytes by the standard; any length is
  // hashed). DerivationError when the seed gives an invalid key.
  static ExtendedPrivateKey fromSeed(ByteView seed, Network network);
  // The 111-character Base58Check form. FormatError with the reason for a
  // text that is not a valid extended private key.
  static ExtendedPrivateKey fromString(std::string_view text);

  std::string toString() const;
  ExtendedPublicKey publicKey() const;

  ExtendedPrivateKey deriveChild(std::uint32_t index) const;
  // Derives along a path text, starting at this key.
  ExtendedPrivateKey derivePath(std::string_view path) const;
  ExtendedPrivateKey derivePath(const std::vector<std::uint32_t>& indexes) const;

  const PrivateKey& privateKey() const { return key_; }
  // The first 4 bytes of HASH160 of the compressed public key.
  Fingerprint fingerprint() const;
  // The extended-private version bytes of the network (0x0488ADE4 or 0x04358394).
  std::uint32_t version() const;

  bool operator==(const ExtendedPrivateKey&) const = default;

 private:
  PrivateKey key_;
};

class ExtendedPublicKey : public ExtendedKeyPosition {
 public:
  ExtendedPublicKey(Network network, std::uint8_t depth, Fingerprint parentFingerprint, std::uint32_t childNumber,
                    ChainCode chainCode, PublicKey key);

  static ExtendedPublicKey fromString(std::string_view text);
  std::string toString() const;

  // Non-hardened indexes only (DerivationError otherwise).
  ExtendedPublicKey deriveChild(std::uint32_t index) const;
  ExtendedPublicKey derivePath(std::string_view path) const;
  ExtendedPublicKey derivePath(const std::vector<std::uint32_t>& indexes) const;

  const PublicKey& publicKey() const { return key_; }
  Fingerprint fingerprint() const;
  // 0x0488B21E or 0x043587CF.
  std::uint32_t version() const;

  bool operator==(const ExtendedPublicKey&) const = default;

 private:
  PublicKey key_;
};

}  // namespace qm::bsv
