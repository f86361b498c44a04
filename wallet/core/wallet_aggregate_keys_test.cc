// The key commands through the wallet aggregate with the real key book:
// their replies, what they journal and store, and their events on replay.

#include <gtest/gtest.h>

#include <cctype>
#include <map>

#include "platform/crypto/ecdsa.h"
#include "platform/bitcoin/templates.h"
#include "platform/bitcoin/transaction.h"
#include "platform/crypto/hash.h"
#include "platform/value/hex.h"
#include "wallet/core/anchor_keys.h"
#include "wallet/core/bitcoin_wallet_aggregate.h"
#include "wallet/core/lock_keys.h"
#include "wallet/core/type42_book.h"
#include "wallet/core/wallet_aggregate_test_support.h"
#include "wallet/core/wallet_keys.h"
#include "wallet/core/wallet_keys_test_support.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/model/brc100_keys.h"
#include "wallet/model/brc100_protocol.h"

namespace qm::wallet {
namespace {

using testing_keys::bytesOf;
using testing_keys::CountingStore;
using testing_keys::kMainWif;
using testing_keys::p2pkhOf;
using testing_keys::vectorXpriv;

std::map<std::string, std::string> labels(const WalletState& state) {
  std::map<std::string, std::string> out;
  state.addresses().forEach(
      [&](const std::string& address, const std::optional<std::string>& label) { out[address] = label.value_or("-"); });
  return out;
}

// The "correlationId" entry of a reply's metadata.
std::string correlationOf(const AddressGeneratedResponse& reply) {
  const Value* value = reply.metadataMap().find("correlationId");
  return value != nullptr && value->isText() ? value->asText() : "<none>";
}

// A UUID v4 in its 36-character text form, without any prefix.
bool isBareUuid(const std::string& id) {
  if (id.size() != 36 || id[14] != '4') return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
  }
  return true;
}

class KeyCommandsTest : public testing::WalletAggregateTest {
 protected:
  std::shared_ptr<runtime::LocalActorRef> spawnWithKeys(const std::string& walletId = "w1",
                                                        const std::string& actorName = "") {
    return run(system->spawn(actorName.empty() ? BitcoinWalletAggregate::actorName(walletId) : actorName,
                             [this, walletId] {
                               wallet = std::make_shared<BitcoinWalletAggregate>(walletId, journal, realKeys);
                               return wallet;
                             }));
  }
  // A created wallet made from `fields` on the main network.
  std::shared_ptr<runtime::LocalActorRef> created(CreateWalletFields fields, const std::string& walletId = "w1") {
    auto ref = spawnWithKeys(walletId);
    fields.walletName = "Main";
    fields.walletMetadata = Value::map({{"network", "mainnet"}});
    send(ref, std::make_shared<CreateWalletCommand>(walletId, std::move(fields)));
    EXPECT_TRUE(wallet->state()->isCreated());
    inbox.messages.clear();
    return ref;
  }
  std::shared_ptr<runtime::LocalActorRef> xprivWallet() { return created({.xpriv = secretText(vectorXpriv())}); }

  template <class R>
  std::shared_ptr<const R> answer(const std::shared_ptr<runtime::LocalActorRef>& ref, runtime::MessagePtr command) {
    inbox.messages.clear();
    send(ref, std::move(command));
    auto answers = inbox.of<R>();
    EXPECT_EQ(inbox.messages.size(), 1u);
    return answers.size() == 1 ? answers[0] : nullptr;
  }
  std::shared_ptr<const Brc100KeyOperationResponse> brc100(const std::shared_ptr<runtime::LocalActorRef>& ref,
                                                           Brc100KeyRequest::Fields fields) {
    return answer<Brc100KeyOperationResponse>(
        ref, std::make_shared<Brc100KeyOperationCommand>(
                 "w1", Brc100KeyOperationFields{.anchorContext = bytesOf("identity"), .request = Brc100KeyRequest(fields)}));
  }
  std::vector<runtime::EventPtr> journaled(const std::string& walletId = "w1") {
    return run(journal->getEvents("BitcoinWallet_" + walletId, 0));
  }
  crypto::PrivateKey anchorOf(std::string_view context) const {
    return root_.derivePath(AnchorKeys::path(bytesOf(context))).privateKey();
  }
  std::string addressAt(const std::string& path) const {
    return p2pkhOf(root_.derivePath(path).privateKey().publicKey());
  }

