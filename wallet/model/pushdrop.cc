/*
 * Writes, recognises and reads PushDrop scripts, and wraps them in values that convert to and from
 * maps and in script builders. Writing goes through appendPush, which picks the opcode for each
 * field. Reading goes through tokenFields, the single judge of what a token is; decode and isToken
 * both rely on it, and PushDropOutput uses isToken to refuse other scripts. The data-carrier
 * builder shares the plain data push but has its own rule for small values.
 */
#include "wallet/model/pushdrop.h"

#include <exception>
#include <utility>

#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/opcodes.h"

namespace qm::wallet {

namespace pushdrop_detail {

// Script opcodes as single bytes. The values 1 to 75, below kOpPushData1, have no name here
// because they are themselves the length of the data that follows.
constexpr std::uint8_t kOp0 = 0x00;
constexpr std::uint8_t kOp1Negate = 0x4f;
constexpr std::uint8_t kOp1 = 0x51;
constexpr std::uint8_t kOp16 = 0x60;
constexpr std::uint8_t kOpReturn = 0x6a;
constexpr std::uint8_t kOp2Drop = 0x6d;
constexpr std::uint8_t kOpDrop = 0x75;
constexpr std::uint8_t kOpCheckSig = 0xac;
constexpr std::uint8_t kOpPushData1 = 0x4c;
constexpr std::uint8_t kOpPushData2 = 0x4d;
constexpr std::uint8_t kOpPushData4 = 0x4e;

// The bytes of a push of `data` in its shortest data form (no small-number
// opcodes), appended to `out`.
void appendDataPush(Bytes& out, bsv::ByteView data) {
  const std::size_t n = data.size();
  if (n <= 75) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n <= 0xff) {
    out.push_back(kOpPushData1);
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n <= 0xffff) {
    // The length follows in little-endian order: 300 bytes (0x012c) give 4d 2c 01 and then the
    // data.
    out.push_back(kOpPushData2);
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
  } else {
    out.push_back(kOpPushData4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  }
  out.insert(out.end(), data.begin(), data.end());
}

// Values with an opcode of their own take one byte: 5 becomes 0x55 and 0x81 becomes 0x4f. Empty
// data and the single byte 0 give the same opcode, so a reader cannot tell them apart.
void appendPush(Bytes& out, bsv::ByteView data) {
  if (data.empty() || (data.size() == 1 && data[0] == 0)) {
    out.push_back(kOp0);
  } else if (data.size() == 1 && data[0] >= 1 && data[0] <= 16) {
    out.push_back(static_cast<std::uint8_t>(0x50 + data[0]));
  } else if (data.size() == 1 && data[0] == 0x81) {
    out.push_back(kOp1Negate);
  } else {
    appendDataPush(out, data);
  }
}

// Whether the chunk pushes a field (the test of `fieldOf` without the copy).
bool isField(std::uint8_t opcode) { return opcode <= kOp1Negate || (opcode >= kOp1 && opcode <= kOp16); }

// Steps 1, 2 and 4 of reading a token: the shape of the chunks, whether the
// drops match the fields, and the key on the curve. Gives the number of
// fields (0: no token).
std::size_t tokenFields(const std::vector<bsv::ScriptChunk>& chunks) {
  // The shortest token has four chunks: key, OP_CHECKSIG, one field and one drop.
  if (chunks.size() < 4 || chunks[1].opcode != kOpCheckSig) return 0;
  const bsv::ScriptChunk& key = chunks[0];
  if (!key.isPush() || key.data.size() != 33 || (key.data[0] != 0x02 && key.data[0] != 0x03)) return 0;
  // Fields start behind the key and OP_CHECKSIG and run up to the first chunk that is no push. The
  // opcode 0x50, between kOp1Negate and kOp1, is not a field and ends the run.
  std::size_t index = 2;
  while (index < chunks.size() && isField(chunks[index].opcode)) ++index;
  const std::size_t fields = index - 2;
  if (fields == 0) return 0;
  std::size_t dropped = 0;
  for (; index < chunks.size(); ++index) {
    const std::uint8_t opcode = chunks[index].opcode;
    // OP_2DROP is accepted while at least two fields are left, and OP_DROP just for the last one.
    // With three fields, OP_2DROP OP_DROP counts 2 and then 3 and passes; OP_DROP first fails
    // because 0 + 1 is not 3.
    if (opcode == kOp2Drop && dropped + 2 <= fields) {
      dropped += 2;
    } else if (opcode == kOpDrop && dropped + 1 == fields) {
      dropped += 1;
    } else {
      return 0;
    }
  }
  // Catches a script that ends too early, such as three fields followed by a lone OP_2DROP.
  if (dropped != fields) return 0;
  // The curve test comes last, so it runs just for scripts whose shape already fits.
  if (!bsv::PublicKey::isValid(key.data)) return 0;
  return fields;
}

}  // namespace pushdrop_detail

using namespace pushdrop_detail;

// Adds no separator, so a message has to bring its own, as in " - Not a PushDrop unlocking
// script".
std::string ScriptException::toString() const { return std::string(bsv::scriptErrorName(code_)) + message_; }

Bytes PushDrop::pushData(bsv::ByteView data) {
  Bytes out;
  // Five bytes is the longest prefix of a push: OP_PUSHDATA4 and its four length bytes.
  out.reserve(data.size() + 5);
  appendPush(out, data);
  return out;
}

std::optional<Bytes> PushDrop::fieldOf(const bsv::ScriptChunk& chunk) {
  const std::uint8_t opcode = chunk.opcode;
  // Must come before the range test below, which also includes opcode 0 and would return the
  // chunk's own data instead of the byte 0.
  if (opcode == kOp0) return Bytes{0};
  if (opcode <= kOpPushData4) return chunk.data;
  if (opcode == kOp1Negate) return Bytes{0x81};
  if (opcode >= kOp1 && opcode <= kOp16) return Bytes{static_cast<std::uint8_t>(opcode - 0x50)};
  return std::nullopt;
}

bsv::Script PushDrop::lock(const std::vector<Bytes>& fields, const std::string& lockingPublicKey) {
  if (fields.empty()) {
    throw ArgumentError("fields", "a PushDrop token holds at least one field", "[]");
  }
  const Bytes key = bsv::fromHex(lockingPublicKey);
  (void)bsv::PublicKey::fromBytes(key);  // the key library's error for a key off the curve
  // Room for the key with its length byte, OP_CHECKSIG and the drops; the loop adds each field
  // with its longest prefix. This is a reservation, so an estimate that is too high does no harm
  // to the result.
  std::size_t size = key.size() + 2 + fields.size() / 2 + 1;
  for (const Bytes& field : fields) size += field.size() + 5;
  Bytes out;
  out.reserve(size);
  appendPush(out, key);
  out.push_back(kOpCheckSig);
  for (const Bytes& field : fields) appendPush(out, field);
  // Five fields give two OP_2DROP and one OP_DROP, the one order that tokenFields accepts.
  for (std::size_t i = 0; i < fields.size() / 2; ++i) out.push_back(kOp2Drop);
  if (fields.size() % 2 == 1) out.push_back(kOpDrop);
  return bsv::Script(std::move(out));
}

std::optional<PushDropToken> PushDrop::decode(const bsv::Script& script) noexcept {
  try {
    std::optional<std::vector<bsv::ScriptChunk>> chunks = script.tryChunks();
    if (!chunks) return std::nullopt;
    const std::size_t count = tokenFields(*chunks);
    if (count == 0) return std::nullopt;
    PushDropToken token;
    token.lockingPublicKey = bsv::toHex((*chunks)[0].data);
    token.fields.reserve(count);
    for (std::size_t i = 2; i < 2 + count; ++i) {
      bsv::ScriptChunk& chunk = (*chunks)[i];
      // Plain data pushes give up their bytes without a copy. The remaining chunks are opcodes
      // that stand for a value; tokenFields has accepted them as fields, so fieldOf returns a
      // value for them.
      if (chunk.opcode != kOp0 && chunk.opcode <= kOpPushData4) {
        token.fields.push_back(std::move(chunk.data));
      } else {
        token.fields.push_back(*fieldOf(chunk));
      }
    }
    return token;
  } catch (const std::exception&) {
    // Out of memory on a huge script: still no token, never a throw.
    return std::nullopt;
  }
}

bool PushDrop::isToken(const bsv::Script& script) noexcept {
  try {
    const std::optional<std::vector<bsv::ScriptChunk>> chunks = script.tryChunks();
    return chunks && tokenFields(*chunks) > 0;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- values ----

PushDropOutput::PushDropOutput(bsv::Script script, BigInt amount)
    : lockingScript(std::move(script)), satoshis(std::move(amount)) {
  // Tests the member, not the parameter, whose content has already been moved into it.
  if (!PushDrop::isToken(lockingScript)) throw ArgumentError("Not a PushDrop locking script");
}

PushDropOutput PushDropOutput::fromMap(const Value& map) {
  bsv::Script script = bsv::Script::fromHex(map.requireText("lockingScript"));
  const std::optional<std::string> satoshis = map.optionalText("satoshis");
  return PushDropOutput(std::move(script), satoshis ? BigInt::parse(*satoshis) : BigInt(1));
}

Value PushDropOutput::toMap() const {
  return Value::map({{"lockingScript", lockingScript.toHex()}, {"satoshis", satoshis.toString()}});
}

PushDropSpend PushDropSpend::fromMap(const Value& map) {
  PushDropSpend spend;
  spend.txid = map.requireText("txid");
  spend.vout = map.requireInt("vout");
  // Amounts travel as decimal text, so a BigInt keeps its exact value through the map.
  spend.satoshis = BigInt::parse(map.requireText("satoshis"));
  spend.lockingScript = bsv::Script::fromHex(map.requireText("lockingScript"));
  return spend;
}

Value PushDropSpend::toMap() const {
  return Value::map({{"txid", txid},
                     {"vout", vout},
                     {"satoshis", satoshis.toString()},
                     {"lockingScript", lockingScript.toHex()}});
}

// ---- builders ----

bsv::Script PushDropUnlockBuilder::getScriptSig() const {
  // Further signatures, if added, are ignored; a token spend needs one.
  if (signatures().empty()) return bsv::Script();
  return bsv::Script(PushDrop::pushData(signatures().front()));
}

void PushDropUnlockBuilder::parse(const bsv::Script& script) {
  const std::optional<std::vector<bsv::ScriptChunk>> chunks = script.tryChunks();
  if (!chunks || chunks->size() != 1 || !chunks->front().isPush() || chunks->front().data.empty()) {
    throw ScriptException(bsv::ScriptError::kUnknownError, " - Not a PushDrop unlocking script");
  }
  // The result is dropped; the call is there for its error, which must come before addSignature so
  // that bad data leaves the builder unchanged.
  const Bytes& signature = chunks->front().data;
  (void)bsv::parseSignatureWithHashType(signature);
  addSignature(signature);
}

bsv::Script OpReturnLockBuilder::getScriptPubkey() const {
  Bytes out{kOp0, kOpReturn};
  for (const Bytes& chunk : chunks_) {
    // Differs from appendPush: a single byte 0 is written as 01 00 and 0x81 as 01 81, so OP_0 here
    // stands for an empty chunk alone.
    if (chunk.empty()) {
      out.push_back(kOp0);
    } else if (chunk.size() == 1 && chunk[0] >= 1 && chunk[0] <= 16) {
      out.push_back(static_cast<std::uint8_t>(0x50 + chunk[0]));
    } else {
      appendDataPush(out, chunk);
    }
  }
  return bsv::Script(std::move(out));
}

}  // namespace qm::wallet
