#pragma once

// `TransactionSize`: the serialised size of a transaction before it is
// signed, from the locking scripts of the coins it spends and the lengths of
// its output scripts, assuming the unlocking scripts the wallet writes (see
// script_unlockers.h). Fees are the fee rate applied to this size.
//
//   version and lock time        8
//   input and output counts      a var-int each
//   an input                     36 outpoint + 4 sequence + var-int(u) + u
//   an output of an L-byte script 8 value + var-int(L) + L
//   u for bare multisig          73 per signature + 1 (the leading OP_0)
//   u for P2PK                   73 (one signature push)
//   u for P2PKH                  107 (a signature push and a 33-byte key push)
//
// 73 is a push byte and the longest DER signature with its sighash byte.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::wallet {

class TransactionSize {
 public:
  TransactionSize() = delete;

  // The estimated size of the whole transaction. ArgumentError as
  // `unlockingScript` for an input the wallet cannot unlock.
  static std::int64_t of(const std::vector<std::string>& inputLockingScripts,
                         const std::vector<std::int64_t>& outputScriptLengths);
  static std::int64_t input(std::string_view lockingScriptHex);
  static std::int64_t output(std::int64_t scriptLength);
  // The size of the unlocking script the wallet writes for the locking
  // script. ArgumentError on "lockingScriptHex" ("not a P2PKH, P2PK or bare
  // multisig script: the wallet writes no unlocking script for it", the hex
  // as value) for any other script.
  static std::int64_t unlockingScript(std::string_view lockingScriptHex);
};

}  // namespace qm::wallet
