#include "wallet/core/utxo_ledger.h"

#include <gtest/gtest.h>

#include "wallet/core/coin_ledger_test_support.h"
#include "platform/value/hex.h"
#include "wallet/model/hodlocker.h"

namespace qm::wallet {
namespace {

using testing::CoinLedgerTest;

class UtxoLedgerTest : public CoinLedgerTest {
 protected:
  std::shared_ptr<ReceiveUTXOCommand> receiveOf(const std::string& script, std::int64_t satoshis = 5000,
                                                std::optional<Value> metadata = std::nullopt) {
    return std::make_shared<ReceiveUTXOCommand>(
        "w1", ReceiveUTXOFields{.txid = std::string(64, 'a'), .vout = 1, .satoshis = BigInt(satoshis),
                                .scriptPubKey = script, .address = own.address, .initialStatus = UTXOStatus::pending,
                                .pluginMetadata = std::move(metadata), .memo = "gift"});
  }
  std::string hodlockerOf(const testing::TestKey& key) {
    const auto address = bsv::Address::fromString(key.address);
    return HodlockerLock(hexEncode(address.hash), 900000).lockingScript().toHex();
  }
};

TEST_F(UtxoLedgerTest, ReceivingRefusesOutputsTheWalletCannotSpendOrDoesNotWatch) {
  const WalletState state = built(created());
  const std::string key = std::string(64, 'a') + ":1";
  const auto multisig = [&](const std::vector<const testing::TestKey*>& keys, int m) {
    std::vector<crypto::Bytes> publics;
    for (const auto* k : keys) publics.push_back(k->publicBytes());
    return bsv::multisigLockingScript(m, publics).toHex();
  };
  struct Case {
    const char* name;
    std::string script;
    std::int64_t satoshis;
    std::string failure;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"2-of-3 with one held key", multisig({&own, &stranger, &stranger2}, 2), 5000,
       "Bad state: UTXO " + key + " is a 2-of-3 multisig output the wallet cannot spend alone; it is not a wallet UTXO"},
      {"2-of-3 with two held keys", multisig({&own, &stranger, &own2}, 2), 5000, ""},
      {"a stranger's P2PK", stranger.p2pk().toHex(), 5000,
       "Bad state: UTXO " + key +
           " is a P2PK output locked to a key the wallet neither holds nor watches; it is not a wallet UTXO"},
      {"a watched key's P2PK", watched.p2pk().toHex(), 5000, ""},
      {"an own P2PKH", own.p2pkh().toHex(), 5000, ""},
      {"zero satoshis of an own P2PKH", own.p2pkh().toHex(), 0, "Invalid argument(s): UTXO amount must be positive"},
      {"zero satoshis of a stranger's P2PK", stranger.p2pk().toHex(), 0,
       "Invalid argument(s): UTXO amount must be positive"},
  };
  for (const auto& c : cases) {
    std::vector<runtime::EventPtr> events;
    const std::string failure = failureOf([&] { events = UtxoLedger::receive(state, *receiveOf(c.script, c.satoshis)); });
    EXPECT_EQ(failure, c.failure) << c.name;
    if (c.failure.empty()) {
      ASSERT_EQ(events.size(), 1u) << c.name;
      const auto& received = static_cast<const UTXOReceivedEvent&>(*events[0]);
      EXPECT_EQ(received.version(), 11) << c.name;
      EXPECT_EQ(received.memo, "gift") << c.name;
    }
  }
}

TEST_F(UtxoLedgerTest, HodlockerOutputsMustLockToAKeyTheWalletKnowsAndCarryTheLockAsMetadata) {
  const WalletState state = built(created());
  EXPECT_EQ(failureOf([&] { UtxoLedger::receive(state, *receiveOf(hodlockerOf(stranger))); }),
            "Bad state: UTXO " + std::string(64, 'a') +
                ":1 is a HODLocker output locked to a key the wallet neither holds nor watches; it is not a wallet UTXO");

  const Value given = Value::map({{"pluginId", "other"}, {"note", "kept"}, {"lockHeight", 1}});
  auto events = UtxoLedger::receive(state, *receiveOf(hodlockerOf(own), 5000, given));
  ASSERT_EQ(events.size(), 1u);
  const Value metadata = *static_cast<const UTXOReceivedEvent&>(*events[0]).pluginMetadata;
  EXPECT_EQ(metadata["pluginId"].asText(), "hodlocker");
  EXPECT_EQ(metadata["scriptType"].asText(), "hodlocker");
  EXPECT_EQ(metadata["lockHeight"].asInt(), 900000);
  EXPECT_EQ(metadata["ownerAddress"].asText(), own.address);
  EXPECT_EQ(metadata["note"].asText(), "kept");
}

TEST_F(UtxoLedgerTest, AKnownCoinIsNeitherReceivedAgainNorChangedByAReplay) {
  WalletStateBuilder b = created();
  const BitcoinUtxo stored = testing::coinOf(std::string(64, 'a') + ":1", 700, UTXOStatus::available, own.address);
  put(b, stored);
  const WalletState state = built(b);
  LogCapture capture;
  EXPECT_TRUE(UtxoLedger::receive(state, *receiveOf(own.p2pkh().toHex(), 0)).empty());
  EXPECT_TRUE(capture.contains("UTXO " + stored.key() + " is already in wallet w1; the stored row is kept as it is "
                               "and nothing is journaled"));

  auto replay = std::make_shared<UTXOReceivedEvent>(
      "w1", UTXOReceivedFields{.txid = stored.txid, .vout = 1, .satoshis = 9999, .address = "1Other"},
      runtime::EventOptions{.version = 11});
  const WalletState after = applied(state, {replay});
  EXPECT_TRUE(coinAt(after, stored.key()).identical(stored));
  EXPECT_EQ(after.version(), 11);
  EXPECT_EQ(after.unconfirmedBalance(), BigInt(700));
}

TEST_F(UtxoLedgerTest, SpendsAreCheckedAgainstStatusHolderAndRecordedSpends) {
  const std::string spent = std::string(64, '1') + ":0";
  const std::string unknownSpent = std::string(64, '2') + ":0";
  const std::string reserved = std::string(64, '3') + ":0";
  const std::string pending = std::string(64, '4') + ":0";
  const std::string heldPending = std::string(64, '5') + ":0";
  WalletStateBuilder b = created();
  put(b, testing::coinOf(spent, 100, UTXOStatus::available).markSpent("spender", DateTime::now()));
  BitcoinUtxo noSpender = testing::coinOf(unknownSpent, 100, UTXOStatus::spent);
  put(b, noSpender);
  put(b, testing::coinOf(reserved, 100, UTXOStatus::available)
             .copyWith({.status = UTXOStatus::reserved, .reservedByTxId = std::string("builder")}));
  put(b, testing::coinOf(pending, 100, UTXOStatus::pending));
  put(b, testing::coinOf(heldPending, 100, UTXOStatus::pending));
  putMeta(b, "deferredHolds", Value::map({{heldPending, "payment"}}));
  putMeta(b, "outgoingTransactions",
          Value::map({{"recorded", Value::map({{"txid", "recorded"}, {"spentUtxoKeys", Value::list({reserved})}})}}));
  const WalletState state = built(b);

  struct Case {
    const char* name;
    std::string key;
    std::string by;
    std::optional<std::int64_t> height;
    std::string failure;  // "-": no event and no failure; "": one event
  };
  const Case cases[] = {
      {"double spend", spent, "other", std::nullopt,
       "Bad state: UTXO " + spent + " is recorded as spent by spender, not by other: a double spend"},
      {"double spend of an unknown spender", unknownSpent, "other", std::nullopt,
       "Bad state: UTXO " + unknownSpent + " is recorded as spent by an unknown transaction, not by other: a double spend"},
      {"the same spender again", spent, "spender", std::nullopt, "-"},
      {"reserved for another", reserved, "other", std::nullopt,
       "Bad state: UTXO " + reserved +
           " is not available for spending by other (status: UTXOStatus.reserved, reservedBy: builder), and the "
           "spend is not proven in a block"},
      {"reserved, proven in a block", reserved, "other", 800000, ""},
      {"reserved, listed by the spender's record", reserved, "recorded", std::nullopt, ""},
      {"reserved, by its own holder", reserved, "builder", std::nullopt, ""},
      {"pending, held by no payment", pending, "other", std::nullopt, ""},
      {"pending, held explicitly", heldPending, "other", std::nullopt,
       "Bad state: UTXO " + heldPending +
           " is not available for spending by other (status: UTXOStatus.pending, reservedBy: null), and the spend "
           "is not proven in a block"},
      {"unknown coin", "zz:1", "other", std::nullopt, "Bad state: UTXO zz:1 not found in wallet"},
  };
  for (const auto& c : cases) {
    std::vector<runtime::EventPtr> events;
    const std::string failure = failureOf([&] {
      events = UtxoLedger::spend(state, SpendUTXOCommand("w1", {.utxoKey = c.key, .spentInTxId = c.by, .blockHeight = c.height}));
    });
    if (c.failure == "-") {
      EXPECT_EQ(failure, "") << c.name;
      EXPECT_TRUE(events.empty()) << c.name;
    } else if (c.failure.empty()) {
      EXPECT_EQ(failure, "") << c.name;
      ASSERT_EQ(events.size(), 1u) << c.name;
      const auto& e = static_cast<const UTXOSpentEvent&>(*events[0]);
      EXPECT_EQ(e.txid + ":" + std::to_string(e.vout), c.key) << c.name;
      EXPECT_EQ(e.spentInTxId, c.by) << c.name;
    } else {
      EXPECT_EQ(failure, c.failure) << c.name;
    }
  }
}

TEST_F(UtxoLedgerTest, MarkingAvailable) {
  const std::string pending = std::string(64, '1') + ":0";
  const std::string voided = std::string(64, '2') + ":0";
  const std::string reservedFromPending = std::string(64, '3') + ":0";
  const std::string reservedFromAvailable = std::string(64, '4') + ":0";
  const std::string available = std::string(64, '5') + ":0";
  WalletStateBuilder b = created();
  put(b, testing::coinOf(pending, 100, UTXOStatus::pending));
  put(b, testing::coinOf(voided, 100, UTXOStatus::voided));
  put(b, testing::heldBy(testing::coinOf(reservedFromPending, 100, UTXOStatus::pending), "payment"));
  put(b, testing::heldBy(testing::coinOf(reservedFromAvailable, 100, UTXOStatus::available), "payment"));
  put(b, testing::coinOf(available, 100, UTXOStatus::available));
  const WalletState state = built(b);
  struct Case {
    std::string key;
    bool event;
    UTXOStatus after;
  };
  const Case cases[] = {{pending, true, UTXOStatus::available},
                        {voided, true, UTXOStatus::available},
                        {reservedFromPending, true, UTXOStatus::reserved},
                        {reservedFromAvailable, false, UTXOStatus::reserved},
                        {available, false, UTXOStatus::available}};
  for (const auto& c : cases) {
    const std::size_t colon = c.key.find(':');
    auto events = UtxoLedger::markAvailable(state, MarkUTXOAvailableCommand("w1", {.txid = c.key.substr(0, colon), .vout = 0}));
    EXPECT_EQ(events.size(), c.event ? 1u : 0u) << c.key;
    const WalletState after = applied(state, events);
    EXPECT_EQ(coinAt(after, c.key).status, c.after) << c.key;
  }
  // A reserved coin keeps its reservation; only the status it returns to changes.
  auto events = UtxoLedger::markAvailable(state, MarkUTXOAvailableCommand("w1", {.txid = std::string(64, '3'), .vout = 0}));
  const WalletState after = applied(state, events);
  const BitcoinUtxo& coin = coinAt(after, reservedFromPending);
  EXPECT_EQ(coin.reservedByTxId, "payment");
  EXPECT_EQ(coin.reservationReason, "deferred-spend");
  EXPECT_EQ(coin.statusBeforeReservation, UTXOStatus::available);

  EXPECT_EQ(failureOf([&] { UtxoLedger::markAvailable(state, MarkUTXOAvailableCommand("w1", {.txid = "zz", .vout = 3})); }),
            "Bad state: UTXO zz:3 not found");
  EXPECT_EQ(failureOf([&] {
              UtxoLedger::markAvailable(WalletState::empty("w1"), MarkUTXOAvailableCommand("w1", {.txid = "zz", .vout = 3}));
            }),
            "Bad state: Cannot mark UTXO available for non-existent wallet");
}

}  // namespace
}  // namespace qm::wallet
