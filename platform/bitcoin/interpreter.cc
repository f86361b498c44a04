/*
 * Runs Bitcoin scripts and decides whether an unlocking script satisfies a locking script.
 * verifyScript runs both, and a P2SH redeem script where that applies, against one shared Budget;
 * evalWithBudget builds a fresh Machine for each, so branch state, the alt stack and the code
 * separator do not carry over. Inside a Machine a broken rule throws Failure, which evalWithBudget
 * turns into a ScriptError. Signatures and lock times are put to a SignatureChecker, which knows
 * the transaction. The flags choose the rule set: before Genesis, after it, or after Chronicle.
 */
#include "platform/bitcoin/interpreter.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/bitcoin/hashes.h"
#include "platform/bitcoin/script_num.h"
#include "platform/crypto/ec_keys.h"
#include "platform/crypto/ecdsa.h"
#include "platform/crypto/hash.h"
#include "platform/log/errors.h"

namespace qm::bsv {
namespace {

// ---- error names ----

struct ErrorInfo {
  ScriptError error;
  std::string_view name;
  std::string_view text;
};

// One row per error, searched by scriptErrorName, scriptErrorText and, the other way,
// scriptErrorFromName. The first match wins, so a name has to stay unique; an error without a row
// reads as UNKNOWN_ERROR.
constexpr std::array kErrors = {
    ErrorInfo{ScriptError::kOk, "OK", "No error"},
    ErrorInfo{ScriptError::kUnknownError, "UNKNOWN_ERROR", "Unknown error"},
    ErrorInfo{ScriptError::kEvalFalse, "EVAL_FALSE",
              "Script evaluated without error but finished with a false/empty top stack element"},
    ErrorInfo{ScriptError::kOpReturn, "OP_RETURN", "OP_RETURN was encountered"},
    ErrorInfo{ScriptError::kScriptSize, "SCRIPT_SIZE", "Script is too big"},
    ErrorInfo{ScriptError::kPushSize, "PUSH_SIZE", "Push value size limit exceeded"},
    ErrorInfo{ScriptError::kOpCount, "OP_COUNT", "Operation limit exceeded"},
    ErrorInfo{ScriptError::kStackSize, "STACK_SIZE", "Stack size limit exceeded"},
    ErrorInfo{ScriptError::kSigCount, "SIG_COUNT", "Signature count negative or greater than pubkey count"},
    ErrorInfo{ScriptError::kPubkeyCount, "PUBKEY_COUNT", "Pubkey count negative or limit exceeded"},
    ErrorInfo{ScriptError::kWorkLimit, "WORK_LIMIT", "Script needs more work than the verifier allows"},
    ErrorInfo{ScriptError::kOperandSize, "OPERAND_SIZE", "Invalid operand size"},
    ErrorInfo{ScriptError::kInvalidNumberRange, "INVALID_NUMBER_RANGE", "Given operand is not a number within the valid range"},
    ErrorInfo{ScriptError::kImpossibleEncoding, "IMPOSSIBLE_ENCODING", "The requested encoding is impossible to satisfy"},
    ErrorInfo{ScriptError::kSplitRange, "SPLIT_RANGE", "Invalid OP_SPLIT range"},
    ErrorInfo{ScriptError::kScriptNumOverflow, "SCRIPTNUM_OVERFLOW", "Script number overflow"},
    ErrorInfo{ScriptError::kScriptNumMinEncode, "SCRIPTNUM_MINENCODE", "Non-minimally encoded script number"},
    ErrorInfo{ScriptError::kDivByZero, "DIV_BY_ZERO", "Division by zero error"},
    ErrorInfo{ScriptError::kModByZero, "MOD_BY_ZERO", "Modulo by zero error"},
    ErrorInfo{ScriptError::kVerify, "VERIFY", "Script failed an OP_VERIFY operation"},
    ErrorInfo{ScriptError::kEqualVerify, "EQUALVERIFY", "Script failed an OP_EQUALVERIFY operation"},
    ErrorInfo{ScriptError::kCheckMultisigVerify, "CHECKMULTISIGVERIFY", "Script failed an OP_CHECKMULTISIGVERIFY operation"},
    ErrorInfo{ScriptError::kCheckSigVerify, "CHECKSIGVERIFY", "Script failed an OP_CHECKSIGVERIFY operation"},
    ErrorInfo{ScriptError::kNumEqualVerify, "NUMEQUALVERIFY", "Script failed an OP_NUMEQUALVERIFY operation"},
    ErrorInfo{ScriptError::kBadOpcode, "BAD_OPCODE", "Opcode missing or not understood"},
    ErrorInfo{ScriptError::kDisabledOpcode, "DISABLED_OPCODE", "Attempted to use a disabled opcode"},
    ErrorInfo{ScriptError::kInvalidStackOperation, "INVALID_STACK_OPERATION", "Operation not valid with the current stack size"},
    ErrorInfo{ScriptError::kInvalidAltstackOperation, "INVALID_ALTSTACK_OPERATION",
              "Operation not valid with the current altstack size"},
    ErrorInfo{ScriptError::kUnbalancedConditional, "UNBALANCED_CONDITIONAL", "Invalid OP_IF construction"},
    ErrorInfo{ScriptError::kNegativeLocktime, "NEGATIVE_LOCKTIME", "Negative locktime"},
    ErrorInfo{ScriptError::kUnsatisfiedLocktime, "UNSATISFIED_LOCKTIME", "Locktime requirement not satisfied"},
    ErrorInfo{ScriptError::kSigHashType, "SIG_HASHTYPE", "Signature hash type missing or not understood"},
    ErrorInfo{ScriptError::kSigDer, "SIG_DER", "Non-canonical DER signature"},
    ErrorInfo{ScriptError::kMinimalData, "MINIMALDATA", "Data push larger than necessary"},
    ErrorInfo{ScriptError::kSigPushOnly, "SIG_PUSHONLY", "Only push operators allowed in signatures"},
    ErrorInfo{ScriptError::kSigHighS, "SIG_HIGH_S", "Non-canonical signature: S value is unnecessarily high"},
    ErrorInfo{ScriptError::kSigNullDummy, "SIG_NULLDUMMY", "Dummy CHECKMULTISIG argument must be zero"},
    ErrorInfo{ScriptError::kPubkeyType, "PUBKEYTYPE", "Public key is neither compressed or uncompressed"},
    ErrorInfo{ScriptError::kCleanStack, "CLEANSTACK", "Script did not clean its stack"},
    ErrorInfo{ScriptError::kMinimalIf, "MINIMALIF", "OP_IF/NOTIF argument must be minimal"},
    ErrorInfo{ScriptError::kNullFail, "NULLFAIL", "Signature must be zero for failed CHECK(MULTI)SIG operation"},
    ErrorInfo{ScriptError::kDiscourageUpgradableNops, "DISCOURAGE_UPGRADABLE_NOPS", "NOPx reserved for soft-fork upgrades"},
    ErrorInfo{ScriptError::kNonCompressedPubkey, "NONCOMPRESSED_PUBKEY", "Using non-compressed public key"},
    ErrorInfo{ScriptError::kIllegalForkId, "ILLEGAL_FORKID", "Illegal use of SIGHASH_FORKID"},
    ErrorInfo{ScriptError::kMustUseForkId, "MUST_USE_FORKID", "Signature must use SIGHASH_FORKID"},
};

struct FlagInfo {
  std::string_view name;
  ScriptFlags flag;
};

// Names accepted by scriptFlagFromName. "NONE" is a real entry and gives kNone, while an unlisted
// name gives nullopt, so the two can be told apart.
constexpr std::array kFlags = {
    FlagInfo{"NONE", verify::kNone},
    FlagInfo{"P2SH", verify::kP2sh},
    FlagInfo{"STRICTENC", verify::kStrictEnc},
    FlagInfo{"DERSIG", verify::kDerSig},
    FlagInfo{"LOW_S", verify::kLowS},
    FlagInfo{"NULLDUMMY", verify::kNullDummy},
    FlagInfo{"SIGPUSHONLY", verify::kSigPushOnly},
    FlagInfo{"MINIMALDATA", verify::kMinimalData},
    FlagInfo{"DISCOURAGE_UPGRADABLE_NOPS", verify::kDiscourageUpgradableNops},
    FlagInfo{"CLEANSTACK", verify::kCleanStack},
    FlagInfo{"CHECKLOCKTIMEVERIFY", verify::kCheckLockTimeVerify},
    FlagInfo{"CHECKSEQUENCEVERIFY", verify::kCheckSequenceVerify},
    FlagInfo{"MINIMALIF", verify::kMinimalIf},
    FlagInfo{"NULLFAIL", verify::kNullFail},
    FlagInfo{"COMPRESSED_PUBKEYTYPE", verify::kCompressedPubkeyType},
    FlagInfo{"SIGHASH_FORKID", verify::kSighashForkId},
    FlagInfo{"GENESIS", verify::kGenesis},
    FlagInfo{"UTXO_AFTER_GENESIS", verify::kUtxoAfterGenesis},
    FlagInfo{"UTXO_AFTER_CHRONICLE", verify::kUtxoAfterChronicle},
};

// ---- limits ----

constexpr std::size_t kMaxScriptSizeBeforeGenesis = 10'000;
// Data larger than this fails before Genesis even when pushed in a branch not taken; OP_CAT and
// OP_NUM2BIN keep their results within it too, through maxElementSize_.
constexpr std::size_t kMaxElementSizeBeforeGenesis = 520;
constexpr std::size_t kMaxOpsBeforeGenesis = 500;
constexpr std::size_t kMaxStackItemsBeforeGenesis = 1'000;
constexpr std::size_t kMaxPubkeysBeforeGenesis = 20;
// Limits operands, not results: 2147483647 + 1 needs 5 bytes and can be pushed, but it cannot be
// read as a number again.
constexpr std::size_t kMaxNumSizeBeforeGenesis = 4;
// Multisig counts and lock times are small numbers under every rule set.
constexpr std::size_t kMaxCountSize = 4;
// Five bytes, because a lock time is an unsigned 32-bit value and script numbers are signed:
// 4294967295 needs a fifth byte for the sign.
constexpr std::size_t kMaxLockTimeSize = 5;
// After Genesis the stack is bounded by its memory, each element costing its
// bytes plus a fixed overhead (so a flood of empty elements counts too).
constexpr std::size_t kElementOverhead = 32;
// A signature check costs as much budget as 50,000 no-ops, so a budget of 1,000,000 pays for fewer
// than 20 checks.
constexpr std::uint64_t kSignatureCheckCost = 50'000;

// A lock time below this is a block height, from here on a time in seconds.
constexpr std::uint32_t kLocktimeThreshold = 500'000'000;
constexpr std::uint32_t kSequenceDisableFlag = 1u << 31;
// Bit 22 of a sequence tells a time-based relative lock from a height-based one; the low 16 bits
// under kSequenceMask hold the amount.
constexpr std::uint32_t kSequenceTypeFlag = 1u << 22;
constexpr std::uint32_t kSequenceMask = 0x0000ffff;

// Bytes that get a meaning under the Chronicle rules. Without them 0x62, 0x65 and 0x66 fail as bad
// opcodes when executed, while 0xb3 to 0xb7 behave as upgradable NOPs.
constexpr std::uint8_t kOpVer = 0x62;
constexpr std::uint8_t kOpVerIf = 0x65;
constexpr std::uint8_t kOpVerNotIf = 0x66;
constexpr std::uint8_t kOpSubstr = 0xb3;
constexpr std::uint8_t kOpLeft = 0xb4;
constexpr std::uint8_t kOpRight = 0xb5;
constexpr std::uint8_t kOpLshiftNum = 0xb6;
constexpr std::uint8_t kOpRshiftNum = 0xb7;

// Thrown inside the machine and caught in evalWithBudget. It does not derive from std::exception,
// so a catch for standard exceptions lets it through.
struct Failure {
  ScriptError error;
};

[[noreturn]] void fail(ScriptError error) { throw Failure{error}; }

struct Budget {
  std::uint64_t left;
  // The test before the subtraction keeps the unsigned count from wrapping. With 10 units left, a
  // charge of 10 succeeds and leaves 0, and the next charge of 1 fails; a charge of 0 still
  // passes.
  void charge(std::uint64_t units) {
    if (units > left) fail(ScriptError::kWorkLimit);
    left -= units;
  }
};

// One operation of a script: the opcode and, for a push, the data.
struct Op {
  std::uint8_t code = 0;
  ByteView data;
};

// Reads the operation at `pc`; false when a push runs past the end.
bool readOp(ByteView script, std::size_t& pc, Op& out) {
  // Opcodes above OP_PUSHDATA4 carry no data, and codes below OP_PUSHDATA1 are themselves the
  // length. On a false return pc may already have moved past the opcode, so a caller that needs
  // the old place has to keep it.
  if (pc >= script.size()) return false;
  out.code = script[pc++];
  out.data = {};
  if (out.code > op(Opcode::OP_PUSHDATA4)) return true;
  std::size_t len = 0;
  if (out.code < op(Opcode::OP_PUSHDATA1)) {
    len = out.code;
  } else {
    const std::size_t lenBytes = out.code == op(Opcode::OP_PUSHDATA1) ? 1 : out.code == op(Opcode::OP_PUSHDATA2) ? 2 : 4;
    if (script.size() - pc < lenBytes) return false;
    for (std::size_t i = 0; i < lenBytes; ++i) len |= static_cast<std::size_t>(script[pc + i]) << (8 * i);
    pc += lenBytes;
  }
  // Compares with the bytes left instead of adding len to pc, so a 4-byte length near the maximum
  // cannot wrap. out.data is a view into the script, not a copy.
  if (script.size() - pc < len) return false;
  out.data = script.subspan(pc, len);
  pc += len;
  return true;
}

bool isPushOnly(ByteView script) {
  std::size_t pc = 0;
  Op step;
  while (pc < script.size()) {
    if (!readOp(script, pc, step)) return false;
    // Codes up to OP_16 count as pushes, OP_1NEGATE and OP_RESERVED among them.
    if (step.code > op(Opcode::OP_16)) return false;
  }
  return true;
}

bool isPayToScriptHash(ByteView script) {
  // HASH160, a push of 20 bytes, EQUAL: 1 + 1 + 20 + 1 = 23. The size is tested first, so the
  // fixed indexes are in range.
  return script.size() == 23 && script[0] == op(Opcode::OP_HASH160) && script[1] == 0x14 &&
         script[22] == op(Opcode::OP_EQUAL);
}

bool isMinimalPush(std::uint8_t code, ByteView data) {
  if (data.empty()) return code == op(Opcode::OP_0);
  // Values with an opcode of their own must use it: the byte 0x05 has to come from OP_5, 0x81 from
  // OP_1NEGATE and the empty element from OP_0. Other data needs the shortest length form, so 76
  // bytes take OP_PUSHDATA1.
  if (data.size() == 1 && data[0] >= 1 && data[0] <= 16) return code == op(Opcode::OP_1) + data[0] - 1;
  if (data.size() == 1 && data[0] == 0x81) return code == op(Opcode::OP_1NEGATE);
  if (data.size() <= 75) return code == data.size();
  if (data.size() <= 255) return code == op(Opcode::OP_PUSHDATA1);
  if (data.size() <= 65535) return code == op(Opcode::OP_PUSHDATA2);
  return true;
}

bool castToBool(ByteView v) {
  // The sign sits in the top bit of the last byte, so 00 80 is a negative zero and false, while 80
  // 00 is 128 and true.
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != 0) {
      // Negative zero is false too.
      return !(i == v.size() - 1 && v[i] == 0x80);
    }
  }
  return false;
}

