#pragma once

// PushDrop tokens: spendable outputs that carry data fields and are locked to
// one public key. The script is
//
//   <33-byte compressed key> OP_CHECKSIG <field>... OP_2DROP... [OP_DROP]
//
// so a spend needs one signature by the key, and the drops take the fields
// off the stack again: one OP_2DROP for every two fields and one OP_DROP
// when the count is odd. Only the key-first layout is written or read.
//
// Everything here is a pure function of its arguments and runs on any loop;
// nothing keeps shared state. `PushDrop.decode` reads scripts from outside
// (peers, overlay hosts) and never throws.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitcoin/builder.h"
#include "platform/bitcoin/interpreter.h"
#include "platform/bitcoin/script.h"
#include "platform/log/errors.h"
#include "platform/value/bigint.h"
#include "platform/value/value.h"
#include "wallet/model/enum.h"
#include "wallet/model/script_plugin.h"

namespace qm::wallet {

// A script the interpreter's kind of error speaks of: text form the error's
// short name followed by the message ("UNKNOWN_ERROR - Not a PushDrop
// unlocking script").
class ScriptException : public Error {
 public:
  ScriptException(bsv::ScriptError code, std::string message) : code_(code), message_(std::move(message)) {}
  bsv::ScriptError code() const { return code_; }
  const std::string& message() const { return message_; }
  std::string toString() const override;

 private:
  bsv::ScriptError code_;
  std::string message_;
};

// A token as read from its script: the key as 66 lower-case hex characters
// and at least one field.
struct PushDropToken {
  std::string lockingPublicKey;
  std::vector<Bytes> fields;
  bool operator==(const PushDropToken&) const = default;
};

class PushDrop {
 public:
  // The token of a locking script, or none when the script is no PushDrop
  // token (a malformed script and a key off the curve included). Never
  // throws. A field written as OP_0 (an empty field too) reads as the byte 0,
  // OP_1NEGATE as 0x81 and OP_1..OP_16 as the bytes 1..16.
  static std::optional<PushDropToken> decode(const bsv::Script& script) noexcept;
  // Whether `decode` gives a token, without building it.
  static bool isToken(const bsv::Script& script) noexcept;
  // The locking script of the fields for the key (hex, kept in the form given:
  // only a 33-byte compressed key makes a script `decode` reads back).
  // ArgumentError "fields" "a PushDrop token holds at least one field" with no
  // fields; the key library's ArgumentError for a key that is no curve point.
  static bsv::Script lock(const std::vector<Bytes>& fields, const std::string& lockingPublicKey);
  // One push of `data`: OP_0 for nothing or the byte 0, OP_1..OP_16 and
  // OP_1NEGATE for the bytes 1..16 and 0x81, else the shortest data push.
  static Bytes pushData(bsv::ByteView data);

 private:
  // The field a chunk pushes, or none for a chunk that pushes nothing.
  static std::optional<Bytes> fieldOf(const bsv::ScriptChunk& chunk);
};

// A token output to make: its script must be a token.
struct PushDropOutput {
  bsv::Script lockingScript;
  BigInt satoshis = 1;

  // ArgumentError "Not a PushDrop locking script" for a script `decode` does
  // not read.
  explicit PushDropOutput(bsv::Script lockingScript, BigInt satoshis = 1);
  // {"lockingScript": hex, "satoshis": decimal text, 1 when absent};
  // TypeError for a missing script, FormatError for bad hex or digits.
  static PushDropOutput fromMap(const Value& map);
  Value toMap() const;
};

// A token output to spend.
struct PushDropSpend {
  std::string txid;  // display-order hex
  std::int64_t vout = 0;
  BigInt satoshis;
  bsv::Script lockingScript;

  // {"txid": text, "vout": number, "satoshis": decimal text, "lockingScript":
  // hex}; TypeError for a missing key, FormatError for bad hex or digits.
  static PushDropSpend fromMap(const Value& map);
  Value toMap() const;
};

// Where the key and OP_CHECKSIG stand relative to the fields.
QM_ENUM(LockPosition, before)

// Writes a token's locking script.
class PushDropLockBuilder final : public LockingScriptBuilder {
 public:
  PushDropLockBuilder(std::string lockingPublicKey, std::vector<Bytes> fields,
                      LockPosition position = LockPosition::before)
      : lockingPublicKey_(std::move(lockingPublicKey)), fields_(std::move(fields)), position_(position) {}

  const std::string& lockingPublicKey() const { return lockingPublicKey_; }
  const std::vector<Bytes>& fields() const { return fields_; }
  LockPosition position() const { return position_; }

  // `PushDrop::lock(fields, key)`, with its errors.
  bsv::Script getScriptPubkey() const { return PushDrop::lock(fields_, lockingPublicKey_); }
  bsv::Script lockingScript() const override { return getScriptPubkey(); }

 private:
  std::string lockingPublicKey_;
  std::vector<Bytes> fields_;
  LockPosition position_;
};

// The unlocking script of a token spend: one push of the signature (DER and
// its sighash byte).
class PushDropUnlockBuilder final : public bsv::UnlockingScriptBuilder {
 public:
  // The push of the first signature; empty before any.
  bsv::Script getScriptSig() const;
  bsv::Script script() const override { return getScriptSig(); }
  std::size_t maxScriptSize() const override { return 73; }
  std::size_t signaturesNeeded() const override { return 1; }

  // Adds the signature of an unlocking script of exactly one data push (the
  // key library's FormatError when the data is no DER signature with a
  // sighash byte). ScriptException kUnknownError " - Not a PushDrop unlocking
  // script" for any other script.
  void parse(const bsv::Script& script);
};

// Writes a data-carrier script: OP_FALSE OP_RETURN, then each chunk as a
// minimal push (nothing as OP_0, a byte 1..16 as OP_1..OP_16, anything else
// as the shortest data push).
class OpReturnLockBuilder final : public LockingScriptBuilder {
 public:
  explicit OpReturnLockBuilder(std::vector<Bytes> chunks) : chunks_(std::move(chunks)) {}
  const std::vector<Bytes>& chunks() const { return chunks_; }

  bsv::Script getScriptPubkey() const;
  bsv::Script lockingScript() const override { return getScriptPubkey(); }

 private:
  std::vector<Bytes> chunks_;
};

}  // namespace qm::wallet
