/*
 * Checks the predicted transaction sizes against sums worked out by hand, then the unlocking plans
 * and builders that have to fit them. The scripts are made once from small fixed keys and shared
 * by the tests. A script the wallet cannot unlock is an ArgumentError from the size code but an
 * empty optional from `unlockingScriptFor`, and both answers are held here.
 */
#include "wallet/model/transaction_size.h"

#include <gtest/gtest.h>

#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/templates.h"
#include "platform/log/errors.h"
#include "wallet/model/script_unlockers.h"

namespace qm::wallet {
namespace {

// `n` goes into the last byte of the scalar, so use 1 to 255: the cast would turn 256 into 0, and
// a zero scalar has no public key.
crypto::PublicKey sizeKey(int n) {
  crypto::Bytes32 scalar{};
  scalar[31] = static_cast<std::uint8_t>(n);
  return crypto::PublicKey::fromScalar(scalar);
}

// 3 + 20 + 2 = 25 bytes, which is why 25 is the output length in the tables below.
const std::string kSizedP2pkh = "76a914" + std::string(40, '1') + "88ac";
const std::string kP2pk = bsv::p2pkLockingScript(sizeKey(1).serialize(true)).toHex();
const std::string kTwoOfThree =
    bsv::multisigLockingScript(2, {sizeKey(1).serialize(true), sizeKey(2).serialize(true), sizeKey(3).serialize(true)})
        .toHex();
const std::string kOpReturn = bsv::opReturnScript({bsv::Bytes{1, 2, 3}}).toHex();

TEST(TransactionSize, Estimates) {
  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    std::vector<std::int64_t> outputs;
    std::int64_t expected;
  };
  // The rows with 252 and 253 outputs sit on either side of the point where a var-int grows from 1
  // byte to 3. An empty transaction still costs 8 + 1 + 1 = 10, for the fixed fields and two zero
  // counts.
  const Case cases[] = {
      {"one P2PKH input and output: 8 + 1 + 1 + 148 + 34", {kSizedP2pkh}, {25}, 192},
      {"a second P2PKH output", {kSizedP2pkh}, {25, 25}, 226},
      {"a 2-of-3 input: 40 + 1 + 147", {kTwoOfThree}, {}, 8 + 1 + 1 + 188},
      {"a P2PK input: 40 + 1 + 73", {kP2pk}, {}, 8 + 1 + 1 + 114},
      {"upper-case P2PKH", {"76A914" + std::string(40, 'F') + "88AC"}, {25}, 192},
      {"252 outputs keep a 1-byte count", {kSizedP2pkh}, std::vector<std::int64_t>(252, 25), 8 + 1 + 1 + 148 + 252 * 34},
      {"253 outputs take a 3-byte count", {kSizedP2pkh}, std::vector<std::int64_t>(253, 25), 8 + 1 + 3 + 148 + 253 * 34},
      {"an output script of 253 bytes takes a 3-byte length", {}, {253}, 8 + 1 + 1 + 8 + 3 + 253},
      {"nothing", {}, {}, 10},
  };
  for (const Case& c : cases) EXPECT_EQ(TransactionSize::of(c.inputs, c.outputs), c.expected) << c.name;

  EXPECT_EQ(TransactionSize::input(kTwoOfThree), 188);
  EXPECT_EQ(TransactionSize::input(kP2pk), 114);
  EXPECT_EQ(TransactionSize::input(kSizedP2pkh), 148);
  EXPECT_EQ(TransactionSize::output(25), 34);
  // 65536 is the first length that needs a 5-byte var-int; 65535 still fits in 3.
  EXPECT_EQ(TransactionSize::output(65536), 8 + 5 + 65536);
  // 4-of-4 unlocks with 293 bytes: a 3-byte length.
  const std::string fourOfFour =
      bsv::multisigLockingScript(4, {sizeKey(1).serialize(true), sizeKey(2).serialize(true), sizeKey(3).serialize(true),
                                     sizeKey(4).serialize(true)})
          .toHex();
  EXPECT_EQ(TransactionSize::unlockingScript(fourOfFour), 293);
  EXPECT_EQ(TransactionSize::input(fourOfFour), 40 + 3 + 293);
}

TEST(TransactionSize, ScriptsTheWalletCannotUnlockAreRefused) {
  // Text that is empty or not hex at all must end in the same error as a well-formed script of
  // another kind, with the text given back unchanged.
  for (const std::string& hex : {kOpReturn, std::string("51"), std::string(""), std::string("zz")}) {
    try {
      // The refused script comes second, so the error has to come through after a good input has
      // already been added.
      TransactionSize::of({kSizedP2pkh, hex}, {25});
      ADD_FAILURE() << hex;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.name(), "lockingScriptHex");
      EXPECT_EQ(e.invalidValue(), hex);
      EXPECT_EQ(e.toString(), "Invalid argument (lockingScriptHex): not a P2PKH, P2PK or bare multisig script: the "
                              "wallet writes no unlocking script for it: " + hex);
    }
  }
}

