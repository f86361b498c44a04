/*
 * Checks recovery entries mostly from the outside: a payment goes through its store call, which
 * writes the payment row and the ledger entry in one transaction, and the tests read both back.
 * Entries are found by key, such as "send:p" or "recv:p", and judged by their JSON envelope, first
 * as parsed members and then as exact bytes. Later tests follow failure: an error undoes payment
 * and entry together, while unreadable derivations cost the entry but keep the payment. The last
 * two put payment rows in directly, without entries, and let the backfill supply what is missing.
 */
#include "app/models/recovery_ledger.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/models/db_service.h"
#include "app/models/payment_records_test_support.h"
#include "platform/db/db_errors.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/db_write_scope.h"

namespace qm::app {
namespace {

using testing::derivationMap;
using testing::PaymentDbTest;
using testing::paymentKey;
using testing::paymentLocalAt;
using testing::sampleOfflineSend;
using testing::sampleReceived;
using testing::sampleViruDuzSend;

// A payment row holds its derivations as JSON text, so the list is encoded before it goes in.
// Elements may be of a wrong type on purpose, such as the number 5 in the case about skipped
// elements.
std::string derivationsText(std::initializer_list<Value> items) { return jsonEncode(Value::list(items)); }

// An envelope carries its time as UTC text, while createdAt is compared as a local time.
// paymentLocalAt(7), for example, becomes 2024-05-01T12:30:07.123456Z here.
std::string utcText(const DateTime& t) { return t.toUtc().toIso8601String(); }

// Property ids count from 0, so the expected count is also the first id that must fail. With the
// 21 properties of PaymentReceived, id 20 is "txid" and id 21 has to raise a DatabaseError that
// names 21. A schema that gains or loses a property needs its row in the table changed too.
TEST(PaymentRecordSchemasTest, PropertyCountsAndTheUnknownPropertyError) {
  struct Case {
    const db::CollectionSchema& schema;
    std::int64_t properties;
    const char* last;
  };
  const Case cases[] = {
      {PaymentReceived::schema(), 21, "txid"},
      {ViruDuzSend::schema(), 19, "walletId"},
      {OfflinePaymentSend::schema(), 18, "walletId"},
      {RecoveryEntry::schema(), 4, "kind"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<std::int64_t>(c.schema.properties().size()), c.properties) << c.schema.name();
    EXPECT_EQ(c.schema.property(c.properties - 1).name, c.last) << c.schema.name();
    try {
      c.schema.property(c.properties);
      // Reached when the lookup returns instead of throwing. Without it a schema that accepts the
      // id would pass unnoticed, since the check of the message sits in the catch block.
      ADD_FAILURE() << c.schema.name() << ": no error";
    } catch (const db::DatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("Unknown property with id " + std::to_string(c.properties)),
                std::string::npos)
          << c.schema.name() << ": " << e.what();
    }
  }
  // enumText includes the type name, whereas the kind stored in an entry is the bare word "recv",
  // so the two texts are not interchangeable.
  EXPECT_EQ(wallet::enumText(RecoveryEntryKind::recv), "RecoveryEntryKind.recv");
  // The prefix keeps entries apart when their ids coincide: a payment "p" that was both sent and
  // received has two keys.
  EXPECT_EQ(RecoveryLedger::sentKey("p"), "send:p");
  EXPECT_EQ(RecoveryLedger::receivedKey("p"), "recv:p");
  EXPECT_EQ(RecoveryLedger::lockKey("t"), "lock:t");
}

class RecoveryLedgerTest : public PaymentDbTest {
 protected:
  // Gives the keys in the order the map holds them, so comparing the whole list fails on a missing
  // member, an extra one and a changed order alike.
  std::vector<std::string> keysOf(const Value& json) const { return json.asMap().keys(); }
};

// The cases run in order on one database, so each works with payment ids or keys of its own. A
// failed ASSERT returns from the lambda of its case, not from the test, and the cases after it
// still run.
TEST_F(RecoveryLedgerTest, EntriesAndTheirEnvelopes) {
  struct Case {
    const char* name;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"a send written twice keeps its first id, time and at, and gains its txid",
       [&] {
         auto first = sampleViruDuzSend("twice", paymentLocalAt(0));
         run(ViruDuzSend::store(db_, first, paymentLocalAt(0)));
         auto before = entry("send:twice");
         ASSERT_TRUE(before);
         EXPECT_FALSE(entryJson("send:twice").containsKey("txid"));
         // Same payment id, but 90 seconds later and now with a txid. The key "send:twice" already
         // exists, so this store must update that entry rather than add one, and the later time
         // must reach neither createdAt nor the envelope's at.
         auto later = sampleViruDuzSend("twice", paymentLocalAt(90));
         later.txid = std::string(64, '1');
         later.applyBroadcast(true, std::nullopt, std::nullopt);
         run(ViruDuzSend::store(db_, later, paymentLocalAt(90)));
         auto after = entry("send:twice");
         ASSERT_TRUE(after);
         EXPECT_EQ(after->id, before->id);
         EXPECT_EQ(after->createdAt, paymentLocalAt(0));
         Value json = entryJson("send:twice");
         // The txid arrived with the second write yet stands right after paymentId. The envelope
         // is thus written anew in its fixed order; appending the new member at the end would fail
         // here.
         EXPECT_EQ(keysOf(json), (std::vector<std::string>{"v", "kind", "paymentId", "txid", "sats", "via", "to",
                                                           "derivation", "status", "description", "at"}));
         EXPECT_EQ(json["txid"], Value(std::string(64, '1')));
         EXPECT_EQ(json["status"], Value("broadcast"));
         // The envelope repeats the entry's first time, so at and createdAt stay in agreement
         // across rewrites.
         EXPECT_EQ(json["at"], Value(utcText(paymentLocalAt(0))));
         EXPECT_EQ(json["via"], Value("viruduz"));
         EXPECT_EQ(json["to"], Value::map({{"identityKey", paymentKey('7')}}));
         EXPECT_EQ(json["derivation"], Value::map({{"derivationPrefix", "cHJlZml4"},
                                                   {"derivationSuffix", "c3VmZml4"},
                                                   {"address", "1Derived"}}));
       }},
      {"a send and a receipt of one payment are two rows",
       [&] {
         run(ViruDuzSend::store(db_, sampleViruDuzSend("both"), paymentLocalAt()));
         // Uses the payment id of the send above. Were the id alone the key, the receipt would
         // overwrite the send.
         run(PaymentReceived::store(db_, sampleReceived("both", derivationsText({derivationMap(paymentKey('a'), "aa")}))));
         ASSERT_TRUE(entry("send:both"));
         ASSERT_TRUE(entry("recv:both"));
         EXPECT_NE(entry("send:both")->id, entry("recv:both")->id);
         EXPECT_EQ(entry("recv:both")->kind, "recv");
       }},
      {"the kind filter is case-sensitive",
       [&] {
         auto c = recoveryEntrys(*db_);
         // Put straight into the collection, because the ledger's own calls are not used here to
         // produce a kind with a capital letter.
         RecoveryEntry odd;
         odd.key = "Send:odd";
         odd.kind = "Send";
         odd.json = "{}";
         odd.createdAt = paymentLocalAt();
         db_->writeTxnSync([&] { c.put(odd); });
         // The cases above have left "send" rows, so the loop has something to look at. A filter
         // that ignored case would also return the odd row here, and would count more than one row
         // for "Send" below.
         for (const auto& e : c.findAll(RecoveryEntry::kindEqualTo(c, "send"))) EXPECT_EQ(e.kind, "send");
         EXPECT_EQ(RecoveryEntry::kindEqualTo(c, "Send").count(), 1);
       }},
      {"a lock written twice keeps its first id and time with the second's fields; members between v, kind and at",
       [&] {
         std::string txid(64, 'c');
         run(RecoveryLedger::putLock(db_, "beef1", 800000, "main", "1Owner", 5000, txid, paymentLocalAt(7)));
         auto first = entry("lock:" + txid);
         ASSERT_TRUE(first);
         // A lock is keyed by its txid, so this call meets the entry of the first one. The content
         // is replaced (beef2, height 800001), while the id and the time of the first call,
         // 12:30:07, are kept although this one passes a later time.
         run(RecoveryLedger::putLock(db_, "beef2", 800001, "main", "1Owner", 6000, txid, paymentLocalAt(70)));
         auto second = entry("lock:" + txid);
         ASSERT_TRUE(second);
         EXPECT_EQ(second->id, first->id);
         EXPECT_EQ(second->createdAt, paymentLocalAt(7));
         Value json = entryJson("lock:" + txid);
         EXPECT_EQ(keysOf(json), (std::vector<std::string>{"v", "kind", "txid", "sats", "lockHeight", "ownerAddress",
                                                           "network", "beef", "at"}));
         EXPECT_EQ(json["v"], Value(1));
         EXPECT_EQ(json["kind"], Value("lock"));
         EXPECT_EQ(json["beef"], Value("beef2"));
         EXPECT_EQ(json["lockHeight"], Value(800001));
         EXPECT_EQ(json["at"], Value(utcText(second->createdAt)));
         EXPECT_EQ(json["at"], Value("2024-05-01T12:30:07.123456Z"));
       }},
      {"an empty derivation list gives no entry",
       [&] {
         // "[]" is valid text with nothing in it to recover by, so the payment is stored and the
         // entry is left out.
         run(PaymentReceived::store(db_, sampleReceived("empty-list", "[]")));
         EXPECT_FALSE(entry("recv:empty-list"));
         EXPECT_TRUE(paymentReceiveds(*db_).findFirst(
             PaymentReceived::paymentIdEqualTo(paymentReceiveds(*db_), "empty-list")));
       }},
      {"elements that are not derivations are skipped",
       [&] {
         // The number 5 is no map, and the second element has an anchor key but neither sender key
         // nor invoice number. Both are dropped one by one, so a bad neighbour does not cost the
         // third element its place in the entry.
         run(PaymentReceived::store(
             db_, sampleReceived("mixed", derivationsText({Value(5), Value::map({{"anchorPublicKey", "02"}}),
                                                           derivationMap(paymentKey('b'), "bb")}))));
         Value json = entryJson("recv:mixed");
         ASSERT_EQ(json["derivations"].size(), 1u);
         EXPECT_EQ(json["derivations"].at(0)["anchorPublicKey"], Value(paymentKey('b')));
       }},
      {"an offline receipt comes from its sender peer, with no txid key for an empty txid",
       [&] {
         auto p = sampleReceived("offline-rx", derivationsText({derivationMap(paymentKey('a'), "aa")}));
         // An empty txid means that none is known. The envelope then lacks the key altogether, so
         // a reader has to test for its presence instead of expecting an empty text.
         p.txid = "";
         run(PaymentReceived::store(db_, p));
         Value json = entryJson("recv:offline-rx");
         EXPECT_EQ(keysOf(json), (std::vector<std::string>{"v", "kind", "paymentId", "sats", "derivations", "via",
                                                           "from", "description", "at"}));
         EXPECT_EQ(json["via"], Value("offline"));
         EXPECT_EQ(json["from"], Value::map({{"peerId", "12D3KooWSender"}}));
         EXPECT_EQ(json["sats"], Value(1400));
         EXPECT_EQ(json["at"], Value(utcText(paymentLocalAt())));
       }},
      {"an offline receipt without a sender names its listener",
       [&] {
         auto p = sampleReceived("no-sender", derivationsText({derivationMap(paymentKey('a'), "aa")}));
         // With no sender the envelope falls back to the listener's peer id, so from still names a
         // peer. The description has no such substitute and its key disappears.
         p.senderPeerId.reset();
         p.listenerPeerId = "12D3KooWListener";
         p.description.reset();
         run(PaymentReceived::store(db_, p));
         Value json = entryJson("recv:no-sender");
         EXPECT_EQ(json["from"], Value::map({{"peerId", "12D3KooWListener"}}));
         EXPECT_FALSE(json.containsKey("description"));
       }},
      {"a message-box receipt comes from an identity key",
       [&] {
         auto p = sampleReceived("viruduz-m7", derivationsText({derivationMap(paymentKey('a'), "aa")}));
         // The source decides two things together: the value of via and the member name inside
         // from. The same senderPeerId field is written as identityKey here and as peerId for an
         // offline receipt.
         p.source = "brc100_viruduz";
         p.senderPeerId = paymentKey('9', "03");
         run(PaymentReceived::store(db_, p));
         Value json = entryJson("recv:viruduz-m7");
         EXPECT_EQ(json["via"], Value("viruduz"));
         EXPECT_EQ(json["from"], Value::map({{"identityKey", paymentKey('9', "03")}}));
       }},
      {"a set anchor context is kept, a missing one is taken from the anchor of its key",
       [&] {
         // Two anchors are known, for the keys of 'd' and 'e', and none for 'f'. The three
         // derivations below then cover a context already set ("feed" wins over d0d0), one looked
         // up (e0e0) and one that cannot be found.
         putAnchor(paymentKey('d'), "main", "d0d0");
         putAnchor(paymentKey('e'), "test", "e0e0");
         // Upper-case hex for the key stored in lower case: the lookup has to match without regard
         // to letter case. The anchor found is one of the "test" network.
         std::string upperKey = "02" + std::string(64, 'E');
         run(PaymentReceived::store(
             db_, sampleReceived("contexts", derivationsText({derivationMap(paymentKey('d'), "feed"),
                                                              derivationMap(upperKey), derivationMap(paymentKey('f'))}))));
         Value derivations = entryJson("recv:contexts")["derivations"];
         ASSERT_EQ(derivations.size(), 3u);
         EXPECT_EQ(derivations.at(0)["anchorContext"], Value("feed"));
         EXPECT_EQ(derivations.at(1)["anchorContext"], Value("e0e0"));
         // The context that was looked up takes its usual second place, not the end, so the
         // envelope does not show whether it was set or filled in.
         EXPECT_EQ(keysOf(derivations.at(1)), (std::vector<std::string>{"anchorPublicKey", "anchorContext",
                                                                        "senderPublicKey", "invoiceNumber"}));
         EXPECT_FALSE(derivations.at(2).containsKey("anchorContext"));
       }},
      {"an offline send carries its derivation with the address set",
       [&] {
         auto s = sampleOfflineSend("offline-tx");
         // The derivation text already holds an address, mStale. The entry must show mDerived in
         // its place, while the context c0 from the same text is carried over unchanged.
         s.derivationJson = jsonEncode(derivationMap(paymentKey('a'), "c0").with("address", "mStale"));
         s.description.reset();
         run(OfflinePaymentSend::store(db_, s, paymentLocalAt(3)));
         Value json = entryJson("send:offline-tx");
         EXPECT_EQ(keysOf(json), (std::vector<std::string>{"v", "kind", "paymentId", "txid", "sats", "via", "to",
                                                           "derivation", "status", "at"}));
         EXPECT_EQ(json["via"], Value("offline"));
         EXPECT_EQ(json["to"], Value::map({{"peerId", "12D3KooWPayee"}}));
         EXPECT_EQ(json["derivation"]["address"], Value("mDerived"));
         EXPECT_EQ(json["derivation"]["anchorContext"], Value("c0"));
         // No broadcast has been noted on this send, in contrast to the "broadcast" status of the
         // first case.
         EXPECT_EQ(json["status"], Value("built"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

// A received payment's entry as the general encoder writes it from values.
std::string receivedEnvelopeByValues(const PaymentReceived& p, const std::vector<Value>& derivations) {
  bool viaViruDuz = p.source == PaymentReceived::kSourceViruDuz;
  // The order of the set calls becomes the order of the members in the text. As the result is
  // compared byte for byte, a member added to the ledger's envelope has to be added here at the
  // same place.
  ValueMapBuilder b;
  b.set("v", 1).set("kind", "recv").set("paymentId", p.paymentId);
  if (!p.txid.empty()) b.set("txid", p.txid);
  // The amount is hostAmount, signed, so a negative value is written as it stands.
  b.set("sats", p.hostAmount)
      .set("derivations", Value::list(ValueList(derivations)))
      .set("via", viaViruDuz ? "viruduz" : "offline")
      .set("from", Value::map({{viaViruDuz ? "identityKey" : "peerId", p.senderPeerId.value_or(p.listenerPeerId)}}));
  if (p.description) b.set("description", *p.description);
  // The expected time is the payment's own receivedAt, not the moment of the store call.
  b.set("at", utcText(p.receivedAt));
  return jsonEncode(std::move(b).buildValue());
}

// Compares the stored text itself, not parsed values, so escaping, number format and member order
// are all pinned. The derivations are expected exactly as given, which holds because this test
// stores no anchors: a known anchor for key 'b' would add a context to the one that has none.
TEST_F(RecoveryLedgerTest, ReceivedEntriesHaveTheBytesOfTheGeneralEncoder) {
  struct Case {
    const char* name;
    std::function<void(PaymentReceived&)> change;
    std::vector<Value> derivations;
  };
  // Eight bytes: six given with an explicit length, a zero byte, and "z". The zero is added as a
  // string of its own because a literal without a length would end at it. The "z" behind it shows
  // whether the writer stops at the zero.
  const std::string controls = std::string("a\x01\x1f\x7f\b\f", 6) + std::string(1, '\0') + "z";
  const Case cases[] = {
      {"plain, two derivations, one without a context", [](PaymentReceived&) {},
       {derivationMap(paymentKey('a'), std::string("c0ffee")), derivationMap(paymentKey('b'))}},
      {"quotes, backslashes and line breaks in the description",
       [](PaymentReceived& p) { p.description = "say \"hi\"\\ \r\n\ttab"; },
       {derivationMap(paymentKey('a'), std::string("c0"))}},
      {"control characters everywhere",
       [&](PaymentReceived& p) {
         p.description = controls;
         p.senderPeerId = controls;
       },
       {derivationMap(paymentKey('a'), controls, "2-x-" + controls)}},
      {"non-ASCII", [](PaymentReceived& p) { p.description = "Kaffee für zwei \xE2\x98\x95 \xF0\x9F\x98\x80"; },
       {derivationMap(paymentKey('a'), std::string("c0"), "2-\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD")}},
      {"no txid, no description, a negative amount",
       [](PaymentReceived& p) {
         p.txid.clear();
         p.description.reset();
         p.hostAmount = -5;
       },
       {derivationMap(paymentKey('a'), std::string("c0"))}},
      {"through the identity-key transport", [](PaymentReceived& p) { p.source = PaymentReceived::kSourceViruDuz; },
       {derivationMap(paymentKey('a'), std::string("c0"))}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh id per case (bytes0, bytes1 and so on) keeps a case from updating the entry of the
    // one before, whose first time and id would be kept.
    std::string id = "bytes" + std::to_string(n++);
    std::vector<Value> items = c.derivations;
    auto p = sampleReceived(id, jsonEncode(Value::list(ValueList(items))));
    // The change is made before both the store and the expected text, so the two are built from
    // the same payment.
    c.change(p);
    run(PaymentReceived::store(db_, p));
    auto stored = entry("recv:" + id);
    ASSERT_TRUE(stored) << c.name;
    EXPECT_EQ(stored->json, receivedEnvelopeByValues(p, items)) << c.name;
  }
}

// Text that is not UTF-8 makes the store call throw, and the payment must be gone as well. This
// differs from undecodable derivations, where the payment is kept and a warning is logged.
TEST_F(RecoveryLedgerTest, AReceivedEntryWithTextThatIsNotUtf8IsRefusedWithItsPayment) {
  struct Case {
    const char* name;
    std::function<void(PaymentReceived&)> change;
  };
  const Case cases[] = {
      {"description", [](PaymentReceived& p) { p.description = std::string("bad \xC3\x28"); }},
      {"sender", [](PaymentReceived& p) { p.senderPeerId = std::string("\xED\xA0\x80"); }},
  };
  for (const auto& c : cases) {
    auto p = sampleReceived("utf8", derivationsText({derivationMap(paymentKey('a'), "aa")}));
    c.change(p);
    EXPECT_THROW(run(PaymentReceived::store(db_, p)), ArgumentError) << c.name;
    // A count of 0 also lets the next case reuse the id "utf8" on an unchanged database.
    EXPECT_EQ(paymentReceiveds(*db_).count(), 0) << c.name;
    EXPECT_FALSE(entry("recv:utf8")) << c.name;
  }
}

TEST_F(RecoveryLedgerTest, APaymentAndItsEntryCommitOrRollBackTogether) {
  auto db = db_;
  auto good = sampleReceived("kept", derivationsText({derivationMap(paymentKey('a'), "aa")}));
  // Committed on its own before the failing transaction starts, so the counts at the end can tell
  // a rollback of that transaction from a loss of everything.
  run(PaymentReceived::store(db_, good));
  EXPECT_TRUE(entry("recv:kept"));

  auto lost = sampleReceived("lost", derivationsText({derivationMap(paymentKey('a'), "aa")}));
  auto send = sampleViruDuzSend("lost-send");
  // Both store calls run inside this outer scope and join its transaction. Each is awaited, so the
  // rows are written by the time the error is thrown, and the rollback has to undo work whose own
  // calls had already succeeded.
  auto failing = runtime::DbWriteScope::run(db_, [db, lost, send]() -> Future<void> {
    auto stored = PaymentReceived::store(db, lost);
    co_await stored;
    auto sent = ViruDuzSend::store(db, send, paymentLocalAt());
    co_await sent;
    throw StateError("a later step of the same transaction failed");
  });
  EXPECT_THROW(run(failing), StateError);
  auto rows = paymentReceiveds(*db_);
  EXPECT_FALSE(rows.findFirst(PaymentReceived::paymentIdEqualTo(rows, "lost")));
  EXPECT_FALSE(entry("recv:lost"));
  EXPECT_FALSE(entry("send:lost-send"));
  EXPECT_EQ(viruDuzSends(*db_).count(), 0);
  // The one entry left is "recv:kept".
  EXPECT_EQ(entries().size(), 1u);
}

TEST_F(RecoveryLedgerTest, AnEntryThatCannotBeWrittenTakesItsPaymentWithIt) {
  // Opens a database again with the three payment collections but without the one for entries. The
  // payment rows could be stored, so what fails is the entry, and the zero counts at the end show
  // that the payment was not kept without it.
  db_->close();
  db_ = db::Database::open(
      {dir_.path(), "identity_test", {PaymentReceived::schema(), ViruDuzSend::schema(), OfflinePaymentSend::schema()}});
  auto p = sampleReceived("no-ledger", derivationsText({derivationMap(paymentKey('a'), "aa")}));
  EXPECT_THROW(run(PaymentReceived::store(db_, p)), db::MissingCollectionError);
  EXPECT_THROW(run(OfflinePaymentSend::store(db_, sampleOfflineSend("no-ledger"), paymentLocalAt())),
               db::MissingCollectionError);
  EXPECT_EQ(paymentReceiveds(*db_).count(), 0);
  EXPECT_EQ(offlinePaymentSends(*db_).count(), 0);
}

TEST_F(RecoveryLedgerTest, UndecodableDerivationsStoreThePaymentLogAndWriteNoEntry) {
  struct Case {
    const char* name;
    std::string derivations;
  };
  // Three ways to miss a list: text cut off in the middle, valid JSON of another shape, and a JSON
  // string whose content merely looks like a list. The last must not be decoded a second time.
  const Case cases[] = {
      {"not JSON", "[{\"anchorPublicKey\":"},
      {"an object", derivationMap(paymentKey('a'), "aa").toString()},
      {"a text", "\"[]\""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new capture per case, so the expected single record is the warning of this payment and not
    // one left from an earlier case.
    LogCapture capture;
    std::string id = "bad-" + std::to_string(n++);
    auto stored = run(PaymentReceived::store(db_, sampleReceived(id, c.derivations)));
    EXPECT_NE(stored.id, db::kAutoIncrement) << c.name;
    auto rows = paymentReceiveds(*db_);
    auto back = rows.findFirst(PaymentReceived::paymentIdEqualTo(rows, id));
    ASSERT_TRUE(back) << c.name;
    // The unreadable text stays in the payment row unchanged; storing neither repairs nor clears
    // it.
    EXPECT_EQ(back->derivationsJson, c.derivations) << c.name;
    EXPECT_FALSE(entry("recv:" + id)) << c.name;
    ASSERT_EQ(capture.records().size(), 1u) << c.name;
    EXPECT_EQ(capture.records()[0].level, Level::WARNING) << c.name;
    EXPECT_TRUE(capture.contains("[RecoveryLedger] received payment " + id)) << c.name;
  }
  LogCapture capture;
  auto s = sampleOfflineSend("bad-send");
  // A send holds a single derivation object, so here the list is the wrong shape, the reverse of
  // the "an object" case above.
  s.derivationJson = "[]";
  run(OfflinePaymentSend::store(db_, s, paymentLocalAt()));
  EXPECT_EQ(offlinePaymentSends(*db_).count(), 1);
  EXPECT_FALSE(entry("send:bad-send"));
  EXPECT_TRUE(capture.contains("[RecoveryLedger] offline send bad-send"));
}

TEST_F(RecoveryLedgerTest, BackfillAddsWhatIsMissingOnceThenNothing) {
  auto received = paymentReceiveds(*db_);
  auto viruDuz = viruDuzSends(*db_);
  auto offline = offlinePaymentSends(*db_);
  // Direct puts bypass the store calls and so leave payments without entries, which is the state
  // the backfill exists for.
  db_->writeTxnSync([&] {
    auto a = sampleReceived("r1", derivationsText({derivationMap(paymentKey('a'), "aa")}));
    auto b = sampleReceived("r2", derivationsText({derivationMap(paymentKey('b'), "bb")}));
    auto none = sampleReceived("r3", std::nullopt);
    received.put(a);
    received.put(b);
    received.put(none);
    auto v = sampleViruDuzSend("v1");
    viruDuz.put(v);
    auto o = sampleOfflineSend("o1");
    offline.put(o);
    // An offline send sharing the payment id of the send above: one entry,
    // written last, with the first write's time.
    auto shared = sampleOfflineSend("v1", paymentLocalAt(600));
    offline.put(shared);
  });
  // Gives r2 its entry beforehand, so the backfill has one payment to pass over.
  run(RecoveryLedger::putReceived(db_, received.findFirst(PaymentReceived::paymentIdEqualTo(received, "r2")).value()));
  {
    LogCapture capture;
    // Six payments give 3 new entries: r1, v1 and o1. r2 already has one, r3 has no derivations,
    // and the offline send "v1" shares the key "send:v1" with the other send, so it rewrites that
    // entry and is not counted again.
    EXPECT_EQ(run(RecoveryLedger::backfill(db_)), 3);
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"[RecoveryLedger] backfilled 3 entries"}));
  }
  std::vector<std::string> keys;
  for (const auto& e : entries()) keys.push_back(e.key);
  // r2 comes first because it was written by hand. The rest shows the order of the backfill:
  // receipts, then the sends of the first kind, then offline sends. "send:v1" stays ahead of
  // "send:o1" although it was rewritten after it, since a rewrite keeps the id.
  EXPECT_EQ(keys, (std::vector<std::string>{"recv:r2", "recv:r1", "send:v1", "send:o1"}));
  EXPECT_EQ(entry("send:v1")->createdAt, paymentLocalAt());
  EXPECT_EQ(entryJson("send:v1")["via"], Value("offline"));
  EXPECT_EQ(entryJson("send:v1")["at"], Value(utcText(paymentLocalAt())));
  EXPECT_EQ(entry("recv:r1")->createdAt, paymentLocalAt());
  // The entry's createdAt reads back as local time, while the same instant in the envelope is UTC
  // text.
  EXPECT_FALSE(entry("recv:r1")->createdAt.isUtc());
  EXPECT_EQ(entryJson("recv:r1")["at"], Value(utcText(paymentLocalAt())));
  EXPECT_EQ(entryJson("recv:r1")["from"], Value::map({{"peerId", "12D3KooWSender"}}));
  EXPECT_EQ(entryJson("recv:r1")["description"], Value("for lunch"));
  {
    LogCapture capture;
    // A second run finds the keys present and adds nothing. It is silent too: r3, which still has
    // no entry, is no reason for a warning.
    EXPECT_EQ(run(RecoveryLedger::backfill(db_)), 0);
    EXPECT_TRUE(capture.records().empty());
  }
}

TEST_F(RecoveryLedgerTest, OneMalformedRowAmongAThousandDoesNotBlockTheOthersOnTheFirstOpening) {
  // The identity database as a previous run left it: payments, no entries.
  const std::string identityKey(64, 'd');
  db_->close();
  // The directory, the name and the schemas have to agree with what openIdentityDB uses below, or
  // the service would open a different database and find no payments.
  db_ = db::Database::open({dir_.path(), "identity_" + identityKey, DbService::identitySchemas()});
  auto received = paymentReceiveds(*db_);
  std::string good = derivationsText({derivationMap(paymentKey('a'), "aa")});
  db_->writeTxnSync([&] {
    for (int i = 0; i < 1000; ++i) {
      // Row 500, in the middle, holds JSON that breaks off, so there are good rows on both sides
      // of it.
      auto p = sampleReceived("p" + std::to_string(i), i == 500 ? std::string("{\"broken\"") : good);
      received.put(p);
    }
    auto v = sampleViruDuzSend("v");
    viruDuzSends(*db_).put(v);
    auto badSend = sampleOfflineSend("o-bad");
    badSend.derivationJson = "nope";
    offlinePaymentSends(*db_).put(badSend);
  });
  // Closed before the service opens the same database under its own control.
  db_->close();

  // Must exist before the opening, because the backfill runs and logs within openIdentityDB.
  LogCapture capture;
  DbService service({[dir = dir_.path()] { return makeReadyFuture(dir); }});
  db_ = run(service.openIdentityDB(identityKey));
  // 999 good receipts and the send "v" make 1000. p500 and o-bad add none; each leaves a warning
  // instead.
  EXPECT_EQ(recoveryEntrys(*db_).count(), 1000);
  EXPECT_FALSE(entry("recv:p500"));
  EXPECT_TRUE(entry("recv:p499"));
  EXPECT_TRUE(entry("recv:p501"));
  EXPECT_TRUE(entry("send:v"));
  EXPECT_TRUE(capture.contains("[RecoveryLedger] received payment p500"));
  EXPECT_TRUE(capture.contains("[RecoveryLedger] offline send o-bad"));
  EXPECT_TRUE(capture.contains("[RecoveryLedger] backfilled 1000 entries"));
  // The two malformed rows still lack entries, but they are not counted as added, so the result is
  // 0.
  EXPECT_EQ(run(RecoveryLedger::backfill(db_)), 0);
  // The service opened this database and closes it; the fixture's pointer to it is dropped
  // afterwards.
  run(service.closeAll());
  db_.reset();
}

}  // namespace
}  // namespace qm::app
