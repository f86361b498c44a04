/*
 * Checks how coins are sorted into spendable, watched, plugin-managed, deferred-held and not
 * unlockable alone, and which sentence explains that none can fund a payment. Each test starts
 * from a `Wallet`, whose builder holds one owned and, by default, one watched address, and makes
 * coins locked to those keys. `add` stores a coin in the builder and `state()` builds a separate
 * state from it, so coins must be added before the state is taken. The predicates receive the coin
 * beside the state, so a coin can be judged without being stored.
 */
#include "wallet/model/wallet_balances.h"

#include <gtest/gtest.h>

#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/templates.h"
#include "platform/value/freeze.h"
#include "wallet/model/model_test_support.h"

namespace qm::wallet {
namespace {

// The number goes into the last byte of an otherwise zero scalar, so equal numbers give equal
// keys: `sharedCoin` uses 1 again to name the wallet's own key. Keep n within 1 to 255: 256 would
// be cut to 0, and a zero scalar is no valid private key.
crypto::PublicKey balanceKey(int n) {
  crypto::Bytes32 scalar{};
  scalar[31] = static_cast<std::uint8_t>(n);
  return crypto::PublicKey::fromScalar(scalar);
}

// A wallet on the test network owning the key of 1 and watching the key of 2.
struct Wallet {
  bsv::Address own = bsv::Address::fromPublicKey(balanceKey(1), bsv::Network::testnet);
  bsv::Address watched = bsv::Address::fromPublicKey(balanceKey(2), bsv::Network::testnet);
  WalletStateBuilder b = WalletState::empty("w").toBuilder();

  // With `watches` false the watch map stays empty, yet `watched` still exists.
  explicit Wallet(WalletType type = WalletType::hd, bool watches = true) {
    b.walletType = type;
    b.networkType = "testnet";
    b.addresses = b.addresses.put(own.toString(), std::nullopt);
    if (watches) b.watchAddresses = b.watchAddresses.put(watched.toString(), "p2pkh");
  }

  // Takes the creation time from `testing::coin` but builds the coin anew, so that script and
  // address are those of the owned key. Output index 0 gives keys such as "held:0".
  BitcoinUtxo ownCoin(std::string txid, UTXOStatus status = UTXOStatus::available) const {
    BitcoinUtxo u = testing::coin(std::move(txid), 0, 1000, status);
    return BitcoinUtxo::create({.txid = u.txid, .vout = 0, .satoshis = 1000,
                                .scriptPubKey = own.lockingScript().toHex(), .address = own.toString(),
                                .status = status, .createdAt = u.createdAt});
  }
  BitcoinUtxo watchedCoin(std::string txid) const {
    return BitcoinUtxo::create({.txid = std::move(txid), .vout = 0, .satoshis = 1000,
                                .scriptPubKey = watched.lockingScript().toHex(), .address = watched.toString(),
                                .status = UTXOStatus::available, .createdAt = testing::at(1700000000)});
  }
  // A 2-of-2 of the wallet's key and a stranger's: not spendable alone.
  BitcoinUtxo sharedCoin(std::string txid) const {
    // Both signatures are required and key 7 is in neither address map, so the wallet can supply
    // one of the two.
    const auto script = bsv::multisigLockingScript(2, {balanceKey(1).serialize(true), balanceKey(7).serialize(true)});
    return BitcoinUtxo::create({.txid = std::move(txid), .vout = 0, .satoshis = 1000,
                                .scriptPubKey = script.toHex(), .address = "",
                                .status = UTXOStatus::available, .createdAt = testing::at(1700000000)});
  }
  // The reason alone separates the two kinds of hold: "deferred-spend" marks a deferred payment,
  // "payment" stands for one in flight.
  static BitcoinUtxo reserved(BitcoinUtxo u, std::string reason) {
    return u.copyWith({.status = UTXOStatus::reserved, .reservedByTxId = std::string("t"),
                       .reservationReason = std::move(reason)});
  }
  static BitcoinUtxo withPlugin(BitcoinUtxo u, Value metadata) {
    return u.copyWith({.pluginMetadata = std::move(metadata)});
  }