TEST(UnlockingScriptFor, PlansByScriptKind) {
  const auto key = sizeKey(5);
  // P2PKH needs the key it pushes.
  try {
    unlockingScriptFor(bsv::Script::fromHex(kSizedP2pkh));
    ADD_FAILURE() << "no error";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.toString(), "Invalid argument(s): A P2PKH unlocking script pushes the public key: none given");
  }
  auto p2pkh = unlockingScriptFor(bsv::Script::fromHex(kSizedP2pkh), key);
  ASSERT_TRUE(p2pkh.has_value());
  EXPECT_EQ(p2pkh->signatures, 1u);
  // Kept in a variable because the raw pointer from `get()` is used on the next line.
  auto p2pkhUnlocker = p2pkh->newUnlocker();
  EXPECT_NE(dynamic_cast<bsv::P2pkhUnlockBuilder*>(p2pkhUnlocker.get()), nullptr);
  EXPECT_EQ(dynamic_cast<bsv::P2pkhUnlockBuilder&>(*p2pkhUnlocker).publicKey(), key.serialize(true));
  auto uncompressed = unlockingScriptFor(bsv::Script::fromHex(kSizedP2pkh), key, false);
  // A cast to a reference throws `std::bad_cast` on the wrong builder type, and the temporary
  // builder lives until the end of the statement.
  EXPECT_EQ(dynamic_cast<bsv::P2pkhUnlockBuilder&>(*uncompressed->newUnlocker()).publicKey(), key.serialize(false));

  // P2PK needs no key.
  auto p2pk = unlockingScriptFor(bsv::Script::fromHex(kP2pk));
  ASSERT_TRUE(p2pk.has_value());
  EXPECT_EQ(p2pk->signatures, 1u);
  EXPECT_NE(dynamic_cast<SignatureOnlyUnlockBuilder*>(p2pk->newUnlocker().get()), nullptr);

  // Key 5 is not one of the script's keys 1 to 3, yet the plan is made: two signatures, from the
  // threshold.
  auto multisig = unlockingScriptFor(bsv::Script::fromHex(kTwoOfThree), key);
  ASSERT_TRUE(multisig.has_value());
  EXPECT_EQ(multisig->signatures, 2u);
  EXPECT_EQ(multisig->newUnlocker()->signaturesNeeded(), 2u);

  EXPECT_FALSE(unlockingScriptFor(bsv::Script::fromHex(kOpReturn)).has_value());
  EXPECT_FALSE(unlockingScriptFor(bsv::Script::fromHex(kOpReturn), key).has_value());
}

TEST(UnlockingScriptFor, EachCallOfAFactoryGivesAFreshBuilder) {
  for (const std::string& hex : {kSizedP2pkh, kP2pk, kTwoOfThree}) {
    auto plan = unlockingScriptFor(bsv::Script::fromHex(hex), sizeKey(5));
    auto first = plan->newUnlocker();
    // The signature is added before the second builder is made, so state shared through the plan
    // would show up in `second`. Both builders stay alive, so their addresses can be compared.
    first->addSignature(bsv::Bytes{0x30, 0x01});
    auto second = plan->newUnlocker();
    EXPECT_NE(first.get(), second.get()) << hex;
    EXPECT_TRUE(second->signatures().empty()) << hex;
  }
}

TEST(SignatureOnlyUnlockBuilder, OnePushOfTheFirstSignatureOrNothing) {
  SignatureOnlyUnlockBuilder builder;
  EXPECT_TRUE(builder.script().empty());
  EXPECT_EQ(builder.signaturesNeeded(), 1u);
  EXPECT_EQ(builder.maxScriptSize(), 73u);

  crypto::Bytes32 digest{};
  digest[0] = 1;
  crypto::Bytes32 scalar{};
  scalar[31] = 5;
  const auto signature =
      bsv::signatureWithHashType(crypto::ecdsaSign(crypto::PrivateKey::fromBytes(scalar), digest), 0x41);
  builder.addSignature(signature);
  // A second signature is accepted but must not reach the script, which still has one chunk
  // holding the first.
  builder.addSignature(bsv::Bytes{0x30, 0x00, 0x41});
  const auto chunks = builder.script().chunks();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].data, signature);
  // The extra byte is the push opcode, a single byte for data this short.
  EXPECT_EQ(builder.script().size(), signature.size() + 1);
}

}  // namespace
}  // namespace qm::wallet
