// The contract of the read-model store, run against both back ends; where
// the back ends are meant to differ, each one's answer is checked.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/block_header_entity.h"
#include "wallet/storage/coin_sums.h"
#include "wallet/storage/invoice_entity.h"
#include "wallet/storage/payment_channel_entity.h"
#include "wallet/storage/read_model_storage_test_support.h"

namespace qm::wallet {
namespace {

using testing::DbBackend;
using testing::InMemoryBackend;
using testing::sampleAddress;
using testing::sampleCoin;
using testing::txidOf;
using testing::describe;
using testing::describeAll;
using testing::pairsOf;
using testing::sampleTime;
using testing::sampleTransaction;
using testing::sampleChannel;
using testing::sampleDeferred;
using testing::sampleInvoice;
using testing::samplePending;
using testing::hashOf;
using testing::rawTransaction;
using testing::sampleChain;
using testing::sampleHeader;
using testing::sampleProof;

// Fixture shared by the tests below, a template over the back end. B has to supply kDb, an event
// loop and a storage object; the tests that look at raw rows also use its db. Store calls return
// futures, so the helpers drive them to completion on the back end's own loop, and test bodies
// read as plain sequential code.
template <class B>
class ReadModelStorageTest : public ::testing::Test {
 public:
  // A compile-time constant, so that tests can branch on it with if constexpr. The branch not
  // taken is not instantiated, which lets a database branch name backend_->db without that having
  // to compile for the in-memory type.
  static constexpr bool kDb = B::kDb;

  // The reference points into backend_ and dies with it. A test that calls reset() therefore has
  // to ask for store() again afterwards and must not hold on to an earlier reference.
  ReadModelStorage& store() { return backend_->storage; }
  // Runs the back end's loop until the future completes and hands back its value. A failed
  // operation comes out here as the exception it failed with, which is what the EXPECT_THROW
  // checks rely on.
  template <class T>
  T run(const Future<T>& f) {
    return backend_->loop->runUntilComplete(f);
  }
  // Moves the loop's clock without real waiting. Tests use it to put time between stores whose
  // order depends on when they happened.
  void advance(Duration d) { backend_->loop->advance(d); }

  // The name is derived from the id, so "w1" is stored as "Wallet w1" on each call. Leaving out
  // the network passes nullopt, which is different from giving one: the stored network then stays
  // as it is.
  void storeWallet(const std::string& id, Value metadata = Value::emptyMap(),
                   std::optional<std::string> network = std::nullopt) {
    run(store().storeWallet(id, "Wallet " + id, metadata, network));
  }
  // An absent row is recorded as a failure but the test goes on with a null Value. ASSERT_ macros
  // can't be used here, because they need a function that returns void.
  Value wallet(const std::string& id) {
    auto row = run(store().getWallet(id));
    EXPECT_TRUE(row.has_value()) << id;
    return row.value_or(Value());
  }
  void upsert(const std::string& walletId, const BitcoinUtxo& coin) { run(store().upsertUTXO(walletId, coin)); }
  // Like wallet(), reports a missing coin with its outpoint and returns a default coin, so that
  // the comparisons that follow fail visibly instead of dereferencing an empty optional.
  BitcoinUtxo coinAt(const std::string& walletId, const std::string& txid, std::int64_t vout) {
    auto c = run(store().getUTXO(walletId, txid, vout));
    EXPECT_TRUE(c.has_value()) << txid << ":" << vout;
    return c.value_or(BitcoinUtxo{});
  }
  // Reduces coins to their "txid:vout" keys in the order given, so comparing with a literal list
  // checks both which coins came back and their order.
  static std::vector<std::string> keys(const std::vector<BitcoinUtxo>& coins) {
    std::vector<std::string> out;
    for (const auto& c : coins) out.push_back(c.key());
    return out;
  }

  // A fresh, empty store.
  void reset() {
    // The old back end is released in a step of its own. Assigning the new one directly would
    // construct it first and destroy the old one only afterwards, leaving two alive for a moment.
    backend_.reset();  // one open instance of the file at a time
    backend_ = std::make_unique<B>();
  }

  // ---- Transactions ----
  void storeTx(const std::string& walletId, const BitcoinTransaction& t) {
    // Goes through the merging store, so calling it twice for one wallet and txid tests the merge
    // rules and not a plain overwrite.
    run(store().storeTransaction(walletId, t));
  }
  // Without a wallet id this asks for the txid across wallets, and when several wallets hold it
  // the row stored first is the answer. Tests that store one txid in two wallets have to name the
  // wallet to reach the other row.
  BitcoinTransaction txOf(const std::string& txid, std::optional<std::string> walletId = std::nullopt) {
    auto t = run(store().getTransaction(txid, walletId));
    EXPECT_TRUE(t.has_value()) << txid;
    return t.value_or(BitcoinTransaction{});
  }

