/*
 * Drives the advertiser through its public calls against a scripted wallet worker and two local
 * overlay hosts, then checks the requests that reached them. A test sets the answers in a shared,
 * mutex-guarded control block, runs a call to its end on the rig, and reads back the recorded
 * wallet messages and overlay submissions. Of the two hosts, one answers the lookup of who takes
 * the topic and the other takes the submitted package. The wallet script derives keys and builds
 * transactions for real, so published tokens can be decoded and their signatures verified. Answers
 * must be set before the call that meets them.
 */
#include "app/services/message_box_advertiser.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/services/brc100_test_support.h"
#include "platform/bitcoin/keys.h"
#include "platform/net/resolver.h"
#include "platform/value/base64.h"
#include "platform/value/hex.h"
#include "testing/fake_overlay_host.h"
#include "testing/test_certificates.h"
#include "wallet/chain/overlay_client.h"
#include "wallet/model/invoice_output_spec.h"
#include "wallet/model/pushdrop.h"
#include "wallet/model/type42_keys.h"

namespace qm::app::message_box_advertiser_test {

using qm::testing::FakeOverlayHost;
using qm::testing::FakeWalletReply;
using qm::testing::FakeWalletWorker;

// What the fake wallet answers; set by the test, read on the worker's thread.
struct AdvertWallet {
  // Held by the script while it builds a wallet answer, and by the test around each change it
  // makes. The test and the worker are on different threads, so a field touched without it is a
  // data race.
  std::mutex mutex;
  std::vector<Value> tokens;  // TokenOutput maps
  // Presence alone makes the listing fail, not the text: an empty string is still a refusal, one
  // without a word.
  std::optional<std::string> listError;
  std::optional<std::string> recordError;
  // Recording then succeeds but names these addresses instead of the derived ones, which is how a
  // wallet that disagrees with the advertiser about the key is played.
  std::optional<std::vector<std::string>> recordedInstead;
  std::optional<std::string> payError;
  // Read only when `payError` is set; on its own it changes nothing.
  std::optional<std::string> payCode;
  bool broadcastSucceeds = true;
  // Goes out with refusals too unless a test changes it, so a refusal with an error text also
  // carries this good status.
  std::optional<std::string> broadcastStatus = "SEEN_ON_NETWORK";
  std::optional<std::string> broadcastError;
  // Leaves the broadcast request without an answer, so only the advertiser's own time limit ends
  // the wait.
  bool broadcastSilent = false;
  // Raised before each transaction is built, so two payments with the same scripts are built from
  // different numbers (1, then 2). Restarting it would build the same transaction again.
  std::uint32_t salt = 0;

