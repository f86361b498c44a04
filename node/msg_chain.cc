/*
 * Turns the chain-data messages (inv, getdata, getheaders, headers, tx and block) into wire bytes
 * and back. The list decoders read the var-int count first, refuse it when it is over the
 * message's cap, and only then size a list and walk the payload with a running offset. inv and
 * getdata share one template body, while a transaction is handed to the platform's
 * bsv::Transaction. A block reads its transactions through MsgTx::readAt, whose consumed count is
 * the only way to find where the next one starts. The registerWithFactory functions put these
 * decoders into a MessageRegistry.
 */
#include "node/msg_chain.h"

#include <algorithm>

#include "platform/crypto/hash.h"
#include "platform/log/datetime.h"

namespace qm::node {

namespace {

// At most as many entries as the remaining bytes can hold, so a hostile count
// never reserves beyond the input.
std::size_t boundedReserve(std::uint64_t count, std::size_t remaining, std::size_t minItemSize) {
  // With a claimed count of 500, 64 bytes left and 32-byte items this gives 2. It only sizes the
  // reservation; the callers' loops still run to the claimed count and throw when the bytes run
  // out.
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, remaining / minItemSize));
}

}  // namespace

// ---- inv and getdata

template <class Self>
Bytes InventoryMessage<Self>::encode() const {
  Bytes out;
  // Room for a count of up to 5 bytes and the fixed-size vectors; this is only a capacity, so the
  // output's length comes from what is appended.
  out.reserve(5 + inventory.size() * InvVect::kSize);
  VarInt::write(out, inventory.size());
  for (const InvVect& v : inventory) {
    encodeUint32(out, v.type);
    out.insert(out.end(), v.hash.bytes().begin(), v.hash.bytes().end());
  }
  return out;
}

// Linear scan that keeps duplicates, and returns an empty list when no vector has the type.
template <class Self>
std::vector<Hash> InventoryMessage<Self>::hashesOfType(std::uint32_t type) const {
  std::vector<Hash> out;
  for (const InvVect& v : inventory) {
    if (v.type == type) out.push_back(v.hash);
  }
  return out;
}

// XOR makes the code independent of order, and two identical vectors cancel out. Equal messages
// still get equal codes, but operator== compares in order, so equal codes do not mean equal
// messages.
template <class Self>
std::uint64_t InventoryMessage<Self>::hashCode() const {
  std::uint64_t h = 0;
  for (const InvVect& v : inventory) h ^= v.hashCode();
  return h;
}

// Validates the whole length before touching the inventory, so a refusal by these checks leaves
// the old content in place. Bytes after the last vector are not read.
template <class Self>
void InventoryMessage<Self>::decodeInventory(ByteView payload, std::string_view name, bool needOne) {
  if (payload.empty()) throw WireException(std::string(name) + " message cannot be empty");
  const auto count = VarInt::read(payload, 0);
  // Must come before the multiplication below: with at most 50000 vectors of 36 bytes the product
  // stays at 1,800,000 and cannot overflow.
  if (count.value > kMaxVectors) {
    throw WireException("Too many inventory vectors: " + std::to_string(count.value) + " (max 50000)");
  }
  if (needOne && count.value == 0) throw WireException("GetData message must request at least one item");
  const std::size_t n = static_cast<std::size_t>(count.value);
  // Two vectors behind a one-byte count need 2 * 36 + 1 = 73 bytes.
  const std::size_t need = n * InvVect::kSize + count.size;
  if (payload.size() < need) {
    throw WireException("Insufficient data for inventory vectors: need " + std::to_string(need) + ", got " +
                        std::to_string(payload.size()));
  }
  inventory.clear();
  inventory.reserve(n);
  for (std::size_t i = 0; i < n; ++i) inventory.push_back(InvVect::deserialize(payload, count.size + InvVect::kSize * i));
}

