/*
 * Starts a wallet library again over the folder a kill left behind, lets it catch up and shut
 * down, then looks in that folder for anything that contradicts what was acknowledged.
 * CrashChecker::run opens the database, reads the journal into one index and lists the wallets;
 * the checks then share these to test the acknowledged lines, the channels, the payments, the
 * balances, the keys and the match with a read model replayed from the journal. Each finding is a
 * text added to the shared result, so a fault does not stop the later checks; an exception does,
 * and becomes a fault itself.
 */
#include "testing/crash/crash_check.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/bitcoin/transaction.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "platform/host/sealed_file_secure_storage.h"
#include "platform/log/errors.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "runtime/event.h"
#include "runtime/event_registry.h"
#include "runtime/event_store.h"
#include "runtime/journal_records.h"
#include "testing/crash/crash_channels.h"
#include "testing/crash/crash_workload.h"
#include "testing/crash/read_model_rebuild.h"
#include "wallet/actors/event_type_registry.h"
#include "wallet/core/wallet_events.h"
#include "wallet/model/hodlocker.h"
#include "wallet/model/wallet_balances.h"
#include "wallet/model/wallet_state.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/db_wallet_storage.h"
#include "wallet/storage/vaduzored_schemas.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::testing::crash {

namespace {

// The journal as the checks read it.
struct CrashJournal {
  std::vector<runtime::SequencedEvent> events;
  std::set<std::string> created;  // wallets with a creation event
  std::map<std::string, wallet::WalletType> createdAs;  // and the kind it made
  std::set<std::string> deleted;  // wallets with a deletion event
  // Per aggregate id, the texts of its events.
  std::map<std::string, std::string> textsOf;
  // The texts of all events in one string, for the invoice check, which looks for an invoice in
  // the whole journal and not under one aggregate.
  std::string allTexts;

  // The order of events plays no part: an id with a deletion event counts as deleted even if a
  // creation follows it.
  bool walletLive(const std::string& walletId) const { return created.count(walletId) && !deleted.count(walletId); }
};

CrashJournal crashIndexJournal(std::vector<runtime::SequencedEvent> events) {
  CrashJournal journal;
  for (const auto& [event, position] : events) {
    // Stays empty for an event that belongs to no aggregate, so the texts of such events gather
    // under the empty id.
    std::string aggregateId;
    if (auto* aggregate = dynamic_cast<const runtime::AggregateEvent*>(event.get())) aggregateId = aggregate->aggregateId();
    // The newline ends each text, so that an id cannot be found by accident across the seam
    // between two events.
    const std::string text = event->typeName() + " " + jsonEncode(Value(event->toMap())) + "\n";
    if (auto* created = dynamic_cast<const wallet::WalletCreatedEvent*>(event.get())) {
      journal.created.insert(aggregateId);
      journal.createdAs[aggregateId] = created->walletType;
    }
    if (event->typeName() == "wallet.deleted") journal.deleted.insert(aggregateId);
    journal.textsOf[aggregateId] += text;
    journal.allTexts += text;
  }
  // Moved only now, because the loop above walks this same vector.
  journal.events = std::move(events);
  return journal;
}

// One check of one folder. It keeps references to the folder, the keys and the result, which must
// outlive it. run() fills the loop, the database, the storage, the journal index and the wallet
// list, in that order, and the other methods rely on them, so run() has to come first.
class CrashChecker {
 public:
  CrashChecker(const CrashFolder& folder, const CrashWalletKeys& keys, CrashCheckResult& result)
      : folder_(folder), keys_(keys), result_(result) {}

