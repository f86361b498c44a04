#pragma once

// A time-lock contract for tests, written in the shape the wallet expects of
// a HODLocker script (the fixed prefix, the owner's key hash, the height,
// then a tail), so the lock and unlock paths run end to end without the
// shipped tail. Install it with `HodlockerTestContract` for the life of a
// test.
//
// The tail checks what an unlock has to prove, with the unlocking script's
// three pushes (signature, public key, signature-hash preimage) on the stack:
// - the preimage's lock time is at least the lock height;
// - the preimage is the spending transaction's own: the tail turns its
//   double SHA-256 into an ECDSA signature with the private key 1 and the
//   nonce 1 (s = digest + Gx mod n, made low) and checks that signature
//   against the transaction with OP_CHECKSIGVERIFY, so one changed byte of
//   the preimage fails the spend;
// - the public key hashes to the owner's hash and signed the transaction.

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/opcodes.h"
#include "platform/bitcoin/script.h"
#include "wallet/model/hodlocker.h"
#include "wallet/model/hodlocker_test_override.h"

namespace qm::wallet::testing {

namespace hodlocker_contract_detail {

// The script number of a big-endian unsigned hex value.
inline bsv::Bytes scriptNumberOf(std::string_view bigEndianHex) {
  bsv::Bytes bytes = bsv::fromHex(bigEndianHex);
  std::reverse(bytes.begin(), bytes.end());
  if (!bytes.empty() && (bytes.back() & 0x80) != 0) bytes.push_back(0);
  return bytes;
}

inline constexpr std::string_view kGx = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
inline constexpr std::string_view kOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
inline constexpr std::string_view kHalfOrder = "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0";

}  // namespace hodlocker_contract_detail

// The tail described above.
inline bsv::Bytes hodlockerTestTail() {
  using bsv::Opcode;
  using namespace hodlocker_contract_detail;
  bsv::Script s;
  // Stack: sig pub preimage A B C <empty> <empty> ownerHash height.
  s.addNumber(7).addOpcode(Opcode::OP_PICK);
  s.addOpcode(Opcode::OP_SIZE).addNumber(8).addOpcode(Opcode::OP_SUB).addOpcode(Opcode::OP_SPLIT).addOpcode(Opcode::OP_NIP);
  s.addNumber(4).addOpcode(Opcode::OP_SPLIT).addOpcode(Opcode::OP_DROP).addOpcode(Opcode::OP_BIN2NUM);
  s.addOpcode(Opcode::OP_LESSTHANOREQUAL).addOpcode(Opcode::OP_VERIFY);
  s.addOpcode(Opcode::OP_TOALTSTACK);
  s.addOpcode(Opcode::OP_2DROP).addOpcode(Opcode::OP_2DROP).addOpcode(Opcode::OP_DROP);
  // The digest as a positive number (ECDSA reads it big-endian).
  s.addOpcode(Opcode::OP_HASH256);
  for (int i = 0; i < 31; ++i) s.addOpcode(Opcode::OP_1).addOpcode(Opcode::OP_SPLIT);
  for (int i = 0; i < 31; ++i) s.addOpcode(Opcode::OP_SWAP).addOpcode(Opcode::OP_CAT);
  s.addData(bsv::Bytes{0}).addOpcode(Opcode::OP_CAT).addOpcode(Opcode::OP_BIN2NUM);
  // s = digest + r (k = d = 1), low.
  s.addData(scriptNumberOf(kGx)).addOpcode(Opcode::OP_ADD);
  s.addData(scriptNumberOf(kOrder)).addOpcode(Opcode::OP_MOD);
  s.addOpcode(Opcode::OP_DUP).addData(scriptNumberOf(kHalfOrder)).addOpcode(Opcode::OP_GREATERTHAN);
  s.addOpcode(Opcode::OP_IF).addData(scriptNumberOf(kOrder)).addOpcode(Opcode::OP_SWAP).addOpcode(Opcode::OP_SUB);
  s.addOpcode(Opcode::OP_ENDIF);
  // The minimal script number reversed is the DER integer.
  s.addOpcode(Opcode::OP_0);
  for (int i = 0; i < 33; ++i) {
    s.addOpcode(Opcode::OP_OVER).addOpcode(Opcode::OP_SIZE).addOpcode(Opcode::OP_NIP).addOpcode(Opcode::OP_IF);
    s.addOpcode(Opcode::OP_SWAP).addOpcode(Opcode::OP_1).addOpcode(Opcode::OP_SPLIT);
    s.addOpcode(Opcode::OP_ROT).addOpcode(Opcode::OP_ROT).addOpcode(Opcode::OP_SWAP).addOpcode(Opcode::OP_CAT);
    s.addOpcode(Opcode::OP_ENDIF);
  }
  s.addOpcode(Opcode::OP_NIP);
  // 30 <len> 02 20 <r> 02 <slen> <s> 41
  s.addOpcode(Opcode::OP_SIZE).addOpcode(Opcode::OP_DUP).addNumber(36).addOpcode(Opcode::OP_ADD);
  s.addOpcode(Opcode::OP_1).addOpcode(Opcode::OP_NUM2BIN);
  s.addData(bsv::Bytes{0x30}).addOpcode(Opcode::OP_SWAP).addOpcode(Opcode::OP_CAT);
  bsv::Bytes rPart{0x02, 0x20};
  const bsv::Bytes r = bsv::fromHex(kGx);
  rPart.insert(rPart.end(), r.begin(), r.end());
  rPart.push_back(0x02);
  s.addData(rPart).addOpcode(Opcode::OP_CAT);
  s.addOpcode(Opcode::OP_SWAP).addOpcode(Opcode::OP_1).addOpcode(Opcode::OP_NUM2BIN).addOpcode(Opcode::OP_CAT);
  s.addOpcode(Opcode::OP_SWAP).addOpcode(Opcode::OP_CAT);
  s.addData(bsv::Bytes{0x41}).addOpcode(Opcode::OP_CAT);
  bsv::Bytes generator{0x02};
  generator.insert(generator.end(), r.begin(), r.end());
  s.addData(generator).addOpcode(Opcode::OP_CHECKSIGVERIFY);
  // The owner's key and signature.
  s.addOpcode(Opcode::OP_DUP).addOpcode(Opcode::OP_HASH160).addOpcode(Opcode::OP_FROMALTSTACK);
  s.addOpcode(Opcode::OP_EQUALVERIFY).addOpcode(Opcode::OP_CHECKSIG);
  return s.bytes();
}

// Puts the test contract in place of the shipped one while it lives.
class HodlockerTestContract {
 public:
  HodlockerTestContract() : guard_(hodlockerTestTail()) {}

 private:
  HodlockerStandardOverrideForTests guard_;
};

}  // namespace qm::wallet::testing
