/*
 * Reads, writes and derives BIP-32 extended keys. Text goes through decode, which checks the rules
 * shared by both kinds, and then through the fromString of one kind, which checks the version
 * against the key bytes; toString runs the other way through serializeKey. A child comes from
 * hashing key data and an index under the parent's chain code: the left half of the result tweaks
 * the key and the right half becomes the child's chain code. For a non-hardened index the private
 * and public deriveChild must hash the same bytes, or their children stop matching.
 */
#include "platform/bitcoin/hd_keys.h"

#include <algorithm>
#include <charconv>

#include "platform/bitcoin/hashes.h"
#include "platform/crypto/hash.h"

namespace qm::bsv {
namespace {

// The version is the first four bytes of the payload; it carries both the network and the kind of
// key, and under Base58Check it gives the text its xprv, xpub, tprv or tpub start.
constexpr std::uint32_t kXprv = 0x0488ADE4;
constexpr std::uint32_t kXpub = 0x0488B21E;
constexpr std::uint32_t kTprv = 0x04358394;
constexpr std::uint32_t kTpub = 0x043587CF;

void putU32BE(Bytes& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Needs four readable bytes at p. The three high bytes are widened before their shifts, because a
// plain byte would promote to int and 0x80 << 24 does not fit there.
std::uint32_t readU32BE(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

Fingerprint fingerprintOf(const PublicKey& key) {
  const Hash160 h = hash160(key.compressed());
  return {h[0], h[1], h[2], h[3]};
}

// Depth is stored in one byte, so 255 + 1 would wrap to 0 and the child would pass for a master
// key.
std::uint8_t childDepth(std::uint8_t depth) {
  if (depth == 255) throw DerivationError("cannot derive below depth 255");
  return static_cast<std::uint8_t>(depth + 1);
}

// Layout: version 4, depth 1, parent fingerprint 4, child number 4, chain code 32, key data 33, 78
// bytes in all. keyData must already be 33 bytes, a private key with its leading 0x00 included,
// since nothing is padded here; decode reads the same offsets back.
Bytes serializeKey(std::uint32_t version, std::uint8_t depth, const Fingerprint& parent, std::uint32_t child,
                   const ChainCode& chainCode, ByteView keyData) {
  Bytes out;
  out.reserve(78);
  putU32BE(out, version);
  out.push_back(depth);
  out.insert(out.end(), parent.begin(), parent.end());
  putU32BE(out, child);
  out.insert(out.end(), chainCode.begin(), chainCode.end());
  out.insert(out.end(), keyData.begin(), keyData.end());
  return out;
}

// The parts of a decoded 78-byte extended key, checked for the rules both
// kinds share.
struct Decoded {
  std::uint32_t version;
  std::uint8_t depth;
  Fingerprint parent;
  std::uint32_t child;
  ChainCode chainCode;
  std::array<std::uint8_t, 33> keyData;
};

Decoded decode(std::string_view text) {
  Bytes b;
  try {
    b = base58CheckDecode(text);
  } catch (const FormatError& e) {
    throw FormatError("invalid extended key: " + e.message());
  }
  // The fixed offsets below read up to byte 45 + 33 = 78, so the size has to be settled first.
  if (b.size() != 78) throw FormatError("invalid extended key: " + std::to_string(b.size()) + " bytes, expected 78");
  Decoded d;
  d.version = readU32BE(b.data());
  d.depth = b[4];
  std::copy_n(b.begin() + 5, 4, d.parent.begin());
  d.child = readU32BE(b.data() + 9);
  std::copy_n(b.begin() + 13, 32, d.chainCode.begin());
  std::copy_n(b.begin() + 45, 33, d.keyData.begin());
  // b may hold a private key, so it is cleared once its fields are copied out; d.keyData still
  // holds the bytes, and fromString of the private kind clears that copy.
  crypto::wipe(b);
  if (d.version != kXprv && d.version != kXpub && d.version != kTprv && d.version != kTpub) {
    throw FormatError("invalid extended key: unknown extended key version");
  }
  if (d.depth == 0 && d.parent != Fingerprint{}) {
    throw FormatError("invalid extended key: zero depth with non-zero parent fingerprint");
  }
  if (d.depth == 0 && d.child != 0) throw FormatError("invalid extended key: zero depth with non-zero index");
  return d;
}

}  // namespace

// Walks the text one component at a time: a slash, a run of digits, an optional apostrophe. For
// "m/44'/0" it collects 44 + 2^31 = 0x8000002C and then 0. A mark such as h is left unread by the
// digit loop and then refused as a missing slash.
std::vector<std::uint32_t> parseDerivationPath(std::string_view path) {
  if (path.empty() || (path[0] != 'm' && path[0] != 'M')) {
    throw DerivationPathError("a path begins with m: \"" + std::string(path) + "\"");
  }
  std::vector<std::uint32_t> out;
  std::size_t pos = 1;
  if (pos == path.size()) throw DerivationPathError("a path needs at least one component: \"" + std::string(path) + "\"");
  while (pos < path.size()) {
    if (path[pos] != '/') throw DerivationPathError("expected / at " + std::to_string(pos) + " in \"" + std::string(path) + "\"");
    ++pos;
    std::size_t start = pos;
    while (pos < path.size() && path[pos] >= '0' && path[pos] <= '9') ++pos;
    if (pos == start) throw DerivationPathError("empty or non-numeric component at " + std::to_string(start) + " in \"" + std::string(path) + "\"");
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(path.data() + start, path.data() + pos, value);
    (void)end;
    // from_chars reports a number too big for 64 bits through ec; the 64-bit value lets 2147483648
    // be compared as it is, before the hardened bit is added. After the addition the largest value
    // is 0xFFFFFFFF, which fits the cast.
    if (ec != std::errc() || value >= kHardened) {
      throw DerivationPathError("component out of range 0..2147483647 in \"" + std::string(path) + "\"");
    }
    if (pos < path.size() && path[pos] == '\'') {
      value += kHardened;
      ++pos;
    }
    out.push_back(static_cast<std::uint32_t>(value));
  }
  return out;
}

// ---- private ----

ExtendedPrivateKey::ExtendedPrivateKey(Network network, std::uint8_t depth, Fingerprint parentFingerprint,
                                       std::uint32_t childNumber, ChainCode chainCode, PrivateKey key)
    : ExtendedKeyPosition(network, depth, parentFingerprint, childNumber, chainCode), key_(std::move(key)) {}

ExtendedPrivateKey ExtendedPrivateKey::fromSeed(ByteView seed, Network network) {
  crypto::WipedArray<64> i;
  // The first 32 bytes become the master key and the last 32 its chain code. il is a view into i,
  // so i has to live until the key is built.
  i.bytes = crypto::hmacSha512(crypto::textBytes("Bitcoin seed"), seed);
  ByteView il(i.bytes.data(), 32);
  if (!crypto::isValidScalar(il)) throw DerivationError("the seed gives an invalid master key");
  ChainCode cc;
  std::copy_n(i.bytes.begin() + 32, 32, cc.begin());
  return ExtendedPrivateKey(network, 0, Fingerprint{}, 0, cc, PrivateKey::fromBytes(il));
}

ExtendedPrivateKey ExtendedPrivateKey::fromString(std::string_view text) {
  Decoded d = decode(text);
  struct Wipe {
    std::array<std::uint8_t, 33>& k;
    // Runs on each way out, the throws below included, so these copied key bytes do not stay
    // behind in d.
    ~Wipe() { crypto::wipe(k.data(), k.size()); }
  } wipeOnExit{d.keyData};
  if (d.version == kXpub || d.version == kTpub) {
    throw FormatError(d.keyData[0] == 0x00 ? "invalid extended key: pubkey version / prvkey mismatch"
                                           : "invalid extended key: a public key where a private key was expected");
  }
  if (d.keyData[0] != 0x00) {
    if (d.keyData[0] == 0x02 || d.keyData[0] == 0x03) {
      throw FormatError("invalid extended key: prvkey version / pubkey mismatch");
    }
    throw FormatError("invalid extended key: invalid prvkey prefix " + toHex(ByteView(d.keyData.data(), 1)));
  }
  ByteView scalar(d.keyData.data() + 1, 32);
  if (!crypto::isValidScalar(scalar)) throw FormatError("invalid extended key: private key not in 1..n-1");
  return ExtendedPrivateKey(d.version == kXprv ? Network::mainnet : Network::testnet, d.depth, d.parent, d.child,
                            d.chainCode, PrivateKey::fromBytes(scalar));
}

std::uint32_t ExtendedPrivateKey::version() const { return network_ == Network::mainnet ? kXprv : kTprv; }

std::string ExtendedPrivateKey::toString() const {
  crypto::WipedArray<33> keyData;
  std::copy_n(key_.bytes().data(), 32, keyData.bytes.begin() + 1);
  Bytes raw = serializeKey(version(), depth_, parentFingerprint_, childNumber_, chainCode_, keyData.view());
  std::string out = base58CheckEncode(raw);
  // raw holds the key in clear, so it is wiped after encoding; the returned text carries the key
  // too and is left to the caller.
  crypto::wipe(raw);
  return out;
}

ExtendedPublicKey ExtendedPrivateKey::publicKey() const {
  return ExtendedPublicKey(network_, depth_, parentFingerprint_, childNumber_, chainCode_, key_.publicKey());
}

Fingerprint ExtendedPrivateKey::fingerprint() const { return fingerprintOf(key_.publicKey()); }

ExtendedPrivateKey ExtendedPrivateKey::deriveChild(std::uint32_t index) const {
  const std::uint8_t depth = childDepth(depth_);
  const PublicKey parentPublic = key_.publicKey();
  Bytes data;
  data.reserve(37);
  // A hardened child hashes the private key, 0x00 and 32 bytes, so it cannot be derived from the
  // public key; a normal child hashes the 33-byte public key. Either way the index brings data to
  // 37 bytes.
  if (index >= kHardened) {
    data.push_back(0x00);
    data.insert(data.end(), key_.bytes().data(), key_.bytes().data() + 32);
  } else {
    const auto k = parentPublic.compressed();
    data.insert(data.end(), k.begin(), k.end());
  }
  putU32BE(data, index);
  crypto::WipedArray<64> i;
  i.bytes = crypto::hmacSha512(chainCode_, data);
  crypto::wipe(data);
  crypto::Bytes32 il;
  std::copy_n(i.bytes.begin(), 32, il.begin());
  ChainCode cc;
  std::copy_n(i.bytes.begin() + 32, 32, cc.begin());
  // isValidScalar also turns down zero, so the second test keeps this error for an IL at or above
  // the curve order; a zero IL goes on to addTweak.
  if (!crypto::isValidScalar(il) && il != crypto::Bytes32{}) {
    throw DerivationError("child " + std::to_string(index) + " is invalid (IL not below the curve order)");
  }
  try {
    PrivateKey child = key_.addTweak(il);
    // Both paths wipe il, because together with the parent key it gives the child key.
    crypto::wipe(il);
    return ExtendedPrivateKey(network_, depth, fingerprintOf(parentPublic), index, cc, std::move(child));
  } catch (const Error&) {
    crypto::wipe(il);
    throw DerivationError("child " + std::to_string(index) + " is invalid (zero key)");
  }
}

ExtendedPrivateKey ExtendedPrivateKey::derivePath(std::string_view path) const {
  return derivePath(parseDerivationPath(path));
}

ExtendedPrivateKey ExtendedPrivateKey::derivePath(const std::vector<std::uint32_t>& indexes) const {
  // Works on a copy, so a failure partway leaves this key as it was; an empty list gives the key
  // itself back.
  ExtendedPrivateKey k = *this;
  for (std::uint32_t i : indexes) k = k.deriveChild(i);
  return k;
}

// ---- public ----

ExtendedPublicKey::ExtendedPublicKey(Network network, std::uint8_t depth, Fingerprint parentFingerprint,
                                     std::uint32_t childNumber, ChainCode chainCode, PublicKey key)
    : ExtendedKeyPosition(network, depth, parentFingerprint, childNumber, chainCode), key_(key) {}

ExtendedPublicKey ExtendedPublicKey::fromString(std::string_view text) {
  Decoded d = decode(text);
  if (d.version == kXprv || d.version == kTprv) {
    throw FormatError(d.keyData[0] == 0x02 || d.keyData[0] == 0x03
                          ? "invalid extended key: prvkey version / pubkey mismatch"
                          : "invalid extended key: a private key where a public key was expected");
  }
  if (d.keyData[0] == 0x00) throw FormatError("invalid extended key: pubkey version / prvkey mismatch");
  if (d.keyData[0] != 0x02 && d.keyData[0] != 0x03) {
    throw FormatError("invalid extended key: invalid pubkey prefix " + toHex(ByteView(d.keyData.data(), 1)));
  }
  if (!PublicKey::isValid(d.keyData)) {
    throw FormatError("invalid extended key: invalid pubkey " + toHex(d.keyData));
  }
  return ExtendedPublicKey(d.version == kXpub ? Network::mainnet : Network::testnet, d.depth, d.parent, d.child,
                           d.chainCode, PublicKey::fromBytes(d.keyData));
}

std::uint32_t ExtendedPublicKey::version() const { return network_ == Network::mainnet ? kXpub : kTpub; }

std::string ExtendedPublicKey::toString() const {
  const auto k = key_.compressed();
  return base58CheckEncode(serializeKey(version(), depth_, parentFingerprint_, childNumber_, chainCode_, k));
}

Fingerprint ExtendedPublicKey::fingerprint() const { return fingerprintOf(key_); }

ExtendedPublicKey ExtendedPublicKey::deriveChild(std::uint32_t index) const {
  if (index >= kHardened) throw DerivationError("a public key has no hardened children: " + std::to_string(index));
  const std::uint8_t depth = childDepth(depth_);
  const auto k = key_.compressed();
  Bytes data(k.begin(), k.end());
  putU32BE(data, index);
  const crypto::Bytes64 i = crypto::hmacSha512(chainCode_, data);
  crypto::Bytes32 il;
  std::copy_n(i.begin(), 32, il.begin());
  ChainCode cc;
  std::copy_n(i.begin() + 32, 32, cc.begin());
  if (!crypto::isValidScalar(il) && il != crypto::Bytes32{}) {
    throw DerivationError("child " + std::to_string(index) + " is invalid (IL not below the curve order)");
  }
  PublicKey child = key_;
  // A zero tweak adds nothing to the point, so the child key stays equal to the parent's and
  // addTweak is not called.
  if (il != crypto::Bytes32{}) {
    try {
      child = key_.addTweak(il);
    } catch (const Error&) {
      throw DerivationError("child " + std::to_string(index) + " is the point at infinity");
    }
  }
  return ExtendedPublicKey(network_, depth, fingerprintOf(key_), index, cc, child);
}

ExtendedPublicKey ExtendedPublicKey::derivePath(std::string_view path) const {
  return derivePath(parseDerivationPath(path));
}

ExtendedPublicKey ExtendedPublicKey::derivePath(const std::vector<std::uint32_t>& indexes) const {
  ExtendedPublicKey k = *this;
  for (std::uint32_t i : indexes) k = k.deriveChild(i);
  return k;
}

}  // namespace qm::bsv