  // GoogleTest builds a new fixture object for each test, so each one starts with a back end of
  // its own. Only the tests that loop over a case table need reset().
  std::unique_ptr<B> backend_ = std::make_unique<B>();
};

// Gives the two instantiations readable names, so a failure shows up under /Db or /InMemory
// instead of /0 or /1. The index argument is ignored, since the type already decides the name.
struct BackendNames {
  template <class B>
  static std::string GetName(int) {
    return B::kDb ? "Db" : "InMemory";
  }
};

using Backends = ::testing::Types<InMemoryBackend, DbBackend>;
// Has to stand before the first TYPED_TEST. The test bodies become members of a class template,
// which is why they reach the fixture through this-> and its constants through TestFixture::.
TYPED_TEST_SUITE(ReadModelStorageTest, Backends, BackendNames);

// ---- Wallets ----

TYPED_TEST(ReadModelStorageTest, MetadataMergesKeyByKeyOverStores) {
  // Metadata is merged by key: storing {a:1} and then {b:2} leaves both entries, so a caller may
  // send just the entries it wants to change.
  this->storeWallet("w1", Value::map({{"a", 1}}));
  this->storeWallet("w1", Value::map({{"b", 2}}));
  EXPECT_EQ(this->wallet("w1")["metadata"], Value::map({{"a", 1}, {"b", 2}}));
  // A key given again takes the newer value, here a goes from 1 to 3, while b stays because this
  // store doesn't mention it.
  this->storeWallet("w1", Value::map({{"a", 3}}));
  EXPECT_EQ(this->wallet("w1")["metadata"], Value::map({{"a", 3}, {"b", 2}}));
  EXPECT_EQ(this->wallet("w1")["name"], Value("Wallet w1"));
}

TYPED_TEST(ReadModelStorageTest, TheFirstStoreFixesTheWalletTypeWhileTheMapTakesLaterValues) {
  // The wallet type is read out of the metadata on the first store and then fixed. The second
  // store changes the entry in the map to "hd" but the row's own walletType stays "wif", so the
  // two can differ from then on.
  this->storeWallet("w1", Value::map({{"walletType", "wif"}}));
  this->storeWallet("w1", Value::map({{"walletType", "hd"}}));
  Value row = this->wallet("w1");
  EXPECT_EQ(row["walletType"], Value("wif"));
  EXPECT_EQ(row["metadata"]["walletType"], Value("hd"));

  // A wallet whose first metadata names no type gets "hd".
  this->storeWallet("w2");
  EXPECT_EQ(this->wallet("w2")["walletType"], Value("hd"));
}

TYPED_TEST(ReadModelStorageTest, NetworkIsDefaultedKeptAndMadeCanonical) {
  this->storeWallet("w1");
  EXPECT_EQ(this->wallet("w1")["network"], Value("testnet"));
  // The spelling is made canonical before it is stored: surrounding blanks and letter case don't
  // matter, so " Main " becomes "mainnet". A network that is given replaces the stored one, unlike
  // the wallet type.
  this->storeWallet("w1", Value::emptyMap(), " Main ");
  EXPECT_EQ(this->wallet("w1")["network"], Value("mainnet"));
  // A store without a network must keep "mainnet". Applying the default of "testnet" to each
  // store, and not just to the first, would silently move the wallet to another network here.
  this->storeWallet("w1");
  EXPECT_EQ(this->wallet("w1")["network"], Value("mainnet"));
  this->storeWallet("w2", Value::emptyMap(), "REGTEST");
  EXPECT_EQ(this->wallet("w2")["network"], Value("regtest"));
}

TYPED_TEST(ReadModelStorageTest, RootAddressIsReplacedOnlyWhenGiven) {
  // The root address is the fifth argument. The stores through the fixture's helper leave it out,
  // and that has to count as "not given" and not as "clear it".
  this->run(this->store().storeWallet("w1", "n", Value::emptyMap(), std::nullopt, std::string("1Root")));
  this->storeWallet("w1");
  EXPECT_EQ(this->wallet("w1")["rootAddress"], Value("1Root"));
  this->run(this->store().storeWallet("w1", "n", Value::emptyMap(), std::nullopt, std::string("1Other")));
  EXPECT_EQ(this->wallet("w1")["rootAddress"], Value("1Other"));
  this->storeWallet("w2");
  EXPECT_TRUE(this->wallet("w2")["rootAddress"].isNull());
}

TYPED_TEST(ReadModelStorageTest, WalletRowKeysDifferPerBackEnd) {
  // The balance goes in as the number 1500 and comes back as the text "1500" in both back ends, so
  // readers of the metadata have to expect text.
  this->storeWallet("w1", Value::map({{"confirmedBalance", 1500}}), "mainnet");
  Value row = this->wallet("w1");
  EXPECT_EQ(row["walletId"], Value("w1"));
  EXPECT_EQ(row["metadata"]["confirmedBalance"], Value("1500"));
  // Database rows carry times and balances as entries of their own. confirmedBalance is filled
  // from the metadata, and unconfirmedBalance, which was not given, reads "0".
  if constexpr (TestFixture::kDb) {
    EXPECT_FALSE(row.containsKey("networkType"));
    ASSERT_TRUE(row["createdAt"].isText());
    ASSERT_TRUE(row["lastAccessedAt"].isText());
    EXPECT_NO_THROW(DateTime::parse(row["createdAt"].asText()));
    EXPECT_EQ(row["confirmedBalance"], Value("1500"));
    EXPECT_EQ(row["unconfirmedBalance"], Value("0"));
    // Compares the full key list in order, so adding, dropping or moving a key of the row breaks
    // this test. The in-memory branch does the same for its shorter list.
    EXPECT_EQ(row.asMap().keys(),
              (std::vector<std::string>{"walletId", "name", "walletType", "network", "rootAddress", "derivationIndex",
                                        "isCreated", "createdAt", "lastAccessedAt", "confirmedBalance",
                                        "unconfirmedBalance", "metadata"}));
  } else {
    // In memory the network appears under two keys, which must agree; the database row has
    // "network" alone.
    EXPECT_EQ(row["networkType"], row["network"]);
    EXPECT_FALSE(row.containsKey("createdAt"));
    EXPECT_EQ(row.asMap().keys(), (std::vector<std::string>{"walletId", "name", "walletType", "rootAddress", "network",
                                                            "networkType", "metadata"}));
  }
}

TYPED_TEST(ReadModelStorageTest, ListWalletsIsNewestFirstAndARestoreDoesNotMoveAWallet) {
  // A is stored at second 0, B at 1 and A again at 2. The order B, A shows that the time of the
  // first store counts; with the time of the last store A would come first.
  this->storeWallet("A");
  this->advance(Duration::seconds(1));
  this->storeWallet("B");
  this->advance(Duration::seconds(1));
  this->storeWallet("A");
  EXPECT_EQ(this->run(this->store().listWallets()), (std::vector<std::string>{"B", "A"}));
}

TYPED_TEST(ReadModelStorageTest, RefusedMetadataWritesNothing) {
  this->storeWallet("w1", Value::map({{"a", 1}}));
  Value before = this->wallet("w1");
  // The call stands outside EXPECT_THROW on purpose of the check: an exception thrown straight
  // from it would fail the test, so the refusal has to arrive through the future. A fractional
  // balance such as 1.5 is what gets refused.
  auto bad = this->store().storeWallet("w1", "Renamed", Value::map({{"confirmedBalance", 1.5}}));
  EXPECT_THROW(this->run(bad), ArgumentError);
  // The whole row is compared, so the new name "Renamed", which was acceptable by itself, must not
  // have been written either. Validation has to finish before the first write.
  EXPECT_EQ(this->wallet("w1"), before);

  // The same for a wallet that doesn't exist yet: after the refusal there is neither a row for w2
  // nor an entry for it in the wallet list.
  auto fresh = this->store().storeWallet("w2", "New", Value::map({{"lastUpdated", "x"}, {"when", DateTime::utc(2024)}}));
  EXPECT_THROW(this->run(fresh), ArgumentError);
  EXPECT_FALSE(this->run(this->store().getWallet("w2")).has_value());
  EXPECT_EQ(this->run(this->store().listWallets()), (std::vector<std::string>{"w1"}));
}

TYPED_TEST(ReadModelStorageTest, DeleteWalletRemovesItsRowsAndLeavesAnotherWalletsOfTheSameTxid) {
  // Both wallets get the same address and the same txid, with one unspent and one spent coin. A
  // delete that matched by address or txid alone would take the rows of w2 too and be caught
  // below.
  for (const char* w : {"w1", "w2"}) {
    this->storeWallet(w);
    this->run(this->store().upsertAddress(w, sampleAddress("1Shared")));
    this->upsert(w, sampleCoin(txidOf('a'), 0));
    this->upsert(w, sampleCoin(txidOf('a'), 1, UTXOStatus::spent));
  }
  this->run(this->store().deleteWallet("w1"));
  // Deleting an unknown wallet completes without an error and without touching the others.
  this->run(this->store().deleteWallet("nobody"));

  EXPECT_FALSE(this->run(this->store().getWallet("w1")).has_value());
  EXPECT_FALSE(this->run(this->store().getAddressMetadata("w1", "1Shared")).has_value());
  EXPECT_TRUE(this->run(this->store().getUTXOs("w1")).empty());
  EXPECT_EQ(this->run(this->store().countSpentUTXOs("w1")), 0);

  EXPECT_TRUE(this->run(this->store().getWallet("w2")).has_value());
  EXPECT_TRUE(this->run(this->store().getAddressMetadata("w2", "1Shared")).has_value());
  // Only output 0 is expected, because the lookup by txid leaves out spent coins; output 1 is
  // still there and is seen through the spent count.
  EXPECT_EQ(this->keys(this->run(this->store().getUTXOsByTxid("w2", txidOf('a')))),
            (std::vector<std::string>{txidOf('a') + ":0"}));
  EXPECT_EQ(this->run(this->store().countSpentUTXOs("w2")), 1);
  EXPECT_EQ(this->run(this->store().listWallets()), (std::vector<std::string>{"w2"}));

  // Stored again after deletion it is a new wallet.
  this->storeWallet("w1", Value::map({{"walletType", "xpub"}}));
  // The first store fixes the type, and w1 was first stored without one and so was "hd". Reading
  // "xpub" proves that no part of the old row survived to be merged with.
  EXPECT_EQ(this->wallet("w1")["walletType"], Value("xpub"));
  EXPECT_EQ(this->wallet("w1")["metadata"], Value::map({{"walletType", "xpub"}}));
}

TYPED_TEST(ReadModelStorageTest, AbsentRowsReadAsNothing) {
  auto& s = this->store();
  EXPECT_FALSE(this->run(s.getWallet("none")).has_value());
  EXPECT_TRUE(this->run(s.listWallets()).empty());
  EXPECT_TRUE(this->run(s.getWalletAddresses("none")).empty());
  EXPECT_TRUE(this->run(s.getAddressesByPurpose("none", "receive")).empty());
  EXPECT_TRUE(this->run(s.getAddressesWithMetadata("none", true)).empty());
  EXPECT_FALSE(this->run(s.getAddressMetadata("none", "1A")).has_value());
  // An unknown address is answered with false and not left out, even for a wallet that doesn't
  // exist, so a caller can look up each address it asked about.
  EXPECT_EQ(this->run(s.checkAddresses("none", {"1A"})), (AddressPresence{{"1A", false}}));
  EXPECT_FALSE(this->run(s.getUTXO("none", txidOf('a'), 0)).has_value());
  EXPECT_TRUE(this->run(s.getUTXOs("none")).empty());
  EXPECT_TRUE(this->run(s.getUTXOsByTxid("none", txidOf('a'))).empty());
  EXPECT_TRUE(this->run(s.getPaymentUTXOs("none")).empty());
  EXPECT_EQ(this->run(s.countSpentUTXOs("none")), 0);
}

// ---- Addresses ----

TYPED_TEST(ReadModelStorageTest, UpsertAddressReplacesTheRowWhole) {
  auto& s = this->store();
  this->run(s.upsertAddress("w1", sampleAddress("1A", "receive")));
  this->run(s.upsertAddress("w1", sampleAddress("1B", "change")));
  this->run(s.upsertAddress("w1", sampleAddress("1C", "receive")));
  // The second version of 1A has a usage count of 3 and a label. Unlike wallets, coins and
  // transactions, address rows are not merged, so a caller has to pass the full row each time.
  AddressMetadata replaced = sampleAddress("1A", "receive", 3);
  replaced.label = "rent";
  this->run(s.upsertAddress("w1", replaced));

  auto got = this->run(s.getAddressMetadata("w1", "1A"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->usageCount, 3);
  EXPECT_EQ(got->label, std::optional<std::string>("rent"));
  // An address row belongs to one wallet; asking for the same address under another wallet finds
  // nothing.
  EXPECT_FALSE(this->run(s.getAddressMetadata("w2", "1A")).has_value());

  std::vector<std::string> receive;
  for (const auto& a : this->run(s.getAddressesByPurpose("w1", "receive"))) receive.push_back(a.address);
  // 1A was stored again last but still comes before 1C, so replacing a row does not move it in the
  // list by purpose.
  EXPECT_EQ(receive, (std::vector<std::string>{"1A", "1C"}));
  auto all = this->run(s.getWalletAddresses("w1"));
  // Sorted before comparing, so the test checks which addresses are listed without fixing their
  // order.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"1A", "1B", "1C"}));
}

TYPED_TEST(ReadModelStorageTest, CheckAddressesAnswersEachGivenAddressOnce) {
  auto& s = this->store();
  EXPECT_TRUE(this->run(s.checkAddresses("w1", {})).empty());
  this->run(s.upsertAddress("w1", sampleAddress("1A")));
  this->run(s.upsertAddress("w2", sampleAddress("1B")));
  // Four addresses are given and three entries come back, since the repeated 1A is answered once.
  // 1B is false although it exists, because its row belongs to w2.
  EXPECT_EQ(this->run(s.checkAddresses("w1", {"1B", "1A", "1A", "1Z"})),
            (AddressPresence{{"1B", false}, {"1A", true}, {"1Z", false}}));
  EXPECT_TRUE(this->run(s.checkAddresses("w1", {})).empty());
}

TYPED_TEST(ReadModelStorageTest, AddressesWithMetadataAreNewestFirstAndMayLeaveOutUnused) {
  auto& s = this->store();
  // The last two arguments are the usage count and the creation time in seconds: 1Old has 2 uses
  // at 0, 1Unused has 0 at 10, 1New has 1 at 20. Newest first gives 1New, 1Unused, 1Old, and
  // passing false drops the one with no use.
  this->run(s.upsertAddress("w1", sampleAddress("1Old", "receive", 2, 0)));
  this->run(s.upsertAddress("w1", sampleAddress("1Unused", "receive", 0, 10)));
  this->run(s.upsertAddress("w1", sampleAddress("1New", "change", 1, 20)));
  auto names = [](const std::vector<AddressMetadata>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.address);
    return out;
  };
  EXPECT_EQ(names(this->run(s.getAddressesWithMetadata("w1", true))),
            (std::vector<std::string>{"1New", "1Unused", "1Old"}));
  EXPECT_EQ(names(this->run(s.getAddressesWithMetadata("w1", false))), (std::vector<std::string>{"1New", "1Old"}));
}

TYPED_TEST(ReadModelStorageTest, WalletAddressesIncludeCoinAddressesOnlyInMemory) {
  auto& s = this->store();
  this->run(s.upsertAddress("w1", sampleAddress("1Row")));
  // Four coins probe what may add an address: one unknown so far, one that already has a row, one
  // with an empty address and one that is spent.
  this->upsert("w1", sampleCoin(txidOf('a'), 0, UTXOStatus::available, 0, "1FromCoin"));
  this->upsert("w1", sampleCoin(txidOf('a'), 1, UTXOStatus::available, 0, "1Row"));
  this->upsert("w1", sampleCoin(txidOf('a'), 2, UTXOStatus::available, 0, ""));
  this->upsert("w1", sampleCoin(txidOf('a'), 3, UTXOStatus::spent, 0, "1SpentCoin"));
  auto addresses = this->run(s.getWalletAddresses("w1"));
  if constexpr (TestFixture::kDb) {
    // The database answers from address rows alone, so callers that need a coin's address listed
    // there have to store a row for it.
    EXPECT_EQ(addresses, (std::vector<std::string>{"1Row"}));
  } else {
    // In memory the stored rows come first and then addresses known only from coins. 1Row appears
    // once, and the empty address and the spent coin's address are left out.
    EXPECT_EQ(addresses, (std::vector<std::string>{"1Row", "1FromCoin"}));
  }
}

// ---- Coins ----

TYPED_TEST(ReadModelStorageTest, AHeightIsKeptOnlyWhileTheCoinIsConfirmed) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> confirmations;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"2 confirmations keep it", 2, 800000},
      {"0 confirmations drop it", 0, std::nullopt},
  };
  // Each case works on an output of its own, so the height kept or dropped by one case can't
  // influence the next.
  std::int64_t vout = 0;
  for (const auto& c : cases) {
    BitcoinUtxo first = sampleCoin(txidOf('a'), vout);
    first.blockHeight = 800000;
    first.confirmations = 1;
    this->upsert("w1", first);
    // The second store brings no height. With 2 confirmations the stored 800000 is kept; with 0
    // the coin is back to unconfirmed and the old height must go, or it would look mined in a
    // block it is no longer in.
    BitcoinUtxo again = sampleCoin(txidOf('a'), vout);
    again.confirmations = c.confirmations;
    this->upsert("w1", again);
    EXPECT_EQ(this->coinAt("w1", txidOf('a'), vout).blockHeight, c.expected) << c.name;
    ++vout;
  }
  // A height that the store itself brings is taken even at 0 confirmations: output 0 goes from
  // 800000 to 800001. The dropping rule concerns only a height left over from earlier.
  BitcoinUtxo moved = sampleCoin(txidOf('a'), 0);
  moved.blockHeight = 800001;
  moved.confirmations = 0;
  this->upsert("w1", moved);
  EXPECT_EQ(this->coinAt("w1", txidOf('a'), 0).blockHeight, std::optional<std::int64_t>(800001));
}

TYPED_TEST(ReadModelStorageTest, TheFirstSpenderPluginMetadataAndDerivationIndexStay) {
  BitcoinUtxo coin = sampleCoin(txidOf('a'), 0);
  coin.pluginMetadata = Value::map({{"pluginId", "lock"}, {"until", 900000}});
  coin.derivationIndex = 7;
  this->upsert("w1", coin);
  // Two spenders are stored one after the other and the first one stays, so a later report can't
  // rewrite which transaction spent the coin. These stores carry no plug-in metadata or derivation
  // index, and that must not erase the stored ones.
  this->upsert("w1", sampleCoin(txidOf('a'), 0, UTXOStatus::spent).markSpent(txidOf('1'), DateTime::utc(2024, 6)));
  this->upsert("w1", sampleCoin(txidOf('a'), 0, UTXOStatus::spent).markSpent(txidOf('2'), DateTime::utc(2024, 7)));
  BitcoinUtxo stored = this->coinAt("w1", txidOf('a'), 0);
  EXPECT_EQ(stored.spentInTxId, std::optional<std::string>(txidOf('1')));
  EXPECT_EQ(stored.pluginMetadata, coin.pluginMetadata);
  EXPECT_EQ(stored.derivationIndex, std::optional<std::int64_t>(7));
  EXPECT_EQ(stored.status, UTXOStatus::spent);

  // When values are given they do replace the stored ones. The metadata is replaced as a whole, so
  // pluginId and until are gone afterwards, unlike wallet metadata, which merges by key.
  BitcoinUtxo replaced = sampleCoin(txidOf('a'), 0, UTXOStatus::spent);
  replaced.pluginMetadata = Value::map({{"note", "x"}});
  replaced.derivationIndex = 8;
  this->upsert("w1", replaced);
  stored = this->coinAt("w1", txidOf('a'), 0);
  EXPECT_EQ(stored.pluginMetadata, replaced.pluginMetadata);
  EXPECT_EQ(stored.derivationIndex, std::optional<std::int64_t>(8));
}

