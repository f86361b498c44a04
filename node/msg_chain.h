#pragma once

// The messages that carry chain data: inventory announcements and requests,
// header requests and answers, blocks and transactions.

#include <cstdint>
#include <ranges>
#include <string>
#include <vector>

#include "node/wire_frame.h"
#include "node/wire_primitives.h"
#include "node/wire_registry.h"
#include "platform/bitcoin/transaction.h"

namespace qm::node {

// inv and getdata share their layout: a count, then 36-byte vectors.
template <class Self>
class InventoryMessage : public RegisterableMessage<Self> {
 public:
  static constexpr std::size_t kMaxVectors = 50000;
  InventoryMessage() = default;
  explicit InventoryMessage(std::vector<InvVect> inventory) : inventory(std::move(inventory)) {}
  Bytes encode() const override;
  // The hashes of the vectors of one type, in order.
  std::vector<Hash> hashesOfType(std::uint32_t type) const;
  std::uint64_t hashCode() const;

  std::vector<InvVect> inventory;

 protected:
  // `name` is "Inv" or "GetData"; an empty count is refused when `needOne`.
  void decodeInventory(ByteView payload, std::string_view name, bool needOne);
  std::string describe(std::string_view prefix, std::string_view countName) const;
};

class MsgInv : public InventoryMessage<MsgInv> {
 public:
  static constexpr std::string_view kCommand = "inv";
  using InventoryMessage::InventoryMessage;
  std::string_view command() const override { return kCommand; }
  void decode(ByteView payload) { decodeInventory(payload, "Inv", false); }
  static MsgInv deserialize(ByteView payload);
  std::vector<Hash> transactions() const { return hashesOfType(InvVect::kTx); }
  std::vector<Hash> blocks() const { return hashesOfType(InvVect::kBlock); }
  std::string toString() const override { return describe("MsgInv(items: ", ""); }
  static void registerWithFactory(MessageRegistry& registry = MessageFactory::registry());
  bool operator==(const MsgInv& o) const { return inventory == o.inventory; }
};

class MsgGetData : public InventoryMessage<MsgGetData> {
 public:
  static constexpr std::string_view kCommand = "getdata";
  using InventoryMessage::InventoryMessage;
  std::string_view command() const override { return kCommand; }
  void decode(ByteView payload) { decodeInventory(payload, "GetData", true); }
  static MsgGetData deserialize(ByteView payload);
  std::vector<Hash> requestedTransactions() const { return hashesOfType(InvVect::kTx); }
  std::vector<Hash> requestedBlocks() const { return hashesOfType(InvVect::kBlock); }
  std::string toString() const override { return describe("MsgGetData(requests: ", ""); }
  static void registerWithFactory(MessageRegistry& registry = MessageFactory::registry());
  bool operator==(const MsgGetData& o) const { return inventory == o.inventory; }
};

class MsgGetHeaders : public RegisterableMessage<MsgGetHeaders> {
 public:
  static constexpr std::string_view kCommand = "getheaders";
  static constexpr std::size_t kMaxLocatorHashes = 500;
  // WireException "Too many block locator hashes: <n>, max: 500" (command "getheaders").
  MsgGetHeaders(std::vector<Hash> blockLocatorHashes, Hash hashStop, std::uint32_t protocolVersion);
  // Version 70015, no locator, a zero hash stop.
  static MsgGetHeaders empty() { return MsgGetHeaders({}, Hash::zero(), 70015); }
  std::string_view command() const override { return kCommand; }
  Bytes encode() const override;
  static MsgGetHeaders deserialize(ByteView payload);
  bool isNotEmpty() const { return !blockLocatorHashes.empty(); }
  std::string toString() const override;
  static void registerWithFactory(MessageRegistry& registry = MessageFactory::registry());
  bool operator==(const MsgGetHeaders&) const = default;
  std::uint64_t hashCode() const;

  std::uint32_t protocolVersion;
  std::vector<Hash> blockLocatorHashes;
  Hash hashStop;
};

class MsgHeaders : public RegisterableMessage<MsgHeaders> {
 public:
  static constexpr std::string_view kCommand = "headers";
  static constexpr std::size_t kMaxHeaders = 2000;
  MsgHeaders() = default;
  // WireException "Too many block headers in message: <n>, max: 2000" (command "headers").
  explicit MsgHeaders(std::vector<BlockHeader> headers);
  std::string_view command() const override { return kCommand; }
  // Each header followed by a zero transaction count.
  Bytes encode() const override;
  static MsgHeaders deserialize(ByteView payload);
  bool isNotEmpty() const { return !headers.empty(); }
  std::string toString() const override { return "MsgHeaders(count: " + std::to_string(headers.size()) + ")"; }
  static void registerWithFactory(MessageRegistry& registry = MessageFactory::registry());
  bool operator==(const MsgHeaders&) const = default;
  std::uint64_t hashCode() const;

  std::vector<BlockHeader> headers;
};

struct TxIn {
  Hash previousHash;
  std::uint32_t previousIndex = 0;
  Bytes script;
  std::uint32_t sequence = 0;

