/*
 * Tests the chunk parser, the script builder, the number codec, opcode names and the script
 * templates. Most checks compare fixed hex with expected values, chosen at the edges where an
 * encoding changes form; one test feeds seeded random bytes to the parser. Many go both ways,
 * building and then reading back, so a change to only one side of a format shows up. The tests
 * share nothing but two constant key strings and can run in any order.
 */
#include "platform/bitcoin/script.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/bitcoin/templates.h"
#include "platform/log/errors.h"

namespace qm::bsv {
namespace {

TEST(ScriptChunks, PushFormsSurviveARoundTrip) {
  // OP_0, a direct push, PUSHDATA1/2/4 of small data (non-minimal forms that
  // old transactions carry), OP_DUP.
  const std::string hex = "00" "03aabbcc" "4c02dddd" "4d0100ee" "4e01000000ff" "76";
  const Script s = Script::fromHex(hex);
  const auto chunks = s.chunks();
  // Stops the test on a wrong count, because the loop below indexes six chunks.
  ASSERT_EQ(chunks.size(), 6u);
  const std::uint8_t forms[] = {0x00, 0x03, 0x4c, 0x4d, 0x4e, 0x76};
  // Running sums of the chunk sizes 1, 4, 4, 4 and 6: the PUSHDATA4 chunk at 13 takes one opcode
  // byte, four length bytes and one data byte, so OP_DUP is at 19.
  const std::size_t offsets[] = {0, 1, 5, 9, 13, 19};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(chunks[i].opcode, forms[i]) << i;
    EXPECT_EQ(chunks[i].offset, offsets[i]) << i;
  }
  EXPECT_EQ(chunks[2].data, (Bytes{0xdd, 0xdd}));
  EXPECT_EQ(chunks[4].data, (Bytes{0xff}));
  EXPECT_TRUE(chunks[1].isMinimalPush());
  // Two bytes fit a direct push, 02dddd, so the PUSHDATA1 form is one byte too long.
  EXPECT_FALSE(chunks[2].isMinimalPush());
  EXPECT_FALSE(chunks[5].isPush());
  EXPECT_EQ(Script::fromChunks(chunks).toHex(), hex);
  // Assembly drops the push form, so 4c02dddd shows just its data; only the hex above proves the
  // round trip.
  EXPECT_EQ(s.toAsm(), "0 aabbcc dddd ee ff OP_DUP");
}

TEST(ScriptChunks, PushesPastTheEndAreRefused) {
  // Covers both faults: a length field that is missing or cut short (4c, 4d01, 4e010000), and data
  // shorter than announced (03aabb, 4c05aa, 4d0500aa). The last case announces 4294967295 bytes,
  // which would catch a bounds check that overflows.
  for (const char* hex : {"03aabb", "4c", "4c05aa", "4d01", "4d0500aa", "4e010000", "4effffffff00"}) {
    const Script s = Script::fromHex(hex);
    EXPECT_THROW(s.chunks(), FormatError) << hex;
    EXPECT_FALSE(s.tryChunks().has_value()) << hex;
    EXPECT_NE(s.toAsm().find("[error]"), std::string::npos) << hex;
  }
  // The chunk before the fault is still printed.
  EXPECT_EQ(Script::fromHex("7603aabb").toAsm(), "OP_DUP [error]");
}

// Random scripts either parse into chunks that rebuild the same bytes, or are
// refused with a FormatError at a push that runs past the end.
TEST(ScriptChunks, RandomScriptsParseOrFailCleanly) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(424242);
  int parsed = 0;
  for (int i = 0; i < 3000; ++i) {
    Bytes b(rng() % 64);
    for (auto& x : b) {
      // Bias towards push opcodes so the length paths are exercised.
      x = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0x4c + rng() % 3 : rng());
    }
    const Script s(b);
    if (auto chunks = s.tryChunks()) {
      EXPECT_EQ(Script::fromChunks(*chunks), s);
      std::size_t covered = 0;
      for (const ScriptChunk& c : *chunks) {
        // Offsets equal to the running size show that chunks neither overlap nor leave gaps.
        EXPECT_EQ(c.offset, covered);
        covered += c.size;
      }
      EXPECT_EQ(covered, b.size());
      ++parsed;
    } else {
      EXPECT_THROW(s.chunks(), FormatError);
    }
    (void)classify(s);
  }
  // Without this, a parser that refused everything would pass.
  EXPECT_GT(parsed, 0);
}