TYPED_TEST(ReadModelStorageTest, ARestoredCoinTakesTheGivenFieldsAndItsCreatedAtPerBackEnd) {
  this->upsert("w1", sampleCoin(txidOf('a'), 0, UTXOStatus::pending, 0));
  BitcoinUtxo later = sampleCoin(txidOf('a'), 0, UTXOStatus::available, 30);
  later.updatedAt = DateTime::utc(2024, 5, 2);
  this->upsert("w1", later);
  BitcoinUtxo stored = this->coinAt("w1", txidOf('a'), 0);
  EXPECT_EQ(stored.status, UTXOStatus::available);
  EXPECT_EQ(stored.updatedAt, later.updatedAt);
  // The database keeps the createdAt of the first store, second 0, while in memory the later one,
  // second 30, replaces it. Because coin lists are ordered by this time, a coin stored again with
  // a newer time can move to the front in memory only.
  if constexpr (TestFixture::kDb) {
    EXPECT_EQ(stored.createdAt, sampleCoin(txidOf('a'), 0).createdAt);
  } else {
    EXPECT_EQ(stored.createdAt, later.createdAt);
  }
}

TYPED_TEST(ReadModelStorageTest, GetUTXOsListsEveryCoinButSpentOnesNewestFirst) {
  // The creation times are 10, 30, 20, 40 and 0 seconds. The spent coin at 40 and the coin of w2
  // at 50 would head the list if either filter failed; what is left comes out as 30, 20, 10, 0.
  this->upsert("w1", sampleCoin(txidOf('a'), 0, UTXOStatus::reserved, 10));
  this->upsert("w1", sampleCoin(txidOf('a'), 1, UTXOStatus::pending, 30));
  this->upsert("w1", sampleCoin(txidOf('b'), 0, UTXOStatus::voided, 20));
  this->upsert("w1", sampleCoin(txidOf('b'), 1, UTXOStatus::spent, 40));
  this->upsert("w1", sampleCoin(txidOf('c'), 0, UTXOStatus::available, 0));
  this->upsert("w2", sampleCoin(txidOf('d'), 0, UTXOStatus::available, 50));
  EXPECT_EQ(this->keys(this->run(this->store().getUTXOs("w1"))),
            (std::vector<std::string>{txidOf('a') + ":1", txidOf('b') + ":0", txidOf('a') + ":0",
                                      txidOf('c') + ":0"}));
  EXPECT_EQ(this->run(this->store().countSpentUTXOs("w1")), 1);
  EXPECT_EQ(this->run(this->store().countSpentUTXOs("w2")), 0);
}

TYPED_TEST(ReadModelStorageTest, CoinsOfOneTransaction) {
  this->upsert("w1", sampleCoin(txidOf('a'), 0, UTXOStatus::available, 0));
  this->upsert("w1", sampleCoin(txidOf('a'), 1, UTXOStatus::reserved, 5));
  this->upsert("w1", sampleCoin(txidOf('a'), 2, UTXOStatus::spent, 9));
  this->upsert("w1", sampleCoin(txidOf('b'), 0, UTXOStatus::spent));
  this->upsert("w1", sampleCoin(txidOf('b'), 1, UTXOStatus::spent));
  // Output 1 at second 5 comes before output 0 at second 0, and output 2 is missing because it is
  // spent. A transaction with only spent outputs gives an empty list, as does the right txid under
  // the wrong wallet.
  EXPECT_EQ(this->keys(this->run(this->store().getUTXOsByTxid("w1", txidOf('a')))),
            (std::vector<std::string>{txidOf('a') + ":1", txidOf('a') + ":0"}));
  EXPECT_TRUE(this->run(this->store().getUTXOsByTxid("w1", txidOf('b'))).empty());
  EXPECT_TRUE(this->run(this->store().getUTXOsByTxid("w2", txidOf('a'))).empty());
}

TYPED_TEST(ReadModelStorageTest, PaymentCoinsAreAvailableCoinsWithoutAPlugin) {
  struct Case {
    const char* name;
    UTXOStatus status;
    std::optional<Value> plugin;
    bool pays;
  };
  // Only an available coin whose metadata names a non-null pluginId is held back. Metadata without
  // that key, or with a null under it, leaves the coin free to pay.
  const Case cases[] = {
      {"plain", UTXOStatus::available, std::nullopt, true},
      {"other entries only", UTXOStatus::available, Value::map({{"note", "x"}}), true},
      {"null plug-in id", UTXOStatus::available, Value::map({{"pluginId", nullptr}}), true},
      {"plug-in", UTXOStatus::available, Value::map({{"pluginId", "lock"}}), false},
      {"reserved", UTXOStatus::reserved, std::nullopt, false},
      {"pending", UTXOStatus::pending, std::nullopt, false},
  };
  std::vector<std::string> expected;
  std::int64_t vout = 0;
  for (const auto& c : cases) {
    // The time 100 - vout makes each later case one second older, so newest first is the same as
    // table order and the expected keys can be collected while storing.
    BitcoinUtxo coin = sampleCoin(txidOf('a'), vout, c.status, 100 - vout);
    coin.pluginMetadata = c.plugin;
    this->upsert("w1", coin);
    if (c.pays) expected.push_back(coin.key());
    ++vout;
  }
  EXPECT_EQ(this->keys(this->run(this->store().getPaymentUTXOs("w1"))), expected);
}

TYPED_TEST(ReadModelStorageTest, CoinsOfOneCreatedAtKeepFirstStoredOrderInMemory) {
  // The macro returns from the test body, so the database instantiation ends here.
  if constexpr (TestFixture::kDb) GTEST_SKIP() << "the database leaves this order open";
  this->upsert("w1", sampleCoin(txidOf('b'), 0));
  this->upsert("w1", sampleCoin(txidOf('a'), 0));
  this->upsert("w1", sampleCoin(txidOf('c'), 0));
  // Coin a is stored again with the same createdAt and a new status. It has to keep its second
  // place, so ties are settled by when a coin was first stored.
  this->upsert("w1", sampleCoin(txidOf('a'), 0, UTXOStatus::reserved));
  EXPECT_EQ(this->keys(this->run(this->store().getUTXOs("w1"))),
            (std::vector<std::string>{txidOf('b') + ":0", txidOf('a') + ":0", txidOf('c') + ":0"}));
}

// ---- Transactions ----

