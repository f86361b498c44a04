// The import actor's phase 3: the distinct transactions of the discovered
// addresses' histories, less those the wallet holds, fetched with their
// proofs, ordered by block and dependency and recorded one after another
// through the wallet aggregate, each acknowledged before the next; then the
// repair of coins the order left unspent.

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "platform/value/bigint.h"
#include "wallet/actors/import_actor.h"
#include "wallet/chain/blockchain_data_source.h"
#include "wallet/chain/import_order.h"
#include "wallet/chain/import_share.h"
#include "wallet/chain/spent_output_repair.h"
#include "wallet/chain/transaction_import_service.h"
#include "wallet/core/beef_ancestor.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/model/hodlocker.h"
#include "wallet/model/output_ownership.h"
#include "wallet/model/script_type_registry.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

namespace {

// Lowers the case so that the script type names can be compared with literals such as "p2pkh"
// whatever case the registry answers in. The lambda takes an unsigned char because std::tolower is
// undefined for negative values, which a plain char may hold for bytes above 127.
std::string importLowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Parameters are taken by value because the coroutine's frame must own them while the read is
// pending. processImportedTransaction hands this to its barrier as the test for a transaction that
// the read model already holds.
Future<bool> importTransactionRowExists(std::shared_ptr<ReadModelStorage> storage, std::string walletId,
                                        std::string txid) {
  std::optional<BitcoinTransaction> row = co_await storage->getTransaction(txid, walletId);
  co_return row.has_value();
}

// One of the parent readers: takes txids from the end of the shared work list
// until it is empty. The read model's raw form is used when it holds one;
// otherwise the explorer's, taken only when it hashes to the txid asked for.
// A cancelled import's readers take no further txid.
Future<void> importParentWorker(std::shared_ptr<ReadModelStorage> storage,
                                std::shared_ptr<BlockchainDataSource> dataSource, Logger* logger,
                                std::shared_ptr<std::vector<std::string>> work,
                                std::shared_ptr<std::map<std::string, std::string>> found,
                                std::function<bool()> cancelled) {
  // Nothing suspends between the emptiness test and pop_back, so readers taking turns on one loop
  // cannot take the same txid or pop an empty list. A suspension added in between would break
  // that.
  while (!work->empty() && !cancelled()) {
    const std::string txid = work->back();
    work->pop_back();
    std::optional<std::string> failure;
    try {
      // Asked without a wallet id, unlike importTransactionRowExists: a parent is only read for
      // its outputs, so the row need not belong to the wallet being imported.
      std::optional<BitcoinTransaction> row = co_await storage->getTransaction(txid);
      if (row && !row->rawHex.empty()) {
        (*found)[txid] = row->rawHex;
        logger->fine("      ✓ Cache hit for parent tx: " + txid);
      } else {
        std::string rawHex = co_await dataSource->getRawTransaction(txid);
        // The explorer's bytes later supply input amounts, sender addresses and a recorded
        // ancestor. A body that hashes to another txid would falsify all three, so it counts as a
        // failed fetch and never enters the map.
        if (bsv::Transaction::fromHex(rawHex).txid() != txid) {
          throw FormatError("the block explorer's transaction does not hash to " + txid);
        }
        (*found)[txid] = std::move(rawHex);
        logger->fine("      ✗ Cache miss, fetched from API: " + txid);
      }
    } catch (const std::exception& e) {
      // A failure costs just this one txid. It stays absent from the result, which the caller must
      // expect, and the reader goes on to the next entry.
      failure = errorText(e);
    }
    if (failure) logger->warning("⚠️ Failed to fetch parent tx " + txid + ": " + *failure);
  }
}

}  // namespace

