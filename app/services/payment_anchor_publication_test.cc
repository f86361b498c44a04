// The payment anchors: the registry's rows, the verifier's eleven checks,
// publication of the usual, wallet and request documents, and the upkeep
// that keeps them in the store; over the scripted store, the real facade
// with the fake worker's BRC-42 anchor keys and a real identity database.

#include <gtest/gtest.h>

#include "app/services/anchor_contexts.h"
#include "app/services/network_folders.h"
#include "app/services/payment_anchor_verifier.h"
#include "app/services/signed_publications_test_support.h"

namespace qm::app {
namespace {

using testing::PublicationRig;

// 24 × 60 × 60 × 1000; the republish cases use it to place an expiry 29 or 31 days ahead.
constexpr std::int64_t kAnchorDayMs = 86'400'000;

// Reads the rig's own loop clock, which moves when a test calls advance. Timestamps, expiries and
// verification must share this clock, or a record could look expired because of the machine's
// date.
std::int64_t anchorLoopNowMs(PublicationRig& rig) { return rig.wallet.loop->wallNow().millisecondsSinceEpoch(); }

// A valid document of `signer` naming `peerId`, for `network` at `path`.
PaymentAnchorRecord signedAnchorOf(PublicationRig& rig, const IdentityAccount& signer, const std::string& peerId,
                                 const std::string& network, const std::string& path, std::int64_t nowMs,
                                 std::int64_t epoch = 0) {
  // The fields are taken as given: peerId is not checked against the signer, so a caller can build
  // a mismatching record. The anchor key is the plain public key of kAliceRoot whoever signs, not
  // one derived from the context. The verifier accepts it because it checks the form of the key
  // and the signature over it.
  PaymentAnchorRecord r;
  r.peerId = peerId;
  r.identityPublicKey = signer.publicKey();
  r.anchorPublicKey = crypto::PrivateKey::fromHex(testing::kAliceRoot).publicKey().toHex();
  r.anchorContextHex = PaymentAnchorRegistry::anchorContextHex(signer.publicKey(), epoch, network);
  r.epoch = epoch;
  r.networkType = network;
  r.path = path;
  r.timestamp = nowMs;
  r.expiresAt = nowMs + PaymentAnchorPublisher::kLifetimeMs;
  r.version = PaymentAnchorRecord::kVersion;
  // Must stay the last assignment, since the payload is built from the fields as they stand. A
  // field changed afterwards leaves the signature stale until resignAnchor runs.
  r.signature = crypto::toHex(rig.run(signer.sign(r.signaturePayloadHex())));
  return r;
}

// Signs the current content again, for tests that change fields and want the refusal to come from
// something other than a stale signature.
void resignAnchor(PublicationRig& rig, const IdentityAccount& signer, PaymentAnchorRecord& r) {
  r.signature = crypto::toHex(rig.run(signer.sign(r.signaturePayloadHex())));
}

// ---- the registry ----

TEST(PaymentAnchorRegistryTest, RowsFollowTheRules) {
  PublicationRig rig;
  auto& reg = *rig.registry;
  const std::string id = rig.alice->publicKey();
  // Only the shape matters here: a prefix and 64 hex digits. The registry gets these strings
  // directly, with no verifier in between.
  const std::string keyA = "02" + std::string(64, 'a');
  const std::string keyB = "03" + std::string(64, 'b');

  const PaymentAnchor a = rig.run(reg.publish(keyA, 0, id, "test", "wA"));
  // The same key on a second network gets a row of its own, so a row is found by key and network
  // together. Its epoch 3 is used again below for latestEpoch.
  const PaymentAnchor onMain = rig.run(reg.publish(keyA, 3, id, "main", "wA"));
  // Sets the creation time of B apart from that of A. Without the step, the retiredAt check below
  // could not tell A's own creation time from that of its successor.
  rig.wallet.loop->advance(Duration::seconds(5));
  const PaymentAnchor b = rig.run(reg.publish(keyB, 0, id, "test", "wB"));
  EXPECT_TRUE(b.isCurrent);
  const auto rowA = PaymentAnchorQuery::rowOfKey(*rig.database, keyA, "test");
  ASSERT_TRUE(rowA);
  EXPECT_FALSE(rowA->isCurrent);
  ASSERT_TRUE(rowA->retiredAt);
  // A is retired at the very moment B was created, so the two rows leave neither a gap nor an
  // overlap.
  EXPECT_EQ(rowA->retiredAt->millisecondsSinceEpoch(), b.createdAt.millisecondsSinceEpoch());
  const auto mainRow = rig.run(reg.current(id, "main"));
  ASSERT_TRUE(mainRow);
  EXPECT_EQ(mainRow->anchorPublicKey, keyA) << "other networks keep their current anchor";

  // Time moves on before the same key is published again, so a rewritten createdAt would show up
  // as a difference.
  rig.wallet.loop->advance(Duration::seconds(5));
  const PaymentAnchor again = rig.run(reg.publish(keyB, 0, id, "test", "wB"));
  EXPECT_EQ(again.createdAt, b.createdAt) << "republishing the current key keeps its row";
  // Row A is no longer current, yet it is not listed here: a retired anchor does not count as a
  // wallet anchor. The one recorded further down is also not current, but it is listed.
  EXPECT_EQ(rig.run(reg.walletAnchors(id, "test")).size(), 0u);

  // The highest epoch is taken over all networks of the identity: the test rows have epoch 0, and
  // the 3 comes from the main row.
  EXPECT_EQ(rig.run(reg.latestEpoch(id)), 3);
  // An identity without rows gives -1, which cannot be mistaken for epoch 0, a real epoch.
  EXPECT_EQ(rig.run(reg.latestEpoch("ff")), -1);
  (void)a;
  (void)onMain;

  // The key goes in with upper-case digits and must come back in lower case, so that one key
  // cannot end up under two spellings.
  const PaymentAnchor wallet = rig.run(reg.recordWalletAnchor("02" + std::string(64, 'C'), 0, id, "test", "wC"));
  EXPECT_EQ(wallet.anchorPublicKey, "02" + std::string(64, 'c'));
  EXPECT_FALSE(wallet.isCurrent);
  EXPECT_EQ(rig.run(reg.walletAnchors(id, "test")).size(), 1u);
  // keyB is the current key on this network. The call neither retires it nor takes over the wallet
  // id "other"; it hands back the row that is there.
  const PaymentAnchor retired = rig.run(reg.recordRetired(keyB, 0, id, "test", "other"));
  EXPECT_TRUE(retired.isCurrent) << "an existing row is returned unchanged";
}

// epochOf is the inverse of anchorContextHex: it gives the epoch back if the context belongs to
// the given identity and an accepted network, and otherwise nothing. Malformed input also gives
// nothing instead of an exception.
TEST(PaymentAnchorRegistryTest, EpochOfContexts) {
  const std::string id(64, 'a');
  struct Case {
    const char* name;
    std::string identity;
    std::string context;
    std::string network;
    std::optional<std::int64_t> epoch;
  };
  // On main, a context made for test is accepted as well, while one made for regtest is not.
  // 4294967295 is 2^32 - 1, the greatest epoch that anchorContextHex takes, so the round trip is
  // tried at its upper limit.
  const Case cases[] = {
      {"own main context", id, PaymentAnchorRegistry::anchorContextHex(id, 7, "main"), "main", 7},
      {"upper case", id, [&] {
         std::string t = PaymentAnchorRegistry::anchorContextHex(id, 7, "main");
         for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return t;
       }(), "main", 7},
      {"test-network context on main", id, PaymentAnchorRegistry::anchorContextHex(id, 4294967295, "test"), "main",
       4294967295},
      {"regtest context on main", id, PaymentAnchorRegistry::anchorContextHex(id, 2, "regtest"), "main", std::nullopt},
      {"another identity", std::string(64, 'b'), PaymentAnchorRegistry::anchorContextHex(id, 2, "main"), "main",
       std::nullopt},
      {"three bytes", id, "000102", "main", std::nullopt},
      {"not hex", id, "zz0102030405", "main", std::nullopt},
      {"empty identity", "", PaymentAnchorRegistry::anchorContextHex(id, 2, "main"), "main", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PaymentAnchorRegistry::epochOf(c.identity, c.context, c.network), c.epoch) << c.name;
  }
}

// ---- contexts ----

TEST(PaymentAnchorContextsTest, EpochsAndNetworks) {
  const std::string id(64, 'a');
  EXPECT_EQ(AnchorContexts::offline(id, 0, "main").size(), 71u);
  const std::string main = PaymentAnchorRegistry::anchorContextHex(id, 0, "main");
  const std::string test = PaymentAnchorRegistry::anchorContextHex(id, 0, "test");
  const std::string regtest = PaymentAnchorRegistry::anchorContextHex(id, 0, "regtest");
  // All three pairs are compared, because the wallet key is derived from the context: two networks
  // with equal contexts would share one anchor key.
  EXPECT_NE(main, test);
  EXPECT_NE(main, regtest);
  EXPECT_NE(test, regtest);
  // The context opens with the bytes of this text followed by one zero byte, here compared in hex.
  // Changing that text changes every context, and with it the keys derived from them.
  EXPECT_TRUE(test.starts_with(hexEncode(crypto::textBytes("tollamere/offline-payments")) + "00"));
  // Different contexts give different anchor keys in the same wallet.
  const testing::FakeKeyWallet wallet{.rootHex = testing::kAliceRoot};
  EXPECT_NE(testing::fakeAnchorKey(wallet, main).publicKey().toHex(),
            testing::fakeAnchorKey(wallet, test).publicKey().toHex());
  // The derivation has to be repeatable: the same wallet and context give the same key each time,
  // which the publication tests rely on when they compute the expected key themselves.
  EXPECT_EQ(testing::fakeAnchorKey(wallet, main).publicKey().toHex(),
            testing::fakeAnchorKey(wallet, main).publicKey().toHex());

  struct Case {
    std::int64_t epoch;
    bool fits;
  };
  // The limits of an unsigned 32-bit number: 0 and 2^32 - 1 fit, 2^32 and -1 do not.
  const Case cases[] = {{0, true}, {4294967295, true}, {4294967296, false}, {-1, false}};
  for (const Case& c : cases) {
    // Both outcomes are checked. If an epoch that does not fit is accepted, the first expectation
    // in the try block fails; if one that fits is refused, the catch block fails. The name of the
    // case is its epoch.
    try {
      const std::string hex = PaymentAnchorRegistry::anchorContextHex(id, c.epoch, "main");
      EXPECT_TRUE(c.fits) << c.epoch;
      EXPECT_EQ(PaymentAnchorRegistry::epochOf(id, hex, "main"), c.epoch);
    } catch (const ArgumentError& e) {
      EXPECT_FALSE(c.fits) << c.epoch;
      EXPECT_NE(errorText(e).find("must fit in 32 bits"), std::string::npos) << errorText(e);
    }
  }
}

// ---- the verifier ----

TEST(PaymentAnchorVerifierTest, EachCheckFailsAloneWithItsReason) {
  PublicationRig rig;
  const IdentityAccount bob = rig.wallet.identity(testing::kBobPhrase);
  const std::string peer = testing::peerIdOf(*rig.alice);
  const std::string path = "wallet/payment-anchor";
  const std::int64_t now = anchorLoopNowMs(rig);
  const PaymentAnchorRecord valid = signedAnchorOf(rig, *rig.alice, peer, "test", path, now);
  // The unchanged record must pass first. Otherwise a refusal below might come from the base
  // record and not from the change under test.
  ASSERT_EQ(PaymentAnchorVerifier::verifyNow(valid, "test", peer, path, now), std::nullopt);
  // This id holds only a hash of a key, so no key can be read out of it to compare with the
  // record's identity key.
  const std::string shaPeer = "QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N";

  struct Case {
    const char* name;
    // The second argument is the peer the document was fetched from. The two cases about malformed
    // peer ids change it along with r.peerId; otherwise the comparison of the two would answer
    // first and the later check would never be reached.
    std::function<void(PaymentAnchorRecord&, std::string& fetchedFrom)> change;
    std::string reason;  // the whole reason, or its beginning when it ends in "..."
  };
  // No case signs the record again, so where a signed field changes, the expected reason also
  // shows that its check reports before the signature check. An expiry equal to now already counts
  // as expired. The signature case turns a leading '0' into '1' and any other digit into '0', so
  // the text differs whatever the signature was.
  const Case cases[] = {
      {"version", [](auto& r, auto&) { r.version = 2; }, "unsupported record version 2"},
      {"peer named", [&](auto& r, auto&) { r.peerId = testing::peerIdOf(bob); },
       "record names peer " + testing::peerIdOf(bob) + ", fetched from " + peer},
      {"network", [](auto& r, auto&) { r.networkType = "main"; }, "record is for network main, not test"},
      {"path", [](auto& r, auto&) { r.path = "wallet/payment-anchor/w/x"; },
       "record is for wallet/payment-anchor/w/x, read at wallet/payment-anchor"},
      {"expired", [&](auto& r, auto&) { r.expiresAt = now; }, "record expired"},
      {"not a peer id", [](auto& r, auto& from) { r.peerId = from = "not-a-peer"; }, "not a peer id: not-a-peer"},
      {"peer id without its key", [&](auto& r, auto& from) { r.peerId = from = shaPeer; },
       "peer id " + shaPeer + " does not carry its Ed25519 key"},
      {"identity key", [&](auto& r, auto&) { r.identityPublicKey = bob.publicKey(); },
       "identity key does not match peer id " + peer},
      {"context", [&](auto& r, auto&) { r.anchorContextHex = PaymentAnchorRegistry::anchorContextHex(rig.alice->publicKey(), 1, "test"); },
       "anchor context is not the one for this identity and epoch"},
      {"uncompressed anchor key", [](auto& r, auto&) { r.anchorPublicKey = "04" + std::string(128, 'a'); },
       "anchor key is not a compressed secp256k1 public key"},
      {"anchor key not hex", [](auto& r, auto&) { r.anchorPublicKey = "02" + std::string(64, 'z'); },
       "anchor key is not a compressed secp256k1 public key"},
      // x = 5 has no y on the curve.
      {"anchor key off the curve", [](auto& r, auto&) { r.anchorPublicKey = "02" + std::string(62, '0') + "05"; },
       "anchor key is not a compressed secp256k1 public key"},
      {"signature", [](auto& r, auto&) { r.signature[0] = r.signature[0] == '0' ? '1' : '0'; }, "signature does not verify"},
      {"signature not hex", [](auto& r, auto&) { r.signature = "zz"; }, "signature is malformed: ..."},
      {"signature too short", [](auto& r, auto&) { r.signature = "abcd"; }, "signature is malformed: ..."},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh copies, so changes do not add up from one case to the next.
    PaymentAnchorRecord r = valid;
    std::string from = peer;
    c.change(r, from);
    const std::optional<std::string> reason = PaymentAnchorVerifier::verifyNow(r, "test", from, path, now);
    ASSERT_TRUE(reason) << c.name;
    // Cuts off the three dots and compares the beginning only: "signature is malformed: ..."
    // requires the text "signature is malformed: ", and what follows it is left open.
    if (c.reason.ends_with("...")) {
      EXPECT_TRUE(reason->starts_with(c.reason.substr(0, c.reason.size() - 3))) << c.name << ": " << *reason;
    } else {
      EXPECT_EQ(*reason, c.reason) << c.name;
    }
  }
}

TEST(PaymentAnchorVerifierTest, EdgeCases) {
  PublicationRig rig;
  const std::string peer = testing::peerIdOf(*rig.alice);
  const std::string path = "wallet/payment-anchor";
  const std::int64_t now = anchorLoopNowMs(rig);
  const PaymentAnchorRecord valid = signedAnchorOf(rig, *rig.alice, peer, "test", path, now);

  // Upper-case anchor key in the document: the signed text uses the lower case.
  PaymentAnchorRecord upper = valid;
  for (char& c : upper.anchorPublicKey) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(PaymentAnchorVerifier::verifyNow(upper, "test", peer, path, now), std::nullopt);

  // "path" and "expiresAt" missing.
  const Value json = valid.toJson();
  ValueMapBuilder noPath(json.asMap());
  noPath.remove("path").remove("expiresAt");
  const PaymentAnchorRecord read = PaymentAnchorRecord::fromJson(std::move(noPath).buildValue());
  // The missing path reads as empty, so an empty expected path gets the record past the path
  // check. The missing expiry then counts as already past.
  EXPECT_EQ(PaymentAnchorVerifier::verifyNow(read, "test", peer, "", now), "record expired");
  // The same record with the real path is refused for its path, which shows that the path is
  // compared before the expiry.
  EXPECT_EQ(PaymentAnchorVerifier::verifyNow(read, "test", peer, path, now), "record is for , read at " + path);

  // An epoch outside 32 bits: the context's argument error reaches the caller.
  PaymentAnchorRecord far = valid;
  // 2^32, one more than the greatest epoch that fits. The verifier rebuilds the context from the
  // epoch, so the error arises there and is not turned into a reason. A caller has to be ready for
  // both a returned reason and an exception.
  far.epoch = 4294967296;
  EXPECT_THROW(PaymentAnchorVerifier::verifyNow(far, "test", peer, path, now), ArgumentError);
  EXPECT_THROW(rig.run(PaymentAnchorVerifier::verify(far, "test", peer, path)), ArgumentError);
  EXPECT_EQ(rig.run(PaymentAnchorVerifier::verify(valid, "test", peer, path)), std::nullopt);

  // Bytes: over 16 KiB is refused unread; not JSON does not read.
  crypto::Bytes big = valid.toBytes();
  // The spaces go in before the last byte, the closing brace, so the text is still valid JSON and
  // only its size can be the ground for refusal. The padding alone is as long as the limit, so the
  // whole is over it.
  big.insert(big.end() - 1, PaymentAnchorVerifier::kMaxDocumentBytes, ' ');
  EXPECT_EQ(PaymentAnchorVerifier::verifyBytesNow(big, "test", peer, path, now), "document is larger than 16 KiB");
  EXPECT_TRUE(PaymentAnchorVerifier::verifyBytesNow(crypto::textBytes("{"), "test", peer, path, now)
                  ->starts_with("document does not read: "));
  EXPECT_EQ(PaymentAnchorVerifier::verifyBytesNow(valid.toBytes(), "test", peer, path, now), std::nullopt);
}

// ---- publication ----

TEST(PaymentAnchorPublisherTest, PublishesTheUsualDocument) {
  PublicationRig rig;
  const std::optional<PaymentAnchorRecord> record = rig.run(rig.publisher->publish(rig.alice, "w1"));
  ASSERT_TRUE(record) << rig.lines();
  EXPECT_EQ(record->path, "wallet/payment-anchor");
  const auto* stored = rig.store->own("wallet/payment-anchor");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->contentType, "application/json");
  // The document has to be public because other peers read it from the store, as Bob does in the
  // last test.
  EXPECT_EQ(stored->visibility, relay::DocumentVisibility::publicDoc);
  EXPECT_EQ(PaymentAnchorVerifier::verifyBytesNow(stored->content, "test", *rig.store->peer, record->path,
                                                  anchorLoopNowMs(rig)),
            std::nullopt);
  const std::string context = PaymentAnchorRegistry::anchorContextHex(rig.alice->publicKey(), 0, "test");
  // The expected key is worked out from the wallet's root and the context of epoch 0 on test,
  // independently of the publisher.
  EXPECT_EQ(record->anchorPublicKey,
            testing::fakeAnchorKey({.rootHex = testing::kAliceRoot}, context).publicKey().toHex());
  // 90 days: 90 × 86,400,000 ms.
  EXPECT_EQ(record->expiresAt - record->timestamp, 7'776'000'000);
  const auto current = rig.run(rig.registry->current(rig.alice->publicKey(), "test"));
  ASSERT_TRUE(current);
  EXPECT_EQ(current->walletId, "w1");
  EXPECT_TRUE(rig.logged("[PaymentAnchor] ✅ Published anchor " + record->anchorPublicKey + " (epoch 0, wallet w1)"));
}

TEST(PaymentAnchorPublisherTest, FailuresGiveNoneAndChangeNoRow) {
  struct Case {
    const char* name;
    std::string network;
    std::function<void(PublicationRig&)> setUp;
    std::string wallet;
    bool published;
    std::string line;
  };
  // The first case is the counterpart to the failures: 204 counts as accepted. On main the
  // document lies under a path of its own ending in /mainnet, on test at the bare path. The wallet
  // id "refusing" makes the fake wallet decline to issue an anchor.
  const Case cases[] = {
      {"204 accepted", "test", [](auto& r) { r.store->putStatus["wallet/payment-anchor"] = 204; }, "w1", true, ""},
      {"409 refused", "test", [](auto& r) { r.store->putStatus["wallet/payment-anchor"] = 409; }, "w1", false,
       "[PaymentAnchor] ❌ Document store did not accept the anchor record at wallet/payment-anchor (status 409)"},
      {"no answer", "test", [](auto& r) { r.store->silent.insert("wallet/payment-anchor"); }, "w1", false,
       "[PaymentAnchor] ❌ Document store did not accept the anchor record at wallet/payment-anchor"},
      {"main network path", "main", [](auto& r) { r.store->putStatus["wallet/payment-anchor/mainnet"] = 500; }, "w1",
       false, "[PaymentAnchor] ❌ Document store did not accept the anchor record at wallet/payment-anchor/mainnet (status 500)"},
      {"no peer id", "test", [](auto& r) { r.store->peer.reset(); }, "w1", false,
       "[PaymentAnchor] ❌ Cannot publish - P2P not ready"},
      {"wallet refuses", "test", [](auto&) {}, "refusing", false,
       "[PaymentAnchor] ❌ Wallet did not issue an anchor: no keys here"},
  };
  for (const Case& c : cases) {
    // A new rig for each case, since scripted statuses, silent paths and registry rows would
    // otherwise carry over.
    PublicationRig rig(c.network);
    c.setUp(rig);
    const auto record = rig.run(rig.publisher->publish(rig.alice, c.wallet));
    EXPECT_EQ(record.has_value(), c.published) << c.name << "\n" << rig.lines();
    // The registry has a current row exactly when the store accepted the document. A row left
    // behind by a refused put would name a current anchor that no reader could find in the store.
    EXPECT_EQ(rig.run(rig.registry->current(rig.alice->publicKey(), c.network)).has_value(), c.published) << c.name;
    if (!c.line.empty()) {
      EXPECT_TRUE(rig.logged(c.line)) << c.name << "\n" << rig.lines();
    }
  }
}

TEST(PaymentAnchorPublisherTest, ReasonsToRepublish) {
  PublicationRig rig;
  const std::int64_t now = anchorLoopNowMs(rig);
  const std::string peer = testing::peerIdOf(*rig.alice);
  // The change is made after signing and the record is not signed again. reasonToRepublish still
  // finds nothing to do for the record with 31 days left, so it is no substitute for the verifier.
  auto answerOf = [&](std::function<void(PaymentAnchorRecord&)> change) {
    PaymentAnchorRecord r = signedAnchorOf(rig, *rig.alice, peer, "test", "wallet/payment-anchor", now);
    change(r);
    return testing::responseOf(200, r.toBytes());
  };
  struct Case {
    const char* name;
    relay::DocumentResponse answer;
    std::string network;
    std::optional<std::string> reason;
  };
  // Only a definite 404 counts as lost. A 500, a missing body or unreadable content gives no
  // reason, so a passing fault of the store does not set off a new publication. The limit for
  // expiring soon lies between 29 and 31 days. A main record found on test is replaced, but a test
  // record on regtest is left alone.
  const Case cases[] = {
      {"404", testing::responseOf(404), "test", "the store has lost it"},
      {"500", testing::responseOf(500), "test", std::nullopt},
      {"200 without content", testing::responseOf(200), "test", std::nullopt},
      {"not JSON", testing::responseOf(200, testing::bytesOf("not json")), "test", std::nullopt},
      {"fresh", answerOf([](auto&) {}), "test", std::nullopt},
      {"29 days left", answerOf([&](auto& r) { r.expiresAt = now + 29 * kAnchorDayMs; }), "test", "it expires soon"},
      {"31 days left", answerOf([&](auto& r) { r.expiresAt = now + 31 * kAnchorDayMs; }), "test", std::nullopt},
      {"version 2", answerOf([](auto& r) { r.version = 2; }), "test", "the store holds version 2"},
      {"main record on test", answerOf([](auto& r) { r.networkType = "main"; }), "test",
       "the store holds our main record"},
      {"test record on regtest", answerOf([](auto&) {}), "regtest", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PaymentAnchorPublisher::reasonToRepublish(c.answer, c.network, now), c.reason) << c.name;
  }
}

TEST(PaymentAnchorUpkeepTest, TheUsualDocumentFollowsTheActiveWallet) {
  PublicationRig rig;
  auto lister = [] { return makeReadyFuture(std::vector<std::string>{"w1", "w2"}); };
  auto upkeep = std::make_shared<PaymentAnchorUpkeep>(rig.publisher, rig.alice, lister);
  rig.run(rig.wallet.facade->setActiveWalletId("w1"));
  rig.run(upkeep->syncPublishedAnchor());
  const auto first = rig.run(rig.registry->current(rig.alice->publicKey(), "test"));
  ASSERT_TRUE(first) << rig.lines();
  EXPECT_EQ(first->walletId, "w1");
  // Counting puts shows whether the second sync wrote anything; comparing the document alone would
  // miss a rewrite with equal content.
  const std::size_t puts = rig.store->count("put");
  rig.run(upkeep->syncPublishedAnchor());
  EXPECT_EQ(rig.store->count("put"), puts) << "nothing to do while in step";

  rig.run(rig.wallet.facade->setActiveWalletId("w2"));
  rig.run(upkeep->syncPublishedAnchor());
  const auto second = rig.run(rig.registry->current(rig.alice->publicKey(), "test"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->walletId, "w2");
  // Changing wallets does not raise the epoch. The key differs because the other wallet derives
  // its own from the same context.
  EXPECT_EQ(second->epoch, first->epoch);
  EXPECT_NE(second->anchorPublicKey, first->anchorPublicKey);
  const auto old = PaymentAnchorQuery::rowOfKey(*rig.database, first->anchorPublicKey, "test");
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->isCurrent);
  EXPECT_TRUE(old->retiredAt);
  // The new document replaces the old one at the same path, so a reader there finds only the
  // active wallet's key, while the registry keeps the old row as retired.
  const auto doc = PaymentAnchorRecord::fromBytes(rig.store->own("wallet/payment-anchor")->content);
  EXPECT_EQ(doc.anchorPublicKey, second->anchorPublicKey);
}

TEST(PaymentAnchorUpkeepTest, RequestAnchorOfAWalletNeverPublished) {
  PublicationRig rig;
  // No wallet lister is given: publishing for a named request or wallet has to work without one.
  auto upkeep = std::make_shared<PaymentAnchorUpkeep>(rig.publisher, rig.alice, nullptr);
  EXPECT_TRUE(rig.run(upkeep->publishAnchorForRequest("w2", "req-7")));
  EXPECT_NE(rig.store->own("wallet/payment-anchor/r/req-7"), nullptr);
  // An anchor for a request must not touch the usual document or become the current row. Here w2
  // is not the active wallet's published anchor, so it shows up among the wallet anchors only.
  EXPECT_EQ(rig.store->own("wallet/payment-anchor"), nullptr);
  EXPECT_EQ(rig.run(rig.registry->current(rig.alice->publicKey(), "test")), std::nullopt);
  const auto anchors = rig.run(rig.registry->walletAnchors(rig.alice->publicKey(), "test"));
  ASSERT_EQ(anchors.size(), 1u);
  EXPECT_EQ(anchors[0].walletId, "w2");
  EXPECT_TRUE(rig.logged("[PaymentAnchor] ✅ Published the anchor of wallet w2 at wallet/payment-anchor/r/req-7: " +
                         anchors[0].anchorPublicKey));
  EXPECT_TRUE(rig.run(upkeep->publishAnchorForWallet("w2")));
  EXPECT_NE(rig.store->own("wallet/payment-anchor/w/w2"), nullptr);
}

TEST(PaymentAnchorUpkeepTest, RepublishesWhatTheStoreLost) {
  struct Case {
    const char* name;
    std::function<void(PublicationRig&)> damage;
    std::string line;
    bool republished;
  };
  // Documents are keyed by peer and path, so each case damages exactly one. An unreadable copy is
  // left as it is, and a silent store is reported as not checked, not as lost. In the last case
  // the usual document is intact, which shows that the wallet documents are checked as well.
  const Case cases[] = {
      {"lost", [](auto& r) { r.store->documents.erase({*r.store->peer, "wallet/payment-anchor"}); },
       "[OfflinePayment] ⚠️ Publishing our anchor again: the store has lost it", true},
      {"unreadable", [](auto& r) { r.store->putAs(*r.store->peer, "wallet/payment-anchor", testing::bytesOf("{")); },
       "[OfflinePayment] Anchor checked: the store's copy needs nothing", false},
      {"no answer", [](auto& r) { r.store->silent.insert("wallet/payment-anchor"); },
       "[OfflinePayment] Anchor not checked: the store did not answer", false},
      {"wallet document lost", [](auto& r) { r.store->documents.erase({*r.store->peer, "wallet/payment-anchor/w/w2"}); },
       "[OfflinePayment] ⚠️ Publishing the anchor of wallet w2 again: the store has lost it", true},
  };
  for (const Case& c : cases) {
    PublicationRig rig;
    auto lister = [] { return makeReadyFuture(std::vector<std::string>{"w1", "w2"}); };
    auto upkeep = std::make_shared<PaymentAnchorUpkeep>(rig.publisher, rig.alice, lister);
    // With nothing published yet, the check ends early with its own log line and creates no
    // document.
    rig.run(upkeep->republishAnchorIfMissing());
    EXPECT_TRUE(rig.logged("[OfflinePayment] Anchor not checked: none published yet")) << c.name;
    rig.run(rig.wallet.facade->setActiveWalletId("w1"));
    rig.run(upkeep->syncPublishedAnchor());
    ASSERT_TRUE(rig.run(upkeep->publishAnchorForWallet("w2"))) << c.name;
    c.damage(rig);
    const std::size_t puts = rig.store->count("put");
    // Cleared after the setup, so the line looked for next can only come from the check that
    // follows. The put count is likewise taken after the damage, so that the setup's writes do not
    // count.
    rig.console.clear();
    rig.run(upkeep->republishAnchorIfMissing());
    EXPECT_TRUE(rig.logged(c.line)) << c.name << "\n" << rig.lines();
    EXPECT_EQ(rig.store->count("put") > puts, c.republished) << c.name << "\n" << rig.lines();
    EXPECT_FALSE(upkeep->republishForced()) << c.name;
  }
}

TEST(PaymentAnchorPublicationTest, BobVerifiesAlicesAnchor) {
  PublicationRig rig;
  const IdentityAccount bob = rig.wallet.identity(testing::kBobPhrase);
  const IdentityAccount carol = rig.wallet.identity(testing::kCarolPhrase);
  ASSERT_TRUE(rig.run(rig.publisher->publish(rig.alice, "w1")));
  const std::string alicePeer = testing::peerIdOf(*rig.alice);
  const std::string path = "wallet/payment-anchor";
  // Bob reads Alice's document from her store.
  const auto answer = rig.run(rig.store->getDocument(alicePeer, path));
  ASSERT_TRUE(answer && answer->content);
  const std::int64_t now = anchorLoopNowMs(rig);
  EXPECT_EQ(PaymentAnchorVerifier::verifyBytesNow(*answer->content, "test", alicePeer, path, now), std::nullopt);

  // One byte altered (inside the anchor key).
  crypto::Bytes altered = *answer->content;
  const std::string text(altered.begin(), altered.end());
  // The searched text is 19 characters long, so adding 22 lands on the fourth digit of the key,
  // behind its two-digit prefix. This relies on the JSON having no space after the colon.
  const std::size_t at = text.find("\"anchorPublicKey\":\"") + 22;
  // The new character is still a hex digit, so the document reads as before. Only the presence of
  // a reason is checked, since the altered key may already be off the curve or may fail later at
  // the signature.
  altered[at] = altered[at] == 'a' ? 'b' : 'a';
  EXPECT_TRUE(PaymentAnchorVerifier::verifyBytesNow(altered, "test", alicePeer, path, now).has_value());

  // Re-signed by Carol under her own key.
  PaymentAnchorRecord resigned = PaymentAnchorRecord::fromBytes(*answer->content);
  resigned.identityPublicKey = carol.publicKey();
  // Key, context and signature now all agree with Carol, so the record is consistent in itself.
  // What is left to refuse it is the peer id, which still carries Alice's key.
  resigned.anchorContextHex = PaymentAnchorRegistry::anchorContextHex(carol.publicKey(), 0, "test");
  resignAnchor(rig, carol, resigned);
  EXPECT_EQ(PaymentAnchorVerifier::verifyNow(resigned, "test", alicePeer, path, now),
            "identity key does not match peer id " + alicePeer);
  // Alice's document served from Bob's store.
  const std::string bobPeer = testing::peerIdOf(bob);
  // The bytes are unaltered and their signature still holds. The refusal rests on comparing the
  // named peer with the one the document was fetched from, so callers must pass the actual source
  // and not the id found in the record.
  EXPECT_EQ(PaymentAnchorVerifier::verifyBytesNow(*answer->content, "test", bobPeer, path, now),
            "record names peer " + alicePeer + ", fetched from " + bobPeer);
}

}  // namespace
}  // namespace qm::app