// The prefix carries the opening parenthesis that the end of this text closes, as in
// "MsgInv(items: 3, tx: 2, blocks: 1, other: 0)".
template <class Self>
std::string InventoryMessage<Self>::describe(std::string_view prefix, std::string_view) const {
  std::size_t tx = 0;
  std::size_t blocks = 0;
  for (const InvVect& v : inventory) {
    if (v.type == InvVect::kTx) ++tx;
    if (v.type == InvVect::kBlock) ++blocks;
  }
  return std::string(prefix) + std::to_string(inventory.size()) + ", tx: " + std::to_string(tx) +
         ", blocks: " + std::to_string(blocks) + ", other: " + std::to_string(inventory.size() - tx - blocks) + ")";
}

// The template's member bodies live in this source file, so other translation units can link only
// against the instantiations made here. A further message type built on InventoryMessage needs its
// own line.
template class InventoryMessage<MsgInv>;
template class InventoryMessage<MsgGetData>;

MsgInv MsgInv::deserialize(ByteView payload) {
  MsgInv m;
  m.decode(payload);
  return m;
}
void MsgInv::registerWithFactory(MessageRegistry& registry) { registerSimple<MsgInv>(registry); }

MsgGetData MsgGetData::deserialize(ByteView payload) {
  MsgGetData m;
  m.decode(payload);
  return m;
}
void MsgGetData::registerWithFactory(MessageRegistry& registry) { registerSimple<MsgGetData>(registry); }

// ---- getheaders

MsgGetHeaders::MsgGetHeaders(std::vector<Hash> locator, Hash stop, std::uint32_t version)
    : protocolVersion(version), blockLocatorHashes(std::move(locator)), hashStop(stop) {
  // Tests the member, because the parameter has already been moved from.
  if (blockLocatorHashes.size() > kMaxLocatorHashes) {
    throw WireException("Too many block locator hashes: " + std::to_string(blockLocatorHashes.size()) + ", max: 500",
                        std::string(kCommand));
  }
}

Bytes MsgGetHeaders::encode() const {
  Bytes out;
  out.reserve(4 + 3 + 32 * (blockLocatorHashes.size() + 1));
  encodeUint32(out, protocolVersion);
  VarInt::write(out, blockLocatorHashes.size());
  for (const Hash& h : blockLocatorHashes) out.insert(out.end(), h.bytes().begin(), h.bytes().end());
  out.insert(out.end(), hashStop.bytes().begin(), hashStop.bytes().end());
  return out;
}

// Layout: version (4 bytes), var-int count, that many 32-byte hashes, then the 32-byte stop hash.
// With an empty locator the shortest payload is 4 + 1 + 32 = 37 bytes. Bytes after the stop hash
// are not read.
MsgGetHeaders MsgGetHeaders::deserialize(ByteView payload) {
  const std::string command(kCommand);
  if (payload.size() < 4) throw WireException("Insufficient data for protocol version", command);
  const std::uint32_t version = decodeUint32(payload, 0);
  if (payload.size() < 5) throw WireException("Insufficient data for locator count", command);
  const auto count = VarInt::read(payload, 4);
  if (count.value > kMaxLocatorHashes) {
    throw WireException("Too many block locator hashes for message: count " + std::to_string(count.value) + ", max 500",
                        command);
  }
  std::size_t offset = 4 + count.size;
  std::vector<Hash> locator;
  locator.reserve(boundedReserve(count.value, payload.size() - offset, 32));
  for (std::size_t i = 0; i < count.value; ++i) {
    // Unsigned subtraction, so the offset must not pass the payload's end; testing for 32 bytes
    // before each advance keeps that true.
    const std::size_t remaining = payload.size() - offset;
    if (remaining < 32) {
      throw WireException("Insufficient data for block locator hash " + std::to_string(i) + ": need 32, got " +
                              std::to_string(remaining),
                          command);
    }
    locator.push_back(readHash(payload, offset));
    offset += 32;
  }
  const std::size_t remaining = payload.size() - offset;
  if (remaining < 32) {
    throw WireException("Insufficient data for hash stop: need 32, got " + std::to_string(remaining), command);
  }
  return MsgGetHeaders(std::move(locator), readHash(payload, offset), version);
}