// Works in strict stages: gather distinct txids, drop the held ones, fetch, order, record one at a
// time, then repair. An exception from any awaited stage leaves the method at once. Transactions
// already recorded by then are found in the wallet's history by a later run and are not fetched
// again.
Future<void> ImportActor::importTransactions(Request request, std::vector<DiscoveredAddress> addresses) {
  auto keepAlive = shared_from_this();
  const std::string walletId = request->walletId;
  logger_.info("   → Importing transactions for " + std::to_string(addresses.size()) + " addresses");
  // One list shared by the whole run, since processImportedTransaction may append to it. An
  // address that a lock output brings into the wallet must count as the wallet's own for every
  // later transaction too.
  auto addressList = std::make_shared<std::vector<DiscoveredAddress>>(addresses);

  // Maps each txid to the first address that listed it. If A lists t1 and t2, and B lists t2 and
  // t3, then entries is 4, toFetch is t1, t2, t3, and t2 stays with A, because the second emplace
  // inserts nothing.
  std::map<std::string, std::string> listedBy;
  std::vector<std::string> toFetch;
  std::int64_t entries = 0;
  for (const DiscoveredAddress& address : addresses) {
    for (const std::string& txid : address.txids) {
      ++entries;
      if (listedBy.emplace(txid, address.address).second) toFetch.push_back(txid);
    }
  }
  Future<std::vector<BitcoinTransaction>> readingHistory = cancellable(deps_.storage->getTransactionHistory(walletId));
  const std::vector<BitcoinTransaction> held = co_await readingHistory;
  if (!held.empty()) {
    // Makes a resumed import cheap. With 10 distinct txids of which 4 are held,
    // skippedTransactions_ becomes 4 and 6 remain to be fetched.
    std::set<std::string> heldTxids;
    for (const BitcoinTransaction& row : held) heldTxids.insert(row.txid);
    const std::size_t before = toFetch.size();
    std::erase_if(toFetch, [&heldTxids](const std::string& txid) { return heldTxids.contains(txid); });
    skippedTransactions_ = static_cast<std::int64_t>(before - toFetch.size());
    if (skippedTransactions_ != 0) {
      logger_.info("⏭️ " + std::to_string(skippedTransactions_) + " of " + std::to_string(before) +
                   " transaction(s) already recorded; not fetched again");
    }
  }
  // May be 0 when everything is held. The fetch is then asked for an empty list and the run ends
  // at the test for no collected transactions.
  const auto m = static_cast<std::int64_t>(toFetch.size());
  totalTransactions_ = m;
  logger_.info("   📥 Phase 1: Fetching " + std::to_string(m) + " unique transactions (" + std::to_string(entries) +
               " address-history entries, " + std::to_string(skippedTransactions_) + " already held)...");
  // The discovery laid the bar out; what it left is the transactions'.
  if (!share_) share_ = std::make_shared<ImportShare>(ImportShare::ofAddresses(1));
  std::shared_ptr<ImportShare> share = share_;
  reportProgress(ImportStep::fetching, "Fetching transactions: 0/" + std::to_string(m), addressCount_, addressCount_, 0,
                 share->fetching(m), m);

  auto fetched = std::make_shared<std::vector<ImportedTransaction>>();
  // As the address scan: the fetch stops before its next lookup once the
  // import is cancelled, and what answers after the cancel reports nothing.
  std::function<bool()> cancelled = cancelledTest();
  // The callback holds a bare `this`, so the cancel test has to come before anything that touches
  // the actor. The share is captured as well, which ties the figures to this run's bar even if
  // share_ is replaced later.
  std::function<void(std::int64_t, std::int64_t)> onProgress = [this, m, share, cancelled](std::int64_t done,
                                                                                          std::int64_t) {
    if (m <= 0 || cancelled()) return;
    reportProgress(ImportStep::fetching, "Fetching transactions: " + std::to_string(done) + "/" + std::to_string(m),
                   addressCount_, addressCount_, done, share->fetched(done), m);
  };
  // What a fetch brings after a stop lands in `fetched` alone: the actor
  // may be gone by then.
  Logger* logger = &logger_;
  // This callback is what gathers the results: the vector returned by the service is dropped, and
  // everything after the fetch reads `fetched`.
  std::function<void(const ImportedTransaction&)> onImported = [logger, fetched](const ImportedTransaction& tx) {
    fetched->push_back(tx);
    logger->fine("      📦 Collected: " + tx.txid + " (block: " + std::to_string(tx.blockHeight) + ")");
  };
  // Throwing is how the service's loop is left from inside; the service itself knows nothing of
  // the actor's cancel signal.
  std::function<void()> stopWhenCancelled = [cancelled] {
    if (cancelled()) throw ImportCancelledException();
  };
  // What the end page says of the missing ones: the explorer's answer when
  // it gave one, not a link that failed. Kept per run, as `fetched`: a fetch
  // that fails after a cancel says nothing of the import that runs next.
  auto missCause = std::make_shared<std::optional<ImportMissCause>>();
  // Folds all failures into one cause. The first one is taken as it is, and each later one is
  // merged with what is there through commonMissCause.
  std::function<void(const std::string&, const std::exception_ptr&)> onFailed =
      [missCause](const std::string&, const std::exception_ptr& failure) {
        const ImportMissCause cause = importMissCause(failure);
        *missCause = *missCause ? commonMissCause(**missCause, cause) : cause;
      };
  Future<std::vector<ImportedTransaction>> importing = cancellable(importService_->importTransactions(
      toFetch, std::move(onProgress), std::move(onImported), std::move(stopWhenCancelled), std::move(onFailed)));
  co_await importing;
  // Reached only if the fetch ended without throwing, so the actor's field never takes the cause
  // of a run that was broken off.
  missCause_ = *missCause;

  // Transactions that could not be fetched are counted, not treated as an error: with 6 asked for
  // and 5 collected, failedTransactions_ is 1 and the import goes on with the 5.
  const auto c = static_cast<std::int64_t>(fetched->size());
  failedTransactions_ = m - c;
  if (failedTransactions_ != 0) {
    logger_.warning("⚠️ " + std::to_string(failedTransactions_) + " of " + std::to_string(m) +
                    " transaction(s) could not be fetched; a resumed import will try them again");
  }
  // Has to return before the ordering, whose log line calls front() and back(), both undefined on
  // an empty vector. This path also skips the repair, since nothing was recorded in this run.
  if (c == 0) {
    logger_.info("ℹ️ No transactions found to import");
    reportProgress(ImportStep::finalizing, "Import complete: 0 transactions", addressCount_, addressCount_, 0,
                   share->workDone(), 0);
    co_return;
  }

  reportProgress(ImportStep::recording, "Collected " + std::to_string(c) + " transactions, preparing to process",
                 addressCount_, addressCount_, 0, share->recording(c), c);
  logger_.info("   🔄 Phase 2: Ordering " + std::to_string(c) + " transactions by block and dependency...");
  // The order matters because findSpentWalletUTXOs can match only coins the read model already
  // has. If a transaction pays the wallet and another in the same block spends that coin, the
  // payer must be recorded first, or no spend command is sent for it.
  const std::vector<ImportedTransaction> ordered = import_order::orderForImport(
      *fetched, [](const ImportedTransaction& tx) { return tx.blockHeight; },
      [](const ImportedTransaction& tx) { return tx.txid; },
      [](const ImportedTransaction& tx) {
        // Lists one entry per input, so a parent can appear twice, and it can name transactions
        // outside this batch, such as ones already held.
        std::vector<std::string> parents;
        for (const bsv::TxInput& input : tx.transaction().inputs) parents.push_back(input.prevout.txidHex());
        return parents;
      });
  logger_.info("   ✅ Sorted: first block " + std::to_string(ordered.front().blockHeight) + ", last block " +
               std::to_string(ordered.back().blockHeight));
  logger_.info("⚙️ Phase 3: Processing " + std::to_string(c) + " transactions in block order...");

  // The counters change meaning here, from transactions to fetch (m) to transactions to record
  // (c), so that progress can reach its total even when some fetches failed.
  totalTransactions_ = c;
  processedTransactions_ = 0;
  std::int64_t i = 0;
  std::int64_t u = 0;
  // Deliberately sequential. Each call returns only after its acknowledgement, and the next one
  // reads the wallet's coins to find what it spends; running them side by side would let a child
  // miss its parent's coin.
  for (const ImportedTransaction& tx : ordered) {
    ++i;
    processedTransactions_ = i;
    reportProgress(ImportStep::recording, "Recording transactions: " + std::to_string(i) + "/" + std::to_string(c),
                   addressCount_, addressCount_, i, share->recordingTransaction(i), c);
    // The listing address serves a log line only; which outputs belong to the wallet is decided
    // from the address list. The value added to u is the number of outputs credited, not of coins
    // spent.
    Future<std::int64_t> processing = processImportedTransaction(tx, request, listedBy[tx.txid], addressList);
    u += co_await processing;
  }
  logger_.info("   ✅ All transactions processed");
  logger_.info("   📊 Summary: " + std::to_string(i) + " transactions, " + std::to_string(u) + " UTXOs");

  // The manager reference is copied out so that the send function does not depend on the actor,
  // which the repair could outlast after a cancel.
  runtime::ActorRefPtr manager = deps_.walletManager;
  SpentOutputRepair::Send send = [manager, walletId](std::shared_ptr<const WalletCommand> command) {
    manager->tell(std::make_shared<WalletCommandMessage>(walletId, std::move(command)));
  };
  // Runs once, after the last transaction is recorded, because a spender may have been handled
  // before the coin it spends was there. The findings are only counted here; the commands go out
  // through `send`.
  Future<std::vector<SpentOutputFinding>> repairing =
      cancellable(SpentOutputRepair::run(std::move(send), deps_.storage, walletId));
  const std::vector<SpentOutputFinding> findings = co_await repairing;
  if (!findings.empty()) {
    logger_.warning("   🔧 " + std::to_string(findings.size()) +
                    " output(s) were left unspent by the import order and are now marked spent");
  }
  reportProgress(ImportStep::finalizing,
                 "Finalizing import: " + std::to_string(i) + " transactions, " + std::to_string(u) + " UTXOs",
                 addressCount_, addressCount_, i, share->workDone(), c);
}