  std::shared_ptr<CountingStore> store = std::make_shared<CountingStore>();
  std::shared_ptr<WalletKeys> realKeys = std::make_shared<WalletKeys>(std::make_shared<SvCryptoService>(), store);
  const bsv::ExtendedPrivateKey root_ = bsv::ExtendedPrivateKey::fromString(vectorXpriv());
  // Somebody else's key.
  const crypto::PrivateKey other_ = crypto::PrivateKey::fromHex(std::string(62, '0') + "2a");
};

TEST_F(KeyCommandsTest, Brc100OperationsAreRefusedForPaymentKeysOnly) {
  auto ref = xprivWallet();
  const Bytes data = bytesOf("hello");
  struct Case {
    const char* name;
    Brc100KeyRequest::Fields request;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"a signature under the payment protocol",
       {.operation = Brc100KeyOperation::createSignature, .securityLevel = 2, .protocolName = "3241645161d8",
        .keyID = "1", .data = data},
       "Bad state: createSignature under [2, 3241645161d8], key 1, would use a payment spend key: refused"},
      {"a public key under the payment protocol",
       {.operation = Brc100KeyOperation::getPublicKey, .securityLevel = 2, .protocolName = "3241645161d8",
        .keyID = "1", .forSelf = true},
       std::nullopt},
      {"a signature under another protocol",
       {.operation = Brc100KeyOperation::createSignature, .securityLevel = 1, .protocolName = "message signing",
        .keyID = "k1", .data = data},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = brc100(ref, c.request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->success, !c.refusal);
    EXPECT_EQ(reply->error, c.refusal);
    EXPECT_EQ(reply->result.has_value(), !c.refusal);
    if (reply->result) {
      EXPECT_EQ(reply->result->identityKey, anchorOf("identity").publicKey().toHex());
    }
  }
  EXPECT_EQ(journalLength(), 1);

  // Once the signing key's address is recorded as a Type-42 address the
  // wallet receives on, the same signature is refused; a public key is not.
  const Brc43Protocol protocol(1, "message signing");
  const crypto::PublicKey anyone = Brc100Counterparty::anyone().key(anchorOf("identity").publicKey());
  const Type42Derivation derivation(anchorOf("identity").publicKey().toHex(), protocol.invoiceNumber("k1"),
                                    anyone.toHex(), bytesOf("identity"));
  const auto recorded = answer<Type42AddressesRecordedResponse>(
      ref, std::make_shared<RecordType42AddressesCommand>("w1", RecordType42AddressesFields{.derivations = {derivation}}));
  ASSERT_TRUE(recorded);
  ASSERT_TRUE(recorded->success) << recorded->error.value_or("");
  ASSERT_EQ(recorded->journaled.size(), 1u);
  const Brc100Keys identity(anchorOf("identity"));
  EXPECT_EQ(recorded->journaled[0],
            p2pkhOf(identity.derivePrivateKey(protocol, "k1", Brc100Counterparty::anyone()).publicKey()));

  const auto refused = brc100(ref, cases[2].request);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->success);
  EXPECT_EQ(refused->error,
            "Bad state: createSignature under [1, message signing], key k1, would use a payment spend key: refused");
  const auto publicKey = brc100(ref, {.operation = Brc100KeyOperation::getPublicKey, .securityLevel = 1,
                                      .protocolName = "message signing", .keyID = "k1", .forSelf = true});
  ASSERT_TRUE(publicKey);
  EXPECT_TRUE(publicKey->success);
}

TEST_F(KeyCommandsTest, ImmediateCommandsWithoutASenderRunNothingAndTellNothing) {
  auto ref = xprivWallet();
  store->resetCounts();
  ref->tell(std::make_shared<Brc100KeyOperationCommand>(
      "w1", Brc100KeyOperationFields{.anchorContext = bytesOf("never derived"),
                                     .request = Brc100KeyRequest({.operation = Brc100KeyOperation::getPublicKey,
                                                                  .securityLevel = 1,
                                                                  .protocolName = "message signing",
                                                                  .keyID = "k1"})}));
  ref->tell(std::make_shared<LookupType42AddressesCommand>("w1", LookupType42AddressesFields{.rawHex = "not hex"}));
  idle();
  EXPECT_TRUE(store->reads.empty());  // no anchor key was derived
  EXPECT_TRUE(inbox.messages.empty());
  EXPECT_EQ(journalLength(), 1);

  // A signature with an anchor key is made even when nobody is told.
  ref->tell(std::make_shared<SignWithAnchorKeyCommand>(
      "w1", SignWithAnchorKeyFields{.anchorContext = bytesOf("shop"), .data = bytesOf("x")}));
  idle();
  EXPECT_EQ(store->reads["wallet_xpriv_w1"], 1);
  EXPECT_TRUE(inbox.messages.empty());
}