  void run(const std::vector<std::string>& acknowledged) {
    // This virtual clock starts one day after the restart's clock in checkCrashedFolder, so the
    // folder is read at a later time than it was written.
    loop_ = EventLoop::createVirtual(DateTime::utc(2024, 6, 3, 10, 0));
    db::Database::Options options;
    options.directory = folder_.data().string();
    options.name = folder_.databaseName;
    options.schemas = wallet::VadUzoredSchemas::allSchemas();
    database_ = db::Database::open(std::move(options));
    storage_ = std::make_shared<wallet::DbWalletStorage>(database_);
    auto registry = std::make_shared<runtime::EventRegistry>();
    wallet::registerEventTypes(*registry);
    auto store = std::make_shared<runtime::DbEventStore>(database_, registry);

    journal_ = crashIndexJournal(wait(readWholeJournal(store)));
    result_.journalEvents = static_cast<std::int64_t>(journal_.events.size());
    // The raw rows are counted apart from the events that were read, so a row the reader left out
    // shows up: 120 rows against 118 events reports 2 that cannot be read back.
    const std::int64_t rows = runtime::eventEnvelopes(*database_).rows().count();
    if (rows != result_.journalEvents) {
      fault(std::to_string(rows - result_.journalEvents) + " journal rows cannot be read back");
    }
    wallets_ = wait(storage_->listWallets());
    result_.wallets = static_cast<std::int64_t>(wallets_.size());

    for (const std::string& line : acknowledged) checkAcknowledged(line);
    for (std::string& channelFault : checkCrashChannels(*database_, journal_.events, acknowledged)) {
      fault(std::move(channelFault));
    }
    checkWholePayments();
    checkBalances();
    checkKeyMaterial();
    checkAgainstRebuild();
    wait(store->close());
  }

 private:
  // Drives the loop until the future is done, which lets the checks call the asynchronous storage
  // in plain order.
  template <class T>
  T wait(const Future<T>& f) {
    return loop_->runUntilComplete(f);
  }

  void fault(std::string text) { result_.faults.push_back(std::move(text)); }

  bool listed(const std::string& walletId) const {
    return std::find(wallets_.begin(), wallets_.end(), walletId) != wallets_.end();
  }

  // A plain substring search over the texts of one aggregate. It shows that an id was recorded in
  // some event of that wallet, not in which field or role.
  bool journalMentions(const std::string& aggregateId, const std::string& text) const {
    auto found = journal_.textsOf.find(aggregateId);
    return found != journal_.textsOf.end() && found->second.find(text) != std::string::npos;
  }

  std::optional<wallet::BitcoinTransaction> transaction(const std::string& walletId, const std::string& txid) {
    return wait(storage_->getTransaction(txid, walletId));
  }