TYPED_TEST(ReadModelStorageTest, TransactionMergeEdgeCases) {
  using S = TransactionStatus;
  const std::string a = txidOf('a'), b = txidOf('b'), c = txidOf('c');
  // Each case is a closure over this test that does its own stores and checks. An ASSERT_ inside
  // one leaves that closure only, and the following cases still run.
  struct Case {
    const char* name;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"a refused status after confirmation keeps status, height and confirmations",
       [&] {
         // The confirmed row has height 800000 and 6 confirmations. The broadcast store after it
         // is a step back, so status, height and confirmations stay together as they were, while
         // raw hex, update time and net amount are still taken from it.
         BitcoinTransaction confirmed = sampleTransaction(a, S::confirmed, 800000);
         confirmed.confirmations = 6;
         this->storeTx("w1", confirmed);
         BitcoinTransaction late = sampleTransaction(a, S::broadcast);
         late.rawHex = "0200";
         late.updatedAt = sampleTime(60);
         late.netAmount = BigInt(-7);
         this->storeTx("w1", late);
         BitcoinTransaction row = this->txOf(a, "w1");
         EXPECT_EQ(row.status, S::confirmed);
         EXPECT_EQ(row.blockHeight, std::optional<std::int64_t>(800000));
         EXPECT_EQ(row.confirmations, std::optional<std::int64_t>(6));
         EXPECT_EQ(row.rawHex, "0200");
         EXPECT_EQ(row.updatedAt, sampleTime(60));
         EXPECT_EQ(row.netAmount, BigInt(-7));
         // The lookups must follow the merged row and not the given one: nothing is listed as
         // broadcast. The new update time does count, so the row is found since second 60 and no
         // longer since 61.
         EXPECT_TRUE(this->run(this->store().getTransactionsByStatus(S::broadcast)).empty());
         EXPECT_EQ(pairsOf(this->run(this->store().getTransactionsByStatusSince(S::confirmed, sampleTime(60), 10))),
                   (std::vector<std::string>{"w1/a"}));
         EXPECT_TRUE(this->run(this->store().getTransactionsByStatusSince(S::confirmed, sampleTime(61), 10)).empty());
       }},
      {"a revert makes the row pending and takes it out of the height index",
       [&] {
         this->storeTx("w1", sampleTransaction(a, S::confirmed, 800000));
         // An ordinary store can't take a row back from confirmed to broadcast, so a block that
         // falls off the chain needs this separate call. It also clears the height, and the row
         // has to disappear from the reads by height and by confirmed status.
         this->run(this->store().storeRevertedTransaction("w1", sampleTransaction(a, S::pending)));
         BitcoinTransaction row = this->txOf(a, "w1");
         EXPECT_EQ(row.status, S::pending);
         EXPECT_FALSE(row.blockHeight.has_value());
         EXPECT_TRUE(this->run(this->store().getConfirmedTransactionsFromHeight(0, true)).empty());
         EXPECT_TRUE(this->run(this->store().getTransactionsByStatus(S::confirmed)).empty());
         EXPECT_EQ(pairsOf(this->run(this->store().getTransactionsByStatus(S::pending))), (std::vector<std::string>{"w1/a"}));
       }},
      {"a confirmed store without height keeps the stored height; none stored, none kept",
       [&] {
         // Storing confirmed again without a height keeps the 100 from before. For b there was no
         // earlier height, so a confirmed row without one is a legal state that readers have to
         // handle.
         this->storeTx("w1", sampleTransaction(a, S::confirmed, 100));
         this->storeTx("w1", sampleTransaction(a, S::confirmed));
         EXPECT_EQ(this->txOf(a, "w1").blockHeight, std::optional<std::int64_t>(100));
         this->storeTx("w1", sampleTransaction(b, S::confirmed));
         EXPECT_FALSE(this->txOf(b, "w1").blockHeight.has_value());
         // Passing true lets confirmed rows without a height through whatever the lower bound is.
         // That is why b is listed from 999999 upwards while a, at height 100, is not.
         EXPECT_EQ(pairsOf(this->run(this->store().getConfirmedTransactionsFromHeight(999999, true))),
                   (std::vector<std::string>{"w1/b"}));
         // Any other status brought without a height leaves none.
         this->storeTx("w1", sampleTransaction(c, S::seenOnNetwork, 100));
         this->storeTx("w1", sampleTransaction(c, S::failed));
         EXPECT_FALSE(this->txOf(c, "w1").blockHeight.has_value());
       }},
      {"empty raw hex, a second memo and a second marker keep the stored ones",
       [&] {
         // Three fields keep their first value: a non-empty raw hex is not overwritten by an empty
         // one, and memo and marker stay once set. The status in the same store still moves from
         // signed_ to broadcast.
         BitcoinTransaction first = sampleTransaction(a, S::signed_);
         first.rawHex = "aa";
         first.memo = "rent";
         first.counterpartyMarker = "peer-1";
         this->storeTx("w1", first);
         BitcoinTransaction second = sampleTransaction(a, S::broadcast);
         second.rawHex = "";
         second.memo = "other";
         second.counterpartyMarker = "peer-2";
         this->storeTx("w1", second);
         BitcoinTransaction row = this->txOf(a, "w1");
         EXPECT_EQ(row.rawHex, "aa");
         EXPECT_EQ(row.memo, std::optional<std::string>("rent"));
         EXPECT_EQ(row.counterpartyMarker, std::optional<std::string>("peer-1"));
         EXPECT_EQ(row.status, S::broadcast);
         // An empty first memo is no memo: a later one is taken.
         BitcoinTransaction blank = sampleTransaction(b, S::signed_);
         blank.memo = "";
         this->storeTx("w1", blank);
         BitcoinTransaction later = sampleTransaction(b, S::signed_);
         later.memo = "later";
         this->storeTx("w1", later);
         EXPECT_EQ(this->txOf(b, "w1").memo, std::optional<std::string>("later"));
       }},
      {"confirmed from height h includes h",
       [&] {
         // Heights 99, 100 and 101 are asked for from 100. The row at 100 is included, and the
         // result is ordered by creation time, newest first, so c at second 2 comes before b at
         // second 1.
         this->storeTx("w1", sampleTransaction(a, S::confirmed, 99));
         this->storeTx("w1", sampleTransaction(b, S::confirmed, 100, 1));
         this->storeTx("w1", sampleTransaction(c, S::confirmed, 101, 2));
         EXPECT_EQ(pairsOf(this->run(this->store().getConfirmedTransactionsFromHeight(100, true))),
                   (std::vector<std::string>{"w1/c", "w1/b"}));
       }},
      {"since includes an equal updatedAt and obeys the limit",
       [&] {
         // Three failed rows are updated at seconds 10, 11 and 12. Since 11 gives c and b, the
         // bound being inclusive.
         for (int i = 0; i < 3; ++i) {
           BitcoinTransaction t = sampleTransaction(txidOf(static_cast<char>('a' + i)), S::failed);
           t.updatedAt = sampleTime(10 + i);
           this->storeTx("w1", t);
         }
         EXPECT_EQ(pairsOf(this->run(this->store().getTransactionsByStatusSince(S::failed, sampleTime(11), 10))),
                   (std::vector<std::string>{"w1/c", "w1/b"}));
         // With all three rows in range a limit of 2 returns the newest two, so the limit is
         // applied after ordering. A limit of 0 gives nothing and does not mean "no limit".
         EXPECT_EQ(pairsOf(this->run(this->store().getTransactionsByStatusSince(S::failed, sampleTime(0), 2))),
                   (std::vector<std::string>{"w1/c", "w1/b"}));
         EXPECT_TRUE(this->run(this->store().getTransactionsByStatusSince(S::failed, sampleTime(0), 0)).empty());
         EXPECT_TRUE(this->run(this->store().getTransactionsByStatusSince(S::pending, sampleTime(0), 5)).empty());
       }},
      {"two wallets with one txid through the three lookups",
       [&] {
         // w2 stores the txid first, and so the lookup without a wallet answers with its row.
         // Naming a wallet gives that wallet's row, or nothing when it has none, with no fallback
         // to another wallet.
         this->storeTx("w2", sampleTransaction(a, S::pending));
         this->storeTx("w1", sampleTransaction(a, S::broadcast));
         EXPECT_EQ(this->txOf(a).walletId, std::optional<std::string>("w2"));
         EXPECT_EQ(this->txOf(a, "w1").status, S::broadcast);
         EXPECT_FALSE(this->run(this->store().getTransaction(a, std::string("w3"))).has_value());
         // This lookup lists the rows of all wallets for the given txids. Repeating a txid does
         // not repeat its rows, and the unknown b is skipped.
         EXPECT_EQ(pairsOf(this->run(this->store().getTransactionsByTxids({a, a, b}))), (std::vector<std::string>{"w2/a", "w1/a"}));
         // The batch form has room for one row per txid and picks the one stored first, w2's, as
         // the single lookup does.
         auto batch = this->run(this->store().getTransactionsBatch({a, b, a}));
         // Stops the case here if the size is wrong, since at(a) below would throw on a missing
         // key.
         ASSERT_EQ(batch.size(), 1u);
         EXPECT_EQ(batch.at(a).walletId, std::optional<std::string>("w2"));
         EXPECT_TRUE(this->run(this->store().getTransactionsBatch({})).empty());
         EXPECT_TRUE(this->run(this->store().getTransactionsByTxids({})).empty());
       }},
      {"rows of one createdAt come in stored order",
       [&] {
         for (char t : {'b', 'a', 'c'}) this->storeTx("w1", sampleTransaction(txidOf(t), S::confirmed, 100));
         this->storeTx("w1", sampleTransaction(txidOf('d'), S::confirmed, 100, 5));
         // A later store does not move a row.
         this->storeTx("w1", sampleTransaction(txidOf('b'), S::confirmed, 100));
         // d is newest by 5 seconds. The other three share one time and come in the order they
         // were first stored, b, a, c, although b was stored again last. The four reads below must
         // agree on this order.
         const std::vector<std::string> expected{"w1/d", "w1/b", "w1/a", "w1/c"};
         // The txids are given as c, a, b, d to show that the order of the question has no effect
         // on the order of the answer.
         EXPECT_EQ(pairsOf(this->run(this->store().getTransactionsByTxids({txidOf('c'), txidOf('a'), txidOf('b'), txidOf('d')}))),
                   expected);
         EXPECT_EQ(pairsOf(this->run(this->store().getConfirmedTransactionsFromHeight(100, true))), expected);
         EXPECT_EQ(pairsOf(this->run(this->store().getTransactionsByStatus(S::confirmed))), expected);
         EXPECT_EQ(pairsOf(this->run(this->store().getTransactionHistory("w1"))), expected);
       }},
      {"links are replaced and emptied",
       [&] {
         // Two output links and one input link. The input link has no output index and must not
         // show up under outputs.
         TransactionAddressLink out{"1A", "output", BigInt(500), 0, std::nullopt};
         TransactionAddressLink in{"1B", "input", BigInt(900), std::nullopt, 0};
         TransactionAddressLink out2{"1C", "output", BigInt(300), 1, std::nullopt};
         this->run(this->store().storeTransactionAddresses("w1", a, {out, in, out2}));
         this->run(this->store().storeTransactionAddresses("w2", a, {out}));
         EXPECT_EQ(this->run(this->store().getTransactionAddresses("w1", a)).outputs,
                   (std::vector<TransactionAddressLink>{out, out2}));
         // A store replaces the full set of links for one wallet and txid, so out is gone
         // afterwards. An empty list therefore clears them, while the links of w2 for the same
         // txid stay.
         this->run(this->store().storeTransactionAddresses("w1", a, {out2}));
         EXPECT_EQ(this->run(this->store().getTransactionAddresses("w1", a)).outputs, (std::vector<TransactionAddressLink>{out2}));
         this->run(this->store().storeTransactionAddresses("w1", a, {}));
         EXPECT_TRUE(this->run(this->store().getTransactionAddresses("w1", a)).outputs.empty());
         EXPECT_EQ(this->run(this->store().getTransactionAddresses("w2", a)).outputs, (std::vector<TransactionAddressLink>{out}));
         EXPECT_TRUE(this->run(this->store().getTransactionAddresses("w1", b)).outputs.empty());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse the same wallets and txids, so each one needs an empty store; otherwise rows
    // of the previous case would be merged into its own.
    this->reset();
    c.check();
  }
}

// The narrow reads that checks over every coin or transaction use give what
// the whole reads give, in their order.
TYPED_TEST(ReadModelStorageTest, OutpointsAndConfirmedRawRowsFollowTheWholeReads) {
  using S = TransactionStatus;
  auto& s = this->store();
  // The only coin with a reserving transaction, to check that the narrow read carries that field
  // as well.
  BitcoinUtxo reserved = sampleCoin(txidOf('r'), 1, UTXOStatus::reserved, 3);
  reserved.reservedByTxId = txidOf('p');
  // Five coins of w1 at seconds 1, 2, 3, 4 and 4. The last two share a time, an order the whole
  // read may settle as it likes, but the narrow read has to settle it the same way.
  for (const BitcoinUtxo& coin : {sampleCoin(txidOf('a'), 0, UTXOStatus::available, 1),
                                  sampleCoin(txidOf('b'), 2, UTXOStatus::spent, 2), reserved,
                                  sampleCoin(txidOf('v'), 0, UTXOStatus::voided, 4),
                                  sampleCoin(txidOf('n'), 0, UTXOStatus::pending, 4)}) {
    this->run(s.upsertUTXO("w1", coin));
  }
  this->run(s.upsertUTXO("w2", sampleCoin(txidOf('o'), 0)));
  std::vector<CoinOutpoint> expected;
  // The expectation is derived from the whole read and not written out, so this test checks
  // agreement between the two reads whatever the order of ties is.
  for (const BitcoinUtxo& coin : this->run(s.getUTXOs("w1"))) expected.push_back(CoinOutpoint::of(coin));
  const std::vector<CoinOutpoint> outpoints = this->run(s.getUnspentOutpoints("w1"));
  // Five coins less the spent one. The fixed number keeps the comparison from passing when both
  // reads are wrong in the same way, such as both being empty.
  ASSERT_EQ(outpoints.size(), 4u);
  ASSERT_EQ(outpoints.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(outpoints[i].txid, expected[i].txid) << i;
    EXPECT_EQ(outpoints[i].vout, expected[i].vout) << i;
    EXPECT_EQ(outpoints[i].status, expected[i].status) << i;
    EXPECT_EQ(outpoints[i].reservedByTxId, expected[i].reservedByTxId) << i;
  }
  // The two coins of second 4 take places 0 and 1 in either order, so the reserved coin of second
  // 3 is at index 2.
  EXPECT_EQ(outpoints[2].reservedByTxId, std::optional<std::string>(txidOf('p')));

  // The sums as the whole read gives them, with coins that name a plug-in
  // (or a null one), carry other metadata, or have a script the address
  // does not decide.
  BitcoinUtxo locked = sampleCoin(txidOf('l'), 0, UTXOStatus::available, 5);
  locked.pluginMetadata = Value::map({{"pluginId", Value("hodlocker")}});
  BitcoinUtxo nullPlugin = sampleCoin(txidOf('u'), 0, UTXOStatus::available, 5);
  nullPlugin.pluginMetadata = Value::map({{"pluginId", Value()}});
  BitcoinUtxo described = sampleCoin(txidOf('d'), 0, UTXOStatus::available, 5);
  described.pluginMetadata = Value::map({{"scriptType", Value("p2pkh")}});
  described.blockHeight = 77;
  BitcoinUtxo bare = sampleCoin(txidOf('m'), 0, UTXOStatus::available, 5);
  bare.scriptPubKey = "51" + std::string(66, '2') + "51ae";
  for (const BitcoinUtxo& coin : {locked, nullPlugin, described, bare}) this->run(s.upsertUTXO("w1", coin));
  // Adds up the sums from full coins as the reference, to be compared with the sums the store
  // works out by itself.
  const CoinSums whole = CoinSums::of(this->run(s.getUTXOs("w1")));
  const std::shared_ptr<const CoinSums> summed = this->run(s.sumUnspentCoins("w1"));
  ASSERT_NE(summed, nullptr);
  EXPECT_EQ(summed->rows(), whole.rows());
  // Four unspent coins from the first part and the four just added.
  EXPECT_EQ(summed->rows(), 8);
  EXPECT_EQ(summed->plain(), whole.plain());
  // Three of the eight coins are expected in others(). Size is compared before the keys, so that
  // an extra entry in the store's sums fails too and not just a missing one.
  ASSERT_EQ(summed->others().size(), 3u);
  ASSERT_EQ(summed->others().size(), whole.others().size());
  for (const auto& [key, coin] : whole.others()) {
    ASSERT_TRUE(summed->others().contains(key)) << key;
    EXPECT_EQ(summed->others().at(key).pluginMetadata, coin.pluginMetadata) << key;
    EXPECT_EQ(summed->others().at(key).scriptPubKey, coin.scriptPubKey) << key;
  }

  // Rows of one time among others, a pending row, a row without raw hex and
  // another wallet's row.
  for (char t : {'b', 'a', 'c'}) this->storeTx("w1", sampleTransaction(txidOf(t), S::confirmed, 100, 7));
  this->storeTx("w1", sampleTransaction(txidOf('d'), S::confirmed, std::nullopt, 9));
  this->storeTx("w1", sampleTransaction(txidOf('e'), S::confirmed, 90, 1));
  this->storeTx("w1", sampleTransaction(txidOf('p'), S::pending, std::nullopt, 8));
  // Confirmed but without raw hex, so the visit has to pass over it, as it does for the pending
  // row.
  BitcoinTransaction noHex = sampleTransaction(txidOf('f'), S::confirmed, 95, 5);
  noHex.rawHex.clear();
  this->storeTx("w1", noHex);
  this->storeTx("w2", sampleTransaction(txidOf('o'), S::confirmed, 100, 7));
  std::vector<std::string> history;
  for (const BitcoinTransaction& t : this->run(s.getTransactionHistory("w1"))) {
    // Applies to the whole history the filter that the visit applies inside the store. A missing
    // height is written as -1, so the row d reads "@-1" and a height lost or made up on either
    // side shows as a difference.
    if (t.status == S::confirmed && !t.rawHex.empty()) history.push_back(t.txid + "@" + std::to_string(t.blockHeight.value_or(-1)) + ":" + t.rawHex);
  }
  std::vector<std::string> visited;
  // The callback writes into a local by reference. That holds because run() does not return before
  // the visit is finished.
  this->run(s.visitConfirmedRawTransactions("w1", [&visited](const ConfirmedRawTransaction& t) {
    visited.push_back(t.txid + "@" + std::to_string(t.blockHeight.value_or(-1)) + ":" + t.rawHex);
  }));
  // Rows a, b, c, d and e. The pending p, the empty f and the row of w2 are left out.
  EXPECT_EQ(visited.size(), 5u);
  EXPECT_EQ(visited, history);
  std::vector<std::string> none;
  this->run(s.visitConfirmedRawTransactions("w3", [&none](const ConfirmedRawTransaction& t) { none.push_back(t.txid); }));
  EXPECT_TRUE(none.empty());
}

TYPED_TEST(ReadModelStorageTest, AbsentTransactionsReadAsNothing) {
  auto& s = this->store();
  EXPECT_FALSE(this->run(s.getTransaction(txidOf('a'))).has_value());
  EXPECT_TRUE(this->run(s.getTransactionsBatch({txidOf('a')})).empty());
  EXPECT_TRUE(this->run(s.getTransactionsByTxids({txidOf('a')})).empty());
  EXPECT_TRUE(this->run(s.getTransactionsByStatus(TransactionStatus::pending)).empty());
  EXPECT_TRUE(this->run(s.getTransactionHistory("none")).empty());
  EXPECT_TRUE(this->run(s.getConfirmedTransactionsFromHeight(0, true)).empty());
  EXPECT_TRUE(this->run(s.getTransactionAddresses("none", txidOf('a'))).outputs.empty());
}

TYPED_TEST(ReadModelStorageTest, ARowTakesTheCreatedAtOfItsBackEnd) {
  this->storeTx("w1", sampleTransaction(txidOf('a'), TransactionStatus::signed_, std::nullopt, 0));
  this->storeTx("w1", sampleTransaction(txidOf('a'), TransactionStatus::broadcast, std::nullopt, 30));
  // The same difference as for coins: the database keeps the first creation time, 0, and the
  // in-memory store takes that of the latest store, 30.
  EXPECT_EQ(this->txOf(txidOf('a')).createdAt, sampleTime(TestFixture::kDb ? 0 : 30));
}

TYPED_TEST(ReadModelStorageTest, ConfirmedAtIsSetByTheFirstConfirmingStore) {
  // Here the database part sits in an else, not after a skip as in the coin order test. Code after
  // a skip would still be compiled for the in-memory type, and this part uses backend_->db.
  if constexpr (!TestFixture::kDb) {
    GTEST_SKIP() << "only database rows record it";
  } else {
    BitcoinTransaction t = sampleTransaction(txidOf('a'), TransactionStatus::broadcast);
    this->storeTx("w1", t);
    // Reads the entity row straight from the database through its txid index. It dereferences the
    // result unchecked, so a row for the txid has to be stored before it is called.
    auto confirmedAt = [&] {
      auto rows = bitcoinTransactionEntitys(*this->backend_->db.get());
      return rows.findFirst(rows.where(BitcoinTransactionEntity::kIndexTxid, db::WhereClause::equalTo({t.txid})))
          ->confirmedAt;
    };
    EXPECT_FALSE(confirmedAt().has_value());
    t.status = TransactionStatus::confirmed;
    t.blockHeight = 10;
    t.updatedAt = sampleTime(100);
    this->storeTx("w1", t);
    // The time comes from the updatedAt of the store that first confirmed the transaction. The
    // next store, at second 200, is confirmed too but leaves the 100 in place.
    EXPECT_EQ(confirmedAt(), std::optional<DateTime>(sampleTime(100)));
    t.updatedAt = sampleTime(200);
    this->storeTx("w1", t);
    EXPECT_EQ(confirmedAt(), std::optional<DateTime>(sampleTime(100)));
  }
}

// ---- Pending receives ----

std::vector<std::string> txidsOf(const std::vector<PendingReceive>& list) {
  // Shortens each txid to its first character, which is the one a sample txid is made from, so
  // expected lists can be written as single letters.
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.txid.substr(0, 1));
  return out;
}

