/*
 * Makes wallets, coins and transactions that come out the same on every run, so tests can state
 * exact keys and balances. Small integers become private keys, and these give the addresses and
 * scripts that transactions pay. A transaction's txid and output number form the key that ties a
 * coin in the state to the output it came from. A test usually starts from the fixture's builder,
 * puts coins in, builds the state and passes events through the aggregate, each applied to the
 * state the one before it left.
 */
#pragma once

// What the tests of the coin ledger, the outgoing transactions and the held
// payments share: keys and addresses of the main network, transactions built
// from them, states built with the builder, and a fixture that applies
// events through the wallet aggregate's own apply table.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/templates.h"
#include "platform/bitcoin/transaction.h"
#include "platform/crypto/ec_keys.h"
#include "platform/log/logger.h"
#include "runtime/message_dispatch.h"
#include "wallet/core/bitcoin_wallet_aggregate.h"
#include "wallet/core/deferred_payments.h"
#include "wallet/core/outgoing_transactions.h"
#include "wallet/core/utxo_ledger.h"
#include "wallet/core/wallet_aggregate_test_support.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/model/value_fields.h"

namespace qm::wallet::testing {

// A key of the main network with its address and scripts.
struct TestKey {
  // Must stay the first member: the constructor derives publicHex and address from it, and members
  // are initialised in the order of their declaration.
  crypto::PrivateKey key;
  std::string publicHex;  // compressed
  std::string address;

  // Pads the number to the 64 hex digits of a private key: 5 gives 62 zeros, one more zero and
  // "5"; 16 gives 62 zeros and "10". It works from 1 to 255, since 256 would need a 65th digit and
  // zero is no valid private key.
  explicit TestKey(int n)
      : key(crypto::PrivateKey::fromHex(std::string(62, '0') + (n < 16 ? "0" : "") + hexDigits(n))),
        publicHex(key.publicKey().toHex()),
        address(bsv::Address::fromPublicKey(key.publicKey(), bsv::Network::mainnet).toString()) {}

  crypto::Bytes publicBytes() const {
    const auto compressed = key.publicKey().compressed();
    return crypto::Bytes(compressed.begin(), compressed.end());
  }
  bsv::Script p2pkh() const { return bsv::Address::fromString(address).lockingScript(); }
  // Pays the public key itself, so unlike p2pkh() the script doesn't contain the hash that the
  // address stands for.
  bsv::Script p2pk() const { return bsv::p2pkLockingScript(publicBytes()); }

 private:
  // Puts each digit in front of the ones before it: 26 gives "a", then "1a". The do loop runs at
  // least once, so 0 gives "0" and not an empty string.
  static std::string hexDigits(int n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    do {
      out.insert(out.begin(), digits[n % 16]);
      n /= 16;
    } while (n > 0);
    return out;
  }
};

// A transaction spending the given outpoints to the given outputs.
inline bsv::Transaction transactionOf(const std::vector<bsv::OutPoint>& inputs,
                                      const std::vector<std::pair<std::uint64_t, bsv::Script>>& outputs,
                                      std::uint32_t lockTime = 0) {
  bsv::Transaction tx;
  for (const auto& outpoint : inputs) {
    bsv::TxInput input;
    // Only the outpoint is set; the unlocking script and the sequence keep their defaults, so the
    // inputs are unsigned.
    input.prevout = outpoint;
    tx.inputs.push_back(std::move(input));
  }
  for (const auto& [satoshis, script] : outputs) tx.outputs.push_back(bsv::TxOutput{satoshis, script});
  tx.lockTime = lockTime;
  return tx;
}

// A funding transaction whose outputs pay the given amounts to `script`; its
// txid names coins of the tests.
inline bsv::Transaction fundingOf(const std::vector<std::uint64_t>& amounts, const bsv::Script& script,
                                  std::uint32_t salt) {
  std::vector<std::pair<std::uint64_t, bsv::Script>> outputs;
  for (auto amount : amounts) outputs.emplace_back(amount, script);
  // The salt goes into the lock time, which is part of what the txid hashes. Two fundings with the
  // same amounts and script but different salts therefore name different coins.
  return transactionOf({}, outputs, salt);
}

// The binary form of the reference, for a transaction's input; keyOf gives the text form of the
// same output, for the wallet's state.
inline bsv::OutPoint outpointOf(const bsv::Transaction& tx, std::uint32_t index) {
  return bsv::OutPoint{tx.hash(), index};
}
inline std::string keyOf(const bsv::Transaction& tx, std::uint32_t index) {
  return tx.txid() + ":" + std::to_string(index);
}

inline BitcoinUtxo coinOf(const std::string& key, std::int64_t satoshis, UTXOStatus status,
                          const std::string& address = "", const std::string& script = "") {
  // Splits at the last colon, so "ab:2" gives the txid "ab" and output 2. What follows the colon
  // must be a number, or std::stoll throws.
  const std::size_t colon = key.rfind(':');
  return BitcoinUtxo::create(BitcoinUtxo::Create{.txid = key.substr(0, colon),
                                                 .vout = std::stoll(key.substr(colon + 1)),
                                                 .satoshis = BigInt(satoshis),
                                                 .scriptPubKey = script,
                                                 .address = address,
                                                 .status = status});
}

// A coin held by a payment, as the hold leaves it.
inline BitcoinUtxo heldBy(BitcoinUtxo coin, const std::string& holder) {
  // The status before the hold is kept in the coin, so an available coin becomes reserved with
  // "available" as its earlier status.
  const UTXOStatus before = coin.status;
  return coin.copyWith(BitcoinUtxo::Changes{.status = UTXOStatus::reserved,
                                            .reservedByTxId = holder,
                                            .reservationPriority = DeferredPayments::kHoldPriority,
                                            .reservationReason = std::string("deferred-spend"),
                                            .statusBeforeReservation = before});
}

// Opens the aggregate's apply hook to the tests.
class ApplyingWallet : public BitcoinWalletAggregate {
 public:
  using BitcoinWalletAggregate::applyEvent;
  using BitcoinWalletAggregate::BitcoinWalletAggregate;
};

// Applies events directly, without an actor or a command, which lets a test start from any state
// the builder can make.
class CoinLedgerTest : public WalletAggregateTest {
 protected:
  // Initialised from the journal and keys of the base class, which is complete before this member
  // is built.
  ApplyingWallet applier{"w1", journal, keys};
  const TestKey own{1};
  const TestKey own2{2};
  // Goes into the watched addresses only; the two strangers are in neither list.
  const TestKey watched{3};
  const TestKey stranger{4};
  const TestKey stranger2{5};

