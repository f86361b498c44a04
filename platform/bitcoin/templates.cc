/*
 * Builds and recognises the standard scripts. The builders append opcodes and pushes to a fresh
 * Script, while the recognisers return the payload of a template, or nullopt when the shape
 * differs, and classify tries them in turn to name the kind. Hash templates are matched byte by
 * byte at fixed offsets; key, multisig and data scripts are split into chunks. Keys are judged by
 * length alone.
 */
#include "platform/bitcoin/templates.h"

#include <algorithm>

#include "platform/log/errors.h"

namespace qm::bsv {

const char* scriptKindName(ScriptKind kind) {
  switch (kind) {
    case ScriptKind::p2pkh: return "p2pkh";
    case ScriptKind::p2pk: return "p2pk";
    case ScriptKind::multisig: return "multisig";
    case ScriptKind::p2sh: return "p2sh";
    case ScriptKind::nullData: return "nullData";
    case ScriptKind::nonStandard: return "nonStandard";
  }
  // Reached only for a value outside the enumerators. Without a default case, a compiler can warn
  // when a new kind is missing above.
  return "nonStandard";
}

namespace {
bool isKeyPush(const ScriptChunk& c) {
  return c.isPush() && (c.data.size() == 33 || c.data.size() == 65);
}
}  // namespace

Script p2pkhLockingScript(const Hash160& publicKeyHash) {
  Script s;
  s.addOpcode(Opcode::OP_DUP).addOpcode(Opcode::OP_HASH160).addData(publicKeyHash);
  s.addOpcode(Opcode::OP_EQUALVERIFY).addOpcode(Opcode::OP_CHECKSIG);
  return s;
}

std::optional<Hash160> p2pkhHashOf(const Script& script) {
  const Bytes& b = script.bytes();
  // The size test comes first so that the indexing stays in range. The 25 bytes are two opcodes,
  // the push length 20, the hash at offsets 3 to 22 and two opcodes. The same hash pushed with
  // OP_PUSHDATA1 makes 26 bytes and is not recognised.
  if (b.size() != 25 || b[0] != op(Opcode::OP_DUP) || b[1] != op(Opcode::OP_HASH160) || b[2] != 20 ||
      b[23] != op(Opcode::OP_EQUALVERIFY) || b[24] != op(Opcode::OP_CHECKSIG)) {
    return std::nullopt;
  }
  Hash160 h;
  std::copy_n(b.begin() + 3, 20, h.begin());
  return h;
}

Script p2pkhUnlockingScript(ByteView signatureWithHashType, ByteView publicKey) {
  Script s;
  s.addData(signatureWithHashType).addData(publicKey);
  return s;
}

Script p2pkLockingScript(ByteView publicKey) {
  if (publicKey.size() != 33 && publicKey.size() != 65) {
    throw ArgumentError::value(std::to_string(publicKey.size()), "publicKey", "a public key has 33 or 65 bytes");
  }
  Script s;
  s.addData(publicKey).addOpcode(Opcode::OP_CHECKSIG);
  return s;
}

std::optional<Bytes> p2pkPublicKeyOf(const Script& script) {
  auto chunks = script.tryChunks();
  if (!chunks || chunks->size() != 2) return std::nullopt;
  if (!isKeyPush((*chunks)[0]) || (*chunks)[1].opcode != op(Opcode::OP_CHECKSIG)) return std::nullopt;
  return (*chunks)[0].data;
}

Script p2pkUnlockingScript(ByteView signatureWithHashType) {
  Script s;
  s.addData(signatureWithHashType);
  return s;
}

Script multisigLockingScript(int threshold, const std::vector<Bytes>& publicKeys) {
  const int n = static_cast<int>(publicKeys.size());
  // The count is written as a single small-integer opcode, which ends at 16. Refusing an empty
  // list here also leaves a valid range for the threshold.
  if (n < 1 || n > 16) throw ArgumentError::value(std::to_string(n), "publicKeys", "a bare multisig script holds 1 to 16 keys");
  if (threshold < 1 || threshold > n) {
    throw ArgumentError::value(std::to_string(threshold), "threshold", "must lie between 1 and the number of keys");
  }
  Script s;
  s.addOpcode(smallIntOpcode(threshold));
  for (const Bytes& key : publicKeys) {
    if (key.size() != 33 && key.size() != 65) {
      throw ArgumentError::value(std::to_string(key.size()), "publicKeys", "a public key has 33 or 65 bytes");
    }
    s.addData(key);
  }
  s.addOpcode(smallIntOpcode(n)).addOpcode(Opcode::OP_CHECKMULTISIG);
  return s;
}

std::optional<MultisigTemplate> parseMultisig(const Script& script) {
  auto chunks = script.tryChunks();
  // The smallest match, 1-of-1, has 4 chunks, so the reads from both ends below are in range.
  if (!chunks || chunks->size() < 4) return std::nullopt;
  const auto& c = *chunks;
  if (c.back().opcode != op(Opcode::OP_CHECKMULTISIG)) return std::nullopt;
  auto m = smallIntOf(c.front().opcode);
  auto n = smallIntOf(c[c.size() - 2].opcode);
  if (!m || !n || *m < 1 || *n < 1 || *m > *n) return std::nullopt;
  // The n keys plus m, n and the final opcode: 2-of-3 has 6 chunks, with the keys at 1 to 3 and n
  // at 4. This equality keeps the key loop within the chunks.
  if (c.size() != static_cast<std::size_t>(*n) + 3) return std::nullopt;
  MultisigTemplate t;
  t.threshold = *m;
  for (int i = 1; i <= *n; ++i) {
    const ScriptChunk& k = c[static_cast<std::size_t>(i)];
    if (!k.isPush() || (k.data.size() != 33 && k.data.size() != 65)) return std::nullopt;
    t.publicKeys.push_back(k.data);
  }
  return t;
}

Script multisigUnlockingScript(const std::vector<Bytes>& signaturesWithHashType) {
  Script s;
  s.addOpcode(Opcode::OP_0);
  // The order is kept as given. OP_CHECKMULTISIG walks signatures and keys in one pass, so the
  // signatures must follow the order of their keys.
  for (const Bytes& sig : signaturesWithHashType) s.addData(sig);
  return s;
}

std::optional<Hash160> p2shHashOf(const Script& script) {
  const Bytes& b = script.bytes();
  // One opcode, the push length, the hash at offsets 2 to 21 and one opcode make 23 bytes.
  if (b.size() != 23 || b[0] != op(Opcode::OP_HASH160) || b[1] != 20 || b[22] != op(Opcode::OP_EQUAL)) {
    return std::nullopt;
  }
  Hash160 h;
  std::copy_n(b.begin() + 2, 20, h.begin());
  return h;
}

Script opReturnScript(const std::vector<Bytes>& data, bool safe) {
  Script s;
  if (safe) s.addOpcode(Opcode::OP_FALSE);
  s.addOpcode(Opcode::OP_RETURN);
  for (const Bytes& d : data) s.addData(d);
  return s;
}

std::optional<std::vector<Bytes>> opReturnData(const Script& script) {
  const Bytes& b = script.bytes();
  std::size_t start;
  if (!b.empty() && b[0] == op(Opcode::OP_RETURN)) {
    start = 1;
  } else if (b.size() >= 2 && b[0] == op(Opcode::OP_FALSE) && b[1] == op(Opcode::OP_RETURN)) {
    start = 2;
  } else {
    return std::nullopt;
  }
  std::vector<Bytes> out;
  Script rest(Bytes(b.begin() + static_cast<std::ptrdiff_t>(start), b.end()));
  auto chunks = rest.tryChunks();
  if (chunks) {
    for (std::size_t i = 0; i < chunks->size(); ++i) {
      const ScriptChunk& c = (*chunks)[i];
      if (!c.isPush()) {
        // Earlier pushes stay separate items; from this opcode on, everything is one raw item,
        // later pushes included. The offset counts from the start of rest, so the tail is cut from
        // rest and not from script.
        out.emplace_back(rest.bytes().begin() + static_cast<std::ptrdiff_t>(c.offset), rest.bytes().end());
        return out;
      }
      out.push_back(c.data);
    }
  } else if (!rest.empty()) {
    // Here even well-formed leading pushes are not split out. A bare OP_RETURN adds nothing and
    // yields an empty list, which is not nullopt, so classify still reports nullData.
    out.push_back(rest.bytes());
  }
  return out;
}

// The templates do not overlap: the first three open with different opcodes, p2pk has exactly 2
// chunks and multisig at least 4. The order of the tests therefore does not affect the result.
ScriptKind classify(const Script& script) {
  if (p2pkhHashOf(script)) return ScriptKind::p2pkh;
  if (p2shHashOf(script)) return ScriptKind::p2sh;
  if (opReturnData(script)) return ScriptKind::nullData;
  if (p2pkPublicKeyOf(script)) return ScriptKind::p2pk;
  if (parseMultisig(script)) return ScriptKind::multisig;
  return ScriptKind::nonStandard;
}

}  // namespace qm::bsv
