/*
 * Translates script opcodes between byte values and names, and between small integers and the
 * opcodes that push them. Both name lookups rest on one table: code to name goes through an index
 * built from it on first use, while name to code scans it directly. Direct pushes and unassigned
 * bytes have no table entry, so their names are composed from the number.
 */
#include "platform/bitcoin/opcodes.h"

#include <array>
#include <cctype>

#include "platform/log/errors.h"

namespace qm::bsv {
namespace {

// One code may appear in several entries, but a name should appear once, because the search by
// name stops at its first match.
struct Named {
  std::uint8_t code;
  const char* name;
};

// Canonical names first; aliases after them so a lookup by code finds the
// canonical one.
constexpr Named kNames[] = {
    {0x00, "OP_0"}, {0x4c, "OP_PUSHDATA1"}, {0x4d, "OP_PUSHDATA2"}, {0x4e, "OP_PUSHDATA4"},
    {0x4f, "OP_1NEGATE"}, {0x50, "OP_RESERVED"}, {0x51, "OP_1"}, {0x52, "OP_2"}, {0x53, "OP_3"},
    {0x54, "OP_4"}, {0x55, "OP_5"}, {0x56, "OP_6"}, {0x57, "OP_7"}, {0x58, "OP_8"}, {0x59, "OP_9"},
    {0x5a, "OP_10"}, {0x5b, "OP_11"}, {0x5c, "OP_12"}, {0x5d, "OP_13"}, {0x5e, "OP_14"},
    {0x5f, "OP_15"}, {0x60, "OP_16"}, {0x61, "OP_NOP"}, {0x62, "OP_VER"}, {0x63, "OP_IF"},
    {0x64, "OP_NOTIF"}, {0x65, "OP_VERIF"}, {0x66, "OP_VERNOTIF"}, {0x67, "OP_ELSE"},
    {0x68, "OP_ENDIF"}, {0x69, "OP_VERIFY"}, {0x6a, "OP_RETURN"}, {0x6b, "OP_TOALTSTACK"},
    {0x6c, "OP_FROMALTSTACK"}, {0x6d, "OP_2DROP"}, {0x6e, "OP_2DUP"}, {0x6f, "OP_3DUP"},
    {0x70, "OP_2OVER"}, {0x71, "OP_2ROT"}, {0x72, "OP_2SWAP"}, {0x73, "OP_IFDUP"},
    {0x74, "OP_DEPTH"}, {0x75, "OP_DROP"}, {0x76, "OP_DUP"}, {0x77, "OP_NIP"}, {0x78, "OP_OVER"},
    {0x79, "OP_PICK"}, {0x7a, "OP_ROLL"}, {0x7b, "OP_ROT"}, {0x7c, "OP_SWAP"}, {0x7d, "OP_TUCK"},
    {0x7e, "OP_CAT"}, {0x7f, "OP_SPLIT"}, {0x80, "OP_NUM2BIN"}, {0x81, "OP_BIN2NUM"},
    {0x82, "OP_SIZE"}, {0x83, "OP_INVERT"}, {0x84, "OP_AND"}, {0x85, "OP_OR"}, {0x86, "OP_XOR"},
    {0x87, "OP_EQUAL"}, {0x88, "OP_EQUALVERIFY"}, {0x89, "OP_RESERVED1"}, {0x8a, "OP_RESERVED2"},
    {0x8b, "OP_1ADD"}, {0x8c, "OP_1SUB"}, {0x8d, "OP_2MUL"}, {0x8e, "OP_2DIV"},
    {0x8f, "OP_NEGATE"}, {0x90, "OP_ABS"}, {0x91, "OP_NOT"}, {0x92, "OP_0NOTEQUAL"},
    {0x93, "OP_ADD"}, {0x94, "OP_SUB"}, {0x95, "OP_MUL"}, {0x96, "OP_DIV"}, {0x97, "OP_MOD"},
    {0x98, "OP_LSHIFT"}, {0x99, "OP_RSHIFT"}, {0x9a, "OP_BOOLAND"}, {0x9b, "OP_BOOLOR"},
    {0x9c, "OP_NUMEQUAL"}, {0x9d, "OP_NUMEQUALVERIFY"}, {0x9e, "OP_NUMNOTEQUAL"},
    {0x9f, "OP_LESSTHAN"}, {0xa0, "OP_GREATERTHAN"}, {0xa1, "OP_LESSTHANOREQUAL"},
    {0xa2, "OP_GREATERTHANOREQUAL"}, {0xa3, "OP_MIN"}, {0xa4, "OP_MAX"}, {0xa5, "OP_WITHIN"},
    {0xa6, "OP_RIPEMD160"}, {0xa7, "OP_SHA1"}, {0xa8, "OP_SHA256"}, {0xa9, "OP_HASH160"},
    {0xaa, "OP_HASH256"}, {0xab, "OP_CODESEPARATOR"}, {0xac, "OP_CHECKSIG"},
    {0xad, "OP_CHECKSIGVERIFY"}, {0xae, "OP_CHECKMULTISIG"}, {0xaf, "OP_CHECKMULTISIGVERIFY"},
    {0xb0, "OP_NOP1"}, {0xb1, "OP_NOP2"}, {0xb2, "OP_NOP3"}, {0xb3, "OP_NOP4"},
    {0xb4, "OP_NOP5"}, {0xb5, "OP_NOP6"}, {0xb6, "OP_NOP7"}, {0xb7, "OP_NOP8"},
    {0xb8, "OP_NOP9"}, {0xb9, "OP_NOP10"}, {0xff, "OP_INVALIDOPCODE"},
    // Aliases.
    {0x00, "OP_FALSE"}, {0x51, "OP_TRUE"}, {0xb1, "OP_CHECKLOCKTIMEVERIFY"},
    {0xb2, "OP_CHECKSEQUENCEVERIFY"},
};

// Built once, on the first call, and shared afterwards. Slots for codes without a name stay null,
// which callers have to check.
const std::array<const char*, 256>& byCode() {
  static const std::array<const char*, 256> table = [] {
    std::array<const char*, 256> t{};
    for (const Named& n : kNames) {
      // The first entry for a code wins, so 0x51 reads "OP_1" and the later "OP_TRUE" is passed
      // over.
      if (t[n.code] == nullptr) t[n.code] = n.name;
    }
    return t;
  }();
  return table;
}

}  // namespace

std::string opcodeName(std::uint8_t code) {
  // Bytes 0x01 to 0x4b are themselves the length of the data they push: 0x14 becomes
  // "OP_PUSHBYTES20".
  if (code >= 0x01 && code <= 0x4b) return "OP_PUSHBYTES" + std::to_string(code);
  const char* name = byCode()[code];
  if (name != nullptr) return name;
  // The number is decimal, so 0xba gives "OP_UNKNOWN186".
  return "OP_UNKNOWN" + std::to_string(code);
}

// Not a full inverse of opcodeName: the composed "OP_PUSHBYTES" and "OP_UNKNOWN" names are not in
// the table and give nullopt.
std::optional<std::uint8_t> opcodeFromName(std::string_view name) {
  std::string upper;
  upper.reserve(name.size() + 3);
  // The cast matters because std::toupper is undefined for negative values other than EOF, which a
  // plain char above 0x7f can be.
  for (char c : name) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  // Runs after upper-casing, so "op_dup", "dup" and "OP_DUP" all become "OP_DUP".
  if (upper.rfind("OP_", 0) != 0) upper = "OP_" + upper;
  // Scans the aliases too, so "FALSE" finds 0x00 and "CHECKLOCKTIMEVERIFY" finds 0xb1.
  for (const Named& n : kNames) {
    if (upper == n.name) return n.code;
  }
  return std::nullopt;
}

std::optional<int> smallIntOf(std::uint8_t code) {
  if (code == 0x00) return 0;
  // Starts at 0x51 because 0x50 is OP_RESERVED, not a number. OP_1NEGATE falls outside as well and
  // gives nullopt, not -1.
  if (code >= 0x51 && code <= 0x60) return code - 0x50;
  return std::nullopt;
}

std::uint8_t smallIntOpcode(int n) {
  if (n < 0 || n > 16) throw RangeError("small integer out of range 0..16: " + std::to_string(n));
  // Zero needs its own case, since 0x50 + 0 would be OP_RESERVED; 16 gives 0x60.
  return n == 0 ? 0x00 : static_cast<std::uint8_t>(0x50 + n);
}

}  // namespace qm::bsv