std::string MsgGetHeaders::toString() const {
  return "MsgGetHeaders(protocolVersion: " + std::to_string(protocolVersion) +
         ", locatorCount: " + std::to_string(blockLocatorHashes.size()) + ", hashStop: " + hashStop.toString() + ")";
}

void MsgGetHeaders::registerWithFactory(MessageRegistry& registry) {
  // The class has no default constructor, so the blank message the registry asks for is made by
  // empty().
  registry.registerMessage(
      std::string(kCommand),
      [](ByteView payload, int, MessageEncoding) -> std::shared_ptr<WireMessage> {
        return std::make_shared<MsgGetHeaders>(deserialize(payload));
      },
      []() -> std::shared_ptr<WireMessage> { return std::make_shared<MsgGetHeaders>(empty()); });
}

std::uint64_t MsgGetHeaders::hashCode() const {
  std::uint64_t locator = 0;
  // The qualified name is needed: inside the class, plain hashCode finds the member, which takes
  // no argument.
  for (const Hash& h : blockLocatorHashes) locator = combineHash(locator, node::hashCode(h));
  return combineHash(combineHash(protocolVersion, node::hashCode(hashStop)), locator);
}

// ---- headers

MsgHeaders::MsgHeaders(std::vector<BlockHeader> list) : headers(std::move(list)) {
  if (headers.size() > kMaxHeaders) {
    throw WireException("Too many block headers in message: " + std::to_string(headers.size()) + ", max: 2000",
                        std::string(kCommand));
  }
}

Bytes MsgHeaders::encode() const {
  Bytes out;
  // 81 is the 80-byte header plus its one-byte transaction count; two headers encode to 1 + 2 * 81
  // = 163 bytes.
  out.reserve(3 + headers.size() * 81);
  VarInt::write(out, headers.size());
  for (const BlockHeader& h : headers) {
    const Bytes raw = h.serialize();
    out.insert(out.end(), raw.begin(), raw.end());
    // The zero transaction count; deserialize requires a count after each header and refuses one
    // that is not zero.
    out.push_back(0);
  }
  return out;
}

// Each step checks the bytes left before reading. For a single header the offset goes 1, 81, 82:
// past the count, the header and its transaction count. A count of zero gives an empty message.
MsgHeaders MsgHeaders::deserialize(ByteView payload) {
  const std::string command(kCommand);
  const auto count = VarInt::read(payload, 0);
  if (count.value > kMaxHeaders) {
    throw WireException("Too many block headers for message: count " + std::to_string(count.value) + ", max 2000",
                        command);
  }
  std::size_t offset = count.size;
  std::vector<BlockHeader> list;
  list.reserve(boundedReserve(count.value, payload.size() - offset, BlockHeader::kSize + 1));
  for (std::size_t i = 0; i < count.value; ++i) {
    const std::size_t remaining = payload.size() - offset;
    if (remaining < BlockHeader::kSize) {
      throw WireException("Insufficient data for block header " + std::to_string(i) + ": need 80, got " +
                              std::to_string(remaining),
                          command);
    }
    list.push_back(BlockHeader::deserialize(payload.subspan(offset, BlockHeader::kSize)));
    offset += BlockHeader::kSize;
    // At least one byte must follow the header, the last one included, or there is no transaction
    // count to read.
    if (offset >= payload.size()) throw WireException("Insufficient data for transaction count", command);
    const auto txCount = VarInt::read(payload, offset);
    offset += txCount.size;
    if (txCount.value != 0) {
      throw WireException("Invalid transaction count in headers message: expected 0, got " +
                              std::to_string(txCount.value),
                          command);
    }
  }
  // The cap was checked on the count, so the list is assigned directly instead of going through
  // the checking constructor.
  MsgHeaders m;
  m.headers = std::move(list);
  return m;
}

void MsgHeaders::registerWithFactory(MessageRegistry& registry) { registerSimple<MsgHeaders>(registry); }

std::uint64_t MsgHeaders::hashCode() const {
  std::uint64_t h = 0;
  for (const BlockHeader& header : headers) h = combineHash(h, node::hashCode(header));
  return h;
}