  // Holds one report line against the journal and the read model. The first word picks the branch,
  // and each branch also tests the number of words, so a line with too few asks for nothing.
  // Channel lines match no branch here; checkCrashChannels reads those. An invoice line names its
  // wallet last, the others right after the kind, which is why the owner is picked by kind.
  void checkAcknowledged(const std::string& line) {
    const std::vector<std::string> w = crashWords(line);
    if (w.empty()) return;
    const std::string& kind = w[0];
    // What a later deletion took away is not the read model's to keep; the
    // comparison with the replay checks the deletion itself.
    const std::string owner = kind == "invoice" ? (w.size() == 3 ? w[2] : "") : (w.size() >= 2 ? w[1] : "");
    // Handled before the skip of deleted wallets below, which would otherwise drop the very lines
    // this branch has to verify.
    if (kind == "deleted" && w.size() == 2) {
      if (!journal_.deleted.count(w[1])) fault("acknowledged deletion of " + w[1] + " has no deletion event");
      if (listed(w[1])) fault("deleted wallet " + w[1] + " is still in the read model");
      return;
    }
    if (journal_.deleted.count(owner)) return;
    if ((kind == "wallet" && w.size() == 2) || (kind == "restored" && w.size() == 3)) {
      if (!journal_.created.count(w[1])) fault("acknowledged wallet " + w[1] + " has no creation event");
      if (!listed(w[1])) fault("acknowledged wallet " + w[1] + " is not in the read model");
      if (kind == "restored" && !journalMentions(w[1], w[2])) {
        fault("restored wallet " + w[1] + " has no event of the payment " + w[2] + " its import found");
      }
      if (kind == "restored" && !transaction(w[1], w[2])) {
        fault("restored wallet " + w[1] + " has no row of the payment " + w[2] + " its import found");
      }
    } else if ((kind == "received" || kind == "payment") && w.size() >= 3) {
      if (!journalMentions(w[1], w[2])) fault("acknowledged " + kind + " " + w[2] + " has no event of wallet " + w[1]);
      if (!transaction(w[1], w[2])) fault("acknowledged " + kind + " " + w[2] + " has no row in wallet " + w[1]);
    } else if (kind == "invoice" && w.size() == 3) {
      if (journal_.allTexts.find(w[1]) == std::string::npos) fault("acknowledged invoice " + w[1] + " has no event");
      if (!wait(storage_->getInvoice(w[1]))) fault("acknowledged invoice " + w[1] + " is not in the read model");
    } else if (kind == "cancelled" && w.size() == 3) {
      // Counts only coins that are still reserved by this payment. A coin that a later payment has
      // reserved since then names another holder and passes.
      auto held = database_->collection("BitcoinUtxoEntity")
                      .where("walletId_status", db::WhereClause::equalTo({w[1], "reserved"}))
                      .filter(db::Filter::equalTo("reservedByTxId", w[2]))
                      .count();
      if (held > 0) fault("cancelled payment " + w[2] + " still holds " + std::to_string(held) + " coins of " + w[1]);
    } else if (kind == "released" && w.size() == 3) {
      // Holds outlive plain releases; the whole-payment check below sees
      // the inputs still held unless the payment was cancelled.
      if (journalMentions(w[1], "Reservation " + w[2] + " released")) {
        fault("a plain release let inputs of the held payment " + w[2] + " of " + w[1] + " go");
      }
    } else if (kind == "locked" && w.size() == 4) {
      checkLock(w[1], w[2], std::stoll(w[3]));
    } else if (kind == "unlocked" && w.size() == 4) {
      if (!journalMentions(w[1], w[2])) fault("acknowledged unlock " + w[2] + " has no event of wallet " + w[1]);
      if (!transaction(w[1], w[2])) fault("acknowledged unlock " + w[2] + " has no row in wallet " + w[1]);
      // The last word names the coin as txid:vout, so "ab12:1" splits into the transaction "ab12"
      // and the output 1.
      const std::size_t colon = w[3].rfind(':');
      auto coin = wait(storage_->getUTXO(w[1], w[3].substr(0, colon), std::stoll(w[3].substr(colon + 1))));
      // Spent or reserved both pass, as long as the coin names this unlock. A coin that is free
      // again, or taken by another transaction, does not.
      const bool takenByIt = coin && ((coin->status == wallet::UTXOStatus::spent && coin->spentInTxId == w[2]) ||
                                      (coin->status == wallet::UTXOStatus::reserved && coin->reservedByTxId == w[2]));
      if (!takenByIt) {
        fault("time-locked coin " + w[3] + " of " + w[1] + " unlocked by " + w[2] + " reads " +
              (coin ? std::string(wallet::enumName(coin->status)) : std::string("no row")));
      }
    } else if (kind == "confirmed" && w.size() == 3) {
      auto row = transaction(w[1], w[2]);
      // Only the confirmed status will do: a row that exists but reads otherwise means the
      // acknowledged confirmation was lost.
      if (!row || row->status != wallet::TransactionStatus::confirmed) {
        fault("acknowledged confirmation of " + w[2] + " in wallet " + w[1] + " reads " +
              (row ? std::string(wallet::enumName(row->status)) : std::string("no row")));
      }
    }
  }

