// The cost of verifying a spend against the cost of its one signature check,
// and how long the work budget lets a hostile script run.

#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include "platform/bitcoin/hashes.h"
#include "platform/bitcoin/interpreter.h"
#include "platform/bitcoin/sighash.h"
#include "platform/crypto/ecdsa.h"

namespace qm::bsv {
namespace {

// The amount is part of the signed digest, so the constructor and every check of the spend must
// use this one value; verifying against another amount would fail.
constexpr std::uint64_t kAmount = 100'000;
constexpr std::uint32_t kHashType = sighash::kAll | sighash::kForkId;

// Builds a complete signed spend once, so the timed loops below only read it. The input and output
// go in before the digest is taken, since the digest covers both, and the digest and signature are
// kept for the benchmarks that skip the interpreter.
struct P2pkhSpend {
  crypto::PrivateKey key = crypto::PrivateKey::fromHex("1111111111111111111111111111111111111111111111111111111111111111");
  Bytes publicKey;
  Script locking;
  Transaction tx;
  Hash256 digest{};
  // Only a starting value; the constructor replaces it once the digest is known.
  crypto::EcdsaSignature signature = crypto::EcdsaSignature::fromCompact(Bytes(64, 1));

  P2pkhSpend() {
    const auto c = key.publicKey().compressed();
    publicKey.assign(c.begin(), c.end());
    locking.addOpcode(Opcode::OP_DUP)
        .addOpcode(Opcode::OP_HASH160)
        .addData(hash160(publicKey))
        .addOpcode(Opcode::OP_EQUALVERIFY)
        .addOpcode(Opcode::OP_CHECKSIG);
    TxInput in;
    in.prevout.txid = sha256(locking.bytes());
    tx.inputs.push_back(in);
    tx.outputs.push_back(TxOutput{kAmount - 200, locking});
    // The input's unlocking script is still empty here. The digest does not cover unlocking
    // scripts, so filling it in afterwards leaves the signature valid.
    digest = forkIdSignatureHash(tx, 0, locking, kAmount, kHashType);
    signature = crypto::ecdsaSign(key, digest);
    Bytes sig = signature.toDer();
    // The hash type enters the digest as 32 bits, but only its low byte travels with the
    // signature: 0x01 | 0x40 gives 0x41.
    sig.push_back(static_cast<std::uint8_t>(kHashType));
    tx.inputs[0].unlockingScript = Script().addData(sig).addData(publicKey);
  }
};

// Uses the overload without a SighashCache, so no digest parts are handed from one iteration to
// the next by the caller.
void BM_VerifyP2pkhSpend(benchmark::State& state) {
  const P2pkhSpend spend;
  const TxOutput previous{kAmount, spend.locking};
  for (auto _ : state) {
    const ScriptError e = verifySpend(spend.tx, 0, previous);
    if (e != ScriptError::kOk) state.SkipWithError("the spend does not verify");
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_VerifyP2pkhSpend);

// The floor: one signature verification of the same digest with a key that
// is already parsed.
void BM_EcdsaVerifyAlone(benchmark::State& state) {
  const P2pkhSpend spend;
  // Parsed before the loop, so that reading the point from its 33 bytes stays out of the measured
  // time.
  const crypto::PublicKey key = spend.key.publicKey();
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::ecdsaVerify(key, spend.digest, spend.signature));
  }
}
BENCHMARK(BM_EcdsaVerifyAlone);

// What any verifier of the spend must do at least: read the key and the
// signature from their encodings, then verify.
void BM_ParseAndVerify(benchmark::State& state) {
  const P2pkhSpend spend;
  const Bytes der = spend.signature.toDer();
  for (auto _ : state) {
    const crypto::PublicKey key = crypto::PublicKey::fromBytes(spend.publicKey);
    const crypto::EcdsaSignature sig = crypto::EcdsaSignature::fromDerLax(der);
    benchmark::DoNotOptimize(crypto::ecdsaVerify(key, spend.digest, sig));
  }
}
BENCHMARK(BM_ParseAndVerify);

// libsecp256k1 itself, with no wrapper: one verification of a signature and
// key parsed beforehand...
void BM_Secp256k1VerifyRaw(benchmark::State& state) {
  const P2pkhSpend spend;
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_pubkey key;
  secp256k1_ecdsa_signature sig;
  const Bytes der = spend.signature.toDer();
  // Both parsers return 1 on success. If either fails, the benchmark is marked as skipped before
  // its loop starts, so the loop runs no iteration on unset structures, and the context is still
  // destroyed below.
  if (secp256k1_ec_pubkey_parse(ctx, &key, spend.publicKey.data(), spend.publicKey.size()) != 1 ||
      secp256k1_ecdsa_signature_parse_der(ctx, &sig, der.data(), der.size()) != 1) {
    state.SkipWithError("the key or signature does not parse");
  }
  for (auto _ : state) benchmark::DoNotOptimize(secp256k1_ecdsa_verify(ctx, &sig, spend.digest.data(), &key));
  secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_Secp256k1VerifyRaw);

// ...and with the parsing of the 33-byte key and the DER signature that any
// verifier of a spend has to do.
void BM_Secp256k1ParseAndVerifyRaw(benchmark::State& state) {
  const P2pkhSpend spend;
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  const Bytes der = spend.signature.toDer();
  for (auto _ : state) {
    secp256k1_pubkey key;
    secp256k1_ecdsa_signature sig;
    // The single & makes both parsers run whatever the first returns, so every iteration does the
    // same work.
    const int parsed = secp256k1_ec_pubkey_parse(ctx, &key, spend.publicKey.data(), spend.publicKey.size()) &
                       secp256k1_ecdsa_signature_parse_der(ctx, &sig, der.data(), der.size());
    benchmark::DoNotOptimize(parsed);
    benchmark::DoNotOptimize(secp256k1_ecdsa_verify(ctx, &sig, spend.digest.data(), &key));
  }
  secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_Secp256k1ParseAndVerifyRaw);

// The part must leave the stack as it found it, so that each round meets the same operands as the
// one before.
Script repeat(const Script& part, int times) {
  Script out;
  for (int i = 0; i < times; ++i) out.append(part);
  return out;
}

// Hostile scripts under the default limits: the time until the budget stops them.
void BM_HostileMultiplications(benchmark::State& state) {
  // A 100,000-byte number is 12,500 limbs of 64 bits, so squaring it takes up to 12,500 x 12,500 =
  // 156 million limb products, and about 13 rounds use up the default budget of 2 billion. The
  // product of about 200,000 bytes stays below the number size limit, which would otherwise end
  // the script first.
  const Script unlocking = Script().addData(Bytes(100'000, 0x11));
  const Script locking = repeat(
      Script().addOpcode(Opcode::OP_DUP).addOpcode(Opcode::OP_DUP).addOpcode(Opcode::OP_MUL).addOpcode(Opcode::OP_DROP),
      100'000);
  for (auto _ : state) {
    if (verifyScript(unlocking, locking, verify::kSpendFlags, SignatureChecker()) != ScriptError::kWorkLimit) {
      state.SkipWithError("the budget did not stop the script");
    }
  }
}
// One iteration burns the whole budget, so the count is fixed instead of being left to the
// library.
BENCHMARK(BM_HostileMultiplications)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HostileDivisions(benchmark::State& state) {
  // The dividend is pushed first and the divisor lies on top. The quotient has about 12,500 limbs
  // against a divisor of 12,500, and at 4 per limb product one division costs about 625 million,
  // so the budget ends in the fourth round.
  Bytes big(200'000, 0x11), small(100'000, 0x13);
  const Script unlocking = Script().addData(big).addData(small);
  const Script locking =
      repeat(Script().addOpcode(Opcode::OP_2DUP).addOpcode(Opcode::OP_DIV).addOpcode(Opcode::OP_DROP), 100'000);
  for (auto _ : state) {
    if (verifyScript(unlocking, locking, verify::kSpendFlags, SignatureChecker()) != ScriptError::kWorkLimit) {
      state.SkipWithError("the budget did not stop the script");
    }
  }
}
BENCHMARK(BM_HostileDivisions)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HostileHashing(benchmark::State& state) {
  // Each round copies 10 MB (10 million) and hashes it at 4 per byte (40 million), so about 40
  // rounds reach the budget. Two copies take 20 MB, well under the 100 MB stack bound.
  const Script unlocking = Script().addData(Bytes(10'000'000, 0x11));
  const Script locking =
      repeat(Script().addOpcode(Opcode::OP_DUP).addOpcode(Opcode::OP_SHA256).addOpcode(Opcode::OP_DROP), 100'000);
  for (auto _ : state) {
    if (verifyScript(unlocking, locking, verify::kSpendFlags, SignatureChecker()) != ScriptError::kWorkLimit) {
      state.SkipWithError("the budget did not stop the script");
    }
  }
}
BENCHMARK(BM_HostileHashing)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HostileSignatureChecks(benchmark::State& state) {
  const P2pkhSpend spend;
  const TransactionSignatureChecker checker(spend.tx, 0, kAmount);
  // The constructor pushes the signature first, so chunk 0 holds it with its hash-type byte.
  const Bytes sig = spend.tx.inputs[0].unlockingScript.chunks()[0].data;
  // Valid signatures checked again and again with CHECKSIGVERIFY's sibling.
  const Script unlocking = Script().addData(sig).addData(spend.publicKey);
  // CHECKSIG pushes its verdict instead of ending the script, and DROP removes either verdict, so
  // the rounds go on whatever the check says. At 50,000 per check, 40,000 checks alone would spend
  // the budget, fewer than the 100,000 rounds here.
  const Script locking =
      repeat(Script().addOpcode(Opcode::OP_2DUP).addOpcode(Opcode::OP_CHECKSIG).addOpcode(Opcode::OP_DROP), 100'000);
  for (auto _ : state) {
    if (verifyScript(unlocking, locking, verify::kSpendFlags, checker) != ScriptError::kWorkLimit) {
      state.SkipWithError("the budget did not stop the script");
    }
  }
}
BENCHMARK(BM_HostileSignatureChecks)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace qm::bsv