// ---- tx

TxIn TxIn::deserialize(ByteView bytes, std::size_t offset) {
  // The reads must follow the wire order, since each moves the reader on. The end position is not
  // returned; as the script length has to be in its shortest form, serializedSize() tells how many
  // bytes were taken.
  bsv::ByteReader r(bytes, offset);
  TxIn in;
  in.previousHash = Hash(r.readHash());
  in.previousIndex = r.readU32();
  in.script = r.readBytes(r.readCount(1, "unlocking script length"));
  in.sequence = r.readU32();
  return in;
}

Bytes TxIn::serialize() const {
  Bytes out;
  // Exact size: 32 + 4 + 4 fixed bytes, the length and the script. A 107-byte script gives 40 + 1
  // + 107 = 148.
  out.reserve(serializedSize());
  out.insert(out.end(), previousHash.bytes().begin(), previousHash.bytes().end());
  encodeUint32(out, previousIndex);
  VarInt::write(out, script.size());
  out.insert(out.end(), script.begin(), script.end());
  encodeUint32(out, sequence);
  return out;
}

std::string TxIn::toString() const {
  if (isCoinbase()) return "TxIn(coinbase: " + std::to_string(script.size()) + " bytes)";
  return "TxIn(" + previousHash.toString() + ":" + std::to_string(previousIndex) +
         ", script: " + std::to_string(script.size()) + " bytes)";
}

std::string TxOut::toString() const {
  return "TxOut(" + std::to_string(value) + " sats, script: " + std::to_string(script.size()) + " bytes)";
}

namespace detail {

// Runs whenever an element of MsgTx::inputs() is read, copying the script each time; keep the
// result when it is used more than once.
TxIn TxInOf::operator()(const bsv::TxInput& in) const {
  return TxIn{Hash(in.prevout.txid), in.prevout.index, in.unlockingScript.bytes(), in.sequence};
}

TxOut TxOutOf::operator()(const bsv::TxOutput& out) const {
  // The amount is unsigned in the platform type and signed here. An amount of 2^63 or more shows
  // as negative, and the MsgTx constructor's cast back restores the same bits.
  return TxOut{static_cast<std::int64_t>(out.satoshis), out.lockingScript.bytes()};
}

}  // namespace detail

// Builds the platform transaction without checking it: empty input or output lists are accepted
// here, though readAt would refuse the result.
MsgTx::MsgTx(std::uint32_t version, const std::vector<TxIn>& inputs, const std::vector<TxOut>& outputs,
             std::uint32_t lockTime) {
  tx_.version = version;
  tx_.lockTime = lockTime;
  tx_.inputs.reserve(inputs.size());
  for (const TxIn& in : inputs) {
    tx_.inputs.push_back(
        bsv::TxInput{bsv::OutPoint{in.previousHash.bytes(), in.previousIndex}, bsv::Script(in.script), in.sequence});
  }
  tx_.outputs.reserve(outputs.size());
  for (const TxOut& out : outputs) {
    tx_.outputs.push_back(bsv::TxOutput{static_cast<std::uint64_t>(out.value), bsv::Script(out.script)});
  }
}

MsgTx MsgTx::readAt(ByteView bytes, std::size_t offset, std::size_t& consumed) {
  // The offset is tested first so that the subtraction cannot wrap.
  if (offset > bytes.size() || bytes.size() - offset < kMinSize) throw WireException("Transaction too short");
  // The input count decides the first refusal before anything else is read.
  if (VarInt::read(bytes, offset + 4).value == 0) throw WireException("Transaction must have at least one input");
  MsgTx tx(bsv::Transaction::parse(bytes, offset, &consumed));
  // Checked after parsing because the output count lies behind the inputs, whose length varies.
  if (tx.tx_.outputs.empty()) throw WireException("Transaction must have at least one output");
  return tx;
}

void MsgTx::decode(ByteView payload) {
  // The consumed count is dropped. The assignment happens only once readAt has returned, so a
  // throw leaves this message as it was.
  std::size_t consumed = 0;
  *this = readAt(payload, 0, consumed);
}