TEST_F(KeyCommandsTest, AnAnchorKeySignatureVerifiesUnderTheIssuedKey) {
  auto ref = xprivWallet();
  const auto issued = answer<AnchorKeyResponse>(
      ref, std::make_shared<IssueAnchorKeyCommand>("w1", IssueAnchorKeyFields{.anchorContext = bytesOf("shop")}));
  ASSERT_TRUE(issued);
  EXPECT_TRUE(issued->success);
  EXPECT_EQ(issued->publicKeyHex, anchorOf("shop").publicKey().toHex());
  EXPECT_FALSE(issued->signatureDerHex);

  const Bytes data = bytesOf("attestation");
  const auto signed_ = answer<AnchorKeyResponse>(
      ref, std::make_shared<SignWithAnchorKeyCommand>(
               "w1", SignWithAnchorKeyFields{.anchorContext = bytesOf("shop"), .data = data}));
  ASSERT_TRUE(signed_);
  EXPECT_TRUE(signed_->success);
  EXPECT_EQ(signed_->publicKeyHex, issued->publicKeyHex);
  ASSERT_TRUE(signed_->signatureDerHex);
  const auto der = hexDecode(*signed_->signatureDerHex);
  EXPECT_EQ(*signed_->signatureDerHex, hexEncode(der));  // lower-case hex
  const auto signature = crypto::EcdsaSignature::fromDer(der);
  EXPECT_TRUE(
      SvCryptoService::verifySignature(crypto::PublicKey::fromHex(signed_->publicKeyHex), signature, crypto::sha256(data)));
  EXPECT_FALSE(SvCryptoService::verifySignature(crypto::PublicKey::fromHex(signed_->publicKeyHex), signature,
                                                crypto::sha256(bytesOf("something else"))));
  EXPECT_EQ(journalLength(), 2);  // creation and the issue; the signature journals nothing
}

TEST_F(KeyCommandsTest, AnchorKeyFailuresAnswerWithAnEmptyPublicKey) {
  auto ref = created({.wif = secretText(kMainWif)});
  for (runtime::MessagePtr command :
       {runtime::MessagePtr(std::make_shared<IssueAnchorKeyCommand>("w1", IssueAnchorKeyFields{.anchorContext = bytesOf("shop")})),
        runtime::MessagePtr(std::make_shared<SignWithAnchorKeyCommand>(
            "w1", SignWithAnchorKeyFields{.anchorContext = bytesOf("shop"), .data = bytesOf("x")}))}) {
    const auto reply = answer<AnchorKeyResponse>(ref, command);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->success);
    EXPECT_EQ(reply->publicKeyHex, "");
    EXPECT_EQ(reply->error, "Bad state: Wallet w1 is a single-key (WIF) wallet: it has no HD tree to derive a anchor key on");
  }
  EXPECT_EQ(journalLength(), 1);
}

TEST_F(KeyCommandsTest, ALockKeyAddedTwiceJournalsAndStoresOnceAndThenSignsForItsAddress) {
  auto ref = xprivWallet();
  const crypto::PrivateKey lockKey = bsv::fromWif(kMainWif).key;
  const std::string address = p2pkhOf(lockKey.publicKey());
  store->resetCounts();
  std::vector<bool> journaledFlags;
  for (int i = 0; i < 2; ++i) {
    const auto reply = answer<LockKeyAddedResponse>(
        ref, std::make_shared<AddLockKeyCommand>("w1", AddLockKeyFields{.wif = secretText(kMainWif)}));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->success) << reply->error.value_or("");
    EXPECT_EQ(reply->address, address);
    journaledFlags.push_back(reply->journaled);
    EXPECT_EQ(reply->toString().find(kMainWif), std::string::npos);
  }
  EXPECT_EQ(journaledFlags, (std::vector<bool>{true, false}));
  EXPECT_EQ(journalLength(), 2);
  EXPECT_EQ(store->writes["wallet_lockkeys_w1"], 1);
  EXPECT_EQ(store->totalWrites(), 1);

  const auto state = wallet->state();
  EXPECT_TRUE(LockKeys::lockKeyAddresses(state->metadata()).contains(address));
  EXPECT_EQ(state->addresses().find(address)->value_or(""), LockKeys::kLabel);
  const crypto::PrivateKey key = run(realKeys->privateKeyForAddress(address, "w1", state));
  EXPECT_EQ(key.publicKey().toHex(), lockKey.publicKey().toHex());
}

