/*
 * Checks the backup forms by writing sample rows, comparing keys and values, and reading the maps
 * back. Small builder functions supply the rows, with optional fields unset and with ids or flags
 * that differ from the defaults, so that a dropped or defaulted field shows. The wallet cases run
 * from tables, while the payment rows are checked in sequence under a fixed time zone. The last
 * test stores keychain entries for two wallets and deletes those of one, driving each future to
 * its end on a virtual event loop.
 */
#include "app/services/backup_rows.h"
#include "app/services/keychain_storage_impl.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/value/json.h"
#include "testing/tz_guard.h"
#include "wallet/model/in_memory_secure_storage.h"

namespace qm::app {
namespace {

// Collects the keys in the map's own iteration order, so comparing the result with a vector checks
// the order as well as the presence of keys.
std::vector<std::string> backupRowsKeysOf(const Value& json) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.asMap()) keys.push_back(key);
  return keys;
}

// A local time with a 250 ms part, so both a missing UTC conversion and a lost fraction can show
// up in the comparisons.
const DateTime kRowsCreated = DateTime::local(2025, 3, 7, 9, 5, 1, 250);
const DateTime kRowsUpdated = DateTime::local(2025, 3, 8, 10, 0, 0);

// Leaves memo, invoiceId, resolvedAt and resolution unset. The id 17 stands for a row already in a
// database, which the round trip must not carry over.
wallet::PendingReceiveEntity backupRowsPendingReceive() {
  wallet::PendingReceiveEntity row;
  row.id = 17;
  row.walletId = "w1";
  row.txid = "aa";
  row.beefHex = "beef";
  row.fromCounterparty = "peer";
  row.waiting = true;
  row.neededHeight = 800000;
  row.createdAt = kRowsCreated;
  row.updatedAt = kRowsUpdated;
  return row;
}

// Sets inferred to true and gives competingTxids an entry, since the reader's fallbacks are false
// and empty: a key that got lost on the way would otherwise go unnoticed.
wallet::DeferredPaymentEntity backupRowsDeferred() {
  wallet::DeferredPaymentEntity row;
  row.id = 4;
  row.walletId = "w1";
  row.txid = "bb";
  row.state = "outstanding";
  row.createdAt = kRowsCreated;
  row.updatedAt = kRowsUpdated;
  row.recipientAddresses = {"1A", "1B"};
  row.amount = "1500";
  row.fee = "12";
  row.heldInputsJson = "[]";
  row.inferred = true;
  row.competingTxids = {"cc"};
  return row;
}