MsgTx MsgTx::deserialize(ByteView payload) {
  MsgTx m;
  m.decode(payload);
  return m;
}

// Serializes and double-hashes on each call, with nothing cached. txid(), operator== and
// hashCode() all pay this cost, so hold on to the result in loops.
Hash MsgTx::calculateHash() const { return Hash(crypto::sha256d(encode())); }

// Because of the wrap, two outputs of 2^63 add up to 0, and a sum of 2^63 or more is returned as
// negative.
std::int64_t MsgTx::calculateTotalOutput() const {
  std::uint64_t sum = 0;  // wraps rather than overflowing on hostile values
  for (const bsv::TxOutput& out : tx_.outputs) sum += out.satoshis;
  return static_cast<std::int64_t>(sum);
}

std::string MsgTx::toString() const {
  return "MsgTx(txid: " + txid().substr(0, 8) + "..., inputs: " + std::to_string(tx_.inputs.size()) +
         ", outputs: " + std::to_string(tx_.outputs.size()) + ", value: " + std::to_string(calculateTotalOutput()) +
         " sats, size: " + std::to_string(serializedSize()) + " bytes)";
}

void MsgTx::registerWithFactory(MessageRegistry& registry) { registerSimple<MsgTx>(registry); }

// ---- block

MsgBlock::MsgBlock() {
  header.version = 1;
  header.bits = 0x1D00FFFF;
}

// Transactions follow each other with no length between them, which is why reading them back
// depends on the consumed count.
Bytes MsgBlock::encode() const {
  Bytes out = header.serialize();
  VarInt::write(out, transactions.size());
  for (const MsgTx& tx : transactions) {
    const Bytes raw = tx.encode();
    out.insert(out.end(), raw.begin(), raw.end());
  }
  return out;
}

MsgBlock MsgBlock::deserialize(ByteView payload) {
  const std::string command(kCommand);
  if (payload.size() < BlockHeader::kSize) {
    throw WireException("Insufficient data for block header: need 80, got " + std::to_string(payload.size()), command);
  }
  MsgBlock block;
  block.header = BlockHeader::deserialize(payload);
  // A bare 80-byte header is refused; an empty block still has to carry a count of zero.
  if (payload.size() == BlockHeader::kSize) throw WireException("Insufficient data for transaction count", command);
  const auto count = VarInt::read(payload, BlockHeader::kSize);
  if (count.value > kMaxTransactions) {
    throw WireException("Too many transactions to fit into a block: count " + std::to_string(count.value) +
                            ", max 559241",
                        command);
  }
  std::size_t offset = BlockHeader::kSize + count.size;
  // The smallest readable transaction takes 4 + 1 + 41 + 1 + 9 + 4 = 60 bytes, so 600 remaining
  // bytes reserve at most 10 entries.
  block.transactions.reserve(boundedReserve(count.value, payload.size() - offset, MsgTx::kSmallestReadable));
  std::size_t i = 0;
  // Also stops when the payload ends exactly between two transactions, which the check after the
  // loop reports. A payload cut inside a transaction throws from readAt instead.
  while (i < count.value && offset < payload.size()) {
    std::size_t consumed = 0;
    block.transactions.push_back(MsgTx::readAt(payload, offset, consumed));
    offset += consumed;
    ++i;
  }
  if (i < count.value) throw WireException("Insufficient data for transaction " + std::to_string(i), command);
  return block;
}

std::string MsgBlock::toString() const {
  // Widened to 64 bits before scaling seconds to microseconds: 1,700,000,000 becomes 1.7e15, far
  // beyond 32 bits.
  const DateTime time = DateTime::fromMicrosecondsSinceEpoch(static_cast<std::int64_t>(header.timestamp) * 1000000);
  return "MsgBlock(hash: " + blockHash().toString() + ", txCount: " + std::to_string(transactions.size()) +
         ", timestamp: " + time.toIso8601String() + ")";
}

void MsgBlock::registerWithFactory(MessageRegistry& registry) { registerSimple<MsgBlock>(registry); }

}  // namespace qm::node
