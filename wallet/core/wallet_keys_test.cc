/*
 * Runs WalletKeys over a store and a crypto service that count their calls, so the tests see what
 * an answer cost as well as what it was. Key material is followed through its life: the root
 * address comes from the creation command, the secrets are stored, later calls read them for
 * signing keys and addresses, and removal deletes them. Wallet states are built by hand, which
 * lets a test pair any state with any store content. The store and a root kept in memory carry
 * over from call to call, so counters are reset between steps.
 */
#include "wallet/core/wallet_keys.h"

#include <gtest/gtest.h>

#include "platform/bitcoin/mnemonic.h"
#include "platform/value/hex.h"
#include "wallet/core/wallet_keys_test_support.h"
#include "wallet/model/bip32.h"

namespace qm::wallet {
namespace {

using namespace testing_keys;

// Sets the wallet id to w1 and overwrites any metadata in the fields, since the network is read
// from there. Tests that need another wallet id put their entries into the store directly.
std::shared_ptr<CreateWalletCommand> createCommand(CreateWalletFields fields, std::string network = "mainnet") {
  fields.walletMetadata = Value::map({{"network", network}});
  return std::make_shared<CreateWalletCommand>("w1", std::move(fields));
}

class WalletKeysTest : public WalletKeysFixture {};

// ---- creation ----

TEST_F(WalletKeysTest, CreationGivesKindAndRootAndStoresExactlyItsOneSecret) {
  // Roots computed here without the book: the seed through BIP-39 and
  // Bip32, the WIF through the address code.
  const std::string phrase = vectorPhrase();
  const auto seed = bsv::bip39::mnemonicToSeed(phrase, "");
  const bsv::ExtendedPrivateKey phraseMaster = Bip32::masterFromSeed(hexEncode(seed.view()), bsv::Network::mainnet);
  const bsv::ExtendedPrivateKey xpriv = bsv::ExtendedPrivateKey::fromString(vectorXpriv());
  // m/0/0 has no hardened step, so the root address can be reached from the account's public key
  // alone.
  const auto rootBelow = [](const bsv::ExtendedPrivateKey& k) {
    return p2pkhOf(Bip32::derivePublicPath(k.publicKey(), "m/0/0").publicKey());
  };
  struct Case {
    const char* name;
    CreateWalletFields fields;
    WalletType type;
    std::string root;
    std::optional<std::string> account;
    // Names of the entries the book itself must write, compared as a whole set.
    std::set<std::string> written;
  };
  // The last case shows that an empty secret counts as absent: a WIF and an xpriv that are present
  // but empty must not win over the phrase.
  const Case cases[] = {
      {"phrase",
       {.mnemonic = secretText(phrase)},
       WalletType::hd,
       rootBelow(phraseMaster),
       phraseMaster.publicKey().toString(),
       {"wallet_mnemonic_w1", "wallet_hdpubkey_w1"}},
      {"xpriv",
       {.xpriv = secretText(vectorXpriv())},
       WalletType::xpriv,
       rootBelow(xpriv),
       xpriv.publicKey().toString(),
       {"wallet_xpriv_w1", "wallet_hdpubkey_w1"}},
      {"wif",
       {.wif = secretText(kMainWif)},
       WalletType::wif,
       p2pkhOf(bsv::fromWif(kMainWif).key.publicKey()),
       std::nullopt,
       {"wallet_wif_w1"}},
      {"an empty wif and xpriv beside a phrase",
       {.mnemonic = secretText(phrase), .wif = crypto::SecretBytes(), .xpriv = crypto::SecretBytes()},
       WalletType::hd,
       rootBelow(phraseMaster),
       phraseMaster.publicKey().toString(),
       {"wallet_mnemonic_w1", "wallet_hdpubkey_w1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses wallet w1, so each gets a new store and a new book; otherwise entries and
    // counts of the case before would mix in.
    store_ = std::make_shared<CountingStore>();
    keys_ = std::make_unique<WalletKeys>(crypto_, store_);
    // A stored pass phrase changes neither the root nor the account key.
    store_->put("wallet_passphrase_w1", "a stored pass phrase", *loop_);
    const auto command = createCommand(c.fields);
    const WalletRoot root = await(keys_->walletRoot(command));
    EXPECT_EQ(root.walletType, c.type);
    EXPECT_EQ(root.rootAddress, c.root);
    EXPECT_EQ(root.networkName, "mainnet");
    EXPECT_EQ(root.xpub, c.account);
    // Has to be checked here, while walletRoot is the one call made so far: storing follows and
    // could read.
    EXPECT_TRUE(store_->reads.empty()) << "the root comes from the command alone";
    // Through the aggregate's key-book interface, which gives no account key:
    // the book computes it again.
    WalletKeyBook& book = *keys_;
    await(book.storeKeyMaterial(command));
    std::set<std::string> written;
    for (const auto& [key, n] : store_->writes) {
      written.insert(key);
      EXPECT_EQ(n, 1) << key;
    }
    // Equality catches a surplus entry as well as a missing one. The pass phrase put above is not
    // in the set because a put is not counted as a write.
    EXPECT_EQ(written, c.written);
    if (c.account) {
      EXPECT_EQ(store_->text("wallet_hdpubkey_w1", *loop_), *c.account);
    }
  }
}

TEST_F(WalletKeysTest, CreationRefusals) {
  const bsv::WifKey mainKey = bsv::fromWif(kMainWif);
  // The same private key in test-network form, so a refusal can rest on nothing but the network.
  const std::string testWif = bsv::toWif(mainKey.key, bsv::Network::testnet);
  struct Case {
    const char* name;
    CreateWalletFields fields;
    std::string network;
    std::string text;
  };
  const Case cases[] = {
      {"nothing",
       {},
       "mainnet",
       "Bad state: No key material: create a wallet from a mnemonic, an xpriv, a WIF or an xpub. "
       "libolvane generates none; "},
      {"all three empty",
       {.mnemonic = crypto::SecretBytes(), .wif = crypto::SecretBytes(), .xpriv = crypto::SecretBytes()},
       "mainnet",
       "Bad state: No key material: "},
      {"a test-network wif on the main network",
       {.wif = secretText(testWif)},
       "mainnet",
       "Bad state: WIF network type does not match wallet network type"},
      {"a main-network wif on regtest",
       {.wif = secretText(kMainWif)},
       "regtest",
       "Bad state: WIF network type does not match wallet network type"},
      {"a main-network xpriv on the test network",
       {.xpriv = secretText(vectorXpriv())},
       "testnet",
       "Bad state: XPRIV network type does not match wallet network type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto command = createCommand(c.fields, c.network);
    // walletRoot refuses before storeKeyMaterial is reached, so a refused creation leaves no
    // secret behind that would need removing.
    const std::string text = failure(keys_->walletRoot(command));
    EXPECT_TRUE(text.starts_with(c.text)) << text;
  }
  // Nothing to store writes nothing.
  await(keys_->storeKeyMaterial(*createCommand({}), std::nullopt));
  // The total also covers the refused cases above, which ran over this same store.
  EXPECT_EQ(store_->totalWrites(), 0);
  // A test-network key is fine on regtest, which uses the test network's forms.
  const auto regtest = createCommand({.wif = secretText(testWif)}, "regtest");
  // The wallet keeps its own network name although its key has the test network's form.
  EXPECT_EQ(await(keys_->walletRoot(regtest)).networkName, "regtest");
}

// One of the two entries cannot be written. The error has to reach the caller even if the phrase
// itself was stored, or a wallet would pass as created without its account key.
TEST_F(WalletKeysTest, AFailingWritePropagates) {
  store_->failWrites.insert("wallet_hdpubkey_w1");
  const auto command = createCommand({.mnemonic = secretText(vectorPhrase())});
  const auto root = await(keys_->walletRoot(command));
  EXPECT_NE(failure(keys_->storeKeyMaterial(*command, root.xpub)), "");
}

// ---- removal ----

TEST_F(WalletKeysTest, RemovalTriesAllSevenDeletesAndLogsEachFailure) {
  store_->put("wallet_mnemonic_w1", vectorPhrase(), *loop_);
  // The two failing entries are the first and the last but one in the delete order, with the
  // stored phrase between them. That the phrase is gone afterwards shows that the first failure
  // did not stop the removal.
  store_->failDeletes = {"wallet_wif_w1", "wallet_hdpubkey_w1"};
  await(keys_->removeKeyMaterial("w1", "journal write failed"));
  const std::vector<std::string> expected = {"wallet_wif_w1",      "wallet_xpriv_w1",      "wallet_xpub_w1",
                                             "wallet_mnemonic_w1", "wallet_passphrase_w1", "wallet_hdpubkey_w1",
                                             "wallet_lockkeys_w1"};
  // Failed attempts are listed too, so this proves seven tries in a fixed order.
  EXPECT_EQ(store_->deleteOrder, expected);
  EXPECT_EQ(store_->text("wallet_mnemonic_w1", *loop_), std::nullopt);
  std::vector<std::string> severe;
  for (const auto& r : logs_.records()) {
    if (r.level == Level::SEVERE) severe.push_back(r.message);
    // The book logs under the aggregate's logger name, so its messages appear beside those of the
    // aggregate.
    EXPECT_EQ(r.loggerName, "BitcoinWalletAggregate");
  }
  // An assertion that stops the test, because the next lines index both entries.
  ASSERT_EQ(severe.size(), 2u);
  EXPECT_TRUE(
      severe[0].starts_with("Wallet w1: could not remove wallet_wif_w1 from secure storage after creation "
                            "failed (journal write failed); remove it manually before retrying: "))
      << severe[0];
  EXPECT_TRUE(severe[1].starts_with("Wallet w1: could not remove wallet_hdpubkey_w1")) << severe[1];

  // The aggregate's call names no reason of its own.
  logs_.clear();
  WalletKeyBook& book = *keys_;
  await(book.removeKeyMaterial("w1"));
  // The two deletes still fail, so the second removal logs the same two failures again and nothing
  // else.
  ASSERT_EQ(logs_.messages().size(), 2u);
  EXPECT_TRUE(
      logs_.messages()[0].starts_with("Wallet w1: could not remove wallet_wif_w1 from secure storage after "
                                      "creation failed (its creation was never journaled); "))
      << logs_.messages()[0];
}

// ---- the HD root ----

Future<int> holdUntil(WalletKeys* keys, std::shared_ptr<const WalletState> state, Future<void> release, int result,
                      bool fail) {
  // Uses the root before waiting, so the holder has really taken it when the loop goes idle. The
  // result doubles as the key index. The body ends, with a value or an error, once release
  // completes, which lets a test choose the moment a holder lets go.
  co_await keys->privateKeyAtIndex("w1", result, state, AddressChain::receive);
  co_await release;
  if (fail) throw StateError("body failed");
  co_return result;
}

// withHdRoot keeps one root per wallet for as long as at least one holder is running. The test
// lets two holders overlap, ends them one after the other and counts derivations at each stage.
TEST_F(WalletKeysTest, OverlappingHoldersShareOneRootDerivation) {
  const auto state = phraseWallet();
  // Building expected keys and states can derive roots through the same counter, so it is set to
  // zero once the setup is done.
  crypto_->roots = 0;
  Completer<void> first, second;
  // Both lambdas capture by reference: state and the completers must live until the two holders
  // have finished.
  const auto a = keys_->withHdRoot<int>("w1", [&] { return holdUntil(keys_.get(), state, first.future(), 1, false); });
  const auto b = keys_->withHdRoot<int>("w1", [&] { return holdUntil(keys_.get(), state, second.future(), 2, false); });
  loop_->runUntilIdle();
  // Both bodies have fetched a key and now wait for their release; one derivation served the two.
  EXPECT_EQ(crypto_->roots, 1);

  first.complete();
  EXPECT_EQ(await(a), 1);
  // The first to finish leaves the record: the second holder's root is still shared.
  await(keys_->privateKeyAtIndex("w1", 3, state, AddressChain::receive));
  EXPECT_EQ(crypto_->roots, 1);

  second.complete();
  EXPECT_EQ(await(b), 2);
  // The last holder removed it: without a holder every call derives anew.
  await(keys_->privateKeyAtIndex("w1", 3, state, AddressChain::receive));
  await(keys_->privateKeyAtIndex("w1", 4, state, AddressChain::receive));
  // One shared derivation plus one for each of the two calls made after the last holder left: 1 +
  // 2 = 3.
  EXPECT_EQ(crypto_->roots, 3);
}

// Over a store that keeps its values in memory a phrase wallet's root is
// derived once and kept while the phrase, pass phrase and network it came
// from stay; over one that keeps nothing every operation derives it.
TEST_F(WalletKeysTest, AStoreHoldingItsValuesKeepsOneRootUntilItsMaterialChangesOrIsRemoved) {
  const auto state = phraseWallet();
  // Answers the address instead of the key, so that results compare as texts. Each call goes
  // through the book and can add to the root count.
  const auto keyAt = [&](std::int64_t index, const std::shared_ptr<const WalletState>& of) {
    return p2pkhOf(await(keys_->privateKeyAtIndex("w1", index, of, AddressChain::receive)).publicKey());
  };
  // Computed before the counter is reset, because phraseMaster derives through the counted service
  // as well.
  const std::string plainOne = p2pkhOf(phraseMaster().derivePath("m/0/1").privateKey().publicKey());
  const std::string plainTwo = p2pkhOf(phraseMaster().derivePath("m/0/2").privateKey().publicKey());
  crypto_->roots = 0;
  EXPECT_EQ(keyAt(1, state), plainOne);
  EXPECT_EQ(keyAt(2, state), plainTwo);
  // Two calls, two derivations: with a store that does not hold its values the book keeps no root
  // between them.
  EXPECT_EQ(crypto_->roots, 2);
  EXPECT_FALSE(keys_->holdsOpenRoot("w1"));

  // From here on the store says that it holds its values in memory, which is the condition for
  // keeping a root.
  store_->holding = true;
  crypto_->roots = 0;
  EXPECT_EQ(keyAt(1, state), plainOne);
  EXPECT_TRUE(keys_->holdsOpenRoot("w1"));
  EXPECT_EQ(keyAt(1, state), plainOne);
  EXPECT_EQ(keyAt(2, state), plainTwo);
  // Three calls at two indexes share one derivation, since the kept root serves every path below
  // it.
  EXPECT_EQ(crypto_->roots, 1);

  // A pass phrase stored afterwards (or changed): the root of the new
  // material, kept in place of the old one.
  store_->put("wallet_passphrase_w1", "TREZOR", *loop_);
  // Also ahead of the reset. The expected key further down is computed after it and therefore
  // counts.
  const std::string withPassphrase = p2pkhOf(phraseMaster("TREZOR").derivePath("m/0/1").privateKey().publicKey());
  crypto_->roots = 0;
  EXPECT_EQ(keyAt(1, state), withPassphrase);
  EXPECT_EQ(keyAt(1, state), withPassphrase);
  EXPECT_EQ(crypto_->roots, 1);
  store_->put("wallet_passphrase_w1", "other", *loop_);
  // The count goes from 1 to 3: the book derives for the new pass phrase, and phraseMaster derives
  // once for the expected value.
  EXPECT_EQ(keyAt(1, state), p2pkhOf(phraseMaster("other").derivePath("m/0/1").privateKey().publicKey()));
  EXPECT_EQ(crypto_->roots, 3);  // one here, one for the expected key
  // Another network is other material too.
  StateSpec test;
  test.network = "testnet";
  test.rootAddress = "1Root";
  // The phrase and the pass phrase are unchanged, so the network alone causes the fourth
  // derivation. The answer is not used, and the placeholder root address does no harm because this
  // call does not compare with it.
  keyAt(1, makeState(test));
  EXPECT_EQ(crypto_->roots, 4);
  // Deletes in the inner store and so passes by the counting layer. The phrase stands without a
  // pass phrase again, which is why plainOne is expected next.
  loop_->runUntilComplete(store_->inner.delete_("wallet_passphrase_w1"));

  // Removed key material takes the root with it.
  EXPECT_EQ(keyAt(1, state), plainOne);
  await(keys_->removeKeyMaterial("w1"));
  EXPECT_FALSE(keys_->holdsOpenRoot("w1"));
  // A root left in memory would still answer here; the failure shows that the call went back to
  // the store and found nothing.
  EXPECT_EQ(failure(keys_->privateKeyAtIndex("w1", 1, state, AddressChain::receive)),
            "Bad state: No xpriv or mnemonic found for wallet w1");
  store_->put("wallet_mnemonic_w1", vectorPhrase(), *loop_);
  crypto_->roots = 0;
  EXPECT_EQ(keyAt(1, state), plainOne);
  // The phrase put back is the same as before, yet it costs one derivation: the old root was
  // really dropped, not just hidden while its material was missing.
  EXPECT_EQ(crypto_->roots, 1);
}

// Covers three ways in which a root must not stay in memory: a plain forget, a forget that
// overtakes a running derivation, and a state marked as deleted.
TEST_F(WalletKeysTest, AForgottenRootIsDerivedAgainAndADeletedWalletsRootIsNeverKept) {
  const auto state = phraseWallet();
  store_->holding = true;
  crypto_->roots = 0;
  await(keys_->privateKeyAtIndex("w1", 1, state, AddressChain::receive));
  ASSERT_TRUE(keys_->holdsOpenRoot("w1"));
  // The aggregate's call when the wallet is deleted or its aggregate stops.
  WalletKeyBook& book = *keys_;
  book.forgetDerivedSecrets("w1");
  EXPECT_FALSE(keys_->holdsOpenRoot("w1"));
  await(keys_->privateKeyAtIndex("w1", 1, state, AddressChain::receive));
  EXPECT_EQ(crypto_->roots, 2);

  // A forget while a derivation waits for the store: the derivation
  // answers, and keeps nothing.
  keys_->forgetDerivedSecrets("w1");
  // A gate makes the store's next operation wait, which stops the derivation halfway. The root was
  // forgotten just before, so the call cannot be answered from memory and has to go to the store.
  store_->gates.emplace_back();
  // A copy that completes the same future, so it stays usable even if the store drops its own
  // gate.
  Completer<void> gate = store_->gates.back();
  const auto pending = keys_->privateKeyAtIndex("w1", 1, state, AddressChain::receive);
  // Brings the call as far as the gate, so the forget below falls into the middle of it.
  loop_->runUntilIdle();
  keys_->forgetDerivedSecrets("w1");
  gate.complete();
  await(pending);
  // Without this rule the late derivation would put the root back after the forget, and nothing
  // would come to remove it once the wallet is gone.
  EXPECT_FALSE(keys_->holdsOpenRoot("w1"));

  WalletStateBuilder b = state->toBuilder();
  b.isDeleted = true;
  const auto deletedState = std::make_shared<const WalletState>(std::move(b).build());
  // The store still holds its values, so the two derivations counted below come from the deleted
  // flag alone.
  crypto_->roots = 0;
  await(keys_->privateKeyAtIndex("w1", 1, deletedState, AddressChain::receive));
  await(keys_->privateKeyAtIndex("w1", 1, deletedState, AddressChain::receive));
  EXPECT_FALSE(keys_->holdsOpenRoot("w1"));
  EXPECT_EQ(crypto_->roots, 2);
}

// A holder that ends with an error must give up its share like any other, or the root would stay
// in memory with nobody left to release it.
TEST_F(WalletKeysTest, AFailingHolderStillLetsGoOfTheRoot) {
  const auto state = phraseWallet();
  crypto_->roots = 0;
  Completer<void> release;
  const auto failing =
      keys_->withHdRoot<int>("w1", [&] { return holdUntil(keys_.get(), state, release.future(), 1, true); });
  release.complete();
  EXPECT_EQ(failure(failing), "Bad state: body failed");
  EXPECT_EQ(crypto_->roots, 1);
  await(keys_->privateKeyAtIndex("w1", 3, state, AddressChain::receive));
  EXPECT_EQ(crypto_->roots, 2) << "the record went with the failing holder";
  // And a body that throws before it ever awaits.
  const auto thrown = keys_->withHdRoot<int>("w1", []() -> Future<int> { throw StateError("at once"); });
  // That body is no coroutine, so its exception leaves the call itself and not a future.
  // withHdRoot has to turn it into a failed future and still release its hold.
  EXPECT_EQ(failure(thrown), "Bad state: at once");
  await(keys_->privateKeyAtIndex("w1", 3, state, AddressChain::receive));
  // The count rises from 2 to 3: the call had to derive again, so the throwing body left no record
  // behind.
  EXPECT_EQ(crypto_->roots, 3);
}

// ---- private keys ----

TEST_F(WalletKeysTest, PrivateKeyForAddressRules) {
  // Wallet w1 holds an extended key and w2 a WIF key. Nothing is stored for w3, which the failures
  // at the end use.
  const bsv::ExtendedPrivateKey xpriv = bsv::ExtendedPrivateKey::fromString(vectorXpriv());
  store_->put("wallet_xpriv_w1", vectorXpriv(), *loop_);
  store_->put("wallet_wif_w2", kMainWif, *loop_);
  const std::string root = p2pkhOf(xpriv.derivePath("m/0/0").privateKey().publicKey());
  const std::string change7 = p2pkhOf(xpriv.derivePath("m/1/7").privateKey().publicKey());
  const std::string receive4 = p2pkhOf(xpriv.derivePath("m/0/4").privateKey().publicKey());

  // A recorded Type-42 address: its derivation under the anchor of context 01.
  const auto hdState = makeState({.type = WalletType::xpriv, .rootAddress = root});
  // The Type-42 address has to be known before the metadata can record it, so its key is worked
  // out with a first state without records; the full state is built further down.
  const crypto::PrivateKey anchor = await(keys_->anchorKey("w1", hdState, "01"));
  const crypto::PrivateKey sender = xpriv.derivePath("m/9/9").privateKey();
  const Type42Derivation derivation(anchor.publicKey().toHex(), "1", sender.publicKey().toHex(), Bytes{1});
  // The expected key comes from the book itself, so the Type-42 cases test which key is chosen,
  // not the arithmetic behind it.
  const crypto::PrivateKey type42Key = await(keys_->type42ChildKey("w1", hdState, derivation));
  const std::string type42Address = p2pkhOf(type42Key.publicKey());

  // A lock key of its own address.
  const crypto::PrivateKey lock = crypto::PrivateKey::fromHex(std::string(63, '0') + "7");
  const std::string lockAddress = p2pkhOf(lock.publicKey());
  store_->put("wallet_lockkeys_w1", jsonEncode(Value::map({{lockAddress, bsv::toWif(lock, bsv::Network::mainnet)}})),
              *loop_);

  // change7 has an index and a chain record, receive4 an index alone. A missing chain record has
  // to mean the receive chain, so receive4 leads to m/0/4 and change7 to m/1/7.
  FrozenMap metadata = FrozenMap::of({
      {"address_indices", Value::map({{change7, 7}, {receive4, 4}})},
      {"address_chains", Value::map({{change7, 1}})},
      {"address_type42", Value::map({{type42Address, derivation.toMap()}})},
      {"lock_keys", Value::map({{lockAddress, true}})},
  });
  const auto hd = makeState({.type = WalletType::xpriv,
                             .rootAddress = root,
                             .addresses = {change7, receive4, type42Address, lockAddress},
                             .metadata = metadata});
  const auto wif = makeState({.type = WalletType::wif, .rootAddress = "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH"}, "w2");
  const auto xpub = makeState({.type = WalletType::xpub, .rootAddress = root});
  const crypto::PrivateKey wifKey = bsv::fromWif(kMainWif).key;

  struct Case {
    const char* name;
    std::string walletId;
    std::shared_ptr<const WalletState> state;
    std::string address;
    std::optional<KeyPath> path;
    // Empty when the case must fail; error then holds the full expected text.
    std::optional<crypto::PrivateKey> key;
    std::string error;
  };
  // The cases fix an order of precedence. A recorded Type-42 address and a lock-key address win
  // over a given HD path, while that path wins over a recorded index: receive4 with index 9 on the
  // change chain gives m/1/9, not m/0/4. A WIF wallet has one key and gives it for any address,
  // even a text that is none.
  const Case cases[] = {
      {"a recorded Type-42 address wins over a given HD path", "w1", hd, type42Address, HdKeyPath{5}, type42Key, ""},
      {"a Type-42 path", "w1", hd, "anything", Type42KeyPath{derivation}, type42Key, ""},
      {"a lock-key address", "w1", hd, lockAddress, std::nullopt, lock, ""},
      {"a lock-key address with an HD path", "w1", hd, lockAddress, HdKeyPath{2}, lock, ""},
      {"the root address", "w1", hd, root, std::nullopt, xpriv.derivePath("m/0/0").privateKey(), ""},
      {"the recorded chain and index", "w1", hd, change7, std::nullopt, xpriv.derivePath("m/1/7").privateKey(), ""},
      {"a recorded receive index", "w1", hd, receive4, std::nullopt, xpriv.derivePath("m/0/4").privateKey(), ""},
      {"an HD path names the key", "w1", hd, receive4, HdKeyPath{9, AddressChain::change},
       xpriv.derivePath("m/1/9").privateKey(), ""},
      {"an unknown address", "w1", hd, "1111111111111111111114oLvT2", std::nullopt, std::nullopt,
       "Bad state: Address 1111111111111111111114oLvT2 not found in wallet state"},
      {"a WIF wallet for any address", "w2", wif, "not even an address", std::nullopt, wifKey, ""},
      {"an xpub wallet", "w1", xpub, root, std::nullopt, std::nullopt,
       "Bad state: Cannot retrieve private key: Wallet is watch-only (XPUB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = keys_->privateKeyForAddress(c.address, c.walletId, c.state, c.path);
    if (c.key) {
      EXPECT_EQ(await(result), *c.key);
    } else {
      EXPECT_EQ(failure(result), c.error);
    }
  }
  // Asked by index, the xpub wallet fails with another text than when asked by address.
  EXPECT_EQ(failure(keys_->privateKeyAtIndex("w1", 0, xpub, AddressChain::receive)),
            "Bad state: Unsupported wallet type: WalletType.xpub");
  // The state belongs to w2 but the id says w3: the store is searched under the id passed in, not
  // under the one in the state.
  EXPECT_EQ(failure(keys_->privateKeyAtIndex("w3", 0, wif, AddressChain::receive)),
            "Bad state: WIF not found for wallet w3");
  EXPECT_EQ(failure(keys_->privateKeyAtIndex("w3", 0, hd, AddressChain::receive)),
            "Bad state: No xpriv or mnemonic found for wallet w3");
  // privateKeyAt gets no address of its own, so the lock-key path has to carry it.
  EXPECT_EQ(await(keys_->privateKeyAt("w1", hd, LockKeyPath{lockAddress})), lock);
  EXPECT_EQ(await(keys_->privateKeyAt("w1", hd, HdKeyPath{7, AddressChain::change})),
            xpriv.derivePath("m/1/7").privateKey());
}

TEST_F(WalletKeysTest, SigningUsesTheStoredPassPhrase) {
  // The root and account key of a phrase wallet come from the empty pass
  // phrase; its signing keys from the stored one.
  const auto state = phraseWallet();
  store_->put("wallet_passphrase_w1", "TREZOR", *loop_);
  const auto key = await(keys_->privateKeyAtIndex("w1", 0, state, AddressChain::receive));
  EXPECT_EQ(key, phraseMaster("TREZOR").derivePath("m/0/0").privateKey());
  // Ties the helper to a fixed vector: the stored extended key is the master of this phrase with
  // this pass phrase. Otherwise the check above would compare two computed values only.
  EXPECT_EQ(bsv::ExtendedPrivateKey::fromString(vectorXpriv()), phraseMaster("TREZOR"));
}

// ---- the account key ----

TEST_F(WalletKeysTest, AccountKeySources) {
  // An account key that is missing from its own entry is looked for in the stored xpub, then the
  // xpriv, then the phrase. The first source that yields a key ends the search; the key is checked
  // against the root address, written back and reported in a warning.
  const bsv::ExtendedPrivateKey master = phraseMaster();
  const std::string account = master.publicKey().toString();
  const std::string root = rootOf(master);
  // A valid key of the wrong wallet. Placed behind the source that should win, it would change the
  // answer if the book went on to read it.
  const std::string other = bsv::ExtendedPrivateKey::fromString(vectorXpriv()).toString();  // another root
  struct Case {
    const char* name;
    std::map<std::string, std::string> stored;
    std::optional<std::string> rootAddress;
    std::string expected;        // the account key, or empty for a failure
    std::string recoveredFrom;   // the source named by the warning, empty for none
    std::set<std::string> read;  // keys read
  };
  // The phrase entries holding just "x" mark a place that must not be reached. In the last case
  // the state has no root address, so there is nothing to compare with and the other wallet's key
  // is accepted.
  const Case cases[] = {
      {"the stored account key alone",
       {{"wallet_hdpubkey_w1", account}, {"wallet_xpriv_w1", other}},
       root,
       account,
       "",
       {"wallet_hdpubkey_w1"}},
      {"the stored xpub first",
       {{"wallet_xpub_w1", account}, {"wallet_xpriv_w1", other}, {"wallet_mnemonic_w1", "x"}},
       root,
       account,
       "wallet_xpub_w1",
       {"wallet_hdpubkey_w1", "wallet_xpub_w1"}},
      {"the xpriv next",
       {{"wallet_xpriv_w1", master.toString()}, {"wallet_mnemonic_w1", "x"}},
       root,
       account,
       "wallet_xpriv_w1",
       {"wallet_hdpubkey_w1", "wallet_xpub_w1", "wallet_xpriv_w1"}},
      {"the phrase last",
       {{"wallet_mnemonic_w1", vectorPhrase()}},
       root,
       account,
       "wallet_mnemonic_w1",
       {"wallet_hdpubkey_w1", "wallet_xpub_w1", "wallet_xpriv_w1", "wallet_mnemonic_w1", "wallet_passphrase_w1"}},
      {"no root address to compare with",
       {{"wallet_xpriv_w1", other}},
       std::nullopt,
       bsv::ExtendedPrivateKey::fromString(other).publicKey().toString(),
       "wallet_xpriv_w1",
       {"wallet_hdpubkey_w1", "wallet_xpub_w1", "wallet_xpriv_w1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = std::make_shared<CountingStore>();
    keys_ = std::make_unique<WalletKeys>(crypto_, store_);
    logs_.clear();
    for (const auto& [k, v] : c.stored) store_->put(k, v, *loop_);
    const auto state = makeState({.rootAddress = c.rootAddress});
    EXPECT_EQ(await(keys_->accountXpub("w1", state)).toString(), c.expected);
    std::set<std::string> read;
    for (const auto& [k, n] : store_->reads) read.insert(k);
    // Comparing the read entries shows that the search stops at the first usable source; the pass
    // phrase is read only together with the phrase.
    EXPECT_EQ(read, c.read);
    if (c.recoveredFrom.empty()) {
      EXPECT_TRUE(logs_.records().empty());
      // Nothing was recovered, so there is neither a warning nor a written-back entry to check.
      continue;
    }
    ASSERT_EQ(logs_.records().size(), 1u);
    EXPECT_EQ(logs_.records()[0].level, Level::WARNING);
    EXPECT_EQ(logs_.records()[0].message,
              "Wallet w1: wallet_hdpubkey_w1 was missing; recovered the account xpub from " + c.recoveredFrom +
                  " and verified it against the wallet root address. Restoring the key.");
    EXPECT_EQ(store_->text("wallet_hdpubkey_w1", *loop_), c.expected) << "written back";
    // The next call reads the restored entry and logs nothing.
    logs_.clear();
    // Clears the counts of the recovery, so that the single read below belongs to the second call.
    store_->resetCounts();
    EXPECT_EQ(await(keys_->accountXpub("w1", state)).toString(), c.expected);
    EXPECT_EQ(store_->reads.size(), 1u);
    EXPECT_TRUE(logs_.records().empty());
  }
}

// Separates three kinds of trouble: a source that leads to another wallet ends the call, a failing
// write-back does not, and an unreadable source is passed over for the next one.
TEST_F(WalletKeysTest, AccountKeyRecoveryFailures) {
  const bsv::ExtendedPrivateKey master = phraseMaster();
  const std::string root = rootOf(master);
  // The root address belongs to the phrase without the pass phrase that is stored below, so the
  // recovered key cannot match it.
  const auto state = makeState({.rootAddress = root});

  // A phrase whose stored pass phrase leads to another root: fails at once.
  store_->put("wallet_mnemonic_w1", vectorPhrase(), *loop_);
  store_->put("wallet_passphrase_w1", "TREZOR", *loop_);
  const std::string other = rootOf(phraseMaster("TREZOR"));
  EXPECT_EQ(failure(keys_->accountXpub("w1", state)),
            "Bad state: Wallet w1: the account xpub recovered from wallet_mnemonic_w1 derives root address " + other +
                ", but the wallet was created with " + root +
                ". The key material belongs to a different wallet, or the BIP39 passphrase it was created with "
                "(wallet_passphrase_w1) is missing. Restore wallet_hdpubkey_w1, or the passphrase, before generating "
                "another address: an address derived from this key could not be signed for.");
  // This entry is the first one read, so a wrong key written here would be found ahead of every
  // other source the next time.
  EXPECT_EQ(store_->writes.count("wallet_hdpubkey_w1"), 0u);

  // A failing write-back is logged as severe and the key is answered.
  store_->put("wallet_passphrase_w1", "", *loop_);
  store_->failWrites.insert("wallet_hdpubkey_w1");
  logs_.clear();
  EXPECT_EQ(await(keys_->accountXpub("w1", state)), master.publicKey());
  // The recovery's own warning comes first and the failed write second. The key is right either
  // way, so the caller gets it and a later call repeats the recovery.
  ASSERT_EQ(logs_.records().size(), 2u);
  EXPECT_EQ(logs_.records()[1].level, Level::SEVERE);
  EXPECT_TRUE(logs_.records()[1].message.starts_with(
      "Wallet w1: could not restore wallet_hdpubkey_w1; the recovery will run again next time: "))
      << logs_.records()[1].message;

  // Sources that fail to read or parse are passed over with a warning; none
  // left gives the last text.
  store_ = std::make_shared<CountingStore>();
  keys_ = std::make_unique<WalletKeys>(crypto_, store_);
  // One source fails while being read, the next is read but does not parse, and no phrase is
  // stored. An absent entry is no failure and brings no warning, hence two messages and not three.
  store_->failReads.insert("wallet_xpub_w1");
  store_->put("wallet_xpriv_w1", "not an extended key", *loop_);
  logs_.clear();
  EXPECT_EQ(failure(keys_->accountXpub("w1", state)),
            "Bad state: Wallet w1: no account xpub. wallet_hdpubkey_w1 is not in secure storage and none of "
            "wallet_xpub_w1, wallet_xpriv_w1 or wallet_mnemonic_w1 could supply it. The wallet cannot derive another "
            "address until its key material is restored; its existing addresses and their coin are untouched.");
  const auto messages = logs_.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[0].starts_with("Wallet w1: wallet_xpub_w1 did not yield an account xpub: ")) << messages[0];
  EXPECT_TRUE(messages[1].starts_with("Wallet w1: wallet_xpriv_w1 did not yield an account xpub: ")) << messages[1];
}

// ---- address generation ----

TEST_F(WalletKeysTest, GenerateAddressByWalletKind) {
  const bsv::ExtendedPrivateKey master = phraseMaster();
  const bsv::ExtendedPublicKey account = master.publicKey();
  // Expected addresses are derived from the account's public key, so no private key is needed to
  // check them.
  const auto derived = [&](std::string_view path) {
    return p2pkhOf(Bip32::derivePublicPath(account, path).publicKey());
  };
  // Runs one command and hands back its single event. The event is not applied to the state, so a
  // second call with the same state starts from the same index.
  const auto generate = [&](std::shared_ptr<const WalletState> state, std::string walletId,
                            GenerateAddressFields fields) {
    const auto command =
        std::make_shared<GenerateAddressCommand>(walletId, fields, GenerateAddressOptions{.correlationId = "corr-1"});
    const auto events = await(keys_->generateAddress(state, *command));
    // The lambda returns a value, which rules out an ASSERT here. The test goes on after a wrong
    // count, and at(0) then throws on an empty list instead of reading past its end.
    EXPECT_EQ(events.size(), 1u);
    return std::dynamic_pointer_cast<const AddressGeneratedEvent>(events.at(0));
  };

  // A WIF wallet answers its root at index 0 every time.
  store_->put("wallet_wif_w2", kMainWif, *loop_);
  const std::string wifRoot = p2pkhOf(bsv::fromWif(kMainWif).key.publicKey());
  // The next index of 7 must have no effect: a WIF wallet has a single address, so its events
  // carry index 0.
  const auto wif = makeState({.type = WalletType::wif, .rootAddress = wifRoot, .nextIndex = 7}, "w2");
  for (const char* purpose : {"receive", "change"}) {
    const auto e = generate(wif, "w2", {.label = "L", .purpose = purpose, .includePublicKey = true});
    EXPECT_EQ(e->address, wifRoot);
    EXPECT_EQ(e->derivationIndex, 0);
    EXPECT_EQ(e->publicKeyHex, bsv::fromWif(kMainWif).key.publicKey().toHex());
    // For a WIF wallet the purpose changes the recorded chain and nothing else; the address is the
    // same for both.
    EXPECT_EQ(e->chain, std::string(purpose) == "change" ? AddressChain::change : AddressChain::receive);
    // The event's version is one above that of the state, here 5 + 1.
    EXPECT_EQ(e->version(), 6);
    EXPECT_TRUE(e->eventId().starts_with("evt_"));
  }
  EXPECT_EQ(generate(wif, "w2", {})->publicKeyHex, std::nullopt);

  // An xpub wallet names the delegated chain unless the purpose is change;
  // change takes the next change index.
  store_->put("wallet_xpub_w1", account.toString(), *loop_);
  const std::string change4 = derived("m/1/4");
  // The next change index is taken from these records and not from nextIndex. With change index 4
  // recorded the next is 5, while nextIndex stays at 3 for the delegated chain.
  FrozenMap records =
      FrozenMap::of({{"address_indices", Value::map({{change4, 4}})}, {"address_chains", Value::map({{change4, 1}})}});
  const auto xpub = makeState({.type = WalletType::xpub,
                               .rootAddress = derived("m/0/0"),
                               .nextIndex = 3,
                               .addresses = {change4},
                               .metadata = records});
  const auto delegated = generate(xpub, "w1", {.label = "shop", .purpose = "receive", .includePublicKey = true});
  // Chain 2 is the delegated one, so index 3 lies at m/2/3.
  EXPECT_EQ(delegated->address, derived("m/2/3"));
  EXPECT_EQ(delegated->chain, AddressChain::delegated);
  EXPECT_EQ(delegated->derivationIndex, 3);
  EXPECT_EQ(delegated->publicKeyHex, Bip32::derivePublicPath(account, "m/2/3").publicKey().toHex());
  EXPECT_EQ(delegated->label, "shop");
  EXPECT_EQ(delegated->correlationId, "corr-1");
  // A bare UUID v4 as event id.
  EXPECT_EQ(delegated->eventId().size(), 36u);
  EXPECT_FALSE(delegated->eventId().starts_with("evt_"));
  const auto change = generate(xpub, "w1", {.purpose = "change"});
  EXPECT_EQ(change->address, derived("m/1/5"));
  EXPECT_EQ(change->chain, AddressChain::change);
  EXPECT_EQ(change->derivationIndex, 5);

  // A phrase wallet names the receive chain.
  const auto hd = phraseWallet({.nextIndex = 2});
  crypto_->roots = 0;
  // The purpose is compared with regard to case: "Change" is not "change", so the address comes
  // from the receive chain at the next index, 2.
  const auto receive = generate(hd, "w1", {.purpose = "Change"});
  EXPECT_EQ(receive->address, derived("m/0/2"));
  EXPECT_EQ(receive->chain, AddressChain::receive);
  const auto firstChange = generate(hd, "w1", {.purpose = "change"});
  // With no change address recorded the index starts at 0, although nextIndex is 2.
  EXPECT_EQ(firstChange->address, derived("m/1/0")) << "no change address yet";
  EXPECT_EQ(crypto_->roots, 0) << "addresses come from the account key";

  const auto absent = makeState({.created = false});
  const auto command = std::make_shared<GenerateAddressCommand>("w1");
  EXPECT_EQ(failure(keys_->generateAddress(absent, *command)),
            "Bad state: Cannot generate address for non-existent wallet");
  // A WIF wallet's address is taken from the state, so a state without a root address has none to
  // answer.
  const auto rootless = makeState({.type = WalletType::wif}, "w2");
  EXPECT_EQ(failure(keys_->generateAddress(rootless, *command)), "Bad state: WIF wallet has no root address");
}

// ---- secrets never shown ----

std::string oneCharacterChanged(std::string text, std::size_t at) {
  // The new character differs from the old one in either case, and at must lie within the text.
  // Both letters belong to the Base58 alphabet, so a damaged key fails by its checksum and not by
  // a foreign character.
  text[at] = text[at] == 'a' ? 'b' : 'a';
  return text;
}

// Damaged secrets come in by two ways, through a creation command and out of the store. A parser's
// error is the likeliest place for such a text to slip through, so the failures and the log lines
// are all searched.
TEST_F(WalletKeysTest, AChangedSecretAppearsInNoFailureAndNoLogLine) {
  const std::string wif = oneCharacterChanged(kMainWif, 20);
  const std::string xpriv = oneCharacterChanged(vectorXpriv(), 40);
  const std::string phrase = oneCharacterChanged(vectorPhrase(), 3);  // "abaadon ..."
  struct Case {
    const char* name;
    CreateWalletFields fields;
    std::string secret;
  };
  const Case cases[] = {
      {"wif", {.wif = secretText(wif)}, wif},
      {"xpriv", {.xpriv = secretText(xpriv)}, xpriv},
      {"phrase", {.mnemonic = secretText(phrase)}, phrase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto command = createCommand(c.fields);
    std::string text = failure(keys_->walletRoot(command));
    EXPECT_EQ(text.find(c.secret), std::string::npos) << text;
    // The changed phrase is left out because it is not checked against the word list: it makes a
    // wallet, so there may be no error to look at.
    if (c.secret != phrase) {
      EXPECT_NE(text, "") << "a damaged key does not parse";
    }
  }
  // Damaged keys read back from the store.
  store_->put("wallet_xpriv_w1", xpriv, *loop_);
  store_->put("wallet_mnemonic_w1", phrase, *loop_);
  store_->put("wallet_wif_w2", wif, *loop_);
  const auto hd = makeState({.type = WalletType::xpriv, .rootAddress = "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH"});
  const auto single = makeState({.type = WalletType::wif, .rootAddress = "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH"}, "w2");
  // The first call passes over the damaged xpriv with a warning and goes on to the changed phrase,
  // whose root is not that of the state. The other two read a damaged key directly.
  std::vector<std::string> texts = {
      failure(keys_->accountXpub("w1", hd)),
      failure(keys_->privateKeyAtIndex("w1", 0, hd, AddressChain::receive)),
      failure(keys_->privateKeyAtIndex("w2", 0, single, AddressChain::receive)),
  };
  for (const auto& line : logs_.lines()) texts.push_back(line);
  // Without a log line the search below would say nothing about logging, so the test insists on at
  // least one.
  EXPECT_FALSE(logs_.lines().empty()) << "the recovery warned";
  for (const auto& text : texts) {
    // Each text is searched for all three secrets, since an error about one entry could quote
    // another.
    for (const auto& secret : {wif, xpriv, phrase}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace qm::wallet