  // An acknowledged lock: its transaction is journaled and in the wallet, and
  // the read model holds its time-locked coin with the height it was locked
  // until.
  void checkLock(const std::string& walletId, const std::string& txid, std::int64_t lockHeight) {
    if (!journalMentions(walletId, txid)) fault("acknowledged lock " + txid + " has no event of wallet " + walletId);
    if (!transaction(walletId, txid)) fault("acknowledged lock " + txid + " has no row in wallet " + walletId);
    // Every output row of the lock, the coin spent by a later unlock too.
    auto rows = wallet::bitcoinUtxoEntitys(*database_);
    // Tells a lock that has no time-locked coin at all from one whose coin keeps the wrong height;
    // the two are reported separately.
    bool found = false;
    // The line names no output number, so all of the transaction's outputs in this wallet are
    // looked at, and those that are not time-locked are passed over.
    for (wallet::BitcoinUtxoEntity& row : rows.findAll(wallet::BitcoinUtxoEntity::walletIdTxidEqualTo(rows, walletId, txid))) {
      const wallet::BitcoinUtxo coin = row.toDomain();
      if (!wallet::HodlockerLock::isLockedCoin(coin)) continue;
      found = true;
      // A missing height, one that is not an integer and one with another value are the same
      // fault, since in each case the acknowledged height was not kept.
      const Value* height = coin.pluginMetadata->get("lockHeight");
      if (height == nullptr || !height->isInt() || height->asInt() != lockHeight) {
        fault("time-locked coin " + txid + ":" + std::to_string(coin.vout) + " of " + walletId +
              " does not keep its lock height " + std::to_string(lockHeight));
      }
    }
    if (!found) fault("acknowledged lock " + txid + " has no time-locked coin in wallet " + walletId);
  }

  // A payment is all there or not at all: a coin marked spent has its
  // spending transaction's row, and an outgoing transaction that did not
  // fail (and whose hold was not resolved) has every input of the wallet's
  // own spent by it or held for it.
  void checkWholePayments() {
    // Works wallet by wallet in three passes: index the coins and test each alone, collect the
    // payments whose holds were resolved, then follow the inputs of each outgoing transaction back
    // to the indexed coins.
    for (const std::string& walletId : wallets_) {
      std::map<std::string, db::Row> coins;
      auto walletCoins =
          database_->collection("BitcoinUtxoEntity").where("walletId", db::WhereClause::equalTo({walletId})).findAll();
      for (db::Row& coin : walletCoins) {
        // The same txid:vout form is built from the inputs further down, which is how an input
        // finds its coin.
        const std::string key = coin.text("txid") + ":" + std::to_string(coin.integer("vout"));
        if (coin.text("status") == "reserved") checkReservation(walletId, key, coin);
        if (coin.text("status") == "spent") {
          const db::DbValue& by = coin.get("spentInTxId");
          // A null and an empty spender are treated alike; either means that the coin left the
          // balance with no payment to show for it.
          if (by.isNull() || by.asText().empty()) {
            fault("coin " + key + " of " + walletId + " is spent by no transaction");
          } else if (!transaction(walletId, by.asText())) {
            fault("coin " + key + " of " + walletId + " is spent by " + by.asText() + ", which the wallet lacks");
          }
        }
        // Comes last in the loop, because the row is moved away and must not be read after this.
        coins.emplace(key, std::move(coin));
      }
      // Payments held and then cancelled, failed or reclaimed let their
      // inputs go.
      std::set<std::string> resolved;
      // Gives only the first part of the walletId_txid index, so it takes in all the deferred
      // payments of the wallet.
      for (const db::Row& payment : database_->collection("DeferredPaymentEntity")
                                        .where("walletId_txid", db::WhereClause::equalTo({walletId}))
                                        .findAll()) {
        const std::string state = payment.text("state");
        if (state == "failed" || state == "cancelled" || state == "reclaimed") resolved.insert(payment.text("txid"));
      }
      for (const wallet::BitcoinTransaction& tx : wait(storage_->getTransactionHistory(walletId))) {
        // Without its raw form a transaction has no inputs to follow, and one whose net amount is
        // zero or more is not an outgoing payment.
        if (tx.rawHex.empty() || tx.netAmount.sign() >= 0) continue;
        bsv::Transaction parsed;
        try {
          parsed = bsv::Transaction::parse(hexDecode(tx.rawHex));
        } catch (const std::exception&) {
          // A raw form that does not parse is a fault of that one transaction; the rest of the
          // history is still checked.
          fault("transaction " + tx.txid + " of " + walletId + " keeps a raw form that does not parse");
          continue;
        }
        for (const bsv::TxInput& input : parsed.inputs) {
          const std::string key = input.prevout.txidHex() + ":" + std::to_string(input.prevout.index);
          auto coin = coins.find(key);
          // An input that is not among this wallet's coins is not this wallet's to hold, so
          // nothing is asked of it.
          if (coin == coins.end()) continue;
          // Spent by it, or held for it until the network has it.
          const std::string status = coin->second.text("status");
          // The status decides which column names the holder. A coin that is neither reserved nor
          // spent also reads spentInTxId, but the next line rejects it by its status whatever that
          // column says.
          const db::DbValue& by = coin->second.get(status == "reserved" ? "reservedByTxId" : "spentInTxId");
          const bool taken = (status == "spent" || status == "reserved") && !by.isNull() && by.asText() == tx.txid;
          // If a payment has the inputs a:0 and b:1 and only a:0 is spent by it, this reports b:1.
          // A failed payment, or one whose hold was resolved, may leave its inputs free.
          if (!taken && tx.status != wallet::TransactionStatus::failed && !resolved.count(tx.txid)) {
            fault("payment " + tx.txid + " of " + walletId + " leaves its input " + key + " " +
                  coin->second.text("status"));
          }
        }
      }
    }
  }

