// The script interpreter on hostile scripts: any unlocking and locking script
// under any known flags ends in a ScriptError (never an exception, a crash or
// an unbounded run), within the work and memory bounds it is given.
//
// Input: flags (4 bytes), the spending transaction's version, lock time and
// input sequence (4 bytes each), the unlocking script's length (2 bytes), the
// unlocking script, then the locking script. All little-endian.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/bitcoin/interpreter.h"
#include "platform/bitcoin/transaction.h"
#include "testing/fuzz_check.h"

namespace {

using namespace qm::bsv;

constexpr ScriptFlags kKnownFlags =
    verify::kP2sh | verify::kStrictEnc | verify::kDerSig | verify::kLowS | verify::kNullDummy |
    verify::kSigPushOnly | verify::kMinimalData | verify::kDiscourageUpgradableNops | verify::kCleanStack |
    verify::kCheckLockTimeVerify | verify::kCheckSequenceVerify | verify::kMinimalIf | verify::kNullFail |
    verify::kCompressedPubkeyType | verify::kSighashForkId | verify::kGenesis | verify::kUtxoAfterGenesis |
    verify::kUtxoAfterChronicle;

// Bounds far below the node's, so that a run stays in milliseconds: a script
// that escapes them (work not counted, memory not charged) shows as a time-out
// or a memory blow-up of the fuzzer.
constexpr ScriptLimits kLimits{
    .maxStackMemory = 8'000'000,
    .maxNumberSize = 100'000,
    .workBudget = 20'000'000,
};

std::uint32_t readU32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHeader = 18;
  if (size < kHeader) return 0;
  const ScriptFlags flags = readU32(data) & kKnownFlags;

  Transaction tx;
  tx.version = readU32(data + 4);
  tx.lockTime = readU32(data + 8);
  TxInput input;
  input.prevout.index = 0;
  input.sequence = readU32(data + 12);
  tx.inputs.push_back(input);
  tx.outputs.push_back(TxOutput{1000, Script(Bytes{0x51})});

  std::size_t unlockingSize = std::size_t{data[16]} | std::size_t{data[17]} << 8;
  const std::size_t rest = size - kHeader;
  if (unlockingSize > rest) unlockingSize = rest;
  const Script unlocking(Bytes(data + kHeader, data + kHeader + unlockingSize));
  const Script locking(Bytes(data + kHeader + unlockingSize, data + size));

  const TransactionSignatureChecker checker(tx, 0, 100'000);
  const ScriptError error = verifyScript(unlocking, locking, flags, checker, kLimits);
  QM_FUZZ_CHECK(!scriptErrorName(error).empty());
  QM_FUZZ_CHECK(scriptErrorFromName(scriptErrorName(error)) == error);

  // Each script on its own, as the wallet evaluates a template.
  ScriptStack stack;
  (void)evalScript(stack, locking.bytes(), flags, SignatureChecker(), kLimits);
  return 0;
}