// BIP-66 strict DER with the trailing hash-type byte.
bool isValidSignatureEncoding(ByteView sig) {
  // The smallest form holds two one-byte integers: 2 bytes of sequence header, 3 for R, 3 for S
  // and 1 for the hash type make 9. With 33 bytes in each integer it is 73.
  if (sig.size() < 9 || sig.size() > 73) return false;
  if (sig[0] != 0x30) return false;
  if (sig[1] != sig.size() - 3) return false;
  const std::size_t lenR = sig[3];
  // lenR comes from the signature itself, so it is tested before it serves as an index to lenS;
  // the sum test then ties the whole layout to the real size. With 32 and 32 the total is 32 + 32
  // + 7 = 71.
  if (5 + lenR >= sig.size()) return false;
  const std::size_t lenS = sig[5 + lenR];
  if (lenR + lenS + 7 != sig.size()) return false;
  if (sig[2] != 0x02) return false;
  if (lenR == 0) return false;
  // A set top bit would make R negative. A leading 0x00 is allowed just where it keeps such a bit
  // from being read as a sign; S gets the same two tests below.
  if ((sig[4] & 0x80) != 0) return false;
  if (lenR > 1 && sig[4] == 0x00 && (sig[5] & 0x80) == 0) return false;
  if (sig[lenR + 4] != 0x02) return false;
  if (lenS == 0) return false;
  if ((sig[lenR + 6] & 0x80) != 0) return false;
  if (lenS > 1 && sig[lenR + 6] == 0x00 && (sig[lenR + 7] & 0x80) == 0) return false;
  return true;
}

bool isLowDerSignature(ByteView sig) {
  try {
    // The last byte is the hash type, not DER, so it is cut off first; sig must not be empty. An
    // unparsable signature counts as not low.
    return crypto::EcdsaSignature::fromDerLax(sig.first(sig.size() - 1)).isLowS();
  } catch (const std::exception&) {
    return false;
  }
}

std::uint32_t hashTypeOf(ByteView sig) { return sig.empty() ? 0 : sig.back(); }

