#pragma once

// Transactions: parse from the wire form (inside a larger buffer, reporting
// the bytes consumed), serialise, txid in both byte orders.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/script.h"

namespace qm::bsv {

inline constexpr std::uint32_t kFinalSequence = 0xFFFFFFFF;

struct OutPoint {
  Hash256 txid{};  // internal order, as on the wire
  std::uint32_t index = 0;

  std::string txidHex() const { return hashToDisplayHex(txid); }
  bool operator==(const OutPoint&) const = default;
};

struct TxInput {
  OutPoint prevout;
  Script unlockingScript;
  std::uint32_t sequence = kFinalSequence;
  bool operator==(const TxInput&) const = default;
};

struct TxOutput {
  std::uint64_t satoshis = 0;
  Script lockingScript;
  bool operator==(const TxOutput&) const = default;
};

class Transaction {
 public:
  std::uint32_t version = 1;
  std::vector<TxInput> inputs;
  std::vector<TxOutput> outputs;
  std::uint32_t lockTime = 0;

  // Parses one transaction starting at `offset`; `consumed`, when given,
  // receives the number of bytes it took. Bytes after it are left alone.
  // FormatError (with the offset of the fault) for a malformed transaction.
  static Transaction parse(ByteView bytes, std::size_t offset = 0, std::size_t* consumed = nullptr);
  // Parses from a reader positioned at the transaction.
  static Transaction read(ByteReader& reader);
  // The whole input must be exactly one transaction.
  static Transaction fromBytes(ByteView bytes);
  static Transaction fromHex(std::string_view hex);

  void write(ByteWriter& out) const;
  Bytes serialize() const;
  std::string toHex() const;
  std::size_t serializedSize() const;

  // Double SHA-256 of the serialised form, internal order.
  Hash256 hash() const;
  // The txid as lower-case hex in display order.
  std::string txid() const;

  std::uint64_t totalOutputSatoshis() const;

  bool operator==(const Transaction&) const = default;
};

}  // namespace qm::bsv
