/*
 * Checks the read side of the wallet store by putting rows straight into a database and reading
 * them back through WalletQueryService. The fixture builds one row per helper call, and run()
 * drives the rig's event loop until the returned future is done. The service keeps its caches
 * outside its instances, so the fixture clears them around each test, and several tests depend on
 * how far the loop's clock was advanced. The detail tests add raw transactions, so that inputs and
 * outputs can be parsed and matched to a wallet's addresses. Other tests need no stored rows: they
 * cover the output classifier and the values derived from a lock, an output or a counterparty
 * text.
 */
#include "app/services/wallet_query_service.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/models/app_db_test_support.h"
#include "app/models/console_line.h"
#include "app/models/db_service.h"
#include "app/services/address_extraction_util.h"
#include "app/services/transaction_detail_info.h"
#include "app/services/wallet_list_rule.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/opcodes.h"
#include "platform/bitcoin/transaction.h"
#include "platform/db/database.h"
#include "platform/log/logger.h"
#include "wallet/model/hodlocker.h"
#include "wallet/storage/address_entity.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/block_header_entity.h"
#include "wallet/storage/deferred_payment_entity.h"
#include "wallet/storage/transaction_address_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app {
namespace {

using wallet::BitcoinTransactionEntity;
using wallet::BitcoinUtxoEntity;

// Complete enough to be read as a time lock: plug-in name, height and an owner given as text.
// PluginMetadataReading shows that the plug-in name alone is not enough.
constexpr char kHodlockerMeta[] = R"({"pluginId":"hodlocker","scriptType":"hodlocker","lockHeight":900,"ownerAddress":"mx"})";

// Puts n in the last byte of a 32-byte scalar, so the same n gives the same key in any test. Keep
// n within 1 to 255: the cast drops higher bits, so 256 would become 0, and zero is not a valid
// private key.
crypto::PublicKey queryTestKey(int n) {
  crypto::Bytes32 scalar{};
  scalar[31] = static_cast<std::uint8_t>(n);
  return crypto::PrivateKey::fromBytes(scalar).publicKey();
}

// Uses testnet, as the output builder below does, so queryTestAddress(1) is the address that
// queryP2pkhOutput(1, ...) pays.
std::string queryTestAddress(int n) {
  return bsv::Address::fromPublicKey(queryTestKey(n), bsv::Network::testnet).toString();
}

// The locking script holds only the key's hash and no network. That is why OutputClassifier can
// read the same output as a test address or as a main one.
bsv::TxOutput queryP2pkhOutput(int key, std::uint64_t sats) {
  return bsv::TxOutput{sats, bsv::Address::fromPublicKey(queryTestKey(key), bsv::Network::testnet).lockingScript()};
}

// A bare one-of-two multisig: OP_1 is the number of signatures needed and the 2 after the keys is
// the number of keys. Such a script has no single address, so ownership has to be found through
// its keys.
bsv::TxOutput queryMultisigOutput(int keyA, int keyB, std::uint64_t sats) {
  bsv::Script script;
  script.addOpcode(bsv::Opcode::OP_1);
  script.addData(queryTestKey(keyA).serialize(true));
  script.addData(queryTestKey(keyB).serialize(true));
  script.addNumber(2);
  script.addOpcode(bsv::Opcode::OP_CHECKMULTISIG);
  return bsv::TxOutput{sats, script};
}

// An output that carries data and no value: OP_FALSE OP_RETURN followed by one push of the text's
// bytes.
bsv::TxOutput queryDataOutput() {
  bsv::Script script;
  script.addOpcode(bsv::Opcode::OP_FALSE);
  script.addOpcode(bsv::Opcode::OP_RETURN);
  const std::string text = "hello";
  script.addData(bsv::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return bsv::TxOutput{0, script};
}

// Builds an unsigned transaction: inputs get a previous output but no unlocking script, which is
// enough for reads that only parse it. The ids come in as display hex, whose byte order is the
// reverse of the stored hash, hence the conversion.
bsv::Transaction queryTransaction(std::vector<std::pair<std::string, std::uint32_t>> spends,
                                  std::vector<bsv::TxOutput> outputs) {
  bsv::Transaction tx;
  for (const auto& [txid, vout] : spends) {
    bsv::TxInput input;
    input.prevout.txid = bsv::hashFromDisplayHex(txid);
    input.prevout.index = vout;
    tx.inputs.push_back(input);
  }
  tx.outputs = std::move(outputs);
  return tx;
}

// One database with the wallet schemas and one service per test. The helpers write rows directly,
// so a test sets exactly the stored state it wants, and columns a helper leaves alone keep the
// entity's defaults.
class WalletQueryTest : public ::testing::Test {
 protected:
  // The caches are static and outlive the service, so a tip or block time read by an earlier test
  // has to go before this one starts. The destructor does the same for whatever runs next.
  WalletQueryTest() : db(rig.open("wallet", DbService::walletSchemas())), service(db) {
    WalletQueryService::clearCaches();
  }
  ~WalletQueryTest() override { WalletQueryService::clearCaches(); }

  // Blocks the test until the future is done. The tests for held and broken reads rely on a failed
  // read coming out of this call as an exception.
  template <class T>
  T run(Future<T> f) {
    return rig.loop().runUntilComplete(f);
  }

  // Fixed instants on one day, so no test depends on the real clock. Only the minute varies, and
  // the lists show the later minute first.
  DateTime at(int minute) const { return DateTime::utc(2026, 3, 1, 12, minute); }

  // Creation and last access get the same minute, so a test of the list's order does not tell
  // which of the two sorts it. The balances are fixed texts, 700 and -20, which make a total of
  // 680 whatever coins are stored.
  void wallet(const std::string& id, const std::string& name, int minute, bool deleted = false,
              const std::string& network = "test") {
    wallet::WalletMetadataEntity row;
    row.walletId = id;
    row.name = name;
    row.walletType = "hd";
    row.network = network;
    row.isDeleted = deleted;
    row.createdAt = at(minute);
    row.lastAccessedAt = at(minute);
    row.confirmedBalance = "700";
    row.unconfirmedBalance = "-20";
    wallet::walletMetadataEntitys(*db).put(row);
  }

  // The creation time comes from vout, so within one transaction a higher vout is a newer coin.
  void coin(const std::string& walletId, const std::string& txid, int vout, std::int64_t sats,
            const std::string& status, std::optional<std::string> metadata = std::nullopt,
            std::optional<std::string> address = std::nullopt) {
    BitcoinUtxoEntity row;
    row.walletId = walletId;
    row.txid = txid;
    row.vout = vout;
    // The key is the text "txid:vout", for example "a:0", and the coin tests compare against that
    // form.
    row.utxoKey = txid + ":" + std::to_string(vout);
    row.satoshis = std::to_string(sats);
    // Fifty hex digits stand for 25 bytes, the length of a P2PKH locking script; the locked coin
    // test expects that number in scriptBytes.
    row.scriptPubKey = std::string(50, 'a');
    row.address = std::move(address);
    row.status = status;
    row.isAvailable = status == "available";
    row.createdAt = at(vout);
    row.pluginMetadataJson = std::move(metadata);
    wallet::bitcoinUtxoEntitys(*db).put(row);
  }

  // Returns the row without storing it, so a test can change fields before calling put(). The
  // direction comes from the sign of the net text: "-150" is outgoing, "100" incoming. The text
  // must not be empty, because front() is undefined on an empty string.
  BitcoinTransactionEntity tx(const std::string& walletId, const std::string& txid, int minute,
                              const std::string& net = "100") {
    BitcoinTransactionEntity row;
    row.walletId = walletId;
    row.txid = txid;
    row.netAmount = net;
    row.totalInput = "0";
    row.totalOutput = "0";
    row.fee = "0";
    row.isIncoming = net.front() != '-';
    row.isOutgoing = net.front() == '-';
    row.status = "confirmed";
    row.createdAt = at(minute);
    return row;
  }
  void put(BitcoinTransactionEntity row) { wallet::bitcoinTransactionEntitys(*db).put(row); }

  void header(std::int64_t height, std::int64_t timestamp, bool orphaned = false) {
    headerIn(*db, height, timestamp, orphaned);
  }
  // Takes the database as a parameter so that a test with two of them can fill either one. The
  // timestamp is in seconds. The hash ends in the height's last digit, so heights 100 and 200
  // would share one; use heights with different last digits within a database.
  void headerIn(db::Database& database, std::int64_t height, std::int64_t timestamp, bool orphaned = false) {
    wallet::BlockHeaderEntity row;
    row.height = height;
    row.hash = std::string(63, '0') + std::to_string(height % 10) + (orphaned ? "o" : "");
    row.timestamp = timestamp;
    row.isOrphaned = orphaned;
    row.storedAt = at(0);
    wallet::blockHeaderEntitys(database).put(row);
  }

  // A deferred payment last changed at minute 5, the time heldSince returns while the state is
  // "outstanding". The state "reclaimed" changes how a failed transaction is listed.
  void held(const std::string& walletId, const std::string& txid, const std::string& state) {
    wallet::DeferredPaymentEntity row;
    row.walletId = walletId;
    row.txid = txid;
    row.state = state;
    row.createdAt = at(5);
    row.updatedAt = at(5);
    row.amount = "100";
    row.fee = "1";
    wallet::deferredPaymentEntitys(*db).put(row);
  }

  // Makes the address one of the wallet's own, which is what the detail read needs to mark an
  // output as own.
  void ownAddress(const std::string& walletId, const std::string& address) {
    wallet::AddressEntity row;
    row.walletId = walletId;
    row.address = address;
    row.scriptType = "p2pkh";
    row.purpose = "receive";
    row.balance = "0";
    row.createdAt = at(0);
    wallet::addressEntitys(*db).put(row);
  }

  // Records amount and address of one input, found by its vin. The detail read prefers such a row
  // to looking up the spent output.
  void inputRow(const std::string& walletId, const std::string& txid, std::int64_t vin, const std::string& amount,
                const std::string& address) {
    wallet::TransactionAddressEntity row;
    row.walletId = walletId;
    row.txid = txid;
    row.address = address;
    row.direction = "input";
    row.amount = amount;
    row.vin = vin;
    row.createdAt = at(0);
    // The joined columns repeat walletId with the address or the txid. They are built by the
    // entity's own function, so they agree with the plain columns and with lookups by the joined
    // key.
    row.walletIdAddress = wallet::TransactionAddressEntity::joinedKey(walletId, address);
    row.walletIdTxid = wallet::TransactionAddressEntity::joinedKey(walletId, txid);
    wallet::transactionAddressEntitys(*db).put(row);
  }

  // The order matters: the constructor opens db through rig and hands db to service, and members
  // are initialised in the order they are declared and destroyed in reverse.
  testing::AppDbFixture rig;
  std::shared_ptr<db::Database> db;
  WalletQueryService service;
};

TEST_F(WalletQueryTest, ConfirmationsFollowTheTip) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> height;
    std::optional<std::int64_t> tip;
    std::int64_t confirmations;
  };
  // The count is tip - height + 1 and never less than zero: 100 - 90 + 1 = 11, and a row in the
  // tip block has 1. A tip one below the row would give 0 as well, and an unknown height or tip
  // gives 0 instead of failing.
  const Case cases[] = {
      {"tip at the height", 100, 100, 1},   {"tip behind the row", 100, 99, 0}, {"tip unknown", 100, std::nullopt, 0},
      {"unmined", std::nullopt, 100, 0},    {"deep", 90, 100, 11},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WalletQueryService::confirmationsFor(c.height, c.tip), c.confirmations) << c.name;
  }
}

