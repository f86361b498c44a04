#pragma once

// The script interpreter: runs an unlocking script and a locking script on one
// stack and decides whether the pair is a correct spend.
//
// The rules are those of Bitcoin SV for outputs created after the Genesis
// upgrade (kUtxoAfterGenesis): the restored opcodes, numbers of any size up
// to 750,000 bytes, no stack, element or operation count limits other than a
// memory bound, OP_RETURN ending a script successfully, no P2SH. Without that
// flag the older limits apply (4-byte numbers, 520-byte elements, 1,000 stack
// items, 500 operations, 10,000-byte scripts, P2SH under verify::kP2sh).
//
// Every script runs under a work budget as well, so a hostile script (huge
// numbers multiplied again and again, hashing of large elements in a loop)
// ends with kWorkLimit instead of holding the caller for minutes.
//
// Nothing here throws for a bad script: every failure is a ScriptError.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/script.h"
#include "platform/bitcoin/sighash.h"
#include "platform/bitcoin/transaction.h"

namespace qm::bsv {

enum class ScriptError {
  kOk,
  kUnknownError,
  kEvalFalse,
  kOpReturn,
  // Limits.
  kScriptSize,
  kPushSize,
  kOpCount,
  kStackSize,
  kSigCount,
  kPubkeyCount,
  kWorkLimit,
  // Operands.
  kOperandSize,
  kInvalidNumberRange,
  kImpossibleEncoding,
  kSplitRange,
  kScriptNumOverflow,
  kScriptNumMinEncode,
  kDivByZero,
  kModByZero,
  // Failed VERIFY forms.
  kVerify,
  kEqualVerify,
  kCheckMultisigVerify,
  kCheckSigVerify,
  kNumEqualVerify,
  // Structure.
  kBadOpcode,
  kDisabledOpcode,
  kInvalidStackOperation,
  kInvalidAltstackOperation,
  kUnbalancedConditional,
  // Lock times.
  kNegativeLocktime,
  kUnsatisfiedLocktime,
  // Encodings and policy rules.
  kSigHashType,
  kSigDer,
  kMinimalData,
  kSigPushOnly,
  kSigHighS,
  kSigNullDummy,
  kPubkeyType,
  kCleanStack,
  kMinimalIf,
  kNullFail,
  kDiscourageUpgradableNops,
  kNonCompressedPubkey,
  kIllegalForkId,
  kMustUseForkId,
};

// The short upper-case name of an error ("OK", "EVAL_FALSE", "BAD_OPCODE", ...).
std::string_view scriptErrorName(ScriptError error);
// The error of a short name; nullopt for an unknown name.
std::optional<ScriptError> scriptErrorFromName(std::string_view name);
// A sentence for people ("Script evaluated without error but finished with a
// false/empty top stack element").
std::string_view scriptErrorText(ScriptError error);

using ScriptFlags = std::uint32_t;

namespace verify {
inline constexpr ScriptFlags kNone = 0;
// Evaluate P2SH redeem scripts (outputs from before Genesis only).
inline constexpr ScriptFlags kP2sh = 1u << 0;
// Signatures in strict DER with a defined hash type, public keys 33 or 65 bytes.
inline constexpr ScriptFlags kStrictEnc = 1u << 1;
inline constexpr ScriptFlags kDerSig = 1u << 2;
inline constexpr ScriptFlags kLowS = 1u << 3;
// The extra element that CHECKMULTISIG consumes must be empty.
inline constexpr ScriptFlags kNullDummy = 1u << 4;
// The unlocking script holds pushes only.
inline constexpr ScriptFlags kSigPushOnly = 1u << 5;
// Pushes and numbers in their shortest form.
inline constexpr ScriptFlags kMinimalData = 1u << 6;
inline constexpr ScriptFlags kDiscourageUpgradableNops = 1u << 7;
// Exactly one element left at the end.
inline constexpr ScriptFlags kCleanStack = 1u << 8;
inline constexpr ScriptFlags kCheckLockTimeVerify = 1u << 9;
inline constexpr ScriptFlags kCheckSequenceVerify = 1u << 10;
// The argument of IF / NOTIF is empty or exactly 0x01.
inline constexpr ScriptFlags kMinimalIf = 1u << 13;
// A failed signature check needs an empty signature.
inline constexpr ScriptFlags kNullFail = 1u << 14;
inline constexpr ScriptFlags kCompressedPubkeyType = 1u << 15;
// Signatures carry SIGHASH_FORKID and use its digest (implies kStrictEnc).
inline constexpr ScriptFlags kSighashForkId = 1u << 16;
// The Genesis rules are active for the block.
inline constexpr ScriptFlags kGenesis = 1u << 18;
// The spent output was created after Genesis: its rules apply.
inline constexpr ScriptFlags kUtxoAfterGenesis = 1u << 19;
// The spent output was created after Chronicle: OP_VER, OP_VERIF,
// OP_VERNOTIF, OP_SUBSTR, OP_LEFT, OP_RIGHT, OP_LSHIFTNUM, OP_RSHIFTNUM,
// OP_2MUL and OP_2DIV work.
inline constexpr ScriptFlags kUtxoAfterChronicle = 1u << 20;

// What the wallet checks a spend with: FORKID signatures (strict encodings)
// under the rules for outputs created after Genesis.
inline constexpr ScriptFlags kSpendFlags = kSighashForkId | kUtxoAfterGenesis;
}  // namespace verify

// The flag of a name ("P2SH", "STRICTENC", "UTXO_AFTER_GENESIS", "NONE" for
// none); nullopt for a name that this interpreter does not know.
std::optional<ScriptFlags> scriptFlagFromName(std::string_view name);

// What the interpreter needs from the spending transaction. The default
// answers no to every check, for scripts evaluated on their own.
class SignatureChecker {
 public:
  virtual ~SignatureChecker() = default;
  // `signature` ends with its hash-type byte; `scriptCode` is the script from
  // the last executed OP_CODESEPARATOR on.
  virtual bool checkSignature(ByteView signature, ByteView publicKey, ByteView scriptCode, ScriptFlags flags) const;
  virtual bool checkLockTime(std::int64_t lockTime) const;
  virtual bool checkSequence(std::int64_t sequence) const;
  // The spending transaction's version (for OP_VER and OP_VERIF).
  virtual std::uint32_t transactionVersion() const { return 0; }
};

// Checks against input `inputIndex` of `tx` spending `amount` satoshis. The
// transaction must outlive the checker and stay unchanged while it is used.
class TransactionSignatureChecker : public SignatureChecker {
 public:
  TransactionSignatureChecker(const Transaction& tx, std::size_t inputIndex, std::uint64_t amount);
  // With the FORKID parts of a cache made for `tx` (which must outlive the
  // checker), shared by the checks of every input of one transaction.
  TransactionSignatureChecker(SighashCache& cache, std::size_t inputIndex, std::uint64_t amount);
  TransactionSignatureChecker(const TransactionSignatureChecker&) = delete;
  TransactionSignatureChecker& operator=(const TransactionSignatureChecker&) = delete;

