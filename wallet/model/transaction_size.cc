/*
 * Adds up a transaction's size from fixed fields, var-int counts and predicted script lengths.
 * `of` sums `input` and `output` over its lists, and `input` asks `unlockingScript`, which tries
 * bare multisig, P2PK and P2PKH in turn. A script that fits none throws out through `input` and
 * `of`, so no partial sum is returned.
 */
#include "wallet/model/transaction_size.h"

#include "platform/bitcoin/bytes.h"
#include "platform/log/errors.h"
#include "wallet/model/output_ownership.h"

namespace qm::wallet {

namespace {

std::int64_t varint(std::int64_t n) {
  return static_cast<std::int64_t>(bsv::varIntSize(static_cast<std::uint64_t>(n)));
}

constexpr std::int64_t kSignaturePush = 73;
constexpr std::int64_t kP2pkhUnlock = 107;

}  // namespace

std::int64_t TransactionSize::of(const std::vector<std::string>& inputLockingScripts,
                                 const std::vector<std::int64_t>& outputScriptLengths) {
  std::int64_t size = 8 + varint(static_cast<std::int64_t>(inputLockingScripts.size())) +
                      varint(static_cast<std::int64_t>(outputScriptLengths.size()));
  for (const std::string& script : inputLockingScripts) size += input(script);
  for (std::int64_t length : outputScriptLengths) size += output(length);
  return size;
}

std::int64_t TransactionSize::input(std::string_view lockingScriptHex) {
  const std::int64_t u = unlockingScript(lockingScriptHex);
  // The length prefix grows with the script: 147 bytes take 1 byte, 293 take 3.
  return 40 + varint(u) + u;
}

std::int64_t TransactionSize::output(std::int64_t scriptLength) { return 8 + varint(scriptLength) + scriptLength; }

std::int64_t TransactionSize::unlockingScript(std::string_view lockingScriptHex) {
  if (auto multisig = BareMultisigScript::parseHex(lockingScriptHex)) {
    // Only the threshold counts, not the number of keys: 2-of-3 gives 73 * 2 + 1 = 147.
    return kSignaturePush * multisig->threshold() + 1;
  }
  if (p2pkPublicKeyHex(lockingScriptHex)) return kSignaturePush;
  if (isP2pkhScript(lockingScriptHex)) return kP2pkhUnlock;
  throw ArgumentError::value(std::string(lockingScriptHex), "lockingScriptHex",
                             "not a P2PKH, P2PK or bare multisig script: the wallet writes no unlocking script for it");
}

}  // namespace qm::wallet
