/*
 * Converts transactions between their wire bytes and the in-memory form, and derives the hash, id
 * and output total from that form. The parsing entry points all go through read, and serialize
 * goes through write, so those two must keep the same field order and widths. The hash is computed
 * from a fresh serialisation on each call, so it follows any edit to the fields.
 */
#include "platform/bitcoin/transaction.h"

#include "platform/bitcoin/hashes.h"
#include "platform/log/errors.h"

namespace qm::bsv {
namespace {
// The least bytes an input and an output can take on the wire: outpoint,
// empty script length and sequence; value and empty script length.
constexpr std::size_t kMinInputSize = 32 + 4 + 1 + 4;
constexpr std::size_t kMinOutputSize = 8 + 1;
}  // namespace

Transaction Transaction::read(ByteReader& r) {
  Transaction tx;
  tx.version = r.readU32();
  // The count sizes the reserve below, so readCount is given the least size of an input, 41 bytes,
  // along with it.
  const std::size_t nIn = r.readCount(kMinInputSize, "input count");
  tx.inputs.reserve(nIn);
  for (std::size_t i = 0; i < nIn; ++i) {
    TxInput in;
    in.prevout.txid = r.readHash();
    in.prevout.index = r.readU32();
    const std::size_t len = r.readCount(1, "unlocking script length");
    in.unlockingScript = Script(r.readBytes(len));
    in.sequence = r.readU32();
    tx.inputs.push_back(std::move(in));
  }
  const std::size_t nOut = r.readCount(kMinOutputSize, "output count");
  tx.outputs.reserve(nOut);
  for (std::size_t i = 0; i < nOut; ++i) {
    TxOutput out;
    out.satoshis = r.readU64();
    const std::size_t len = r.readCount(1, "locking script length");
    out.lockingScript = Script(r.readBytes(len));
    tx.outputs.push_back(std::move(out));
  }
  tx.lockTime = r.readU32();
  return tx;
}

Transaction Transaction::parse(ByteView bytes, std::size_t offset, std::size_t* consumed) {
  ByteReader r(bytes, offset);
  Transaction tx = read(r);
  // Counted from offset, not from the start of bytes: a transaction read from 80 to 330 gives 250.
  // Bytes after it are allowed here, unlike in fromBytes, and consumed is left alone if reading
  // throws.
  if (consumed != nullptr) *consumed = r.position() - offset;
  return tx;
}

Transaction Transaction::fromBytes(ByteView bytes) {
  ByteReader r(bytes);
  Transaction tx = read(r);
  if (!r.atEnd()) r.fail(std::to_string(r.remaining()) + " bytes after the end of the transaction");
  return tx;
}

// The qualified name is needed: a plain fromHex would find this member instead of the free
// function. toHex below has the same need.
Transaction Transaction::fromHex(std::string_view hex) { return fromBytes(qm::bsv::fromHex(hex)); }

void Transaction::write(ByteWriter& w) const {
  w.writeU32(version);
  w.writeVarInt(inputs.size());
  for (const TxInput& in : inputs) {
    w.writeBytes(in.prevout.txid);
    w.writeU32(in.prevout.index);
    w.writeVarBytes(in.unlockingScript.bytes());
    w.writeU32(in.sequence);
  }
  w.writeVarInt(outputs.size());
  for (const TxOutput& out : outputs) {
    w.writeU64(out.satoshis);
    w.writeVarBytes(out.lockingScript.bytes());
  }
  w.writeU32(lockTime);
}

// Must mirror write field by field. One input and one output with empty scripts give 10 + 41 + 9 =
// 60 bytes.
std::size_t Transaction::serializedSize() const {
  std::size_t n = 4 + varIntSize(inputs.size()) + varIntSize(outputs.size()) + 4;
  for (const TxInput& in : inputs) {
    n += 36 + varIntSize(in.unlockingScript.size()) + in.unlockingScript.size() + 4;
  }
  for (const TxOutput& out : outputs) {
    n += 8 + varIntSize(out.lockingScript.size()) + out.lockingScript.size();
  }
  return n;
}

Bytes Transaction::serialize() const {
  ByteWriter w(serializedSize());
  write(w);
  return w.take();
}

std::string Transaction::toHex() const { return qm::bsv::toHex(serialize()); }

Hash256 Transaction::hash() const { return doubleSha256(serialize()); }

std::string Transaction::txid() const { return hashToDisplayHex(hash()); }

std::uint64_t Transaction::totalOutputSatoshis() const {
  std::uint64_t sum = 0;
  for (const TxOutput& out : outputs) {
    // The builtin reports a sum that does not fit, so a wrapped total is never returned. No
    // outputs give 0.
    if (__builtin_add_overflow(sum, out.satoshis, &sum)) {
      throw RangeError("output amounts overflow 64 bits");
    }
  }
  return sum;
}

}  // namespace qm::bsv