TYPED_TEST(ReadModelStorageTest, APendingReceiveStoredTwiceKeepsItsFirstCreatedAtAndMemo) {
  PendingReceive first = samplePending("w1", txidOf('a'), 100, 0);
  first.memo = "first";
  this->run(this->store().storePendingReceive(first));
  // The second store differs in each field checked below. Creation time and memo stay those of the
  // first, while the data, the needed height of 120 and the update time are those of the second.
  PendingReceive second = samplePending("w1", txidOf('a'), 120, 30);
  second.memo = "second";
  second.beefHex = "beef2";
  this->run(this->store().storePendingReceive(second));
  // The bound of 200 lies above both heights, 100 and 120, so the receive would be found under
  // either; the exact height is checked further down. The size of 1 shows that no second row was
  // made.
  auto waiting = this->run(this->store().getPendingReceivesUpToHeight(200));
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].createdAt, sampleTime(0));
  EXPECT_EQ(waiting[0].memo, std::optional<std::string>("first"));
  EXPECT_EQ(waiting[0].beefHex, "beef2");
  EXPECT_EQ(waiting[0].neededHeight, 120);
  EXPECT_EQ(waiting[0].updatedAt, sampleTime(30));
}

TYPED_TEST(ReadModelStorageTest, ResolvingAnswersTrueOnceAndKeepsTheFirstResolution) {
  auto& s = this->store();
  this->run(s.storePendingReceive(samplePending("w1", txidOf('a'), 100)));
  this->advance(Duration::seconds(5));
  // True goes only to the call that changes the row from waiting to resolved, so of several
  // callers just one learns that it did so. A second call, an unknown txid and another wallet all
  // get false.
  EXPECT_TRUE(this->run(s.resolvePendingReceive("w1", txidOf('a'), "verified")));
  EXPECT_FALSE(this->run(s.resolvePendingReceive("w1", txidOf('a'), "again")));
  EXPECT_FALSE(this->run(s.resolvePendingReceive("w1", txidOf('b'), "none")));
  EXPECT_FALSE(this->run(s.resolvePendingReceive("w2", txidOf('a'), "other wallet")));
  EXPECT_TRUE(this->run(s.getPendingReceivesUpToHeight(1000)).empty());
  // The stored resolution is the first one: a store brings the receive back
  // only as its record says.
  PendingReceive again = samplePending("w1", txidOf('a'), 100);
  this->run(s.storePendingReceive(again));
  // The record stored last carries no resolution, and so the receive is waiting again.
  EXPECT_EQ(txidsOf(this->run(s.getPendingReceivesUpToHeight(100))), (std::vector<std::string>{"a"}));
}

