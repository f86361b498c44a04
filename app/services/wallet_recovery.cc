/*
 * Replays an identity's stored ledger against the live wallets: database reads show what is
 * missing, and requests to the wallet service bring it back. Extended keys are read first, because
 * the owner of a received payment is found by deriving each wallet's anchor key and comparing it
 * with the one in the entry. Payments the wallet accepts feed the spend repair, which therefore
 * has to follow them; the offline payments made and the locks come last. Requests are awaited one
 * after another, and an answer is recognised by a predicate on an id it carries. The coroutines
 * share the services through one reference-counted state, and a single report collects the counts.
 */
#include "app/services/wallet_recovery.h"

#include <algorithm>
#include <exception>
#include <sstream>
#include <utility>

#include "app/models/db_service.h"
#include "app/models/payment_received.h"
#include "app/models/recovery_entry.h"
#include "app/models/worker_answer.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/import_key_derivation.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/key_messages.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/hd_keys.h"
#include "platform/bitcoin/transaction.h"
#include "platform/db/database.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/value/base64.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "wallet/core/anchor_keys.h"
#include "wallet/model/bip32.h"
#include "wallet/model/type42_derivation.h"
#include "wallet/storage/address_entity.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app {

using db::DbValue;

namespace {

// The longest wait handed to each kind of request. Requests run in turn, so waits add up: three
// payments whose validation gets no answer can hold the replay for 3 * 90 = 270 seconds.
constexpr Duration kRecoveryValidateWait = Duration::seconds(90);
constexpr Duration kRecoveryExportWait = Duration::seconds(30);
constexpr Duration kRecoveryImportWait = Duration::seconds(60);
constexpr Duration kRecoveryRecordWait = Duration::seconds(90);
// Where an unconfirmed transaction sorts among the spend-repair candidates:
// after every confirmed one.
constexpr std::int64_t kRecoveryUnconfirmedHeight = std::int64_t{1} << 30;

Logger& recoveryLog() { return Logger::get("WalletRecovery"); }

// The entries of a kind, oldest first (ties in row order).
std::vector<RecoveryEntry> recoveryEntriesOldestFirst(db::Database& identityDb, const std::string& kind) {
  auto entries = recoveryEntrys(identityDb);
  std::vector<RecoveryEntry> out = entries.findAll(RecoveryEntry::kindEqualTo(entries, kind));
  std::stable_sort(out.begin(), out.end(),
                   [](const RecoveryEntry& a, const RecoveryEntry& b) { return a.createdAt < b.createdAt; });
  return out;
}

// The entry's JSON; TypeError (through Value) when it is not an object.
ValueMap recoveryEntryBody(const RecoveryEntry& entry) { return jsonDecode(entry.json).asMap(); }

// Gives nothing both for an absent key and for a value that is not a text, so callers treat the
// two alike. The text is returned as a copy and does not depend on the map's lifetime.
std::optional<std::string> recoveryText(const ValueMap& map, std::string_view key) {
  const Value* v = map.find(key);
  if (v == nullptr || !v->isText()) return std::nullopt;
  return v->asText();
}

// A required text of a lock entry; TypeError naming the key otherwise.
std::string recoveryRequiredText(const ValueMap& map, std::string_view key) {
  std::optional<std::string> text = recoveryText(map, key);
  if (!text) throw TypeError("The lock entry has no \"" + std::string(key) + "\" text");
  return *text;
}

// The members of a map whose values are texts, in order.
worker::TextMap recoveryTextMembers(const ValueMap& map, std::string_view without = {}) {
  // Members with other value types are dropped without an error. With the default `without`, a
  // text member is left out only if its key is empty.
  worker::TextMap out;
  for (const auto& [key, value] : map) {
    if (value.isText() && key != without) out.emplace_back(key, value.asText());
  }
  return out;
}

// The reverse of recoveryTextMembers, for code that looks members up by key or takes a Value.
ValueMap recoveryMapOf(const worker::TextMap& members) {
  ValueMapBuilder out;
  for (const auto& [key, value] : members) out.set(key, Value(value));
  return std::move(out).build();
}

// "mainnet", "regtest" or "testnet" (anything else, none included).
std::string recoveryNetworkKind(std::optional<std::string_view> name) {
  if (bsv::NetworkName::isMainnet(name)) return "mainnet";
  if (bsv::NetworkName::isRegtest(name)) return "regtest";
  return "testnet";
}

// The loop's time in microseconds, used as the tail of request ids so that a later request about
// the same transaction or wallet gets a different id.
std::string recoveryMicros() { return std::to_string(loopNow().microsecondsSinceEpoch()); }

// The outpoints ("txid:vout") of the wallet's coins of `txids` that no
// transaction is recorded to spend.
std::set<std::string> recoveryUnspentOutpoints(db::Database& walletDb, const std::string& walletId,
                                               const std::set<std::string>& txids) {
  // Each transaction is looked up on its own, and a coin whose spending id is present but empty
  // counts as unspent. The texts have the form "txid:vout", for example "ab12:0" and "ab12:1" for
  // two outputs of one transaction; repairSpends builds the same form from transaction inputs, so
  // the two must stay alike.
  auto coins = wallet::bitcoinUtxoEntitys(walletDb);
  std::set<std::string> out;
  for (const std::string& txid : txids) {
    for (const auto& coin : coins.findAll(wallet::BitcoinUtxoEntity::walletIdTxidEqualTo(coins, walletId, txid))) {
      if (coin.spentInTxId && !coin.spentInTxId->empty()) continue;
      out.insert(coin.txid + ":" + std::to_string(coin.vout));
    }
  }
  return out;
}

}  // namespace