TEST_F(WalletQueryTest, BalancesCountOnlyPlainCoins) {
  wallet("w1", "One", 1);
  coin("w1", "a", 0, 1000, "available");
  coin("w1", "a", 1, 300, "pending");
  coin("w1", "a", 2, 50, "reserved");                            // reserved plain coin: neither
  coin("w1", "a", 3, 7000, "reserved", kHodlockerMeta);          // locked and reserved: neither
  coin("w1", "a", 4, 8000, "available", kHodlockerMeta);         // locked: neither
  coin("w1", "a", 5, 900, "available", R"({"pluginId":"token"})");  // plug-in managed: neither
  coin("w1", "a", 6, 20, "available", "{}");                     // empty metadata: plain
  coin("w1", "a", 7, 4, "available", "not json");                // undecodable: plain
  coin("w1", "a", 8, 99999, "spent");                            // other statuses are not read

  std::optional<WalletInfo> info = run(service.getWallet("w1"));
  ASSERT_TRUE(info.has_value());
  // The available sum is 1000 + 20 + 4 = 1024, from the coins at vout 0, 6 and 7. Metadata that is
  // empty or cannot be decoded must not hide a coin that can be spent.
  EXPECT_EQ(info->availableSats, BigInt(1024));
  EXPECT_EQ(info->pendingSats, BigInt(300));
  // Confirmed and total balance come from the wallet row, 700 and 700 - 20 = 680, and not from the
  // coins above.
  EXPECT_EQ(info->confirmedSats, BigInt(700));
  EXPECT_EQ(info->totalBalance(), BigInt(680));

  std::vector<CoinRecord> coins = run(service.getCoins("w1"));
  std::vector<std::string> keys;
  for (const CoinRecord& c : coins) keys.push_back(c.key);
  // Only available plain coins are listed, so the pending a:1 is missing here although its value
  // is in pendingSats.
  EXPECT_EQ(keys, (std::vector<std::string>{"a:0", "a:6", "a:7"}));

  // Locked coins are returned whether available or reserved. The "token" coin is managed by a
  // plug-in but is no time lock, so it is in neither list.
  std::vector<LockedCoin> locked = run(service.getLockedCoins("w1"));
  ASSERT_EQ(locked.size(), 2u);
  EXPECT_EQ(locked[0].lockHeight, 900);
  EXPECT_EQ(locked[0].scriptBytes, 25);
  EXPECT_TRUE(locked[1].isMined() || locked[0].isMined());
}

