/*
 * Converts keys, addresses and signatures between their in-memory types and the encoded forms used
 * on the Bitcoin network. WIF keys and addresses share one path: a version byte is put before the
 * raw bytes, and the result goes through Base58Check with double SHA-256 as the checksum hash.
 * Decoding reverses this, then checks length and version byte before building a typed value.
 * Addresses also map to and from P2PKH locking scripts, while signatures gain or lose a trailing
 * hash type byte.
 */
#include "platform/bitcoin/keys.h"

#include <algorithm>

#include "platform/bitcoin/hashes.h"
#include "platform/bitcoin/templates.h"
#include "platform/log/errors.h"
#include "platform/value/base58.h"

namespace qm::bsv {
namespace {

constexpr std::uint8_t kWifMain = 0x80;
constexpr std::uint8_t kWifTest = 0xEF;
constexpr std::uint8_t kP2pkhMain = 0x00;
constexpr std::uint8_t kP2shMain = 0x05;
constexpr std::uint8_t kP2pkhTest = 0x6F;
constexpr std::uint8_t kP2shTest = 0xC4;

Hash256 checksumHash(std::span<const std::uint8_t> data) { return doubleSha256(data); }

}  // namespace

std::string base58CheckEncode(ByteView payload) { return qm::base58CheckEncode(payload, checksumHash); }

Bytes base58CheckDecode(std::string_view text) { return qm::base58CheckDecode(text, checksumHash); }

std::string toWif(const PrivateKey& key, Network network, bool compressed) {
  Bytes payload;
  // Room for version, 32 key bytes and flag up front, so growth does not reallocate and leave a
  // key copy that the wipe below cannot reach.
  payload.reserve(34);
  payload.push_back(network == Network::mainnet ? kWifMain : kWifTest);
  payload.insert(payload.end(), key.bytes().view().begin(), key.bytes().view().end());
  if (compressed) payload.push_back(0x01);
  std::string out = base58CheckEncode(payload);
  crypto::wipe(payload);
  return out;
}

WifKey fromWif(std::string_view wif) {
  Bytes payload = base58CheckDecode(wif);
  // The destructor clears the decoded key on every exit, including the throws below; the returned
  // WifKey is built before it runs.
  struct Wipe {
    Bytes& b;
    ~Wipe() { crypto::wipe(b); }
  } wipeOnExit{payload};
  if (payload.empty() || (payload[0] != kWifMain && payload[0] != kWifTest)) {
    throw FormatError("not a WIF private key: unknown version byte");
  }
  bool compressed;
  // 33 bytes is version plus key; a 34th byte must be 0x01 and marks a compressed public key.
  if (payload.size() == 33) {
    compressed = false;
  } else if (payload.size() == 34 && payload[33] == 0x01) {
    compressed = true;
  } else {
    throw FormatError("not a WIF private key: wrong length or compression flag");
  }
  ByteView scalar(payload.data() + 1, 32);
  if (!crypto::isValidScalar(scalar)) throw FormatError("WIF private key outside 1..n-1");
  return WifKey{PrivateKey::fromBytes(scalar), payload[0] == kWifMain ? Network::mainnet : Network::testnet,
                compressed};
}

Address Address::p2pkh(const Hash160& publicKeyHash, Network network) {
  return Address{network, AddressKind::p2pkh, publicKeyHash};
}

// The two serializations hash differently, so one key has two addresses per network; pass the flag
// that fromWif returned to get the matching one.
Address Address::fromPublicKey(const PublicKey& key, Network network, bool compressed) {
  return p2pkh(hash160(key.serialize(compressed)), network);
}

Address Address::fromString(std::string_view text) {
  Bytes payload = base58CheckDecode(text);
  // One version byte plus a 20-byte hash; this check also keeps the copy below within a.hash.
  if (payload.size() != 21) throw FormatError("not an address: payload of " + std::to_string(payload.size()) + " bytes");
  Address a;
  switch (payload[0]) {
    case kP2pkhMain: a.network = Network::mainnet; a.kind = AddressKind::p2pkh; break;
    case kP2shMain: a.network = Network::mainnet; a.kind = AddressKind::p2sh; break;
    case kP2pkhTest: a.network = Network::testnet; a.kind = AddressKind::p2pkh; break;
    case kP2shTest: a.network = Network::testnet; a.kind = AddressKind::p2sh; break;
    default: throw FormatError("not an address: unknown version byte " + std::to_string(payload[0]));
  }
  std::copy(payload.begin() + 1, payload.end(), a.hash.begin());
  return a;
}

std::optional<Address> Address::tryFromString(std::string_view text) {
  try {
    // Only FormatError becomes nullopt; other exceptions still reach the caller.
    return fromString(text);
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

std::string Address::toString() const {
  Bytes payload;
  payload.reserve(21);
  if (kind == AddressKind::p2pkh) {
    payload.push_back(network == Network::mainnet ? kP2pkhMain : kP2pkhTest);
  } else {
    payload.push_back(network == Network::mainnet ? kP2shMain : kP2shTest);
  }
  payload.insert(payload.end(), hash.begin(), hash.end());
  return base58CheckEncode(payload);
}

Script Address::lockingScript() const {
  if (kind != AddressKind::p2pkh) throw UnsupportedError("paying to a P2SH address");
  return p2pkhLockingScript(hash);
}

std::optional<Address> addressOfScript(const Script& lockingScript, Network network) {
  auto h = p2pkhHashOf(lockingScript);
  if (!h) return std::nullopt;
  // The script does not record a network, so the caller's choice decides the version byte.
  return Address::p2pkh(*h, network);
}

Bytes signatureWithHashType(const Signature& signature, std::uint32_t hashType) {
  Bytes out = signature.toDer();
  // Only the low byte is kept: 0x141 is appended as 0x41.
  out.push_back(static_cast<std::uint8_t>(hashType & 0xFF));
  return out;
}

std::pair<Signature, std::uint8_t> parseSignatureWithHashType(ByteView bytes) {
  if (bytes.empty()) throw FormatError("empty signature");
  // The last byte is returned as the hash type without checking its value; everything before it
  // must parse as DER.
  return {Signature::fromDer(bytes.first(bytes.size() - 1)), bytes.back()};
}

}  // namespace qm::bsv
