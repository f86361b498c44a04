/*
 * Tests the ledger replay of WalletRecovery against a scripted worker and real wallet and identity
 * databases. RecoveryRig's helpers write wallet, coin, transaction and ledger rows, replay() runs
 * the ledger over them, and recoveryScript answers the requests that reach the worker. The tests
 * then compare the returned report, the requests in order and the "[Recovery] " log lines. The
 * scripted worker writes no rows itself, so a test that needs the effect of an accepted payment or
 * import listens to the facade's events and writes the rows there.
 */
#include "app/services/wallet_recovery.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "app/models/payment_received.h"
#include "app/models/recovery_entry.h"
#include "app/services/coin_locks.h"
#include "app/services/coin_services_test_support.h"
#include "app/services/import_key_derivation.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/hd_keys.h"
#include "platform/bitcoin/transaction.h"
#include "platform/host/secure_storage.h"
#include "platform/value/base64.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "wallet/core/anchor_keys.h"
#include "wallet/storage/address_entity.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app {
namespace {

using qm::testing::FakeWalletReply;
using testing::coinAnswer;
using testing::CoinServicesRig;
using testing::coinText;

// The two phrases have to differ: tests use one against the other to tell which secret or which
// wallet a result came from.
const char* const kPhraseA =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const char* const kPhraseB = "legal winner thank year wave sausage worth useful legal winner thank yellow";
const char* const kIdentityKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Hex text used in two places that must agree: received() writes it into the ledger entry, and
// anchorKeyOf() decodes it to derive the key the payment is made to. With two different values no
// wallet's derived key would match the entry.
const char* const kContext = "a1b2c3d4";

// The fill must be a hex digit, because some of these ids are parsed back into 32-byte hashes.
// Since every digit is the same, a log or a failed comparison shows at once which id it is.
std::string recoveryTxid(char fill) { return std::string(64, fill); }

// Hex of the text's bytes, the form in which a stored payment keeps its package: "valid" becomes
// 76616c6964.
std::string recoveryHex(const std::string& text) {
  return hexEncode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

crypto::SecretBytes recoverySecret(std::string_view text) { return host::secretText(std::string(text)); }

// Master extended key of the phrase for the test network, with an empty pass phrase and the path
// "m". It is returned as plain text so that it can be stored as a wallet's "xpriv" secret and
// compared in expectations.
std::string xprivOf(const char* phrase) {
  return std::string(host::secretTextView(
      ImportKeyDerivation::xprivForMnemonic(recoverySecret(phrase), "test", crypto::SecretBytes(), "m")));
}

// The anchor public key of the context below the phrase's master key.
std::string anchorKeyOf(const char* phrase, const std::string& contextHex) {
  // Derives from the phrase directly instead of asking WalletRecovery, so an expected owner does
  // not rest on the code under test. The context decides the path, so another context gives
  // another key for the same phrase.
  const bsv::ExtendedPrivateKey root = bsv::ExtendedPrivateKey::fromString(xprivOf(phrase));
  return root.derivePath(wallet::AnchorKeys::path(hexDecode(contextHex))).privateKey().publicKey().toHex();
}

// A transaction spending the outpoints, with one output.
bsv::Transaction recoverySpenderTx(const std::vector<std::pair<std::string, int>>& spends, std::uint64_t sats) {
  // Nothing here is random or signed: the same outpoints and amount give the same txid each time.
  // The spend repair test needs this to name a transaction before its row is stored.
  bsv::Transaction tx;
  for (const auto& [txid, vout] : spends) {
    bsv::TxInput input;
    input.prevout.txid = bsv::hashFromDisplayHex(txid);
    input.prevout.index = static_cast<std::uint32_t>(vout);
    tx.inputs.push_back(std::move(input));
  }
  tx.outputs.push_back(bsv::TxOutput{sats, {}});
  return tx;
}

// How the fake worker answers; the script reads only values.
struct RecoveryWorker {
  // Packages are the text "<verdict>:<txid>", verdict "valid", "refuse" or
  // "silent".
  std::set<std::string> exportWithoutBeef = {};
  // Txids whose ImportTransaction is answered with success false and the error "unknown inputs".
  std::set<std::string> importRefused = {};
  // Sent back as it stands, however many derivations were recorded; the expected log text "next
  // payer key 3" comes from this default.
  std::int64_t payerKeysUsed = 3;
};

// Stands in for the worker: picks the answer by the request's "type" and copies the ids that tie
// an answer to its request. Fields read through *m.find(...) must be present in the request, since
// the pointer is dereferenced unchecked. An empty reply means that no event is sent at all.
FakeWalletReply recoveryScript(const ValueMap& m, const RecoveryWorker& worker) {
  const std::string type = coinText(m, "type");
  if (type == "ValidateBEEF") {
    // The package travels as text: received() stores "refuse:aaaa..." as hex, the request carries
    // it as base64, and the part before the first colon becomes the verdict. The outcome of a
    // payment is therefore set by the test's own data, not by worker settings.
    const Bytes beef = base64Decode(coinText(m, "beefBytesBase64"));
    const std::string text(beef.begin(), beef.end());
    const std::string verdict = text.substr(0, text.find(':'));
    const std::string txid = text.substr(text.find(':') + 1);
    // No answer at all, which is different from a refusal: the caller has to run into its own
    // timeout.
    if (verdict == "silent") return {};
    return {{coinAnswer("BEEFValidationResult", {{"invoiceId", Value("")},
                                                 {"walletId", *m.find("walletId")},
                                                 {"valid", Value(verdict == "valid")},
                                                 {"txid", Value(txid)},
                                                 {"error", verdict == "valid" ? Value() : Value("bad proof")}})}};
  }
  // An export without a package still says success true; only the null beefBase64 and the error
  // text tell it apart. A caller that looks at success alone would go on to import nothing.
  if (type == "ExportTransaction") {
    const std::string txid = coinText(m, "txid");
    const bool beef = !worker.exportWithoutBeef.contains(txid);
    return {
        {coinAnswer("TransactionExported", {{"walletId", *m.find("walletId")},
                                            {"txid", Value(txid)},
                                            {"queryId", *m.find("queryId")},
                                            {"success", Value(true)},
                                            {"beefBase64", beef ? Value(base64Encode("package of " + txid)) : Value()},
                                            {"type42Derivations", Value::emptyList()},
                                            {"error", beef ? Value() : Value("no package kept")}})}};
  }
  if (type == "ImportTransaction") {
    const std::string txid = coinText(m, "transactionId");
    const bool ok = !worker.importRefused.contains(txid);
    return {{coinAnswer("TransactionImported", {{"walletId", *m.find("walletId")},
                                                {"transactionId", Value(txid)},
                                                {"success", Value(ok)},
                                                {"error", ok ? Value() : Value("unknown inputs")}})}};
  }
  // The answer's requestId is taken from the request's messageId here and for TransactionBeef,
  // whereas RecordType42Destinations has a requestId field of its own that is copied.
  if (type == "LockCoins") {
    return {{coinAnswer("CoinsLocked", {{"walletId", *m.find("walletId")},
                                        {"requestId", *m.find("messageId")},
                                        {"success", Value(true)},
                                        {"transactionId", Value(recoveryTxid('7'))},
                                        {"ownerAddress", Value("mzLockOwner")},
                                        {"lockHeight", *m.find("lockHeight")},
                                        {"sats", *m.find("sats")}})}};
  }
  // This hex is what the lock test later expects, decoded, in the import request, so the two texts
  // have to change together.
  if (type == "TransactionBeef") {
    return {{coinAnswer("TransactionBeefReady", {{"requestId", *m.find("messageId")},
                                                 {"txid", *m.find("txid")},
                                                 {"success", Value(true)},
                                                 {"beefHex", Value("0100beefcafe")}})}};
  }
  if (type == "RecordType42Destinations") {
    // The recorded count is the length of the list that was sent, so the "took back 1 payment(s)"
    // log line also shows how many derivations the replay put into its request.
    return {{coinAnswer("Type42DestinationsRecorded",
                        {{"walletId", *m.find("walletId")},
                         {"requestId", *m.find("requestId")},
                         {"success", Value(true)},
                         {"recorded", Value(static_cast<std::int64_t>(m.find("derivations")->asList().size()))},
                         {"payerKeysUsed", Value(worker.payerKeysUsed)}})}};
  }
  // Other request types stay unanswered, like a "silent" verdict.
  return {};
}

// A facade over the scripted worker, and a database service holding the
// wallet and identity databases of the rig's folder.
struct RecoveryRig {
  // The script captures a copy of the worker settings, so changes made to the caller's
  // RecoveryWorker after this point have no effect on the answers.
  explicit RecoveryRig(RecoveryWorker worker = {})
      : rig([worker](const ValueMap& m) { return recoveryScript(m, worker); }),
        databases(DbService::Options{[dir = rig.documents.path()] { return makeReadyFuture(dir); }}) {
    // Both databases must be open before a test writes rows, since walletDb() and identityDb()
    // dereference what the service returns.
    rig.run(databases.openWalletDB("test"));
    rig.run(databases.openIdentityDB(kIdentityKey));
    // FINE lets the finer recovery messages through as well, so the checks on log lines and on key
    // material cover them too.
    Logger::get("WalletRecovery").setLevel(Level::FINE);
    // Drops whatever the setup printed; the replay test expects the console to be empty
    // afterwards.
    rig.console.clear();
  }
  // The level belongs to a logger looked up by name and would otherwise carry over into later
  // tests. The databases are closed here, while the rig that runs the future and owns their folder
  // still exists.
  ~RecoveryRig() {
    Logger::get("WalletRecovery").setLevel(std::nullopt);
    rig.run(databases.closeAll());
  }

  db::Database& walletDb() { return *databases.walletDb(); }
  db::Database& identityDb() { return *databases.identityDb(); }

  // Fixed times within one hour, so rows get a known order and no test depends on the clock. The
  // minute should stay within 0 to 59.
  DateTime at(int minute) const { return DateTime::utc(2026, 3, 1, 12, minute); }

  // A wallet row and its secrets ("xpriv", "mnemonic", "wif" or none).
  void wallet(const std::string& id, const std::string& secret, const std::string& value, bool deleted = false) {
    wallet::WalletMetadataEntity row;
    row.walletId = id;
    row.name = id;
    row.walletType = "hd";
    row.network = "testnet";
    row.isDeleted = deleted;
    row.createdAt = at(0);
    row.lastAccessedAt = at(0);
    row.confirmedBalance = "0";
    row.unconfirmedBalance = "0";
    wallet::walletMetadataEntitys(walletDb()).put(row);
    // With an empty secret name the wallet has a row but nothing in the keychain.
    if (secret.empty()) return;
    // The secret is filed under the entry name that DeviceWalletSecrets builds from its kind and
    // the wallet id, so the replay can find it by wallet.
    const std::string entry = DeviceWalletSecrets::entryFor(secret, id);
    rig.run(rig.keychain.setString(entry, host::secretText(value)));
  }

  // Stores an output of the wallet. Giving spentIn makes the row "spent" from the start; without
  // it the row is "available". The key has the form "txid:vout", which spend() uses to look the
  // row up again.
  void coin(const std::string& walletId, const std::string& txid, int vout,
            std::optional<std::string> spentIn = std::nullopt) {
    wallet::BitcoinUtxoEntity row;
    row.walletId = walletId;
    row.txid = txid;
    row.vout = vout;
    row.utxoKey = txid + ":" + std::to_string(vout);
    row.satoshis = "1000";
    row.scriptPubKey = std::string(50, 'a');
    row.status = spentIn ? "spent" : "available";
    row.spentInTxId = std::move(spentIn);
    row.createdAt = at(vout);
    wallet::bitcoinUtxoEntitys(walletDb()).put(row);
  }

  // Marks the outpoint spent, as the worker's re-import would.
  void spend(const std::string& walletId, const std::string& outpoint, const std::string& by) {
    auto coins = wallet::bitcoinUtxoEntitys(walletDb());
    auto row = coins.findFirst(wallet::BitcoinUtxoEntity::utxoKeyWalletIdEqualTo(coins, outpoint, walletId));
    // Fails the test and returns before the row is dereferenced when no such coin was stored.
    // ASSERT macros need a function that returns void, which is why spend() reports nothing back.
    ASSERT_TRUE(row) << outpoint;
    row->status = "spent";
    row->spentInTxId = by;
    coins.put(*row);
  }

  // A transaction row of the wallet spending the outpoints; returns its txid.
  std::string spender(const std::string& walletId, std::vector<std::pair<std::string, int>> spends,
                      std::optional<std::int64_t> height, std::uint64_t sats) {
    const bsv::Transaction tx = recoverySpenderTx(spends, sats);
    wallet::BitcoinTransactionEntity row;
    row.walletId = walletId;
    row.txid = tx.txid();
    row.rawHex = tx.toHex();
    row.blockHeight = height;
    row.netAmount = "-1";
    row.totalInput = "0";
    row.totalOutput = "0";
    row.fee = "0";
    row.status = height ? "confirmed" : "pending";
    row.createdAt = at(1);
    wallet::bitcoinTransactionEntitys(walletDb()).put(row);
    // Remembers what the transaction spends, so that an event listener can later mark those coins
    // from the txid alone.
    spenders[row.txid] = std::move(spends);
    return row.txid;
  }
  // A row whose rawHex does not parse. The spend repair test stores one to show that the replay
  // passes over it without a request or a log line and still handles the other transactions.
  void unreadableTransaction(const std::string& walletId, const std::string& txid) {
    wallet::BitcoinTransactionEntity row;
    row.walletId = walletId;
    row.txid = txid;
    row.rawHex = "zz-not-a-transaction";
    row.netAmount = "-1";
    row.totalInput = "0";
    row.totalOutput = "0";
    row.fee = "0";
    row.status = "pending";
    row.createdAt = at(1);
    wallet::bitcoinTransactionEntitys(walletDb()).put(row);
  }

  // Lock entries name their owner by address, and this row is what links such an address to a
  // wallet.
  void address(const std::string& walletId, const std::string& address) {
    wallet::AddressEntity row;
    row.walletId = walletId;
    row.address = address;
    row.scriptType = "p2pkh";
    row.purpose = "receive";
    row.balance = "0";
    row.createdAt = at(0);
    wallet::addressEntitys(walletDb()).put(row);
  }

  // Takes the JSON as raw text and checks nothing, so tests can also store entries that the replay
  // cannot read.
  void entry(const std::string& key, const std::string& kind, std::string json, int minute) {
    RecoveryEntry row;
    row.key = key;
    row.kind = kind;
    row.json = std::move(json);
    row.createdAt = at(minute);
    recoveryEntrys(identityDb()).put(row);
  }

  // A received entry paid to the anchor key of `phrase` (none: a key of no
  // wallet), and its stored payment with the package "<verdict>:<txid>".
  void received(const std::string& paymentId, const std::optional<std::string>& txid, const char* phrase,
                const std::string& verdict, int minute, bool withContext = true, bool storePayment = true) {
    // The entry and the stored payment share only the payment id and the txid. The entry names the
    // anchor key that decides the owner, while the package to validate lies in the payment row, so
    // a replay needs both.
    ValueMapBuilder derivation;
    derivation.set("anchorPublicKey", phrase != nullptr ? anchorKeyOf(phrase, kContext) : "02" + std::string(64, '9'));
    if (withContext) derivation.set("anchorContext", kContext);
    derivation.set("senderPublicKey", "03" + std::string(64, '5')).set("invoiceNumber", "2-3241645161d8-a b");
    ValueMapBuilder body;
    body.set("v", 1).set("kind", "recv").set("paymentId", paymentId);
    // Without a txid the entry leaves the key out altogether, while the payment row and its
    // package fall back to the id made of 'f'.
    if (txid) body.set("txid", *txid);
    body.set("sats", 1400)
        .set("derivations", Value::list({std::move(derivation).buildValue()}))
        .set("via", "offline")
        .set("from", Value::map({{"peerId", Value("12D3KooWSender")}}));
    entry("recv:" + paymentId, "recv", jsonEncode(std::move(body).buildValue()), minute);
    // Leaves the ledger entry without its payment row, as in the "p-gone" case.
    if (!storePayment) return;
    // An empty verdict stores an empty package rather than the hex of ":<txid>", so "nothing
    // stored" can be told from a package that the worker refuses.
    PaymentReceived payment = PaymentReceived::fromOfflinePayment(
        1400, verdict.empty() ? "" : recoveryHex(verdict + ":" + txid.value_or(recoveryTxid('f'))), std::nullopt,
        paymentId, "12D3KooWSender", txid.value_or(recoveryTxid('f')), at(minute));
    paymentReceiveds(identityDb()).put(payment);
  }

  // An offline send whose derivation carries the full set of keys; the replay offers such
  // derivations to the wallets as payer keys.
  void offlineSend(const std::string& paymentId, int minute) {
    const Value derivation = Value::map({{"anchorPublicKey", Value("02" + std::string(64, '7'))},
                                         {"senderPublicKey", Value("03" + std::string(64, '5'))},
                                         {"invoiceNumber", Value("2-3241645161d8-x y")},
                                         {"address", Value("mzPayee")},
                                         {"derivationIndex", Value(4)}});
    entry("send:" + paymentId, "send",
          jsonEncode(Value::map({{"v", Value(1)},
                                 {"kind", Value("send")},
                                 {"paymentId", Value(paymentId)},
                                 {"via", Value("offline")},
                                 {"derivation", derivation}})),
          minute);
  }

  void lock(const std::string& txid, const std::optional<std::string>& network, const std::string& owner, int minute) {
    ValueMapBuilder body;
    body.set("v", 1).set("kind", "lock").set("txid", txid).set("sats", 5000).set("lockHeight", 900000);
    body.set("ownerAddress", owner);
    // With no network given, the key is absent from the JSON rather than null; the replay reads
    // such a lock as one of the test network.
    if (network) body.set("network", *network);
    body.set("beef", "0100beef");
    entry("lock:" + txid, "lock", jsonEncode(std::move(body).buildValue()), minute);
  }

  // Builds a new WalletRecovery each time, so a second replay can know about the first only
  // through the databases.
  RecoveryReport replay() {
    WalletRecovery recovery(rig.facade, rig.keychain, databases);
    return rig.run(recovery.replayLedger("test"));
  }

  // The requests of the replays: type and the keys that tell them apart.
  std::vector<std::string> requests() const {
    // Covers all messages received since the rig was built, across several replays, in order of
    // arrival. Types not listed below, such as LockCoins, are left out, so making a lock does not
    // disturb the comparison. Txids are cut to six characters.
    std::vector<std::string> out;
    for (const ValueMap& m : rig.fake.received()) {
      const std::string type = coinText(m, "type");
      if (type == "ValidateBEEF") out.push_back("validate " + coinText(m, "walletId"));
      if (type == "ExportTransaction") out.push_back("export " + coinText(m, "txid").substr(0, 6));
      if (type == "ImportTransaction") {
        out.push_back("import " + coinText(m, "walletId") + " " + coinText(m, "transactionId").substr(0, 6));
      }
      if (type == "RecordType42Destinations") out.push_back("payer keys " + coinText(m, "walletId"));
    }
    return out;
  }
  // Only the messages with the recovery prefix, so lines logged by the databases or the facade
  // cannot break an exact comparison.
  std::vector<std::string> recoveryLines() const {
    std::vector<std::string> out;
    for (const std::string& message : rig.logs.messages()) {
      if (message.starts_with("[Recovery] ")) out.push_back(message);
    }
    return out;
  }

  // Must be declared before databases: members are built in this order, and the constructor reads
  // rig.documents for the database folder. They are destroyed in reverse, so the service goes
  // before the folder's owner.
  CoinServicesRig rig;
  DbService databases;
  // Txid of each transaction stored by spender(), with the outpoints it spends.
  std::map<std::string, std::vector<std::pair<std::string, int>>> spenders;
};

// Cuts a txid to the same length as requests() does; the two have to match.
std::string shortTx(const std::string& txid) { return txid.substr(0, 6); }

// Checks the precedence of secrets: extended key, then phrase with an optional pass phrase, then
// WIF. An extended public key alone gives no import key.
TEST(WalletRecovery, ImportKeyTakesTheStrongestSecret) {
  const crypto::SecretBytes phraseKey =
      ImportKeyDerivation::xprivForMnemonic(recoverySecret(kPhraseA), "test", crypto::SecretBytes(), "m");
  const crypto::SecretBytes phraseWithPass =
      ImportKeyDerivation::xprivForMnemonic(recoverySecret(kPhraseA), "test", recoverySecret("TREZOR"), "m");
  // Made from the other phrase on purpose. Had it come from kPhraseA, the first case could not
  // tell whether the stored key or the phrase was used.
  const std::string storedXpriv = xprivOf(kPhraseB);
  struct Case {
    const char* name;
    DeviceWalletSecrets::Map secrets;
    std::optional<std::string> xpriv;
    std::optional<std::string> wif;
  };
  auto text = [](const crypto::SecretBytes& s) { return std::string(host::secretTextView(s)); };
  const Case cases[] = {
      {"a stored extended key wins over phrase and WIF",
       {{"mnemonic", recoverySecret(kPhraseA)}, {"xpriv", recoverySecret(storedXpriv)}, {"wif", recoverySecret("cW")}},
       storedXpriv,
       std::nullopt},
      {"a phrase gives its master key",
       {{"mnemonic", recoverySecret(kPhraseA)}, {"wif", recoverySecret("cW")}},
       text(phraseKey),
       std::nullopt},
      {"a phrase with its pass phrase",
       {{"mnemonic", recoverySecret(kPhraseA)}, {"passphrase", recoverySecret("TREZOR")}},
       text(phraseWithPass),
       std::nullopt},
      {"a WIF key alone",
       {{"wif", recoverySecret("cWifKey")}, {"xpub", recoverySecret("tpub")}},
       std::nullopt,
       "cWifKey"},
      {"no key", {{"xpub", recoverySecret("tpub")}}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<WalletImportKey> key = WalletRecovery::importKey(c.secrets, "test");
    // A case with neither key expected means that importKey returns no value at all, not a result
    // with both fields empty.
    if (!c.xpriv && !c.wif) {
      EXPECT_FALSE(key.has_value());
      continue;
    }
    ASSERT_TRUE(key.has_value());
    // Both fields are compared in each case, so a result that also carried the weaker WIF key next
    // to the extended key would fail.
    EXPECT_EQ(key->xpriv ? std::optional<std::string>(text(*key->xpriv)) : std::nullopt, c.xpriv);
    EXPECT_EQ(key->wif ? std::optional<std::string>(text(*key->wif)) : std::nullopt, c.wif);
  }
  // Without this difference the pass phrase case would pass even if the pass phrase were ignored.
  EXPECT_NE(text(phraseKey), text(phraseWithPass));
  // The "tprv" prefix shows that the key was encoded for the test network asked for.
  EXPECT_TRUE(text(phraseKey).starts_with("tprv"));
}

// Each case sets up rows, replays once and compares the report, the requests and the log lines.
// Counters not named in an expected report are zero, so a case also proves what must not be
// counted.
TEST(WalletRecovery, ReplayHandsEachLedgerItemToItsOwner) {
  const std::string paid = recoveryTxid('a');
  const std::string held = recoveryTxid('b');
  struct Case {
    const char* name;
    RecoveryWorker worker;
    std::function<void(RecoveryRig&)> setup;
    RecoveryReport report;
    // Compared as whole vectors: an extra request, a missing one or a changed order fails the
    // case. An empty list means that the worker was asked none of the listed types.
    std::vector<std::string> requests;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a WIF-only wallet owns no payment and gets no payer keys",
       {},
       [&](RecoveryRig& r) {
         // A WIF key has no keys below it, so no anchor key can be derived for a match. The
         // payment counts as not taken without a request, and the offline send finds no wallet to
         // go to.
         r.wallet("w-wif", "wif", "cWifOnly");
         r.received("p1", paid, kPhraseA, "valid", 1);
         r.offlineSend("s1", 2);
       },
       RecoveryReport{.paymentsNotTaken = 1},
       {},
       {}},
      {"a first derivation without anchor context is counted nowhere",
       {},
       [&](RecoveryRig& r) {
         r.wallet("w-a", "mnemonic", kPhraseA);
         // The payment is still made to a key of this wallet. Only the context is missing, and
         // without it the path to that key cannot be formed, so the owner cannot be worked out.
         r.received("p1", paid, kPhraseA, "valid", 1, /*withContext=*/false);
       },
       RecoveryReport{},
       {},
       {}},
      {"a payment the owner already holds asks nothing",
       {},
       [&](RecoveryRig& r) {
         r.wallet("w-a", "mnemonic", kPhraseA);
         // The coin is already spent and still counts as held: what matters is that the wallet has
         // a row for the payment's txid, not that the output can be spent. Asking again would gain
         // nothing.
         r.coin("w-a", paid, 0, held);
         r.received("p1", paid, kPhraseA, "valid", 1);
       },
       RecoveryReport{},
       {},
       {}},
      {"an empty stored package or a payment row that is gone is not taken",
       {},
       [&](RecoveryRig& r) {
         r.wallet("w-a", "mnemonic", kPhraseA);
         // One payment has a row with an empty package, the other has only its ledger entry. Both
         // have an owner, so both count as not taken, and neither reaches the worker.
         r.received("p-empty", paid, kPhraseA, "", 1);
         r.received("p-gone", held, kPhraseA, "valid", 2, true, /*storePayment=*/false);
       },
       RecoveryReport{.paymentsNotTaken = 2},
       {},
       {}},
      {"of two wallets of one anchor key the first in row order owns",
       {},
       [&](RecoveryRig& r) {
         // All three wallets share one master key. The deleted one is passed over although its row
         // comes first, and w-first is asked alone, so the payment is not handed to two wallets.
         // No coin row appears here, so the count of one rests on the worker's verdict.
         r.wallet("w-deleted", "mnemonic", kPhraseA, /*deleted=*/true);
         r.wallet("w-first", "xpriv", xprivOf(kPhraseA));
         r.wallet("w-second", "mnemonic", kPhraseA);
         r.received("p1", paid, kPhraseA, "valid", 1);
       },
       RecoveryReport{.paymentsRecovered = 1},
       {"validate w-first"},
       {}},
      {"a refusal and a silent wallet are not taken and logged",
       {},
       [&](RecoveryRig& r) {
         r.wallet("w-b", "mnemonic", kPhraseB);
         // The refusal comes first to show that it does not stop the replay: the silent payment
         // after it is still sent, and both are counted.
         r.received("p-refused", paid, kPhraseB, "refuse", 1);
         r.received("p-silent", held, kPhraseB, "silent", 2);
       },
       RecoveryReport{.paymentsNotTaken = 2},
       {"validate w-b", "validate w-b"},
       {"[Recovery] payment p-refused not taken: bad proof",
        "[Recovery] payment p-silent not taken: TimeoutException after 0:01:30.000000: Future not completed"}},
      {"payer keys go to every wallet with an extended key, without the address",
       {},
       [&](RecoveryRig& r) {
         r.wallet("w-a", "mnemonic", kPhraseA);
         r.wallet("w-wif", "wif", "cWifOnly");
         r.wallet("w-b", "xpriv", xprivOf(kPhraseB));
         r.offlineSend("s1", 1);
         // This send entry's derivation has an address but no keys, and it adds nothing: each of
         // the two wallets with an extended key records one derivation, so paymentsTakenBack is 1
         // + 1 = 2.
         r.entry("send:v1", "send", R"({"v":1,"kind":"send","via":"viruduz","derivation":{"address":"1x"}})", 2);
       },
       RecoveryReport{.paymentsTakenBack = 2},
       {"payer keys w-a", "payer keys w-b"},
       {"[Recovery] w-a took back 1 payment(s); next payer key 3",
        "[Recovery] w-b took back 1 payment(s); next payer key 3"}},
      {"locks of the network only; one without network is a test-network lock",
       {},
       [&](RecoveryRig& r) {
         r.wallet("w-a", "mnemonic", kPhraseA);
         r.wallet("w-gone", "mnemonic", kPhraseB, /*deleted=*/true);
         r.address("w-a", "mzOwner");
         r.address("w-gone", "mzGone");
         // Of the six locks, 1 and 5 are of other networks and count nowhere. Lock 2 has no
         // network and is imported. Locks 3 and 4 match the network, but their owner is unknown or
         // belongs to a deleted wallet, so both are not taken. Lock 6 already has its coin and is
         // left alone. That gives one recovered and two not taken.
         r.lock(recoveryTxid('1'), "main", "mzOwner", 1);
         r.lock(recoveryTxid('2'), std::nullopt, "mzOwner", 2);
         r.lock(recoveryTxid('3'), "testnet", "mzNobody", 3);
         r.lock(recoveryTxid('4'), "test", "mzGone", 4);
         r.lock(recoveryTxid('5'), "regtest", "mzOwner", 5);
         r.coin("w-a", recoveryTxid('6'), 0);
         r.lock(recoveryTxid('6'), "test", "mzOwner", 6);
       },
       RecoveryReport{.locksRecovered = 1, .locksNotTaken = 2},
       {"import w-a 222222"},
       {}},
      {"a refused lock import is not taken and logged",
       RecoveryWorker{.importRefused = {recoveryTxid('2')}},
       [&](RecoveryRig& r) {
         r.wallet("w-a", "mnemonic", kPhraseA);
         r.address("w-a", "mzOwner");
         r.lock(recoveryTxid('2'), "testnet", "mzOwner", 2);
       },
       RecoveryReport{.locksNotTaken = 1},
       {"import w-a 222222"},
       {"[Recovery] lock " + recoveryTxid('2') + " not taken: unknown inputs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, so no ledger entry, secret or request carries over from the case
    // before.
    RecoveryRig r(c.worker);
    c.setup(r);
    const RecoveryReport report = r.replay();
    EXPECT_EQ(report, c.report) << report.toString();
    EXPECT_EQ(r.requests(), c.requests);
    EXPECT_EQ(r.recoveryLines(), c.lines);
    // Recovery messages go to the log only; the user's console stays empty even when payments or
    // locks are not taken.
    EXPECT_TRUE(r.rig.console.lines().empty());
    // Key material reaches no log line.
    for (const std::string& line : r.rig.logs.lines()) {
      EXPECT_EQ(line.find("abandon"), std::string::npos) << line;
      EXPECT_EQ(line.find("tprv"), std::string::npos) << line;
      EXPECT_EQ(line.find("cWifOnly"), std::string::npos) << line;
    }
  }
}

// An unreadable entry is treated differently from a refused payment: it ends the replay with an
// error instead of being counted, so it cannot pass unnoticed as a report with lower numbers.
TEST(WalletRecovery, AnEntryThatDoesNotReadFailsTheWholeReplay) {
  struct Case {
    const char* name;
    std::function<void(RecoveryRig&)> setup;
    // Empty when only the fact of a failure is checked and not its text.
    std::string failure;
  };
  const Case cases[] = {
      {"an entry that is not a JSON object", [](RecoveryRig& r) { r.entry("recv:x", "recv", "[1,2]", 1); }, ""},
      {"received derivations that are not a list",
       [](RecoveryRig& r) { r.entry("recv:x", "recv", R"({"v":1,"derivations":{"a":"b"}})", 1); }, ""},
      {"a derivation that is not a map", [](RecoveryRig& r) { r.entry("recv:x", "recv", R"({"derivations":[7]})", 1); },
       ""},
      {"a lock without its owner address",
       [](RecoveryRig& r) { r.entry("lock:x", "lock", R"({"txid":"x","network":"test"})", 1); },
       "The lock entry has no \"ownerAddress\" text"},
      {"a stored extended key that does not read, without the key in the error",
       [](RecoveryRig& r) { r.wallet("w-bad", "xpriv", "tprvSECRETkeyTHATdoesNOTread"); }, ""},
      {"a lock without its txid",
       [](RecoveryRig& r) { r.entry("lock:x", "lock", R"({"ownerAddress":"mz","network":"test"})", 1); },
       "The lock entry has no \"txid\" text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryRig r;
    // A wallet with a readable key is present in each case, so the failure comes from the bad row
    // and not from a lack of wallets.
    r.wallet("w-a", "mnemonic", kPhraseA);
    c.setup(r);
    WalletRecovery recovery(r.rig.facade, r.rig.keychain, r.databases);
    const std::string failure = r.rig.failureOf(recovery.replayLedger("test"));
    EXPECT_NE(failure, "(no failure)");
    // The unreadable extended key contains this word as a marker, so an error text that quoted the
    // stored key would be caught here.
    EXPECT_EQ(failure.find("SECRET"), std::string::npos) << failure;
    if (!c.failure.empty()) {
      EXPECT_EQ(failure, c.failure);
    }
    // Nothing may have been asked of the worker by the time the replay fails.
    EXPECT_TRUE(r.requests().empty());
  }
  // Without open databases the replay fails with the database service's text.
  RecoveryRig r;
  // The rig opened both databases, so they are closed again for this check. The rig's destructor
  // calls closeAll() a second time, which must therefore work on a closed service.
  r.rig.run(r.databases.closeAll());
  WalletRecovery recovery(r.rig.facade, r.rig.keychain, r.databases);
  EXPECT_EQ(r.rig.failureOf(recovery.replayLedger("test")),
            "Exception: Wallet Db database not initialized. Call openWalletDB() first.");
}

// Runs the whole path of a lock: CoinLocks makes it and records it in the identity database, then
// the replay reads that record back. No coin row for the lock is ever written to the wallet
// database, which is the state after a restore, so the replay has to import it.
TEST(WalletRecovery, ALockMadeOnThisDeviceIsImportedAgainAfterARestore) {
  RecoveryRig r;
  r.wallet("w-a", "mnemonic", kPhraseA);
  // Must equal the ownerAddress in the worker's CoinsLocked answer, or the replay would find no
  // wallet for the lock.
  r.address("w-a", "mzLockOwner");
  CoinLocks locks(r.rig.facade, r.databases.identityDb());
  EXPECT_TRUE(r.rig.run(locks.lock("w-a", 900000, 5000))->success);
  EXPECT_EQ(r.replay(), RecoveryReport{.locksRecovered = 1});
  const ValueMap import = r.rig.receivedOf("ImportTransaction").at(0);
  EXPECT_EQ(coinText(import, "walletId"), "w-a");
  EXPECT_EQ(coinText(import, "transactionId"), recoveryTxid('7'));
  // The bytes come from the TransactionBeef answer, which shows that the package was kept in the
  // ledger when the lock was made and not fetched anew.
  EXPECT_EQ(import.find("beef")->asBytes(), hexDecode("0100beefcafe"));
  EXPECT_TRUE(import.find("type42Derivations")->asList().empty());
}

TEST(WalletRecovery, AHeldPaymentIsAskedNothingOnTheSecondReplay) {
  const std::string paid = recoveryTxid('a');
  RecoveryRig r;
  r.wallet("w-a", "mnemonic", kPhraseA);
  r.received("p1", paid, kPhraseA, "valid", 1);
  // The worker keeps what it accepted: its coin row appears.
  auto kept = r.rig.facade->eventStream().listen([&](const worker::WalletMessagePtr& m) {
    // The cast gives null for other events, and only a valid verdict stores the coin. The second
    // replay finds that row and so has nothing to ask.
    auto verdict = std::dynamic_pointer_cast<const worker::BEEFValidationResultEvent>(m);
    if (verdict && verdict->valid) r.coin("w-a", *verdict->txid, 0);
  });
  EXPECT_EQ(r.replay(), RecoveryReport{.paymentsRecovered = 1});
  EXPECT_EQ(r.replay(), RecoveryReport{});
  // One request over both replays together, since requests() does not start again between them.
  EXPECT_EQ(r.requests(), std::vector<std::string>{"validate w-a"});
  const ValueMap validate = r.rig.receivedOf("ValidateBEEF").at(0);
  EXPECT_EQ(coinText(validate, "fromCounterparty"), "12D3KooWSender");
  // The two checks differ: invoiceId must be present with a null value, while memo must not be in
  // the message at all, for which find() returns a null pointer.
  EXPECT_TRUE(validate.find("invoiceId")->isNull());
  EXPECT_EQ(validate.find("memo"), nullptr);
  const ValueList& derivations = validate.find("type42Derivations")->asList();
  // Stops the test before derivations[0] is read from an empty list.
  ASSERT_EQ(derivations.size(), 1u);
  EXPECT_EQ(coinText(derivations[0].asMap(), "anchorContext"), kContext);
  EXPECT_EQ(coinText(derivations[0].asMap(), "anchorPublicKey"), anchorKeyOf(kPhraseA, kContext));
}

// After the payments, the replay looks for stored transactions that spend a recovered payment's
// outputs still marked available, then exports each and imports it again. Confirmed ones go by
// rising height and unconfirmed ones last. The rows are stored in another order, so the order of
// requests cannot come from the table.
TEST(WalletRecovery, SpendRepairReimportsConfirmedSpendsFirstAndCountsWhatBecameSpent) {
  const std::string paid = recoveryTxid('a');
  struct Case {
    const char* name;
    bool highExportEmpty;
  };
  const Case cases[] = {{"every export carries its package", false},
                        {"an export without a package is logged and the repair goes on", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The spenders' txids depend only on what they spend, so the worker can
    // be told about the empty export before the rows exist.
    RecoveryWorker worker;
    // Has to be given the same outpoint and amount as the spender() call below, where an assertion
    // checks that the txids agree.
    const std::string high = recoverySpenderTx({{paid, 1}}, 101).txid();
    if (c.highExportEmpty) worker.exportWithoutBeef.insert(high);
    RecoveryRig r(worker);
    r.wallet("w-a", "mnemonic", kPhraseA);
    r.received("p1", paid, kPhraseA, "valid", 1);
    const std::string unconfirmed = r.spender("w-a", {{paid, 0}}, std::nullopt, 100);
    ASSERT_EQ(r.spender("w-a", {{paid, 1}}, 900, 101), high);
    const std::string low = r.spender("w-a", {{paid, 2}}, 800, 102);
    // This one and the next have the lowest heights, so they would be exported first if they were
    // candidates. They are not: output 3 is already marked spent by another transaction, and the
    // next spends an output of a different payment.
    r.spender("w-a", {{paid, 3}}, 700, 104);
    r.spender("w-a", {{recoveryTxid('c'), 0}}, 600, 103);
    r.unreadableTransaction("w-a", recoveryTxid('d'));
    // The worker keeps the coins of the payment it accepts (one already
    // marked spent: neither a candidate's nor counted), and marks the
    // outputs spent by what it imports.
    RecoveryRig* rp = &r;
    // Writes the coins only once the payment is accepted, so the replay has to look for spends
    // after its validations; an earlier look would find no outputs to repair.
    auto marking = r.rig.facade->eventStream().listen([rp, paid](const worker::WalletMessagePtr& m) {
      if (auto verdict = std::dynamic_pointer_cast<const worker::BEEFValidationResultEvent>(m);
          verdict && verdict->valid) {
        for (int vout = 0; vout < 3; ++vout) rp->coin("w-a", paid, vout);
        rp->coin("w-a", paid, 3, recoveryTxid('e'));
        return;
      }
      auto imported = std::dynamic_pointer_cast<const worker::TransactionImportedEvent>(m);
      if (!imported || !imported->success) return;
      // A txid that spender() did not store gives an empty list here, and nothing is marked.
      for (const auto& [txid, vout] : rp->spenders[imported->transactionId]) {
        rp->spend("w-a", txid + ":" + std::to_string(vout), imported->transactionId);
      }
    });
    const RecoveryReport report = r.replay();
    // Outputs 0, 1 and 2 go from available to spent, which makes 3. When the export for output 1
    // has no package, that output stays available and the count is 2. Output 3 was spent
    // beforehand and is in neither number.
    EXPECT_EQ(report, (RecoveryReport{.paymentsRecovered = 1, .spendsRepaired = c.highExportEmpty ? 2 : 3}))
        << report.toString();
    std::vector<std::string> expected = {"validate w-a", "export " + shortTx(low), "import w-a " + shortTx(low),
                                         "export " + shortTx(high)};
    // Without a package there is no import for this transaction, yet the unconfirmed one after it
    // is still exported and imported.
    if (!c.highExportEmpty) expected.push_back("import w-a " + shortTx(high));
    expected.push_back("export " + shortTx(unconfirmed));
    expected.push_back("import w-a " + shortTx(unconfirmed));
    EXPECT_EQ(r.requests(), expected);
    EXPECT_EQ(r.recoveryLines(),
              c.highExportEmpty ? std::vector<std::string>{"[Recovery] could not export " + high + ": no package kept"}
                                : std::vector<std::string>{});
    // The first import is the one at height 800. Its bytes must be the worker's exported package,
    // decoded from base64 and otherwise unchanged.
    const ValueMap import = r.rig.receivedOf("ImportTransaction").at(0);
    const std::string package = "package of " + low;
    EXPECT_EQ(import.find("beef")->asBytes(), Bytes(package.begin(), package.end()));
    // The query id starts with the txid, so an export can be matched to its transaction; what
    // follows the dash is left open here.
    EXPECT_TRUE(coinText(r.rig.receivedOf("ExportTransaction").at(0), "queryId").starts_with(low + "-"));
  }
}

}  // namespace
}  // namespace qm::app