bool isDefinedHashType(std::uint32_t hashType, ScriptFlags flags) {
  // ANYONECANPAY and FORKID are modifiers and are masked off, so ALL with both still reduces to
  // ALL; what remains has to lie between ALL and SINGLE. The Chronicle bit is masked off just
  // under its flag and otherwise makes the type undefined.
  std::uint32_t base = hashType & ~(sighash::kAnyoneCanPay | sighash::kForkId);
  if ((flags & verify::kUtxoAfterChronicle) != 0) base &= ~sighash::kChronicle;
  return base >= sighash::kAll && base <= sighash::kSingle;
}

void checkSignatureEncoding(ByteView sig, ScriptFlags flags) {
  // An empty signature is the compact way to fail a check on purpose.
  if (sig.empty()) return;
  if ((flags & (verify::kDerSig | verify::kLowS | verify::kStrictEnc)) != 0 && !isValidSignatureEncoding(sig)) {
    fail(ScriptError::kSigDer);
  }
  if ((flags & verify::kLowS) != 0 && !isLowDerSignature(sig)) fail(ScriptError::kSigHighS);
  if ((flags & verify::kStrictEnc) != 0) {
    const std::uint32_t hashType = hashTypeOf(sig);
    if (!isDefinedHashType(hashType, flags)) fail(ScriptError::kSigHashType);
    const bool usesForkId = (hashType & sighash::kForkId) != 0;
    const bool forkIdEnabled = (flags & verify::kSighashForkId) != 0;
    if (!forkIdEnabled && usesForkId) fail(ScriptError::kIllegalForkId);
    if (forkIdEnabled && !usesForkId) fail(ScriptError::kMustUseForkId);
  }
}

void checkPubKeyEncoding(ByteView key, ScriptFlags flags) {
  if ((flags & verify::kStrictEnc) != 0) {
    // Looks at size and prefix alone; whether the bytes are a point on the curve is left to the
    // signature check, where a bad key counts as a failed check.
    const bool compressed = key.size() == 33 && (key[0] == 0x02 || key[0] == 0x03);
    const bool uncompressed = key.size() == 65 && key[0] == 0x04;
    if (!compressed && !uncompressed) fail(ScriptError::kPubkeyType);
  }
  if ((flags & verify::kCompressedPubkeyType) != 0 &&
      !(key.size() == 33 && (key[0] == 0x02 || key[0] == 0x03))) {
    fail(ScriptError::kNonCompressedPubkey);
  }
}

