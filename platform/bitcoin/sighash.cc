/*
 * Computes the 32-byte digest that the signature of a transaction input commits to, in one of two
 * layouts chosen by the hash type. The FORKID layout goes through one template,
 * writeForkIdPreimage, into a hasher, a stack buffer or a byte writer, so the digest and the
 * exposed preimage share a single field order. Its per-transaction hashes come from a SighashCache
 * that fills on first use and holds only a reference, so the transaction must outlive it. The
 * original layout feeds its hasher directly, without a cache, after stripping the script code.
 */
#include "platform/bitcoin/sighash.h"

#include <algorithm>
#include <array>

#include "platform/bitcoin/hashes.h"
#include "platform/crypto/hash.h"
#include "platform/log/errors.h"

namespace qm::bsv {
namespace {

void hashVarInt(crypto::Sha256Hasher& h, std::uint64_t v) {
  ByteWriter w;
  w.writeVarInt(v);
  h.update(w.bytes());
}

void hashVarBytes(crypto::Sha256Hasher& h, ByteView b) {
  hashVarInt(h, b.size());
  h.update(b);
}

// Used by both layouts, so a change here moves every digest that commits to an output.
void hashOutput(crypto::Sha256Hasher& h, const TxOutput& out) {
  h.updateLE64(out.satoshis);
  hashVarBytes(h, out.lockingScript.bytes());
}

// The FORKID path throws for a bad index where the original digest returns one(). With no inputs
// at all, index 0 already throws.
void checkInput(const Transaction& tx, std::size_t inputIndex) {
  if (inputIndex >= tx.inputs.size()) {
    throw RangeError("input index " + std::to_string(inputIndex) + " out of range: the transaction has " +
                     std::to_string(tx.inputs.size()) + " inputs");
  }
}

Hash256 one() {
  Hash256 h{};
  h[0] = 1;
  return h;
}

// The script code as the original digest serialises it: the length of the
// script less its OP_CODESEPARATORs, then the script without them. For a
// script that stops parsing this keeps the node's historic behaviour: the
// separators are counted up to the fault, and the bytes end where the parser
// gave up (after the opcode and any length bytes it read), so the written
// bytes may fall short of the length.
struct ScriptCode {
  std::size_t declaredLength;
  Bytes bytes;
};

// Walks the opcodes to tell real separators from 0xab bytes inside pushed data, and copies the
// stretches between them. For 76 ab 4c 05 aa the separator closes the segment 76; the push then
// asks for 5 bytes with 1 left, so the walk stops at pos 4. The bytes are 76 4c 05 and the
// declared length is 5 - 1 = 4.
ScriptCode legacyScriptCode(ByteView b) {
  ScriptCode out{0, {}};
  out.bytes.reserve(b.size());
  std::size_t separators = 0;
  std::size_t pos = 0;
  std::size_t segmentStart = 0;
  while (pos < b.size()) {
    const std::uint8_t code = b[pos++];
    std::size_t len = 0;
    const std::size_t lenBytes = code == 0x4c ? 1 : code == 0x4d ? 2 : code == 0x4e ? 4 : 0;
    if (code >= 0x01 && code <= 0x4b) len = code;
    // Both length tests compare with b.size() - pos, which cannot wrap because pos never passes
    // the end.
    if (b.size() - pos < lenBytes) break;
    for (std::size_t i = 0; i < lenBytes; ++i) len |= static_cast<std::size_t>(b[pos + i]) << (8 * i);
    pos += lenBytes;
    if (len > b.size() - pos) break;
    pos += len;
    if (code == op(Opcode::OP_CODESEPARATOR)) {
      ++separators;
      // A separator has no data, so pos - 1 is its own position and the copy ends just before it.
      out.bytes.insert(out.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(segmentStart),
                       b.begin() + static_cast<std::ptrdiff_t>(pos - 1));
      segmentStart = pos;
    }
  }
  // The tail after the last separator, empty when the script ends in one. After a break, pos still
  // marks where parsing stopped, so the unread data stays out.
  out.bytes.insert(out.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(segmentStart),
                   b.begin() + static_cast<std::ptrdiff_t>(pos));
  out.declaredLength = b.size() - separators;
  return out;
}

}  // namespace

SighashCache::SighashCache(const Transaction& tx) : tx_(tx) {}

// The reference points into the optional, which is not reset once filled, so it stays valid as
// long as the cache does. The fill takes no lock: threads that share a cache must synchronise
// around it. The same holds for the two methods below.
const Hash256& SighashCache::hashPrevouts() {
  if (!prevouts_) {
    crypto::Sha256Hasher h;
    for (const TxInput& in : tx_.inputs) {
      h.update(in.prevout.txid);
      h.updateLE32(in.prevout.index);
    }
    prevouts_ = h.finishDouble();
  }
  return *prevouts_;
}

const Hash256& SighashCache::hashSequence() {
  if (!sequence_) {
    crypto::Sha256Hasher h;
    for (const TxInput& in : tx_.inputs) h.updateLE32(in.sequence);
    sequence_ = h.finishDouble();
  }
  return *sequence_;
}

const Hash256& SighashCache::hashOutputs() {
  if (!outputs_) {
    crypto::Sha256Hasher h;
    for (const TxOutput& out : tx_.outputs) hashOutput(h, out);
    outputs_ = h.finishDouble();
  }
  return *outputs_;
}

namespace {

// The var-int form of `v` into `out` (room for 9 bytes); returns its size.
std::size_t writeVarIntTo(std::uint8_t* out, std::uint64_t v) {
  std::size_t n;
  if (v < 0xFD) {
    out[0] = static_cast<std::uint8_t>(v);
    return 1;
  } else if (v <= 0xFFFF) {
    out[0] = 0xFD;
    n = 2;
  } else if (v <= 0xFFFFFFFFull) {
    out[0] = 0xFE;
    n = 4;
  } else {
    out[0] = 0xFF;
    n = 8;
  }
  // Little-endian after the marker byte: 253 is not below 0xFD, so it becomes FD FD 00, three
  // bytes.
  for (std::size_t i = 0; i < n; ++i) out[1 + i] = static_cast<std::uint8_t>(v >> (8 * i));
  return 1 + n;
}

template <typename Sink>
void writeForkIdPreimage(Sink& sink, SighashCache& cache, std::size_t inputIndex, ByteView scriptCode,
                         std::uint64_t amount, std::uint32_t hashType) {
  const Transaction& tx = cache.transaction();
  // Must run before tx.inputs[inputIndex] is read and before the sink receives anything.
  checkInput(tx, inputIndex);
  // Any base other than kNone and kSingle, 0 included, is treated like kAll below. A hash type of
  // 0xC3 gives base 3 with anyoneCanPay set.
  const std::uint32_t base = hashType & sighash::kBaseMask;
  const bool anyoneCanPay = (hashType & sighash::kAnyoneCanPay) != 0;
  static const Hash256 zero{};

  // The cache is not asked for a part the hash type leaves out, so an ANYONECANPAY signature does
  // not cost a pass over every outpoint.
  const Hash256& prevouts = anyoneCanPay ? zero : cache.hashPrevouts();
  const Hash256& sequence =
      (!anyoneCanPay && base != sighash::kSingle && base != sighash::kNone) ? cache.hashSequence() : zero;
  // Declared outside the branch because outputs may still point at it when the preimage is
  // written.
  Hash256 single{};
  const Hash256* outputs = &zero;
  if (base != sighash::kSingle && base != sighash::kNone) {
    outputs = &cache.hashOutputs();
  } else if (base == sighash::kSingle && inputIndex < tx.outputs.size()) {
    // Commits to the output at the input's own index. Without one, outputs keeps pointing at the
    // zero hash, whereas the original digest returns one() in that case.
    crypto::Sha256Hasher h;
    hashOutput(h, tx.outputs[inputIndex]);
    single = h.finishDouble();
    outputs = &single;
  }

  const TxInput& in = tx.inputs[inputIndex];
  sink.updateLE32(tx.version);
  sink.update(prevouts);
  sink.update(sequence);
  sink.update(in.prevout.txid);
  sink.updateLE32(in.prevout.index);
  std::uint8_t len[9];
  sink.update(ByteView(len, writeVarIntTo(len, scriptCode.size())));
  sink.update(scriptCode);
  sink.updateLE64(amount);
  sink.updateLE32(in.sequence);
  sink.update(*outputs);
  sink.updateLE32(tx.lockTime);
  sink.updateLE32(hashType);
}

// Collects what the hasher would see in a fixed buffer on the stack, for
// preimages whose script code is short.
constexpr std::size_t kGatherUpTo = 4096;
// The writers rely on the caller's limit on the script code. At the limit of 4096 bytes the total
// is 159 + 4096 = 4255, within the 4256 bytes of the buffer; a larger kGatherUpTo must still fit
// its length prefix.
struct ArraySink {
  // Version, two hashes, outpoint, a 3-byte length, value, sequence, a hash,
  // lock time and hash type: 159 bytes around the script code.
  std::array<std::uint8_t, kGatherUpTo + 160> buffer;
  std::size_t size = 0;
  void update(ByteView b) {
    std::copy(b.begin(), b.end(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
    size += b.size();
  }
  void updateLE32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) buffer[size++] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void updateLE64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) buffer[size++] = static_cast<std::uint8_t>(v >> (8 * i));
  }
};

// Collects what the hasher would see.
struct ByteSink {
  explicit ByteSink(std::size_t reserve = 0) : w(reserve) {}
  ByteWriter w;
  void update(ByteView b) { w.writeBytes(b); }
  void updateLE32(std::uint32_t v) { w.writeU32(v); }
  void updateLE64(std::uint64_t v) { w.writeU64(v); }
};

}  // namespace