TEST(ScriptBuilder, ShortestPushesAndNumbers) {
  struct Case {
    std::size_t size;
    const char* prefix;
  };
  // The sizes sit on both sides of each change of form: 75 and 76, 255 and 256, 65535 and 65536.
  for (const Case& c : {Case{0, "00"}, Case{1, "01"}, Case{75, "4b"}, Case{76, "4c4c"}, Case{255, "4cff"},
                        Case{256, "4d0001"}, Case{65535, "4dffff"}, Case{65536, "4e00000100"}}) {
    Script s;
    // With size 1 the data is the value 1, yet a direct push is expected and not OP_1, as addData
    // does not use the small-number opcodes.
    s.addData(Bytes(c.size, 0x01));
    EXPECT_EQ(s.toHex().substr(0, std::string(c.prefix).size()), c.prefix) << c.size;
    // Ties pushPrefixSize to what addData really writes: 76 bytes give 2 + 76 = 78.
    EXPECT_EQ(s.size(), pushPrefixSize(c.size) + c.size) << c.size;
  }
  // Three refusals: a direct push of the wrong length, 256 bytes where one length byte holds 255,
  // and OP_DUP given as a push form.
  EXPECT_THROW(Script().addData(Bytes(3), 0x02), RangeError);
  EXPECT_THROW(Script().addData(Bytes(256), 0x4c), RangeError);
  EXPECT_THROW(Script().addData(Bytes(1), 0x76), RangeError);

  Script n;
  // Steps across the opcode range: 16 is still the opcode 60, while 17 becomes the push 0111; -1
  // is 4f, while -2 becomes 0182.
  n.addNumber(0).addNumber(-1).addNumber(1).addNumber(16).addNumber(17).addNumber(-2).addNumber(128);
  EXPECT_EQ(n.toHex(), "00" "4f" "51" "60" "0111" "0182" "028000");
}

TEST(ScriptNumber, EncodeAndDecode) {
  struct Case {
    std::int64_t value;
    const char* hex;
  };
  // 127 to 128 and 255 to 256 show where the sign needs an extra byte and where it does not: 255
  // is ff00, but 256 is 0001, whose top bit is free.
  const Case cases[] = {{0, ""},           {1, "01"},         {-1, "81"},       {127, "7f"},
                        {128, "8000"},     {-128, "8080"},    {255, "ff00"},    {256, "0001"},
                        {8388607, "ffff7f"}, {499999999, "ff64cd1d"}, {500000000, "0065cd1d"},
                        {INT64_MAX, "ffffffffffffff7f"}, {-INT64_MAX, "ffffffffffffffff"}};
  for (const Case& c : cases) {
    EXPECT_EQ(toHex(encodeScriptNumber(c.value)), c.hex) << c.value;
    // The minimal rule is on by default, so this also shows that the encoder writes the shortest
    // form.
    EXPECT_EQ(decodeScriptNumber(fromHex(c.hex)), c.value) << c.hex;
  }
  // Not minimal, or too long.
  for (const char* hex : {"00", "80", "0500", "ff0000"}) {
    EXPECT_THROW(decodeScriptNumber(fromHex(hex)), FormatError) << hex;
    EXPECT_NO_THROW(decodeScriptNumber(fromHex(hex), false)) << hex;
  }
  // The bytes are minimal, so it is the limit of 4 that refuses them.
  EXPECT_THROW(decodeScriptNumber(fromHex("0102030405"), true, 4), FormatError);
  // Kept out of the table because it takes nine bytes, eight of magnitude and one for the sign,
  // and the decoder stops at eight.
  EXPECT_EQ(toHex(encodeScriptNumber(INT64_MIN)), "000000000000008080");
}

TEST(Opcodes, NamesBothWays) {
  EXPECT_EQ(opcodeName(0x76), "OP_DUP");
  EXPECT_EQ(opcodeName(0x00), "OP_0");
  EXPECT_EQ(opcodeName(0x51), "OP_1");
  // One opcode can have several names: 0xb1 prints as OP_NOP2, yet OP_CHECKLOCKTIMEVERIFY below
  // reads back to the same byte.
  EXPECT_EQ(opcodeName(0xb1), "OP_NOP2");
  EXPECT_EQ(opcodeName(0x14), "OP_PUSHBYTES20");
  EXPECT_EQ(opcodeName(0xba), "OP_UNKNOWN186");
  // Lower case and a missing OP_ prefix are both accepted.
  EXPECT_EQ(opcodeFromName("dup"), 0x76);
  EXPECT_EQ(opcodeFromName("OP_CHECKLOCKTIMEVERIFY"), 0xb1);
  EXPECT_EQ(opcodeFromName("FALSE"), 0x00);
  EXPECT_EQ(opcodeFromName("OP_TRUE"), 0x51);
  EXPECT_FALSE(opcodeFromName("OP_NOPE").has_value());
  // Every named opcode reads back from its name.
  for (int code = 0; code < 256; ++code) {
    // The counter is an int because a byte would wrap from 255 to 0 and never end the loop.
    const std::string name = opcodeName(static_cast<std::uint8_t>(code));
    // Names made from a number are left out; the reverse lookup is not checked for them.
    if (name.rfind("OP_UNKNOWN", 0) == 0 || name.rfind("OP_PUSHBYTES", 0) == 0) continue;
    EXPECT_EQ(opcodeFromName(name), code) << name;
  }
}