  bool checkSignature(ByteView signature, ByteView publicKey, ByteView scriptCode, ScriptFlags flags) const override;
  bool checkLockTime(std::int64_t lockTime) const override;
  bool checkSequence(std::int64_t sequence) const override;
  std::uint32_t transactionVersion() const override { return tx_.version; }

 private:
  const Transaction& tx_;
  std::size_t inputIndex_;
  std::uint64_t amount_;
  void requireInput() const;

  std::optional<SighashCache> ownCache_;
  SighashCache* cache_;
};

using ScriptStack = std::vector<Bytes>;

// The bounds of one verification under the Genesis rules (the older rules
// have fixed limits of their own). The defaults are the node's: 750,000-byte
// numbers and 100 MB of stack, each element counting 32 bytes more than it
// holds. The work budget is in rough byte-operations (copying a byte costs 1,
// hashing it 4, a 64-bit limb product of a multiplication 1 and of a division
// 4, a signature check 50,000); at the default a verification stops within
// about a second of work.
struct ScriptLimits {
  std::size_t maxStackMemory = 100'000'000;
  std::size_t maxNumberSize = 750'000;
  std::uint64_t workBudget = 2'000'000'000;
};

// Runs one script on `stack`. On failure the stack holds whatever the script
// had left when it stopped.
ScriptError evalScript(ScriptStack& stack, ByteView script, ScriptFlags flags, const SignatureChecker& checker,
                       const ScriptLimits& limits = {});

// Runs the unlocking script, then the locking script on the stack it leaves
// (and the P2SH redeem script where that applies), and checks the outcome.
ScriptError verifyScript(const Script& unlockingScript, const Script& lockingScript, ScriptFlags flags,
                         const SignatureChecker& checker, const ScriptLimits& limits = {});

// Whether input `inputIndex` of `tx` correctly spends `previousOutput`, by
// default under the wallet's rules (verify::kSpendFlags). RangeError for an
// input index out of range.
ScriptError verifySpend(const Transaction& tx, std::size_t inputIndex, const TxOutput& previousOutput,
                        ScriptFlags flags = verify::kSpendFlags);
// The same for the cache's transaction, with the cache's FORKID parts: the
// checks of every input of a transaction stay linear in its inputs.
ScriptError verifySpend(SighashCache& cache, std::size_t inputIndex, const TxOutput& previousOutput,
                        ScriptFlags flags = verify::kSpendFlags);

}  // namespace qm::bsv