  // Every answer as it starts (the salt goes on).
  void reset() {
    tokens.clear();
    listError.reset();
    recordError.reset();
    recordedInstead.reset();
    payError.reset();
    payCode.reset();
    broadcastSucceeds = true;
    broadcastStatus = "SEEN_ON_NETWORK";
    broadcastError.reset();
    broadcastSilent = false;
  }
};

Value reply(std::string type, ValueMapBuilder keys) {
  return FakeWalletWorker::message(std::move(type), std::move(keys).build());
}

// The key service of the BRC-100 rig, and a wallet that lists tokens,
// records the advertisement key by a real BRC-42 derivation, pays a token
// transaction and broadcasts it, as told.
FakeWalletWorker::Script advertWallet(testing::FakeKeyWallets wallets, std::shared_ptr<AdvertWallet> control) {
  // The closure holds its own copy of the wallets and a share of the control block, so it does not
  // depend on the fixture's lifetime. Key-service requests are answered first and without the
  // lock, as they read nothing from `control`.
  return [wallets, control](const ValueMap& m) -> FakeWalletReply {
    if (auto keys = testing::fakeKeyServiceAnswer(wallets, m)) return *keys;
    const std::string type = testing::fakeKeyText(m, "type");
    const std::string walletId = testing::fakeKeyText(m, "walletId");
    const std::string requestId = testing::fakeKeyText(m, "requestId");
    std::lock_guard<std::mutex> lock(control->mutex);
    if (type == "ListTokenOutputs") {
      ValueMapBuilder keys;
      // `success` follows from whether an error is present, so the two cannot contradict each
      // other. The outputs are sent even with a refusal.
      keys.set("requestId", requestId).set("success", !control->listError).set("outputs", Value(ValueList(control->tokens)));
      if (control->listError) keys.set("error", *control->listError);
      return FakeWalletReply{{reply("TokenOutputsListed", std::move(keys))}};
    }
    if (type == "RecordType42Addresses") {
      ValueMapBuilder keys;
      keys.set("walletId", walletId).set("requestId", requestId).set("success", !control->recordError);
      if (control->recordError) {
        keys.set("error", *control->recordError);
      } else if (control->recordedInstead) {
        ValueList texts;
        for (const auto& a : *control->recordedInstead) texts.emplace_back(a);
        keys.set("addresses", Value(std::move(texts)));
      } else {
        ValueList addresses;
        // For each requested derivation the wallet's anchor private key comes from its context,
        // and the child key from that anchor, the sender's public key and the invoice number. The
        // advertiser compares the resulting address with its own, so a made-up answer here would
        // fail every successful advertisement.
        for (const Value& d : m.find("derivations")->asList()) {
          const ValueMap& map = d.asMap();
          const crypto::PrivateKey anchor =
              testing::fakeAnchorKey(wallets.at(walletId), testing::fakeKeyText(map, "anchorContext"));
          const crypto::PublicKey sender = crypto::PublicKey::fromHex(testing::fakeKeyText(map, "senderPublicKey"));
          const crypto::PrivateKey child =
              wallet::Type42::deriveChildPrivate(anchor, sender, testing::fakeKeyText(map, "invoiceNumber"));
          // The address is for the main network whatever network the rig runs on. That holds
          // because the test-network fixture is stopped before anything is recorded.
          addresses.emplace_back(bsv::Address::fromPublicKey(child.publicKey(), bsv::Network::mainnet).toString());
        }
        keys.set("addresses", Value(std::move(addresses)));
      }
      return FakeWalletReply{{reply("Type42AddressesRecorded", std::move(keys))}};
    }
    if (type == "PayInvoice") {
      ValueMapBuilder keys;
      keys.set("invoiceId", testing::fakeKeyText(m, "invoiceId")).set("amountPaid", "0").set("changeAmount", "0")
          .set("ancestorCount", 0);
      // A refused payment carries an empty package and id, and an error code only when one is set.
      // Without it the advertiser has to fall back on its own code.
      if (control->payError) {
        keys.set("beefBytesBase64", "").set("txid", "").set("success", false).set("error", *control->payError);
        if (control->payCode) keys.set("errorCode", *control->payCode);
        return FakeWalletReply{{reply("BEEFCreated", std::move(keys))}};
      }
      std::vector<bsv::Script> scripts;
      // The token scripts are read from the first output specification of the request, so the
      // transaction carries exactly what the advertiser asked for and its signature can be checked
      // later.
      const Value& params = *m.find("outputSpecs")->asList().at(0).asMap().find("params")->asMap().find("outputs");
      for (const Value& o : params.asList()) scripts.push_back(bsv::Script::fromHex(o.asMap().find("lockingScript")->asText()));
      // A withdrawal asks for no outputs. A one-byte script takes their place so that the built
      // transaction still has an output.
      if (scripts.empty()) scripts.push_back(bsv::Script(Bytes{0x51}));
      const bsv::Transaction tx = FakeOverlayHost::transactionWith(scripts, ++control->salt);
      // Package and id come from the same transaction, which lets a test follow one id from
      // payment through broadcast to the log.
      keys.set("beefBytesBase64", base64Encode(FakeOverlayHost::package(tx))).set("txid", tx.txid()).set("success", true);
      return FakeWalletReply{{reply("BEEFCreated", std::move(keys))}};
    }
    if (type == "BroadcastDeferredPayment") {
      // An empty reply sends no message at all, unlike a refusal, which is an answer with
      // `success` false.
      if (control->broadcastSilent) return FakeWalletReply{};
      ValueMapBuilder keys;
      keys.set("walletId", walletId)
          .set("txid", testing::fakeKeyText(m, "txid"))
          .set("requestId", requestId)
          .set("success", control->broadcastSucceeds);
      if (control->broadcastStatus) keys.set("networkStatus", *control->broadcastStatus);
      // Status and error are independent keys: a refusal may carry both, one or neither, and the
      // advertiser has to choose its reason from what is there.
      if (control->broadcastError) keys.set("error", *control->broadcastError);
      return FakeWalletReply{{reply("DeferredPaymentBroadcast", std::move(keys))}};
    }
    // Other requests stay unanswered, so a new request type sent by the advertiser ends in a
    // time-out here until the script learns it.
    return FakeWalletReply{};
  };
}

// What a test expects of one call that fails.
struct Failure {
  std::string text;
  // Empty when the exception carried no code, as for the "Bad state" failure of a wrong recorded
  // address.
  std::optional<ErrorCode> code;
};

// Sets up the state in which advertising succeeds: an identity with a designated wallet, a balance
// of 5000 and an overlay that admits the token. Each test then changes only what it is about. The
// network is a constructor argument, so a derived fixture can run the same setup elsewhere.
class MessageBoxAdvertiserTest : public ::testing::Test {
 protected:
  // The order matters. The wallet is designated before `key` is used to build tokens, and the
  // lookup host must name the submission host's address, or no host would be found for the topic.
  // `[0]` in the submission answer admits the output at index 0, the token.
  explicit MessageBoxAdvertiserTest(std::string network = "main")
      : control(std::make_shared<AdvertWallet>()), rig(advertWallet(wallets(), control), std::move(network)) {
    alice = rig.service(rig.identity(testing::kAlicePhrase));
    key = rig.run(alice->designate("w-alice"));
    ship.outputs("ls_ship", {FakeOverlayHost::advertisementOutput("SHIP", overlay.baseUrl(), "tm_messagebox", 1)});
    overlay.answerSubmit(200, "{\"tm_messagebox\":{\"outputsToAdmit\":[0]}}");
    advertiser = make(alice);
  }