// Two prefix digits and 64 more make 33 bytes, pushed by opcode 21 in the scripts below; key65 is
// pushed by 41.
const std::string key33 = "02" + std::string(64, 'a');
const std::string key65 = "04" + std::string(128, 'b');

TEST(Templates, RecognisesEachKind) {
  struct Case {
    const char* name;
    std::string hex;
    ScriptKind kind;
  };
  const std::string hash = std::string(40, 'c');
  // Next to the valid scripts stand near misses: a 21-byte hash, a 32-byte key, two keys with a
  // stated total of 3, and a threshold of 3 over 2 keys.
  const Case cases[] = {
      {"p2pkh", "76a914" + hash + "88ac", ScriptKind::p2pkh},
      {"p2pkh one byte longer", "76a915" + hash + "0088ac", ScriptKind::nonStandard},
      {"p2sh", "a914" + hash + "87", ScriptKind::p2sh},
      {"p2pk compressed", "21" + key33 + "ac", ScriptKind::p2pk},
      {"p2pk uncompressed", "41" + key65 + "ac", ScriptKind::p2pk},
      {"p2pk with a 32-byte key", "20" + std::string(64, 'a') + "ac", ScriptKind::nonStandard},
      {"2-of-3 with a 65-byte key", "52" "21" + key33 + "41" + key65 + "21" + key33 + "53ae", ScriptKind::multisig},
      {"count mismatch", "51" "21" + key33 + "21" + key33 + "53ae", ScriptKind::nonStandard},
      {"3-of-2", "53" "21" + key33 + "21" + key33 + "52ae", ScriptKind::nonStandard},
      {"safe data", "006a0568656c6c6f", ScriptKind::nullData},
      {"data", "6a0568656c6c6f", ScriptKind::nullData},
      {"bare OP_RETURN", "6a", ScriptKind::nullData},
      {"empty", "", ScriptKind::nonStandard},
      {"truncated push", "4c", ScriptKind::nonStandard},
  };
  for (const Case& c : cases) {
    // The truncated push shows that classify reports a script that does not parse as nonStandard
    // and does not throw.
    EXPECT_EQ(classify(Script::fromHex(c.hex)), c.kind) << c.name;
  }
}

TEST(Templates, BuildersAndReadersAgree) {
  Hash160 h;
  h.fill(0x11);
  EXPECT_EQ(p2pkhHashOf(p2pkhLockingScript(h)), h);
  EXPECT_EQ(p2pkhLockingScript(h).toHex(), "76a914" + toHex(h) + "88ac");

  const Bytes k33 = fromHex(key33), k65 = fromHex(key65);
  EXPECT_EQ(p2pkPublicKeyOf(p2pkLockingScript(k65)), k65);
  EXPECT_THROW(p2pkLockingScript(Bytes(32)), ArgumentError);

  // The same key appears twice on purpose of order: the reader must return keys as listed, without
  // sorting or merging them.
  const Script multi = multisigLockingScript(2, {k33, k65, k33});
  auto parsed = parseMultisig(multi);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->threshold, 2);
  EXPECT_EQ(parsed->publicKeys, (std::vector<Bytes>{k33, k65, k33}));
  EXPECT_THROW(multisigLockingScript(3, {k33, k33}), ArgumentError);
  EXPECT_THROW(multisigLockingScript(1, {}), ArgumentError);

  // Mixes a short item, one of 300 bytes that needs a two-byte length, and an empty one, which
  // must come back as an item and not vanish.
  const std::vector<Bytes> data = {Bytes{'h', 'i'}, Bytes(300, 7), Bytes{}};
  EXPECT_EQ(opReturnData(opReturnScript(data)), data);
  EXPECT_EQ(opReturnData(opReturnScript(data, false)), data);
  EXPECT_EQ(opReturnScript({}, true).toHex(), "006a");
  // After OP_RETURN anything goes: a non-push, or bytes that do not parse,
  // come back whole.
  EXPECT_EQ(opReturnData(Script::fromHex("6a01aa76ff")), (std::vector<Bytes>{{0xaa}, {0x76, 0xff}}));
  // 4c lacks its length byte, so it comes back as raw data.
  EXPECT_EQ(opReturnData(Script::fromHex("6a4c")), (std::vector<Bytes>{{0x4c}}));
  EXPECT_FALSE(opReturnData(Script::fromHex("51")).has_value());

  // Each push has a one-byte prefix, as 71 and 33 are both at most 75.
  EXPECT_EQ(p2pkhUnlockingScript(Bytes(71, 1), k33).size(), 1u + 71 + 1 + 33);
  // The script opens with OP_0, and 48 then pushes the 72 bytes.
  EXPECT_EQ(multisigUnlockingScript({Bytes(72, 1)}).toHex().substr(0, 4), "0048");
}

}  // namespace
}  // namespace qm::bsv