// The push of `data` in its shortest form (not the small-number opcodes), as
// the original digest removes it from the script code.
Bytes pushOf(ByteView data) {
  Bytes out;
  const std::size_t n = data.size();
  // Lengths up to 75 are their own opcode. The longer forms write the length low byte first, so
  // 256 bytes begin with OP_PUSHDATA2 00 01.
  if (n < op(Opcode::OP_PUSHDATA1)) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n <= 0xff) {
    out = {op(Opcode::OP_PUSHDATA1), static_cast<std::uint8_t>(n)};
  } else if (n <= 0xffff) {
    out = {op(Opcode::OP_PUSHDATA2), static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
  } else {
    out = {op(Opcode::OP_PUSHDATA4), static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
           static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Removes every occurrence of `pattern` that starts at an operation boundary.
void findAndDelete(Bytes& script, ByteView pattern) {
  if (pattern.empty() || script.size() < pattern.size()) return;
  Bytes result;
  bool found = false;
  std::size_t pc = 0;
  std::size_t copied = 0;
  const ByteView view(script);
  // Each round copies the operation just passed, then skips matches that start at pc, then steps
  // over one operation. With script 01 AA 01 AA 51 and pattern 01 AA, pc jumps to 4, 51 is copied
  // and the result is 51. Matches inside push data are not seen, because pc stops at operation
  // starts.
  while (true) {
    result.insert(result.end(), script.begin() + static_cast<std::ptrdiff_t>(copied),
                  script.begin() + static_cast<std::ptrdiff_t>(pc));
    while (script.size() - pc >= pattern.size() &&
           std::equal(pattern.begin(), pattern.end(), script.begin() + static_cast<std::ptrdiff_t>(pc))) {
      pc += pattern.size();
      found = true;
    }
    copied = pc;
    Op step;
    // readOp can move pc before it fails, so the unread tail is taken from copied, not from pc.
    if (pc >= script.size() || !readOp(view, pc, step)) break;
  }
  if (!found) return;
  result.insert(result.end(), script.begin() + static_cast<std::ptrdiff_t>(copied), script.end());
  script = std::move(result);
}

Bytes sha1(ByteView data) {
  Bytes out(20);
  unsigned int len = 0;
  // EVP_Digest reports failure by its return value; it is turned into bad_alloc here, which
  // evalWithBudget reports as kStackSize.
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha1(), nullptr) != 1 || len != 20) {
    throw std::bad_alloc();
  }
  return out;
}

template <std::size_t N>
Bytes toBytes(const std::array<std::uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

// ---- the machine ----

class Machine {
 public:
  Machine(ScriptStack& stack, ScriptFlags flags, const SignatureChecker& checker, Budget& budget,
          const ScriptLimits& limits)
      : stack_(stack), flags_(flags), checker_(checker), budget_(budget), maxMemory_(limits.maxStackMemory) {
    afterGenesis_ = (flags & verify::kUtxoAfterGenesis) != 0;
    // The Chronicle rules build on the Genesis ones, so both flags are needed; kUtxoAfterChronicle
    // alone leaves the machine under the old rules.
    chronicle_ = afterGenesis_ && (flags & verify::kUtxoAfterChronicle) != 0;
    requireMinimal_ = (flags & verify::kMinimalData) != 0;
    maxNumSize_ = afterGenesis_ ? limits.maxNumberSize : kMaxNumSizeBeforeGenesis;
    maxElementSize_ = afterGenesis_ ? maxMemory_ : kMaxElementSizeBeforeGenesis;
    // The stack may come from an earlier script, so what it already holds is counted before the
    // first operation; starting at 0 would make the later subtractions wrap.
    for (const Bytes& e : stack_) memory_ += e.size() + kElementOverhead;
  }

  void run(ByteView script);

 private:
  // -- stack access --
  Bytes& top(std::size_t depth = 1) { return stack_[stack_.size() - depth]; }
  // Depths count from the top, which is 1. top, pop, drop and eraseAt do not test the size, so
  // need or an equal test has to come first.
  void need(std::size_t n) const {
    if (stack_.size() < n) fail(ScriptError::kInvalidStackOperation);
  }
  void push(Bytes value) {
    // memory_ covers both stacks, each element counted as its size plus the overhead. Code that
    // changes an element's size in place, or moves one around these helpers, has to correct it by
    // hand, as OP_CAT, OP_TUCK and the alt stack operations do.
    memory_ += value.size() + kElementOverhead;
    stack_.push_back(std::move(value));
  }
  void pushBool(bool v) { push(v ? Bytes{1} : Bytes{}); }
  void pushNum(const ScriptNum& n) { push(n.encode()); }
  Bytes pop() {
    Bytes v = std::move(stack_.back());
    stack_.pop_back();
    memory_ -= v.size() + kElementOverhead;
    return v;
  }
  void drop() { (void)pop(); }
  void eraseAt(std::size_t depth) {
    auto it = stack_.end() - static_cast<std::ptrdiff_t>(depth);
    memory_ -= it->size() + kElementOverhead;
    stack_.erase(it);
  }
  // Room for `bytes` more, checked before the allocation is made.
  void reserve(std::size_t bytes) {
    // The subtraction is clamped because memory_ can already stand above the limit, for example
    // with a large stack handed in; unclamped it would wrap and let the request through. The
    // budget is charged under all rule sets.
    if (afterGenesis_ && bytes + kElementOverhead > maxMemory_ - std::min(memory_, maxMemory_)) {
      fail(ScriptError::kStackSize);
    }
    budget_.charge(bytes);
  }
  void pushCopy(std::size_t depth) {
    reserve(top(depth).size());
    // The copy is complete before push_back runs, so a reallocation of the stack cannot leave it
    // reading moved memory.
    push(Bytes(top(depth)));
  }

  ScriptNum num(std::size_t depth, std::size_t maxSize) {
    // Reads without popping, so the caller drops the operand itself. The charge covers the
    // decoding, whose cost grows with the element and not with the opcode.
    budget_.charge(top(depth).size());
    ScriptNumFault fault = ScriptNumFault::kNone;
    auto n = ScriptNum::decode(top(depth), requireMinimal_, maxSize, &fault);
    if (!n) fail(fault == ScriptNumFault::kOverflow ? ScriptError::kScriptNumOverflow : ScriptError::kScriptNumMinEncode);
    return std::move(*n);
  }
  ScriptNum num(std::size_t depth) { return num(depth, maxNumSize_); }

  void checkSizes() const {
    if (afterGenesis_) {
      // Some operations push small results without reserve, so the limit is tested again after the
      // operation.
      if (memory_ > maxMemory_) fail(ScriptError::kStackSize);
    } else if (stack_.size() + alt_.size() > kMaxStackItemsBeforeGenesis) {
      fail(ScriptError::kStackSize);
    }
  }

  // -- conditions --
  bool executing() const { return falseCount_ == 0 && !returned_; }
  void pushCondition(bool value) {
    // falseCount_ is the number of false entries in conditions_, kept beside the vector so that
    // executing does not scan a deep nesting for each operation.
    conditions_.push_back(value);
    elseSeen_.push_back(false);
    if (!value) ++falseCount_;
  }

  void execute(const Op& step, ByteView script, std::size_t pc);
  void executeConditional(std::uint8_t code);
  void unaryNumeric(std::uint8_t code);
  void binaryNumeric(std::uint8_t code);
  void checkSig(std::uint8_t code, ByteView script);
  void checkMultisig(std::uint8_t code, ByteView script);
  // The script from the last executed OP_CODESEPARATOR to its end.
  ByteView scriptCode(ByteView script) const { return script.subspan(codeStart_); }
  // Whether the digest of `sig` signs the script code less the signature's own
  // pushes (the original digest does, the FORKID digest does not).
  bool needsCleanup(ByteView sig) const {
    return (flags_ & verify::kSighashForkId) == 0 || (hashTypeOf(sig) & sighash::kForkId) == 0;
  }
  // Removes the pushes of `sig` from `code`, copying the script code into
  // `owned` the first time; the usual FORKID check never copies it.
  void cleanupScriptCode(ByteView& code, Bytes& owned, ByteView sig) {
    if (!needsCleanup(sig)) return;
    // A second signature goes on from the code already shortened for the first.
    if (owned.empty()) {
      budget_.charge(code.size());
      owned.assign(code.begin(), code.end());
    }
    budget_.charge(owned.size() + sig.size());
    findAndDelete(owned, pushOf(sig));
    // findAndDelete may have moved a new buffer into owned, so the view is taken anew; owned has
    // to outlive code.
    code = owned;
  }
  // Whether an element counts as true; reading it is work like any other.
  bool truthy(const Bytes& v) {
    budget_.charge(v.size());
    return castToBool(v);
  }
  void upgradableNop() const {
    if ((flags_ & verify::kDiscourageUpgradableNops) != 0) fail(ScriptError::kDiscourageUpgradableNops);
  }

  ScriptStack& stack_;
  ScriptStack alt_;
  ScriptFlags flags_;
  const SignatureChecker& checker_;
  Budget& budget_;
  std::size_t maxMemory_;
  bool afterGenesis_ = false;
  bool chronicle_ = false;
  bool requireMinimal_ = false;
  std::size_t maxNumSize_ = 0;
  std::size_t maxElementSize_ = 0;
  std::size_t memory_ = 0;
  std::size_t opCount_ = 0;
  std::size_t codeStart_ = 0;
  std::vector<bool> conditions_;
  std::vector<bool> elseSeen_;
  std::size_t falseCount_ = 0;
  // After Genesis an OP_RETURN inside a branch stops execution but the rest
  // of the script is still read for its structure.
  bool returned_ = false;
  // After Genesis an OP_RETURN outside any branch ends the script successfully.
  bool finished_ = false;
};

void Machine::run(ByteView script) {
  if (!afterGenesis_ && script.size() > kMaxScriptSizeBeforeGenesis) fail(ScriptError::kScriptSize);
  std::size_t pc = 0;
  Op step;
  while (pc < script.size()) {
    // Taken before the operation runs, so an OP_IF or OP_RETURN is judged by the state in front of
    // it.
    const bool exec = executing();
    if (!readOp(script, pc, step)) fail(ScriptError::kBadOpcode);
    if (!afterGenesis_ && step.data.size() > kMaxElementSizeBeforeGenesis) fail(ScriptError::kPushSize);
    budget_.charge(1);
    // Operations above OP_16 count toward the limit even in a branch not taken; pushes do not.
    // After Genesis the counter is not advanced at all.
    if (step.code > op(Opcode::OP_16) && !afterGenesis_ && ++opCount_ > kMaxOpsBeforeGenesis) {
      fail(ScriptError::kOpCount);
    }
    // Before Genesis these fail wherever they stand, even in a branch not taken.
    if (!afterGenesis_ && (step.code == op(Opcode::OP_2MUL) || step.code == op(Opcode::OP_2DIV))) {
      fail(ScriptError::kDisabledOpcode);
    }

    if (exec && step.code <= op(Opcode::OP_PUSHDATA4)) {
      if (requireMinimal_ && !isMinimalPush(step.code, step.data)) fail(ScriptError::kMinimalData);
      reserve(step.data.size());
      push(Bytes(step.data.begin(), step.data.end()));
    } else if (exec) {
      execute(step, script, pc);
      if (finished_) return;
    } else if (step.code >= op(Opcode::OP_IF) && step.code <= op(Opcode::OP_ENDIF)) {
      // Conditionals are followed in skipped code as well, or the ENDIF of a nested IF would close
      // the wrong branch.
      executeConditional(step.code);
    } else if (afterGenesis_ && step.code == op(Opcode::OP_RETURN) && conditions_.empty()) {
      // With no branch open, execution can be off just because returned_ is set: an OP_RETURN ran
      // inside a branch that has since closed. A further OP_RETURN outside ends the script, so
      // what follows is not read.
      return;
    }
    checkSizes();
  }
  // Also applies after an OP_RETURN inside a branch, which still needs its ENDIF.
  if (!conditions_.empty()) fail(ScriptError::kUnbalancedConditional);
}

// IF, NOTIF, ELSE and ENDIF (and the version conditionals), executed or not.
void Machine::executeConditional(std::uint8_t code) {
  const bool exec = executing();
  switch (code) {
    case op(Opcode::OP_IF):
    case op(Opcode::OP_NOTIF): {
      // A skipped IF records false. An ELSE may turn that entry true, but an outer false entry
      // keeps falseCount_ above 0: outer false and inner false give 2, the inner ELSE brings it to
      // 1, and execution stays off.
      bool value = false;
      if (exec) {
        if (stack_.empty()) fail(ScriptError::kUnbalancedConditional);
        const Bytes& v = top();
        // Under this flag the operand has to be empty or the single byte 01; other true values
        // such as 02 are refused.
        if ((flags_ & verify::kMinimalIf) != 0 && (v.size() > 1 || (v.size() == 1 && v[0] != 1))) {
          fail(ScriptError::kMinimalIf);
        }
        value = truthy(v);
        if (code == op(Opcode::OP_NOTIF)) value = !value;
        drop();
      }
      pushCondition(value);
      return;
    }
    case kOpVerIf:
    case kOpVerNotIf: {
      if (!chronicle_) {
        // Before Genesis these are invalid even where they are not executed.
        if (exec || !afterGenesis_) fail(ScriptError::kBadOpcode);
        return;
      }
      bool value = false;
      if (exec) {
        if (stack_.empty()) fail(ScriptError::kUnbalancedConditional);
        const std::uint32_t v = checker_.transactionVersion();
        // The version as four little-endian bytes, compared byte for byte: version 1 matches 01 00
        // 00 00 but not the single byte 01.
        const Bytes version{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
        value = top() == version;
        if (code == kOpVerNotIf) value = !value;
        drop();
      }
      pushCondition(value);
      return;
    }
    case op(Opcode::OP_ELSE): {
      // Only one ELSE per IF after Genesis.
      if (conditions_.empty() || (elseSeen_.back() && afterGenesis_)) fail(ScriptError::kUnbalancedConditional);
      const bool was = conditions_.back();
      conditions_.back() = !was;
      if (was) {
        ++falseCount_;
      } else {
        --falseCount_;
      }
      elseSeen_.back() = true;
      return;
    }
    case op(Opcode::OP_ENDIF): {
      if (conditions_.empty()) fail(ScriptError::kUnbalancedConditional);
      if (!conditions_.back()) --falseCount_;
      conditions_.pop_back();
      elseSeen_.pop_back();
      return;
    }
    default:
      fail(ScriptError::kBadOpcode);
  }
}

void Machine::execute(const Op& step, ByteView script, std::size_t pc) {
  const std::uint8_t code = step.code;
  switch (code) {
    case op(Opcode::OP_1NEGATE):
    case op(Opcode::OP_1):
    case op(Opcode::OP_2):
    case op(Opcode::OP_3):
    case op(Opcode::OP_4):
    case op(Opcode::OP_5):
    case op(Opcode::OP_6):
    case op(Opcode::OP_7):
    case op(Opcode::OP_8):
    case op(Opcode::OP_9):
    case op(Opcode::OP_10):
    case op(Opcode::OP_11):
    case op(Opcode::OP_12):
    case op(Opcode::OP_13):
    case op(Opcode::OP_14):
    case op(Opcode::OP_15):
    case op(Opcode::OP_16):
      // OP_1 stands for 1, so OP_5 gives 5; OP_1NEGATE lies two below OP_1 and gives -2 + 1 = -1.
      pushNum(ScriptNum(static_cast<int>(code) - static_cast<int>(op(Opcode::OP_1)) + 1));
      return;

    case op(Opcode::OP_NOP):
      return;
    case op(Opcode::OP_NOP1):
    case op(Opcode::OP_NOP9):
    case op(Opcode::OP_NOP10):
      upgradableNop();
      return;
    case op(Opcode::OP_CHECKLOCKTIMEVERIFY): {
      // After Genesis this and OP_CHECKSEQUENCEVERIFY are NOPs whatever their flags say.
      if ((flags_ & verify::kCheckLockTimeVerify) == 0 || afterGenesis_) {
        upgradableNop();
        return;
      }
      need(1);
      // The operand is read but left on the stack, so a script has to drop it itself.
      const ScriptNum lockTime = num(1, kMaxLockTimeSize);
      if (lockTime.isNegative()) fail(ScriptError::kNegativeLocktime);
      if (!checker_.checkLockTime(lockTime.toInt64Clamped())) fail(ScriptError::kUnsatisfiedLocktime);
      return;
    }
    case op(Opcode::OP_CHECKSEQUENCEVERIFY): {
      if ((flags_ & verify::kCheckSequenceVerify) == 0 || afterGenesis_) {
        upgradableNop();
        return;
      }
      need(1);
      const ScriptNum sequence = num(1, kMaxLockTimeSize);
      if (sequence.isNegative()) fail(ScriptError::kNegativeLocktime);
      const std::int64_t s = sequence.toInt64Clamped();
      // The disable flag keeps the operand free for later upgrades.
      if ((s & kSequenceDisableFlag) != 0) return;
      if (!checker_.checkSequence(s)) fail(ScriptError::kUnsatisfiedLocktime);
      return;
    }

    case op(Opcode::OP_IF):
    case op(Opcode::OP_NOTIF):
    case op(Opcode::OP_ELSE):
    case op(Opcode::OP_ENDIF):
    case kOpVerIf:
    case kOpVerNotIf:
      executeConditional(code);
      return;

    case op(Opcode::OP_VERIFY):
      need(1);
      if (!truthy(top())) fail(ScriptError::kVerify);
      drop();
      return;
    case op(Opcode::OP_RETURN):
      if (!afterGenesis_) fail(ScriptError::kOpReturn);
      if (conditions_.empty()) {
        finished_ = true;
      } else {
        returned_ = true;
      }
      return;

    // -- stack --
    case op(Opcode::OP_TOALTSTACK):
      need(1);
      alt_.push_back(pop());
      // pop has taken the element off memory_; it is added back because the alt stack counts too.
      memory_ += alt_.back().size() + kElementOverhead;
      return;
    case op(Opcode::OP_FROMALTSTACK): {
      if (alt_.empty()) fail(ScriptError::kInvalidAltstackOperation);
      Bytes v = std::move(alt_.back());
      alt_.pop_back();
      memory_ -= v.size() + kElementOverhead;
      push(std::move(v));
      return;
    }
    case op(Opcode::OP_2DROP):
      need(2);
      drop();
      drop();
      return;
    case op(Opcode::OP_2DUP):
      need(2);
      // The depth stays 2 because the first copy shifts the rest: a b becomes a b a, and then 2
      // points at b.
      pushCopy(2);
      pushCopy(2);
      return;
    case op(Opcode::OP_3DUP):
      need(3);
      pushCopy(3);
      pushCopy(3);
      pushCopy(3);
      return;
    case op(Opcode::OP_2OVER):
      need(4);
      pushCopy(4);
      pushCopy(4);
      return;
    case op(Opcode::OP_2ROT): {
      need(6);
      const auto at = stack_.end() - 6;
      // The bottom pair of the six moves to the top: 1 2 3 4 5 6 becomes 3 4 5 6 1 2.
      std::rotate(at, at + 2, stack_.end());
      return;
    }
    case op(Opcode::OP_2SWAP):
      need(4);
      std::swap(top(4), top(2));
      std::swap(top(3), top(1));
      return;
    case op(Opcode::OP_IFDUP):
      need(1);
      if (truthy(top())) pushCopy(1);
      return;
    case op(Opcode::OP_DEPTH):
      pushNum(ScriptNum(static_cast<std::int64_t>(stack_.size())));
      return;
    case op(Opcode::OP_DROP):
      need(1);
      drop();
      return;
    case op(Opcode::OP_DUP):
      need(1);
      pushCopy(1);
      return;
    case op(Opcode::OP_NIP):
      need(2);
      eraseAt(2);
      return;
    case op(Opcode::OP_OVER):
      need(2);
      pushCopy(2);
      return;
    case op(Opcode::OP_PICK):
    case op(Opcode::OP_ROLL): {
      need(2);
      const ScriptNum n = num(1);
      drop();
      // Tested after the index is dropped, so n counts from 0 at the new top: with 3 elements
      // left, 0 to 2 are valid.
      if (n.isNegative() || n >= ScriptNum(static_cast<std::int64_t>(stack_.size()))) {
        fail(ScriptError::kInvalidStackOperation);
      }
      const std::size_t depth = static_cast<std::size_t>(n.toInt64Clamped()) + 1;
      if (code == op(Opcode::OP_PICK)) {
        pushCopy(depth);
      } else {
        budget_.charge(depth);
        const auto at = stack_.end() - static_cast<std::ptrdiff_t>(depth);
        std::rotate(at, at + 1, stack_.end());
      }
      return;
    }
    case op(Opcode::OP_ROT): {
      need(3);
      const auto at = stack_.end() - 3;
      std::rotate(at, at + 1, stack_.end());
      return;
    }
    case op(Opcode::OP_SWAP):
      need(2);
      std::swap(top(2), top(1));
      return;
    case op(Opcode::OP_TUCK): {
      need(2);
      reserve(top().size());
      Bytes copy = top();
      memory_ += copy.size() + kElementOverhead;
      // Written as an insert below the second element, so memory_ is raised by hand: a b becomes b
      // a b.
      stack_.insert(stack_.end() - 2, std::move(copy));
      return;
    }

    // -- splice --
    case op(Opcode::OP_CAT): {
      need(2);
      const std::size_t size = top(2).size() + top(1).size();
      if (size > maxElementSize_) fail(ScriptError::kPushSize);
      // The lower element grows in place, so room is asked for the top one alone; once popped, its
      // bytes are added back without a second overhead.
      reserve(top(1).size());
      Bytes b = pop();
      top().insert(top().end(), b.begin(), b.end());
      memory_ += b.size();
      return;
    }
    case op(Opcode::OP_SPLIT): {
      need(2);
      const ScriptNum n = num(1);
      const Bytes& data = top(2);
      // A position of 0 or of the full size is allowed and leaves one half empty: 3 bytes split at
      // 3 give the whole and an empty element.
      if (n.isNegative() || n > ScriptNum(static_cast<std::int64_t>(data.size()))) fail(ScriptError::kSplitRange);
      const auto position = static_cast<std::ptrdiff_t>(n.toInt64Clamped());
      budget_.charge(data.size());
      Bytes first(data.begin(), data.begin() + position);
      Bytes second(data.begin() + position, data.end());
      drop();
      drop();
      push(std::move(first));
      push(std::move(second));
      return;
    }
    case op(Opcode::OP_NUM2BIN): {
      need(2);
      const ScriptNum sizeNum = num(1);
      if (sizeNum.isNegative() || sizeNum > ScriptNum(static_cast<std::int64_t>(maxElementSize_))) {
        fail(ScriptError::kPushSize);
      }
      const auto size = static_cast<std::size_t>(sizeNum.toInt64Clamped());
      drop();
      Bytes raw = pop();
      // The value is reduced before the size test, so an element padded wider than size still fits
      // if its shortest form does.
      ScriptNum::minimallyEncode(raw);
      if (raw.size() > size) fail(ScriptError::kImpossibleEncoding);
      if (raw.size() < size) {
        reserve(size);
        std::uint8_t sign = 0;
        if (!raw.empty()) {
          // The sign bit moves from the old last byte to the new one: 85, which is -5, widened to
          // 3 bytes becomes 05 00 80.
          sign = raw.back() & 0x80;
          raw.back() &= 0x7f;
        }
        raw.resize(size, 0);
        raw.back() |= sign;
      }
      push(std::move(raw));
      return;
    }
    case op(Opcode::OP_BIN2NUM): {
      need(1);
      Bytes raw = pop();
      budget_.charge(raw.size());
      // Undoes the widening of OP_NUM2BIN: 05 00 80 becomes 85. The length limit applies to the
      // reduced form, so long padded input can still be accepted.
      ScriptNum::minimallyEncode(raw);
      if (!ScriptNum::isMinimallyEncoded(raw, maxNumSize_)) fail(ScriptError::kInvalidNumberRange);
      push(std::move(raw));
      return;
    }
    case op(Opcode::OP_SIZE):
      need(1);
      pushNum(ScriptNum(static_cast<std::int64_t>(top().size())));
      return;

    // -- bitwise --
    case op(Opcode::OP_INVERT): {
      need(1);
      budget_.charge(top().size());
      for (auto& b : top()) b = static_cast<std::uint8_t>(~b);
      return;
    }
    case op(Opcode::OP_AND):
    case op(Opcode::OP_OR):
    case op(Opcode::OP_XOR): {
      need(2);
      if (top(1).size() != top(2).size()) fail(ScriptError::kOperandSize);
      budget_.charge(top(1).size());
      const Bytes b = pop();
      Bytes& a = top();
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (code == op(Opcode::OP_AND)) {
          a[i] &= b[i];
        } else if (code == op(Opcode::OP_OR)) {
          a[i] |= b[i];
        } else {
          a[i] ^= b[i];
        }
      }
      return;
    }
    case op(Opcode::OP_LSHIFT):
    case op(Opcode::OP_RSHIFT): {
      need(2);
      const ScriptNum n = num(1);
      if (n.isNegative()) fail(ScriptError::kInvalidNumberRange);
      drop();
      Bytes& x = top();
      budget_.charge(x.size());
      // The count is capped at the element's bit length, so a huge shift gives all zero bytes; for
      // an empty element it is 0.
      const std::size_t bits = static_cast<std::size_t>(
          std::min<std::int64_t>(n.toInt64Clamped(), static_cast<std::int64_t>(x.size()) * 8));
      // Each source byte lands in up to two target bytes. 01 80 shifted left by 1 gives 02 from
      // the first byte, then the top bit of 80 adds 01 to it: 03 00.
      const std::size_t byteShift = bits / 8;
      const unsigned bitShift = bits % 8;
      Bytes out(x.size(), 0);
      // The element is one big-endian bit string.
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (code == op(Opcode::OP_RSHIFT)) {
          const std::size_t k = i + byteShift;
          if (k < x.size()) out[k] |= static_cast<std::uint8_t>(x[i] >> bitShift);
          if (bitShift != 0 && k + 1 < x.size()) out[k + 1] |= static_cast<std::uint8_t>(x[i] << (8 - bitShift));
        } else if (i >= byteShift) {
          const std::size_t k = i - byteShift;
          out[k] |= static_cast<std::uint8_t>(x[i] << bitShift);
          if (bitShift != 0 && k >= 1) out[k - 1] |= static_cast<std::uint8_t>(x[i] >> (8 - bitShift));
        }
      }
      x = std::move(out);
      return;
    }
    case op(Opcode::OP_EQUAL):
    case op(Opcode::OP_EQUALVERIFY): {
      need(2);
      budget_.charge(std::min(top(1).size(), top(2).size()));
      const bool equal = top(1) == top(2);
      drop();
      drop();
      pushBool(equal);
      if (code == op(Opcode::OP_EQUALVERIFY)) {
        if (!equal) fail(ScriptError::kEqualVerify);
        drop();
      }
      return;
    }

    // -- numeric --
    case op(Opcode::OP_1ADD):
    case op(Opcode::OP_1SUB):
    case op(Opcode::OP_2MUL):
    case op(Opcode::OP_2DIV):
    case op(Opcode::OP_NEGATE):
    case op(Opcode::OP_ABS):
    case op(Opcode::OP_NOT):
    case op(Opcode::OP_0NOTEQUAL):
      unaryNumeric(code);
      return;
    case op(Opcode::OP_ADD):
    case op(Opcode::OP_SUB):
    case op(Opcode::OP_MUL):
    case op(Opcode::OP_DIV):
    case op(Opcode::OP_MOD):
    case op(Opcode::OP_BOOLAND):
    case op(Opcode::OP_BOOLOR):
    case op(Opcode::OP_NUMEQUAL):
    case op(Opcode::OP_NUMEQUALVERIFY):
    case op(Opcode::OP_NUMNOTEQUAL):
    case op(Opcode::OP_LESSTHAN):
    case op(Opcode::OP_GREATERTHAN):
    case op(Opcode::OP_LESSTHANOREQUAL):
    case op(Opcode::OP_GREATERTHANOREQUAL):
    case op(Opcode::OP_MIN):
    case op(Opcode::OP_MAX):
      binaryNumeric(code);
      return;
    case op(Opcode::OP_WITHIN): {
      need(3);
      // From the bottom up: x, lower bound, upper bound. The upper bound is excluded, so with
      // bounds 5 and 6 the value 5 is within and 6 is not.
      const ScriptNum x = num(3);
      const ScriptNum lo = num(2);
      const ScriptNum hi = num(1);
      drop();
      drop();
      drop();
      pushBool(lo <= x && x < hi);
      return;
    }

    // -- crypto --
    case op(Opcode::OP_RIPEMD160):
    case op(Opcode::OP_SHA1):
    case op(Opcode::OP_SHA256):
    case op(Opcode::OP_HASH160):
    case op(Opcode::OP_HASH256): {
      need(1);
      // The fixed 64 makes hashing an empty element cost something: 0 bytes cost 64 units, 32
      // bytes 192.
      budget_.charge(4 * top().size() + 64);
      Bytes v = pop();
      Bytes h;
      switch (code) {
        case op(Opcode::OP_RIPEMD160): h = toBytes(crypto::ripemd160(v)); break;
        case op(Opcode::OP_SHA1): h = sha1(v); break;
        case op(Opcode::OP_SHA256): h = toBytes(crypto::sha256(v)); break;
        case op(Opcode::OP_HASH160): h = toBytes(crypto::hash160(v)); break;
        default: h = toBytes(crypto::sha256d(v)); break;
      }
      push(std::move(h));
      return;
    }
    case op(Opcode::OP_CODESEPARATOR):
      // pc already stands past this opcode, so the script code begins with the next operation. A
      // separator in a skipped branch is not executed and changes nothing.
      codeStart_ = pc;
      return;
    case op(Opcode::OP_CHECKSIG):
    case op(Opcode::OP_CHECKSIGVERIFY):
      checkSig(code, script);
      return;
    case op(Opcode::OP_CHECKMULTISIG):
    case op(Opcode::OP_CHECKMULTISIGVERIFY):
      checkMultisig(code, script);
      return;

    // -- the opcodes that outputs created after Chronicle may use --
    case kOpVer: {
      if (!chronicle_) fail(ScriptError::kBadOpcode);
      const std::uint32_t v = checker_.transactionVersion();
      push(Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                 static_cast<std::uint8_t>(v >> 24)});
      return;
    }
    case kOpSubstr: {
      if (!chronicle_) {
        upgradableNop();
        return;
      }
      need(3);
      const ScriptNum begin = num(2);
      const ScriptNum length = num(1);
      const Bytes& data = top(3);
      const ScriptNum size(static_cast<std::int64_t>(data.size()));
      // Written as a subtraction: with 5 bytes and begin 2, length can be 3 at most. begin equal
      // to size allows just an empty result.
      if (begin.isNegative() || length.isNegative() || begin > size || length > size - begin) {
        fail(ScriptError::kInvalidNumberRange);
      }
      const auto b = static_cast<std::ptrdiff_t>(begin.toInt64Clamped());
      const auto l = static_cast<std::ptrdiff_t>(length.toInt64Clamped());
      budget_.charge(static_cast<std::uint64_t>(l));
      Bytes out(data.begin() + b, data.begin() + b + l);
      drop();
      drop();
      drop();
      push(std::move(out));
      return;
    }
    case kOpLeft:
    case kOpRight: {
      if (!chronicle_) {
        upgradableNop();
        return;
      }
      need(2);
      const ScriptNum n = num(1);
      const Bytes& data = top(2);
      if (n.isNegative() || n > ScriptNum(static_cast<std::int64_t>(data.size()))) {
        fail(ScriptError::kInvalidNumberRange);
      }
      const auto count = static_cast<std::ptrdiff_t>(n.toInt64Clamped());
      budget_.charge(static_cast<std::uint64_t>(count));
      Bytes out = code == kOpLeft ? Bytes(data.begin(), data.begin() + count) : Bytes(data.end() - count, data.end());
      drop();
      drop();
      push(std::move(out));
      return;
    }
    case kOpLshiftNum:
    case kOpRshiftNum: {
      if (!chronicle_) {
        upgradableNop();
        return;
      }
      binaryNumeric(code);
      return;
    }

    default:
      // OP_VER, OP_RESERVED, OP_RESERVED1/2 and every byte past the NOPs.
      fail(ScriptError::kBadOpcode);
  }
}