// State that each coroutine keeps alive through its own shared_ptr, so a running replay does not
// depend on the WalletRecovery object. The two raw pointers are not owned.
struct WalletRecovery::Shared {
  std::shared_ptr<BitcoinWalletService> wallet;
  host::SecureStorage* secrets = nullptr;
  const DbService* databases = nullptr;
};

std::string RecoveryReport::toString() const {
  std::ostringstream out;
  out << "RecoveryReport(paymentsRecovered: " << paymentsRecovered << ", paymentsNotTaken: " << paymentsNotTaken
      << ", spendsRepaired: " << spendsRepaired << ", paymentsTakenBack: " << paymentsTakenBack
      << ", locksRecovered: " << locksRecovered << ", locksNotTaken: " << locksNotTaken << ")";
  return out.str();
}

WalletRecovery::WalletRecovery(std::shared_ptr<BitcoinWalletService> wallet, host::SecureStorage& secrets,
                               const DbService& databases)
    : shared_(std::make_shared<Shared>(Shared{std::move(wallet), &secrets, &databases})) {}

std::optional<WalletImportKey> WalletRecovery::importKey(const DeviceWalletSecrets::Map& secrets,
                                                         std::string_view network) {
  // A linear search that answers a pointer into `secrets`, valid only as long as that map is.
  auto find = [&secrets](std::string_view name) -> const crypto::SecretBytes* {
    for (const auto& [key, value] : secrets) {
      if (key == name) return &value;
    }
    return nullptr;
  };
  // The order of the checks is the precedence: a stored extended key wins over a phrase, and a
  // phrase over a WIF. A wallet storing both "xpriv" and "mnemonic" is thus never derived again
  // from its phrase.
  if (const crypto::SecretBytes* xpriv = find("xpriv")) return WalletImportKey{std::nullopt, *xpriv};
  if (const crypto::SecretBytes* phrase = find("mnemonic")) {
    const crypto::SecretBytes* passphrase = find("passphrase");
    // Must be declared before the call below, which binds a reference either to the stored
    // passphrase or to this empty one.
    const crypto::SecretBytes empty;
    return WalletImportKey{std::nullopt, ImportKeyDerivation::xprivForMnemonic(
                                             *phrase, network, passphrase != nullptr ? *passphrase : empty, "m")};
  }
  if (const crypto::SecretBytes* wif = find("wif")) return WalletImportKey{*wif, std::nullopt};
  return std::nullopt;
}

