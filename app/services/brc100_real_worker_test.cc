// The BRC-100 identity key end to end through the real wallet worker on the
// regression-test network: two wallets of their own phrases are each
// designated as the identity key of an identity, the keys sign, check,
// encrypt and decrypt in the worker, and the two identities exchange a
// message through the loopback message-box server with the worker signing
// every request and checking every answer.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/services/anchor_contexts.h"
#include "app/services/auth_fetch.h"
#include "app/services/brc100_identity_service.h"
#include "app/services/identity_account.h"
#include "app/services/message_box_client.h"
#include "app/services/regtest_wallet_test_support.h"
#include "platform/host/preferences.h"
#include "platform/net/http_client.h"
#include "testing/fake_message_box_server.h"

namespace qm::app {
namespace {

// The wallets use phrases other than the ones the two identities are made from below, so the test
// also shows that an identity may be tied to a wallet that does not share its phrase.
constexpr const char* kIdentityWalletPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
constexpr const char* kOtherWalletPhrase =
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";
const std::string kIdentityWallet = "dddddddd-0000-4000-8000-000000000004";
const std::string kOtherWallet = "eeeeeeee-0000-4000-8000-000000000005";

class Brc100RealWorkerTest : public ::testing::Test, public testing::RegtestWalletRig {
 protected:
  IdentityAccount identity(const char* phrase) {
    return run(IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(phrase))));
  }
  // One store serves both services. Their entries do not collide because the preference name ends
  // in the network and the account's public key.
  host::InMemoryPreferences preferences;
};

TEST_F(Brc100RealWorkerTest, IdentityKeysOfTwoWalletsSignEncryptAndExchangeAMessage) {
  // Everything below needs both wallets, so a failed creation stops the test at once.
  ASSERT_FALSE(createWallet(kIdentityWallet, "Identity", kIdentityWalletPhrase).empty());
  ASSERT_FALSE(createWallet(kOtherWallet, "Other", kOtherWalletPhrase).empty());
  const IdentityAccount alice =
      identity("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about");
  const IdentityAccount bob = identity("zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong");

  auto aliceService = std::make_shared<Brc100IdentityService>(facade, alice, &preferences);
  auto bobService = std::make_shared<Brc100IdentityService>(facade, bob, &preferences);
  const Brc100Identity aliceKey = run(aliceService->designate(kIdentityWallet));
  const Brc100Identity bobKey = run(bobService->designate(kOtherWallet));
  // The anchor context depends on the identity's public key and the network, not on the wallet.
  EXPECT_EQ(aliceKey.anchorContextHex, AnchorContexts::brc100Hex(alice.publicKey(), "regtest"));
  // A compressed public key has 33 bytes, which makes 66 hex digits.
  EXPECT_EQ(aliceKey.identityKey.size(), 66u);
  EXPECT_NE(aliceKey.identityKey, bobKey.identityKey);
  EXPECT_EQ(preferences.getString("brc100_identity_wallet_regtest_" + alice.publicKey()), kIdentityWallet);
  // The wallet gives the same key again for the same context; a service made
  // afresh finds it from the preference.
  EXPECT_EQ(run(aliceService->designate(kIdentityWallet)), aliceKey);
  Brc100IdentityService again(facade, alice, &preferences);
  EXPECT_EQ(run(again.current()), std::optional<Brc100Identity>(aliceKey));

  auto aliceOps = aliceService->keyOps(aliceKey);
  auto bobOps = bobService->keyOps(bobKey);
  const crypto::Bytes data = crypto::toBytes(crypto::textBytes("signed payload"));
  // Level and protocol name must match what `verify` fixes. The counterparties mirror each other:
  // Alice signs towards Bob's key, and Bob checks against Alice's.
  const crypto::Bytes signature =
      run(aliceOps->sign(wallet::Brc43Protocol(2, "auth message signature"), "n1 n2", data, bobKey.identityKey));
  EXPECT_TRUE(run(bobOps->verify("n1 n2", data, signature, aliceKey.identityKey)));
  // One changed character in the key id selects a different derived key, so an otherwise good
  // signature no longer verifies.
  EXPECT_FALSE(run(bobOps->verify("n1 n3", data, signature, aliceKey.identityKey)));
  // Three bytes that are not DER must give false as well, not an exception.
  EXPECT_FALSE(run(bobOps->verify("n1 n2", data, crypto::Bytes{1, 2, 3}, aliceKey.identityKey)));
  const crypto::Bytes sealed = run(aliceOps->encrypt(data, bobKey.identityKey));
  EXPECT_EQ(run(bobOps->decrypt(sealed, aliceKey.identityKey)), data);
  // The lambda turns either outcome into text. If nothing is thrown, "(no failure)" misses the
  // prefix expected below and the test fails.
  const std::string refused = [&] {
    try {
      // Sixty bytes of value 1 did not come from `encrypt`, so the worker has to refuse them, and
      // its reason must arrive behind the "decrypt failed: " prefix.
      run(bobOps->decrypt(crypto::Bytes(60, 1), aliceKey.identityKey));
    } catch (const Brc100KeyOpsException& e) {
      EXPECT_EQ(e.code(), ErrorCode::identityKeyFailed);
      return e.toString();
    }
    return std::string("(no failure)");
  }();
  EXPECT_TRUE(refused.starts_with("Brc100KeyOpsException: decrypt failed: ")) << refused;

  auto server = qm::testing::FakeMessageBoxServer::start();
  auto http = std::make_shared<net::HttpClient>();
  const AuthFetch::Options loopback{.allowLoopbackHttp = true};
  // The fetcher and the box client share one set of key operations, so requests are authenticated
  // by the same identity that the client handles messages for.
  MessageBoxClient aliceBox(std::make_shared<AuthFetch>(server->baseUrl(), aliceOps, http, loopback), aliceOps);
  MessageBoxClient bobBox(std::make_shared<AuthFetch>(server->baseUrl(), bobOps, http, loopback), bobOps);
  const std::string id = run(aliceBox.send("a payment for Bob", bobKey.identityKey));
  const std::vector<MessageBoxMessage> listed = run(bobBox.list());
  ASSERT_EQ(listed.size(), 1u);
  // Bob must see the id that `send` returned, Alice's identity key as the sender, and the text as
  // she wrote it.
  EXPECT_EQ(listed[0], (MessageBoxMessage{id, aliceKey.identityKey, "a payment for Bob"}));
  // Acknowledging takes the message out of the box, which is why the next listing is empty.
  run(bobBox.acknowledge({id}));
  EXPECT_TRUE(run(bobBox.list()).empty());
  // Four calls were made, one by Alice and three by Bob (list, acknowledge, list), yet only two
  // handshakes are expected: one for each client, reused by its later requests.
  EXPECT_EQ(server->handshakes(), 2u);
  // Apart from handshakes, each request must have been verified by the server; the path is printed
  // for one that was not.
  for (const auto& r : server->requests()) EXPECT_TRUE(r.handshake || r.verified) << r.path;
}

}  // namespace
}  // namespace qm::app