  // Both wallets are known to the rig, but only "w-alice" gets designated. A service for Bob's
  // phrase therefore has no identity, which the tests use for the "not set up" state.
  static testing::FakeKeyWallets wallets() {
    return {{"w-alice", testing::FakeKeyWallet{.rootHex = testing::kAliceRoot}},
            {"w-bob", testing::FakeKeyWallet{.rootHex = testing::kBobRoot}}};
  }

  // Takes the identity so that a test can make a second advertiser over the same rig, host and
  // balance. The callbacks capture the fixture by pointer, so the advertiser must not run after
  // the fixture is gone. `advertisesHere` stays empty, which leaves the main-network rule in
  // force.
  std::shared_ptr<MessageBoxAdvertiser> make(std::shared_ptr<Brc100IdentityService> identity) {
    MessageBoxAdvertiser::Parts parts;
    parts.wallet = rig.facade;
    parts.identity = std::move(identity);
    const std::string shipUrl = ship.baseUrl();
    parts.overlay = [this, shipUrl] {
      ++overlaysMade;
      wallet::OverlayClientOptions o;
      // With no trackers and an override for the lookup service, the search for hosts asks only
      // `ship`. The fixed resolver maps localhost alone, so the test needs no outside name
      // service.
      o.slapTrackers = {};
      o.hostOverrides = {{"ls_ship", {shipUrl}}};
      o.testTrust = qm::testing::testClientTls();
      o.testResolver =
          std::make_shared<net::FixedResolver>(std::map<std::string, std::string>{{"localhost", "127.0.0.1"}});
      return std::make_shared<wallet::OverlayClient>(std::move(o));
    };
    parts.host = [this] { return host; };
    // The id is taken by value because this is a coroutine: its frame then owns the text, where a
    // reference could dangle if the body ran later.
    parts.balance = [this](std::string walletId) -> Future<BigInt> {
      // Recorded so that tests can show which wallet was asked, and that none was asked when an
      // earlier check had already failed.
      balanceAsked.push_back(walletId);
      co_return balance;
    };
    parts.history = [this](const std::string&) { return history; };
    return MessageBoxAdvertiser::create(std::move(parts));
  }

  // A token output of the wallet carrying `fields` (texts, or raw hex when
  // they begin "hex:"), locked to Alice's key.
  Value tokenOutput(const std::vector<std::string>& fields, std::string txid = std::string(64, 'a'), int vout = 0) {
    std::vector<Bytes> raw;
    for (const std::string& f : fields) {
      // "hex:02bb" becomes the two bytes 02 and bb, while "sig" becomes its three characters. The
      // prefix is needed for keys, whose raw bytes are not readable text.
      raw.push_back(f.rfind("hex:", 0) == 0 ? hexDecode(f.substr(4)) : Bytes(f.begin(), f.end()));
    }
    // The lock is to the identity key itself, not to the key derived under the advertisement
    // protocol. The status test still counts such tokens as ours, so the first field decides, not
    // the lock.
    const bsv::Script script = wallet::PushDrop::lock(raw, key.identityKey);
    return Value::map({{"txid", txid},
                       {"vout", vout},
                       {"satoshis", "1"},
                       {"lockingScriptHex", script.toHex()},
                       {"status", "available"},
                       {"metadata", Value::map({})}});
  }
  // A token in the form the advertiser accepts as its own. The third field is the same fixed bytes
  // for every host, so it is no signature of the second; listing counts the token all the same.
  Value ours(const std::string& hostText, std::string txid, int vout = 0) {
    return tokenOutput({"hex:" + key.identityKey, hostText, "hex:3006020101020101"}, std::move(txid), vout);
  }
  // Replaces the whole list rather than adding to it. Call it before the request that should see
  // the tokens.
  void holds(std::vector<Value> tokens) {
    std::lock_guard<std::mutex> lock(control->mutex);
    control->tokens = std::move(tokens);
  }

