#pragma once

// Helpers of the read-model storage tests: one fixture per back end (a
// virtual-clock loop and the store), sample coins and addresses.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/bitcoin/transaction.h"
#include "wallet/storage/db_wallet_storage.h"
#include "wallet/storage/in_memory_wallet_storage.h"
#include "wallet/storage/storage_json_test_support.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::wallet::testing {

struct InMemoryBackend {
  static constexpr bool kDb = false;
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  InMemoryWalletStorage storage;
};

struct DbBackend {
  static constexpr bool kDb = true;
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  TempDatabase db{VadUzoredSchemas::walletSchemas()};
  DbWalletStorage storage{db.get()};
};

inline std::string txidOf(char c) { return std::string(64, c); }

// A coin of the wallet's address "1Coin" created at `createdAt` seconds after
// the sample time.
inline BitcoinUtxo sampleCoin(const std::string& txid, std::int64_t vout, UTXOStatus status = UTXOStatus::available,
                              std::int64_t createdAt = 0, std::string address = "1Coin") {
  BitcoinUtxo u;
  u.txid = txid;
  u.vout = vout;
  u.satoshis = 1000 + vout;
  u.scriptPubKey = "76a914" + std::string(40, '0') + "88ac";
  u.address = std::move(address);
  u.status = status;
  u.confirmations = 0;
  u.createdAt = DateTime::utc(2024, 5, 1, 12, 0, static_cast<int>(createdAt));
  u.updatedAt = u.createdAt;
  return u;
}

inline AddressMetadata sampleAddress(std::string address, std::string purpose = "receive",
                                     std::int64_t usageCount = 0, std::int64_t createdAt = 0) {
  AddressMetadata a;
  a.address = std::move(address);
  a.purpose = std::move(purpose);
  a.usageCount = usageCount;
  a.derivationIndex = 0;
  a.chain = AddressChain::receive;
  a.createdAt = DateTime::utc(2024, 5, 1, 12, 0, static_cast<int>(createdAt));
  return a;
}

inline DateTime sampleTime(std::int64_t seconds) {
  return DateTime::fromMicrosecondsSinceEpoch(1714564800000000 + seconds * 1000000, true);
}

// A transaction created and updated at `createdAt` seconds after the sample
// time.
inline BitcoinTransaction sampleTransaction(const std::string& txid, TransactionStatus status,
                                            std::optional<std::int64_t> blockHeight = std::nullopt,
                                            std::int64_t createdAt = 0) {
  BitcoinTransaction t;
  t.txid = txid;
  t.rawHex = "0100";
  t.status = status;
  t.blockHeight = blockHeight;
  t.confirmations = blockHeight ? 1 : 0;
  t.totalInput = BigInt(5000);
  t.totalOutput = BigInt(4800);
  t.fee = BigInt(200);
  t.netAmount = BigInt(-1200);
  t.receivingAddresses = {"1Them"};
  t.sendingAddresses = {"1Me"};
  t.createdAt = sampleTime(createdAt);
  t.updatedAt = t.createdAt;
  return t;
}

// Every field of a transaction record, times as microseconds, for
// comparisons (records compare equal by txid alone).
inline std::string describe(const BitcoinTransaction& t) {
  auto opt = [](const auto& v) {
    if (!v) return std::string("-");
    std::ostringstream os;
    os << *v;
    return os.str();
  };
  auto list = [](const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += s + ",";
    return out;
  };
  std::ostringstream os;
  os << t.walletId.value_or("-") << "/" << t.txid.substr(0, 8) << " " << enumName(t.status) << " h=" << opt(t.blockHeight)
     << " c=" << opt(t.confirmations) << " raw=" << t.rawHex << " in=" << t.totalInput.toString()
     << " out=" << t.totalOutput.toString() << " fee=" << t.fee.toString() << " net=" << t.netAmount.toString()
     << " recv=" << list(t.receivingAddresses) << " send=" << list(t.sendingAddresses)
     << " created=" << t.createdAt.microsecondsSinceEpoch() << " updated=" << t.updatedAt.microsecondsSinceEpoch()
     << " memo=" << opt(t.memo) << " lock=" << opt(t.lockTime) << " ver=" << opt(t.version)
     << " marker=" << opt(t.counterpartyMarker);
  return os.str();
}

inline std::vector<std::string> describeAll(const std::vector<BitcoinTransaction>& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(describe(t));
  return out;
}

// (wallet id, txid) of each row, in order.
inline std::vector<std::string> pairsOf(const std::vector<BitcoinTransaction>& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t.walletId.value_or("-") + "/" + t.txid.substr(0, 1));
  return out;
}

