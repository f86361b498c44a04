/*
 * Rewrites a raw transaction so that each input also carries the amount and locking script it
 * spends, copied out of the parents' raw bytes. encode first parses the whole transaction, then
 * walks the inputs with a reader and a writer side by side, and for each one finds the parent by
 * txid, checks its hash and has outputOf pick the output. A fault in the transaction throws, while
 * a problem with a parent gives none. spentTxids tells a caller which parents encode will look up.
 */
#include "wallet/model/extended_format.h"

#include "platform/bitcoin/merkle.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "wallet/model/beef.h"

namespace qm::wallet {
namespace {

constexpr std::uint8_t kMarker[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0xEF};
// Outpoint, an empty script's length and the sequence number.
constexpr std::size_t kMinInputSize = 32 + 4 + 1 + 4;
// An input takes at least 41 bytes and an output at least 9; readCount gets these sizes so that a
// count the remaining bytes could not hold is refused.
constexpr std::size_t kMinOutputSize = 8 + 1;

// Both fields are views into the parent's bytes and may be used only while those bytes live.
struct SpentOutput {
  bsv::ByteView amount;  // 8 bytes, little-endian
  bsv::ByteView lockingScript;
};

// The output `index` of a parent, or none when the parent is too short or
// has fewer outputs.
std::optional<SpentOutput> outputOf(bsv::ByteView parent, std::uint32_t index) {
  try {
    bsv::ByteReader r(parent);
    (void)r.readU32();
    const std::size_t inputs = r.readCount(kMinInputSize, "input count", false);
    for (std::size_t i = 0; i < inputs; ++i) {
      (void)r.readView(36);
      (void)r.readView(r.readCount(1, "unlocking script length", false));
      (void)r.readU32();
    }
    const std::size_t outputs = r.readCount(kMinOutputSize, "output count", false);
    if (index >= outputs) return std::nullopt;
    // Scripts vary in length, so the outputs before `index` must be read through to find where the
    // wanted one starts.
    for (std::size_t i = 0; i < index; ++i) {
      (void)r.readView(8);
      (void)r.readView(r.readCount(1, "locking script length", false));
    }
    SpentOutput out;
    out.amount = r.readView(8);
    out.lockingScript = r.readView(r.readCount(1, "locking script length", false));
    return out;
  } catch (const FormatError&) {
    // A parent that ends early is reported as none, like a missing one, and does not throw.
    return std::nullopt;
  }
}

}  // namespace

std::optional<bsv::Bytes> ExtendedFormat::encode(bsv::ByteView rawTransaction,
                                                 const std::map<std::string, bsv::Bytes>& parents) {
  // The conversion copies what follows the inputs unread: only a
  // transaction that reads whole, to its last byte, gives a well-formed
  // result.
  std::size_t consumed = 0;
  try {
    (void)bsv::Transaction::parse(rawTransaction, 0, &consumed);
  } catch (const std::exception& e) {
    throw BEEFException("Malformed transaction: " + errorText(e));
  }
  if (consumed != rawTransaction.size()) {
    throw BEEFException("Invalid transaction: " + std::to_string(rawTransaction.size() - consumed) +
                        " trailing byte(s) after its lock time");
  }
  bsv::ByteReader r(rawTransaction);
  bsv::ByteWriter w(rawTransaction.size() + 6 + 64);
  w.writeBytes(r.readView(4));
  w.writeBytes(kMarker);
  const std::size_t inputs = r.readCount(kMinInputSize, "input count", false);
  w.writeVarInt(inputs);
  // Parents already hashed and found to match their key.
  std::map<std::string, bool> checked;
  for (std::size_t i = 0; i < inputs; ++i) {
    const bsv::Hash256 prevTxid = r.readHash();
    const std::uint32_t prevIndex = r.readU32();
    const bsv::ByteView unlocking = r.readView(r.readCount(1, "unlocking script length", false));
    const std::uint32_t sequence = r.readU32();

    const std::string key = bsv::hashToDisplayHex(prevTxid);
    auto parent = parents.find(key);
    if (parent == parents.end()) return std::nullopt;
    // Several inputs may spend the same parent; this entry keeps the verdict, so each parent is
    // hashed once.
    auto [known, fresh] = checked.try_emplace(key, false);
    if (fresh) known->second = bsv::toHex(bsv::merkle::txidDisplayBytes(parent->second)) == key;
    if (!known->second) return std::nullopt;
    const std::optional<SpentOutput> spent = outputOf(parent->second, prevIndex);
    if (!spent) return std::nullopt;

    w.writeBytes(prevTxid);
    w.writeU32(prevIndex);
    w.writeVarBytes(unlocking);
    w.writeU32(sequence);
    // The amount is already 8 little-endian bytes and goes in unconverted.
    w.writeBytes(spent->amount);
    w.writeVarBytes(spent->lockingScript);
  }
  // What is left is the output count, the outputs and the lock time, which are alike in both
  // formats.
  w.writeBytes(r.readView(r.remaining()));
  return w.take();
}

std::vector<std::string> ExtendedFormat::spentTxids(bsv::ByteView rawTransaction) {
  // Reading stops after the last input, so the outputs and the lock time are not checked here.
  bsv::ByteReader r(rawTransaction);
  (void)r.readU32();
  const std::size_t inputs = r.readCount(kMinInputSize, "input count", false);
  std::vector<std::string> txids;
  txids.reserve(inputs);
  for (std::size_t i = 0; i < inputs; ++i) {
    txids.push_back(bsv::hashToDisplayHex(r.readHash()));
    (void)r.readU32();
    (void)r.readView(r.readCount(1, "unlocking script length", false));
    (void)r.readU32();
  }
  return txids;
}

}  // namespace qm::wallet
