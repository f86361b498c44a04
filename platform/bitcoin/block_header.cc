/*
 * Converts hashes and block headers between bytes, text and values. serialize and deserialize walk
 * the six fields in one shared order, and hash() digests what serialize writes, so a change of
 * layout would change every block hash.
 */
#include "platform/bitcoin/block_header.h"

#include <algorithm>

#include "platform/bitcoin/hashes.h"

namespace qm::bsv {

Hash Hash::fromBytes(ByteView bytes) {
  if (bytes.size() != 32) {
    throw ArgumentError("Invalid hash length: " + std::to_string(bytes.size()) + ", expected: 32");
  }
  Hash256 h;
  std::copy(bytes.begin(), bytes.end(), h.begin());
  return Hash(h);
}

Hash Hash::fromHex(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') text.remove_prefix(2);
  // The length is checked before padding, because 64 - size() is unsigned and would wrap for a
  // longer text. The prefix is already gone, so "0x" plus 64 digits passes.
  if (text.size() > 64) throw HashStringSizeException("Max hash string length is 64 bytes");
  std::string padded(64 - text.size(), '0');
  padded += text;
  try {
    return Hash(hashFromDisplayHex(padded));
  } catch (const FormatError&) {
    throw FormatError("Invalid hex string: " + padded);
  }
}

Bytes BlockHeader::serialize() const {
  ByteWriter w(kSize);
  w.writeU32(version);
  w.writeBytes(prevBlock.bytes());
  w.writeBytes(merkleRoot.bytes());
  w.writeU32(timestamp);
  w.writeU32(bits);
  w.writeU32(nonce);
  return w.take();
}

BlockHeader BlockHeader::deserialize(ByteView bytes) {
  if (bytes.size() < kSize) {
    throw FormatError("Insufficient data for block header: need 80, got " + std::to_string(bytes.size()));
  }
  // The reader sees just the first 80 bytes, exactly what the six reads use up.
  ByteReader r(bytes.first(kSize));
  BlockHeader h;
  h.version = r.readU32();
  h.prevBlock = Hash(r.readHash());
  h.merkleRoot = Hash(r.readHash());
  h.timestamp = r.readU32();
  h.bits = r.readU32();
  h.nonce = r.readU32();
  return h;
}

Hash BlockHeader::hash() const { return Hash(doubleSha256(serialize())); }

}  // namespace qm::bsv