void Machine::unaryNumeric(std::uint8_t code) {
  need(1);
  // Before Genesis run has already refused both, even in skipped branches; here they fail after
  // Genesis when executed without the Chronicle rules.
  if ((code == op(Opcode::OP_2MUL) || code == op(Opcode::OP_2DIV)) && !chronicle_) fail(ScriptError::kDisabledOpcode);
  const ScriptNum n = num(1);
  budget_.charge(top().size());
  drop();
  switch (code) {
    case op(Opcode::OP_1ADD): pushNum(n + ScriptNum(1)); return;
    case op(Opcode::OP_1SUB): pushNum(n - ScriptNum(1)); return;
    case op(Opcode::OP_2MUL): pushNum(n.shiftLeft(1)); return;
    case op(Opcode::OP_2DIV): pushNum(n.shiftRight(1)); return;
    case op(Opcode::OP_NEGATE): pushNum(-n); return;
    case op(Opcode::OP_ABS): pushNum(n.abs()); return;
    case op(Opcode::OP_NOT): pushBool(n.isZero()); return;
    default: pushBool(!n.isZero()); return;  // OP_0NOTEQUAL
  }
}

void Machine::binaryNumeric(std::uint8_t code) {
  need(2);
  const ScriptNum a = num(2);
  const ScriptNum b = num(1);
  // Operand sizes in 8-byte words, plus one so that an empty operand still costs. For two 800-byte
  // numbers each is 101: an addition costs 1616 units, a multiplication 10201 and a division
  // 40804.
  const std::uint64_t la = top(2).size() / 8 + 1;
  const std::uint64_t lb = top(1).size() / 8 + 1;
  // Multiplication is sub-quadratic in the library, division is not.
  std::uint64_t cost = 8 * (la + lb);
  if (code == op(Opcode::OP_MUL)) cost = la * lb;
  if (code == op(Opcode::OP_DIV) || code == op(Opcode::OP_MOD)) cost = 4 * la * lb;
  budget_.charge(cost);
  drop();
  drop();
  switch (code) {
    case op(Opcode::OP_ADD): pushNum(a + b); return;
    case op(Opcode::OP_SUB): pushNum(a - b); return;
    case op(Opcode::OP_MUL): pushNum(a * b); return;
    case op(Opcode::OP_DIV):
      if (b.isZero()) fail(ScriptError::kDivByZero);
      pushNum(a / b);
      return;
    case op(Opcode::OP_MOD):
      if (b.isZero()) fail(ScriptError::kModByZero);
      pushNum(a % b);
      return;
    case op(Opcode::OP_BOOLAND): pushBool(!a.isZero() && !b.isZero()); return;
    case op(Opcode::OP_BOOLOR): pushBool(!a.isZero() || !b.isZero()); return;
    case op(Opcode::OP_NUMEQUAL): pushBool(a == b); return;
    case op(Opcode::OP_NUMEQUALVERIFY):
      if (a != b) fail(ScriptError::kNumEqualVerify);
      return;
    case op(Opcode::OP_NUMNOTEQUAL): pushBool(a != b); return;
    case op(Opcode::OP_LESSTHAN): pushBool(a < b); return;
    case op(Opcode::OP_GREATERTHAN): pushBool(a > b); return;
    case op(Opcode::OP_LESSTHANOREQUAL): pushBool(a <= b); return;
    case op(Opcode::OP_GREATERTHANOREQUAL): pushBool(a >= b); return;
    case op(Opcode::OP_MIN): pushNum(a < b ? a : b); return;
    case op(Opcode::OP_MAX): pushNum(a > b ? a : b); return;
    case kOpLshiftNum:
    case kOpRshiftNum: {
      if (b.isNegative()) fail(ScriptError::kInvalidNumberRange);
      if (code == kOpRshiftNum) {
        pushNum(a.shiftRight(static_cast<std::size_t>(b.toInt64Clamped())));
        return;
      }
      // The result must stay a usable number.
      const std::int64_t bits = b.toInt64Clamped();
      // The first test bounds the shift count, and the second estimates the result from the
      // operand's size plus the whole bytes shifted in. With a limit of 4 bytes, a 2-byte number
      // shifted by 24 bits counts as 5 and fails.
      if (bits > static_cast<std::int64_t>(8 * maxNumSize_) ||
          a.encodedSize() + static_cast<std::size_t>(bits) / 8 > maxNumSize_) {
        fail(ScriptError::kScriptNumOverflow);
      }
      pushNum(a.shiftLeft(static_cast<std::size_t>(bits)));
      return;
    }
    default: fail(ScriptError::kBadOpcode);
  }
}

