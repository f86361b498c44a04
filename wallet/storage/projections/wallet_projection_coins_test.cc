// The wallet projection's coin handlers, run by a projection actor over the
// journal on both read-model back ends.

#include <gtest/gtest.h>

#include <functional>

#include "wallet/storage/projections/wallet_projection.h"
#include "wallet/storage/projections/wallet_projection_test_support.h"

namespace qm::wallet {
namespace {

using runtime::EventPtr;
using testing::at;
using testing::when;

// These two ids stand for two different transactions throughout: coins belong to kTx, while kOther
// is mostly the one that reserves or spends them. A test that needs a third party builds another
// 64-character id from 'b', 'c' or 'd', so a replaced holder or spender shows up.
const std::string kTx(64, 'a');
const std::string kOther(64, 'e');
// The forty digits in the middle are the public key hash of a pay-to-public-key-hash script; the
// receipt tests expect them back as pubKeyHash in the coin's metadata.
const std::string kP2pkh = "76a914" + std::string(40, '1') + "88ac";

// The wallet has to exist before its coins do, so the tests start with this event. Its root
// address already counts as one address, which is why a single further address later gives an
// addressCount of 2.
EventPtr coinsCreated(const std::string& walletId) {
  return std::make_shared<WalletCreatedEvent>(
      walletId,
      WalletCreatedEvent::Fields{
          .walletName = "Savings", .rootAddress = "1Root", .walletMetadata = Value::map({{"network", "mainnet"}})},
      when(0));
}

// Builds the fields of a receipt of output 0 of kTx; tests change the returned struct for other
// outputs or scripts. The derivation index 7 is there as a decoy: the coin must take its index
// from the address row, so a 7 in the read model would be an error.
UTXOReceivedEvent::Fields receipt(std::string address, std::int64_t satoshis = 1000) {
  return UTXOReceivedEvent::Fields{.txid = kTx,
                                   .vout = 0,
                                   .satoshis = satoshis,
                                   .scriptPubKey = kP2pkh,
                                   .address = std::move(address),
                                   .blockHeight = 100,
                                   .confirmations = 2,
                                   .initialStatus = UTXOStatus::available,
                                   .derivationIndex = 7};
}

// The same number passed to when() and at() names the same instant, so an event sent with t = 10
// is checked against at(10).
EventPtr received(const std::string& walletId, UTXOReceivedEvent::Fields fields, int t) {
  return std::make_shared<UTXOReceivedEvent>(walletId, std::move(fields), when(t));
}

// A coin of kTx in the given status; a reserved one is held by kOther with
// an expiry and pending as the status to return to.
BitcoinUtxo coinIn(UTXOStatus status, std::int64_t vout = 0, std::string address = "1Root") {
  // The row is built directly and not through events, so a test can start from any status. Its
  // creation time lies before the wallet's own events, which keeps it apart from the update times
  // that the tests expect.
  BitcoinUtxo u = BitcoinUtxo::create({.txid = kTx,
                                       .vout = vout,
                                       .satoshis = 500,
                                       .scriptPubKey = kP2pkh,
                                       .address = std::move(address),
                                       .blockHeight = 100,
                                       .confirmations = 1,
                                       .status = status,
                                       .createdAt = at(-10)});
  // Every reservation field gets a value so that one left behind after a release can be noticed.
  // The status to return to is pending, not available, because available is also the fallback and
  // would hide a lost value.
  if (status == UTXOStatus::reserved) {
    u = u.copyWith({.reservedByTxId = kOther,
                    .reservationExpiresAt = at(600),
                    .reservationPriority = 5,
                    .reservationReason = std::string("payment"),
                    .statusBeforeReservation = UTXOStatus::pending});
  }
  if (status == UTXOStatus::spent) u = u.copyWith({.spentInTxId = kOther});
  return u;
}

// Every field equal, times by instant: the database back end reads times
// back in local time.
bool sameCoin(const BitcoinUtxo& a, const BitcoinUtxo& b) {
  // The renewal checks compare whole coins through this function, so a field added to the coin
  // must be added here too, or a renewal that wrongly changes it would pass.
  return a.txid == b.txid && a.vout == b.vout && a.satoshis == b.satoshis && a.scriptPubKey == b.scriptPubKey &&
         a.address == b.address && a.status == b.status && a.blockHeight == b.blockHeight &&
         a.confirmations == b.confirmations && a.createdAt == b.createdAt && a.updatedAt == b.updatedAt &&
         a.reservedByTxId == b.reservedByTxId && a.reservationExpiresAt == b.reservationExpiresAt &&
         a.reservationPriority == b.reservationPriority && a.reservationReason == b.reservationReason &&
         a.derivationIndex == b.derivationIndex && a.statusBeforeReservation == b.statusBeforeReservation &&
         a.spentInTxId == b.spentInTxId && a.pluginMetadata == b.pluginMetadata;
}

// The fixture is typed over the storage rigs, and each test below runs once for every rig in the
// list. Because the base class depends on R, its members have to be reached through this->.
template <class R>
class WalletProjectionCoins : public testing::WalletProjectionTest<R> {
 protected:
  // Reads one output of kTx. A missing row is recorded as a failure with EXPECT, since ASSERT
  // cannot be used in a function that returns a value, and the default coin lets the test go on
  // without reading an empty optional.
  BitcoinUtxo stored(const std::string& walletId, std::int64_t vout = 0) {
    auto row = this->run(this->store().getUTXO(walletId, kTx, vout));
    EXPECT_TRUE(row.has_value());
    return row.value_or(BitcoinUtxo());
  }
};
TYPED_TEST_SUITE(WalletProjectionCoins, testing::Rigs, testing::RigNames);

// Crosses six coin events with five starting statuses, 30 combinations in all, and checks for each
// the coin write, the new status, the recalculation and the warnings. A new event belongs in the
// table with its expected result for each starting status.
TYPED_TEST(WalletProjectionCoins, EachCoinEventMovesOnlyTheStatusesItNames) {
  using S = UTXOStatus;
  const std::vector<S> starts = {S::pending, S::available, S::reserved, S::spent, S::voided};
  struct Case {
    const char* name;
    // The event is made by a function of the wallet id because every combination gets a wallet of
    // its own.
    std::function<EventPtr(const std::string&)> event;
    // The status after the event for each starting status (none: the row is
    // not written), and whether the balances were recalculated.
    std::function<std::optional<S>(S)> to;
    // Kept apart from the status because the two can differ: a second spend writes no coin but
    // still recalculates, and a renewal writes the coin but recalculates nothing.
    std::function<bool(S)> recalculated;
  };
  auto marked = [](const std::string& w) {
    return std::make_shared<UTXOMarkedAvailableEvent>(w, UTXOMarkedAvailableEvent::Fields{.txid = kTx}, when(20));
  };
  // Names a different holder, expiry, reason and priority from those coinIn gives a reserved coin,
  // so this also covers reserving over an existing reservation.
  auto reserved = [](const std::string& w) {
    return std::make_shared<UTXOReservedEvent>(
        w,
        UTXOReservedEvent::Fields{
            .txid = kTx, .reservedByTxId = std::string(64, 'b'), .reservationReason = "send", .expiresAt = at(900),
            .priority = 3},
        when(20));
  };
  // Asks for pending as the restored status, so the result differs from the available that a
  // release without one would give.
  auto released = [](const std::string& w) {
    return std::make_shared<UTXOReleasedEvent>(
        w, UTXOReleasedEvent::Fields{.txid = kTx, .releaseReason = "done", .restoredStatus = S::pending}, when(20));
  };
  auto renewed = [](const std::string& w) {
    return std::make_shared<UTXOReservationRenewedEvent>(
        w,
        UTXOReservationRenewedEvent::Fields{
            .txid = kTx, .newExpiresAt = at(1200), .oldExpiresAt = at(600), .renewalReason = "still building"},
        when(20));
  };
  auto recounted = [](const std::string& w) {
    return std::make_shared<UTXOConfirmationUpdatedEvent>(
        w, UTXOConfirmationUpdatedEvent::Fields{.txid = kTx, .confirmations = 6, .blockHeight = 300}, when(20));
  };
  auto spent = [](const std::string& w) {
    return std::make_shared<UTXOSpentEvent>(w, UTXOSpentEvent::Fields{.txid = kTx, .spentInTxId = std::string(64, 'c')},
                                            when(20));
  };
  auto never = [](S) { return false; };
  // Two rows show how to read the table. Marking available moves pending and voided coins, but
  // leaves a reserved or spent one as it is. A confirmation update keeps whatever status it finds,
  // yet still counts as a write and a recalculation, even for a spent or voided coin.
  const Case cases[] = {
      {"marked available", marked,
       [](S s) { return s == S::pending || s == S::voided ? std::optional(S::available) : std::nullopt; },
       [](S s) { return s == S::pending || s == S::voided; }},
      {"reserved", reserved, [](S s) { return s == S::spent ? std::nullopt : std::optional(S::reserved); },
       [](S s) { return s != S::spent; }},
      {"released", released, [](S s) { return s == S::reserved ? std::optional(S::pending) : std::nullopt; },
       [](S s) { return s == S::reserved; }},
      {"renewed", renewed, [](S s) { return s == S::reserved ? std::optional(S::reserved) : std::nullopt; }, never},
      {"confirmation updated", recounted, [](S s) { return std::optional(s); }, [](S) { return true; }},
      {"spent", spent, [](S s) { return s == S::spent ? std::nullopt : std::optional(S::spent); },
       [](S) { return true; }},
  };
  // The counter runs across both loops, giving wallets w1 to w30. All combinations use the same
  // output kTx:0, so separate wallets are what keeps one combination's row out of the next.
  int n = 0;
  for (const Case& c : cases) {
    for (S start : starts) {
      const std::string w = "w" + std::to_string(++n);
      const std::string label = std::string(c.name) + " from " + std::string(enumName(start));
      this->journal(coinsCreated(w));
      // The wallet comes first and the coin is then put straight into the store, so the starting
      // status does not depend on the handlers under test.
      this->run(this->store().upsertUTXO(w, coinIn(start)));
      const BitcoinUtxo before = this->stored(w);
      // Counts and log are cleared only after the set-up and the first read, so that what is
      // checked below comes from the one event.
      this->store().resetCounts();
      this->clearLog();
      this->journal(c.event(w));
      const BitcoinUtxo after = this->stored(w);
      const std::optional<S> to = c.to(start);
      // The write count tells a skipped event from one that wrote the same status back: a reserved
      // coin that is renewed stays reserved but must show one write.
      EXPECT_EQ(this->store().calls("upsertUTXO"), to ? 1 : 0) << label;
      EXPECT_EQ(after.status, to.value_or(start)) << label;
      if (!to) {
        // An ignored event must leave the whole row alone, its update time included.
        EXPECT_TRUE(after.identical(before)) << label;
      } else {
        EXPECT_EQ(after.updatedAt, at(20)) << label;
      }
      // A recalculation is observed through its single wallet write.
      EXPECT_EQ(this->store().calls("storeWallet"), c.recalculated(start) ? 1 : 0) << label;
      // Only a reservation of a spent coin is worth a warning.
      const bool warned = c.name == std::string("reserved") && start == S::spent;
      // Comparing the complete list checks both sides at once: the one expected message is there,
      // and the other 29 combinations log nothing.
      EXPECT_EQ(this->warnings(),
                warned ? std::vector<std::string>{"UTXOReservedEvent for spent UTXO " + kTx + ":0; ignored"}
                       : std::vector<std::string>{})
          << label;
    }
  }
}

// Follows one coin through a second reservation, two renewals, a release and a confirmation
// update. The steps build on each other, so their order matters.
TYPED_TEST(WalletProjectionCoins, ReservationsKeepTheStatusToReturnToAndRenewalsMoveOnlyExpiryAndReason) {
  this->journal(coinsCreated("w1"));
  // Reserved again over an earlier reservation: pending stays the status to
  // return to, never "reserved".
  this->run(this->store().upsertUTXO("w1", coinIn(UTXOStatus::reserved)));
  // The new reservation has priority 3 against the stored 5 and still takes over, so the handler
  // does not weigh priorities here. It gives no reason on purpose.
  this->journal(std::make_shared<UTXOReservedEvent>(
      "w1",
      UTXOReservedEvent::Fields{.txid = kTx, .reservedByTxId = std::string(64, 'b'), .expiresAt = at(900),
                                .priority = 3},
      when(20)));
  BitcoinUtxo coin = this->stored("w1");
  EXPECT_EQ(coin.statusBeforeReservation, UTXOStatus::pending);
  EXPECT_EQ(coin.reservedByTxId, std::string(64, 'b'));
  EXPECT_EQ(coin.reservationExpiresAt, at(900));
  EXPECT_EQ(coin.reservationPriority, 3);
  // The earlier reason "payment" is dropped, not carried over to the new holder. A renewal without
  // a reason behaves the other way round and keeps the old one.
  EXPECT_EQ(coin.reservationReason, std::nullopt);
  // Without a status to return to the coin was available.
  BitcoinUtxo bare = coinIn(UTXOStatus::reserved, 1).copyWith({.statusBeforeReservation = std::nullopt});
  // Stored as output 1, so this case does not disturb the coin of output 0 that the renewals below
  // go on with.
  this->run(this->store().upsertUTXO("w1", bare));
  this->journal(std::make_shared<UTXOReservedEvent>(
      "w1", UTXOReservedEvent::Fields{.txid = kTx, .vout = 1, .reservedByTxId = kOther, .expiresAt = at(900)},
      when(21)));
  EXPECT_EQ(this->stored("w1", 1).statusBeforeReservation, UTXOStatus::available);

  // A renewal changes the expiry and the reason (kept when it gives none).
  coin = this->stored("w1");
  this->journal(std::make_shared<UTXOReservationRenewedEvent>(
      "w1",
      UTXOReservationRenewedEvent::Fields{
          .txid = kTx, .newExpiresAt = at(1500), .oldExpiresAt = at(900), .renewalReason = "slow peer"},
      when(30)));
  // The expected coin is the previous one with three fields replaced, so the check also proves
  // that status, holder, priority and the status to return to did not move.
  EXPECT_TRUE(sameCoin(this->stored("w1"), coin.copyWith(
      {.updatedAt = at(30), .reservationExpiresAt = at(1500), .reservationReason = std::string("slow peer")})));
  // Read again so that the next comparison starts from the reason "slow peer", which a renewal
  // without a reason has to keep.
  coin = this->stored("w1");
  this->journal(std::make_shared<UTXOReservationRenewedEvent>(
      "w1", UTXOReservationRenewedEvent::Fields{.txid = kTx, .newExpiresAt = at(1800), .oldExpiresAt = at(1500)},
      when(31)));
  EXPECT_TRUE(sameCoin(this->stored("w1"), coin.copyWith({.updatedAt = at(31), .reservationExpiresAt = at(1800)})));

  // A release clears every reservation field; without a restored status the
  // coin is available again.
  this->journal(std::make_shared<UTXOReleasedEvent>("w1", UTXOReleasedEvent::Fields{.txid = kTx}, when(40)));
  // The coin still had pending as its status to return to, yet it ends up available: the release
  // follows its own event and does not fall back on the status stored with the reservation.
  coin = this->stored("w1");
  EXPECT_EQ(coin.status, UTXOStatus::available);
  EXPECT_EQ(coin.reservedByTxId, std::nullopt);
  EXPECT_EQ(coin.reservationExpiresAt, std::nullopt);
  EXPECT_EQ(coin.reservationPriority, std::nullopt);
  EXPECT_EQ(coin.reservationReason, std::nullopt);
  EXPECT_EQ(coin.statusBeforeReservation, std::nullopt);
  // A confirmation count never writes the height it carries.
  this->journal(std::make_shared<UTXOConfirmationUpdatedEvent>(
      "w1", UTXOConfirmationUpdatedEvent::Fields{.txid = kTx, .confirmations = 9, .blockHeight = 555}, when(50)));
  // The count goes from 1 to 9, while the height stays at the 100 the coin was stored with and
  // does not become 555.
  EXPECT_EQ(this->stored("w1").confirmations, 9);
  EXPECT_EQ(this->stored("w1").blockHeight, 100);
  EXPECT_TRUE(this->warnings().empty());
}

// An event can name a coin that the read model does not hold. The handler must then accept it
// without writing, since a refusal would be no help to a row that is not there.
TYPED_TEST(WalletProjectionCoins, AnEventForAnUnknownCoinIsLoggedAndStillApplied) {
  this->apply(coinsCreated("w1"));
  this->store().resetCounts();
  const std::string key = kTx + ":4";
  // Each event is paired with the type name that its warning must begin with. All of them name
  // output 4, which no step of this test stores.
  const std::vector<std::pair<std::string, EventPtr>> events = {
      {"UTXOMarkedAvailableEvent",
       std::make_shared<UTXOMarkedAvailableEvent>("w1", UTXOMarkedAvailableEvent::Fields{.txid = kTx, .vout = 4})},
      {"UTXOSpentEvent",
       std::make_shared<UTXOSpentEvent>("w1", UTXOSpentEvent::Fields{.txid = kTx, .vout = 4, .spentInTxId = kOther})},
      {"UTXOConfirmationUpdatedEvent",
       std::make_shared<UTXOConfirmationUpdatedEvent>(
           "w1", UTXOConfirmationUpdatedEvent::Fields{.txid = kTx, .vout = 4, .confirmations = 1})},
      {"UTXOReservedEvent",
       std::make_shared<UTXOReservedEvent>(
           "w1", UTXOReservedEvent::Fields{.txid = kTx, .vout = 4, .reservedByTxId = kOther, .expiresAt = at(9)})},
      {"UTXOReleasedEvent",
       std::make_shared<UTXOReleasedEvent>("w1", UTXOReleasedEvent::Fields{.txid = kTx, .vout = 4})},
      {"UTXOReservationRenewedEvent",
       std::make_shared<UTXOReservationRenewedEvent>(
           "w1", UTXOReservationRenewedEvent::Fields{.txid = kTx, .vout = 4, .newExpiresAt = at(9),
                                                     .oldExpiresAt = at(8)})},
  };
  // The log is cleared for each event so that every warning is matched on its own.
  for (const auto& [name, event] : events) {
    this->clearLog();
    EXPECT_TRUE(this->apply(event)) << name;
    EXPECT_EQ(this->warnings(), std::vector<std::string>{name + " for w1 " + key +
                                                         ": UTXO not in the read model; event acknowledged without "
                                                         "changes"});
  }
  // The write count is not reset inside the loop, so this one check covers all six events.
  EXPECT_EQ(this->store().writes(), 0);
}

// Checks everything a first receipt leaves behind: the address row, the coin and the wallet's
// totals, followed by a repeat of the same receipt.
TYPED_TEST(WalletProjectionCoins, AReceiptForANewAddressMakesItsRowAndCountsOneUse) {
  this->journal(coinsCreated("w1"));
  this->store().resetCounts();
  this->journal(received("w1", receipt("1New"), 10));

  const auto row = this->address("w1", "1New");
  ASSERT_TRUE(row.has_value());
  // The label is put together from the script type, which is worked out from the script in the
  // event.
  EXPECT_EQ(row->label, "Received UTXO (p2pkh)");
  EXPECT_EQ(row->scriptType, "p2pkh");
  EXPECT_EQ(row->purpose, "receive");
  EXPECT_EQ(row->chain, AddressChain::receive);
  EXPECT_TRUE(row->isWatched);
  EXPECT_EQ(row->derivationIndex, std::nullopt);
  EXPECT_EQ(row->derivationPath, std::nullopt);
  EXPECT_EQ(row->createdAt, at(10));
  // Making the row and counting the use belong to the same receipt, so the count is already 1, and
  // first and last use are the same instant.
  EXPECT_EQ(row->usageCount, 1);
  EXPECT_EQ(row->firstUsedAt, at(10));
  EXPECT_EQ(row->lastUsedAt, at(10));
  EXPECT_EQ(row->balance, BigInt(1000));

  const BitcoinUtxo coin = this->stored("w1");
  EXPECT_EQ(coin.status, UTXOStatus::available);
  EXPECT_EQ(coin.derivationIndex, std::nullopt);  // the event's 7 is not used
  EXPECT_EQ(coin.blockHeight, 100);
  EXPECT_EQ(coin.confirmations, 2);
  EXPECT_EQ(coin.createdAt, at(10));
  EXPECT_EQ(coin.updatedAt, at(10));
  ASSERT_TRUE(coin.pluginMetadata.has_value());
  EXPECT_EQ((*coin.pluginMetadata)["scriptType"], Value("p2pkh"));

  const Value m = this->metadata("w1");
  // The wallet's root address and 1New make two.
  EXPECT_EQ(m["addressCount"], Value(2));
  EXPECT_EQ(m["confirmedBalance"], Value("1000"));
  EXPECT_EQ(m["utxoCount"], Value(1));
  // Two wallet writes: the address count and the recalculation; the coins
  // were read once.
  EXPECT_EQ(this->store().calls("storeWallet"), 2);
  EXPECT_EQ(this->store().calls("getUTXOs"), 1);

  // The same receipt again changes neither the coin nor the use count.
  const Value before = this->metadata("w1");
  // The repeat is handed directly to the projection, as after a redelivery, and is accepted. The
  // comparison that follows includes the coin's update time.
  EXPECT_TRUE(this->apply(received("w1", receipt("1New"), 10)));
  EXPECT_TRUE(this->stored("w1").identical(coin));
  EXPECT_EQ(this->address("w1", "1New")->usageCount, 1);
  EXPECT_EQ(this->metadata("w1"), before);
  EXPECT_TRUE(this->warnings().empty());
}

// Five receipts use different outputs of kTx, so each makes its own coin and the cases do not
// overwrite each other.
TYPED_TEST(WalletProjectionCoins, AReceiptTakesTheKnownAddressIndexAndDescribesItsScript) {
  this->journal(coinsCreated("w1"));
  // A known address gives the coin its index and gains a use, no new row.
  this->journal(std::make_shared<AddressGeneratedEvent>(
      "w1", AddressGeneratedEvent::Fields{.address = "1Gen", .derivationIndex = 4}, when(1)));
  this->journal(received("w1", receipt("1Gen"), 10));
  // The 4 comes from the generated address; the receipt itself carried 7. The address count stays
  // at two because 1Gen was already known.
  EXPECT_EQ(this->stored("w1").derivationIndex, 4);
  EXPECT_EQ(this->address("w1", "1Gen")->usageCount, 1);
  EXPECT_EQ(this->metadata("w1")["addressCount"], Value(2));

  // An empty script: no description, "unknown" for the new address.
  auto bare = receipt("1Bare");
  bare.vout = 1;
  bare.scriptPubKey = "";
  this->journal(received("w1", bare, 11));
  EXPECT_EQ(this->address("w1", "1Bare")->label, "Received UTXO (unknown)");
  EXPECT_EQ(this->address("w1", "1Bare")->scriptType, "unknown");
  // Without a description the metadata is left out altogether, not stored as an empty map.
  EXPECT_EQ(this->stored("w1", 1).pluginMetadata, std::nullopt);

  // A script that does not parse is stored without a description too.
  auto broken = receipt("1Broken");
  broken.vout = 2;
  broken.scriptPubKey = "zz";
  // The text "zz" is not hexadecimal. The coin must still be stored, because a script that cannot
  // be described may not lose the wallet its money.
  this->journal(received("w1", broken, 12));
  EXPECT_EQ(this->address("w1", "1Broken")->label, "Received UTXO (unknown)");
  EXPECT_EQ(this->stored("w1", 2).pluginMetadata, std::nullopt);

  // The event's plug-in entries win over the script's of the same key.
  auto plugged = receipt("1Gen");
  plugged.vout = 3;
  // One key clashes with the script's description and one is new, so the checks below can tell a
  // merge from a replacement. The pubKeyHash, which the event does not name, has to survive.
  plugged.pluginMetadata = Value::map({{"scriptType", "hodlocker"}, {"pluginId", "locks"}});
  this->journal(received("w1", plugged, 13));
  const Value meta = *this->stored("w1", 3).pluginMetadata;
  EXPECT_EQ(meta["scriptType"], Value("hodlocker"));
  EXPECT_EQ(meta["pluginId"], Value("locks"));
  EXPECT_EQ(meta["pubKeyHash"], Value(std::string(40, '1')));
  // An empty address makes no row and counts no use.
  auto nowhere = receipt("");
  nowhere.vout = 5;
  this->journal(received("w1", nowhere, 14));
  // The coin itself is kept even though there is no address to credit.
  EXPECT_EQ(this->stored("w1", 5).address, "");
  EXPECT_TRUE(this->warnings().empty());
}

// Marker and memo travel on the receipt but are kept on the transaction row, so the first receipt
// that carries them fills the gap and later ones do not overwrite it.
TYPED_TEST(WalletProjectionCoins, AReceiptStampsMarkerAndMemoOnlyOnATransactionRowWithoutThem) {
  this->journal(coinsCreated("w1"));
  // The row is stored directly with neither marker nor memo set, which is the state the stamp is
  // meant for.
  BitcoinTransaction bare;
  bare.walletId = "w1";
  bare.txid = kTx;
  bare.createdAt = at(1);
  bare.updatedAt = at(1);
  this->run(this->store().storeTransaction("w1", bare));
  auto fields = receipt("1New");
  fields.counterpartyMarker = "peer-1";
  fields.memo = "Lunch";
  this->journal(received("w1", fields, 10));
  auto row = this->run(this->store().getTransaction(kTx, std::string("w1")));
  EXPECT_EQ(row->counterpartyMarker, "peer-1");
  EXPECT_EQ(row->memo, "Lunch");

  // Another output of the same transaction names others: the first stay.
  fields.vout = 1;
  // Both values differ from the first receipt's, so an overwrite would be seen.
  fields.counterpartyMarker = "peer-2";
  fields.memo = "Dinner";
  this->journal(received("w1", fields, 11));
  row = this->run(this->store().getTransaction(kTx, std::string("w1")));
  EXPECT_EQ(row->counterpartyMarker, "peer-1");
  EXPECT_EQ(row->memo, "Lunch");

  // Without a transaction row nothing is stamped (and nothing made).
  auto elsewhere = receipt("1New");
  // kOther has no transaction row, and the receipt must not create one just to hold the marker.
  elsewhere.txid = kOther;
  elsewhere.counterpartyMarker = "peer-3";
  this->journal(received("w1", elsewhere, 12));
  EXPECT_FALSE(this->run(this->store().getTransaction(kOther, std::string("w1"))).has_value());
}

// Two receipts of 1000 and 300 to one address give 1300; spending the first must leave 300 in both
// the address row and the wallet.
TYPED_TEST(WalletProjectionCoins, ASpendUpdatesTheAddressBalanceAndCountsTheSpentCoin) {
  this->journal(coinsCreated("w1"));
  this->journal(received("w1", receipt("1New", 1000), 10));
  auto second = receipt("1New", 300);
  second.vout = 1;
  this->journal(received("w1", second, 11));
  EXPECT_EQ(this->address("w1", "1New")->balance, BigInt(1300));
  // Resetting here makes the later count of coin reads cover the spend alone.
  this->store().resetCounts();
  this->journal(std::make_shared<UTXOSpentEvent>("w1", UTXOSpentEvent::Fields{.txid = kTx, .spentInTxId = kOther},
                                                 when(20)));
  const BitcoinUtxo coin = this->stored("w1");
  EXPECT_EQ(coin.status, UTXOStatus::spent);
  EXPECT_EQ(coin.spentInTxId, kOther);
  EXPECT_EQ(this->address("w1", "1New")->balance, BigInt(300));
  // The two uses are the two receipts; a spend does not count as a use of the address.
  EXPECT_EQ(this->address("w1", "1New")->usageCount, 2);
  const Value m = this->metadata("w1");
  EXPECT_EQ(m["confirmedBalance"], Value("300"));
  EXPECT_EQ(m["spentUtxoCount"], Value(1));
  // The spent coin stays in the total, so utxoCount is 2 while spentUtxoCount is 1.
  EXPECT_EQ(m["utxoCount"], Value(2));
  // The coins kept from the receipts serve the spend: nothing else wrote.
  EXPECT_EQ(this->store().calls("getUTXOs"), 0);

  // Spent again by another: the first spender stays, the numbers too.
  this->journal(std::make_shared<UTXOSpentEvent>(
      "w1", UTXOSpentEvent::Fields{.txid = kTx, .spentInTxId = std::string(64, 'd')}, when(21)));
  // A later event naming another spender must not rewrite history, nor count the same coin twice.
  EXPECT_EQ(this->stored("w1").spentInTxId, kOther);
  EXPECT_EQ(this->metadata("w1")["spentUtxoCount"], Value(1));
}

}  // namespace
}  // namespace qm::wallet
