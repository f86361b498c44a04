/*
 * Tests the interpreter against public JSON vectors and against spends, numbers and hostile
 * scripts built in place. Rows of the script vectors pass through parseAsm and parseFlags, get a
 * crediting and a spending transaction, and run in verifyScript; rows of the transaction vectors
 * run each input through both verifySpend overloads, which must agree. The local spends are built
 * in a fixed order: locking script, transaction, signature over both, then the unlocking script.
 * Hostile scripts must end with a named error within small limits and a bound on CPU time.
 */
#include "platform/bitcoin/interpreter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "platform/bitcoin/hashes.h"
#include "platform/bitcoin/script_num.h"
#include "platform/bitcoin/sighash.h"
#include "platform/crypto/ecdsa.h"
#include "platform/log/errors.h"
#include "testing/cpu_time.h"
#include "testing/testdata.h"

namespace qm::bsv {
namespace {

using nlohmann::json;

// ---- the assembly of the vector files ----

// Opcode names that the byte values after the NOPs carry for outputs created
// after Chronicle.
std::optional<std::uint8_t> extraOpcode(const std::string& name) {
  // These five bytes are also NOP4 to NOP8. The names only choose the byte; whether it acts as a
  // NOP or as the Chronicle opcode depends on the flags of the run.
  static const std::map<std::string, std::uint8_t> names = {
      {"SUBSTR", 0xb3}, {"LEFT", 0xb4}, {"RIGHT", 0xb5}, {"LSHIFTNUM", 0xb6}, {"RSHIFTNUM", 0xb7}};
  std::string n = name.rfind("OP_", 0) == 0 ? name.substr(3) : name;
  auto it = names.find(n);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// False when nothing follows `from`, so a lone minus sign does not count as a number.
bool allDigits(const std::string& s, std::size_t from) {
  if (s.size() <= from) return false;
  for (std::size_t i = from; i < s.size(); ++i) {
    // The cast matters: isdigit has undefined behaviour for a negative char, which a byte above
    // 0x7f can be.
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// Numbers become minimal number pushes, 0x.. is raw bytes, '..' a push of
// the text, anything else an opcode name with or without OP_.
Script parseAsm(const std::string& text) {
  Script script;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos >= text.size()) break;
    std::size_t end = pos;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    const std::string word = text.substr(pos, end - pos);
    pos = end;
    // The whitespace skip above guarantees a non-empty word, so word[0] exists. Digits are tested
    // first, so 1 or 16 is always a number and is never looked up as an opcode name.
    if (allDigits(word, 0) || (word[0] == '-' && allDigits(word, 1))) {
      script.addNumber(std::stoll(word));
    } else if (word.size() > 2 && word.rfind("0x", 0) == 0) {
      // No push opcode is added: the vectors spell it out themselves. In "0x02 0x0180" the first
      // word is the opcode that pushes two bytes and the second word is those bytes.
      const Bytes raw = fromHex(word.substr(2));
      // Goes through a copy of the bytes because addData would put a push opcode in front of them.
      script = Script([&] {
        Bytes b = script.bytes();
        b.insert(b.end(), raw.begin(), raw.end());
        return b;
      }());
    } else if (word.size() >= 2 && word.front() == '\'' && word.back() == '\'') {
      // Words end at whitespace, so a quoted text cannot contain a space; '' gives an empty push.
      const std::string inner = word.substr(1, word.size() - 2);
      script.addData(Bytes(inner.begin(), inner.end()));
    } else if (auto extra = extraOpcode(word)) {
      // Looked up before the general opcode names, so the names in extraOpcode take precedence.
      script.addOpcode(*extra);
    } else if (auto code = opcodeFromName(word)) {
      script.addOpcode(*code);
    } else {
      // Stops the test instead of running a script that differs from the row's text.
      throw FormatError("unknown word in script assembly: " + word);
    }
  }
  return script;
}

// Splits on commas, so "P2SH,STRICTENC" sets two bits and an empty text sets none. Names the
// interpreter does not know are collected in `unknown` when the caller passes a set, and are
// otherwise left out of the result.
ScriptFlags parseFlags(const std::string& text, std::set<std::string>* unknown = nullptr) {
  ScriptFlags flags = 0;
  std::size_t pos = 0;
  while (pos <= text.size() && !text.empty()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string name = text.substr(pos, comma - pos);
    if (auto f = scriptFlagFromName(name)) {
      flags |= *f;
    } else if (unknown != nullptr) {
      unknown->insert(name);
    }
    // For the last name, comma equals the text's size, so this step moves past the end and
    // finishes the loop.
    pos = comma + 1;
  }
  return flags;
}

// The two transactions of the script vectors: a crediting transaction with
// the locking script and one spending it with the unlocking script.
Transaction creditingTransaction(const Script& lockingScript, std::uint64_t amount) {
  // The hash of this transaction becomes the prevout of the spend, which the signatures in the
  // vectors commit to. Changing any field, even the two zero bytes of the input script, would
  // break the rows that carry real signatures.
  Transaction tx;
  tx.version = 1;
  TxInput in;
  in.prevout.index = 0xffffffff;
  in.unlockingScript = Script(Bytes{0x00, 0x00});
  tx.inputs.push_back(in);
  tx.outputs.push_back(TxOutput{amount, lockingScript});
  return tx;
}

Transaction spendingTransaction(const Script& unlockingScript, const Transaction& credit, std::uint32_t version) {
  Transaction tx;
  tx.version = version;
  TxInput in;
  // Ties the spend to the exact crediting transaction, so the locking script and amount affect the
  // signed digest through this hash too.
  in.prevout.txid = credit.hash();
  in.prevout.index = 0;
  in.unlockingScript = unlockingScript;
  tx.inputs.push_back(in);
  // The whole amount goes to an output with an empty script. Like the crediting transaction, this
  // shape is fixed by what the vectors' signatures cover.
  tx.outputs.push_back(TxOutput{credit.outputs[0].satoshis, Script()});
  return tx;
}

// ---- the public script vectors ----

TEST(ScriptVectorsTest, EveryRowGivesItsExpectedResult) {
  const json rows = json::parse(testing::readTestdata("bitcoin/script_tests.json"));
  std::set<std::string> unknownFlags;
  int checked = 0;
  int failures = 0;
  for (const json& row : rows) {
    // A row with a single element is a comment in the file.
    if (row.size() == 1) continue;
    std::size_t i = 0;
    std::uint64_t amount = 0;
    // An optional leading array holds the amount as its last element and shifts the other columns
    // by one. The product is rounded, not truncated, because a decimal fraction of a coin may come
    // out just under the whole number of satoshis.
    if (row[0].is_array()) {
      // The amount is in coins.
      amount = static_cast<std::uint64_t>(std::llround(row[0].back().get<double>() * 100'000'000.0));
      ++i;
    }
    const auto version = static_cast<std::uint32_t>(std::stoul(row[i].get<std::string>()));
    const std::string sigText = row[i + 1].get<std::string>();
    const std::string pubText = row[i + 2].get<std::string>();
    const std::string flagText = row[i + 3].get<std::string>();
    const std::string expected = row[i + 4].get<std::string>();
    std::set<std::string> unknown;
    const ScriptFlags flags = parseFlags(flagText, &unknown);
    // A row under rules the interpreter lacks cannot be judged, so it is passed over here; the
    // collected names then fail the test at its end.
    if (!unknown.empty()) {
      unknownFlags.insert(unknown.begin(), unknown.end());
      continue;
    }
    const Script unlocking = parseAsm(sigText);
    const Script locking = parseAsm(pubText);
    const Transaction credit = creditingTransaction(locking, amount);
    const Transaction spend = spendingTransaction(unlocking, credit, version);
    const TransactionSignatureChecker checker(spend, 0, amount);
    const ScriptError result = verifyScript(unlocking, locking, flags, checker);
    ++checked;
    // Compared by name, since the file stores the short names that scriptErrorName gives.
    if (scriptErrorName(result) != expected) {
      ++failures;
      // Does not abort the test, so one run lists every failing row. Scripts are cut to 120
      // characters to keep the messages readable.
      ADD_FAILURE() << "[" << sigText.substr(0, 120) << "] [" << pubText.substr(0, 120) << "] " << flagText
                    << ": expected " << expected << ", got " << scriptErrorName(result)
                    << (row.size() > i + 5 ? " (" + row[i + 5].get<std::string>() + ")" : "");
    }
  }
  // Every flag the file names is supported, so no row is skipped.
  EXPECT_TRUE(unknownFlags.empty()) << *unknownFlags.begin();
  // Without a floor on the count, an empty or truncated vector file would pass.
  EXPECT_GT(checked, 1000);
  EXPECT_EQ(failures, 0);
}

// ---- the public transaction vectors ----

struct PrevOut {
  Script script;
  std::uint64_t amount = 0;
};

// The context-free checks of a transaction that the invalid vectors rely on
// besides the scripts.
bool structurallyValid(const Transaction& tx) {
  // In satoshis: 21 million coins of 100 million each, or 2.1 x 10^15.
  constexpr std::uint64_t kMaxMoney = 21'000'000ull * 100'000'000ull;
  if (tx.inputs.empty() || tx.outputs.empty()) return false;
  std::uint64_t total = 0;
  for (const auto& out : tx.outputs) {
    if (out.satoshis > kMaxMoney) return false;
    total += out.satoshis;
    // Checked after every addition, so the sum cannot wrap: it is at most the maximum before an
    // output is added and at most twice that after, far below 2^64.
    if (total > kMaxMoney) return false;
  }
  std::set<std::pair<Hash256, std::uint32_t>> seen;
  for (const auto& in : tx.inputs) {
    // The insertion fails when an earlier input already spends the same output.
    if (!seen.insert({in.prevout.txid, in.prevout.index}).second) return false;
  }
  // A coinbase is a single input with an all-zero txid and index 0xffffffff. It spends nothing, so
  // only the length of its script is checked, from 2 to 100 bytes.
  const bool coinbase = tx.inputs.size() == 1 && tx.inputs[0].prevout.index == 0xffffffff &&
                        tx.inputs[0].prevout.txid == Hash256{};
  if (coinbase) {
    const std::size_t n = tx.inputs[0].unlockingScript.size();
    return n >= 2 && n <= 100;
  }
  for (const auto& in : tx.inputs) {
    // Reached only by transactions that are not coinbases, such as one with two inputs of which
    // one has the null prevout.
    if (in.prevout.index == 0xffffffff && in.prevout.txid == Hash256{}) return false;
  }
  return true;
}

// Whether every input of the row's transaction verifies under each flag set
// the row names; calls `onResult(valid, flags)` per flag set.
template <typename F>
void forEachTransactionRow(const char* file, F onResult) {
  const json rows = json::parse(testing::readTestdata(file));
  for (const json& row : rows) {
    // A row that does not start with an array of previous outputs is a comment.
    if (!row[0].is_array()) continue;
    std::map<std::pair<Hash256, std::uint32_t>, PrevOut> prevouts;
    for (const json& p : row[0]) {
      // Hex txids are conventionally written in reverse byte order. The conversion makes the key
      // equal to the txid that parsing the raw transaction yields, which the lookup below relies
      // on.
      const Hash256 txid = hashFromDisplayHex(p[0].get<std::string>());
      // Read as a signed number first, because a row may write the index as -1; the cast turns
      // that into 0xffffffff.
      const auto index = static_cast<std::uint32_t>(p[1].get<std::int64_t>());
      // The amount is an optional fourth element and counts as 0 when it is absent.
      PrevOut prev{parseAsm(p[2].get<std::string>()), p.size() > 3 ? p[3].get<std::uint64_t>() : 0};
      prevouts[{txid, index}] = prev;
    }
    // Stays empty if parsing throws FormatError. Any other exception leaves the function and fails
    // the test.
    std::optional<Transaction> parsed;
    try {
      parsed = Transaction::fromHex(row[1].get<std::string>());
    } catch (const FormatError&) {
      // Bytes that are not one transaction are invalid under every flag set.
    }
    std::vector<std::string> flagSets;
    // The third column is either a list of flag sets or one set as a string; both become a list,
    // so the loop below handles them alike.
    if (row[2].is_array()) {
      for (const json& f : row[2]) flagSets.push_back(f.get<std::string>());
    } else {
      flagSets.push_back(row[2].get<std::string>());
    }
    for (const std::string& flagText : flagSets) {
      const ScriptFlags flags = parseFlags(flagText);
      if (!parsed) {
        // Reported once per flag set, like a parsed row, so such a row passes among the invalid
        // vectors and fails among the valid ones.
        onResult(false, flagText, row[1].get<std::string>().substr(0, 60), "does not parse");
        continue;
      }
      const Transaction& tx = *parsed;
      // A structural failure keeps the loop below from running and leaves `detail` empty.
      bool valid = structurallyValid(tx);
      std::string detail;
      // One cache for every input gives the verdicts of a cache per input.
      SighashCache cache(tx);
      // Stops at the first input that fails, since one bad input is enough to make the transaction
      // invalid.
      for (std::size_t i = 0; valid && i < tx.inputs.size(); ++i) {
        auto it = prevouts.find({tx.inputs[i].prevout.txid, tx.inputs[i].prevout.index});
        if (it == prevouts.end()) {
          valid = false;
          detail = "missing prevout";
          break;
        }
        const TxOutput prev{it->second.amount, it->second.script};
        const ScriptError e = verifySpend(tx, i, prev, flags);
        // Compares the exact error and not only success, so a cache that changed the reason for a
        // failure would be noticed too.
        EXPECT_EQ(verifySpend(cache, i, prev, flags), e) << "input " << i << " with " << flagText;
        if (e != ScriptError::kOk) {
          valid = false;
          detail = "input " + std::to_string(i) + ": " + std::string(scriptErrorName(e));
        }
      }
      onResult(valid, flagText, row[1].get<std::string>().substr(0, 60), detail);
    }
  }
}

TEST(SpendVectorsTest, ValidTransactionsVerify) {
  int rows = 0;
  forEachTransactionRow("bitcoin/tx_valid.json",
                        [&](bool valid, const std::string& flags, const std::string& tx, const std::string& detail) {
                          // Counts flag sets, not rows of the file: a row with three sets adds
                          // three.
                          ++rows;
                          EXPECT_TRUE(valid) << tx << " with " << flags << ": " << detail;
                        });
  EXPECT_GT(rows, 90);
}

TEST(SpendVectorsTest, InvalidTransactionsFail) {
  int rows = 0;
  forEachTransactionRow("bitcoin/tx_invalid.json",
                        [&](bool valid, const std::string& flags, const std::string& tx, const std::string&) {
                          ++rows;
                          // The reason for the failure is not compared, only that some check
                          // refuses the transaction.
                          EXPECT_FALSE(valid) << tx << " with " << flags;
                        });
  EXPECT_GT(rows, 60);
}

// ---- spends of the usual outputs, signed here ----

crypto::PrivateKey testKey(std::uint8_t n) {
  // Differs between keys only in the last byte. The leading 0x11 keeps the value above zero and
  // below the order of the curve, which starts with 0xff, so every `n` gives a valid key.
  crypto::Bytes32 b{};
  b[31] = n;
  b[0] = 0x11;
  return crypto::PrivateKey::fromBytes(b);
}

Bytes compressedKey(const crypto::PrivateKey& key) {
  const auto c = key.publicKey().compressed();
  return Bytes(c.begin(), c.end());
}

// The hash is taken over the 33-byte compressed key, so the unlocking script must push the key in
// that same form.
Script lockP2pkh(const crypto::PrivateKey& key) {
  const Hash160 h = hash160(compressedKey(key));
  return Script()
      .addOpcode(Opcode::OP_DUP)
      .addOpcode(Opcode::OP_HASH160)
      .addData(h)
      .addOpcode(Opcode::OP_EQUALVERIFY)
      .addOpcode(Opcode::OP_CHECKSIG);
}

Script lockP2pk(const crypto::PrivateKey& key) {
  return Script().addData(compressedKey(key)).addOpcode(Opcode::OP_CHECKSIG);
}

// Gives m, the keys, their count, then CHECKMULTISIG. The order of `keys` matters, because
// signatures have to appear in the same order as their keys.
Script lockMultisig(int m, const std::vector<crypto::PrivateKey>& keys) {
  Script s;
  s.addNumber(m);
  for (const auto& k : keys) s.addData(compressedKey(k));
  s.addNumber(static_cast<std::int64_t>(keys.size()));
  s.addOpcode(Opcode::OP_CHECKMULTISIG);
  return s;
}

// Used both when signing and when checking. The digest covers it, so the two must agree.
constexpr std::uint64_t kAmount = 50'000;
constexpr std::uint32_t kHashType = sighash::kAll | sighash::kForkId;

// A transaction with one input spending `locking` and one output.
Transaction spendOf(const Script& locking) {
  // The outpoint is made up: the interpreter receives the previous output from the caller and
  // looks nothing up. Deriving the txid from the script gives different scripts different
  // outpoints.
  Transaction tx;
  tx.version = 1;
  TxInput in;
  in.prevout.txid = sha256(locking.bytes());
  in.prevout.index = 1;
  tx.inputs.push_back(in);
  tx.outputs.push_back(TxOutput{kAmount - 500, Script().addOpcode(Opcode::OP_TRUE)});
  return tx;
}

Bytes sign(const Transaction& tx, const Script& locking, const crypto::PrivateKey& key,
           std::uint32_t hashType = kHashType) {
  // Signs input 0 with the whole locking script as script code, which is right only because no
  // script used here contains OP_CODESEPARATOR.
  const Hash256 digest = forkIdSignatureHash(tx, 0, locking, kAmount, hashType);
  Bytes sig = crypto::ecdsaSign(key, digest).toDer();
  // Passing sighash::kAll alone leaves the FORKID bit out of this byte, which is how a test below
  // gets a signature that the wallet's rules refuse.
  sig.push_back(static_cast<std::uint8_t>(hashType));
  return sig;
}

ScriptError check(const Transaction& tx, const Script& locking) {
  return verifySpend(tx, 0, TxOutput{kAmount, locking});
}

// `lock` runs first, then the transaction is made from its script, and `unlock` comes last because
// its signatures cover both.
struct SpendCase {
  const char* name;
  // Builds the locking script and the unlocking script from the signatures
  // made by `signer` over the spending transaction.
  std::function<Script()> lock;
  std::function<Script(const Transaction&, const Script&, bool wrongKey)> unlock;
};

// The lambdas hold the keys by value, since the returned cases outlive the local variables.
std::vector<SpendCase> spendCases() {
  const auto a = testKey(1), b = testKey(2), c = testKey(3), wrong = testKey(9);
  return {
      {"P2PKH", [a] { return lockP2pkh(a); },
       [a, wrong](const Transaction& tx, const Script& lock, bool wrongKey) {
         // Swaps key and signature together, so the spend fails at the key hash and not at the
         // signature check.
         const auto& k = wrongKey ? wrong : a;
         return Script().addData(sign(tx, lock, k)).addData(compressedKey(k));
       }},
      {"P2PK", [a] { return lockP2pk(a); },
       [a, wrong](const Transaction& tx, const Script& lock, bool wrongKey) {
         // The key sits in the locking script, so only the signature can be wrong here.
         return Script().addData(sign(tx, lock, wrongKey ? wrong : a));
       }},
      {"2-of-3 multisig", [a, b, c] { return lockMultisig(2, {a, b, c}); },
       [a, c, wrong](const Transaction& tx, const Script& lock, bool wrongKey) {
         // OP_0 is the extra element that CHECKMULTISIG consumes. The signatures of a and c follow
         // in key order, and the wrong key replaces only the second, which shows that one good
         // signature of two is not enough.
         return Script()
             .addOpcode(Opcode::OP_0)
             .addData(sign(tx, lock, a))
             .addData(sign(tx, lock, wrongKey ? wrong : c));
       }},
  };
}

TEST(SpendTest, CorrectSpendsVerifyAndEveryFaultFails) {
  for (const SpendCase& sc : spendCases()) {
    SCOPED_TRACE(sc.name);
    const Script lock = sc.lock();
    Transaction tx = spendOf(lock);
    tx.inputs[0].unlockingScript = sc.unlock(tx, lock, false);
    EXPECT_EQ(check(tx, lock), ScriptError::kOk);

    // The same spend with another amount or another output is not signed.
    EXPECT_NE(verifySpend(tx, 0, TxOutput{kAmount + 1, lock}), ScriptError::kOk);
    Transaction changed = tx;
    // SIGHASH_ALL covers every output, so a change of one satoshi alters the digest.
    changed.outputs[0].satoshis -= 1;
    EXPECT_NE(check(changed, lock), ScriptError::kOk);

    // One flipped byte inside the signature's r value.
    Transaction flipped = tx;
    {
      std::vector<ScriptChunk> chunks = tx.inputs[0].unlockingScript.chunks();
      for (auto& ch : chunks) {
        // Finds the first signature by its length and its DER sequence tag 0x30; a 33-byte key is
        // too short to match. The break limits the change to one signature, also in the multisig
        // case.
        if (ch.data.size() > 60 && ch.data[0] == 0x30) {
          // In DER the bytes of r start at index 4, after the sequence tag, its length, the
          // integer tag and its length. Index 10 is therefore inside r, and the encoding stays
          // well formed, so it is the curve check that fails.
          ch.data[10] ^= 0x01;
          break;
        }
      }
      flipped.inputs[0].unlockingScript = Script::fromChunks(chunks);
    }
    EXPECT_NE(check(flipped, lock), ScriptError::kOk);

    Transaction wrong = tx;
    // `tx` already carries an unlocking script, which does not matter, as the digest leaves it
    // out.
    wrong.inputs[0].unlockingScript = sc.unlock(tx, lock, true);
    EXPECT_NE(check(wrong, lock), ScriptError::kOk);

    Transaction missing = tx;
    missing.inputs[0].unlockingScript = Script();
    EXPECT_NE(check(missing, lock), ScriptError::kOk);
  }
}

TEST(SpendTest, FailuresNameTheirCause) {
  const auto a = testKey(1), wrong = testKey(9);
  const Script lock = lockP2pkh(a);
  Transaction tx = spendOf(lock);

  // The signature fits the pushed key, but the hash of that key is not the one in the locking
  // script, so EQUALVERIFY stops the run before CHECKSIG.
  tx.inputs[0].unlockingScript = Script().addData(sign(tx, lock, wrong)).addData(compressedKey(wrong));
  EXPECT_EQ(check(tx, lock), ScriptError::kEqualVerify);

  // The right key with a signature by another one passes EQUALVERIFY. CHECKSIG then pushes false
  // instead of failing, because kSpendFlags does not include kNullFail, and the false top element
  // is the error.
  tx.inputs[0].unlockingScript = Script().addData(sign(tx, lock, wrong)).addData(compressedKey(a));
  EXPECT_EQ(check(tx, lock), ScriptError::kEvalFalse);

  // The first opcode, DUP, finds an empty stack.
  tx.inputs[0].unlockingScript = Script();
  EXPECT_EQ(check(tx, lock), ScriptError::kInvalidStackOperation);

  // A signature without FORKID is refused under the wallet's rules.
  tx.inputs[0].unlockingScript =
      Script().addData(sign(tx, lock, a, sighash::kAll)).addData(compressedKey(a));
  EXPECT_EQ(check(tx, lock), ScriptError::kMustUseForkId);

  // An input index past the inputs is the caller's error.
  EXPECT_THROW(verifySpend(tx, 1, TxOutput{kAmount, lock}), RangeError);
  // The overload with a cache must refuse the same index in the same way.
  SighashCache cache(tx);
  EXPECT_THROW(verifySpend(cache, 1, TxOutput{kAmount, lock}), RangeError);
}

// Each signature is tried against the keys in one pass that never goes back. Signatures of a and c
// can be matched that way; c before a, or a twice, leaves one signature with no key left to try.
TEST(SpendTest, MultisigNeedsTheDummyAndKeyOrder) {
  const auto a = testKey(1), b = testKey(2), c = testKey(3);
  const Script lock = lockMultisig(2, {a, b, c});
  Transaction tx = spendOf(lock);
  const Bytes sa = sign(tx, lock, a), sb = sign(tx, lock, b), sc = sign(tx, lock, c);

  struct Case {
    const char* name;
    Script unlock;
    ScriptError expected;
  };
  // With the locking script's five pushes, the opcode consumes 8 elements: the key count, three
  // keys, the signature count, two signatures and the dummy. Leaving out either a signature or the
  // dummy makes 7, so both cases fail on the stack and not on a signature.
  const std::vector<Case> cases = {
      {"a, c in key order", Script().addOpcode(Opcode::OP_0).addData(sa).addData(sc), ScriptError::kOk},
      {"b, c in key order", Script().addOpcode(Opcode::OP_0).addData(sb).addData(sc), ScriptError::kOk},
      {"c, a out of key order", Script().addOpcode(Opcode::OP_0).addData(sc).addData(sa), ScriptError::kEvalFalse},
      {"the same signature twice", Script().addOpcode(Opcode::OP_0).addData(sa).addData(sa), ScriptError::kEvalFalse},
      {"one signature", Script().addOpcode(Opcode::OP_0).addData(sa), ScriptError::kInvalidStackOperation},
      {"no dummy", Script().addData(sa).addData(sc), ScriptError::kInvalidStackOperation},
  };
  for (const Case& c : cases) {
    // Only the unlocking script changes between cases, so the signatures made above stay valid for
    // all of them.
    tx.inputs[0].unlockingScript = c.unlock;
    EXPECT_EQ(check(tx, lock), c.expected) << c.name;
  }
  // The dummy may be anything unless NULLDUMMY is asked for.
  tx.inputs[0].unlockingScript = Script().addNumber(7).addData(sa).addData(sc);
  EXPECT_EQ(check(tx, lock), ScriptError::kOk);
  EXPECT_EQ(verifySpend(tx, 0, TxOutput{kAmount, lock}, verify::kSpendFlags | verify::kNullDummy),
            ScriptError::kSigNullDummy);
}

TEST(SpendTest, DataOutputsAreUnspendable) {
  const Script safe = Script().addOpcode(Opcode::OP_FALSE).addOpcode(Opcode::OP_RETURN).addData(Bytes{1, 2, 3});
  const Script bare = Script().addOpcode(Opcode::OP_RETURN).addData(Bytes{1, 2, 3});
  Transaction tx = spendOf(safe);
  // OP_FALSE puts an empty element on top before OP_RETURN ends the script, so whatever the
  // unlocking script pushed lies beneath it and cannot decide the outcome.
  for (const Script& unlock : {Script(), Script().addOpcode(Opcode::OP_TRUE), Script().addData(Bytes(72, 0x30))}) {
    tx.inputs[0].unlockingScript = unlock;
    EXPECT_NE(check(tx, safe), ScriptError::kOk);
  }
  // A bare OP_RETURN leaves the unlocking script's stack as the answer, so
  // only a false or empty one is refused...
  tx.inputs[0].unlockingScript = Script();
  EXPECT_EQ(check(tx, bare), ScriptError::kEvalFalse);
  // ...and before Genesis it always fails.
  tx.inputs[0].unlockingScript = Script().addOpcode(Opcode::OP_TRUE);
  // Leaves out kUtxoAfterGenesis, so the older rule applies even though the unlocking script left
  // a true element.
  EXPECT_EQ(verifySpend(tx, 0, TxOutput{kAmount, bare}, verify::kSighashForkId), ScriptError::kOpReturn);
}

// ---- script numbers ----

TEST(ScriptNumTest, EncodesAndDecodesAtTheEdges) {
  struct Case {
    std::int64_t value;
    const char* hex;
  };
  // Numbers are little-endian magnitudes with the sign in the top bit of the last byte. 127 fits
  // in 7f, but 128 already uses that bit and needs another byte: 8000, or 8080 for -128. For the
  // same reason INT64_MIN takes nine bytes, which is why the decoding below allows nine.
  const std::vector<Case> cases = {
      {0, ""},           {1, "01"},         {-1, "81"},           {127, "7f"},
      {128, "8000"},     {-128, "8080"},    {255, "ff00"},        {256, "0001"},
      {-255, "ff80"},    {32767, "ff7f"},   {32768, "008000"},    {2147483647, "ffffff7f"},
      {-2147483648LL, "0000008080"},        {INT64_MAX, "ffffffffffffff7f"},
      {INT64_MIN, "000000000000008080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const ScriptNum n(c.value);
    EXPECT_EQ(toHex(n.encode()), c.hex);
    // Two hex digits stand for one byte.
    EXPECT_EQ(n.encodedSize(), std::string(c.hex).size() / 2);
    auto back = ScriptNum::decode(fromHex(c.hex), true, 9);
    // Must stop here on failure, because the next line dereferences the result.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toInt64(), c.value);
  }
}

TEST(ScriptNumTest, RefusesOverlongAndNonMinimalForms) {
  ScriptNumFault fault;
  // Three different refusals: 0100 has a needless zero byte, 80 is negative zero, whose shortest
  // form is empty, and the five-byte value exceeds the limit of four even with the minimal rule
  // off.
  EXPECT_FALSE(ScriptNum::decode(fromHex("0100"), true, 4, &fault));
  EXPECT_EQ(fault, ScriptNumFault::kNotMinimal);
  EXPECT_FALSE(ScriptNum::decode(fromHex("80"), true, 4, &fault));
  EXPECT_EQ(fault, ScriptNumFault::kNotMinimal);
  EXPECT_FALSE(ScriptNum::decode(fromHex("0000000001"), false, 4, &fault));
  EXPECT_EQ(fault, ScriptNumFault::kOverflow);
  // Without the minimal rule the padding is read through; negative zero is zero.
  EXPECT_EQ(ScriptNum::decode(fromHex("0100"), false, 4)->toInt64(), 1);
  EXPECT_TRUE(ScriptNum::decode(fromHex("0080"), false, 4)->isZero());
  // The last byte holds nothing but the sign and is still minimal, because the top bit of ff
  // belongs to the magnitude.
  EXPECT_EQ(ScriptNum::decode(fromHex("ff80"), true, 4)->toInt64(), -255);

  // The sign moves down when the padding goes: 5 with a separate sign byte becomes 05 with its top
  // bit set, or 85.
  Bytes padded = fromHex("0500000080");
  ScriptNum::minimallyEncode(padded);
  EXPECT_EQ(toHex(padded), "85");
  Bytes zero = fromHex("000080");
  ScriptNum::minimallyEncode(zero);
  EXPECT_TRUE(zero.empty());
  // Only one of the two zero bytes can go. Without the other, ff would read as a negative number.
  Bytes needsSign = fromHex("ff0000");
  ScriptNum::minimallyEncode(needsSign);
  EXPECT_EQ(toHex(needsSign), "ff00");
}

TEST(ScriptNumTest, ArithmeticPastSixtyFourBits) {
  // About 2^126, so there is no 64-bit value to return, and the clamped form gives the nearest
  // bound.
  const ScriptNum big = ScriptNum(INT64_MAX) * ScriptNum(INT64_MAX);
  EXPECT_FALSE(big.toInt64());
  EXPECT_EQ(big.toInt64Clamped(), INT64_MAX);
  EXPECT_EQ((big / ScriptNum(INT64_MAX)).toInt64(), INT64_MAX);
  EXPECT_TRUE((big % ScriptNum(INT64_MAX)).isZero());
  EXPECT_EQ((-big).toInt64Clamped(), INT64_MIN);
  // The magnitude 2^63 + 1 fills all 64 bits, so the sign needs a ninth byte.
  EXPECT_EQ((ScriptNum(INT64_MIN) - ScriptNum(1)).encodedSize(), 9u);
  // Division truncates toward zero; the remainder takes the dividend's sign.
  EXPECT_EQ((ScriptNum(-7) / ScriptNum(2)).toInt64(), -3);
  // Follows from the quotient: -3 x 2 is -6, which leaves -1.
  EXPECT_EQ((ScriptNum(-7) % ScriptNum(2)).toInt64(), -1);
  EXPECT_EQ((ScriptNum(7) % ScriptNum(-2)).toInt64(), 1);
  // Shifts the magnitude, so -5 becomes -2; an arithmetic shift of a machine integer would give
  // -3.
  EXPECT_EQ(ScriptNum(-5).shiftRight(1).toInt64(), -2);
  // The intermediate value is wider than 64 bits, so this fails if a shift drops high bits or
  // takes its count modulo 64.
  EXPECT_EQ(ScriptNum(-5).shiftLeft(65).shiftRight(65).toInt64(), -5);
  EXPECT_TRUE(ScriptNum(3) < ScriptNum(4) && ScriptNum(-4) < ScriptNum(3));
}

// ---- error names ----

TEST(ScriptErrorTest, NamesRoundTrip) {
  // Relies on the enumerators running without gaps from 0 to kMustUseForkId as the last one. An
  // error added after it is covered only if this bound moves too.
  for (int i = 0; i <= static_cast<int>(ScriptError::kMustUseForkId); ++i) {
    const auto e = static_cast<ScriptError>(i);
    EXPECT_EQ(scriptErrorFromName(scriptErrorName(e)), e) << i;
    EXPECT_FALSE(scriptErrorText(e).empty());
  }
  EXPECT_FALSE(scriptErrorFromName("NOT_AN_ERROR"));
}

// ---- hostile scripts ----

ScriptError run(const Script& unlocking, const Script& locking, ScriptFlags flags = verify::kSpendFlags,
                const ScriptLimits& limits = {}) {
  // Uses the base checker, which refuses every signature and lock time, so scripts run through
  // here cannot succeed by a signature check.
  return verifyScript(unlocking, locking, flags, SignatureChecker(), limits);
}

// Bounds small enough that reaching them costs little under the sanitizers.
constexpr ScriptLimits kSmallLimits{.maxStackMemory = 2'000'000, .maxNumberSize = 750'000, .workBudget = 100'000'000};

// Appends to `into`, so calls can be nested to build a prefix, then one run of opcodes, then
// another: OP_0, 100,000 IFs and 100,000 ENDIFs come from two calls.
Script repeat(const Script& part, int times, Script into = Script()) {
  for (int i = 0; i < times; ++i) into.append(part);
  return into;
}

TEST(HostileScriptTest, EndWithAnErrorQuickly) {
  const Script one = Script().addOpcode(Opcode::OP_1);
  struct Case {
    const char* name;
    Script unlocking;
    Script locking;
    ScriptError expected;
  };
  // Announces 4,294,967,295 bytes of data and supplies one.
  Bytes hugePush = {op(Opcode::OP_PUSHDATA4), 0xff, 0xff, 0xff, 0xff, 0x01};
  // One byte more than maxNumberSize, so it is an allowed element but not an allowed number.
  Bytes bigNumber(750'001, 0x01);
  // The memory cases follow from the bound of 2,000,000 with 32 bytes charged per element.
  // Doubling 1,000 bytes reaches 1,024,000 after ten rounds, and the next DUP passes the bound.
  // Twenty elements of 100,000 bytes come to 2,000,640. Empty elements cost only their 32 bytes,
  // so it takes more than 62,500 of them, about 15,600 rounds of four.
  const std::vector<Case> cases = {
      {"100,000 nested IFs never closed", one, repeat(Script().addOpcode(Opcode::OP_DUP).addOpcode(Opcode::OP_IF), 100'000, one),
       ScriptError::kUnbalancedConditional},
      {"100,000 nested untaken IFs closed", Script().addOpcode(Opcode::OP_0),
       repeat(Script().addOpcode(Opcode::OP_ENDIF), 100'000,
              repeat(Script().addOpcode(Opcode::OP_IF), 100'000, Script().addOpcode(Opcode::OP_0))),
       ScriptError::kEvalFalse},
      {"a push longer than the script", one, Script(hugePush), ScriptError::kBadOpcode},
      {"a number past the size limit", Script().addData(bigNumber), Script().addOpcode(Opcode::OP_1ADD),
       ScriptError::kScriptNumOverflow},
      {"a 4-byte limit number before Genesis", Script().addData(Bytes(5, 0x01)), Script().addOpcode(Opcode::OP_1ADD),
       ScriptError::kScriptNumOverflow},
      {"multisig with more keys than the stack holds", Script().addOpcode(Opcode::OP_0).addOpcode(Opcode::OP_0),
       Script().addNumber(1).addNumber(1000).addOpcode(Opcode::OP_CHECKMULTISIG), ScriptError::kInvalidStackOperation},
      {"multisig asking for more signatures than keys", Script().addOpcode(Opcode::OP_0).addOpcode(Opcode::OP_0).addOpcode(Opcode::OP_0),
       Script().addNumber(2).addData(Bytes(33, 2)).addNumber(1).addOpcode(Opcode::OP_CHECKMULTISIG), ScriptError::kSigCount},
      {"multisig count of 2^31", Script().addOpcode(Opcode::OP_0),
       Script().addNumber(0x7fffffff).addOpcode(Opcode::OP_CHECKMULTISIG), ScriptError::kInvalidStackOperation},
      {"multisig count past 4 bytes", Script().addOpcode(Opcode::OP_0),
       Script().addNumber(0x7fffffffffLL).addOpcode(Opcode::OP_CHECKMULTISIG), ScriptError::kScriptNumOverflow},
      {"NUM2BIN to 2^40 bytes", Script().addNumber(1).addNumber(1LL << 40), Script().addOpcode(Opcode::OP_NUM2BIN),
       ScriptError::kPushSize},
      {"doubling an element past the memory bound", Script().addData(Bytes(1000, 7)),
       repeat(Script().addOpcode(Opcode::OP_DUP).addOpcode(Opcode::OP_CAT), 40), ScriptError::kStackSize},
      {"copies of a large element", Script().addData(Bytes(100'000, 7)),
       repeat(Script().addOpcode(Opcode::OP_DUP), 200), ScriptError::kStackSize},
      {"a flood of empty elements", Script(),
       repeat(Script().addOpcode(Opcode::OP_0).addOpcode(Opcode::OP_DUP).addOpcode(Opcode::OP_2DUP), 100'000),
       ScriptError::kStackSize},
  };
  for (const Case& c : cases) {
    // CPU time of this thread, not elapsed time, so a busy machine does not fail the test.
    const auto start = qm::testing::threadCpuTime();
    // The case name selects the flags: a name containing "before Genesis" runs without any, and
    // renaming that case would change what it tests.
    const ScriptFlags flags =
        std::string(c.name).find("before Genesis") != std::string::npos ? verify::kNone : verify::kSpendFlags;
    EXPECT_EQ(run(c.unlocking, c.locking, flags, kSmallLimits), c.expected) << c.name;
    EXPECT_LT(qm::testing::threadCpuTime() - start, std::chrono::seconds(10)) << c.name;
  }
}

TEST(HostileScriptTest, WorkIsBounded) {
  struct Case {
    const char* name;
    Script unlocking;
    Script locking;
  };
  // Against a budget of 100 million, one product of two 100,000-byte numbers (up to 156 million
  // limb products) is already too much. Copying and hashing 500,000 bytes costs 2.5 million, so
  // about 40 rounds suffice, and signature checks at 50,000 each end by the 2,000th. All elements
  // stay under the 2,000,000-byte stack bound, so memory cannot end the script first.
  const std::vector<Case> cases = {
      // Squaring a 100 kB number again and again: each step is cheap alone.
      {"big multiplications", Script().addData(Bytes(100'000, 0x11)),
       repeat(Script().addOpcode(Opcode::OP_DUP).addOpcode(Opcode::OP_DUP).addOpcode(Opcode::OP_MUL).addOpcode(
                  Opcode::OP_DROP),
              10'000)},
      {"hashing a large element", Script().addData(Bytes(500'000, 1)),
       repeat(Script().addOpcode(Opcode::OP_DUP).addOpcode(Opcode::OP_SHA256).addOpcode(Opcode::OP_DROP), 100'000)},
      // IFDUP of a false element reads all of it and copies nothing.
      {"testing a large element", Script().addData(Bytes(1'000'000, 0)),
       repeat(Script().addOpcode(Opcode::OP_IFDUP), 100'000)},
      {"signature checks", Script(),
       repeat(Script().addOpcode(Opcode::OP_0).addData(Bytes(33, 2)).addOpcode(Opcode::OP_CHECKSIG).addOpcode(
                  Opcode::OP_DROP),
              100'000)},
  };
  for (const Case& c : cases) {
    const auto start = qm::testing::threadCpuTime();
    EXPECT_EQ(run(c.unlocking, c.locking, verify::kSpendFlags, kSmallLimits), ScriptError::kWorkLimit) << c.name;
    EXPECT_LT(qm::testing::threadCpuTime() - start, std::chrono::seconds(10)) << c.name;
  }
}

// Each check signs the script code from the last separator on, so a long
// locking script that checks a valid signature again and again makes every
// check hash the whole script: the budget counts that hashing.
TEST(HostileScriptTest, SignatureChecksOverALongScriptAreBounded) {
  const auto a = testKey(1);
  // VERIFY ends the script if a check says false, so reaching kWorkLimit also shows that the
  // checks made until then succeeded. The script is 300,000 bytes long, and hashing it once costs
  // 1.2 million at 4 per byte. The budget of 100 million thus lasts for some 80 checks at most,
  // where 50,000 per check alone would allow 2,000.
  const Script locking = repeat(
      Script().addOpcode(Opcode::OP_2DUP).addOpcode(Opcode::OP_CHECKSIG).addOpcode(Opcode::OP_VERIFY), 100'000);
  Transaction tx = spendOf(locking);
  // The signature covers the whole repeated script, which is the script code of every round
  // because no separator occurs in it.
  const Script unlocking = Script().addData(sign(tx, locking, a)).addData(compressedKey(a));
  tx.inputs[0].unlockingScript = unlocking;
  const TransactionSignatureChecker checker(tx, 0, kAmount);
  const auto start = qm::testing::threadCpuTime();
  EXPECT_EQ(verifyScript(unlocking, locking, verify::kSpendFlags, checker, kSmallLimits), ScriptError::kWorkLimit);
  EXPECT_LT(qm::testing::threadCpuTime() - start, std::chrono::seconds(10));
}

TEST(HostileScriptTest, RandomScriptsNeverCrash) {
  // A fixed seed, with plain remainders instead of the library's distributions, gives the same
  // scripts on every platform, so a failure can be repeated.
  std::mt19937 rng(20261216);
  // Bytes weighted toward opcodes that do something, with small pushes mixed in.
  const std::vector<std::uint8_t> common = {0x00, 0x51, 0x52, 0x4f, 0x60, 0x63, 0x64, 0x67, 0x68, 0x69, 0x6a, 0x6b,
                                            0x6c, 0x6d, 0x6e, 0x6f, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
                                            0x78, 0x79, 0x7a, 0x7b, 0x7c, 0x7d, 0x7e, 0x7f, 0x80, 0x81, 0x82, 0x83,
                                            0x84, 0x85, 0x86, 0x87, 0x8b, 0x8c, 0x8f, 0x90, 0x91, 0x93, 0x94, 0x95,
                                            0x96, 0x97, 0x98, 0x99, 0x9a, 0xa3, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa,
                                            0xab, 0xac, 0xae, 0xb1, 0xb2, 0xb3, 0xb4};
  std::map<ScriptError, int> seen;
  for (int round = 0; round < 20'000; ++round) {
    Bytes bytes;
    const int len = static_cast<int>(rng() % 40);
    for (int i = 0; i < len; ++i) {
      // Of ten picks, seven take a listed opcode, two add a small push and one adds any byte at
      // all.
      const unsigned pick = rng() % 10;
      if (pick < 7) {
        bytes.push_back(common[rng() % common.size()]);
      } else if (pick < 9) {
        // The same number serves as opcode and length: a byte from 1 to 5 pushes that many
        // following bytes, and 0 pushes an empty element.
        const std::uint8_t n = static_cast<std::uint8_t>(rng() % 6);
        bytes.push_back(n);
        for (int k = 0; k < n; ++k) bytes.push_back(static_cast<std::uint8_t>(rng()));
      } else {
        bytes.push_back(static_cast<std::uint8_t>(rng()));
      }
    }
    // The guard avoids a remainder by zero. The split is always below the size, so a non-empty
    // script leaves at least one byte for the locking part, and a push may be cut in two.
    const std::size_t split = bytes.empty() ? 0 : rng() % bytes.size();
    const Script unlocking(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(split)));
    const Script locking(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(split), bytes.end()));
    // Taken in turn, so each of the four sets gets 5,000 of the 20,000 rounds.
    static const ScriptFlags flagSets[] = {verify::kSpendFlags, verify::kNone,
                                           verify::kP2sh | verify::kStrictEnc | verify::kMinimalData,
                                           verify::kUtxoAfterGenesis | verify::kUtxoAfterChronicle};
    ++seen[run(unlocking, locking, flagSets[round % 4])];
  }
  // The random scripts reach both ends.
  EXPECT_GT(seen[ScriptError::kOk], 0);
  // Guards the generator: if nearly every script died of the same error, the rounds would exercise
  // little of the interpreter.
  EXPECT_GT(seen.size(), 10u);
}

// ---- single opcodes that the vectors leave thin ----

struct OpCase {
  // The script fields below are in the assembly of parseAsm, where raw bytes need their push
  // opcode written out, and `expected` is a short error name.
  std::string name;
  std::string unlocking;
  std::string locking;
  std::string flags;
  std::string expected;
};

TEST(OpcodeTest, RestoredOpcodesAfterGenesis) {
  // The MUL operands are 2^64 in nine bytes, and the product 2^128 is sixteen zero bytes and a 01,
  // hence the push of 0x11 = 17 bytes. LSHIFT and RSHIFT treat the element as a bit string with
  // the first byte highest and keep its length: 0x0180 shifted left by one is 0x0300, and 0x8001
  // shifted right by nine is 0x0040. LSHIFTNUM works on the number instead, so 3 survives 70 bits
  // up and down.
  const std::vector<OpCase> cases = {
      {"MUL of big numbers", "0x09 0x000000000000000001 0x09 0x000000000000000001", "MUL 0x11 0x0000000000000000000000000000000001 EQUAL",
       "UTXO_AFTER_GENESIS", "OK"},
      {"LSHIFT across bytes", "0x02 0x0180 9", "LSHIFT 0x02 0x0000 EQUAL", "UTXO_AFTER_GENESIS", "OK"},
      {"LSHIFT by one", "0x02 0x0180 1", "LSHIFT 0x02 0x0300 EQUAL", "UTXO_AFTER_GENESIS", "OK"},
      {"RSHIFT by one", "0x02 0x0180 1", "RSHIFT 0x02 0x00c0 EQUAL", "UTXO_AFTER_GENESIS", "OK"},
      {"RSHIFT by nine", "0x02 0x8001 9", "RSHIFT 0x02 0x0040 EQUAL", "UTXO_AFTER_GENESIS", "OK"},
      {"INVERT", "0x02 0x0ff0", "INVERT 0x02 0xf00f EQUAL", "UTXO_AFTER_GENESIS", "OK"},
      {"CAT past 520 bytes", "'" + std::string(300, 'a') + "' '" + std::string(300, 'b') + "'",
       "CAT SIZE 600 EQUAL", "UTXO_AFTER_GENESIS", "OK"},
      {"NUM2BIN of a negative number", "-5 4", "NUM2BIN 0x04 0x05000080 EQUAL", "UTXO_AFTER_GENESIS", "OK"},
      {"BIN2NUM strips padding", "0x04 0x05000080", "BIN2NUM -5 EQUAL", "UTXO_AFTER_GENESIS", "OK"},
      {"SPLIT at the end", "'abc' 3", "SPLIT 0 EQUALVERIFY 'abc' EQUAL", "UTXO_AFTER_GENESIS", "OK"},
      {"DIV by zero", "1 0", "DIV", "UTXO_AFTER_GENESIS", "DIV_BY_ZERO"},
      {"2MUL is disabled without Chronicle", "1", "2MUL", "UTXO_AFTER_GENESIS", "DISABLED_OPCODE"},
      {"LSHIFTNUM after Chronicle", "3 70", "LSHIFTNUM 70 RSHIFTNUM 3 EQUAL", "UTXO_AFTER_GENESIS,UTXO_AFTER_CHRONICLE",
       "OK"},
      {"NOP8 is a NOP without Chronicle", "1", "NOP8", "UTXO_AFTER_GENESIS", "OK"},
      {"PICK beyond the stack", "1 2", "5 PICK", "UTXO_AFTER_GENESIS", "INVALID_STACK_OPERATION"},
      {"ROLL of the deepest element", "1 2 3", "2 ROLL 1 EQUALVERIFY 3 EQUALVERIFY 2 EQUAL", "UTXO_AFTER_GENESIS", "OK"},
  };
  for (const OpCase& c : cases) {
    // Names are compared instead of enum values, so a mismatch prints readable text.
    EXPECT_EQ(scriptErrorName(run(parseAsm(c.unlocking), parseAsm(c.locking), parseFlags(c.flags))), c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace qm::bsv