void Machine::checkSig(std::uint8_t code, ByteView script) {
  need(2);
  const Bytes& sig = top(2);
  const Bytes& key = top(1);
  // The script code starts after the last executed separator. Removing the signature's own pushes
  // has to come before the check, as the digest is made over what is left.
  ByteView codeBytes = scriptCode(script);
  Bytes owned;
  cleanupScriptCode(codeBytes, owned, sig);
  checkSignatureEncoding(sig, flags_);
  checkPubKeyEncoding(key, flags_);
  // Charged before the curve work starts; a 25-byte script code costs 50,000 + 100 units.
  budget_.charge(kSignatureCheckCost + 4 * codeBytes.size());
  const bool ok = checker_.checkSignature(sig, key, codeBytes, flags_);
  // Under NULLFAIL a failed check has to come with an empty signature, so a wrong signature ends
  // the script instead of pushing false.
  if (!ok && (flags_ & verify::kNullFail) != 0 && !sig.empty()) fail(ScriptError::kNullFail);
  drop();
  drop();
  pushBool(ok);
  if (code == op(Opcode::OP_CHECKSIGVERIFY)) {
    if (!ok) fail(ScriptError::kCheckSigVerify);
    drop();
  }
}

void Machine::checkMultisig(std::uint8_t code, ByteView script) {
  // Depths from the top: key count n at 1, keys from 2, signature count at n + 2, signatures from
  // n + 3, and one extra element below them. For 2 of 3 the counts are at 1 and 5, the keys at 2
  // to 4, the signatures at 6 and 7, the extra element at 8.
  std::size_t i = 1;
  need(i);
  const ScriptNum keysNum = num(i, kMaxCountSize);
  if (keysNum.isNegative()) fail(ScriptError::kPubkeyCount);
  std::int64_t keys = keysNum.toInt64Clamped();
  if (!afterGenesis_ && keys > static_cast<std::int64_t>(kMaxPubkeysBeforeGenesis)) fail(ScriptError::kPubkeyCount);
  if (!afterGenesis_) {
    opCount_ += static_cast<std::size_t>(keys);
    if (opCount_ > kMaxOpsBeforeGenesis) fail(ScriptError::kOpCount);
  }
  // Keys beyond what the stack holds cannot be there.
  if (keys >= static_cast<std::int64_t>(stack_.size())) fail(ScriptError::kInvalidStackOperation);
  std::size_t keyIndex = ++i;
  // The depth of the last element that is not a signature: with NULLFAIL the
  // signatures are checked for emptiness from there on.
  std::size_t keysEnd = static_cast<std::size_t>(keys) + 2;
  i += static_cast<std::size_t>(keys);
  need(i);
  const ScriptNum sigsNum = num(i, kMaxCountSize);
  if (sigsNum.isNegative() || sigsNum > keysNum) fail(ScriptError::kSigCount);
  std::int64_t sigs = sigsNum.toInt64Clamped();
  std::size_t sigIndex = ++i;
  i += static_cast<std::size_t>(sigs);
  need(i);

  ByteView codeBytes = scriptCode(script);
  Bytes owned;
  for (std::int64_t k = 0; k < sigs; ++k) {
    // All signatures are handled before the first is checked, so each digest is made over the same
    // script code.
    cleanupScriptCode(codeBytes, owned, top(sigIndex + static_cast<std::size_t>(k)));
  }

  // Keys and signatures are walked from the top down, and a key is not tried twice, so signatures
  // must stand in the order of their keys. In 2 of 3 signed by the first and third key, key 3
  // matches, key 2 fails, key 1 matches. With no signatures the loop is skipped and the result is
  // true.
  bool success = true;
  while (success && sigs > 0) {
    const Bytes& sig = top(sigIndex);
    const Bytes& key = top(keyIndex);
    // The order of these checks makes the failing one visible under STRICTENC.
    checkSignatureEncoding(sig, flags_);
    checkPubKeyEncoding(key, flags_);
    budget_.charge(kSignatureCheckCost + 4 * codeBytes.size());
    if (checker_.checkSignature(sig, key, codeBytes, flags_)) {
      ++sigIndex;
      --sigs;
    }
    ++keyIndex;
    --keys;
    // More signatures left than keys: too many have failed already.
    if (sigs > keys) success = false;
  }

  // Drops i - 1 elements and leaves the extra one. keysEnd runs down to 0 over the counts and
  // keys, 5 drops in 2 of 3, so the emptiness test touches signatures alone.
  while (i-- > 1) {
    if (!success && (flags_ & verify::kNullFail) != 0 && keysEnd == 0 && !top().empty()) fail(ScriptError::kNullFail);
    if (keysEnd > 0) --keysEnd;
    drop();
  }
  // The historic extra element, which NULLDUMMY requires to be empty.
  need(1);
  if ((flags_ & verify::kNullDummy) != 0 && !top().empty()) fail(ScriptError::kSigNullDummy);
  drop();
  pushBool(success);
  if (code == op(Opcode::OP_CHECKMULTISIGVERIFY)) {
    if (!success) fail(ScriptError::kCheckMultisigVerify);
    drop();
  }
}