  // A created wallet "w1" on the main network owning `own` and `own2`,
  // watching `watched`, at version 10.
  WalletStateBuilder created() {
    WalletStateBuilder b = WalletState::empty("w1").toBuilder();
    b.isCreated = true;
    b.name = "Main";
    b.networkType = "mainnet";
    // Starting at 10 and not 0 shows whether new events count on from the state's version or from
    // the beginning.
    b.version = 10;
    // put returns the changed map, so the result has to be assigned back or the address is lost.
    b.addresses = b.addresses.put(own.address, std::nullopt).put(own2.address, std::nullopt);
    b.watchAddresses = b.watchAddresses.put(watched.address, "p2pkh");
    return b;
  }
  static WalletState built(const WalletStateBuilder& b) { return b.build(); }
  static void put(WalletStateBuilder& b, const BitcoinUtxo& coin) { b.putUtxo(coin.key(), coin); }
  static void putMeta(WalletStateBuilder& b, const std::string& key, Value value) {
    b.metadata = b.metadata.put(key, std::move(value));
  }

  // The state after applying the events in order, through the aggregate.
  WalletState applied(const WalletState& state, const std::vector<runtime::EventPtr>& events) {
    // Works on a copy, so the caller's state stays as it was and can be compared with the result.
    auto current = std::make_shared<const WalletState>(state);
    for (const auto& event : events) current = applier.applyEvent(current, event);
    return *current;
  }

  // Picks the events of one type, in their order; an event of another type is left out.
  template <class E>
  static std::vector<std::shared_ptr<const E>> only(const std::vector<runtime::EventPtr>& events) {
    std::vector<std::shared_ptr<const E>> out;
    for (const auto& e : events) {
      if (auto t = std::dynamic_pointer_cast<const E>(e)) out.push_back(t);
    }
    return out;
  }
  static std::vector<std::string> typeNames(const std::vector<runtime::EventPtr>& events) {
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(runtime::messageClassName(*e));
    return names;
  }
  static std::vector<int> versions(const std::vector<runtime::EventPtr>& events) {
    std::vector<int> out;
    for (const auto& e : events) out.push_back(e->version());
    return out;
  }
  // Gives the error text of what the action throws, or an empty string when it throws nothing.
  // Something thrown that isn't a std::exception passes through to the test.
  static std::string failureOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const std::exception& e) {
      return errorText(e);
    }
    return "";
  }
  // Tells a payment without a record, "none", from one whose record has no state text yet,
  // "outstanding".
  static std::string stateOf(const WalletState& state, const std::string& txid) {
    auto record = DeferredPayments::record(state, txid);
    return record ? records_state(*record) : "none";
  }
  static std::string records_state(const Value& record) {
    const Value* s = record.get("state");
    return s != nullptr && s->isText() ? s->asText() : "outstanding";
  }
  // Throws with the key when the coin is missing, so a test fails with a name instead of following
  // a null pointer. The reference leads into the state's coins, so the state must outlive it.
  static const BitcoinUtxo& coinAt(const WalletState& state, const std::string& key) {
    const BitcoinUtxo* coin = state.utxos().find(key);
    if (coin == nullptr) throw StateError("no coin " + key);
    return *coin;
  }
};

}  // namespace qm::wallet::testing