Hash256 forkIdSignatureHash(SighashCache& cache, std::size_t inputIndex, ByteView scriptCode, std::uint64_t amount,
                            std::uint32_t hashType) {
  // A usual preimage is small (about 180 bytes plus a short script code):
  // gathering it first and hashing once is cheaper than feeding the hasher
  // piecemeal. A long script code is hashed where it lies instead of being
  // copied.
  if (scriptCode.size() > kGatherUpTo) {
    crypto::Sha256Hasher h;
    writeForkIdPreimage(h, cache, inputIndex, scriptCode, amount, hashType);
    return h.finishDouble();
  }
  // The buffer starts uninitialised, so only its first size bytes may be read.
  ArraySink sink;
  writeForkIdPreimage(sink, cache, inputIndex, scriptCode, amount, hashType);
  return doubleSha256(ByteView(sink.buffer.data(), sink.size));
}

Hash256 forkIdSignatureHash(SighashCache& cache, std::size_t inputIndex, const Script& scriptCode,
                            std::uint64_t amount, std::uint32_t hashType) {
  return forkIdSignatureHash(cache, inputIndex, ByteView(scriptCode.bytes()), amount, hashType);
}

Hash256 forkIdSignatureHash(const Transaction& tx, std::size_t inputIndex, const Script& scriptCode,
                            std::uint64_t amount, std::uint32_t hashType) {
  // This cache lives for one call, so signing many inputs through this overload repeats the shared
  // hashes each time.
  SighashCache cache(tx);
  return forkIdSignatureHash(cache, inputIndex, scriptCode, amount, hashType);
}