ScriptError evalWithBudget(ScriptStack& stack, ByteView script, ScriptFlags flags, const SignatureChecker& checker,
                           Budget& budget, const ScriptLimits& limits) {
  // A failed script may leave the stack half changed. bad_alloc is reported as a stack too large;
  // exceptions of other types pass through to the caller.
  try {
    Machine machine(stack, flags, checker, budget, limits);
    machine.run(script);
    return ScriptError::kOk;
  } catch (const Failure& f) {
    return f.error;
  } catch (const std::bad_alloc&) {
    return ScriptError::kStackSize;
  }
}

}  // namespace

std::string_view scriptErrorName(ScriptError error) {
  for (const auto& e : kErrors) {
    if (e.error == error) return e.name;
  }
  return "UNKNOWN_ERROR";
}

std::optional<ScriptError> scriptErrorFromName(std::string_view name) {
  for (const auto& e : kErrors) {
    if (e.name == name) return e.error;
  }
  return std::nullopt;
}

std::string_view scriptErrorText(ScriptError error) {
  for (const auto& e : kErrors) {
    if (e.error == error) return e.text;
  }
  return "Unknown error";
}

std::optional<ScriptFlags> scriptFlagFromName(std::string_view name) {
  for (const auto& f : kFlags) {
    if (f.name == name) return f.flag;
  }
  return std::nullopt;
}