TEST_F(KeyCommandsTest, AFailedLockKeyShowsNoKey) {
  auto ref = xprivWallet();
  std::string damaged = kMainWif;
  damaged[20] = damaged[20] == 'a' ? 'b' : 'a';
  const std::string testWif = bsv::toWif(bsv::fromWif(kMainWif).key, bsv::Network::testnet);
  for (const std::string& wif : {damaged, testWif}) {
    SCOPED_TRACE(wif);
    LogCapture capture;
    const auto reply = answer<LockKeyAddedResponse>(
        ref, std::make_shared<AddLockKeyCommand>("w1", AddLockKeyFields{.wif = secretText(wif)}));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->success);
    EXPECT_FALSE(reply->address);
    EXPECT_TRUE(reply->error.value_or("").starts_with("Invalid argument(s): The lock key ")) << *reply->error;
    EXPECT_EQ(reply->toString().find(wif), std::string::npos);
    EXPECT_EQ(reply->error->find(wif), std::string::npos);
    EXPECT_FALSE(capture.lines().empty());
    for (const auto& line : capture.lines()) EXPECT_EQ(line.find(wif), std::string::npos) << line;
  }
  EXPECT_EQ(journalLength(), 1);
  EXPECT_FALSE(store->text("wallet_lockkeys_w1", *loop));
}