// Compares the full key list of each wallet form, in order, so adding, renaming or moving a key in
// a writer means changing the list here too.
TEST(BackupRowsTest, WalletRowFormsKeepTheirKeysAndRules) {
  struct Case {
    const char* name;
    Value json;
    std::vector<std::string> keys;
    // Empty by default, so a case that needs only its keys compared can leave it out.
    std::function<void(const Value&)> check = {};
  };
  auto withMemo = backupRowsPendingReceive();
  withMemo.memo = "for lunch";
  withMemo.invoiceId = "inv-1";
  withMemo.resolvedAt = kRowsUpdated;
  withMemo.resolution = "settled";
  wallet::AncestorTransactionEntity ancestor;
  ancestor.txid = "dd";
  ancestor.rawHex = "0100";
  ancestor.createdAt = kRowsCreated;
  wallet::PaymentChannelEntity channel;
  channel.channelId = "ch-1";
  channel.walletId = "w2";
  // Set so that the channel case has something to leave out: the expected keys are still just the
  // two ids.
  channel.clientPeerId = "peer";
  channel.state = "open";

  const Case cases[] = {
      {"pending receive without a memo", WalletRows::pendingReceiveToJson(backupRowsPendingReceive()),
       {"walletId", "txid", "beefHex", "fromCounterparty", "invoiceId", "waiting", "neededHeight", "createdAt",
        "updatedAt", "resolvedAt", "resolution"},
       [](const Value& j) {
         // Together with the key list, this shows that an unset field is present as null and not
         // absent.
         EXPECT_TRUE(j["invoiceId"].isNull());
         EXPECT_TRUE(j["resolvedAt"].isNull());
         // Compares with the unconverted text, since wallet rows keep the time's own zone.
         EXPECT_EQ(j["createdAt"].asText(), kRowsCreated.toIso8601String());
       }},
      {"pending receive with a memo", WalletRows::pendingReceiveToJson(withMemo),
       {"walletId", "txid", "beefHex", "fromCounterparty", "memo", "invoiceId", "waiting", "neededHeight",
        "createdAt", "updatedAt", "resolvedAt", "resolution"},
       [](const Value& j) { EXPECT_EQ(j["memo"].asText(), "for lunch"); }},
      {"deferred payment", WalletRows::deferredToJson(backupRowsDeferred()),
       {"walletId", "txid", "state", "createdAt", "updatedAt", "invoiceId", "purpose", "recipientAddresses", "amount",
        "fee", "heldInputsJson", "lastNetworkStatus", "lastNetworkStatusSource", "lastCheckedAt", "resolvedAt",
        "resolutionReason", "inferred", "competingTxids"},
       [](const Value& j) {
         EXPECT_EQ(jsonEncode(j["recipientAddresses"]), "[\"1A\",\"1B\"]");
         EXPECT_EQ(j["amount"].asText(), "1500");
       }},
      {"ancestor", WalletRows::ancestorToJson(ancestor), {"txid", "rawHex", "createdAt"}},
      {"channel: only whose it is", WalletRows::channelToJson(channel), {"channelId", "walletId"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backupRowsKeysOf(c.json), c.keys) << c.name;
    // Calling an empty std::function would throw std::bad_function_call, hence the test before the
    // call.
    if (c.check) c.check(c.json);
  }
}

// Goes through encoded JSON text and back, not just through the map, so the values must also
// survive encoding and decoding.
TEST(BackupRowsTest, WalletRowsReadBackAsNewRows) {
  auto withMemo = backupRowsPendingReceive();
  withMemo.memo = "m";
  withMemo.resolvedAt = kRowsUpdated;
  // The first row has its memo key left out of the map and the second has it written, so both
  // forms are read.
  for (const auto& original : {backupRowsPendingReceive(), withMemo}) {
    auto expected = original;
    // The reader assigns no id, so the expected row carries the default in place of 17.
    expected.id = db::kAutoIncrement;
    EXPECT_EQ(WalletRows::pendingReceiveFromJson(jsonDecode(jsonEncode(WalletRows::pendingReceiveToJson(original)))),
              expected);
  }
  auto deferred = backupRowsDeferred();
  deferred.id = db::kAutoIncrement;
  EXPECT_EQ(WalletRows::deferredFromJson(jsonDecode(jsonEncode(WalletRows::deferredToJson(backupRowsDeferred())))),
            deferred);
}

// Each case changes one complete form, or hands in a small one of its own, and says whether the
// reader must refuse it. Cases that are accepted check the filled-in default inside their own
// lambda.
TEST(BackupRowsTest, ReadersRefuseMissingAndMistypedKeysAndFillDefaults) {
  // Both forms are const and the lambdas hold them by reference; with and without give changed
  // values, so no case affects the next.
  const Value deferred = WalletRows::deferredToJson(backupRowsDeferred());
  const Value pending = WalletRows::pendingReceiveToJson(backupRowsPendingReceive());
  struct Case {
    const char* name;
    std::function<void()> read;
    bool refused;
  };
  const Case cases[] = {
      {"deferred without competingTxids",
       [&] { EXPECT_TRUE(WalletRows::deferredFromJson(deferred.without("competingTxids")).competingTxids.empty()); },
       false},
      {"deferred without inferred",
       [&] { EXPECT_FALSE(WalletRows::deferredFromJson(deferred.without("inferred")).inferred); }, false},
      {"deferred with a null purpose",
       [&] { EXPECT_FALSE(WalletRows::deferredFromJson(deferred.with("purpose", Value())).purpose); }, false},
      {"deferred without fee", [&] { WalletRows::deferredFromJson(deferred.without("fee")); }, true},
      {"deferred with a numeric amount", [&] { WalletRows::deferredFromJson(deferred.with("amount", 5)); }, true},
      {"deferred with addresses not a list",
       [&] { WalletRows::deferredFromJson(deferred.with("recipientAddresses", "1A")); }, true},
      {"deferred with a number among the addresses",
       [&] { WalletRows::deferredFromJson(deferred.with("recipientAddresses", Value::list({"1A", 2}))); }, true},
      {"pending without updatedAt", [&] { WalletRows::pendingReceiveFromJson(pending.without("updatedAt")); }, true},
      {"pending with waiting as text", [&] { WalletRows::pendingReceiveFromJson(pending.with("waiting", "yes")); },
       true},
      {"pending without the optional keys",
       [&] {
         // Removes the keys altogether, where the writer would have put null; both must read as
         // none.
         const auto row = WalletRows::pendingReceiveFromJson(
             pending.without("invoiceId").without("resolvedAt").without("resolution"));
         EXPECT_FALSE(row.invoiceId);
         EXPECT_FALSE(row.resolvedAt);
       },
       false},
      {"ancestor without rawHex",
       [&] { WalletRows::ancestorFromJson(Value::map({{"txid", "a"}, {"createdAt", "2025-01-01T00:00:00.000"}})); },
       true},
      {"ancestor that is a list", [&] { WalletRows::ancestorFromJson(Value::list({1})); }, true},
  };
  for (const auto& c : cases) {
    // Starts as false for every case, so an earlier refusal cannot count for a later one.
    bool refused = false;
    // Only TypeError counts as a refusal. An exception of another type leaves the loop and fails
    // the whole test, so a reader that throws the wrong kind is noticed.
    try {
      c.read();
    } catch (const TypeError&) {
      refused = true;
    }
    EXPECT_EQ(refused, c.refused) << c.name;
  }
}

// Leaves the optional texts and deliveredAt unset, so the written form has null in those places.
ViruDuzSend backupRowsViruDuzSend() {
  ViruDuzSend row;
  row.id = 3;
  row.paymentId = "p1";
  row.recipientIdentityKey = std::string(66, 'a');
  row.walletId = "w1";
  row.networkType = "main";
  row.amountSats = 1234;
  row.derivationPrefix = "pre";
  row.derivationSuffix = "suf";
  row.address = "1Pay";
  row.status = "built";
  row.createdAt = kRowsCreated;
  row.updatedAt = kRowsUpdated;
  return row;
}

// isCurrent is true, the opposite of what the reader fills in when the key is absent, and
// retiredAt stays unset.
PaymentAnchor backupRowsAnchor() {
  PaymentAnchor row;
  row.anchorPublicKey = std::string(66, 'b');
  row.anchorContextHex = "00ff";
  row.identityPublicKey = std::string(64, 'c');
  row.epoch = 2;
  row.walletId = "w1";
  row.networkType = "main";
  row.isCurrent = true;
  row.createdAt = kRowsCreated;
  return row;
}

// In a POSIX zone string the sign is reversed, so "IST-5:30" means five and a half hours ahead of
// UTC. The guard must stand before the rows are written, as the conversion to UTC is what is being
// tested.
TEST(BackupRowsTest, PaymentRowsWriteUtcTimesAndReadBack) {
  // Away from UTC, so a local time written as such shows.
  const qm::testing::TzGuard zone("IST-5:30");
  const Value send = PaymentRows::viruDuzSendToJson(backupRowsViruDuzSend());
  EXPECT_EQ(backupRowsKeysOf(send),
            (std::vector<std::string>{"paymentId", "recipientIdentityKey", "walletId", "networkType", "amountSats",
                                      "description", "derivationPrefix", "derivationSuffix", "address", "txid",
                                      "beefBase64", "status", "networkStatus", "messageId", "outputIndexed",
                                      "lastError", "createdAt", "updatedAt", "deliveredAt"}));
  EXPECT_EQ(send["createdAt"].asText(), kRowsCreated.toUtc().toIso8601String());
  // The Z marks UTC. The line above compares the time itself, this one the marker at its end.
  EXPECT_EQ(send["createdAt"].asText().back(), 'Z');
  auto readSend = PaymentRows::viruDuzSendFromJson(jsonDecode(jsonEncode(send)));
  auto expectedSend = backupRowsViruDuzSend();
  expectedSend.id = db::kAutoIncrement;
  EXPECT_EQ(readSend.paymentId, expectedSend.paymentId);
  EXPECT_EQ(readSend.amountSats, expectedSend.amountSats);
  // The time was written in UTC and parsed from that text, yet must equal the local original, so
  // the instant has to survive the change of zone.
  EXPECT_EQ(readSend.createdAt, expectedSend.createdAt);
  EXPECT_FALSE(readSend.deliveredAt);
  EXPECT_FALSE(PaymentRows::viruDuzSendFromJson(send.without("outputIndexed")).outputIndexed);
  // An amount given as text is refused even though its digits would make a valid number.
  EXPECT_THROW(PaymentRows::viruDuzSendFromJson(send.with("amountSats", "1234")), TypeError);
  EXPECT_THROW(PaymentRows::viruDuzSendFromJson(send.with("amountSats", 12.5)), TypeError);
  EXPECT_THROW(PaymentRows::viruDuzSendFromJson(send.without("createdAt")), TypeError);

  const Value anchor = PaymentRows::anchorToJson(backupRowsAnchor());
  EXPECT_EQ(backupRowsKeysOf(anchor),
            (std::vector<std::string>{"anchorPublicKey", "anchorContextHex", "identityPublicKey", "epoch", "walletId",
                                      "networkType", "isCurrent", "createdAt", "retiredAt"}));
  EXPECT_TRUE(anchor["retiredAt"].isNull());
  EXPECT_EQ(anchor["createdAt"].asText().back(), 'Z');
  auto readAnchor = PaymentRows::anchorFromJson(jsonDecode(jsonEncode(anchor)));
  auto expectedAnchor = backupRowsAnchor();
  expectedAnchor.id = db::kAutoIncrement;
  // Compares the whole row, so a field that the writer or the reader leaves out fails here if its
  // sample value differs from the default.
  EXPECT_EQ(readAnchor, expectedAnchor);
  EXPECT_FALSE(PaymentRows::anchorFromJson(anchor.without("isCurrent")).isCurrent);
  EXPECT_THROW(PaymentRows::anchorFromJson(anchor.without("epoch")), TypeError);

  // A reclaimed send whose reclaim is not yet settled. The mark is set to true so that losing it
  // in either direction shows.
  OfflinePaymentSend offline;
  offline.paymentId = "o1";
  offline.status = "reclaimed";
  offline.reclaimUnsettled = true;
  offline.derivationJson = "{}";
  offline.createdAt = kRowsCreated;
  offline.updatedAt = kRowsUpdated;
  const Value offlineJson = PaymentRows::offlineSendToJson(offline);
  // An ASSERT, because the next line reads the key as a bool and has no use without it.
  ASSERT_TRUE(offlineJson.get("reclaimUnsettled") != nullptr);
  EXPECT_TRUE(offlineJson["reclaimUnsettled"].asBool());
  EXPECT_TRUE(PaymentRows::offlineSendFromJson(offlineJson).reclaimUnsettled);
}

// Checks the exact entry names and that deleting one wallet's keys takes its phrase entries along
// but leaves another wallet's in place.
TEST(BackupRowsTest, ImportedPhraseEntries) {
  auto loop = EventLoop::createVirtual();
  wallet::InMemorySecureStorage keychain;
  // Written out in full instead of built from the prefix constants, so a changed prefix fails
  // here. The w2 entry is the one that must survive.
  const char* const keys[] = {"quillmoor_import_mnemonic_w1", "quillmoor_import_passphrase_w1",
                              "quillmoor_import_path_w1", "quillmoor_import_mnemonic_w2"};
  EXPECT_EQ(ImportedMnemonicKeys::mnemonic("w1"), keys[0]);
  EXPECT_EQ(ImportedMnemonicKeys::passphrase("w1"), keys[1]);
  EXPECT_EQ(ImportedMnemonicKeys::path("w1"), keys[2]);
  for (const char* key : keys) {
    // The stored value does not matter, only the name. Each write is run to its end before the
    // next begins.
    Future<void> set = keychain.setString(key, crypto::SecretBytes(crypto::textBytes("v")));
    loop->runUntilComplete(set);
  }
  // They go with the rest of the wallet's entries.
  KeychainStorageImpl walletKeys = KeychainStorageImpl::withDefaults(keychain);
  Future<std::vector<KeychainStorageImpl::KeyLeft>> deleted = walletKeys.deleteWalletKeys("w1");
  // The result lists the entries that were left behind, so empty means that every one was removed.
  EXPECT_TRUE(loop->runUntilComplete(deleted).empty());
  // Lists by the part that all the prefixes share, so a leftover w1 entry of any of the three
  // kinds would appear beside the w2 one.
  Future<std::vector<std::string>> left = keychain.listKeys("quillmoor_import_");
  EXPECT_EQ(loop->runUntilComplete(left), std::vector<std::string>{"quillmoor_import_mnemonic_w2"});
}

}  // namespace
}  // namespace qm::app