  // A reserved coin is held by a reservation the journal recorded. One whose
  // holder never reached the journal as a transaction of the wallet (a
  // payment killed between reserving its coins and recording itself) must
  // expire, or its coins would stay out of reach for good.
  void checkReservation(const std::string& walletId, const std::string& key, const db::Row& coin) {
    const db::DbValue& by = coin.get("reservedByTxId");
    if (by.isNull() || by.asText().empty()) {
      fault("coin " + key + " of " + walletId + " is reserved by nothing");
      // With no holder named there is nothing to look up, so the two tests below would have no
      // meaning.
      return;
    }
    const std::string holder = by.asText();
    if (!journalMentions(walletId, holder)) {
      fault("coin " + key + " of " + walletId + " is reserved by " + holder + ", which the journal never names");
    }
    // A missing expiry is a fault only while the holder has no transaction row; a recorded payment
    // may hold its coins without a time limit.
    if (!transaction(walletId, holder) && coin.get("reservationExpiresAt").isNull()) {
      fault("coin " + key + " of " + walletId + " is reserved for good by " + holder +
            ", which never became a transaction of the wallet");
    }
  }

  // The balances stored on the wallet row equal the sums of its coins.
  void checkBalances() {
    auto rows = wallet::walletMetadataEntitys(*database_);
    for (const db::Row& raw : rows.rows().query().findAll()) {
      const wallet::WalletMetadataEntity row = rows.fromRow(raw);
      // The row of a deleted wallet can outlast its coins, so its stored balances are not
      // compared.
      if (row.isDeleted) continue;
      BigInt confirmed;
      BigInt unconfirmed;
      BigInt reserved;
      for (const wallet::BitcoinUtxo& coin : wait(storage_->getUTXOs(row.walletId))) {
        // Coins managed by a plugin, and those that fall in no bucket below, are left out of the
        // sums, because the stored balances are compared without them.
        if (wallet::WalletBalances::isPluginManaged(coin)) continue;
        const std::optional<wallet::BalanceBucket> bucket = wallet::balanceBucketOf(coin);
        if (!bucket) continue;
        switch (*bucket) {
          case wallet::BalanceBucket::confirmed: confirmed += coin.satoshis; break;
          case wallet::BalanceBucket::unconfirmed: unconfirmed += coin.satoshis; break;
          case wallet::BalanceBucket::reserved: reserved += coin.satoshis; break;
        }
      }
      const Value metadata = wallet::decodeWalletMetadataJson(row.metadataJson);
      // Confirmed and unconfirmed have columns of their own, while the reserved balance sits in
      // the metadata JSON. If it is missing there, or is not text, it counts as 0, which is right
      // only for a wallet with no reserved coins.
      const Value* storedReserved = metadata.isMap() ? metadata.get("reservedBalance") : nullptr;
      const std::string stored = row.confirmedBalance + "/" + row.unconfirmedBalance + "/" +
                                 (storedReserved && storedReserved->isText() ? storedReserved->asText() : "0");
      const std::string computed = confirmed.toString() + "/" + unconfirmed.toString() + "/" + reserved.toString();
      // Compared as text, all three at once: 5000/0/1200 stored against coins that sum to
      // 5000/0/1000 is one fault that shows both sides. The stored numbers must therefore be
      // written the way toString() writes them.
      if (stored != computed) {
        fault("wallet " + row.walletId + " stores balances " + stored + " (confirmed/unconfirmed/reserved); its coins sum to " +
              computed);
      }
    }
  }