// Every read of one wallet follows the list rule in force as the lists do:
// a wallet the rule leaves out reads as one that is not there, and while
// the rule holds the lists each read fails with the hold's code; a wallet
// found without its keys here says so.
TEST_F(WalletQueryTest, TheReadsOfOneWalletAgreeWithTheLists) {
  wallet("w1", "One", 1);
  wallet("w2", "Two", 2);
  // Gives both wallets the same set of rows, one result per read, so any difference between them
  // comes from the rule. The address sits on the locked coin, so receivedAt has to count locked
  // coins too.
  for (const char* id : {"w1", "w2"}) {
    coin(id, std::string("tx-") + id, 0, 1000, "available");
    coin(id, std::string("tx-") + id, 1, 8000, "available", kHodlockerMeta, std::string("addr-") + id);
    put(tx(id, std::string("tx-") + id, 3));
    held(id, std::string("tx-") + id, "outstanding");
  }
  // The default values are what the reads give for a wallet that does not exist, so comparing with
  // Reads{} says that nothing of the wallet can be seen.
  struct Reads {
    bool wallet = false;
    std::size_t coins = 0;
    std::size_t lockedCoins = 0;
    std::size_t recent = 0;
    std::size_t all = 0;
    std::size_t page = 0;
    std::size_t receivedAt = 0;
    bool heldSince = false;
    bool detail = false;
    bool operator==(const Reads&) const = default;
  };
  auto readsOf = [&](const std::string& id) {
    Reads r;
    r.wallet = run(service.getWallet(id)).has_value();
    r.coins = run(service.getCoins(id)).size();
    r.lockedCoins = run(service.getLockedCoins(id)).size();
    r.recent = run(service.getRecentTransactions(id, 10)).size();
    r.all = run(service.getAllTransactions(id)).size();
    r.page = run(service.getTransactionsPage(id, std::nullopt, 10, 0)).size();
    r.receivedAt = run(service.receivedAt(id, {"addr-" + id})).size();
    r.heldSince = run(service.heldSince(id, "tx-" + id)).has_value();
    // These rows have no raw transaction, and the detail is still expected to be found.
    r.detail = run(service.getTransactionDetail("tx-" + id, id)).has_value();
    return r;
  };
  const Reads whole{true, 1, 1, 1, 1, 1, 1, true, true};
  EXPECT_EQ(readsOf("w2"), whole) << "without a rule in force";

  auto rule = std::make_shared<WalletListRule>();
  WalletListRule::putInForce(rule);
  // The rule is in force for the whole process, not just this service. The guard takes it out when
  // the test ends, also when an ASSERT returns early, so later tests do not run under it.
  struct Released {
    const WalletListRule* rule;
    ~Released() { WalletListRule::takeOutOfForce(rule); }
  } released{rule.get()};
  rule->leaveOut("w2", false);
  // A wallet without its keys stays in the lists and its reads are unchanged; only keysOnDevice
  // and the answers about paying differ.
  rule->setWithoutKeys({"w1"});
  EXPECT_EQ(readsOf("w2"), Reads{}) << "a wallet left out of the lists was read";
  EXPECT_EQ(readsOf("w1"), whole);
  EXPECT_FALSE(run(service.getWallet("w1"))->keysOnDevice);
  const std::vector<WalletInfo> listed = run(service.getAllWallets());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].walletId, "w1");
  EXPECT_FALSE(listed[0].keysOnDevice);
  // Nor may either issue an anchor or be paid into.
  EXPECT_TRUE(run(service.idsOfWalletsThatPay()).empty());
  EXPECT_FALSE(WalletQueryService::paysAndReceives("w1"));
  EXPECT_FALSE(WalletQueryService::paysAndReceives("w2"));
  // The call replaces the whole set and does not add to it: an empty one lets w1 pay again, while
  // w2 stays left out.
  rule->setWithoutKeys({});
  EXPECT_EQ(run(service.idsOfWalletsThatPay()), std::vector<std::string>{"w1"});
  EXPECT_TRUE(WalletQueryService::paysAndReceives("w1"));
  rule->setWithoutKeys({"w1"});

  rule->hold(WalletListRule::Hold{ErrorCode::keychainLocked, "the record is locked"});
  // The results are thrown away, because only the failure counts. paysAndReceives returns no
  // future, so it has to throw from the call itself.
  const std::vector<std::pair<const char*, std::function<void()>>> reads = {
      {"getWallet", [&] { run(service.getWallet("w1")); }},
      {"getCoins", [&] { run(service.getCoins("w1")); }},
      {"getLockedCoins", [&] { run(service.getLockedCoins("w1")); }},
      {"getRecentTransactions", [&] { run(service.getRecentTransactions("w1", 10)); }},
      {"getAllTransactions", [&] { run(service.getAllTransactions("w1")); }},
      {"getTransactionsPage", [&] { run(service.getTransactionsPage("w1", std::nullopt, 10, 0)); }},
      {"getTransactionDetail", [&] { run(service.getTransactionDetail("tx-w1", "w1")); }},
      {"getAllWallets", [&] { run(service.getAllWallets()); }},
      {"listNotes", [&] { run(service.listNotes()); }},
      {"idsOfWalletsThatPay", [&] { run(service.idsOfWalletsThatPay()); }},
      {"paysAndReceives", [&] { WalletQueryService::paysAndReceives("w1"); }},
  };
  for (const auto& [name, read] : reads) {
    // Stays empty when a read returns normally, so the comparison below fails under that read's
    // name.
    std::optional<ErrorCode> code;
    try {
      read();
    } catch (...) {
      // Turns whatever was thrown into an AppError, so the code can be compared without knowing
      // the exception's type.
      code = AppError::of(std::current_exception()).code();
    }
    EXPECT_EQ(code, ErrorCode::keychainLocked) << name;
  }
}