  // The params of the last payment's one output specification.
  ValueMap lastSpec() {
    const auto paid = rig.receivedOf("PayInvoice");
    // An expectation and an empty map instead of an assertion, because gtest's fatal assertions
    // work only in functions that return void.
    EXPECT_FALSE(paid.empty());
    if (paid.empty()) return {};
    return paid.back().find("outputSpecs")->asList().at(0).asMap();
  }

  // Runs a call that should fail and turns its exception into text and code. The coded handler
  // stands first so that the code is kept. A call that succeeds gives "(no failure)", which no
  // expected text matches, so it shows up as a mismatch.
  template <class T>
  Failure failureOf(Future<T> future) {
    try {
      rig.run(std::move(future));
    } catch (const CodedException& e) {
      return {errorText(e), e.code()};
    } catch (const std::exception& e) {
      return {errorText(e), std::nullopt};
    }
    return {"(no failure)", std::nullopt};
  }

  // Must stay declared before `rig`: members are initialised in declaration order, and the rig's
  // script is built from this pointer.
  std::shared_ptr<AdvertWallet> control;
  testing::Brc100Rig rig;
  FakeOverlayHost ship;
  FakeOverlayHost overlay;
  std::shared_ptr<Brc100IdentityService> alice;
  Brc100Identity key;
  // The two trailing slashes are deliberate: the published token must carry the text without them.
  std::string host = "https://box.example.com//";
  // Read at each call, so a test may change it between calls without making a new advertiser.
  BigInt balance = BigInt(5000);
  WalletHistoryState history;
  std::vector<std::string> balanceAsked;
  int overlaysMade = 0;
  // Declared last and so destroyed first, while the rig, the hosts and the values its callbacks
  // point to still exist.
  std::shared_ptr<MessageBoxAdvertiser> advertiser;
};

// Of five listed tokens only the first and the last count. The second names another key, the third
// has four fields and the host of the fourth is not valid UTF-8. The two that remain keep the
// wallet's order.
TEST_F(MessageBoxAdvertiserTest, StatusCountsOnlyOurThreeFieldTokens) {
  holds({ours("https://one.example", std::string(64, '1')),
         tokenOutput({"hex:02" + std::string(64, 'b'), "https://foreign.example", "sig"}),
         tokenOutput({"hex:" + key.identityKey, "https://four.example", "sig", "extra"}),
         tokenOutput({"hex:" + key.identityKey, "\xff\xfe", "sig"}),
         ours("https://two.example:8443", std::string(64, '2'), 1)});
  const MessageBoxAdvertisement status = rig.run(advertiser->status());
  EXPECT_EQ(status, (MessageBoxAdvertisement{true, true, true, {"https://one.example", "https://two.example:8443"}}));
  EXPECT_TRUE(status.advertised());
  EXPECT_EQ(balanceAsked, std::vector<std::string>{"w-alice"});
  const auto listed = rig.receivedOf("ListTokenOutputs");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(testing::fakeKeyText(listed[0], "pluginId"), "pushdrop");
  EXPECT_EQ(testing::fakeKeyText(listed[0], "walletId"), "w-alice");

  // Without an identity nothing is asked of the wallet.
  auto nobody = make(rig.service(rig.identity(testing::kBobPhrase)));
  // `funded` is false although the balance callback would answer 5000: without an identity there
  // is no designated wallet to ask about.
  EXPECT_EQ(rig.run(nobody->status()), (MessageBoxAdvertisement{true, false, false, {}}));
  EXPECT_EQ(rig.receivedOf("ListTokenOutputs").size(), 1u);

  // An empty balance with the default history clears `funded` but not `hasIdentity`; the two are
  // judged separately.
  balance = BigInt(0);
  holds({});
  EXPECT_EQ(rig.run(advertiser->status()), (MessageBoxAdvertisement{true, true, false, {}}));
}

// Follows one advertisement from end to end: key recorded, earlier tokens spent, new token made
// and signed, transaction broadcast, package submitted. The second old token sits at output 3, so
// a mix-up of output numbers would show.
TEST_F(MessageBoxAdvertiserTest, AdvertisingSpendsEveryEarlierTokenAndPublishesASignedToken) {
  holds({ours("https://old.example", std::string(64, '1')), ours("https://older.example", std::string(64, '2'), 3)});
  const std::string txid = rig.run(advertiser->advertise());

  // The derivation was recorded so the wallet can sign for the key later.
  const auto recorded = rig.receivedOf("RecordType42Addresses");
  ASSERT_EQ(recorded.size(), 1u);
  const ValueMap& derivation = recorded[0].find("derivations")->asList().at(0).asMap();
  EXPECT_EQ(testing::fakeKeyText(derivation, "anchorPublicKey"), key.identityKey);
  // Anchor and sender are the same key because the lock's counterparty is "self".
  EXPECT_EQ(testing::fakeKeyText(derivation, "senderPublicKey"), key.identityKey);
  // Security level, protocol name and key id joined by hyphens. A change to one of them derives a
  // different key, and with it a different lock.
  EXPECT_EQ(testing::fakeKeyText(derivation, "invoiceNumber"), "1-messagebox advertisement-1");
  EXPECT_EQ(testing::fakeKeyText(derivation, "anchorContext"), key.anchorContextHex);

  const ValueMap spec = lastSpec();
  EXPECT_EQ(testing::fakeKeyText(spec, "label"), "Message box advertisement");
  EXPECT_EQ(testing::fakeKeyText(spec, "pluginId"), "pushdrop");
  const ValueMap& params = spec.find("params")->asMap();
  EXPECT_EQ(params.find("action")->asText(), "create");
  const ValueList& spends = params.find("spends")->asList();
  ASSERT_EQ(spends.size(), 2u);
  EXPECT_EQ(spends[0].asMap().find("txid")->asText(), std::string(64, '1'));
  EXPECT_EQ(spends[1].asMap().find("txid")->asText(), std::string(64, '2'));
  EXPECT_EQ(spends[1].asMap().find("vout")->asInt(), 3);
  const ValueList& outputs = params.find("outputs")->asList();
  ASSERT_EQ(outputs.size(), 1u);
  const auto token = wallet::PushDrop::decode(bsv::Script::fromHex(outputs[0].asMap().find("lockingScript")->asText()));
  ASSERT_TRUE(token);
  ASSERT_EQ(token->fields.size(), 3u);
  EXPECT_EQ(hexEncode(token->fields[0]), key.identityKey);
  EXPECT_EQ(std::string(token->fields[1].begin(), token->fields[1].end()), "https://box.example.com");
  const auto paid = rig.receivedOf("PayInvoice").back();
  // The payment has no ordinary recipient: the amount is zero and the address list empty. What it
  // spends and makes stands in the output specification alone.
  EXPECT_EQ(testing::fakeKeyText(paid, "amount"), "0");
  EXPECT_EQ(testing::fakeKeyText(paid, "walletId"), "w-alice");
  // `rfind` with position 0 tests for a prefix. The rest of the id differs from run to run, so it
  // is not compared.
  EXPECT_EQ(testing::fakeKeyText(paid, "invoiceId").rfind("mb-ad-", 0), 0u);
  EXPECT_TRUE(paid.find("addresses")->asList().empty());

  // The script locks to our own key under the protocol, and field 3 is our
  // signature of fields 1 and 2 for anyone.
  auto keyOps = alice->keyOps(key);
  // The expected lock is asked of the key service under "self", while the signature below is
  // checked under "anyone". With the two counterparties swapped, both checks would fail.
  const auto self = rig.run(keyOps->run(wallet::Brc100KeyRequest({.operation = wallet::Brc100KeyOperation::getPublicKey,
                                                                  .securityLevel = 1,
                                                                  .protocolName = "messagebox advertisement",
                                                                  .keyID = "1",
                                                                  .counterparty = std::string("self")})));
  EXPECT_EQ(token->lockingPublicKey, self.publicKey);
  // The signed message is the two fields joined without lengths or a separator: 33 key bytes and
  // the 23 characters of the host, 56 bytes in all.
  crypto::Bytes signedBytes(token->fields[0].begin(), token->fields[0].end());
  signedBytes.insert(signedBytes.end(), token->fields[1].begin(), token->fields[1].end());
  // `forSelf` has the signature checked against our own derived key instead of the counterparty's,
  // as we are the signer here.
  const auto verified = rig.run(keyOps->run(wallet::Brc100KeyRequest(
      {.operation = wallet::Brc100KeyOperation::verifySignature,
       .securityLevel = 1,
       .protocolName = "messagebox advertisement",
       .keyID = "1",
       .counterparty = std::string("anyone"),
       .forSelf = true,
       .data = signedBytes,
       .proof = crypto::Bytes(token->fields[2].begin(), token->fields[2].end())})));
  // Compared with a filled optional, so an answer without a verdict fails just as a negative one
  // does.
  EXPECT_EQ(verified.valid, std::optional<bool>(true));

  // Broadcast, then the package went to the overlay once, and its client
  // was closed.
  const auto broadcast = rig.receivedOf("BroadcastDeferredPayment");
  ASSERT_EQ(broadcast.size(), 1u);
  EXPECT_EQ(testing::fakeKeyText(broadcast[0], "txid"), txid);
  ASSERT_EQ(overlay.submissions(), 1u);
  EXPECT_EQ(overlay.requests().back().topics, "tm_messagebox");
  EXPECT_EQ(overlaysMade, 1);
  EXPECT_TRUE(rig.logs.contains("[Advertiser] " + txid + " admitted to tm_messagebox"));
}

// With no tokens the call ends before the key is recorded or anything is paid. With two, one
// transaction spends both, makes no token and still goes to the overlay.
TEST_F(MessageBoxAdvertiserTest, WithdrawingSpendsAllOrPaysNothing) {
  holds({});
  EXPECT_EQ(rig.run(advertiser->withdraw()), std::nullopt);
  EXPECT_TRUE(rig.receivedOf("PayInvoice").empty());
  EXPECT_TRUE(rig.receivedOf("RecordType42Addresses").empty());

  holds({ours("https://a.example", std::string(64, '1')), ours("https://b.example", std::string(64, '2'))});
  const std::optional<std::string> txid = rig.run(advertiser->withdraw());
  ASSERT_TRUE(txid);
  // A withdrawal records the key too, since the wallet has to sign for the tokens it spends. The
  // count is 1 because the empty withdrawal above recorded nothing.
  EXPECT_EQ(rig.receivedOf("RecordType42Addresses").size(), 1u);
  const ValueMap spec = lastSpec();
  EXPECT_EQ(testing::fakeKeyText(spec, "label"), "Message box advertisement withdrawn");
  const ValueMap& params = spec.find("params")->asMap();
  EXPECT_EQ(params.find("action")->asText(), "spend");
  EXPECT_EQ(params.find("spends")->asList().size(), 2u);
  EXPECT_TRUE(params.find("outputs")->asList().empty());
  EXPECT_EQ(overlay.submissions(), 1u);
}

// Runs a table of failures, each through advertising and then withdrawing, which must fail alike.
// `paid` marks how far a case gets: false means that it stops before the payment request, true
// that the payment was asked for and the failure came with it or after it.
TEST_F(MessageBoxAdvertiserTest, ReadyCheckAndEveryStepFailWithTheirTexts) {
  holds({ours("https://a.example", std::string(64, '1'))});
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Failure expected;
    bool paid;
  };
  // Wraps a change to the wallet's answers so that it is made under the lock, and only when the
  // case runs. Cases that touch just the balance, the history or the overlay hosts use a plain
  // lambda.
  auto set = [this](auto change) {
    return [this, change] {
      std::lock_guard<std::mutex> lock(control->mutex);
      change(*control);
    };
  };
  // Derived through the key service rather than written out, so the expected message follows the
  // test identity. It is the main-network address of the key the tokens are locked to.
  const std::string expectedAddress = [&] {
    auto keyOps = alice->keyOps(key);
    const auto self = rig.run(keyOps->run(wallet::Brc100KeyRequest({.operation = wallet::Brc100KeyOperation::getPublicKey,
                                                                    .securityLevel = 1,
                                                                    .protocolName = "messagebox advertisement",
                                                                    .keyID = "1",
                                                                    .counterparty = std::string("self")})));
    return bsv::Address::fromPublicKey(crypto::PublicKey::fromHex(*self.publicKey), bsv::Network::mainnet).toString();
  }();
  const Case cases[] = {
      {"no funds", [this] { balance = BigInt(0); },
       {"MessageBoxAdvertiserException: Advertising is available once your default wallet is funded",
        ErrorCode::advertNeedsFunds},
       false},
      // Of a history not checked, no coin found is no sign of an empty
      // wallet, and a shortfall it answers is none either.
      {"history not checked, nothing found",
       [this] {
         balance = BigInt(0);
         // The history makes the difference from the case before: the same zero balance gives
         // `advertNeedsFunds` when nothing is said about the history.
         history = WalletHistory::owed;
       },
       {"MessageBoxAdvertiserException: The default wallet's history is not checked yet, and it has found no coins",
        ErrorCode::historyNotChecked},
       false},
      {"history not checked, payment refused as short", set([this](AdvertWallet& w) {
         // The balance of 5000 lets the ready check pass, so the shortfall comes from the payment
         // itself. Its code `insufficientFunds` is then replaced by `historyNotChecked`, while the
         // text stays the wallet's.
         w.payError = "Insufficient funds";
         w.payCode = "insufficientFunds";
         history = WalletHistory::checking;
       }),
       {"MessageBoxAdvertiserException: The advertisement could not be paid for: Insufficient funds",
        ErrorCode::historyNotChecked},
       true},
      {"listing refused", set([](AdvertWallet& w) { w.listError = "database closed"; }),
       {"MessageBoxAdvertiserException: The wallet could not list its tokens: database closed", ErrorCode::advertFailed},
       false},
      {"listing refused with a text that reveals a code",
       set([](AdvertWallet& w) { w.listError = "the keychain is locked"; }),
       {"MessageBoxAdvertiserException: The wallet could not list its tokens: the keychain is locked",
        ErrorCode::advertFailed},
       false},
      {"listing refused without a word", set([](AdvertWallet& w) { w.listError = ""; }),
       {"MessageBoxAdvertiserException: The wallet could not list its tokens: ", ErrorCode::advertFailed}, false},
      {"recording refused", set([](AdvertWallet& w) { w.recordError = "no such wallet"; }),
       {"MessageBoxAdvertiserException: The wallet could not record the advertisement key: no such wallet",
        ErrorCode::advertFailed},
       false},
      {"another address recorded", set([](AdvertWallet& w) { w.recordedInstead = std::vector<std::string>{"1Other"}; }),
       {"Bad state: The wallet recorded 1Other for the advertisement key, not " + expectedAddress, std::nullopt},
       false},
      {"payment refused with a code", set([](AdvertWallet& w) {
         w.payError = "Insufficient funds";
         w.payCode = "insufficientFunds";
       }),
       {"MessageBoxAdvertiserException: The advertisement could not be paid for: Insufficient funds",
        ErrorCode::insufficientFunds},
       true},
      {"payment refused without a code", set([](AdvertWallet& w) { w.payError = "plugin failed"; }),
       {"MessageBoxAdvertiserException: The advertisement could not be paid for: plugin failed",
        ErrorCode::advertFailed},
       true},
      {"broadcast refused with an error", set([](AdvertWallet& w) {
         // The status is still "SEEN_ON_NETWORK" in this answer, yet the message quotes the error:
         // an error text goes before the status.
         w.broadcastSucceeds = false;
         w.broadcastError = "bad-txns";
       }),
       {"MessageBoxAdvertiserException: The network did not take the advertisement: bad-txns", ErrorCode::advertFailed},
       true},
      // The advertisement's failure, whatever the refusal's text reveals.
      {"broadcast refused with a text that reveals a code", set([](AdvertWallet& w) {
         w.broadcastSucceeds = false;
         w.broadcastError = "insufficient funds";
       }),
       {"MessageBoxAdvertiserException: The network did not take the advertisement: insufficient funds",
        ErrorCode::advertFailed},
       true},
      {"broadcast refused with a status only", set([](AdvertWallet& w) {
         // Without an error text the status becomes the reason.
         w.broadcastSucceeds = false;
         w.broadcastStatus = "REJECTED";
       }),
       {"MessageBoxAdvertiserException: The network did not take the advertisement: REJECTED", ErrorCode::advertFailed},
       true},
      {"broadcast not answered in 90 seconds", set([](AdvertWallet& w) { w.broadcastSilent = true; }),
       {"MessageBoxAdvertiserException: The network did not take the advertisement: no answer within 90 seconds",
        ErrorCode::advertFailed},
       true},
      {"overlay admits nothing", [this] { overlay.answerSubmit(200, "{\"tm_messagebox\":{}}"); },
       {"MessageBoxAdvertiserException: The overlay did not take the advertisement", ErrorCode::advertFailed}, true},
      {"overlay refuses with a reason", [this] { overlay.answerSubmit(400, "bad package"); },
       {"MessageBoxAdvertiserException: The overlay did not take the advertisement: HTTP 400: bad package",
        ErrorCode::advertFailed},
       true},
      {"no overlay host takes the topic", [this] { ship.outputs("ls_ship", {}); },
       {"MessageBoxAdvertiserException: No overlay host takes transactions for tm_messagebox", ErrorCode::advertFailed},
       true},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(control->mutex);
      control->reset();
      // One token is needed for the withdrawal half: with none it would succeed with no
      // transaction id instead of reaching the failure.
      control->tokens = {ours("https://a.example", std::string(64, '1'))};
    }
    // Balance, history and overlay answers lie outside `reset()`, so they are restored here.
    // Otherwise the zero balance of the first case would leak into the later ones. `arrange` has
    // to run after all of this.
    balance = BigInt(5000);
    history = WalletHistoryState();
    overlay.answerSubmit(200, "{\"tm_messagebox\":{\"outputsToAdmit\":[0]}}");
    ship.outputs("ls_ship", {FakeOverlayHost::advertisementOutput("SHIP", overlay.baseUrl(), "tm_messagebox", 1)});
    c.arrange();
    const std::size_t paidBefore = rig.receivedOf("PayInvoice").size();
    const int overlaysBefore = overlaysMade;
    // The fake's token list does not change when a payment is made, so the withdrawal finds the
    // same token as the advertisement before it.
    for (bool withdrawing : {false, true}) {
      const Failure got = withdrawing ? failureOf(advertiser->withdraw()) : failureOf(advertiser->advertise());
      EXPECT_EQ(got.text, c.expected.text) << c.name << (withdrawing ? " (withdraw)" : " (advertise)");
      EXPECT_EQ(got.code, c.expected.code) << c.name << (withdrawing ? " (withdraw)" : " (advertise)");
    }
    // Two calls per case, so a case that reaches the payment adds exactly 2 requests. This also
    // shows that a failed payment or broadcast is not tried again.
    EXPECT_EQ(rig.receivedOf("PayInvoice").size(), paidBefore + (c.paid ? 2u : 0u)) << c.name;
    // A submission's client is made once per submission; none before.
    EXPECT_LE(overlaysMade - overlaysBefore, 2) << c.name;
  }

  // Without an identity: the payment key is asked for first.
  auto nobody = make(rig.service(rig.identity(testing::kBobPhrase)));
  const Failure none = failureOf(nobody->advertise());
  EXPECT_EQ(none.text, "MessageBoxAdvertiserException: Set up your BRC-100 payment key first");
  EXPECT_EQ(none.code, ErrorCode::advertNeedsPaymentKey);
}

