#pragma once

// A phrase wallet with coins of every kind the signer unlocks, for the tests
// of the signer and of channel funding: the wallet's HD keys m/0/<i>, coins
// at their addresses (P2PKH, P2PK, bare multisig), and unsigned
// transactions spending them.

#include <memory>
#include <string>
#include <vector>

#include "platform/bitcoin/builder.h"
#include "platform/bitcoin/interpreter.h"
#include "platform/bitcoin/templates.h"
#include "wallet/core/wallet_keys_test_support.h"
#include "wallet/core/wallet_transaction_signer.h"

namespace qm::wallet::testing_keys {

class SigningFixture : public WalletKeysFixture {
 protected:
  // The wallet's key m/0/<index>.
  crypto::PrivateKey hdKey(std::int64_t index) {
    return master().derivePath("m/0/" + std::to_string(index)).privateKey();
  }
  std::string hdAddress(std::int64_t index) { return p2pkhOf(hdKey(index).publicKey()); }
  const bsv::ExtendedPrivateKey& master() {
    if (!master_) master_ = phraseMaster();
    return *master_;
  }

  // The txid of the n-th funding transaction of the tests.
  static std::string txidOf(int n) {
    bsv::Hash256 h{};
    h.fill(static_cast<std::uint8_t>(n));
    return bsv::hashToDisplayHex(h);
  }
  static BitcoinUtxo coin(int n, std::int64_t sats, const bsv::Script& script, const std::string& address,
                          UTXOStatus status = UTXOStatus::available) {
    return BitcoinUtxo::create({.txid = txidOf(n), .vout = n % 3, .satoshis = sats, .scriptPubKey = script.toHex(),
                                .address = address, .status = status});
  }
  BitcoinUtxo p2pkhCoin(int n, std::int64_t sats, std::int64_t index) {
    return coin(n, sats, bsv::Address::fromString(hdAddress(index)).lockingScript(), hdAddress(index));
  }

  // A created phrase wallet whose own addresses are m/0/0 .. m/0/<last>, each
  // recorded at its index, holding `coins`.
  std::shared_ptr<const WalletState> walletWith(const std::vector<BitcoinUtxo>& coins, std::int64_t last = 6,
                                                std::vector<std::string> watched = {},
                                                std::int64_t version = 5) {
    StateSpec spec;
    ValueMapBuilder indices;
    for (std::int64_t i = 1; i <= last; ++i) {
      spec.addresses.push_back(hdAddress(i));
      indices.set(hdAddress(i), Value(i));
    }
    spec.metadata = FrozenMap::of({{"address_indices", std::move(indices).buildValue()}});
    spec.watched = std::move(watched);
    spec.version = version;
    auto state = phraseWallet(spec);
    WalletStateBuilder b = state->toBuilder();
    for (const auto& c : coins) b.putUtxo(c.key(), c);
    return std::make_shared<const WalletState>(std::move(b).build());
  }

  // An unsigned transaction spending `coins` in order to one output.
  static bsv::Transaction spending(const std::vector<BitcoinUtxo>& coins) {
    bsv::Transaction tx;
    for (const auto& c : coins) {
      tx.inputs.push_back({.prevout = {.txid = bsv::hashFromDisplayHex(c.txid), .index = static_cast<std::uint32_t>(c.vout)},
                           .unlockingScript = bsv::Script(),
                           .sequence = 7});
    }
    tx.outputs.push_back({.satoshis = 1'000, .lockingScript = bsv::Script::fromHex("76a914" + std::string(40, '1') + "88ac")});
    return tx;
  }

  // The interpreter's verdict on input `i` of `tx` spending `c`.
  static bsv::ScriptError verdict(const bsv::Transaction& tx, std::size_t i, const BitcoinUtxo& c) {
    return bsv::verifySpend(tx, i, bsv::TxOutput{c.satoshis.toUint64(), bsv::Script::fromHex(c.scriptPubKey)});
  }

  std::shared_ptr<WalletKeys> sharedKeys = std::make_shared<WalletKeys>(crypto_, store_);
  WalletTransactionSigner signer{sharedKeys};

 private:
  std::optional<bsv::ExtendedPrivateKey> master_;
};

}  // namespace qm::wallet::testing_keys
