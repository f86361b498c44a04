/*
 * Pins down the bytes of PushDrop token scripts by comparing them with hand-written hex, then
 * reads the same scripts back. A token script is the push of a 33-byte public key, OP_CHECKSIG,
 * the field pushes and then the opcodes that drop those fields. The tests go from a single push,
 * through lock and decode, to the map forms of outputs and spends, the unlocking script and
 * finally the OP_RETURN data carrier. They share only constants and helpers, so they can run in
 * any order.
 */
#include "wallet/model/pushdrop.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/keys.h"

namespace qm::wallet {
namespace pushdrop_test {

using bsv::fromHex;
using bsv::toHex;

// The text form of what `f` throws, or "no error".
std::string errorOf(const std::function<void()>& f) {
  // A call that throws nothing gives an ordinary string, so a comparison with the expected error
  // text fails and shows what happened instead.
  try {
    f();
  } catch (const std::exception& e) {
    return errorText(e);
  }
  return "no error";
}

// The compressed public key of the private key 1 (the generator).
const std::string kKey = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

Bytes filled(std::size_t n, std::uint8_t value = 0xab) { return Bytes(n, value); }

TEST(PushDropTest, PushDataEncodesEachLengthInItsForm) {
  struct Case {
    const char* name;
    Bytes data;
    // A prefix is enough for long pushes: it covers the opcode, the length bytes and the first
    // data byte, while the size covers the rest.
    std::string expectedStart;  // hex of the first bytes of the push
    std::size_t expectedSize;
  };
  // The lengths sit on both sides of each change of form. Up to 75 bytes the opcode is the length
  // itself, then one, two or four little-endian length bytes follow an OP_PUSHDATA opcode: 256
  // bytes give 4d 00 01 and 1 + 2 + 256 = 259 bytes in all. A single byte from 1 to 16 becomes the
  // opcode 0x50 plus its value, so 5 gives 55. Empty data and the byte 0 both give OP_0.
  const Case cases[] = {
      {"empty", {}, "00", 1},
      {"the byte 0", {0x00}, "00", 1},
      {"the byte 5", {0x05}, "55", 1},
      {"the byte 16", {0x10}, "60", 1},
      {"the byte 0x81", {0x81}, "4f", 1},
      {"the byte 17", {0x11}, "0111", 2},
      {"the byte 0x80", {0x80}, "0180", 2},
      {"two bytes", {0x01, 0x02}, "020102", 3},
      {"75 bytes", filled(75), "4bab", 76},
      {"76 bytes", filled(76), "4c4cab", 78},
      {"255 bytes", filled(255), "4cffab", 257},
      {"256 bytes", filled(256), "4d0001ab", 259},
      {"65535 bytes", filled(65535), "4dffffab", 65538},
      {"65536 bytes", filled(65536), "4e00000100ab", 65541},
  };
  for (const Case& c : cases) {
    const Bytes push = PushDrop::pushData(c.data);
    // Stops the test on a wrong size, so that the prefix taken below is never longer than the
    // push.
    ASSERT_EQ(push.size(), c.expectedSize) << c.name;
    const std::size_t shown = c.expectedStart.size() / 2;
    EXPECT_EQ(toHex(bsv::ByteView(push).first(shown)), c.expectedStart) << c.name;
  }
}

// Fields are dropped in pairs by OP_2DROP (6d), with one OP_DROP (75) at the end for an odd count:
// three fields end in 6d75, four in 6d6d.
TEST(PushDropTest, LockEndsWithOneDropPerFieldAndDecodesBack) {
  struct Case {
    const char* name;
    std::vector<Bytes> fields;
    std::string expectedFieldsAndDrops;  // the script after "<key> OP_CHECKSIG"
    // Differs from the fields given where a field is empty: it is written as OP_0, which decodes
    // as the single byte 0.
    std::vector<Bytes> expectedRead;
  };
  const Case cases[] = {
      {"one field", {{0x11}}, "011175", {{0x11}}},
      {"two fields", {{0x11}, {0x07}}, "0111576d", {{0x11}, {0x07}}},
      {"three fields", {{0x11}, {}, {0xaa, 0xbb}}, "01110002aabb6d75", {{0x11}, {0x00}, {0xaa, 0xbb}}},
      {"four fields", {{0x81}, {0x00}, {0x10}, filled(76)},
       "4f00604c4c" + toHex(filled(76)) + "6d6d", {{0x81}, {0x00}, {0x10}, filled(76)}},
  };
  for (const Case& c : cases) {
    const bsv::Script script = PushDrop::lock(c.fields, kKey);
    EXPECT_EQ(script.toHex(), "21" + kKey + "ac" + c.expectedFieldsAndDrops) << c.name;
    const std::optional<PushDropToken> token = PushDrop::decode(script);
    // The lines below dereference the token, so a failed decode has to end the test here.
    ASSERT_TRUE(token.has_value()) << c.name;
    EXPECT_EQ(token->lockingPublicKey, kKey) << c.name;
    EXPECT_EQ(token->fields, c.expectedRead) << c.name;
    EXPECT_TRUE(PushDrop::isToken(script)) << c.name;
  }
}

TEST(PushDropTest, LockRefusesNoFieldsAndAKeyOffTheCurve) {
  EXPECT_EQ(errorOf([] { (void)PushDrop::lock({}, kKey); }),
            "Invalid argument (fields): a PushDrop token holds at least one field: []");
  // No point of the curve has x = 0.
  const std::string offCurve = "02" + std::string(64, '0');
  // Looks only for the argument's name, which leaves the rest of the message free to change.
  EXPECT_NE(errorOf([&] { (void)PushDrop::lock({{0x01}}, offCurve); }).find("publicKey"), std::string::npos);
  // An uncompressed key is kept as given; such a script is no token.
  const std::string uncompressed = bsv::toHex(bsv::PublicKey::fromHex(kKey).serialize(false));
  const bsv::Script long_ = PushDrop::lock({{0x01}}, uncompressed);
  // 0x41 pushes 65 bytes. The 132 hex digits are two for that opcode and 130 for the key.
  EXPECT_EQ(long_.toHex().substr(0, 132), "41" + uncompressed.substr(0, 130));
  EXPECT_FALSE(PushDrop::decode(long_).has_value());
}

// Starts from a well-formed token and breaks its shape in a different way in each case, so a
// decoder that grows more lenient fails under the name of the rule it lost.
TEST(PushDropTest, DecodeRefusesEverythingButTheTokenShape) {
  const std::string key = "21" + kKey + "ac";
  const std::string uncompressed = bsv::toHex(bsv::PublicKey::fromHex(kKey).serialize(false));
  struct Case {
    const char* name;
    std::string hex;
  };
  // The drops must be the exact sequence lock writes, not merely one with the same effect: two
  // fields followed by 7575 are refused although both would be dropped. The counts must agree too,
  // so three fields with 6d (two drops) and two fields with 6d75 (three drops) both fail. In the
  // truncated push, 05 announces five bytes and two follow.
  const Case cases[] = {
      {"three chunks", key + "75"},
      {"no chunks", ""},
      {"a 65-byte key", "41" + uncompressed + "ac" + "011175"},
      {"a 33-byte key starting 04", "21" + ("04" + kKey.substr(2)) + "ac011175"},
      {"a key off the curve", "2102" + std::string(64, '0') + "ac011175"},
      {"the key not pushed first", "ac21" + kKey + "011175"},
      {"no OP_CHECKSIG second", "21" + kKey + "ad011175"},
      {"two fields dropped by OP_DROP OP_DROP", key + "011101227575"},
      {"a chunk after the drops", key + "011101226d" + "51"},
      {"an opcode after the drops", key + "011101226d61"},
      {"fewer drops than fields", key + "011101220123" + "6d"},
      {"more drops than fields", key + "01110122" + "6d75"},
      {"fields but no drop", key + "01110122"},
      {"no field", key + "7575"},
      {"OP_DROP before OP_2DROP", key + "011101220133756d"},
      {"a truncated push", key + "051122"},
      {"OP_RESERVED as a field", key + "5075"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(PushDrop::decode(bsv::Script(fromHex(c.hex))).has_value()) << c.name;
    EXPECT_FALSE(PushDrop::isToken(bsv::Script(fromHex(c.hex)))) << c.name;
  }
}

// Decoding is wider than locking: it also takes pushes longer than they need be, such as
// OP_PUSHDATA1 for two bytes, which lock would write as 02abcd.
TEST(PushDropTest, SmallNumberAndPushDataFieldsReadAsTheirBytes) {
  const std::string key = "21" + kKey + "ac";
  struct Case {
    const char* name;
    std::string fieldsAndDrops;
    std::vector<Bytes> expected;
  };
  // OP_0 reads as one zero byte, but an OP_PUSHDATA2 of length 0 reads as an empty field, so the
  // two must not be merged.
  const Case cases[] = {
      {"OP_1NEGATE", "4f75", {{0x81}}},
      {"OP_7", "5775", {{0x07}}},
      {"OP_0", "0075", {{0x00}}},
      {"OP_16 and OP_1", "60516d", {{0x10}, {0x01}}},
      {"OP_PUSHDATA1 of two bytes", "4c02abcd75", {{0xab, 0xcd}}},
      {"OP_PUSHDATA2 of nothing", "4d000075", {{}}},
      {"OP_PUSHDATA4 of one byte", "4e0100000009" "75", {{0x09}}},
  };
  for (const Case& c : cases) {
    const std::optional<PushDropToken> token = PushDrop::decode(bsv::Script(fromHex(key + c.fieldsAndDrops)));
    ASSERT_TRUE(token.has_value()) << c.name;
    EXPECT_EQ(token->fields, c.expected) << c.name;
  }
}

TEST(PushDropTest, OutputsAndSpendsHaveTheirMapForms) {
  const bsv::Script token = PushDrop::lock({{0x01, 0x02}}, kKey);
  EXPECT_EQ(PushDropOutput(token).satoshis, BigInt(1));
  EXPECT_EQ(errorOf([] { PushDropOutput(bsv::Script(fromHex("51"))); }),
            "Invalid argument(s): Not a PushDrop locking script");
  // Amounts are decimal strings in the maps and BigInt in the objects, while vout is a plain
  // integer. A missing amount falls back to 1 satoshi, as in the constructor.
  const PushDropOutput output =
      PushDropOutput::fromMap(Value::map({{"lockingScript", token.toHex()}, {"satoshis", "1000"}}));
  EXPECT_EQ(output.lockingScript, token);
  EXPECT_EQ(output.satoshis, BigInt(1000));
  EXPECT_EQ(output.toMap(), Value::map({{"lockingScript", token.toHex()}, {"satoshis", "1000"}}));
  EXPECT_EQ(PushDropOutput::fromMap(Value::map({{"lockingScript", token.toHex()}})).satoshis, BigInt(1));

  const Value spendMap = Value::map(
      {{"txid", std::string(64, 'a')}, {"vout", 3}, {"satoshis", "7"}, {"lockingScript", token.toHex()}});
  const PushDropSpend spend = PushDropSpend::fromMap(spendMap);
  EXPECT_EQ(spend.txid, std::string(64, 'a'));
  EXPECT_EQ(spend.vout, 3);
  EXPECT_EQ(spend.satoshis, BigInt(7));
  EXPECT_EQ(spend.lockingScript, token);
  // Comparing whole maps also catches an entry that toMap adds or leaves out.
  EXPECT_EQ(spend.toMap(), spendMap);
  EXPECT_EQ(enumText(LockPosition::before), "LockPosition.before");
}

TEST(PushDropTest, UnlockBuilderPushesTheSignatureAndParsesOnlyOnePush) {
  PushDropUnlockBuilder empty;
  EXPECT_TRUE(empty.getScriptSig().empty());

  // A strict DER signature (r = s = 1) with SIGHASH_ALL | FORKID.
  const Bytes signature = fromHex("3006020101020101" "41");
  PushDropUnlockBuilder builder;
  builder.parse(bsv::Script(PushDrop::pushData(signature)));
  ASSERT_EQ(builder.signatures().size(), 1u);
  EXPECT_EQ(builder.signatures()[0], signature);
  // The push opcode is 09: eight bytes of DER and one signature hash byte.
  EXPECT_EQ(builder.getScriptSig().toHex(), "093006020101020101" "41");
  EXPECT_EQ(builder.script(), builder.getScriptSig());

  struct Case {
    const char* name;
    std::string hex;
  };
  const Case cases[] = {
      {"two chunks", "09300602010102010141" "51"},
      {"no chunk", ""},
      {"an opcode", "ac"},
      {"an empty push", "00"},
      {"a truncated push", "0930"},
  };
  // A new builder for each case shows that a refused parse leaves no signature behind, without
  // leftovers from the case before.
  for (const Case& c : cases) {
    PushDropUnlockBuilder refusing;
    // Written out rather than left to a throw macro because the code, message and text of the
    // exception are all checked.
    try {
      refusing.parse(bsv::Script(fromHex(c.hex)));
      ADD_FAILURE() << c.name << ": parsed";
    } catch (const ScriptException& e) {
      EXPECT_EQ(e.code(), bsv::ScriptError::kUnknownError) << c.name;
      EXPECT_EQ(e.message(), " - Not a PushDrop unlocking script") << c.name;
      EXPECT_EQ(e.toString(), "UNKNOWN_ERROR - Not a PushDrop unlocking script") << c.name;
    }
    EXPECT_TRUE(refusing.signatures().empty()) << c.name;
  }
}

// The script starts with OP_FALSE OP_RETURN (006a), followed by the chunks. Its short forms are
// fewer than those of PushDrop::pushData: here the bytes 0 and 0x81 stay one-byte pushes (0100 and
// 0181), where a token field uses 00 and 4f. Only empty data becomes OP_0.
TEST(PushDropTest, DataCarrierPushesEachChunkMinimally) {
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing and the byte 1", {{}, {0x01}}, "006a0051"},
      {"no chunk", {}, "006a"},
      {"the byte 0", {{0x00}}, "006a0100"},
      {"the byte 16 and 17", {{0x10}, {0x11}}, "006a600111"},
      {"the byte 0x81", {{0x81}}, "006a0181"},
      {"76 bytes", {filled(76, 0x01)}, "006a4c4c" + toHex(filled(76, 0x01))},
      {"256 bytes", {filled(256, 0x01)}, "006a4d0001" + toHex(filled(256, 0x01))},
  };
  for (const Case& c : cases) {
    const OpReturnLockBuilder builder(c.chunks);
    EXPECT_EQ(builder.getScriptPubkey().toHex(), c.expected) << c.name;
    EXPECT_EQ(builder.lockingScript(), builder.getScriptPubkey()) << c.name;
  }
}

}  // namespace pushdrop_test
}  // namespace qm::wallet