// Row order matters to replayLedger, where the first wallet with a matching anchor key becomes the
// owner. The result is a plain list of ids, so nothing of the query remains while callers await.
std::vector<std::string> WalletRecovery::liveWallets(db::Database& walletDb) {
  auto wallets = wallet::walletMetadataEntitys(walletDb);
  std::vector<std::string> out;
  for (const auto& row : wallets.findAll(wallets.query())) {
    if (!row.isDeleted) out.push_back(row.walletId);
  }
  return out;
}

// Lets a repeated replay pass over what an earlier one restored. A coin row is the test: a
// transaction recorded for the wallet without a coin row answers false.
bool WalletRecovery::holds(db::Database& walletDb, const std::string& walletId, const std::string& txid) {
  auto coins = wallet::bitcoinUtxoEntitys(walletDb);
  return coins.findFirst(wallet::BitcoinUtxoEntity::walletIdTxidEqualTo(coins, walletId, txid)).has_value();
}

Future<RecoveryReport> WalletRecovery::replayLedger(std::string network) {
  // After this copy the body no longer uses the object itself; the helpers it calls are static and
  // get the state as an argument.
  std::shared_ptr<Shared> shared = shared_;
  RecoveryReport report;

  // 1. The extended keys of the live wallets, in wallet-row order.
  std::vector<std::pair<std::string, bsv::ExtendedPrivateKey>> keys;
  {
    const std::vector<std::string> live = liveWallets(*shared->databases->walletDb());
    for (const std::string& walletId : live) {
      Future<DeviceWalletSecrets::Map> reading = DeviceWalletSecrets::read(*shared->secrets, walletId);
      const DeviceWalletSecrets::Map secrets = co_await reading;
      std::optional<WalletImportKey> key = importKey(secrets, network);
      // Wallets without an extended key are left out here, and so out of steps 2 to 4. Nothing
      // catches an exception from reading the secrets or the key, so it ends the replay before a
      // request has been sent.
      if (key && key->xpriv) keys.emplace_back(walletId, ImportKeyDerivation::readXpriv(*key->xpriv));
    }
  }

  // 2. Received payments, oldest first.
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> anchorKeys;
  // Derives the anchor public key of a wallet for a context once and remembers it, since many
  // entries may share a context. A failed derivation is remembered as well, as an empty optional,
  // and is not tried again.
  auto anchorKeyOf = [&anchorKeys](const std::string& walletId, const bsv::ExtendedPrivateKey& root,
                                   const std::string& context) -> std::optional<std::string> {
    const auto cacheKey = std::make_pair(walletId, context);
    if (auto it = anchorKeys.find(cacheKey); it != anchorKeys.end()) return it->second;
    std::optional<std::string> publicKey;
    try {
      const std::string path = wallet::AnchorKeys::path(hexDecode(context));
      publicKey = wallet::Bip32::derivePrivatePath(root, path).privateKey().publicKey().toHex();
    } catch (const std::exception&) {
      // A context no key can be derived for belongs to no wallet.
    }
    anchorKeys.emplace(cacheKey, publicKey);
    return publicKey;
  };
  // Keeps the wallets in the order of their first accepted payment; the map beside it would
  // iterate by wallet id instead.
  std::vector<std::string> repairOrder;
  std::map<std::string, std::set<std::string>> repairTxids;
  const std::vector<RecoveryEntry> received = recoveryEntriesOldestFirst(*shared->databases->identityDb(), "recv");
  for (const RecoveryEntry& entry : received) {
    const ValueMap body = recoveryEntryBody(entry);
    const Value* derivationsValue = body.find("derivations");
    if (derivationsValue == nullptr)
      throw TypeError("The received entry " + entry.key + " has no \"derivations\" list");
    std::vector<worker::TextMap> derivations;
    for (const Value& element : derivationsValue->asList()) derivations.push_back(recoveryTextMembers(element.asMap()));
    // An entry without derivations, or without an anchor context in the first one, is passed over
    // uncounted. The recovered and not-taken counts therefore need not add up to the number of
    // entries.
    if (derivations.empty()) continue;
    // The first derivation alone decides the owner; the full list still goes to the wallet with
    // the validation request.
    const ValueMap first = recoveryMapOf(derivations.front());
    const std::optional<std::string> context = recoveryText(first, "anchorContext");
    if (!context) continue;
    // A missing key becomes an empty text, which equals no derived key, so the entry ends up
    // without an owner and is counted as not taken.
    const std::string anchorPublicKey = recoveryText(first, "anchorPublicKey").value_or("");
    const std::string paymentId = recoveryText(body, "paymentId").value_or("");
    const std::optional<std::string> entryTxid = recoveryText(body, "txid");

    std::optional<std::string> owner;
    for (const auto& [walletId, root] : keys) {
      // An empty optional never equals a text, so a wallet whose derivation failed cannot match
      // here.
      if (anchorKeyOf(walletId, root, *context) == anchorPublicKey) {
        owner = walletId;
        break;
      }
    }
    if (!owner) {
      ++report.paymentsNotTaken;
      continue;
    }
    // An entry without a txid cannot be checked in advance and goes on to validation.
    if (entryTxid && holds(*shared->databases->walletDb(), *owner, *entryTxid)) continue;

    auto payments = paymentReceiveds(*shared->databases->identityDb());
    std::optional<PaymentReceived> stored = payments.findFirst(PaymentReceived::paymentIdEqualTo(payments, paymentId));
    // The ledger entry has the derivations but the package comes from the payment row, so without
    // that row or its bytes there is nothing to validate.
    if (!stored || stored->beefHex.empty()) {
      ++report.paymentsNotTaken;
      continue;
    }

    // The sender's "peerId" is preferred and "identityKey" is the fallback; with neither, the
    // request goes out without a counterparty.
    std::optional<std::string> fromCounterparty;
    if (const Value* from = body.find("from"); from != nullptr && from->isMap()) {
      fromCounterparty = recoveryText(from->asMap(), "peerId");
      if (!fromCounterparty) fromCounterparty = recoveryText(from->asMap(), "identityKey");
    }
    const std::string expectedTxid = entryTxid.value_or(stored->txid);
    const std::string walletId = *owner;
    // The verdict is set whenever no failure was caught, which is why the failure is checked
    // before the verdict is dereferenced.
    std::shared_ptr<const worker::BEEFValidationResultEvent> verdict;
    std::exception_ptr failure;
    // Decoding the stored hex happens inside the try, so an exception from it costs this one
    // payment and not the replay.
    try {
      worker::ValidateBEEFCommandKeys validate;
      validate.walletId = walletId;
      validate.beefBytesBase64 = base64Encode(hexDecode(stored->beefHex));
      validate.fromCounterparty = fromCounterparty;
      validate.type42Derivations = derivations;
      auto command = std::make_shared<const worker::ValidateBEEFCommand>(std::move(validate));
      Future<std::shared_ptr<const worker::BEEFValidationResultEvent>> validating =
          shared->wallet->request<worker::BEEFValidationResultEvent>(
              command,
              [expectedTxid, walletId](const worker::BEEFValidationResultEvent& e) {
                // An answer with a txid must name the expected transaction, even when it is for
                // the same wallet. An answer without one can be matched by wallet alone, which
                // relies on this replay having a single validation under way at a time.
                return e.txid ? *e.txid == expectedTxid : e.walletId == walletId;
              },
              kRecoveryValidateWait);
      verdict = co_await validating;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      recoveryLog().fine("[Recovery] payment " + paymentId + " not taken: " + errorText(failure));
      ++report.paymentsNotTaken;
      continue;
    }
    if (!verdict->valid) {
      recoveryLog().fine("[Recovery] payment " + paymentId + " not taken: " + verdict->error.value_or("null"));
      ++report.paymentsNotTaken;
      continue;
    }
    ++report.paymentsRecovered;
    // The id the wallet reports takes precedence over the expected one, because the repair looks
    // up coin rows by it.
    std::string txid = verdict->txid.value_or(expectedTxid);
    if (!repairTxids.contains(walletId)) repairOrder.push_back(walletId);
    repairTxids[walletId].insert(std::move(txid));
  }

  // 3. Spends made from the payments accepted again.
  for (const std::string& walletId : repairOrder) {
    // Runs after all payments have been tried, so a transaction that spends coins of two recovered
    // payments is handled once, with both already present.
    Future<std::int64_t> repairing = repairSpends(shared, walletId, repairTxids[walletId]);
    report.spendsRepaired += co_await repairing;
  }

  // 4. Payer keys of the offline payments made.
  std::vector<std::string> keptWallets;
  for (const auto& kept : keys) keptWallets.push_back(kept.first);
  Future<std::int64_t> restoring = restorePayerKeys(shared, std::move(keptWallets));
  report.paymentsTakenBack += co_await restoring;

  // 5. Locks.
  Future<RecoveryReport> locking = restoreLocks(shared, network, report);
  co_return co_await locking;
}