TEST_F(KeyCommandsTest, GeneratingAddressesByWalletKind) {
  // A WIF wallet answers its root at index 0 every time.
  {
    auto ref = created({.wif = secretText(kMainWif)}, "k1");
    const std::string root = p2pkhOf(bsv::fromWif(kMainWif).key.publicKey());
    for (const bool withKey : {false, true}) {
      const auto reply = answer<AddressGeneratedResponse>(
          ref, std::make_shared<GenerateAddressCommand>("k1", GenerateAddressFields{.includePublicKey = withKey}));
      ASSERT_TRUE(reply);
      EXPECT_TRUE(reply->success) << reply->error.value_or("");
      EXPECT_EQ(reply->address, root);
      EXPECT_EQ(reply->derivationIndex, 0);
      EXPECT_EQ(reply->publicKeyHex.has_value(), withKey);
      if (withKey) {
        EXPECT_EQ(reply->publicKeyHex, bsv::fromWif(kMainWif).key.publicKey().toHex());
      }
    }
    for (const auto& event : journaled("k1")) {
      if (dynamic_cast<const AddressGeneratedEvent*>(event.get())) {
        EXPECT_TRUE(event->eventId().starts_with("evt_")) << event->eventId();
      }
    }
  }

  // An xpriv wallet: receive addresses from the next index, change addresses
  // from the address book's next change index.
  {
    auto ref = created({.xpriv = secretText(vectorXpriv())}, "x1");
    send(ref, std::make_shared<RegisterDiscoveredAddressCommand>(
                  "x1", RegisterDiscoveredAddressFields{.address = addressAt("m/1/4"), .derivationIndex = 4,
                                                        .chain = AddressChain::change}));
    const std::int64_t next = wallet->state()->nextDerivationIndex();
    struct Step {
      std::optional<std::string> purpose;
      std::string path;
      std::int64_t index;
      AddressChain chain;
    };
    const Step steps[] = {{std::nullopt, "m/0/" + std::to_string(next), next, AddressChain::receive},
                          {"change", "m/1/5", 5, AddressChain::change},
                          {"change", "m/1/6", 6, AddressChain::change},
                          {"receive", "m/0/" + std::to_string(next + 1), next + 1, AddressChain::receive}};
    for (const Step& step : steps) {
      SCOPED_TRACE(step.path);
      const auto reply = answer<AddressGeneratedResponse>(
          ref, std::make_shared<GenerateAddressCommand>(
                   "x1", GenerateAddressFields{.purpose = step.purpose, .includePublicKey = true},
                   GenerateAddressOptions{.correlationId = "corr-" + step.path}));
      ASSERT_TRUE(reply);
      EXPECT_TRUE(reply->success) << reply->error.value_or("");
      EXPECT_EQ(reply->address, addressAt(step.path));
      EXPECT_EQ(reply->derivationIndex, step.index);
      EXPECT_EQ(reply->chain, step.chain);
      EXPECT_EQ(reply->publicKeyHex, root_.derivePath(step.path).privateKey().publicKey().toHex());
      EXPECT_EQ(correlationOf(*reply), "corr-" + step.path);
    }
    int generated = 0;
    for (const auto& event : journaled("x1")) {
      if (!dynamic_cast<const AddressGeneratedEvent*>(event.get())) continue;
      ++generated;
      EXPECT_TRUE(isBareUuid(event->eventId())) << event->eventId();
    }
    EXPECT_EQ(generated, 4);
  }

  // An xpub wallet (it cannot be created from an xpub alone, so its creation
  // is journaled as another writer would): the delegated chain unless the
  // purpose is "change".
  {
    const std::string xpub = root_.publicKey().toString();
    auto creation = std::make_shared<CreateWalletCommand>(
        "v1", CreateWalletFields{.walletName = "Watch", .walletMetadata = Value::map({{"network", "mainnet"}})});
    const WalletRoot root{.networkName = "mainnet", .rootAddress = addressAt("m/0/0"), .walletType = WalletType::xpub,
                          .xpub = xpub};
    run(journal->write("BitcoinWallet_v1", {WalletLifecycle::created(WalletState::empty("v1"), *creation, root)}));
    store->put("wallet_xpub_v1", xpub, *loop);
    auto ref = spawnWithKeys("v1");
    ASSERT_EQ(wallet->state()->walletType(), WalletType::xpub);
    const std::int64_t next = wallet->state()->nextDerivationIndex();
    const auto delegated = answer<AddressGeneratedResponse>(ref, std::make_shared<GenerateAddressCommand>("v1"));
    ASSERT_TRUE(delegated);
    EXPECT_TRUE(delegated->success) << delegated->error.value_or("");
    EXPECT_EQ(delegated->chain, AddressChain::delegated);
    EXPECT_EQ(delegated->address, addressAt("m/2/" + std::to_string(next)));
    const auto change = answer<AddressGeneratedResponse>(
        ref, std::make_shared<GenerateAddressCommand>("v1", GenerateAddressFields{.purpose = "change"}));
    ASSERT_TRUE(change);
    EXPECT_EQ(change->chain, AddressChain::change);
    EXPECT_EQ(change->address, addressAt("m/1/0"));
    // The recovered account key was written back.
    EXPECT_EQ(store->text("wallet_hdpubkey_v1", *loop), xpub);
  }
}

TEST_F(KeyCommandsTest, AFailedGenerationAnswersWithTheCorrelationId) {
  auto ref = spawnWithKeys();
  const auto reply = answer<AddressGeneratedResponse>(
      ref, std::make_shared<GenerateAddressCommand>("w1", GenerateAddressFields{},
                                                    GenerateAddressOptions{.correlationId = "c-7"}));
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->success);
  EXPECT_EQ(reply->error, "Bad state: Cannot generate address for non-existent wallet");
  EXPECT_EQ(reply->address, "");
  EXPECT_EQ(correlationOf(*reply), "c-7");
}