TEST_F(WalletQueryTest, PluginMetadataReading) {
  struct Case {
    const char* name;
    std::optional<std::string> metadata;
    bool plugin;
    bool locked;
  };
  // The two flags are separate. A pluginId that is not null makes a coin plug-in managed, and text
  // that cannot be decoded counts as no plug-in. A time lock also needs readable details: with a
  // numeric owner the coin stays out of the plain ones but is not listed as locked.
  const Case cases[] = {
      {"none", std::nullopt, false, false},
      {"empty text", "", false, false},
      {"empty object", "{}", false, false},
      {"not json", "hodlocker{", false, false},
      {"null plugin", R"({"pluginId":null})", false, false},
      {"token", R"({"pluginId":"token"})", true, false},
      {"time lock", kHodlockerMeta, true, true},
      {"time lock without height", R"({"pluginId":"hodlocker"})", true, false},
      {"time lock with a numeric owner", R"({"pluginId":"hodlocker","lockHeight":5,"ownerAddress":7})", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isPluginUtxo(c.metadata), c.plugin) << c.name;
    BitcoinUtxoEntity row;
    row.txid = "t";
    row.satoshis = "10";
    row.pluginMetadataJson = c.metadata;
    EXPECT_EQ(LockedCoin::fromEntity(row).has_value(), c.locked) << c.name;
  }
}

TEST_F(WalletQueryTest, LockedCoinDerivedValues) {
  // The third value, 100, is the height the lock opens at, and that height itself is included: 100
  // unlocks, 99 does not.
  LockedCoin coin{"t:0", BigInt(500), 100, "available", 900};
  EXPECT_TRUE(coin.unlockableAt(100));
  EXPECT_FALSE(coin.unlockableAt(99));
  // Equality counts as too small: a coin of 500 is too small at 500, but not at 499, where 1
  // satoshi would be left. Without a figure the coin is not called too small.
  EXPECT_TRUE(coin.tooSmallAt(BigInt(500)));
  EXPECT_FALSE(coin.tooSmallAt(BigInt(499)));
  EXPECT_FALSE(coin.tooSmallAt(std::nullopt));
  // A reserved lock is already being unlocked, so it cannot be unlocked again, even at 200, well
  // past its height.
  LockedCoin unlocking{"t:1", BigInt(500), 100, "reserved", 900};
  EXPECT_TRUE(unlocking.isUnlocking());
  EXPECT_FALSE(unlocking.unlockableAt(200));
}

// The list drops deleted wallets, the two projection ids and rows with an empty name, and puts the
// newest first: "new" at minute 3 before "old" at minute 1.
TEST_F(WalletQueryTest, WalletListSkipsDeletedProjectionAndNamelessRows) {
  wallet("old", "Old", 1);
  wallet("new", "New", 3);
  wallet("gone", "Gone", 2, true);
  wallet("wallet-projection", "Projection", 4);
  wallet("invoice-projection", "Invoices", 5);
  wallet("nameless", "", 6);
  std::vector<WalletInfo> all = run(service.getAllWallets());
  std::vector<std::string> ids;
  for (const WalletInfo& w : all) ids.push_back(w.walletId);
  EXPECT_EQ(ids, (std::vector<std::string>{"new", "old"}));
  // Reading by id still finds a deleted wallet, unlike the list, so its name can be shown.
  std::optional<WalletInfo> gone = run(service.getWallet("gone"));
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->name, "Gone");
  EXPECT_FALSE(run(service.getWallet("missing")).has_value());
}