bool SignatureChecker::checkSignature(ByteView, ByteView, ByteView, ScriptFlags) const { return false; }
bool SignatureChecker::checkLockTime(std::int64_t) const { return false; }
bool SignatureChecker::checkSequence(std::int64_t) const { return false; }

// Builds a cache of its own inside the object and points cache_ at it; the second constructor
// borrows the caller's cache, which has to outlive the checker.
TransactionSignatureChecker::TransactionSignatureChecker(const Transaction& tx, std::size_t inputIndex,
                                                         std::uint64_t amount)
    : tx_(tx), inputIndex_(inputIndex), amount_(amount), ownCache_(std::in_place, tx), cache_(&*ownCache_) {
  requireInput();
}

TransactionSignatureChecker::TransactionSignatureChecker(SighashCache& cache, std::size_t inputIndex,
                                                         std::uint64_t amount)
    : tx_(cache.transaction()), inputIndex_(inputIndex), amount_(amount), cache_(&cache) {
  requireInput();
}

void TransactionSignatureChecker::requireInput() const {
  const Transaction& tx = tx_;
  const std::size_t inputIndex = inputIndex_;
  // Run by both constructors, so the other methods can index inputs without a test of their own.
  if (inputIndex >= tx.inputs.size()) {
    throw RangeError("input index " + std::to_string(inputIndex) + " out of range: the transaction has " +
                     std::to_string(tx.inputs.size()) + " inputs");
  }
}

bool TransactionSignatureChecker::checkSignature(ByteView signature, ByteView publicKey, ByteView scriptCode,
                                                 ScriptFlags flags) const {
  // An empty signature has no hash-type byte; back() and size() - 1 below need at least one.
  if (signature.empty()) return false;
  try {
    const crypto::PublicKey key = crypto::PublicKey::fromBytesLax(publicKey);
    const crypto::EcdsaSignature sig = crypto::EcdsaSignature::fromDerLax(signature.first(signature.size() - 1));
    const std::uint32_t hashType = signature.back();
    // The FORKID digest needs the flag and the bit, and the Chronicle bit must be clear; otherwise
    // the original digest is used. amount_ goes into the FORKID digest alone.
    const bool forkId = (flags & verify::kSighashForkId) != 0 && (hashType & sighash::kForkId) != 0 &&
                        (hashType & sighash::kChronicle) == 0;
    const Hash256 digest = forkId ? forkIdSignatureHash(*cache_, inputIndex_, scriptCode, amount_, hashType)
                                  : legacySignatureHash(tx_, inputIndex_, scriptCode, hashType);
    return crypto::ecdsaVerify(key, digest, sig);
  } catch (const std::exception&) {
    // An unparsable key or signature is a failed check, not an error.
    return false;
  }
}

bool TransactionSignatureChecker::checkLockTime(std::int64_t lockTime) const {
  const std::int64_t txLockTime = tx_.lockTime;
  // Both by height or both by time.
  const bool sameKind = (txLockTime < kLocktimeThreshold && lockTime < kLocktimeThreshold) ||
                        (txLockTime >= kLocktimeThreshold && lockTime >= kLocktimeThreshold);
  if (!sameKind) return false;
  // With a transaction lock time of 800,000, an operand of 700,000 passes and 800,001 fails;
  // 1,600,000,000 has failed above as a time against a height.
  if (lockTime > txLockTime) return false;
  // A final input would make the lock time meaningless.
  return tx_.inputs[inputIndex_].sequence != kFinalSequence;
}

bool TransactionSignatureChecker::checkSequence(std::int64_t sequence) const {
  const std::int64_t txSequence = tx_.inputs[inputIndex_].sequence;
  // A transaction below version 2, or an input with the disable bit, makes no relative-lock
  // promise, so no operand is satisfied.
  if (tx_.version < 2) return false;
  if ((txSequence & kSequenceDisableFlag) != 0) return false;
  const std::int64_t mask = kSequenceTypeFlag | kSequenceMask;
  // Bits outside the type flag and the low 16 are ignored on both sides. An input sequence of 10
  // satisfies an operand of 5, while an operand with the type flag does not match it at all.
  const std::int64_t txMasked = txSequence & mask;
  const std::int64_t masked = sequence & mask;
  const bool sameKind = (txMasked < kSequenceTypeFlag && masked < kSequenceTypeFlag) ||
                        (txMasked >= kSequenceTypeFlag && masked >= kSequenceTypeFlag);
  if (!sameKind) return false;
  return masked <= txMasked;
}

ScriptError evalScript(ScriptStack& stack, ByteView script, ScriptFlags flags, const SignatureChecker& checker,
                       const ScriptLimits& limits) {
  Budget budget{limits.workBudget};
  return evalWithBudget(stack, script, flags, checker, budget, limits);
}

ScriptError verifyScript(const Script& unlockingScript, const Script& lockingScript, ScriptFlags flags,
                         const SignatureChecker& checker, const ScriptLimits& limits) {
  // The FORKID rules need the hash-type tests in checkSignatureEncoding, which run under
  // kStrictEnc.
  if ((flags & verify::kSighashForkId) != 0) flags |= verify::kStrictEnc;
  const ByteView unlocking = unlockingScript.bytes();
  const ByteView locking = lockingScript.bytes();
  if ((flags & verify::kSigPushOnly) != 0 && !isPushOnly(unlocking)) return ScriptError::kSigPushOnly;

  const bool p2sh = (flags & verify::kP2sh) != 0 && (flags & verify::kUtxoAfterGenesis) == 0;
  Budget budget{limits.workBudget};
  ScriptStack stack;
  if (auto e = evalWithBudget(stack, unlocking, flags, checker, budget, limits); e != ScriptError::kOk) return e;
  ScriptStack copy;
  // The locking script consumes the elements it checks, so the stack is saved first; the redeem
  // script needs it as the unlocking script left it.
  if (p2sh) copy = stack;
  if (auto e = evalWithBudget(stack, locking, flags, checker, budget, limits); e != ScriptError::kOk) return e;
  if (stack.empty() || !castToBool(stack.back())) return ScriptError::kEvalFalse;

  if (p2sh && isPayToScriptHash(locking)) {
    // For P2SH this holds even without kSigPushOnly.
    if (!isPushOnly(unlocking)) return ScriptError::kSigPushOnly;
    std::swap(stack, copy);
    // The locking script hashed the top element, so the stack cannot be empty.
    if (stack.empty()) return ScriptError::kEvalFalse;
    // The top element is the serialized redeem script; it is moved out and popped, so it runs on
    // the arguments below it.
    const Bytes redeem = std::move(stack.back());
    stack.pop_back();
    if (auto e = evalWithBudget(stack, redeem, flags, checker, budget, limits); e != ScriptError::kOk) return e;
    if (stack.empty() || !castToBool(stack.back())) return ScriptError::kEvalFalse;
  }

  if ((flags & verify::kCleanStack) != 0 && stack.size() != 1) return ScriptError::kCleanStack;
  return ScriptError::kOk;
}

ScriptError verifySpend(const Transaction& tx, std::size_t inputIndex, const TxOutput& previousOutput,
                        ScriptFlags flags) {
  // The checker is built first because its constructor throws RangeError for a bad index, before
  // inputs is indexed here.
  const TransactionSignatureChecker checker(tx, inputIndex, previousOutput.satoshis);
  return verifyScript(tx.inputs[inputIndex].unlockingScript, previousOutput.lockingScript, flags, checker);
}

ScriptError verifySpend(SighashCache& cache, std::size_t inputIndex, const TxOutput& previousOutput,
                        ScriptFlags flags) {
  const TransactionSignatureChecker checker(cache, inputIndex, previousOutput.satoshis);
  return verifyScript(cache.transaction().inputs[inputIndex].unlockingScript, previousOutput.lockingScript, flags,
                      checker);
}

}  // namespace qm::bsv
