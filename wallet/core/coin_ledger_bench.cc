// The coin ledger applying 100,000 coin events (50,000 coins received, then
// each spent) to one wallet state, beside the builder's putUtxo storing the
// same 100,000 coins alone: the ratio is the ledger's own cost per event
// (keys, coin construction, the held-payment bookkeeping of each spend).
// And the recording of one outgoing transaction of 100 inputs and 10 outputs
// (the command's events and their application) in a wallet of 100 coins.

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/templates.h"
#include "platform/bitcoin/transaction.h"
#include "platform/crypto/ec_keys.h"
#include "wallet/core/deferred_payments.h"
#include "wallet/core/outgoing_transactions.h"
#include "wallet/core/utxo_ledger.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"

namespace qm::wallet {
namespace {

// The receive events carry versions 1 to kCoins and the spend events kCoins + 1 to 2 * kCoins, so
// the two series never share a version.
constexpr int kCoins = 50000;

// Holds everything both benchmarks feed in, made ahead of time so that building events, strings
// and coins isn't timed.
struct Fixture {
  // Declared first, so the loop exists before the other members and the constructor body run, and
  // is destroyed after them.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::vector<std::shared_ptr<const UTXOReceivedEvent>> received;
  std::vector<std::shared_ptr<const UTXOSpentEvent>> spent;
  // Entries 0 to 49999 are the available forms and 50000 to 99999 the spent forms of the same
  // coins under the same keys.
  std::vector<std::pair<std::string, BitcoinUtxo>> coins;  // created, then spent forms
  WalletState start = WalletState::empty("w1");

  Fixture() {
    WalletStateBuilder b = start.toBuilder();
    b.isCreated = true;
    start = b.build();
    // The hex of a P2PKH locking script: the opcodes around a 20-byte hash, here 40 hex digits.
    const std::string script = "76a914" + std::string(40, '1') + "88ac";
    const DateTime now = DateTime::now();
    for (int i = 0; i < kCoins; ++i) {
      // Seven digits and 57 letters make the 64 characters of a txid in hex. Counting from 1000000
      // keeps the number at seven digits for every coin: the first starts with 1000000, the last
      // with 1049999.
      const std::string txid = std::to_string(1000000 + i) + std::string(57, 'a');
      received.push_back(std::make_shared<UTXOReceivedEvent>(
          "w1", UTXOReceivedFields{.txid = txid, .vout = 0, .satoshis = 1000 + i, .scriptPubKey = script,
                                   .address = "1Own", .initialStatus = UTXOStatus::available},
          runtime::EventOptions{.timestamp = now, .version = i + 1}));
      spent.push_back(std::make_shared<UTXOSpentEvent>(
          "w1", UTXOSpentFields{.txid = txid, .vout = 0, .spentInTxId = "spender" + std::to_string(i)},
          runtime::EventOptions{.timestamp = now, .version = kCoins + i + 1}));
      // The same txid, output and amount as in the receive event, so both benchmarks store the
      // same set of coins.
      BitcoinUtxo coin = BitcoinUtxo::create({.txid = txid, .vout = 0, .satoshis = 1000 + i, .scriptPubKey = script,
                                              .address = "1Own", .status = UTXOStatus::available, .createdAt = now});
      coins.emplace_back(coin.key(), coin);
    }
    // A second pass, so that all the available forms come before any spent form, as the receives
    // come before the spends in the ledger's run. Entry kCoins + i is the spent form of entry i.
    for (int i = 0; i < kCoins; ++i) {
      coins.emplace_back(coins[i].first, coins[i].second.markSpent("spender" + std::to_string(i), now));
    }
  }
};

// The fixture is built on the first call and then shared. The benchmarks call this before their
// timed loop, so the setup stays out of the measurement, and neither may change what it holds.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_LedgerAppliesReceivesAndSpends(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // A new builder for each iteration starts again from the wallet without coins. Reusing one
    // would make the next round receive coins that are already there and spent.
    WalletStateBuilder b = f.start.toBuilder();
    for (const auto& e : f.received) UtxoLedger::applyReceived(b, *e);
    for (const auto& e : f.spent) UtxoLedger::applySpent(b, *e);
    // A spent coin stays in the map, so the count is kCoins and not 0, while the balance must have
    // come back to zero: coin i adds 1000 + i when received and takes the same away when spent.
    if (b.utxos.length() != kCoins || !b.unconfirmedBalance.isZero()) throw std::runtime_error("ledger went wrong");
    benchmark::DoNotOptimize(b.utxos.length());
  }
  // Two items for each coin, as in BM_PutUtxoAlone, so the items per second of the two can be
  // compared directly.
  state.SetItemsProcessed(state.iterations() * 2 * kCoins);
}
BENCHMARK(BM_LedgerAppliesReceivesAndSpends)->Unit(benchmark::kMillisecond);