  // Coins are stored by key and those made here all have output index 0, so a repeated txid would
  // replace the earlier coin; the counts expected below need distinct txids.
  Wallet& add(const BitcoinUtxo& u) {
    b.putUtxo(u.key(), u);
    return *this;
  }
  WalletState state() const { return b.build(); }
};

const std::string kBase = "No available UTXOs for funding";

// Each step drops some coins and passes the rest on. The number in the sentence counts the coins
// that reached the step which dropped them all, not the coins of the wallet; several cases add a
// coin that falls at an earlier step to show this.
TEST(WalletBalances, NoneSelectableReasonNamesTheFirstStepThatLeavesNoCoin) {
  struct Case {
    const char* name;
    std::function<WalletState()> state;
    std::string expected;
  };
  const Case cases[] = {
      {"no coins", [] { return Wallet().state(); }, kBase},
      {"1. only pending, spent and voided coins",
       [] {
         // None of these coins counts as unspent, so the bare sentence comes back, as for a wallet
         // without coins.
         Wallet w;
         return w.add(w.ownCoin("p", UTXOStatus::pending))
             .add(w.ownCoin("s", UTXOStatus::spent))
             .add(w.ownCoin("v", UTXOStatus::voided))
             .state();
       },
       kBase},
      {"2. plugin-managed",
       [] {
         Wallet w;
         return w.add(Wallet::withPlugin(w.ownCoin("t"), Value::map({{"pluginId", "pushdrop"}}))).state();
       },
       kBase + ": the 1 unspent UTXO(s) are plugin-managed outputs (a token, a funding earmark) their plugin "
               "spends, not ordinary funds"},
      {"3. xpub wallet, N = 2",
       [] {
         // Coins at the wallet's own address count as watch-only here too, so N is 2.
         Wallet w(WalletType::xpub);
         return w.add(w.ownCoin("a")).add(w.ownCoin("b")).state();
       },
       kBase + ": the wallet is watch-only (xpub) and holds no key for its 2 unspent UTXO(s)"},
      {"3. watch addresses",
       [] {
         // Two coins, but the number is 1: the plugin coin falls at step 2, so the watched one is
         // alone when step 3 drops it.
         Wallet w;
         return w.add(w.watchedCoin("a")).add(Wallet::withPlugin(w.ownCoin("t"), Value::map({{"pluginId", "x"}})))
             .state();
       },
       kBase + ": the 1 unspent UTXO(s) are at watch addresses, watch-only funds the wallet holds no key for"},
      {"4. deferred payment",
       [] {
         Wallet w;
         return w.add(Wallet::reserved(w.ownCoin("d"), "deferred-spend")).add(w.watchedCoin("a")).state();
       },
       kBase + ": the 1 unspent UTXO(s) are inputs of a deferred payment, held until it settles or is reclaimed"},
      {"5. reserved for another reason",
       [] {
         // "d" falls at step 4, which leaves "r" as the 1 coin counted at step 5.
         Wallet w;
         return w.add(Wallet::reserved(w.ownCoin("r"), "payment")).add(Wallet::reserved(w.ownCoin("d"), "deferred-spend"))
             .state();
       },
       kBase + ": the 1 unspent UTXO(s) are reserved for a payment in flight, until it is recorded or the "
               "reservation expires"},
      {"6. outputs the wallet cannot unlock alone",
       [] {
         // Of three coins "r" falls at step 5 and the two multisig coins reach step 6, hence 2.
         Wallet w;
         return w.add(w.sharedCoin("m1")).add(w.sharedCoin("m2")).add(Wallet::reserved(w.ownCoin("r"), "payment"))
             .state();
       },
       kBase + ": the 2 spendable UTXO(s) are outputs the wallet cannot unlock on its own, such as a multisig output "
               "another party must also sign or a P2PK output locked to a key the wallet does not hold"},
      {"7. a spendable coin is left",
       [] {
         // "m1" falls at step 6 but "ok" passes it, so no step ends empty and no reason is added.
         Wallet w;
         return w.add(w.sharedCoin("m1")).add(w.ownCoin("ok")).state();
       },
       kBase},
  };
  for (const Case& c : cases) EXPECT_EQ(WalletBalances::noneSelectableReason(c.state()), c.expected) << c.name;
}

TEST(WalletBalances, WatchOnly) {
  Wallet w;
  const BitcoinUtxo watched = w.watchedCoin("a");
  const BitcoinUtxo own = w.ownCoin("b");
  EXPECT_TRUE(WalletBalances::isWatchOnly(w.state(), watched));
  EXPECT_FALSE(WalletBalances::isWatchOnly(w.state(), own));
  // A wallet that watches no address never reports a watch-only coin ...
  Wallet plain(WalletType::hd, /*watches=*/false);
  EXPECT_FALSE(WalletBalances::isWatchOnly(plain.state(), watched));
  // ... unless it is an xpub wallet, whose coins all are.
  Wallet xpub(WalletType::xpub, /*watches=*/false);
  EXPECT_TRUE(WalletBalances::isWatchOnly(xpub.state(), own));
  EXPECT_FALSE(WalletBalances::isSpendable(xpub.state(), own));
}

// Each row after the first departs from the owned available coin in one respect, so a failure
// points to one condition. The state stores none of these coins.
TEST(WalletBalances, Spendability) {
  Wallet w;
  struct Case {
    const char* name;
    BitcoinUtxo coin;
    bool spendable;
    bool deferredHeld;
  };
  const Case cases[] = {
      {"own available coin", w.ownCoin("a"), true, false},
      {"pending", w.ownCoin("b", UTXOStatus::pending), false, false},
      {"plugin metadata with a pluginId", Wallet::withPlugin(w.ownCoin("c"), Value::map({{"pluginId", "pushdrop"}})),
       false, false},
      {"plugin metadata without a pluginId", Wallet::withPlugin(w.ownCoin("d"), Value::map({{"note", "x"}})), true,
       false},
      {"plugin metadata with a null pluginId", Wallet::withPlugin(w.ownCoin("e"), Value::map({{"pluginId", nullptr}})),
       true, false},
      {"watched", w.watchedCoin("f"), false, false},
      {"multisig not met alone", w.sharedCoin("g"), false, false},
      {"reserved for deferred-spend", Wallet::reserved(w.ownCoin("h"), "deferred-spend"), false, true},
      {"reserved for another reason", Wallet::reserved(w.ownCoin("i"), "payment"), false, false},
  };
  const WalletState state = w.state();
  for (const Case& c : cases) {
    EXPECT_EQ(WalletBalances::isSpendable(state, c.coin), c.spendable) << c.name;
    EXPECT_EQ(WalletBalances::isDeferredHeld(state, c.coin), c.deferredHeld) << c.name;
  }
  EXPECT_TRUE(WalletBalances::cannotSpendAlone(state, w.sharedCoin("g")));
  EXPECT_FALSE(WalletBalances::cannotSpendAlone(state, w.ownCoin("a")));
}

// The hold comes from the books here, not from the coin: an outgoing transaction lists "held:0"
// among its spent keys while the coin itself is still available. The listed text must equal the
// coin's key, txid and output index, for the two to match.
TEST(WalletBalances, ALegacyHeldKeyIsDeferredHeldWhateverItsStatus) {
  Wallet w;
  w.add(w.ownCoin("held")).add(w.ownCoin("free"));
  w.b.metadata = freezeMap(Value::map(
      {{"outgoingTransactions",
        Value::map({{"tx1", Value::map({{"txid", "tx1"}, {"status", "broadcast"},
                                        {"spentUtxoKeys", Value::list({"held:0"})}})}})}}));
  const WalletState state = w.state();
  const BitcoinUtxo held = *state.utxos().find("held:0");
  EXPECT_TRUE(WalletBalances::isDeferredHeld(state, held));
  EXPECT_FALSE(WalletBalances::isSpendable(state, held));
  EXPECT_TRUE(WalletBalances::isSpendable(state, *state.utxos().find("free:0")));
  // Only the held coin: step 4 is where the selection ends.
  Wallet only;
  // A second wallet is needed because "free:0" in the first one stays spendable, which would give
  // the bare sentence.
  only.add(only.ownCoin("held"));
  only.b.metadata = w.b.metadata;
  EXPECT_EQ(WalletBalances::noneSelectableReason(only.state()),
            kBase + ": the 1 unspent UTXO(s) are inputs of a deferred payment, held until it settles or is reclaimed");
}

}  // namespace
}  // namespace qm::wallet