TEST_F(WalletQueryTest, TransactionRowsAsTheListsShowThem) {
  wallet("w1", "One", 1);
  wallet("w2", "Two", 2);
  header(100, 1'700'000'000);
  // The only mined row. Its time comes from the block header instead of its creation time, its
  // note is trimmed, and as it is incoming its counterparty is the first sending address.
  auto mined = tx("w1", "mined", 1);
  mined.blockHeight = 100;
  mined.notes = "  lunch  ";
  mined.sendingAddressesJson = R"(["from1","from2"])";
  put(mined);
  auto failed = tx("w1", "failed", 2, "-150");
  failed.status = "failed";
  failed.primaryCounterparty = "hodlocker:mOwner";
  put(failed);
  // The same txid in a second wallet, while the reclaimed payment belongs to w1 alone. A lookup by
  // txid without the wallet would change this row's status too.
  auto failedElsewhere = tx("w2", "failed", 2, "-150");
  failedElsewhere.status = "failed";
  put(failedElsewhere);
  held("w1", "failed", "reclaimed");
  // The net loss equals the fee, 150 each, so nothing but the fee left the wallet and the row
  // counts as sent to itself.
  auto toSelf = tx("w1", "self", 3, "-150");
  toSelf.fee = "150";
  toSelf.receivingAddressesJson = R"(["to1"])";
  put(toSelf);
  // A fee that is not a number reads as zero and does not fail the list. The loss of 150 then
  // differs from the fee, so the row is not to itself, and an empty address text gives no
  // counterparty.
  auto noFee = tx("w1", "nofee", 4, "-150");
  noFee.receivingAddressesJson = "";
  noFee.fee = "not a number";
  put(noFee);

  std::vector<TransactionInfo> rows = run(service.getAllTransactions("w1"));
  ASSERT_EQ(rows.size(), 4u);
  // Newest first by creation minute: nofee 4, self 3, failed 2, mined 1.
  EXPECT_EQ(rows[0].txid, "nofee");
  EXPECT_EQ(rows[3].txid, "mined");

  const TransactionInfo& m = rows[3];
  EXPECT_EQ(m.confirmations, 1);
  EXPECT_EQ(m.time, DateTime::fromMillisecondsSinceEpoch(1'700'000'000'000, true).toLocal());
  EXPECT_EQ(m.note, std::optional<std::string>("lunch"));
  EXPECT_EQ(m.counterpartyAddress(), std::optional<std::string>("from1"));

  const TransactionInfo& f = rows[2];
  // The reclaimed payment replaces the stored "failed". The amount is the size of the net value
  // without its sign, and the counterparty loses its lock prefix.
  EXPECT_EQ(f.status, "reclaimed");
  EXPECT_EQ(f.amount, BigInt(150));
  EXPECT_EQ(f.counterpartyAddress(), std::optional<std::string>("mOwner"));
  EXPECT_EQ(f.time, at(2));

  EXPECT_TRUE(rows[1].isToSelf());
  EXPECT_EQ(rows[1].counterpartyAddress(), std::optional<std::string>("to1"));
  EXPECT_FALSE(rows[0].isToSelf());
  EXPECT_EQ(rows[0].fee, BigInt());
  EXPECT_FALSE(rows[0].counterpartyAddress().has_value());

  std::vector<TransactionInfo> other = run(service.getAllTransactions("w2"));
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].status, "failed") << "a payment reclaimed in another wallet does not count";
}

TEST_F(WalletQueryTest, PagesFiltersAndPeers) {
  wallet("w1", "One", 1);
  wallet("w2", "Two", 2);
  // Even numbers belong to w1 and odd ones to w2; multiples of 3 are outgoing; t0 to t4 are mined;
  // a higher number is newer. So w1 lists t8, t6, t4, t2, t0, and the outgoing rows not yet mined
  // are t9 and t6.
  for (int i = 0; i < 10; ++i) {
    auto row = tx(i % 2 == 0 ? "w1" : "w2", "t" + std::to_string(i), 10 + i, i % 3 == 0 ? "-5" : "5");
    if (i < 5) row.blockHeight = 50 + i;
    if (i == 7) row.counterpartyMarker = "peer-a";
    put(row);
  }
  auto ids = [](const std::vector<TransactionInfo>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.txid);
    return out;
  };
  struct Case {
    const char* name;
    // Holds a function instead of a future, so a query starts only when its case runs.
    std::function<Future<std::vector<TransactionInfo>>()> query;
    std::vector<std::string> txids;
  };
  // The optional flag picks the direction: none for both, true for incoming, false for outgoing.
  // The numbers are limit and then offset, so a limit of 3 after 1 skips t9 and gives t8, t7, t6.
  // Pending means no block height here, since these rows all have the status "confirmed".
  const Case cases[] = {
      {"recent 2", [&] { return service.getRecentTransactions("w1", 2); }, {"t8", "t6"}},
      {"page 2 of w1", [&] { return service.getTransactionsPage("w1", std::nullopt, 2, 2); }, {"t4", "t2"}},
      {"w1 incoming", [&] { return service.getTransactionsPage("w1", true, 10, 0); }, {"t8", "t4", "t2"}},
      {"w1 outgoing", [&] { return service.getTransactionsPage("w1", false, 10, 0); }, {"t6", "t0"}},
      {"w1 pending", [&] { return service.getTransactionsPage("w1", std::nullopt, 10, 0, true); }, {"t8", "t6"}},
      {"activity", [&] { return service.getActivityPage(3, 1); }, {"t8", "t7", "t6"}},
      {"activity outgoing pending", [&] { return service.getActivityPage(10, 0, false, true); }, {"t9", "t6"}},
      {"peer", [&] { return service.paymentsWithPeer("peer-a"); }, {"t7"}},
      {"nobody", [&] { return service.paymentsWithPeer("peer-b"); }, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(run(c.query())), c.txids) << c.name;
}