// Reads first and tells afterwards. Parents and spent coins are awaited up front; then the
// acknowledgement is registered and the spend, receive and record commands follow with no
// suspension between them. The record command goes last, so its acknowledgement stands for the
// coin commands told before it.
Future<std::int64_t> ImportActor::processImportedTransaction(ImportedTransaction imported, Request request,
                                                             std::string listingAddress,
                                                             std::shared_ptr<std::vector<DiscoveredAddress>> addresses) {
  auto keepAlive = shared_from_this();
  const std::string walletId = request->walletId;
  const std::string txid = imported.txid;
  // This flag decides how the transaction enters the wallet. When true, coins are available and
  // carry the height; when false, coins are pending and neither they nor the record carry a
  // height, though the proof is still passed on.
  const bool verified = imported.headerVerified;
  const std::int64_t height = imported.blockHeight;
  if (!verified) {
    logger_.info("      ⏳ " + txid + ": no block header held at " + std::to_string(height) +
                 " yet; its coins stay pending until that header arrives");
  }
  const bsv::Transaction tx = imported.transaction();
  const bsv::Network network = bsv::NetworkName::toAddressNetwork(request->networkType);
  const ScriptTypeRegistry& registry = ScriptTypeRegistry::of(network);

  BigInt totalOutputs;
  for (const bsv::TxOutput& output : tx.outputs) totalOutputs += BigInt(output.satoshis);

  // A set, so a parent spent by several inputs is looked up once: three inputs over two parents
  // give two lookups.
  std::set<std::string> parentTxids;
  for (const bsv::TxInput& input : tx.inputs) parentTxids.insert(input.prevout.txidHex());
  Future<std::map<std::string, std::string>> fetchingParents = fetchParents(std::move(parentTxids));
  const std::map<std::string, std::string> parents = co_await fetchingParents;

  BigInt totalInputs;
  std::vector<std::string> sendingAddresses;
  std::vector<BeefAncestor> ancestors;
  std::set<std::string> ancestorTxids;
  for (const bsv::TxInput& input : tx.inputs) {
    const std::string parentTxid = input.prevout.txidHex();
    auto parentHex = parents.find(parentTxid);
    // An input whose parent could not be read is passed over, not fatal. totalInputs therefore
    // covers just the inputs whose parent output was found.
    if (parentHex == parents.end()) continue;
    try {
      const bsv::Transaction parent = bsv::Transaction::fromHex(parentHex->second);
      // Inserted only after the parent has parsed, and once per txid, so ancestors holds no
      // duplicates and no unreadable entries. The amounts below are still added for every input.
      if (ancestorTxids.insert(parentTxid).second) {
        ancestors.push_back(BeefAncestor{.txid = parentTxid, .rawHex = parentHex->second, .bumpHex = ""});
      }
      const std::uint32_t index = input.prevout.index;
      if (index < parent.outputs.size()) {
        const bsv::TxOutput& spent = parent.outputs[index];
        totalInputs += BigInt(spent.satoshis);
        // The amount above counts for any script type, while a sender address is taken from p2pkh
        // outputs alone. Two inputs from one address list it twice.
        if (importLowerCase(registry.identifyScriptType(spent.lockingScript).value_or("")) == "p2pkh") {
          if (auto address = bsv::addressOfScript(spent.lockingScript, network)) {
            sendingAddresses.push_back(address->toString());
            logger_.fine("      Input from: " + address->toString() + " (" + std::to_string(spent.satoshis) + " sats)");
          }
        }
      } else {
        logger_.warning("⚠️ Invalid prevVout " + std::to_string(index) + " for parent tx " + parentTxid);
      }
    } catch (const std::exception& e) {
      logger_.warning("⚠️ Failed to read parent tx for input: " + errorText(e));
    }
  }
  // Inputs of 100000 sats against outputs of 99800 log a fee of 200. If no parent output was found
  // the sum is 0 and the line is left out, as a fee could not be worked out.
  if (totalInputs > BigInt(0)) {
    logger_.info("      💰 Total inputs: " + totalInputs.toString() + " sats, fee: " +
                 (totalInputs - totalOutputs).toString() + " sats");
  }

  logger_.info("      📦 Parsing TX " + txid + ": " + std::to_string(tx.inputs.size()) + " inputs, " +
               std::to_string(tx.outputs.size()) + " outputs");
  if (!tx.inputs.empty()) {
    logger_.info("ℹ️ Transaction has " + std::to_string(tx.inputs.size()) + " inputs (spending UTXOs)");
    logger_.info("ℹ️ This transaction might be SPENDING from address " + listingAddress + ", not receiving to it");
  }
  logger_.info("      → Checking if transaction " + txid + " spends wallet UTXOs...");
  for (const bsv::TxInput& input : tx.inputs) {
    logger_.fine("         Input: " + input.prevout.txidHex() + ":" + std::to_string(input.prevout.index));
  }
  // Must finish before this transaction's commands are told, so that it sees the state left by the
  // transactions recorded earlier.
  Future<std::vector<std::pair<std::string, std::int64_t>>> findingSpent = findSpentWalletUTXOs(tx, walletId);
  const std::vector<std::pair<std::string, std::int64_t>> spentCoins = co_await findingSpent;

  // The acknowledgement is registered before anything is told, so an
  // answer that comes quickly is not missed.
  std::optional<Future<std::optional<std::string>>> barrier;
  std::optional<Completer<RecordedAnswer>> recording;
  if (deps_.walletProjection) {
    std::shared_ptr<ReadModelStorage> storage = deps_.storage;
    // The barrier gets two ways to be satisfied: the row already exists, or the matching event is
    // seen. Both functions capture copies and not the actor, so they do not rely on its lifetime.
    std::function<Future<bool>()> alreadyApplied = [storage, walletId, txid] {
      return importTransactionRowExists(storage, walletId, txid);
    };
    std::function<bool(const runtime::EventPtr&)> matches = [walletId, txid](const runtime::EventPtr& event) {
      // The cast gives null for other events. Wallet and txid are both compared, because one
      // transaction can be imported into two wallets.
      const auto* recorded = dynamic_cast<const TransactionImportedEvent*>(event.get());
      return recorded != nullptr && recorded->walletId() == walletId && recorded->txid == txid;
    };
    barrier = awaitApplied(std::move(alreadyApplied), std::move(matches));
  } else {
    // Without a projection there is no applied event to watch, so the wait is for the wallet's own
    // answer, filed under the txid.
    recording.emplace();
    pendingRecordings_[txid] = *recording;
  }

  if (!spentCoins.empty()) {
    logger_.info("      → Transaction spends " + std::to_string(spentCoins.size()) + " wallet UTXO(s)");
    for (const auto& [coinTxid, vout] : spentCoins) {
      logger_.info("         Marking UTXO as spent: " + coinTxid + ":" + std::to_string(vout));
      tellWallet(walletId, std::make_shared<SpendUTXOCommand>(
                               walletId, SpendUTXOFields{.utxoKey = coinTxid + ":" + std::to_string(vout),
                                                         .spentInTxId = txid,
                                                         .blockHeight = std::nullopt}));
    }
    logger_.info("         ✅ " + std::to_string(spentCoins.size()) + " SpendUTXOCommand(s) sent");
  } else {
    logger_.info("ℹ️ Transaction does not spend any wallet UTXOs");
  }

  // Searches the shared list at each call, so an address appended while an earlier output was
  // handled is recognised at once.
  auto inAddressList = [addresses](const std::string& address) {
    return std::any_of(addresses->begin(), addresses->end(),
                       [&address](const DiscoveredAddress& entry) { return entry.address == address; });
  };
  std::vector<std::string> receivingAddresses;
  BigInt received;
  std::int64_t walletOutputs = 0;
  for (std::size_t j = 0; j < tx.outputs.size(); ++j) {
    const bsv::TxOutput& output = tx.outputs[j];
    const std::string scriptHex = output.lockingScript.toHex();
    std::optional<std::string> address;
    bool ours = false;
    std::optional<Value> pluginMetadata;
    bool skipped = false;
    try {
      // Fifty hex digits are 25 bytes, the length of a standard p2pkh script, so such a script is
      // logged whole and longer ones are cut.
      logger_.fine("            Script: " + scriptHex.substr(0, 50) + (scriptHex.size() > 50 ? "..." : "") + " (" +
                   std::to_string(output.lockingScript.chunks().size()) + " chunks)");
      // The lock test comes before the registry, so a script of that shape always takes the
      // hodlocker branch. looksLike is only the first sieve; parseHex below makes the decision.
      const std::string type = HodlockerLock::looksLike(scriptHex)
                                   ? std::string("hodlocker")
                                   : importLowerCase(registry.identifyScriptType(output.lockingScript).value_or(""));
      if (type == "p2pkh") {
        if (auto parsed = bsv::addressOfScript(output.lockingScript, network)) {
          address = parsed->toString();
          ours = inAddressList(*address);
        }
      } else if (type == "p2ms") {
        if (auto multisig = BareMultisigScript::parse(output.lockingScript)) {
          // Ownership of a multisig output needs enough wallet keys to sign without others: one
          // key of a 1-of-2 will do, one key of a 2-of-2 will not.
          address = multisig->spendableAloneBy(inAddressList, network);
          ours = address.has_value();
        }
        if (!ours) {
          logger_.info("ℹ️ Multisig output not spendable by the wallet alone");
          skipped = true;
        }
      } else if (type == "hodlocker") {
        const std::optional<HodlockerLock> lock = HodlockerLock::parseHex(scriptHex);
        if (!lock) {
          logger_.info("⚠️ Script looks like HODLocker but is not the contract - skipping");
          skipped = true;
        } else {
          const std::string owner = lock->ownerAddress(network);
          address = owner;
          // A lock's owner may be known from the discovered addresses or from the separate set of
          // lock key addresses; either is enough to credit the coin.
          ours = inAddressList(owner) || lockKeyAddresses_.contains(owner);
          if (!ours) {
            if (auto unused = unusedAddresses_.find(owner); unused != unusedAddresses_.end()) {
              const DiscoveredAddress probed = unused->second;
              logger_.info("            🔒 Lock key is unused address m/" +
                           std::to_string(static_cast<int>(probed.chain)) + "/" + std::to_string(probed.index) +
                           "; registering it");
              // Told before the output's ReceiveUTXOCommand, so the wallet hears of the address
              // before it hears of a coin on it.
              tellWallet(walletId, std::make_shared<RegisterDiscoveredAddressCommand>(
                                       walletId, RegisterDiscoveredAddressFields{.address = owner,
                                                                                 .derivationIndex = probed.index,
                                                                                 .chain = probed.chain,
                                                                                 .transactionCount = 1}));
              // Keeps the two collections in step: the address joins the shared list and leaves
              // the unused ones. A second lock on the same key then matches inAddressList and is
              // not registered again.
              addresses->push_back(DiscoveredAddress{.address = owner,
                                                     .index = probed.index,
                                                     .chain = probed.chain,
                                                     .transactionCount = 1,
                                                     .txids = {txid}});
              unusedAddresses_.erase(unused);
              ours = true;
            }
          }
          if (ours) {
            pluginMetadata = lock->metadata(network);
            logger_.info("            🔒 Locked until block " + std::to_string(lock->lockHeight()));
          }
        }
      } else if (type == "p2sh") {
        logger_.info("⚠️ P2SH output detected - skipping (not supported for UTXO import)");
        skipped = true;
      } else {
        logger_.info("⚠️ Unsupported script type: " + (type.empty() ? std::string("none") : type) + " - skipping");
        skipped = true;
      }
    } catch (const std::exception& e) {
      // One unreadable output is dropped on its own; the remaining outputs and the transaction
      // itself are still recorded.
      logger_.info("            ❌ Failed to parse script: " + errorText(e));
      skipped = true;
    }
    if (skipped) continue;
    if (!ours) {
      if (address) logger_.fine("            → Address " + *address + " NOT in wallet");
      continue;
    }
    // The position among all outputs, including skipped and foreign ones. If output 0 is a
    // stranger's and output 1 the wallet's, the coin is txid:1. From here on `address` holds a
    // value, since every branch that sets `ours` sets it first.
    const auto vout = static_cast<std::int64_t>(j);
    logger_.info("            ✅ UTXO found: " + txid + ":" + std::to_string(j) + " (" +
                 std::to_string(output.satoshis) + " sats) → " + *address);
    receivingAddresses.push_back(*address);
    received += BigInt(output.satoshis);
    tellWallet(walletId, std::make_shared<ReceiveUTXOCommand>(
                             walletId, ReceiveUTXOFields{.txid = txid,
                                                         .vout = vout,
                                                         .satoshis = BigInt(output.satoshis),
                                                         .scriptPubKey = scriptHex,
                                                         .address = *address,
                                                         .blockHeight = verified ? std::optional(height) : std::nullopt,
                                                         .initialStatus = verified ? UTXOStatus::available
                                                                                   : UTXOStatus::pending,
                                                         .pluginMetadata = pluginMetadata}));
    logger_.info("            → Sending ReceiveUTXOCommand to WalletManager for wallet " + walletId);
    ++walletOutputs;
  }

  logger_.info("         → Sending RecordImportedTransactionCommand to WalletManager");
  // Sent even when no output was credited, so a transaction that only spends still enters the
  // history. The receiving addresses have one entry per credited output and can repeat.
  tellWallet(walletId, std::make_shared<RecordImportedTransactionCommand>(
                           walletId, RecordImportedTransactionFields{
                                         .txid = txid,
                                         .rawHex = imported.rawHex,
                                         .blockHeight = verified ? std::optional(height) : std::nullopt,
                                         .bumpProof = imported.bump.toHex(),
                                         .totalOutputSats = totalOutputs.toInt64(),
                                         .numInputs = static_cast<std::int64_t>(tx.inputs.size()),
                                         .numOutputs = static_cast<std::int64_t>(tx.outputs.size()),
                                         .txVersion = static_cast<std::int64_t>(tx.version),
                                         .txLockTime = static_cast<std::int64_t>(tx.lockTime),
                                         .walletReceivingAddresses = receivingAddresses,
                                         .walletReceivedSats = received.toInt64(),
                                         .totalInputSats = totalInputs.toInt64(),
                                         .sendingAddresses = sendingAddresses,
                                         .ancestors = ancestors}));

  if (barrier) {
    Future<std::optional<std::string>> confirming = cancellable(*barrier);
    const std::optional<std::string> reason = co_await confirming;
    // An empty reason means the record was applied. Anything else ends the whole import, as
    // importTransactions does not catch it; going on would let later transactions read coins that
    // are not up to date.
    if (reason) throw ImportError("Transaction " + txid + " was not applied by the wallet read model (" + *reason + ")");
  } else {
    // Errors are held back until the pending entry is erased, so a timeout, a cancel or any other
    // failure of the wait leaves no stale entry under this txid. The timeout is then thrown anew
    // with the txid in its text.
    bool timedOut = false;
    std::exception_ptr other;
    try {
      Future<RecordedAnswer> answering = cancellable(timeout(recording->future(), kAskTimeout));
      co_await answering;
    } catch (const TimeoutError&) {
      timedOut = true;
    } catch (...) {
      other = std::current_exception();
    }
    pendingRecordings_.erase(txid);
    if (other) std::rethrow_exception(other);
    if (timedOut) {
      throw TimeoutError("No TransactionRecordedResponse for " + txid + " within " + kAskTimeout.toString());
    }
  }
  logger_.info("         ✅ Transaction " + txid + " and " +
               std::to_string(static_cast<std::int64_t>(spentCoins.size()) + walletOutputs) +
               " UTXO command(s) acknowledged");
  co_return walletOutputs;
}