Bytes forkIdPreimage(SighashCache& cache, std::size_t inputIndex, const Script& scriptCode, std::uint64_t amount,
                     std::uint32_t hashType) {
  ByteSink sink;
  writeForkIdPreimage(sink, cache, inputIndex, ByteView(scriptCode.bytes()), amount, hashType);
  return sink.w.take();
}

Hash256 legacySignatureHash(const Transaction& tx, std::size_t inputIndex, const Script& scriptCode,
                            std::uint32_t hashType) {
  return legacySignatureHash(tx, inputIndex, ByteView(scriptCode.bytes()), hashType);
}

Hash256 legacySignatureHash(const Transaction& tx, std::size_t inputIndex, ByteView scriptCode,
                            std::uint32_t hashType) {
  if (inputIndex >= tx.inputs.size()) return one();
  const std::uint32_t base = hashType & sighash::kBaseMask;
  const bool anyoneCanPay = (hashType & sighash::kAnyoneCanPay) != 0;
  const bool none = base == sighash::kNone;
  const bool single = base == sighash::kSingle;
  // Besides keeping the quirk, this guarantees that tx.outputs[inputIndex] exists when the output
  // loop reaches it.
  if (single && inputIndex >= tx.outputs.size()) return one();

  const ScriptCode code = legacyScriptCode(scriptCode);
  crypto::Sha256Hasher h;
  h.updateLE32(tx.version);
  const std::size_t nIn = anyoneCanPay ? 1 : tx.inputs.size();
  hashVarInt(h, nIn);
  for (std::size_t k = 0; k < nIn; ++k) {
    // With anyoneCanPay the loop runs once and writes the signed input alone, whatever its index.
    const std::size_t i = anyoneCanPay ? inputIndex : k;
    const TxInput& in = tx.inputs[i];
    h.update(in.prevout.txid);
    h.updateLE32(in.prevout.index);
    if (i == inputIndex) {
      hashVarInt(h, code.declaredLength);
      h.update(code.bytes);
    } else {
      hashVarInt(h, 0);
    }
    // Under none and single the other inputs' sequences are written as 0, so changing them does
    // not break this signature.
    h.updateLE32(i != inputIndex && (single || none) ? 0 : in.sequence);
  }
  // For single with input 2 the count is 3: two null outputs, then output 2. Later outputs are not
  // committed to.
  const std::size_t nOut = none ? 0 : single ? inputIndex + 1 : tx.outputs.size();
  hashVarInt(h, nOut);
  for (std::size_t i = 0; i < nOut; ++i) {
    if (single && i != inputIndex) {
      h.updateLE64(0xFFFFFFFFFFFFFFFFull);  // the null output: value -1, empty script
      hashVarInt(h, 0);
    } else {
      hashOutput(h, tx.outputs[i]);
    }
  }
  h.updateLE32(tx.lockTime);
  h.updateLE32(hashType);
  return h.finishDouble();
}

Hash256 signatureHash(const Transaction& tx, std::size_t inputIndex, const Script& scriptCode, std::uint64_t amount,
                      std::uint32_t hashType, bool forkIdEnabled) {
  // 0x41 takes the FORKID form; 0x61 and 0x01 take the original one, which ignores amount.
  if (forkIdEnabled && (hashType & sighash::kForkId) != 0 && (hashType & sighash::kChronicle) == 0) {
    return forkIdSignatureHash(tx, inputIndex, scriptCode, amount, hashType);
  }
  return legacySignatureHash(tx, inputIndex, scriptCode, hashType);
}

}  // namespace qm::bsv