  // Every journaled wallet has the key it was made from (its phrase, or the
  // extended key it was restored from); key material of a creation that
  // never reached the journal is allowed but is never a wallet.
  void checkKeyMaterial() {
    auto keys = wait(host::SealedFileSecureStorage::open(folder_.storeFile(), folder_.keyFile()));
    for (const auto& [walletId, madeFrom] : keys_) {
      // Has to come before the lookup below: at() throws for a wallet with no creation event, and
      // that would end the whole check. Keys of wallets that were never journaled, or were
      // deleted, are passed over here.
      if (!journal_.walletLive(walletId)) continue;
      // The kind recorded at creation decides which secret to expect; a wallet restored from an
      // extended key is not asked for a phrase.
      const bool restored = journal_.createdAs.at(walletId) == wallet::WalletType::xpriv;
      const char* what = restored ? "extended key" : "recovery phrase";
      auto key = wait(restored ? keys->getXPriv(walletId) : keys->getMnemonic(walletId));
      const std::string& expected = restored ? madeFrom.xpriv : madeFrom.phrase;
      if (!key) {
        fault("wallet " + walletId + " is journaled but its " + what + " is not in the secure store");
      } else if (!(*key == crypto::SecretBytes(crypto::textBytes(expected)))) {
        // The text names the wallet and the kind of key but not the key itself, so no key material
        // gets into the fault list.
        fault("wallet " + walletId + " keeps another " + what + " than it was made from");
      }
    }
    // The same question from the other side: a wallet the read model lists must have been created
    // in the journal and not deleted there.
    for (const std::string& walletId : wallets_) {
      if (!journal_.walletLive(walletId)) fault("wallet " + walletId + " is in the read model but not in the journal");
    }
  }

  void checkAgainstRebuild() {
    // The replay gets a database of its own inside the round's folder, with the same schemas, so
    // that the two read models can be compared collection by collection.
    const std::filesystem::path where = folder_.root / "rebuilt";
    std::filesystem::create_directories(where);
    db::Database::Options options;
    options.directory = where.string();
    options.name = "rebuilt";
    options.schemas = wallet::VadUzoredSchemas::allSchemas();
    std::shared_ptr<db::Database> rebuilt = db::Database::open(std::move(options));
    // Each projection's stop recorded where it got to; events journaled
    // after that (by work that ended after the projections stopped) are the
    // next start's to apply, so the replay stops there too.
    std::map<std::string, std::int64_t> reached;
    auto checkpoints = runtime::projectionCheckpoints(*database_);
    for (const db::Row& raw : checkpoints.rows().query().findAll()) {
      const runtime::ProjectionCheckpoint row = checkpoints.fromRow(raw);
      // With a checkpoint of 40 in a journal that runs to 43, for example, a replay to the end
      // would show the effects of 41 to 43 as differences, although the next start still applies
      // them.
      reached[row.projectionId] = row.lastProcessedSequence;
    }
    for (const std::string& failure : wait(rebuildReadModel(*database_, rebuilt, journal_.events, reached))) {
      fault("the replay failed to apply " + failure);
    }
    for (std::string& difference : compareReadModels(*database_, *rebuilt, projectedCollections())) {
      fault("the read model differs from the journal's replay in " + difference);
    }
    // Checked apart from the comparison above because these counts may rightly differ in one
    // direction. It reads the rebuilt database, so it has to run before the close.
    checkCoinTallyWrites(*rebuilt);
    rebuilt->close();
  }