TEST_F(WalletQueryTest, ChainTipIsCachedForFiveSeconds) {
  header(100, 1'700'000'000);
  // The orphaned header is higher than the real tip but must not become the tip.
  header(101, 1'700'000'600, true);
  EXPECT_EQ(run(service.chainTipHeight()), std::optional<std::int64_t>(100));
  header(102, 1'700'001'200);
  rig.loop().advance(Duration::seconds(4));
  EXPECT_EQ(run(WalletQueryService(db).chainTipHeight()), std::optional<std::int64_t>(100))
      << "4 seconds later another instance reads the cache";
  // Reading the cache at 4 seconds does not renew it. If it did, the entry would be only 2 seconds
  // old here and 100 would still be the answer.
  rig.loop().advance(Duration::seconds(2));
  EXPECT_EQ(run(service.chainTipHeight()), std::optional<std::int64_t>(102)) << "6 seconds after the first read";

  std::optional<ChainTipRecord> tip = run(service.chainTip());
  ASSERT_TRUE(tip.has_value());
  EXPECT_EQ(tip->height, 102);
  // The stored count includes the orphaned header: 100, 101 and 102 make 3, though 101 can never
  // be the tip.
  EXPECT_EQ(tip->stored, 3);
  EXPECT_EQ(tip->time, DateTime::fromMillisecondsSinceEpoch(1'700'001'200'000, true).toLocal());
}

// The caches outlive the instances but not their database: another
// database (the other network's, a restored one) read within the five
// seconds, or at a height the first one cached, answers its own tip and
// block times, and so does the first one read again after it.
TEST_F(WalletQueryTest, EachDatabaseHasItsOwnTipAndBlockTimes) {
  std::shared_ptr<db::Database> other = rig.open("other wallet", DbService::walletSchemas());
  header(100, 1'700'000'000);
  headerIn(*other, 7, 1'600'000'000);
  struct Case {
    const char* name;
    std::shared_ptr<db::Database> database;
    std::int64_t tip;
    std::set<std::int64_t> heights;
    std::int64_t seconds;  // the block time at the first height
  };
  // The first database comes back after the other one, with its first answer only 2 seconds old.
  // The steps must stay within the cache's five seconds, or expiry alone would make the answers
  // right.
  const Case cases[] = {
      {"the first database", db, 100, {100}, 1'700'000'000},
      {"another one", other, 7, {7}, 1'600'000'000},
      {"the first again", db, 100, {100}, 1'700'000'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(WalletQueryService(c.database).chainTipHeight()), std::optional<std::int64_t>(c.tip)) << c.name;
    const std::map<std::int64_t, DateTime> times = run(WalletQueryService(c.database).blockTimes(c.heights));
    ASSERT_EQ(times.size(), 1u) << c.name;
    EXPECT_EQ(times.begin()->second, DateTime::fromMillisecondsSinceEpoch(c.seconds * 1000, true).toLocal()) << c.name;
    rig.loop().advance(Duration::seconds(1));
  }
  // Both at one height: each database its own time.
  header(7, 1'700'000'600);
  EXPECT_EQ(run(WalletQueryService(db).blockTimes({7})).at(7),
            DateTime::fromMillisecondsSinceEpoch(1'700'000'600'000, true).toLocal());
  EXPECT_EQ(run(WalletQueryService(other).blockTimes({7})).at(7),
            DateTime::fromMillisecondsSinceEpoch(1'600'000'000'000, true).toLocal());
}

// With no headers the tip is absent and not height 0, which callers could not tell from a real
// block.
TEST_F(WalletQueryTest, EmptyDatabaseHasNoTip) {
  EXPECT_FALSE(run(service.chainTipHeight()).has_value());
  EXPECT_FALSE(run(service.chainTip()).has_value());
}

// Counts the heights asked of the lookup.
class CountingLookup : public BlockTimeLookup {
 public:
  // Notes the heights and then passes the call on to the database lookup, so the service works
  // with real answers while the calls are recorded.
  Future<std::map<std::int64_t, std::int64_t>> timestamps(std::shared_ptr<db::Database> database,
                                                          std::vector<std::int64_t> heights) override {
    asked.push_back(heights);
    return inner.timestamps(std::move(database), std::move(heights));
  }
  DatabaseBlockTimeLookup inner;
  // One entry per call, so its size is the number of times the service went past its cache.
  std::vector<std::vector<std::int64_t>> asked;
};

// The first read asks for 8 and 9 and finds neither. The second asks for 8 again along with 7,
// because a missing height is not remembered and a header stored later can be found. The third
// needs only 7, which is cached, so the lookup is called twice in all.
TEST_F(WalletQueryTest, BlockTimesCacheOnlyStoredHeights) {
  auto lookup = std::make_shared<CountingLookup>();
  WalletQueryService counted(db, lookup);
  header(7, 1000);
  EXPECT_TRUE(run(counted.blockTimes({8, 9})).empty());
  EXPECT_EQ(run(counted.blockTimes({7, 8})).size(), 1u);
  EXPECT_EQ(run(counted.blockTimes({7})).size(), 1u);
  ASSERT_EQ(lookup->asked.size(), 2u) << "a cached height is not asked again";
  EXPECT_EQ(lookup->asked[1], (std::vector<std::int64_t>{7, 8})) << "missing heights were not cached";
}

TEST_F(WalletQueryTest, ReceivedAtAndHeldSince) {
  wallet("w1", "One", 1);
  coin("w1", "a", 0, 100, "spent", std::nullopt, "addr1");
  coin("w1", "a", 1, 50, "available", std::nullopt, "addr1");
  coin("w1", "a", 2, 70, "available", std::nullopt, "addr2");
  coin("w1", "a", 3, 70, "available");
  // Spent coins count as well, since the question is what an address has ever received: 100 + 50 =
  // 150 at addr1. An address without coins is left out of the map and not given as zero, and the
  // coin without an address is ignored.
  std::map<std::string, BigInt> received = run(service.receivedAt("w1", {"addr1", "addr3"}));
  EXPECT_EQ(received, (std::map<std::string, BigInt>{{"addr1", BigInt(150)}}));
  EXPECT_TRUE(run(service.receivedAt("w1", {})).empty());

  held("w1", "out", "outstanding");
  held("w1", "done", "reclaimed");
  // Only an outstanding payment is held; a reclaimed one and an unknown txid both give no time.
  EXPECT_EQ(run(service.heldSince("w1", "out")), std::optional<DateTime>(at(5)));
  EXPECT_FALSE(run(service.heldSince("w1", "done")).has_value());
  EXPECT_FALSE(run(service.heldSince("w1", "none")).has_value());
}

// The prefix goes only when it starts the text and has its colon. The bare word, or the prefix
// further inside, is left as it is.
TEST(PlainCounterparty, DropsTheLockPrefixOnly) {
  EXPECT_EQ(plainCounterparty("hodlocker:mAbc"), "mAbc");
  EXPECT_EQ(plainCounterparty("hodlocker"), "hodlocker");
  EXPECT_EQ(plainCounterparty("peer:hodlocker:x"), "peer:hodlocker:x");
}

TEST_F(WalletQueryTest, OutputClassifier) {
  struct Case {
    const char* name;
    bsv::TxOutput output;
    std::string network;
    std::string type;
    std::optional<std::string> address;
  };
  const std::string mainAddress = bsv::Address::fromPublicKey(queryTestKey(1), bsv::Network::mainnet).toString();
  bsv::Script unknown;
  unknown.addOpcode(bsv::Opcode::OP_1);
  // The network changes only how an address is written, and "regtest" uses the testnet form.
  // Multisig, data and unknown scripts have no single address, so theirs is absent.
  const Case cases[] = {
      {"p2pkh on test", queryP2pkhOutput(1, 10), "regtest", "p2pkh", queryTestAddress(1)},
      {"p2pkh on main", queryP2pkhOutput(1, 10), "main", "p2pkh", mainAddress},
      {"bare multisig", queryMultisigOutput(1, 2, 10), "test", "p2ms", std::nullopt},
      {"data", queryDataOutput(), "test", "opreturn", std::nullopt},
      {"unknown", bsv::TxOutput{1, unknown}, "test", "unknown", std::nullopt},
  };
  for (const Case& c : cases) {
    OutputScriptInfo info = AddressExtractionUtil::extractOutputInfo(c.output, c.network);
    EXPECT_EQ(info.scriptType, c.type) << c.name;
    EXPECT_EQ(info.address, c.address) << c.name;
  }
  OutputScriptInfo multisig = AddressExtractionUtil::extractOutputInfo(queryMultisigOutput(1, 2, 10), "test");
  ASSERT_TRUE(multisig.metadata.has_value());
  // Both keys are handed on in the metadata, since there is no address by which a wallet could
  // recognise its share.
  EXPECT_EQ((*multisig.metadata)["publicKeys"].size(), 2u);
}

TEST_F(WalletQueryTest, TimeLockOutputsNameTheirOwner) {
  // Forty hex digits are 20 bytes, the size of a public key hash. The classifier has to read both
  // the owner and the height back out of the script.
  wallet::HodlockerLock lock(std::string(40, '1'), 800'000);
  OutputScriptInfo info = AddressExtractionUtil::extractOutputInfo(bsv::TxOutput{1, lock.lockingScript()}, "test");
  EXPECT_EQ(info.scriptType, "hodlocker");
  EXPECT_EQ(info.address, lock.ownerAddress(bsv::Network::testnet));
  ASSERT_TRUE(info.metadata.has_value());
  EXPECT_EQ((*info.metadata)["lockHeight"].asInt(), 800'000);
}

TEST(TxOutputDerived, DetailsReadAsWholeNumbers) {
  struct Case {
    const char* name;
    std::string type;
    Value details;
    std::optional<std::pair<std::int64_t, std::int64_t>> multisig;
    std::optional<std::int64_t> lockHeight;
    bool opReturn;
  };
  // Numbers may be stored as numbers or as text, and "P2MS" reads like "p2ms". One unreadable
  // number voids the pair: a threshold of "x" gives no multisig at all instead of a half-filled
  // one.
  const Case cases[] = {
      {"multisig numbers", "p2ms", Value::map({{"threshold", Value(1)}, {"totalKeys", Value(2)}}),
       std::make_pair(std::int64_t{1}, std::int64_t{2}), std::nullopt, false},
      {"multisig texts", "P2MS", Value::map({{"threshold", Value("2")}, {"totalKeys", Value("3")}}),
       std::make_pair(std::int64_t{2}, std::int64_t{3}), std::nullopt, false},
      {"multisig unreadable", "p2ms", Value::map({{"threshold", Value("x")}, {"totalKeys", Value(3)}}), std::nullopt,
       std::nullopt, false},
      {"time lock", "hodlocker", Value::map({{"lockHeight", Value(800000)}}), std::nullopt, 800000, false},
      {"data", "opreturn", Value(), std::nullopt, std::nullopt, true},
      {"data, other spelling", "OP_RETURN", Value(), std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    // A null value in the table stands for an output without details, so it is passed as an absent
    // optional.
    TxOutput output{0, BigInt(), std::nullopt, false, c.type,
                    c.details.isNull() ? std::nullopt : std::optional<Value>(c.details)};
    EXPECT_EQ(output.multisig(), c.multisig) << c.name;
    EXPECT_EQ(output.lockHeight(), c.lockHeight) << c.name;
    EXPECT_EQ(output.isOpReturn(), c.opReturn) << c.name;
  }
}

class TransactionDetailTest : public WalletQueryTest {
 protected:
  // A stored transaction of `walletId` with its raw form.
  void stored(const std::string& walletId, const bsv::Transaction& transaction, const std::string& net,
              const std::string& totalInput, const std::string& totalOutput) {
    // The id is computed from the transaction itself, so the row matches its raw form and a later
    // transaction that spends it can find it by that id.
    auto row = tx(walletId, transaction.txid(), 1, net);
    row.rawHex = transaction.toHex();
    row.totalInput = totalInput;
    row.totalOutput = totalOutput;
    put(row);
  }
};

TEST_F(TransactionDetailTest, InputsOutputsAndTotals) {
  wallet("payer", "Payer", 1);
  wallet("payee", "Payee", 2);
  // Key 1 belongs to the payer and key 2 to the payee. Key 9 belongs to neither, so the multisig
  // output below is partly the payee's and not at all the payer's.
  ownAddress("payer", queryTestAddress(1));
  ownAddress("payee", queryTestAddress(2));
  // The payer's funding: output 0 pays the payer.
  bsv::Transaction funding = queryTransaction({}, {queryP2pkhOutput(1, 5000)});
  stored("payer", funding, "5000", "0", "5000");
  const std::string missing(64, 'e');
  // Input 0 spends the stored funding; input 1 a transaction never stored;
  // input 2 is named by an input row, which wins.
  bsv::Transaction transfer =
      queryTransaction({{funding.txid(), 0}, {missing, 3}, {funding.txid(), 0}},
                       {queryP2pkhOutput(2, 3000), queryP2pkhOutput(1, 1900), queryMultisigOutput(9, 2, 50),
                        queryDataOutput()});
  // The totals are the stored ones: 3000 + 1900 + 50 + 0 = 4950 out of 5000, which leaves a fee of
  // 50, and the payer's net is 1900 - 5000 = -3100.
  stored("payer", transfer, "-3100", "5000", "4950");
  stored("payee", transfer, "3000", "0", "4950");
  // Input 2 spends the same output as input 0, so 4321 instead of 5000 can only come from this
  // row.
  inputRow("payer", transfer.txid(), 2, "4321", "rowAddress");

  ConsoleCapture console;
  std::optional<TransactionDetailInfo> sent = run(service.getTransactionDetail(transfer.txid(), "payer"));
  ASSERT_TRUE(sent.has_value());
  EXPECT_TRUE(sent->isOutgoing);
  ASSERT_EQ(sent->inputs.size(), 3u);
  EXPECT_EQ(sent->inputs[0].sats, std::optional<BigInt>(BigInt(5000)));
  EXPECT_EQ(sent->inputs[0].address, std::optional<std::string>(queryTestAddress(1)));
  // An input whose source is not stored keeps its previous txid and index, but its value and
  // address are absent rather than zero or empty.
  EXPECT_EQ(sent->inputs[1].prevTxid, missing);
  EXPECT_EQ(sent->inputs[1].prevVout, 3);
  EXPECT_FALSE(sent->inputs[1].sats.has_value());
  EXPECT_FALSE(sent->inputs[1].address.has_value());
  EXPECT_EQ(sent->inputs[2].sats, std::optional<BigInt>(BigInt(4321)));
  EXPECT_EQ(sent->inputs[2].address, std::optional<std::string>("rowAddress"));

  ASSERT_EQ(sent->outputs.size(), 4u);
  EXPECT_FALSE(sent->outputs[0].isOwn);
  EXPECT_TRUE(sent->outputs[1].isOwn);
  EXPECT_EQ(sent->outputs[2].scriptType, "p2ms");
  EXPECT_FALSE(sent->outputs[2].isOwn) << "neither multisig key is the payer's";
  EXPECT_TRUE(sent->outputs[3].isOpReturn());
  EXPECT_EQ(sent->fee, BigInt(50));
  EXPECT_FALSE(sent->isToSelf());

  // The same transaction from the payee's side. It has its own row with an input total of 0, so
  // the fee reads as 0 and not as 0 - 4950, and the own outputs are worked out from the payee's
  // addresses.
  std::optional<TransactionDetailInfo> received = run(service.getTransactionDetail(transfer.txid(), "payee"));
  ASSERT_TRUE(received.has_value());
  EXPECT_TRUE(received->isIncoming);
  EXPECT_TRUE(received->outputs[0].isOwn);
  EXPECT_TRUE(received->outputs[2].isOwn) << "one multisig key is the payee's";
  EXPECT_FALSE(received->outputs[2].address.has_value());
  EXPECT_EQ(received->fee, BigInt()) << "inputs unknown to the payee: no fee";

  // The detail belongs to a wallet: without a row of its own it gets nothing, even if other
  // wallets hold the same txid.
  EXPECT_FALSE(run(service.getTransactionDetail(transfer.txid(), "nobody")).has_value());
}

TEST_F(TransactionDetailTest, ToSelfAndChainPlace) {
  wallet("w", "W", 1);
  ownAddress("w", queryTestAddress(1));
  header(200, 1'700'000'000);
  // A later header moves the tip past the transaction's block: 205 - 200 + 1 = 6 confirmations.
  header(205, 1'700'003'000);
  bsv::Transaction own = queryTransaction({{std::string(64, 'a'), 0}}, {queryP2pkhOutput(1, 900)});
  auto row = tx("w", own.txid(), 1, "-100");
  row.rawHex = own.toHex();
  row.totalInput = "1000";
  row.totalOutput = "900";
  row.blockHeight = 200;
  // A note of blanks is empty once trimmed and is then reported as no note.
  row.notes = " ";
  put(row);
  std::optional<TransactionDetailInfo> detail = run(service.getTransactionDetail(own.txid(), "w"));
  ASSERT_TRUE(detail.has_value());
  EXPECT_TRUE(detail->isToSelf());
  EXPECT_EQ(detail->confirmations, 6);
  EXPECT_EQ(detail->tipHeight, std::optional<std::int64_t>(205));
  EXPECT_EQ(detail->blockTime, DateTime::fromMillisecondsSinceEpoch(1'700'000'000'000, true).toLocal());
  EXPECT_EQ(detail->time, *detail->blockTime);
  EXPECT_FALSE(detail->note.has_value());

  // With no outputs the claim that they all belong to the wallet would hold trivially, so an empty
  // list has to be ruled out on its own.
  bsv::Transaction empty = queryTransaction({{std::string(64, 'b'), 0}}, {});
  auto bare = tx("w", empty.txid(), 2, "-100");
  bare.rawHex = empty.toHex();
  put(bare);
  std::optional<TransactionDetailInfo> none = run(service.getTransactionDetail(empty.txid(), "w"));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->isToSelf()) << "no outputs";
}

// The raw form "zz" is not hex. The detail read must fail on it and not return a partly filled
// result, unlike a row that simply has no raw form.
TEST_F(TransactionDetailTest, UnparsableStoredValuesFailTheQuery) {
  wallet("w", "W", 1);
  auto row = tx("w", "broken", 1);
  row.rawHex = "zz";
  put(row);
  EXPECT_ANY_THROW(run(service.getTransactionDetail("broken", "w")));
}

}  // namespace
}  // namespace qm::app