TYPED_TEST(ReadModelStorageTest, WaitingReceivesUpToAHeightInPagesByTimeAndTxid) {
  auto& s = this->store();
  // c and a are created at second 0, d at 1, b at 5, and e at 9 but resolved. Up to height 100
  // this gives a, c, b: the tie at 0 is settled by txid and not by who stored first, d needs 101,
  // and rows of both wallets are mixed.
  this->run(s.storePendingReceive(samplePending("w1", txidOf('c'), 100, 0)));
  this->run(s.storePendingReceive(samplePending("w2", txidOf('a'), 100, 0)));
  this->run(s.storePendingReceive(samplePending("w1", txidOf('b'), 99, 5)));
  this->run(s.storePendingReceive(samplePending("w1", txidOf('d'), 101, 1)));
  this->run(s.storePendingReceive(samplePending("w1", txidOf('e'), 50, 9)));
  this->run(s.resolvePendingReceive("w1", txidOf('e'), "done"));
  EXPECT_EQ(txidsOf(this->run(s.getPendingReceivesUpToHeight(100))), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(txidsOf(this->run(s.getPendingReceivesUpToHeight(101))), (std::vector<std::string>{"a", "c", "d", "b"}));
  // After the cursor of a receive, the next in (createdAt, txid) order.
  EXPECT_EQ(txidsOf(this->run(s.getPendingReceivesUpToHeight(101, PendingReceiveCursor{sampleTime(0), txidOf('a')}))),
            (std::vector<std::string>{"c", "d", "b"}));
  // a and c share a creation time, so the cursor has to hold the txid as well: with the time
  // alone, a page ending between the two would either repeat one or skip the other.
  EXPECT_EQ(txidsOf(this->run(s.getPendingReceivesUpToHeight(101, PendingReceiveCursor{sampleTime(0), txidOf('c')}, 2))),
            (std::vector<std::string>{"d", "b"}));
  EXPECT_EQ(txidsOf(this->run(s.getPendingReceivesUpToHeight(101, std::nullopt, 1))), (std::vector<std::string>{"a"}));
}

TYPED_TEST(ReadModelStorageTest, APageOfWaitingReceivesHoldsAtMost64) {
  auto& s = this->store();
  // Seventy receives, one second apart, with txids counting up from 1000, so their order is known
  // and the boundary between pages can be checked by name.
  for (int i = 0; i < 70; ++i) {
    this->run(s.storePendingReceive(samplePending("w1", std::to_string(1000 + i) + std::string(60, 'e'), 10, i)));
  }
  // Asks for 100 and gets 64: the store cuts the limit down without an error. A caller must not
  // take a page shorter than its request as the last one.
  auto first = this->run(s.getPendingReceivesUpToHeight(10, std::nullopt, 100));
  ASSERT_EQ(first.size(), 64u);
  // The last receive of the first page is number 63, so the rest are 64 to 69, six in all,
  // beginning with txid 1064.
  auto rest = this->run(s.getPendingReceivesUpToHeight(10, PendingReceiveCursor{first.back().createdAt, first.back().txid}, 64));
  ASSERT_EQ(rest.size(), 6u);
  EXPECT_EQ(rest.front().txid, std::to_string(1064) + std::string(60, 'e'));
}

// ---- Deferred payments ----

std::vector<std::string> txidsOf(const DeferredPaymentPage& page) {
  // The overload for a page of deferred payments; it drops the cursor, which the tests check
  // separately.
  std::vector<std::string> out;
  for (const auto& p : page.payments) out.push_back(p.txid.substr(0, 1));
  return out;
}

TYPED_TEST(ReadModelStorageTest, DeferredPaymentsArePagedByTimeAndTxidAfterTheCursor) {
  using St = DeferredPaymentState;
  auto& s = this->store();
  // Created at 10, 20, 20 and 30 seconds, all due at 40. With two to a page the cut falls between
  // a and b, which share a time, and that is the hard case for a cursor.
  for (auto [t, at] : std::vector<std::pair<char, int>>{{'c', 10}, {'a', 20}, {'b', 20}, {'d', 30}}) {
    this->run(s.storeDeferredPayment(sampleDeferred("w1", txidOf(t), St::outstanding, at, 40)));
  }
  // Older than all payments of w1, so it would lead the first page if the wallet were not part of
  // the query.
  this->run(s.storeDeferredPayment(sampleDeferred("w2", txidOf('e'), St::outstanding, 5, 40)));
  DeferredPaymentQuery q;
  q.limit = 2;
  q.dueAt = sampleTime(100);
  auto page1 = this->run(s.listDeferredPayments("w1", q));
  EXPECT_EQ(txidsOf(page1), (std::vector<std::string>{"c", "a"}));
  ASSERT_TRUE(page1.nextCursor.has_value());
  // The payment built here lacks the due time of the stored one and still gives the same cursor,
  // so that time is not part of it.
  EXPECT_EQ(*page1.nextCursor, DeferredPaymentQuery::cursorAfter(sampleDeferred("w1", txidOf('a'), St::outstanding, 20)));
  q.cursor = page1.nextCursor;
  auto page2 = this->run(s.listDeferredPayments("w1", q));
  // The second page is exactly full, yet there is no next cursor. The store has to know whether
  // anything follows and can't infer it from the page being full.
  EXPECT_EQ(txidsOf(page2), (std::vector<std::string>{"b", "d"}));
  EXPECT_FALSE(page2.nextCursor.has_value());

  // Newest first: ties by txid descending, and the pages fit together.
  DeferredPaymentQuery newest;
  newest.oldestFirst = false;
  newest.limit = 2;
  // Running backwards, b now comes before a, and the cursor after b has to lead on to a. The txid
  // comparison has to turn round together with the time.
  auto n1 = this->run(s.listDeferredPayments("w1", newest));
  EXPECT_EQ(txidsOf(n1), (std::vector<std::string>{"d", "b"}));
  newest.cursor = n1.nextCursor;
  auto n2 = this->run(s.listDeferredPayments("w1", newest));
  EXPECT_EQ(txidsOf(n2), (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(n2.nextCursor.has_value());

  // Ties beyond the rows a page fetches: stored in reverse txid order at one
  // time, they still page by txid.
  for (char t : {'e', 'd', 'c', 'b', 'a'}) {
    this->run(s.storeDeferredPayment(sampleDeferred("w3", txidOf(t), St::outstanding, 7)));
  }
  DeferredPaymentQuery tied;
  tied.limit = 2;
  std::vector<std::string> seen;
  // Five payments at two a page need three pages. The bound of four ends the loop should a cursor
  // fail to advance, and the repeated letters would then show in the comparison.
  for (int pageNo = 0; pageNo < 4; ++pageNo) {
    auto page = this->run(s.listDeferredPayments("w3", tied));
    for (const auto& t : txidsOf(page)) seen.push_back(t);
    if (!page.nextCursor) break;
    tied.cursor = page.nextCursor;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d", "e"}));

  DeferredPaymentQuery all;
  all.limit = 3;
  // A cursor that can't be read is refused with an ArgumentError; treating it as no cursor would
  // silently start again at the first page.
  all.cursor = "not a cursor";
  EXPECT_THROW(this->run(s.listDeferredPayments("w1", all)), ArgumentError);
}

TYPED_TEST(ReadModelStorageTest, ThreeDuePaymentsWithALimitOfTwoGiveTwoThenTheThird) {
  using St = DeferredPaymentState;
  auto& s = this->store();
  for (int i = 0; i < 3; ++i) {
    // Created at seconds 0, 1 and 2 and all due at 50, which is before the 60 asked for, so only
    // the limit can hold a payment back.
    this->run(s.storeDeferredPayment(sampleDeferred("w1", txidOf(static_cast<char>('a' + i)), St::outstanding, i, 50)));
  }
  DeferredPaymentQuery q;
  q.dueAt = sampleTime(60);
  q.limit = 2;
  auto first = this->run(s.listDeferredPayments("w1", q));
  EXPECT_EQ(txidsOf(first), (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(first.nextCursor.has_value());
  q.cursor = first.nextCursor;
  auto second = this->run(s.listDeferredPayments("w1", q));
  EXPECT_EQ(txidsOf(second), (std::vector<std::string>{"c"}));
  EXPECT_FALSE(second.nextCursor.has_value());
  q.cursor.reset();
  // With a limit equal to the number of due payments they all fit, and there is no cursor to an
  // empty page.
  q.limit = 3;
  auto whole = this->run(s.listDeferredPayments("w1", q));
  EXPECT_EQ(txidsOf(whole), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(whole.nextCursor.has_value());
}

TYPED_TEST(ReadModelStorageTest, DuePaymentsStatesAndReplacement) {
  using St = DeferredPaymentState;
  auto& s = this->store();
  this->run(s.storeDeferredPayment(sampleDeferred("w1", txidOf('a'), St::outstanding, 0, 100)));   // due at 100
  this->run(s.storeDeferredPayment(sampleDeferred("w1", txidOf('b'), St::outstanding, 1, 101)));   // after
  this->run(s.storeDeferredPayment(sampleDeferred("w1", txidOf('c'), St::outstanding, 2)));        // no deadline
  this->run(s.storeDeferredPayment(sampleDeferred("w1", txidOf('d'), St::seen, 3, 10)));
  DeferredPaymentQuery due;
  // The bound is inclusive: a, due at 100, is listed and b, due at 101, is not. c has no deadline
  // and so is not due at any time, and d is past its deadline but no longer outstanding.
  due.dueAt = sampleTime(100);
  EXPECT_EQ(txidsOf(this->run(s.listDeferredPayments("w1", due))), (std::vector<std::string>{"a"}));
  DeferredPaymentQuery any;
  // Without a due time the deadline plays no part. The states default to outstanding alone, so d
  // appears only once seen is asked for.
  EXPECT_EQ(txidsOf(this->run(s.listDeferredPayments("w1", any))), (std::vector<std::string>{"a", "b", "c"}));
  any.states = {St::outstanding, St::seen};
  EXPECT_EQ(txidsOf(this->run(s.listDeferredPayments("w1", any))), (std::vector<std::string>{"a", "b", "c", "d"}));

  // A payment leaving outstanding leaves the listing; a store replaces whole.
  DeferredPayment mined = sampleDeferred("w1", txidOf('a'), St::mined, 0);
  this->run(s.storeDeferredPayment(mined));
  EXPECT_EQ(txidsOf(this->run(s.listDeferredPayments("w1", due))), (std::vector<std::string>{}));
  auto stored = this->run(s.getDeferredPayment("w1", txidOf('a')));
  ASSERT_TRUE(stored.has_value());
  // Comparing the full record shows that nothing of the old one was merged in: the deadline of 100
  // is gone, because the new payment has none.
  EXPECT_EQ(*stored, mined);
  EXPECT_FALSE(this->run(s.getDeferredPayment("w2", txidOf('a'))).has_value());
  auto none = this->run(s.listDeferredPayments("w9", any));
  EXPECT_TRUE(none.payments.empty());
  EXPECT_FALSE(none.nextCursor.has_value());
}

// ---- Invoices ----

std::vector<std::string> idsOf(const std::vector<InvoiceReadModel>& list) {
  std::vector<std::string> out;
  for (const auto& i : list) out.push_back(i.invoiceId);
  return out;
}

TYPED_TEST(ReadModelStorageTest, InvoiceStatusUpdatesKeepTheFieldsNotGiven) {
  auto& s = this->store();
  this->run(s.storeInvoice(sampleInvoice("inv1", "w1", 0)));
  // The first update sets amount, time and txid; the second gives a status only. Fields left out
  // mean "keep", so the invoice ends as expired with the payment details still on it.
  this->run(s.updateInvoiceStatus("inv1", InvoiceStatus::paid,
                                  {.amountReceived = BigInt(1500), .paidAt = sampleTime(60), .txid = txidOf('t')}));
  this->run(s.updateInvoiceStatus("inv1", InvoiceStatus::expired));
  auto got = this->run(s.getInvoice("inv1"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->status, InvoiceStatus::expired);
  EXPECT_EQ(got->txid, std::optional<std::string>(txidOf('t')));
  EXPECT_EQ(got->amountReceived, std::optional<BigInt>(BigInt(1500)));
  EXPECT_EQ(got->paidAt, std::optional<DateTime>(sampleTime(60)));
  EXPECT_EQ(got->description, std::optional<std::string>("coffee"));
  EXPECT_EQ(got->amount, BigInt(2500));
  if constexpr (TestFixture::kDb) {
    // Reads the raw row: the amount is kept as decimal text in the database, not as a number.
    auto row = invoiceEntitys(*this->backend_->db.get()).getByIndex(InvoiceEntity::kIndexInvoiceId, {"inv1"});
    EXPECT_EQ(row->amountReceived, std::optional<std::string>("1500"));
  }
  // An unknown id changes nothing and fails nothing.
  this->run(s.updateInvoiceStatus("nobody", InvoiceStatus::paid, {.txid = txidOf('x')}));
  // The update of an unknown id must not create an invoice with just a status and a txid.
  EXPECT_FALSE(this->run(s.getInvoice("nobody")).has_value());
}

TYPED_TEST(ReadModelStorageTest, PendingInvoicesNewestFirstOfAllWalletsOrOne) {
  auto& s = this->store();
  this->run(s.storeInvoice(sampleInvoice("old", "w1", 0)));
  this->run(s.storeInvoice(sampleInvoice("mid", "w2", 10)));
  this->run(s.storeInvoice(sampleInvoice("new", "w1", 20)));
  // The newest invoice of all, but paid, so it would head the pending lists if the status were
  // ignored.
  this->run(s.storeInvoice(sampleInvoice("paid", "w1", 30, InvoiceStatus::paid)));
  // Without a wallet the list runs over w1 and w2 together, ordered by creation time: 20, 10, 0.
  EXPECT_EQ(idsOf(this->run(s.listInvoices(InvoiceStatus::pending))), (std::vector<std::string>{"new", "mid", "old"}));
  EXPECT_EQ(idsOf(this->run(s.listInvoices(InvoiceStatus::pending, std::string("w1")))),
            (std::vector<std::string>{"new", "old"}));
  EXPECT_EQ(idsOf(this->run(s.getInvoicesByStatus(InvoiceStatus::pending, "w2"))), (std::vector<std::string>{"mid"}));
  EXPECT_EQ(idsOf(this->run(s.getInvoicesByStatus(InvoiceStatus::paid, "w1"))), (std::vector<std::string>{"paid"}));
  EXPECT_TRUE(this->run(s.listInvoices(InvoiceStatus::cancelled)).empty());

  // Stored twice: one invoice, the second version.
  InvoiceReadModel again = sampleInvoice("old", "w1", 0);
  again.description = "tea";
  this->run(s.storeInvoice(again));
  EXPECT_EQ(idsOf(this->run(s.listInvoices(InvoiceStatus::pending, std::string("w1")))),
            (std::vector<std::string>{"new", "old"}));
  // The list above still has "old" once and in last place, and here its description is the second
  // one: an invoice is replaced under its id.
  EXPECT_EQ(this->run(s.getInvoice("old"))->description, std::optional<std::string>("tea"));
}

// ---- Payment channels ----

TYPED_TEST(ReadModelStorageTest, ChannelsInFirstStoredOrderAndStatesByName) {
  auto& s = this->store();
  EXPECT_TRUE(this->run(s.getPaymentChannelsForWallet("w1")).empty());
  this->run(s.storePaymentChannel(sampleChannel("ch-b", "w1")));
  this->run(s.storePaymentChannel(sampleChannel("ch-a", "w1")));
  this->run(s.storePaymentChannel(sampleChannel("ch-c", "w2")));
  // ch-b is stored a second time with another state. It keeps its first place in the wallet's list
  // and takes the new state.
  this->run(s.storePaymentChannel(sampleChannel("ch-b", "w1", PaymentChannelState::funding)));
  auto ids = [](const std::vector<PaymentChannel>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.channelId());
    return out;
  };
  EXPECT_EQ(ids(this->run(s.getPaymentChannelsForWallet("w1"))), (std::vector<std::string>{"ch-b", "ch-a"}));
  EXPECT_EQ(this->run(s.getPaymentChannel("ch-b"))->state(), PaymentChannelState::funding);

  this->run(s.updatePaymentChannelState("ch-a", "closing"));
  auto closing = this->run(s.getPaymentChannel("ch-a"));
  ASSERT_TRUE(closing.has_value());
  // Compares with a copy that differs in the state alone, so the update must leave the other
  // fields of the channel as they were.
  EXPECT_EQ(*closing, sampleChannel("ch-a", "w1").copyWith({.state = PaymentChannelState::closing}));
  // An unknown channel is ignored: no error, and no row made for it.
  this->run(s.updatePaymentChannelState("nobody", "closed"));
  EXPECT_FALSE(this->run(s.getPaymentChannel("nobody")).has_value());

  // A name of no state: refused in memory, stored as text in the database
  // and read back as negotiating.
  auto bogus = s.updatePaymentChannelState("ch-a", "bogus");
  if constexpr (TestFixture::kDb) {
    this->run(bogus);
    EXPECT_EQ(this->run(s.getPaymentChannel("ch-a"))->state(), PaymentChannelState::negotiating);
    // The row still holds the text "bogus". The negotiating state is thus chosen while reading,
    // and a read followed by a store would write it over the text.
    auto row = paymentChannelEntitys(*this->backend_->db.get()).getByIndex(PaymentChannelEntity::kIndexChannelId, {"ch-a"});
    EXPECT_EQ(row->state, "bogus");
  } else {
    // A try block in place of EXPECT_THROW, because the text of the error is checked as well;
    // ADD_FAILURE covers the case that nothing is thrown.
    try {
      this->run(bogus);
      ADD_FAILURE() << "no error";
    } catch (const StorageException& e) {
      // rfind with position 0 finds a match only at the very start, so this checks the prefix and
      // leaves the wording of the cause open.
      EXPECT_EQ(e.toString().rfind("StorageException: Global operation failed (caused by: ", 0), 0u) << e.toString();
      EXPECT_NE(e.toString().find("bogus"), std::string::npos) << e.toString();
    }
    // The refused name leaves the state that was set before, closing.
    EXPECT_EQ(this->run(s.getPaymentChannel("ch-a"))->state(), PaymentChannelState::closing);
  }
}

// ---- Deleting a wallet ----

TYPED_TEST(ReadModelStorageTest, DeleteWalletRemovesEveryRowOfTheWalletAndNoneOfAnothers) {
  auto& s = this->store();
  // Gives both wallets one row of each kind under the same txid. Invoices and channels are looked
  // up by id without a wallet, so their ids contain the wallet's name to keep them apart.
  for (const char* w : {"w1", "w2"}) {
    this->storeWallet(w);
    this->storeTx(w, sampleTransaction(txidOf('a'), TransactionStatus::confirmed, 100));
    this->run(s.storeTransactionAddresses(w, txidOf('a'), {{"1A", "output", BigInt(5), 0, std::nullopt}}));
    this->run(s.storePendingReceive(samplePending(w, txidOf('a'), 10)));
    this->run(s.storeDeferredPayment(sampleDeferred(w, txidOf('a'), DeferredPaymentState::outstanding, 0)));
    this->run(s.storeInvoice(sampleInvoice(std::string("inv-") + w, w, 0)));
    this->run(s.storePaymentChannel(sampleChannel(std::string("ch-") + w, w)));
  }
  this->run(s.deleteWallet("w1"));

  EXPECT_FALSE(this->run(s.getTransaction(txidOf('a'), std::string("w1"))).has_value());
  // w1 stored the txid first and was the answer to this lookup until now. After the deletion the
  // lookup has to move on to the row of w2 and not come back empty.
  EXPECT_EQ(this->txOf(txidOf('a')).walletId, std::optional<std::string>("w2"));
  EXPECT_EQ(pairsOf(this->run(s.getConfirmedTransactionsFromHeight(0, true))), (std::vector<std::string>{"w2/a"}));
  EXPECT_EQ(pairsOf(this->run(s.getTransactionsByTxids({txidOf('a')}))), (std::vector<std::string>{"w2/a"}));
  EXPECT_TRUE(this->run(s.getTransactionHistory("w1")).empty());
  EXPECT_TRUE(this->run(s.getTransactionAddresses("w1", txidOf('a'))).outputs.empty());
  EXPECT_EQ(this->run(s.getTransactionAddresses("w2", txidOf('a'))).outputs.size(), 1u);
  // This read covers all wallets, so a leftover receive of w1 would show up as a second row.
  auto waiting = this->run(s.getPendingReceivesUpToHeight(10));
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].walletId, "w2");
  EXPECT_FALSE(this->run(s.getDeferredPayment("w1", txidOf('a'))).has_value());
  EXPECT_TRUE(this->run(s.getDeferredPayment("w2", txidOf('a'))).has_value());
  EXPECT_TRUE(this->run(s.listDeferredPayments("w1", DeferredPaymentQuery{})).payments.empty());
  EXPECT_FALSE(this->run(s.getInvoice("inv-w1")).has_value());
  EXPECT_EQ(idsOf(this->run(s.listInvoices(InvoiceStatus::pending))), (std::vector<std::string>{"inv-w2"}));
  EXPECT_FALSE(this->run(s.getPaymentChannel("ch-w1")).has_value());
  EXPECT_TRUE(this->run(s.getPaymentChannelsForWallet("w1")).empty());
  EXPECT_EQ(this->run(s.getPaymentChannelsForWallet("w2")).size(), 1u);

  // The wallet's txid stored again starts afresh, after w2's row.
  this->storeTx("w1", sampleTransaction(txidOf('a'), TransactionStatus::pending));
  EXPECT_EQ(this->txOf(txidOf('a')).walletId, std::optional<std::string>("w2"));
  // The row has the status just given and not the confirmed one it had before the wallet was
  // deleted.
  EXPECT_EQ(this->txOf(txidOf('a'), "w1").status, TransactionStatus::pending);
}

// ---- Block headers ----

std::vector<std::uint32_t> noncesOf(const std::vector<bsv::BlockHeader>& headers) {
  // The sample chain numbers its headers by nonce from 0, so once they are stored at matching
  // heights a list of nonces reads as a list of heights.
  std::vector<std::uint32_t> out;
  for (const auto& h : headers) out.push_back(h.nonce);
  return out;
}

TYPED_TEST(ReadModelStorageTest, HeaderChainEdgeCases) {
  auto& s = this->store();
  EXPECT_FALSE(this->run(s.getChainTip()).has_value());
  // An empty store answers 0, the same as a store holding just height 0. Only the chain tip, which
  // is absent here, tells the two apart.
  EXPECT_EQ(this->run(s.getBestHeight()), 0);
  EXPECT_TRUE(this->run(s.getRecentHeaders(10)).empty());

  auto chain = sampleChain(10);
  std::vector<HeaderAtHeight> batch;
  for (int i = 0; i < 10; ++i) batch.emplace_back(chain[i], i);
  this->run(s.storeBlockHeadersBulk(batch));
  // Orphans the highest header, so the tip and the best height have to fall back to 8, and the
  // header can't be found by hash or by height any more.
  this->run(s.markHeaderAsOrphaned(hashOf(chain[9])));
  this->run(s.markHeaderAsOrphaned(txidOf('0')));  // unknown: nothing
  EXPECT_EQ(this->run(s.getChainTip()), std::optional<bsv::BlockHeader>(chain[8]));
  EXPECT_EQ(this->run(s.getBestHeight()), 8);
  EXPECT_FALSE(this->run(s.getBlockHeaderByHash(hashOf(chain[9]))).has_value());
  EXPECT_FALSE(this->run(s.getHeightByBlockHash(hashOf(chain[9]))).has_value());
  EXPECT_FALSE(this->run(s.getBlockHeaderByHeight(9)).has_value());
  // Both ends of a range are included, and a height without an active header is skipped: 0 to 9
  // gives nine headers because 9 is orphaned. A range whose start lies above its end is empty.
  EXPECT_EQ(this->run(s.getBlockHeaderRange(0, 9)).size(), 9u);
  EXPECT_EQ(noncesOf(this->run(s.getBlockHeaderRange(3, 5))), (std::vector<std::uint32_t>{3, 4, 5}));
  EXPECT_TRUE(this->run(s.getBlockHeaderRange(5, 3)).empty());
  EXPECT_EQ(this->run(s.getBlockHeaderByHash(hashOf(chain[4]))), std::optional<bsv::BlockHeader>(chain[4]));
  EXPECT_EQ(this->run(s.getHeightByBlockHash(hashOf(chain[4]))), std::optional<std::int64_t>(4));

  // Storing an orphaned header again makes it active, which is what a chain switching back to an
  // earlier branch needs.
  this->run(s.storeBlockHeader(chain[9], 9));
  EXPECT_EQ(this->run(s.getChainTip()), std::optional<bsv::BlockHeader>(chain[9]));
  EXPECT_EQ(this->run(s.getBestHeight()), 9);
  EXPECT_TRUE(this->run(s.getRecentHeaders(0)).empty());
  EXPECT_EQ(noncesOf(this->run(s.getRecentHeaders(3))), (std::vector<std::uint32_t>{9, 8, 7}));

  // A header moved from height 5 to 6 across two stores, and one given
  // twice in a batch, each answer at their later height only.
  auto other = sampleChain(2, 7);
  this->run(s.storeBlockHeader(other[0], 15));
  this->run(s.storeBlockHeader(other[0], 16));
  EXPECT_EQ(this->run(s.getHeightByBlockHash(hashOf(other[0]))), std::optional<std::int64_t>(16));
  EXPECT_FALSE(this->run(s.getBlockHeaderByHeight(15)).has_value());
  this->run(s.storeBlockHeadersBulk({{other[1], 20}, {other[1], 21}}));
  EXPECT_EQ(this->run(s.getHeightByBlockHash(hashOf(other[1]))), std::optional<std::int64_t>(21));
  EXPECT_FALSE(this->run(s.getBlockHeaderByHeight(20)).has_value());
  this->run(s.storeBlockHeadersBulk({}));
  if constexpr (TestFixture::kDb) {
    // Ten headers of the first chain and two of the other. Orphaning, restoring and moving a
    // header change its row and don't add one.
    EXPECT_EQ(blockHeaderEntitys(*this->backend_->db.get()).count(), 12);
  }
}

TYPED_TEST(ReadModelStorageTest, ADifferentHeaderAtAnOccupiedHeightPerBackEnd) {
  auto& s = this->store();
  auto a = sampleHeader(1), b = sampleHeader(2);
  this->run(s.storeBlockHeader(a, 5));
  this->run(s.storeBlockHeader(b, 5));
  EXPECT_EQ(this->run(s.getBlockHeaderByHash(hashOf(b))), std::optional<bsv::BlockHeader>(b));
  // The back ends part here: the database holds both headers at height 5, and in memory the newer
  // one pushes out the older. Code meant for both has to orphan the old header itself, after which
  // they give the same answers.
  if constexpr (TestFixture::kDb) {
    // Both stay active until the header chain orphans the old one.
    EXPECT_EQ(this->run(s.getHeightByBlockHash(hashOf(a))), std::optional<std::int64_t>(5));
    this->run(s.markHeaderAsOrphaned(hashOf(a)));
    EXPECT_EQ(this->run(s.getBlockHeaderByHeight(5)), std::optional<bsv::BlockHeader>(b));
  } else {
    EXPECT_FALSE(this->run(s.getBlockHeaderByHash(hashOf(a))).has_value());
    EXPECT_EQ(this->run(s.getBlockHeaderByHeight(5)), std::optional<bsv::BlockHeader>(b));
  }
  EXPECT_EQ(this->run(s.getChainTip()), std::optional<bsv::BlockHeader>(b));
}

// ---- Merkle proofs and ancestors ----

TYPED_TEST(ReadModelStorageTest, ProofReadsTheirEdges) {
  using P = MerkleProofStatus;
  auto& s = this->store();
  const std::string a = txidOf('a'), b = txidOf('b'), c = txidOf('c');
  const std::string blockA = txidOf('A'), blockB = txidOf('B');
  EXPECT_TRUE(this->run(s.getMerkleProofHistory(a)).empty());
  EXPECT_FALSE(this->run(s.getMerkleProof(a)).has_value());

  // a and b are verified in block A at heights 100 and 101, c is rejected without a block at
  // height 100. The last argument is the time of the status change: 10, 20 and 30.
  this->run(s.storeMerkleProof(a, sampleProof(a, P::verified, blockA, 100, {"p1"}, 10)));
  this->run(s.storeMerkleProof(b, sampleProof(b, P::verified, blockA, 101, {"p2"}, 20)));
  this->run(s.storeMerkleProof(c, sampleProof(c, P::rejected, std::nullopt, 100, {"p3"}, 30)));

  EXPECT_TRUE(this->run(s.getMerkleProofsBatch({})).empty());
  // a is asked for twice and answered once. c is left out altogether, since its only proof is a
  // rejected one.
  auto batch = this->run(s.getMerkleProofsBatch({a, a, c}));
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch.at(a).blockHash(), std::optional<std::string>(blockA));
  EXPECT_FALSE(this->run(s.getMerkleProof(c)).has_value());  // rejected is never current
  EXPECT_EQ(this->run(s.getMerkleProofsByStatus(P::rejected)).size(), 1u);

  // Both bounds are inclusive, and the status is applied as well: c is at height 100 too but
  // rejected, so the count is 1.
  EXPECT_EQ(this->run(s.getMerkleProofsByStatusBetweenHeights(P::verified, 100, 100)).size(), 1u);
  EXPECT_TRUE(this->run(s.getMerkleProofsByStatusBetweenHeights(P::verified, 101, 100)).empty());
  EXPECT_EQ(this->run(s.getMerkleProofsByStatusBetweenHeights(P::verified, 100, 101)).size(), 2u);

  // The bound is inclusive here as well: b changed exactly at 20 and is found, a changed at 10 and
  // is not.
  auto since = this->run(s.getMerkleProofsByStatusChangedSince(P::verified, sampleTime(20)));
  ASSERT_EQ(since.size(), 1u);
  EXPECT_EQ(since[0].txid(), b);
  // A row without a change time never appears.
  this->run(s.storeMerkleProof(txidOf('d'), sampleProof(txidOf('d'), P::verified, blockB, 102, {"p4"})));
  // Three proofs are verified by now, but d has no change time, so even a bound of 0 gives only a
  // and b.
  EXPECT_EQ(this->run(s.getMerkleProofsByStatusChangedSince(P::verified, sampleTime(0))).size(), 2u);

  // Orphaning: true, then false; the block's reads keep current rows only.
  EXPECT_EQ(this->run(s.getMerkleProofsForBlock(blockA)).size(), 2u);
  // A proof is identified by txid, block and path together. With another path nothing matches,
  // nothing changes and the answer is false.
  EXPECT_FALSE(this->run(s.markMerkleProofOrphaned(a, blockA, {"other"})));
  EXPECT_TRUE(this->run(s.markMerkleProofOrphaned(a, blockA, {"p1"}, sampleTime(50))));
  // Already orphaned, so the answer is false and the time of 60 is not written; the history below
  // still shows 50.
  EXPECT_FALSE(this->run(s.markMerkleProofOrphaned(a, blockA, {"p1"}, sampleTime(60))));
  EXPECT_FALSE(this->run(s.markMerkleProofOrphaned(txidOf('z'), blockA, {"p1"})));
  EXPECT_FALSE(this->run(s.getMerkleProof(a)).has_value());
  // An orphaned proof stops being current but isn't deleted: the history keeps it, with its new
  // status.
  auto history = this->run(s.getMerkleProofHistory(a));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].status(), P::orphaned);
  EXPECT_EQ(history[0].statusChangedAt(), std::optional<DateTime>(sampleTime(50)));
  auto forBlock = this->run(s.getMerkleProofsForBlock(blockA));
  ASSERT_EQ(forBlock.size(), 1u);
  EXPECT_EQ(forBlock[0].txid(), b);
  EXPECT_EQ(this->run(s.getMerkleProofsByStatusChangedSince(P::orphaned, sampleTime(50))).size(), 1u);
  EXPECT_TRUE(this->run(s.getMerkleProofsForBlock(txidOf('C'))).empty());
}

TYPED_TEST(ReadModelStorageTest, AncestorsKeepTheirFirstHex) {
  auto& s = this->store();
  EXPECT_TRUE(this->run(s.getAncestorTransactionsBatch({})).empty());
  this->run(s.storeAncestorTransaction(txidOf('a'), "01ab"));
  // The second hex for the same txid is ignored. A txid is the hash of the transaction's bytes, so
  // a real transaction has no second form to store.
  this->run(s.storeAncestorTransaction(txidOf('a'), "02cd"));
  this->run(s.storeAncestorTransaction(txidOf('b'), "03ef"));
  // Unknown txids are left out of the map and repeated ones appear once, so the caller has to
  // compare with what it asked for to see what is missing.
  auto found = this->run(s.getAncestorTransactionsBatch({txidOf('a'), txidOf('z'), txidOf('b'), txidOf('a')}));
  EXPECT_EQ(found, (std::map<std::string, std::string>{{txidOf('a'), "01ab"}, {txidOf('b'), "03ef"}}));
}

// ---- Outputs awaiting ancestor proofs ----

TYPED_TEST(ReadModelStorageTest, OutputsAwaitingAncestorProofScenarios) {
  using P = MerkleProofStatus;
  const std::string noStoredReason =
      "no merkle proof on the active chain and no stored transaction to walk back from: a fresh proof for this "
      "transaction is needed before the output can be spent";
  // Wallet transactions, ancestors and proofs, then the wallet's coins.
  struct Tx {
    std::string txid, hex;
  };
  // The build function gets the fixture as a parameter, fills the store through it and returns one
  // line of text for each output that should be reported.
  struct Case {
    const char* name;
    // Builds the case on the store; answers the expected text forms.
    std::function<std::vector<std::string>(ReadModelStorageTest<TypeParam>&)> build;
  };
  auto walletTx = [](ReadModelStorageTest<TypeParam>& t, const std::string& walletId, const Tx& tx,
                     std::optional<std::string> marker = std::nullopt) {
    // The marker names whom to ask for a proof. It belongs to the record of the wallet it is
    // stored under, which one of the cases depends on.
    BitcoinTransaction record = sampleTransaction(tx.txid, TransactionStatus::broadcast);
    record.rawHex = tx.hex;
    record.counterpartyMarker = marker;
    t.storeTx(walletId, record);
  };
  auto coin = [](ReadModelStorageTest<TypeParam>& t, const std::string& txid, std::int64_t vout,
                 UTXOStatus status = UTXOStatus::available) { t.upsert("w1", sampleCoin(txid, vout, status)); };
  auto proof = [](ReadModelStorageTest<TypeParam>& t, const std::string& txid, P status, std::int64_t height) {
    // The path is made from the first six characters of the txid. The orphan helper builds the
    // same path, and has to, because orphaning matches on it.
    t.run(t.store().storeMerkleProof(txid, sampleProof(txid, status, txidOf('B'), height, {"p-" + txid.substr(0, 6)})));
  };
  auto orphan = [](ReadModelStorageTest<TypeParam>& t, const std::string& txid) {
    // Checks that the proof was really found and changed; a silent miss would leave it verified
    // and turn the case into a different one.
    EXPECT_TRUE(t.run(t.store().markMerkleProofOrphaned(txid, txidOf('B'), {"p-" + txid.substr(0, 6)})));
  };
  // The tag makes transactions with equal parents differ: two children of the same parent with
  // tags 7 and 8 get different txids.
  auto tx = [](const std::vector<std::string>& parents, std::uint32_t tag) {
    auto [txid, hex] = rawTransaction(parents, tag);
    return Tx{txid, hex};
  };
  const Case cases[] = {
      {"no outputs", [](auto&) { return std::vector<std::string>{}; }},
      {"only spent and voided outputs",
       [&](auto& t) {
         // Neither output can be spent, so both are passed over before any walk, even though no
         // transaction is stored for them.
         coin(t, txidOf('a'), 0, UTXOStatus::spent);
         coin(t, txidOf('a'), 1, UTXOStatus::voided);
         return std::vector<std::string>{};
       }},
      {"an output of a proven transaction",
       [&](auto& t) {
         // The output's own transaction has a verified proof, so the walk ends at once, and its
         // parent, stored nowhere, doesn't matter.
         Tx own = tx({txidOf('1')}, 1);
         walletTx(t, "w1", own);
         proof(t, own.txid, P::verified, 100);
         coin(t, own.txid, 0);
         return std::vector<std::string>{};
       }},
      {"a parent's proof orphaned but its parents proven",
       [&](auto& t) {
         // The walk goes from own to parent, whose proof is orphaned but whose hex is stored, and
         // on to g1 and g2. Both have a usable proof, verified for one and pendingHeader for the
         // other, so nothing is awaited.
         Tx g1 = tx({txidOf('2')}, 1), g2 = tx({txidOf('3')}, 2);
         Tx parent = tx({g1.txid, g2.txid}, 3);
         Tx own = tx({parent.txid}, 4);
         t.run(t.store().storeAncestorTransaction(parent.txid, parent.hex));
         proof(t, parent.txid, P::verified, 100);
         orphan(t, parent.txid);
         proof(t, g1.txid, P::verified, 90);
         proof(t, g2.txid, P::pendingHeader, 91);
         walletTx(t, "w1", own);
         coin(t, own.txid, 0);
         return std::vector<std::string>{};
       }},
      {"its own proof orphaned at h with a parent stored nowhere",
       [&](auto& t) {
         // The parent can't be looked up, so the walk can't get past this transaction. The one to
         // ask for is then the output's own, whose proof was orphaned, and not the unknown parent;
         // the text names the old height and the counterparty.
         Tx own = tx({txidOf('4')}, 5);
         walletTx(t, "w1", own, std::string("peer-7"));
         proof(t, own.txid, P::verified, 812345);
         orphan(t, own.txid);
         coin(t, own.txid, 0);
         return std::vector<std::string>{
             own.txid + ":0 awaits a proof for [" + own.txid + "], ask peer-7 | " + own.txid +
             " (orphaned at height 812345): its merkle proof is orphaned: the block at height 812345 it names is not "
             "on the active chain, so a fresh proof for this transaction is needed before the output can be spent"};
       }},
      {"a parent held nowhere, two outputs of one transaction share the walk",
       [&](auto& t) {
         // This time own has no proof record at all, and the awaited transaction is the missing
         // parent. Both outputs are reported separately with the same awaited entry.
         Tx own = tx({txidOf('4')}, 6);
         walletTx(t, "w1", own);
         coin(t, own.txid, 0);
         coin(t, own.txid, 1);
         std::string awaited = txidOf('4') + " (no proof): " + noStoredReason;
         return std::vector<std::string>{
             own.txid + ":0 awaits a proof for [" + txidOf('4') + "] (no counterparty recorded to ask) | " + awaited,
             own.txid + ":1 awaits a proof for [" + txidOf('4') + "] (no counterparty recorded to ask) | " + awaited};
       }},
      {"a shared grandparent listed once; the marker only from this wallet's record",
       [&](auto& t) {
         // p1 and p2 both spend from the same grandparent, so the walk reaches it twice but must
         // list it once. The marker stored by w2 for this txid must not be given as the one for w1
         // to ask.
         Tx p1 = tx({txidOf('5')}, 7), p2 = tx({txidOf('5')}, 8);
         Tx own = tx({p1.txid, p2.txid}, 9);
         t.run(t.store().storeAncestorTransaction(p1.txid, p1.hex));
         t.run(t.store().storeAncestorTransaction(p2.txid, p2.hex));
         walletTx(t, "w2", own, std::string("someone-else"));
         walletTx(t, "w1", own);
         coin(t, own.txid, 0);
         return std::vector<std::string>{own.txid + ":0 awaits a proof for [" + txidOf('5') +
                                         "] (no counterparty recorded to ask) | " + txidOf('5') +
                                         " (no proof): " + noStoredReason};
       }},
      {"a chain of more than 20 unproven levels ends at the depth limit",
       [&](auto& t) {
         std::vector<Tx> chain{tx({txidOf('6')}, 100)};
         // Builds 23 transactions, each spending the one before; the last is the output's own.
         for (std::uint32_t i = 1; i <= 22; ++i) chain.push_back(tx({chain.back().txid}, 100 + i));
         // All but the last are stored as ancestors, so the walk can't stop for lack of a stored
         // transaction before it reaches the limit.
         for (std::size_t i = 0; i + 1 < chain.size(); ++i) t.run(t.store().storeAncestorTransaction(chain[i].txid, chain[i].hex));
         walletTx(t, "w1", chain.back());
         coin(t, chain.back().txid, 0);
         // Level 0 is the output's own transaction; level 20 is 20 below it.
         const Tx& limit = chain[chain.size() - 1 - 20];
         return std::vector<std::string>{chain.back().txid + ":0 awaits a proof for [" + limit.txid +
                                         "] (no counterparty recorded to ask) | " + limit.txid +
                                         " (no proof): the ancestor walk reached its depth limit (20) without a proof"};
       }},
      {"a stored transaction that does not parse",
       [&](auto& t) {
         Tx own = tx({txidOf('7')}, 11);
         walletTx(t, "w1", own);
         t.run(t.store().storeAncestorTransaction(txidOf('7'), "00ff"));
         coin(t, own.txid, 0);
         // Calls the free function on the store and not the store's own method. The parser's
         // message is not fixed here, so only the beginning of the reason is compared.
         auto out = t.run(outputsAwaitingAncestorProof(t.store(), "w1"));
         EXPECT_EQ(out.size(), 1u);
         if (!out.empty()) {
           EXPECT_EQ(out[0].awaiting.size(), 1u);
           EXPECT_EQ(out[0].awaiting[0].reason.rfind("the stored transaction does not parse: ", 0), 0u);
         }
         // Tells the loop below that this case has made its own checks and has no exact text to
         // compare.
         return std::vector<std::string>{"skip"};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before build, which fills the store; several cases use wallet w1 again and would
    // otherwise see earlier coins.
    this->reset();
    std::vector<std::string> expected = c.build(*this);
    if (expected == std::vector<std::string>{"skip"}) continue;
    std::vector<std::string> got;
    for (const auto& o : this->run(this->store().getOutputsAwaitingAncestorProof("w1"))) {
      std::string line = o.toString();
      // Joins an output and the transactions it awaits into one line with " | ", so a failure
      // shows the full text and the order of the awaited entries is compared too.
      for (const auto& a : o.awaiting) line += " | " + a.toString();
      got.push_back(line);
    }
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace qm::wallet
