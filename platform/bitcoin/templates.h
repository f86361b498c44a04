#pragma once

// The standard script templates: P2PKH, P2PK, bare multisig, P2SH (read
// only) and OP_RETURN data, with recognisers and builders.

#include <optional>
#include <vector>

#include "platform/bitcoin/script.h"

namespace qm::bsv {

enum class ScriptKind { p2pkh, p2pk, multisig, p2sh, nullData, nonStandard };
const char* scriptKindName(ScriptKind kind);

// OP_DUP OP_HASH160 <20> OP_EQUALVERIFY OP_CHECKSIG
Script p2pkhLockingScript(const Hash160& publicKeyHash);
std::optional<Hash160> p2pkhHashOf(const Script& script);
// <sig+sighash byte> <public key>
Script p2pkhUnlockingScript(ByteView signatureWithHashType, ByteView publicKey);

// <33 or 65 bytes> OP_CHECKSIG
Script p2pkLockingScript(ByteView publicKey);
std::optional<Bytes> p2pkPublicKeyOf(const Script& script);
Script p2pkUnlockingScript(ByteView signatureWithHashType);

// OP_m <keys...> OP_n OP_CHECKMULTISIG with 1 <= m <= n <= 16, each key a
// push of 33 or 65 bytes.
struct MultisigTemplate {
  int threshold = 0;
  std::vector<Bytes> publicKeys;
};
Script multisigLockingScript(int threshold, const std::vector<Bytes>& publicKeys);
std::optional<MultisigTemplate> parseMultisig(const Script& script);
// OP_0 <sig>... (the OP_0 feeds the extra item OP_CHECKMULTISIG pops).
Script multisigUnlockingScript(const std::vector<Bytes>& signaturesWithHashType);

// OP_HASH160 <20> OP_EQUAL (recognised only; the wallet never writes it).
std::optional<Hash160> p2shHashOf(const Script& script);

// OP_FALSE OP_RETURN <data>... (unspendable), or OP_RETURN <data>... when
// `safe` is false.
Script opReturnScript(const std::vector<Bytes>& data, bool safe = true);
// For a script that begins OP_RETURN or OP_FALSE OP_RETURN: the pushes after
// it. Whatever follows that is not a push, or does not parse, comes back as
// one item of raw bytes. Nothing for any other script.
std::optional<std::vector<Bytes>> opReturnData(const Script& script);

ScriptKind classify(const Script& script);

}  // namespace qm::bsv