// Starts kParentWorkers readers over one work list and one result map. Txids that failed are
// simply absent from the map, and an empty set gives an empty map. Readers still busy after a
// cancel hold the list and map by shared pointers, so they write to live memory.
Future<std::map<std::string, std::string>> ImportActor::fetchParents(std::set<std::string> parentTxids) {
  auto keepAlive = shared_from_this();
  auto work = std::make_shared<std::vector<std::string>>(parentTxids.begin(), parentTxids.end());
  auto found = std::make_shared<std::map<std::string, std::string>>();
  std::vector<Future<void>> workers;
  for (std::size_t k = 0; k < kParentWorkers; ++k) {
    workers.push_back(importParentWorker(deps_.storage, deps_.dataSource, &logger_, work, found, cancelledTest()));
  }
  Future<void> all = cancellable(waitAll(std::move(workers)));
  co_await all;
  co_return *found;
}

// Builds the keys of the wallet's unspent coins as "txid:vout" and tests each input against them.
// The pairs come back in input order and become the spend commands.
Future<std::vector<std::pair<std::string, std::int64_t>>> ImportActor::findSpentWalletUTXOs(bsv::Transaction tx,
                                                                                            std::string walletId) {
  auto keepAlive = shared_from_this();
  std::vector<std::pair<std::string, std::int64_t>> found;
  std::optional<std::string> failure;
  try {
    // Read outside the cancellation race: the check is short and its
    // answer decides which commands this transaction sends.
    const std::vector<BitcoinUtxo> coins = co_await deps_.storage->getUTXOs(walletId);
    std::set<std::string> keys;
    for (const BitcoinUtxo& coin : coins) {
      // Pending coins count as well. When a parent came in without a held header its coin is
      // pending, and a child that spends it must still be matched.
      if (coin.status != UTXOStatus::spent) keys.insert(coin.key());
    }
    logger_.fine("      Wallet " + walletId + " has " + std::to_string(keys.size()) + " available UTXO(s)");
    for (const std::string& key : keys) logger_.fine("         " + key);
    for (const bsv::TxInput& input : tx.inputs) {
      const std::string key = input.prevout.txidHex() + ":" + std::to_string(input.prevout.index);
      if (keys.contains(key)) found.emplace_back(input.prevout.txidHex(), static_cast<std::int64_t>(input.prevout.index));
    }
    logger_.info("      Found " + std::to_string(found.size()) + " wallet UTXO(s) being spent (out of " +
                 std::to_string(tx.inputs.size()) + " total inputs)");
  } catch (const std::exception& e) {
    // A failed read is not fatal: the result is empty, so the transaction is recorded without
    // spend commands.
    failure = errorText(e);
  }
  if (failure) logger_.warning("⚠️ Error checking spent UTXOs: " + *failure);
  co_return found;
}

}  // namespace qm::wallet