void BM_PutUtxoAlone(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    WalletStateBuilder b = f.start.toBuilder();
    // The first kCoins puts insert and the rest replace the coin under the same key, so 100,000
    // puts leave 50,000 coins.
    for (const auto& [key, coin] : f.coins) b.putUtxo(key, coin);
    if (b.utxos.length() != kCoins) throw std::runtime_error("putUtxo went wrong");
    benchmark::DoNotOptimize(b.utxos.length());
  }
  state.SetItemsProcessed(state.iterations() * 2 * kCoins);
}
BENCHMARK(BM_PutUtxoAlone)->Unit(benchmark::kMillisecond);

// A wallet of 100 coins of one key, and a transaction spending all of them to
// 10 outputs, 5 of them back to the wallet.
struct Payment {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  WalletState state = WalletState::empty("w1");
  std::shared_ptr<RecordOutgoingTransactionCommand> command;

  Payment() {
    const crypto::PrivateKey key = crypto::PrivateKey::fromHex(std::string(63, '0') + "1");
    const bsv::Address own = bsv::Address::fromPublicKey(key.publicKey(), bsv::Network::mainnet);
    const bsv::Address other = bsv::Address::fromPublicKey(
        crypto::PrivateKey::fromHex(std::string(63, '0') + "2").publicKey(), bsv::Network::mainnet);
    WalletStateBuilder b = state.toBuilder();
    b.isCreated = true;
    b.networkType = "mainnet";
    // Registers only the first key's address, which makes outputs to `own` the wallet's and
    // outputs to `other` foreign.
    b.addresses = b.addresses.put(own.toString(), std::nullopt);
    bsv::Transaction funding;
    // The funding has no inputs; it serves only to give the 100 coins a txid and output numbers.
    for (int i = 0; i < 100; ++i) funding.outputs.push_back(bsv::TxOutput{10000, own.lockingScript()});
    bsv::Transaction tx;
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; i < 100; ++i) {
      // The key joins txid and output number with a colon. The same text goes into the state and
      // into the command's spentUtxoKeys, so the hold finds each coin.
      const std::string coinKey = funding.txid() + ":" + std::to_string(i);
      b.putUtxo(coinKey, BitcoinUtxo::create({.txid = funding.txid(), .vout = i, .satoshis = 10000,
                                              .scriptPubKey = own.lockingScript().toHex(), .address = own.toString(),
                                              .status = UTXOStatus::available}));
      bsv::TxInput input;
      input.prevout = bsv::OutPoint{funding.hash(), i};
      tx.inputs.push_back(std::move(input));
      keys.push_back(coinKey);
    }
    for (int i = 0; i < 10; ++i) {
      // Even i pays the wallet, so outputs 0, 2, 4, 6 and 8 come back to it: 5 * 90000 = 450000
      // return and 450000 go out.
      tx.outputs.push_back(bsv::TxOutput{90000, (i % 2 == 0 ? own : other).lockingScript()});
    }
    state = b.build();
    // The totals must agree with the transaction built above: 100 inputs of 10000 give 1000000, 10
    // outputs of 90000 give 900000, and the difference of 100000 is the fee. The txid is taken
    // here, after the last output was added, since any later change would alter it.
    command = std::make_shared<RecordOutgoingTransactionCommand>(
        "w1", RecordOutgoingTransactionFields{.txid = tx.txid(), .rawHex = tx.toHex(), .totalInputSats = 1000000,
                                              .totalOutputSats = 900000, .fee = 100000, .numInputs = 100,
                                              .numOutputs = 10, .txVersion = 1, .spentUtxoKeys = keys,
                                              .recipientAddresses = {other.toString()},
                                              .paymentAmount = BigInt(450000), .purpose = "invoice-payment"});
  }
};

void BM_RecordOutgoing100Inputs10Outputs(benchmark::State& benchState) {
  // Static, because the library may call this function several times while it settles the number
  // of iterations.
  static Payment p;
  for (auto _ : benchState) {
    // The command is decided against the unchanged starting state each time, so every iteration
    // finds all 100 coins available.
    const auto events = OutgoingTransactions::recordOutgoing(p.state, *p.command);
    WalletStateBuilder b = p.state.toBuilder();
    for (const auto& e : events) {
      if (auto recorded = std::dynamic_pointer_cast<const TransactionRecordedEvent>(e)) {
        OutgoingTransactions::applyRecorded(b, *recorded);
      } else if (auto hold = std::dynamic_pointer_cast<const TransactionSpendDeferredEvent>(e)) {
        DeferredPayments::applySpendDeferred(b, *hold);
      } else if (auto coin = std::dynamic_pointer_cast<const UTXOReceivedEvent>(e)) {
        UtxoLedger::applyReceived(b, *coin);
      }
    }
    // Seven events fit one record, one hold and a receipt for each of the five outputs paying the
    // wallet. All 100 coins of 10000 are then reserved, which gives 1000000.
    if (events.size() != 7 || b.reservedBalance != BigInt(1000000)) throw std::runtime_error("recording went wrong");
    benchmark::DoNotOptimize(b.utxos.length());
  }
}
BENCHMARK(BM_RecordOutgoing100Inputs10Outputs)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qm::wallet