  // A wallet's coin write count is a version number: a restart may write
  // more than the replay (a deleted wallet's coins applied again), never
  // fewer, or a reader could take changed coins for unchanged ones.
  void checkCoinTallyWrites(db::Database& rebuilt) {
    auto writesOf = [](db::Database& database) {
      std::map<std::string, std::int64_t> writes;
      // A database without this collection gives an empty map, and the loop below then finds
      // nothing to compare.
      if (!database.hasCollection("WalletCoinTally")) return writes;
      for (const db::Row& row : database.collection("WalletCoinTally").query().findAll()) {
        writes[row.text("walletId")] = row.integer("coinWrites");
      }
      return writes;
    };
    const std::map<std::string, std::int64_t> kept = writesOf(*database_);
    for (const auto& [walletId, replayed] : writesOf(rebuilt)) {
      auto found = kept.find(walletId);
      // With 10 writes in the replay, a kept count of 12 passes and 9 is a fault. A wallet that
      // has a count in only one of the two databases is not reported here.
      if (found != kept.end() && found->second < replayed) {
        fault("wallet " + walletId + " counts " + std::to_string(found->second) + " coin writes, the replay " +
              std::to_string(replayed));
      }
    }
  }

  const CrashFolder& folder_;
  const CrashWalletKeys& keys_;
  CrashCheckResult& result_;
  std::unique_ptr<EventLoop> loop_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<wallet::DbWalletStorage> storage_;
  CrashJournal journal_;
  std::vector<std::string> wallets_;
};

}  // namespace

// Gives both secrets for each wallet of the workload, since either may be the one it was made
// from; checkKeyMaterial picks by the journaled kind. The id, the phrase and the extended key of a
// wallet go by the same number n, so the three have to stay in step.
CrashWalletKeys crashMainWalletKeys() {
  CrashWalletKeys keys;
  for (std::size_t n = 0; n < crashWalletPhrases().size(); ++n) {
    keys[crashWalletId(n)] = CrashWalletKey{.phrase = crashWalletPhrases()[n], .xpriv = crashWalletXpriv(n)};
  }
  return keys;
}

// Restarts the library over the folder, then checks what it left. If the restart fails, that is
// the only fault given, since the checks would then read a folder whose projections had not caught
// up.
CrashCheckResult checkCrashedFolder(const CrashFolder& folder, const std::vector<std::string>& acknowledged,
                                    const CrashWalletKeys& keys) {
  CrashCheckResult result;
  // Drops the log lines of the restart and of the checks until this function returns; what matters
  // is in the faults.
  ScopedLogSink quiet(LogSink{.write = [](const std::string&) {}});
  try {
    // The restart: the projections catch up and the restart's own work
    // ends, then everything is written down by the shutdown.
    CrashHost host(folder, DateTime::utc(2024, 6, 2, 10, 0));
    host.settle();
    // Work set to run within the next five virtual seconds gets its turn here, and the settle
    // after it lets that work end before the shutdown.
    for (int i = 0; i < 5; ++i) host.advance(Duration::seconds(1));
    host.settle();
    // The shutdown records how far each projection got, which checkAgainstRebuild reads. The host
    // is gone at the end of this block, before CrashChecker opens the same database.
    host.shutdown();
  } catch (const std::exception& e) {
    result.faults.push_back(std::string("the wallet did not start again: ") + e.what());
    return result;
  }
  try {
    CrashChecker(folder, keys, result).run(acknowledged);
  } catch (const std::exception& e) {
    // The checker writes straight into result, so the faults found before the exception are kept
    // and this one is added after them.
    result.faults.push_back(std::string("the check itself failed: ") + e.what());
  }
  return result;
}

}  // namespace qm::testing::crash
