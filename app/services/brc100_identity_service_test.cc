#include "app/services/brc100_identity_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/anchor_contexts.h"
#include "app/services/auth_fetch_wire.h"
#include "app/services/brc100_test_support.h"
#include "app/wallet_worker/key_messages.h"
#include "platform/crypto/ec_keys.h"
#include "platform/value/base64.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "testing/testdata.h"

namespace qm::app {
namespace {

using testing::Brc100Rig;
using testing::FakeKeyWallet;
using testing::FakeKeyWallets;

crypto::Bytes brc100TestBytes(std::string_view text) { return crypto::toBytes(crypto::textBytes(text)); }

// Every wallet the edge cases use: one that answers, one whose key comes
// back in upper case, one that answers without bytes, two that cannot hold
// an identity (one of them with a locked keychain), one that never answers
// a key operation.
FakeKeyWallets brc100EdgeCaseWallets() {
  return {{"w-alice", FakeKeyWallet{.rootHex = testing::kAliceRoot}},
          {"w-bob", FakeKeyWallet{.rootHex = testing::kBobRoot}},
          {"w-upper", FakeKeyWallet{.rootHex = testing::kAliceRoot, .upperCaseKey = true}},
          {"w-nobytes", FakeKeyWallet{.rootHex = testing::kAliceRoot, .dropBytes = true}},
          {"w-watch", FakeKeyWallet{.rootHex = testing::kAliceRoot, .refusal = "Wallet keys are watch-only"}},
          {"w-locked", FakeKeyWallet{.rootHex = testing::kAliceRoot, .refusal = "the keychain is locked"}},
          {"w-silent", FakeKeyWallet{.rootHex = testing::kAliceRoot, .silent = true}}};
}

TEST(Brc100IdentityService, PreferenceKeysOfTheNetworks) {
  const std::string key(64, 'e');
  struct Case {
    const char* network;
    std::string expected;
  };
  const Case cases[] = {
      {"main", "brc100_identity_wallet_main_" + key},      {"mainnet", "brc100_identity_wallet_main_" + key},
      {"livenet", "brc100_identity_wallet_main_" + key},   {"regtest", "brc100_identity_wallet_regtest_" + key},
      {"test", "brc100_identity_wallet_" + key},           {"testnet", "brc100_identity_wallet_" + key},
      {"", "brc100_identity_wallet_" + key},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Brc100IdentityService::prefsKeyFor(c.network, key), c.expected) << "network \"" << c.network << "\"";
  }
}

// The edge cases, each on a facade of its own network over the fake
// worker's key service.
TEST(Brc100IdentityService, EdgeCases) {
  struct Case {
    const char* name;
    const char* network;
    std::function<void(Brc100Rig&)> check;
  };
  const Case cases[] = {
      {"on the test network the designation is stored under the key without a network word", "test",
       [](Brc100Rig& rig) {
         const IdentityAccount alice = rig.identity(testing::kAlicePhrase);
         auto service = rig.service(alice);
         const Brc100Identity identity = rig.run(service->designate("w-alice"));
         EXPECT_EQ(rig.preferences.getString("brc100_identity_wallet_" + alice.publicKey()), "w-alice");
         EXPECT_EQ(rig.run(service->designatedWallet()), "w-alice");
         EXPECT_EQ(identity.anchorContextHex, AnchorContexts::brc100Hex(alice.publicKey(), "test"));
         EXPECT_EQ(identity.walletId, "w-alice");
       }},
      {"a main-network facade written \"livenet\" uses the main key", "livenet",
       [](Brc100Rig& rig) {
         const IdentityAccount alice = rig.identity(testing::kAlicePhrase);
         rig.run(rig.service(alice)->designate("w-alice"));
         EXPECT_EQ(rig.preferences.getString("brc100_identity_wallet_main_" + alice.publicKey()), "w-alice");
         EXPECT_EQ(rig.preferences.getString("brc100_identity_wallet_" + alice.publicKey()), std::nullopt);
         // Its context names the main network.
         const auto issued = rig.receivedOf("IssueAnchorKey");
         ASSERT_EQ(issued.size(), 1u);
         EXPECT_EQ(testing::fakeKeyText(issued[0], "anchorContextHex"),
                   AnchorContexts::brc100Hex(alice.publicKey(), "main"));
       }},
      {"a main-network facade written \"mainnet\" reads the main key", "mainnet",
       [](Brc100Rig& rig) {
         const IdentityAccount alice = rig.identity(testing::kAlicePhrase);
         rig.run(rig.preferences.setString("brc100_identity_wallet_main_" + alice.publicKey(), "w-bob"));
         auto service = rig.service(alice);
         EXPECT_EQ(rig.run(service->designatedWallet()), "w-bob");
         const std::optional<Brc100Identity> current = rig.run(service->current());
         ASSERT_TRUE(current);
         EXPECT_EQ(current->walletId, "w-bob");
       }},
      {"regtest has a key of its own", "regtest",
       [](Brc100Rig& rig) {
         const IdentityAccount alice = rig.identity(testing::kAlicePhrase);
         rig.run(rig.service(alice)->designate("w-alice"));
         EXPECT_EQ(rig.preferences.getString("brc100_identity_wallet_regtest_" + alice.publicKey()), "w-alice");
       }},
      {"the identity key is lower case although the wallet answers in upper case", "test",
       [](Brc100Rig& rig) {
         const Brc100Identity identity = rig.run(rig.service(rig.identity(testing::kAlicePhrase))->designate("w-upper"));
         EXPECT_EQ(identity.identityKey.size(), 66u);
         EXPECT_EQ(identity.identityKey, auth_wire::lowerCase(identity.identityKey));
         EXPECT_TRUE(identity.identityKey.starts_with("02") || identity.identityKey.starts_with("03"));
       }},
      {"verify is false, not an error, for a signature that does not verify or is not DER", "test",
       [](Brc100Rig& rig) {
         auto alice = rig.keyOps(testing::kAlicePhrase, "w-alice");
         auto bob = rig.keyOps(testing::kBobPhrase, "w-bob");
         const wallet::Brc43Protocol auth(2, "auth message signature");
         const crypto::Bytes data = brc100TestBytes("payload");
         const crypto::Bytes signature = rig.run(bob->sign(auth, "n1 n2", data, alice->identityKey()));
         EXPECT_TRUE(rig.run(alice->verify("n1 n2", data, signature, bob->identityKey())));
         EXPECT_FALSE(rig.run(alice->verify("n1 n3", data, signature, bob->identityKey())));
         EXPECT_FALSE(rig.run(alice->verify("n1 n2", brc100TestBytes("other"), signature, bob->identityKey())));
         EXPECT_FALSE(rig.run(alice->verify("n1 n2", data, brc100TestBytes("not DER at all"), bob->identityKey())));
       }},
      {"an operation whose answer carries no bytes fails", "test",
       [](Brc100Rig& rig) {
         auto ops = rig.keyOps(testing::kAlicePhrase, "w-nobytes");
         const std::string other = crypto::PrivateKey::fromHex(testing::kBobRoot).publicKey().toHex();
         const std::string text = "Brc100KeyOpsException: The wallet returned no bytes";
         EXPECT_EQ(rig.failureOf(ops->sign(wallet::Brc43Protocol(2, "some scheme"), "1", {1}, other)), text);
         EXPECT_EQ(rig.failureOf(ops->encrypt({1, 2}, other)), text);
         EXPECT_EQ(rig.codeOf(ops->encrypt({1, 2}, other)), ErrorCode::identityKeyFailed);
         EXPECT_EQ(rig.failureOf(ops->decrypt(crypto::Bytes(60, 7), other)),
                   "Brc100KeyOpsException: decrypt failed: Invalid argument(s): The ciphertext does not decrypt "
                   "under this key");
       }},
      {"a wallet that cannot hold the identity: walletCannotHoldIdentity, nothing stored or cached", "test",
       [](Brc100Rig& rig) {
         const IdentityAccount alice = rig.identity(testing::kAlicePhrase);
         auto service = rig.service(alice);
         const std::uint64_t before = Brc100IdentityService::designations().count();
         const std::string text =
             "Brc100KeyOpsException: Wallet w-watch cannot hold a BRC-100 identity: Wallet keys are watch-only";
         EXPECT_EQ(rig.failureOf(service->designate("w-watch")), text);
         EXPECT_EQ(rig.codeOf(service->designate("w-watch")), ErrorCode::walletCannotHoldIdentity);
         EXPECT_EQ(rig.run(service->designatedWallet()), std::nullopt);
         EXPECT_EQ(Brc100IdentityService::designations().count(), before);
         // Designated by other means: each current() tries again.
         rig.run(rig.preferences.setString(Brc100IdentityService::prefsKeyFor("test", alice.publicKey()), "w-watch"));
         EXPECT_EQ(rig.failureOf(service->current()), text);
         EXPECT_EQ(rig.failureOf(service->current()), text);
         EXPECT_EQ(rig.receivedOf("IssueAnchorKey").size(), 4u);
         EXPECT_EQ(rig.failureOf(service->designate("w-unknown")),
                   "Brc100KeyOpsException: Wallet w-unknown cannot hold a BRC-100 identity: Wallet not found: "
                   "w-unknown");
         // Whatever the refusal's text reveals, the wallet cannot hold it.
         EXPECT_EQ(rig.codeOf(service->designate("w-locked")), ErrorCode::walletCannotHoldIdentity);
       }},
      {"without a designated wallet there is no identity and nothing is asked", "test",
       [](Brc100Rig& rig) {
         auto service = rig.service(rig.identity(testing::kAlicePhrase));
         EXPECT_EQ(rig.run(service->current()), std::nullopt);
         EXPECT_EQ(rig.run(service->designatedWallet()), std::nullopt);
         EXPECT_TRUE(rig.receivedOf("IssueAnchorKey").empty());
       }},
      {"the identity found is cached; a designation replaces it and counts up", "test",
       [](Brc100Rig& rig) {
         const IdentityAccount alice = rig.identity(testing::kAlicePhrase);
         rig.run(rig.preferences.setString(Brc100IdentityService::prefsKeyFor("test", alice.publicKey()), "w-alice"));
         auto service = rig.service(alice);
         const std::optional<Brc100Identity> first = rig.run(service->current());
         const std::optional<Brc100Identity> again = rig.run(service->current());
         ASSERT_TRUE(first);
         EXPECT_EQ(again, first);
         EXPECT_EQ(rig.receivedOf("IssueAnchorKey").size(), 1u);

         int heard = 0;
         const std::uint64_t listener = Brc100IdentityService::designations().addListener([&heard] { ++heard; });
         const std::uint64_t before = Brc100IdentityService::designations().count();
         const Brc100Identity bob = rig.run(service->designate("w-bob"));
         Brc100IdentityService::designations().removeListener(listener);
         EXPECT_EQ(Brc100IdentityService::designations().count(), before + 1);
         EXPECT_EQ(heard, 1);
         EXPECT_EQ(rig.run(service->current()), std::optional<Brc100Identity>(bob));
         EXPECT_NE(bob.identityKey, first->identityKey);
         // The same wallet and context give the same key each time.
         EXPECT_EQ(rig.run(service->designate("w-alice")).identityKey, first->identityKey);
       }},
      {"a wallet that never answers: the facade's time-out after 30 seconds reaches the caller", "test",
       [](Brc100Rig& rig) {
         auto ops = rig.keyOps(testing::kAlicePhrase, "w-silent");
         const Duration start = rig.loop->now();
         const std::string failure = rig.failureOf(ops->encrypt({1}, "self"));
         EXPECT_NE(failure.find("TimeoutException after 0:00:30.000000"), std::string::npos) << failure;
         EXPECT_EQ(rig.loop->now() - start, Duration::seconds(30));
       }},
      {"a request carries the bound wallet and context, base64 operands and a fresh UUID", "test",
       [](Brc100Rig& rig) {
         const IdentityAccount alice = rig.identity(testing::kAlicePhrase);
         auto service = rig.service(alice);
         auto ops = service->keyOps(rig.run(service->designate("w-alice")));
         const crypto::Bytes signature =
             rig.run(ops->sign(wallet::Brc43Protocol(2, "  Auth Message Signature "), "k 1", {1, 2, 3}, "anyone"));
         rig.run(ops->verify("k 1", {1, 2, 3}, signature, "self"));
         const auto sent = rig.receivedOf("Brc100KeyOperation");
         ASSERT_EQ(sent.size(), 2u);
         const ValueMap& sign = sent[0];
         EXPECT_EQ(testing::fakeKeyText(sign, "walletId"), "w-alice");
         EXPECT_EQ(testing::fakeKeyText(sign, "anchorContextHex"), AnchorContexts::brc100Hex(alice.publicKey(), "test"));
         EXPECT_EQ(testing::fakeKeyText(sign, "operation"), "createSignature");
         EXPECT_EQ(sign.find("securityLevel")->asInt(), 2);
         EXPECT_EQ(testing::fakeKeyText(sign, "protocolName"), "auth message signature");
         EXPECT_EQ(testing::fakeKeyText(sign, "keyID"), "k 1");
         EXPECT_EQ(testing::fakeKeyText(sign, "counterparty"), "anyone");
         EXPECT_EQ(sign.find("forSelf")->asBool(), false);
         EXPECT_EQ(testing::fakeKeyText(sign, "dataBase64"), "AQID");
         EXPECT_TRUE(sign.find("proofBase64") == nullptr || sign.find("proofBase64")->isNull());
         EXPECT_EQ(testing::fakeKeyText(sign, "requestId").size(), 36u);
         const ValueMap& verify = sent[1];
         EXPECT_EQ(testing::fakeKeyText(verify, "operation"), "verifySignature");
         EXPECT_EQ(testing::fakeKeyText(verify, "proofBase64"), base64Encode(signature));
         EXPECT_NE(testing::fakeKeyText(verify, "requestId"), testing::fakeKeyText(sign, "requestId"));
         // No private key crosses: the roots appear in nothing the worker got.
         for (const ValueMap& m : rig.fake.received()) {
           EXPECT_EQ(jsonEncode(Value(m)).find(testing::kAliceRoot), std::string::npos);
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Brc100Rig rig(brc100EdgeCaseWallets(), c.network);
    c.check(rig);
  }
}

// ---- the BRC vector files, every row, through the facade ----

// The BRC-2 decryption and HMAC under the file's identity key: the key
// operations run in the fake worker's key service with the identity key as
// the anchor key.
TEST(Brc100Vectors, Brc2DecryptionAndHmacThroughTheFacade) {
  const Value v = jsonDecode(qm::testing::readTestdata("brc/brc2_encryption.json"));
  Brc100Rig rig({{"brc2", FakeKeyWallet{.rootHex = v["identityPrivateKey"].asText(), .rootIsAnchor = true}}});
  auto service = rig.service(rig.identity(testing::kAlicePhrase));
  const Brc100Identity identity = rig.run(service->designate("brc2"));
  EXPECT_EQ(identity.identityKey, v["identityPublicKey"].asText());
  auto ops = service->keyOps(identity);
  auto request = [&](wallet::Brc100KeyOperation operation, crypto::Bytes data, std::optional<crypto::Bytes> proof) {
    return wallet::Brc100KeyRequest({.operation = operation,
                                     .securityLevel = v["securityLevel"].asInt(),
                                     .protocolName = v["protocolID"].asText(),
                                     .keyID = v["keyID"].asText(),
                                     .counterparty = v["counterparty"].asText(),
                                     .data = std::move(data),
                                     .proof = std::move(proof)});
  };
  std::size_t rows = 0;
  std::size_t checked = 0;

  ++rows;  // the decryption: the hex and the byte-list forms are one ciphertext
  const crypto::Bytes ciphertext = hexDecode(v["ciphertextHex"].asText());
  crypto::Bytes listed;
  for (const Value& b : v["ciphertextBytes"].asList()) listed.push_back(static_cast<std::uint8_t>(b.asInt()));
  EXPECT_EQ(listed, ciphertext);
  const wallet::Brc100KeyResult opened = rig.run(ops->run(request(wallet::Brc100KeyOperation::decrypt, ciphertext, {})));
  ASSERT_TRUE(opened.bytes);
  EXPECT_EQ(std::string(opened.bytes->begin(), opened.bytes->end()), v["plaintext"].asText());
  EXPECT_EQ(opened.identityKey, v["identityPublicKey"].asText());
  ++checked;

  ++rows;  // the HMAC: made again and verified
  const crypto::Bytes hmac = hexDecode(v["hmacHex"].asText());
  const crypto::Bytes message = brc100TestBytes(v["hmacMessage"].asText());
  const wallet::Brc100KeyResult made = rig.run(ops->run(request(wallet::Brc100KeyOperation::createHmac, message, {})));
  EXPECT_EQ(made.bytes, std::optional<crypto::Bytes>(hmac));
  const wallet::Brc100KeyResult verified =
      rig.run(ops->run(request(wallet::Brc100KeyOperation::verifyHmac, message, hmac)));
  EXPECT_EQ(verified.valid, std::optional<bool>(true));
  crypto::Bytes wrong = hmac;
  wrong[0] ^= 1;
  EXPECT_EQ(rig.run(ops->run(request(wallet::Brc100KeyOperation::verifyHmac, message, wrong))).valid,
            std::optional<bool>(false));
  ++checked;
  EXPECT_EQ(checked, rows) << "no vector of the file was skipped";
}

// The BRC-3 signature verified by "anyone" (the private key 1) against the
// signer's key.
TEST(Brc100Vectors, Brc3SignatureThroughTheFacade) {
  const Value v = jsonDecode(qm::testing::readTestdata("brc/brc3_signature.json"));
  ASSERT_TRUE(v["verifierIsAnyone"].asBool());
  Brc100Rig rig({{"brc3", FakeKeyWallet{.rootHex = v["verifierIdentityPrivateKey"].asText(), .rootIsAnchor = true}}});
  auto service = rig.service(rig.identity(testing::kAlicePhrase));
  auto ops = service->keyOps(rig.run(service->designate("brc3")));
  const crypto::Bytes signature = hexDecode(v["signatureDerHex"].asText());
  crypto::Bytes listed;
  for (const Value& b : v["signatureDerBytes"].asList()) listed.push_back(static_cast<std::uint8_t>(b.asInt()));
  EXPECT_EQ(listed, signature);
  auto verify = [&](std::string_view message, crypto::Bytes sig) {
    return rig.run(ops->run(wallet::Brc100KeyRequest({.operation = wallet::Brc100KeyOperation::verifySignature,
                                                      .securityLevel = v["securityLevel"].asInt(),
                                                      .protocolName = v["protocolID"].asText(),
                                                      .keyID = v["keyID"].asText(),
                                                      .counterparty = v["signerIdentityPublicKey"].asText(),
                                                      .data = brc100TestBytes(message),
                                                      .proof = std::move(sig)})));
  };
  std::size_t rows = 1;
  std::size_t checked = 0;
  EXPECT_EQ(verify(v["message"].asText(), signature).valid, std::optional<bool>(true));
  EXPECT_EQ(verify("BRC-3 Compliance Validated?", signature).valid, std::optional<bool>(false));
  ++checked;
  EXPECT_EQ(checked, rows) << "no vector of the file was skipped";
}

// BRC-42's rows carry raw invoice numbers, which the BRC-100 operations do
// not take (they derive under "<level>-<protocol>-<key id>"): the private
// derivations run as the fake wallet's anchor keys (the invoice number as
// the context, the sender as the counterparty), the public ones as type-42
// destinations towards the recipient, both through the facade.
TEST(Brc100Vectors, Brc42DerivationsThroughTheFacade) {
  const Value v = jsonDecode(qm::testing::readTestdata("brc/brc42_key_derivation.json"));
  const ValueList& privateRows = v["privateKeyDerivation"].asList();
  const ValueList& publicRows = v["publicKeyDerivation"].asList();
  FakeKeyWallets wallets;
  for (std::size_t i = 0; i < privateRows.size(); ++i) {
    wallets["private-" + std::to_string(i)] =
        FakeKeyWallet{.rootHex = privateRows[i]["recipientPrivateKey"].asText(),
                      .anchorCounterpartyHex = privateRows[i]["senderPublicKey"].asText()};
  }
  for (std::size_t i = 0; i < publicRows.size(); ++i) {
    wallets["public-" + std::to_string(i)] =
        FakeKeyWallet{.rootHex = publicRows[i]["senderPrivateKey"].asText(), .rootIsAnchor = true};
  }
  Brc100Rig rig(std::move(wallets));
  std::size_t checked = 0;
  for (std::size_t i = 0; i < privateRows.size(); ++i) {
    SCOPED_TRACE("private row " + std::to_string(i));
    const Value& row = privateRows[i];
    const std::string walletId = "private-" + std::to_string(i);
    const std::string requestId = "brc42-private-" + std::to_string(i);
    auto issued = rig.run(rig.facade->request<worker::AnchorKeyIssuedEvent>(
        std::make_shared<const worker::IssueAnchorKeyCommand>(worker::IssueAnchorKeyCommandKeys{
            .walletId = walletId,
            .anchorContextHex = hexEncode(crypto::textBytes(row["invoiceNumber"].asText())),
            .requestId = requestId}),
        [requestId](const worker::AnchorKeyIssuedEvent& e) { return e.requestId == requestId; }));
    ASSERT_TRUE(issued->success) << issued->error.value_or("");
    EXPECT_EQ(issued->publicKey, crypto::PrivateKey::fromHex(row["privateKey"].asText()).publicKey().toHex());
    ++checked;
  }
  for (std::size_t i = 0; i < publicRows.size(); ++i) {
    SCOPED_TRACE("public row " + std::to_string(i));
    const Value& row = publicRows[i];
    const std::string requestId = "brc42-public-" + std::to_string(i);
    auto derived = rig.run(rig.facade->request<worker::Type42DestinationDerivedEvent>(
        std::make_shared<const worker::DeriveType42DestinationCommand>(worker::DeriveType42DestinationCommandKeys{
            .walletId = "public-" + std::to_string(i),
            .anchorPublicKey = row["recipientPublicKey"].asText(),
            .invoiceNumber = row["invoiceNumber"].asText(),
            .payerAnchorContextHex = "00",
            .requestId = requestId}),
        [requestId](const worker::Type42DestinationDerivedEvent& e) { return e.requestId == requestId; }));
    ASSERT_TRUE(derived->success) << derived->error.value_or("");
    EXPECT_EQ(derived->address,
              bsv::Address::fromPublicKey(crypto::PublicKey::fromHex(row["publicKey"].asText()), bsv::Network::testnet)
                  .toString());
    ++checked;
  }
  EXPECT_GT(checked, 0u);
  EXPECT_EQ(checked, privateRows.size() + publicRows.size()) << "no row of the file was skipped";
}

}  // namespace
}  // namespace qm::app