inline PendingReceive samplePending(const std::string& walletId, const std::string& txid, std::int64_t neededHeight,
                                    std::int64_t createdAt = 0) {
  PendingReceive r;
  r.walletId = walletId;
  r.txid = txid;
  r.beefHex = "beef";
  r.fromCounterparty = "peer";
  r.neededHeight = neededHeight;
  r.createdAt = sampleTime(createdAt);
  r.updatedAt = r.createdAt;
  return r;
}

inline DeferredPayment sampleDeferred(const std::string& walletId, const std::string& txid,
                                      DeferredPaymentState state, std::int64_t createdAt,
                                      std::optional<std::int64_t> deadline = std::nullopt) {
  DeferredPayment p;
  p.walletId = walletId;
  p.txid = txid;
  p.state = state;
  p.amount = BigInt(1000);
  p.fee = BigInt(10);
  p.recipientAddresses = {"1Payee"};
  p.heldInputs = {DeferredPaymentInput{txidOf('f') + ":0", BigInt(1010)}};
  p.createdAt = sampleTime(createdAt);
  p.updatedAt = p.createdAt;
  if (deadline) p.deadline = sampleTime(*deadline);
  return p;
}

inline InvoiceReadModel sampleInvoice(const std::string& invoiceId, const std::string& walletId,
                                      std::int64_t createdAt, InvoiceStatus status = InvoiceStatus::pending) {
  InvoiceReadModel i;
  i.invoiceId = invoiceId;
  i.walletId = walletId;
  i.addresses = {"1Pay"};
  i.amount = BigInt(2500);
  i.description = "coffee";
  i.status = status;
  i.createdAt = sampleTime(createdAt);
  return i;
}

inline PaymentChannel sampleChannel(const std::string& channelId, const std::string& walletId,
                                    PaymentChannelState state = PaymentChannelState::open) {
  PaymentChannel::Fields f;
  f.channelId = channelId;
  f.walletId = walletId;
  f.clientPeerId = "client";
  f.serverPeerId = "server";
  f.clientPubKeyHex = "02" + std::string(64, '1');
  f.clientAddressB58 = "1Client";
  f.fundingAmountSats = BigInt(100000);
  f.lockTimeUnix = 1800000000;
  f.state = state;
  f.clientBalanceSats = BigInt(60000);
  f.serverBalanceSats = BigInt(40000);
  f.latestSequenceNumber = 3;
  f.createdAt = sampleTime(0);
  return PaymentChannel(f);
}

// A header of a chain: `nonce` tells headers apart.
inline bsv::BlockHeader sampleHeader(std::uint32_t nonce, const bsv::BlockHeader* previous = nullptr) {
  bsv::BlockHeader h;
  h.version = 1;
  if (previous != nullptr) h.prevBlock = previous->hash();
  h.timestamp = 1700000000 + nonce;
  h.bits = 0x207fffff;
  h.nonce = nonce;
  return h;
}

// Headers 0..count-1, each on the previous one; `salt` makes another chain.
inline std::vector<bsv::BlockHeader> sampleChain(int count, std::uint32_t salt = 0) {
  std::vector<bsv::BlockHeader> chain;
  for (int i = 0; i < count; ++i) {
    chain.push_back(sampleHeader(salt * 100000 + static_cast<std::uint32_t>(i), chain.empty() ? nullptr : &chain.back()));
  }
  return chain;
}

inline std::string hashOf(const bsv::BlockHeader& h) { return h.hash().toString(); }

inline MerkleProof sampleProof(const std::string& txid, MerkleProofStatus status,
                               std::optional<std::string> blockHash, std::int64_t height,
                               std::vector<std::string> path = {"p1"}, std::optional<std::int64_t> changedAt = std::nullopt) {
  return MerkleProof(std::move(blockHash), height, std::move(path), 0, status, txid, sampleTime(0),
                     changedAt ? std::optional<DateTime>(sampleTime(*changedAt)) : std::nullopt);
}

// A raw transaction spending one output of each parent; `tag` makes it
// unique. Its txid and hex.
inline std::pair<std::string, std::string> rawTransaction(const std::vector<std::string>& parents, std::uint32_t tag) {
  bsv::Transaction tx;
  for (const auto& parent : parents) {
    bsv::TxInput in;
    in.prevout.txid = bsv::hashFromDisplayHex(parent);
    in.prevout.index = 0;
    tx.inputs.push_back(in);
  }
  bsv::TxOutput out;
  out.satoshis = 1000;
  out.lockingScript = bsv::Script::fromHex("76a914" + std::string(40, '0') + "88ac");
  tx.outputs.push_back(out);
  tx.lockTime = tag;
  return {tx.txid(), tx.toHex()};
}

}  // namespace qm::wallet::testing