TEST(MessageBoxAdvertiserHostText, TrailingSlashesGo) {
  struct Case {
    const char* uri;
    const char* text;
  };
  const Case cases[] = {{"https://box.example", "https://box.example"},
                        {"https://box.example/", "https://box.example"},
                        {"https://box.example:8443///", "https://box.example:8443"}};
  for (const Case& c : cases) EXPECT_EQ(MessageBoxAdvertiser::hostText(c.uri), c.text) << c.uri;
}

// Off the main network nothing is advertised, and the network is checked
// before the identity or the balance.
class MessageBoxAdvertiserTestnetTest : public MessageBoxAdvertiserTest {
 protected:
  // The whole base setup still runs, with identity, funds and a willing overlay, so the network is
  // the one thing left to refuse the call.
  MessageBoxAdvertiserTestnetTest() : MessageBoxAdvertiserTest("test") {}
};

TEST_F(MessageBoxAdvertiserTestnetTest, OnlyTheMainNetworkAdvertises) {
  const Failure advertising = failureOf(advertiser->advertise());
  EXPECT_EQ(advertising.text, "MessageBoxAdvertiserException: Advertising is only available on mainnet");
  EXPECT_EQ(advertising.code, ErrorCode::advertMainnetOnly);
  EXPECT_EQ(failureOf(advertiser->withdraw()).code, ErrorCode::advertMainnetOnly);
  // Checked before `status` is called, so the two empty records speak for advertising and
  // withdrawing alone.
  EXPECT_TRUE(balanceAsked.empty());
  EXPECT_TRUE(rig.receivedOf("ListTokenOutputs").empty());
  EXPECT_FALSE(rig.run(advertiser->status()).available);
}

}  // namespace qm::app::message_box_advertiser_test