TEST_F(KeyCommandsTest, Type42CommandsAnswerFromTheirEventsAndReplayToTheSameState) {
  auto ref = xprivWallet();
  const crypto::PublicKey payee = other_.publicKey();

  // A destination this wallet pays, with payer key 0.
  const auto destination = answer<Type42DestinationDerivedResponse>(
      ref, std::make_shared<DeriveType42DestinationCommand>(
               "w1", DeriveType42DestinationFields{.anchorPublicKey = payee.toHex(), .invoiceNumber = "inv-1"}));
  ASSERT_TRUE(destination);
  ASSERT_TRUE(destination->success) << destination->error.value_or("");
  ASSERT_TRUE(destination->destination);
  EXPECT_EQ(destination->destination->payerKeyIndex(), 0);
  EXPECT_EQ(Type42Book::payerKeysUsed(wallet->state()->metadata()), 1);

  // Recorded again (as after a restore): known, so nothing new is journaled.
  const auto again = answer<Type42DestinationsRecordedResponse>(
      ref, std::make_shared<RecordType42DestinationsCommand>(
               "w1", RecordType42DestinationsFields{.derivations = {destination->destination->derivation()}}));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->success) << again->error.value_or("");
  EXPECT_EQ(again->addresses, std::vector<std::string>{destination->destination->address()});
  EXPECT_EQ(again->skipped, 0);
  EXPECT_EQ(again->payerKeysUsed, 1);
  const std::int64_t afterDestination = journalLength();

  // An anchor, an address received under it (named twice), delegated
  // addresses and a lock key.
  send(ref, std::make_shared<IssueAnchorKeyCommand>("w1", IssueAnchorKeyFields{.anchorContext = bytesOf("shop")}));
  const crypto::PrivateKey payer = crypto::PrivateKey::fromHex(std::string(62, '0') + "07");
  const Type42Derivation received(anchorOf("shop").publicKey().toHex(), "order-9", payer.publicKey().toHex());
  const auto addresses = answer<Type42AddressesRecordedResponse>(
      ref, std::make_shared<RecordType42AddressesCommand>(
               "w1", RecordType42AddressesFields{.derivations = {received, received}}));
  ASSERT_TRUE(addresses);
  ASSERT_TRUE(addresses->success) << addresses->error.value_or("");
  ASSERT_EQ(addresses->addresses.size(), 2u);
  EXPECT_EQ(addresses->addresses[0], addresses->addresses[1]);
  EXPECT_EQ(addresses->journaled, std::vector<std::string>{addresses->addresses[0]});
  const auto delegated = answer<DelegatedAddressesRecordedResponse>(
      ref, std::make_shared<RecordDelegatedAddressesCommand>("w1", RecordDelegatedAddressesFields{.derivationIndices = {3, 3, 4}}));
  ASSERT_TRUE(delegated);
  EXPECT_TRUE(delegated->success) << delegated->error.value_or("");
  EXPECT_EQ(delegated->addresses, (std::vector<std::string>{addressAt("m/2/3"), addressAt("m/2/3"), addressAt("m/2/4")}));
  EXPECT_EQ(delegated->journaled, (std::vector<std::string>{addressAt("m/2/3"), addressAt("m/2/4")}));
  send(ref, std::make_shared<AddLockKeyCommand>("w1", AddLockKeyFields{.wif = secretText(kMainWif)}));
  EXPECT_EQ(journalLength(), afterDestination + 5);

  // The lookup finds the addresses a transaction pays.
  bsv::Transaction tx;
  tx.outputs.push_back({.satoshis = 1000, .lockingScript = bsv::p2pkhLockingScript(bsv::Address::fromString(addresses->journaled[0]).hash)});
  tx.outputs.push_back({.satoshis = 500, .lockingScript = bsv::p2pkhLockingScript(bsv::Address::fromString(addressAt("m/0/9")).hash)});
  const auto lookup = answer<Type42AddressesResponse>(
      ref, std::make_shared<LookupType42AddressesCommand>("w1", LookupType42AddressesFields{.rawHex = tx.toHex()}));
  ASSERT_TRUE(lookup);
  EXPECT_TRUE(lookup->success);
  ASSERT_EQ(lookup->derivations.size(), 1u);
  EXPECT_EQ(lookup->derivations.begin()->first, addresses->journaled[0]);
  EXPECT_EQ(lookup->derivations.begin()->second.anchorContext(), Type42Derivation::anchorContextHex(bytesOf("shop")));

  // A replay of the journal gives the same records.
  const auto live = wallet->state();
  spawnWithKeys("w1", "wallet-w1-replayed");
  const auto replayed = wallet->state();
  ASSERT_NE(replayed, live);
  for (const char* key : {"type42_destinations", "type42_anchors", "type42_payer_keys", "address_type42", "lock_keys",
                          "address_indices", "address_chains"}) {
    const Value* before = live->metadata().find(key);
    const Value* after = replayed->metadata().find(key);
    ASSERT_TRUE(before && after) << key;
    EXPECT_EQ(after->toString(), before->toString()) << key;
  }
  EXPECT_EQ(labels(*replayed), labels(*live));
  EXPECT_EQ(replayed->version(), live->version());
}

}  // namespace
}  // namespace qm::wallet