  // One input at an absolute offset of a transaction's bytes. FormatError when
  // the input runs past the end or its script length is not in its shortest
  // form (the transaction would not write back to the bytes received).
  static TxIn deserialize(ByteView bytes, std::size_t offset);
  // The input's bytes: previous hash, index, script length, script, sequence.
  Bytes serialize() const;
  bool isCoinbase() const { return previousIndex == 0xFFFFFFFFu && previousHash == Hash::zero(); }
  // 40 + the var-int size of the script length + the script.
  std::size_t serializedSize() const { return 40 + VarInt::size(script.size()) + script.size(); }
  std::string toString() const;
  bool operator==(const TxIn&) const = default;
};

struct TxOut {
  std::int64_t value = 0;
  Bytes script;

  std::size_t serializedSize() const { return 8 + VarInt::size(script.size()) + script.size(); }
  std::string toString() const;
  bool operator==(const TxOut&) const = default;
};

namespace detail {
struct TxInOf {
  TxIn operator()(const bsv::TxInput& in) const;
};
struct TxOutOf {
  TxOut operator()(const bsv::TxOutput& out) const;
};
}  // namespace detail

// A transaction as the node client reads and writes it. It keeps the
// platform's parsed transaction and nothing beside it: a received
// transaction is read once, its scripts are never copied into lists of the
// message's own, and its bytes and id come from the same transaction code.
class MsgTx : public RegisterableMessage<MsgTx> {
 public:
  static constexpr std::string_view kCommand = "tx";
  static constexpr std::size_t kMinSize = 10;
  // One input and one output with empty scripts: no readable transaction is shorter.
  static constexpr std::size_t kSmallestReadable = 60;

  // The inputs and outputs in order, as random-access views over the kept
  // transaction: each TxIn or TxOut is made (its script copied) when read.
  using Inputs = std::ranges::transform_view<std::ranges::ref_view<const std::vector<bsv::TxInput>>, detail::TxInOf>;
  using Outputs =
      std::ranges::transform_view<std::ranges::ref_view<const std::vector<bsv::TxOutput>>, detail::TxOutOf>;

  // Version 1, no inputs, no outputs, lock time 0.
  MsgTx() = default;
  explicit MsgTx(bsv::Transaction tx) : tx_(std::move(tx)) {}
  MsgTx(std::uint32_t version, const std::vector<TxIn>& inputs, const std::vector<TxOut>& outputs,
        std::uint32_t lockTime);

  const bsv::Transaction& transaction() const { return tx_; }
  bsv::Transaction toTransaction() const { return tx_; }

  std::string_view command() const override { return kCommand; }
  Bytes encode() const override { return tx_.serialize(); }
  // Reads one transaction from the front of the payload; further bytes are not read.
  void decode(ByteView payload);
  static MsgTx deserialize(ByteView payload);
  // One transaction at `offset`, reporting the bytes it took in `consumed`.
  static MsgTx readAt(ByteView bytes, std::size_t offset, std::size_t& consumed);

  std::uint32_t version() const { return tx_.version; }
  Inputs inputs() const { return std::views::transform(tx_.inputs, detail::TxInOf{}); }
  Outputs outputs() const { return std::views::transform(tx_.outputs, detail::TxOutOf{}); }
  std::uint32_t lockTime() const { return tx_.lockTime; }

  // The id in digest order, and as display text.
  Hash calculateHash() const;
  std::string txid() const { return calculateHash().toString(); }
  std::size_t serializedSize() const { return tx_.serializedSize(); }
  std::int64_t calculateTotalOutput() const;
  std::string toString() const override;
  static void registerWithFactory(MessageRegistry& registry = MessageFactory::registry());
  bool operator==(const MsgTx& o) const { return calculateHash() == o.calculateHash(); }
  std::uint64_t hashCode() const { return node::hashCode(calculateHash()); }

 private:
  bsv::Transaction tx_;
};

// A block header followed by its transactions. A blank block carries a
// placeholder header (version 1, zero hashes, bits 0x1d00ffff).
class MsgBlock : public RegisterableMessage<MsgBlock> {
 public:
  static constexpr std::string_view kCommand = "block";
  static constexpr std::size_t kMaxTransactions = 559241;

  MsgBlock();
  MsgBlock(BlockHeader header, std::vector<MsgTx> transactions)
      : header(header), transactions(std::move(transactions)) {}
  std::string_view command() const override { return kCommand; }
  Bytes encode() const override;
  // Each transaction is found at the bytes the previous one actually took.
  static MsgBlock deserialize(ByteView payload);
  bool isNotEmpty() const { return !transactions.empty(); }
  Hash blockHash() const { return header.hash(); }
  std::string toString() const override;
  static void registerWithFactory(MessageRegistry& registry = MessageFactory::registry());
  bool operator==(const MsgBlock& o) const { return header == o.header && transactions == o.transactions; }

  BlockHeader header;
  std::vector<MsgTx> transactions;
};

}  // namespace qm::node