Future<std::int64_t> WalletRecovery::repairSpends(std::shared_ptr<Shared> shared, std::string walletId,
                                                  std::set<std::string> txids) {
  // The snapshot taken before the repair serves twice: to find the transactions that spend these
  // coins, and as the base for the count at the end. If it is empty there is nothing to repair.
  const std::set<std::string> before = recoveryUnspentOutpoints(*shared->databases->walletDb(), walletId, txids);
  if (before.empty()) co_return 0;

  struct Candidate {
    std::string txid;
    std::int64_t height = 0;
  };
  std::vector<Candidate> candidates;
  {
    std::shared_ptr<db::Database> walletDb = shared->databases->walletDb();
    auto transactions = wallet::bitcoinTransactionEntitys(*walletDb);
    for (const auto& row : transactions.findAll(transactions.where(wallet::BitcoinTransactionEntity::kIndexWalletId,
                                                                   db::WhereClause::equalTo({DbValue(walletId)})))) {
      // The recovered payments themselves are not candidates, and a row without raw bytes has no
      // inputs to compare.
      if (txids.contains(row.txid) || row.rawHex.empty()) continue;
      std::optional<bsv::Transaction> parsed;
      try {
        parsed = bsv::Transaction::fromHex(row.rawHex);
      } catch (const std::exception&) {
        continue;  // a row whose raw transaction does not read is passed over
      }
      const bool spends = std::any_of(parsed->inputs.begin(), parsed->inputs.end(), [&before](const bsv::TxInput& in) {
        return before.contains(in.prevout.txidHex() + ":" + std::to_string(in.prevout.index));
      });
      // One matching input is enough, and the row is added once however many match. With heights
      // 800100, none and 800050, the sort below gives 800050, 800100 and then the unconfirmed one,
      // which stands at 1073741824.
      if (spends) candidates.push_back({row.txid, row.blockHeight.value_or(kRecoveryUnconfirmedHeight)});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.height < b.height; });

  for (const Candidate& candidate : candidates) {
    const std::string txid = candidate.txid;
    std::exception_ptr failure;
    try {
      // The answer is matched by this id, not by the txid, so a late answer to an earlier export
      // of the same transaction is not taken for this one.
      const std::string queryId = txid + "-" + recoveryMicros();
      auto query = std::make_shared<const worker::ExportTransactionQuery>(
          worker::ExportTransactionKeys{walletId, txid, queryId});
      Future<std::shared_ptr<const worker::TransactionExportedEvent>> exporting =
          shared->wallet->request<worker::TransactionExportedEvent>(
              query, [queryId](const worker::TransactionExportedEvent& e) { return e.queryId == queryId; },
              kRecoveryExportWait);
      std::shared_ptr<const worker::TransactionExportedEvent> exported = co_await exporting;
      // The flag is true when the answer has no package or an empty one, the case in which the
      // else branch would have nothing to decode.
      if (std::optional<WorkerRefusal> notExported =
              refusalOf(*exported, nullWhenUnnamed({}, !exported->beefBase64 || exported->beefBase64->empty()))) {
        recoveryLog().fine("[Recovery] could not export " + txid + ": " + notExported->message());
      } else {
        worker::ImportTransactionKeys keys;
        keys.walletId = walletId;
        keys.transactionId = txid;
        keys.beef = base64Decode(*exported->beefBase64);
        // The derivations that came with the export are handed back with the import, next to the
        // package they belong to.
        keys.type42Derivations = exported->type42Derivations;
        auto command = std::make_shared<const worker::ImportTransactionCommand>(std::move(keys));
        Future<std::shared_ptr<const worker::TransactionImportedEvent>> importing =
            shared->wallet->request<worker::TransactionImportedEvent>(
                command, [txid](const worker::TransactionImportedEvent& e) { return e.transactionId == txid; },
                kRecoveryImportWait);
        std::shared_ptr<const worker::TransactionImportedEvent> imported = co_await importing;
        if (std::optional<WorkerRefusal> refused = refusalOf(*imported, nullWhenUnnamed())) {
          recoveryLog().fine("[Recovery] re-import of " + txid + " failed: " + refused->message());
        }
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // A failed candidate is logged and the loop goes on. It needs no count of its own, because the
    // result comes from the coin rows.
    if (failure) recoveryLog().fine("[Recovery] spend repair of " + txid + " failed: " + errorText(failure));
  }

  const std::set<std::string> after = recoveryUnspentOutpoints(*shared->databases->walletDb(), walletId, txids);
  std::int64_t repaired = 0;
  // Counts coins that were unspent before and no longer are: before {a:0, a:1, b:0} and after
  // {a:1} gives 2. Coins that appear only in the second snapshot are ignored.
  for (const std::string& outpoint : before) repaired += after.contains(outpoint) ? 0 : 1;
  co_return repaired;
}

Future<std::int64_t> WalletRecovery::restorePayerKeys(std::shared_ptr<Shared> shared,
                                                      std::vector<std::string> walletIds) {
  // Collected once and sent whole to each wallet, since the entries are not matched to a wallet
  // here; each wallet's answer tells how many it recorded.
  std::vector<worker::TextMap> derivations;
  {
    auto entries = recoveryEntrys(*shared->databases->identityDb());
    for (const RecoveryEntry& entry : entries.findAll(RecoveryEntry::kindEqualTo(entries, "send"))) {
      const ValueMap body = recoveryEntryBody(entry);
      // An entry without a "via" text differs from "offline" too and is skipped.
      if (recoveryText(body, "via") != "offline") continue;
      const Value* derivation = body.find("derivation");
      if (derivation == nullptr || !derivation->isMap()) continue;
      // The "address" member is left out before the check below, so what is checked is exactly
      // what is sent. Members that do not read as a derivation are dropped without a log line or a
      // count.
      worker::TextMap members = recoveryTextMembers(derivation->asMap(), "address");
      if (!wallet::Type42Derivation::fromMap(Value(recoveryMapOf(members)))) continue;
      derivations.push_back(std::move(members));
    }
  }
  if (derivations.empty()) co_return 0;

  std::int64_t takenBack = 0;
  for (const std::string& walletId : walletIds) {
    const std::string requestId = std::string(kPayerKeysPrefix) + walletId + "-" + recoveryMicros();
    std::exception_ptr failure;
    try {
      auto command = std::make_shared<const worker::RecordType42DestinationsCommand>(
          worker::RecordType42DestinationsCommandKeys{walletId, derivations, requestId});
      Future<std::shared_ptr<const worker::Type42DestinationsRecordedEvent>> recording =
          shared->wallet->request<worker::Type42DestinationsRecordedEvent>(
              command,
              [requestId](const worker::Type42DestinationsRecordedEvent& e) { return e.requestId == requestId; },
              kRecoveryRecordWait);
      std::shared_ptr<const worker::Type42DestinationsRecordedEvent> recorded = co_await recording;
      const std::optional<WorkerRefusal> refused = refusalOf(*recorded, nullWhenUnnamed());
      if (!refused) {
        // The sum runs over the wallets: answers of 2 and 1 give 3. A refused or failed request
        // adds nothing, and the next wallet is still asked.
        takenBack += recorded->recorded;
        if (recorded->recorded >= 1) {
          recoveryLog().fine("[Recovery] " + walletId + " took back " + std::to_string(recorded->recorded) +
                             " payment(s); next payer key " + std::to_string(recorded->payerKeysUsed));
        }
      } else {
        recoveryLog().fine("[Recovery] payer keys of " + walletId + " not restored: " + refused->message());
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) recoveryLog().fine("[Recovery] payer keys of " + walletId + " not restored: " + errorText(failure));
  }
  co_return takenBack;
}

// Takes the report by value and answers it with the lock counts added, so the caller must use the
// returned one. Owners are found through address rows, not anchor keys, so wallets without an
// extended key can take locks back too.
Future<RecoveryReport> WalletRecovery::restoreLocks(std::shared_ptr<Shared> shared, std::string network,
                                                    RecoveryReport report) {
  const std::string wanted = recoveryNetworkKind(network);
  const std::vector<RecoveryEntry> locks = recoveryEntriesOldestFirst(*shared->databases->identityDb(), "lock");
  for (const RecoveryEntry& entry : locks) {
    const ValueMap body = recoveryEntryBody(entry);
    // Kinds are compared, not names, and an entry without a network counts as "testnet". This
    // comes before the required texts are read, so an incomplete entry of another network is
    // skipped and does not end the replay.
    if (recoveryNetworkKind(recoveryText(body, "network")) != wanted) continue;
    const std::string txid = recoveryRequiredText(body, "txid");
    const std::string ownerAddress = recoveryRequiredText(body, "ownerAddress");

    std::optional<std::string> owner;
    {
      std::shared_ptr<db::Database> walletDb = shared->databases->walletDb();
      auto addresses = wallet::addressEntitys(*walletDb);
      std::optional<wallet::AddressEntity> row = addresses.findFirst(
          addresses.where(wallet::AddressEntity::kIndexAddress, db::WhereClause::equalTo({DbValue(ownerAddress)})));
      const std::vector<std::string> live = liveWallets(*walletDb);
      // An address row may belong to a wallet marked deleted, so it makes an owner only if that
      // wallet is among the live ones.
      if (row && std::find(live.begin(), live.end(), row->walletId) != live.end()) owner = row->walletId;
    }
    if (!owner) {
      ++report.locksNotTaken;
      continue;
    }
    // A lock the owner already holds is passed over and appears in neither count.
    if (holds(*shared->databases->walletDb(), *owner, txid)) continue;

    std::optional<std::string> refusal;
    std::exception_ptr failure;
    try {
      worker::ImportTransactionKeys keys;
      keys.walletId = *owner;
      keys.transactionId = txid;
      // An entry without a "beef" text still leads to a request, built from an empty hex text, and
      // is counted by how that request ends.
      keys.beef = hexDecode(recoveryText(body, "beef").value_or(""));
      auto command = std::make_shared<const worker::ImportTransactionCommand>(std::move(keys));
      Future<std::shared_ptr<const worker::TransactionImportedEvent>> importing =
          shared->wallet->request<worker::TransactionImportedEvent>(
              command, [txid](const worker::TransactionImportedEvent& e) { return e.transactionId == txid; },
              kRecoveryImportWait);
      std::shared_ptr<const worker::TransactionImportedEvent> imported = co_await importing;
      if (std::optional<WorkerRefusal> refused = refusalOf(*imported, nullWhenUnnamed())) refusal = refused->message();
    } catch (...) {
      failure = std::current_exception();
    }
    // An exception and a refusal by the wallet end in the same text, so both are logged and
    // counted in one place; no text means the import was accepted.
    if (failure) refusal = errorText(failure);
    if (refusal) {
      recoveryLog().fine("[Recovery] lock " + txid + " not taken: " + *refusal);
      ++report.locksNotTaken;
    } else {
      ++report.locksRecovered;
    }
  }
  co_return report;
}

}  // namespace qm::app
