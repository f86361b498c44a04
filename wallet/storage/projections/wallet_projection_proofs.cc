// What the wallet projection derives from a transaction besides its row: the
// raw ancestors kept for later packages, the merkle proofs that arrive as
// BUMPs (trusted only as far as the wallet's own header chain bears them
// out) and the links between the transaction and the addresses it pays or
// spends from.

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>
#include <utility>

#include "platform/bitcoin/chain_rules.h"
#include "platform/crypto/hash.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/value/hex.h"
#include "wallet/model/enum.h"
#include "wallet/model/merkle_proof.h"
#include "wallet/model/script_type_registry.h"
#include "wallet/storage/merkle_proof_rows.h"
#include "wallet/storage/projections/wallet_projection.h"
#include "wallet/storage/projections/wallet_projection_proof_check.h"

namespace qm::wallet {

namespace {

Logger& proofsLog() { return Logger::get("WalletProjection"); }

// A live proof is one that still stands or may yet be borne out; rejected and orphaned rows are
// not live. storeContradictedProof uses this to find a row whose standing has to change.
bool isLive(MerkleProofStatus status) {
  return status == MerkleProofStatus::verified || status == MerkleProofStatus::pendingHeader;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// A missing key and a value of another type look the same to the caller: no text.
std::optional<std::string> textEntry(const Value& map, std::string_view key) {
  const Value* v = map.get(key);
  if (v == nullptr || !v->isText()) return std::nullopt;
  return v->asText();
}

}  // namespace

Future<void> WalletProjection::handleTransactionAncestorsRecorded(
    std::shared_ptr<const TransactionAncestorsRecordedEvent> event) {
  Future<void> storing = storeAncestors(event->txid, event->ancestors);
  co_await storing;
}

// Treats each ancestor on its own: one that does not parse or hashes to something else is logged
// and passed over, and the rest are still stored. A failing store is not caught here and ends the
// whole run. Arguments are taken by value because the coroutine may resume after the caller's
// copies are gone.
Future<void> WalletProjection::storeAncestors(std::string txid, std::vector<BeefAncestor> ancestors) {
  for (const BeefAncestor& ancestor : ancestors) {
    std::optional<std::string> computed;
    std::string parseError;
    try {
      computed = bsv::Transaction::fromHex(ancestor.rawHex).txid();
    } catch (const std::exception& e) {
      parseError = errorText(e);
    }
    if (!computed) {
      proofsLog().warning("Ancestor " + ancestor.txid + " of " + txid + " does not parse; not stored: " + parseError);
      continue;
    }
    // An ancestor under a txid it does not hash to would poison every
    // package built from it, its proof included.
    if (*computed != ancestor.txid) {
      proofsLog().warning("Ancestor " + ancestor.txid + " of " + txid + " hashes to " + *computed + "; not stored");
      continue;
    }
    Future<void> storing = storage_->storeAncestorTransaction(ancestor.txid, ancestor.rawHex);
    co_await storing;
    // An empty BUMP means the ancestor came without a proof. The raw transaction is stored either
    // way, and before the proof.
    if (!ancestor.bumpHex.empty()) {
      Future<void> proving = storeMerkleProofFromBump(ancestor.txid, ancestor.bumpHex);
      co_await proving;
    }
  }
}

// Checks the BUMP by itself, then against the stored headers, and stores a row whose status
// follows from the verdict. Any exception, from parsing or from the store, ends as a warning, so a
// bad proof does not fail the event that brought it. With awaitConfirmation even a matching proof
// is stored only as pendingHeader.
Future<void> WalletProjection::storeMerkleProofFromBump(std::string txid, std::string bumpHex, bool awaitConfirmation) {
  std::optional<std::string> failure;
  try {
    const BUMP bump = BUMP::fromHex(bumpHex);
    // Txids are written in reversed byte order for display, while the leaves are searched by the
    // internal order. Passing the display form would find no leaf.
    const Bytes internal = hex_utils::displayToInternal(txid);
    const BUMP::Leaf* leaf = bump.findTxidLeaf(internal);
    if (leaf == nullptr) throw std::runtime_error("BUMP does not contain txid " + txid);
    // A BUMP that lacks the txid or has no path to a root throws before any header is asked for.
    // It leaves a log line and no row, unlike a well-formed proof that disagrees with a header,
    // which goes on to storeContradictedProof.
    if (!bump.validateMerklePath(internal)) {
      throw std::runtime_error("BUMP path for " + txid + " cannot be walked to a root");
    }
    // The leaf's offset at the lowest level is the transaction's position in its block.
    const auto index = static_cast<std::int64_t>(leaf->offset);
    // The path is kept as a single entry holding the whole BUMP, and this list is what later
    // comparisons by sameContent look at.
    const std::vector<std::string> nodes{bumpHex};

    // The lookup holds its own share of the storage, so it does not depend on this object while
    // the check is under way.
    std::shared_ptr<ReadModelStorage> storage = storage_;
    projection_proofs::StoredHeaderAt headerAt = [storage](std::int64_t height) {
      return storage->getBlockHeaderByHeight(height);
    };
    Future<projection_proofs::CheckedBump> checking =
        projection_proofs::checkAgainstStoredHeaders(bump, std::move(headerAt), txid);
    const projection_proofs::CheckedBump check = co_await std::move(checking);
    // Decided before awaitConfirmation is looked at: a proof that disagrees with a stored header
    // is dealt with as contradicted even when it came as an announcement.
    if (check.verdict == projection_proofs::Verdict::contradicted) {
      Future<void> contradicting = storeContradictedProof(txid, bump.blockHeight(), index, nodes, check.text);
      co_await contradicting;
      co_return;
    }
    if (awaitConfirmation) {
      // Already proven by the same path: a later announcement adds nothing.
      Future<std::optional<MerkleProof>> reading = storage_->getMerkleProof(txid);
      const std::optional<MerkleProof> current = co_await std::move(reading);
      // Without this return the code below would store the same path again as pendingHeader, a
      // step back from verified. A verified proof with another path does not stop the new one.
      if (current && current->status() == MerkleProofStatus::verified && sameContent(current->path(), nodes)) {
        co_return;
      }
    }
    // Only a matching header without awaitConfirmation gives verified. A match with
    // awaitConfirmation, and an unknown header in either case, both give pendingHeader.
    const bool verified = check.verdict == projection_proofs::Verdict::verified && !awaitConfirmation;
    std::optional<std::string> blockHash;
    // The hash is filled in for verified rows only. Its presence later tells
    // storeContradictedProof that a proof had been tied to a block, so a pending row must not
    // carry one.
    if (verified && check.header) blockHash = check.header->hash().toString();
    Future<void> storing = storage_->storeMerkleProof(
        txid, MerkleProof(std::move(blockHash), bump.blockHeight(), nodes, index,
                          verified ? MerkleProofStatus::verified : MerkleProofStatus::pendingHeader, txid));
    co_await storing;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) proofsLog().warning("Merkle proof for " + txid + " not stored: " + *failure);
}

// Looks for earlier rows with the same path and picks one of three outcomes. With none, or a live
// one not tied to a block, the proof is stored as rejected. A live one with a block hash is marked
// orphaned. If only rejected or orphaned rows match, nothing is written and the log names their
// status.
Future<void> WalletProjection::storeContradictedProof(std::string txid, std::int64_t blockHeight, std::int64_t index,
                                                      std::vector<std::string> nodes, std::string check) {
  Future<std::vector<MerkleProof>> reading = storage_->getMerkleProofHistory(txid);
  const std::vector<MerkleProof> history = co_await std::move(reading);
  // Points into history, which therefore has to stay alive and unchanged until the end.
  std::vector<const MerkleProof*> same;
  for (const MerkleProof& row : history) {
    if (sameContent(row.path(), nodes)) same.push_back(&row);
  }
  const MerkleProof* live = nullptr;
  // The first live row decides, even if rejected or orphaned rows with the same path stand before
  // it.
  for (const MerkleProof* row : same) {
    if (isLive(row->status())) {
      live = row;
      break;
    }
  }

  std::string outcome;
  // Example: a path stored as pendingHeader has no block hash, so a header that turns up and
  // disagrees makes it rejected. Had the path been verified, its row would carry a hash and the
  // next branch would apply.
  if (same.empty() || (live != nullptr && !live->blockHash())) {
    Future<void> storing = storage_->storeMerkleProof(
        txid, MerkleProof(std::nullopt, blockHeight, nodes, index, MerkleProofStatus::rejected, txid));
    co_await storing;
    outcome = "stored as rejected";
  } else if (live != nullptr) {
    // The proof was good for a block that has since left the active chain.
    Future<bool> orphaning = storage_->markMerkleProofOrphaned(txid, live->blockHash(), nodes);
    co_await orphaning;
    outcome = "its block left the active chain: marked orphaned";
  } else {
    // The list cannot be empty here, as the first branch takes that case, so back() is valid.
    outcome = "already " + std::string(enumName(same.back()->status()));
  }
  proofsLog().warning("Merkle proof for " + txid + " does not match the active header chain (" + check + "); " +
                      outcome);
}

// Gives a rejected proof its block after the fact: the first rejected row with this path and no
// block hash is stored again as orphaned under the given hash, keeping its height, index and
// creation time. If no such row exists, nothing happens.
Future<void> WalletProjection::orphanRejectedRevertedProof(std::string txid, std::string blockHash,
                                                           std::vector<std::string> nodes, DateTime at) {
  Future<std::vector<MerkleProof>> reading = storage_->getMerkleProofHistory(txid);
  const std::vector<MerkleProof> history = co_await std::move(reading);
  // A row that already names this block, whatever its status, ends the work. This also makes a
  // repeated call harmless once the orphaned row is in the history.
  for (const MerkleProof& row : history) {
    if (row.blockHash() == blockHash) co_return;
  }
  for (const MerkleProof& row : history) {
    if (row.status() != MerkleProofStatus::rejected || row.blockHash() || !sameContent(row.path(), nodes)) continue;
    // The history keeps which block the once-rejected proof belonged to.
    Future<void> storing = storage_->storeMerkleProof(
        txid, MerkleProof(blockHash, row.blockHeight(), row.path(), row.index(), MerkleProofStatus::orphaned, txid,
                          row.createdAt(), at));
    co_await storing;
    co_return;
  }
}

// Links a transaction to addresses from both ends. An output is linked only when its destination
// is among the given addresses. An input is linked to whatever the output it spends paid, found in
// the parent transaction or, failing that, among the wallet's own coins. Inputs with neither are
// logged and left out.
Future<void> WalletProjection::createTransactionAddressJunctions(std::string walletId, std::string txid,
                                                                 std::vector<std::string> addresses,
                                                                 BitcoinTransaction record,
                                                                 std::vector<BeefAncestor> ancestors,
                                                                 bool spendsOurUtxos) {
  Future<std::optional<std::string>> networkReading = walletNetwork(walletId);
  const std::optional<std::string> named = co_await std::move(networkReading);
  // A view into named, which has to live as long as this is used. It stays empty when the wallet
  // names no network.
  std::optional<std::string_view> network;
  if (named) network = *named;
  const ScriptTypeRegistry& registry = ScriptTypeRegistry::of(bsv::NetworkName::toAddressNetwork(network));

  // Not caught here: a record whose raw hex does not parse fails the call before any link is
  // stored.
  const bsv::Transaction parsed = bsv::Transaction::fromHex(record.rawHex);
  std::vector<TransactionAddressLink> links;
  for (std::size_t i = 0; i < parsed.outputs.size(); ++i) {
    const std::optional<std::string> destination = destinationOf(parsed.outputs[i].lockingScript, registry);
    // Outputs paying others, such as the recipient of a payment, are dropped here. The input side
    // below has no such filter.
    if (!destination || std::find(addresses.begin(), addresses.end(), *destination) == addresses.end()) continue;
    links.push_back(TransactionAddressLink{.address = *destination,
                                           .direction = "output",
                                           .amount = BigInt(parsed.outputs[i].satoshis),
                                           .vout = static_cast<std::int64_t>(i)});
  }

  Future<std::map<std::string, bsv::Transaction>> resolving = resolveInputParents(walletId, parsed, ancestors);
  const std::map<std::string, bsv::Transaction> parents = co_await std::move(resolving);
  std::optional<UtxoRows> rows;
  std::vector<std::string> unlinked;
  for (std::size_t i = 0; i < parsed.inputs.size(); ++i) {
    const std::string prev = parsed.inputs[i].prevout.txidHex();
    const std::uint32_t n = parsed.inputs[i].prevout.index;
    // The index comes from the spending transaction and need not exist in the parent. With two
    // outputs, index 1 is used and index 2 falls through to the coin lookup.
    if (auto parent = parents.find(prev); parent != parents.end() && n < parent->second.outputs.size()) {
      const bsv::TxOutput& spent = parent->second.outputs[n];
      // A parent output without a destination, such as a data output, does not settle the input;
      // the coin lookup below still gets its turn.
      if (const std::optional<std::string> destination = destinationOf(spent.lockingScript, registry)) {
        links.push_back(TransactionAddressLink{.address = *destination,
                                               .direction = "input",
                                               .amount = BigInt(spent.satoshis),
                                               .vin = static_cast<std::int64_t>(i)});
        continue;
      }
    }
    if (spendsOurUtxos) {
      // Made on the first input that needs it and then shared by the rest, so a transaction whose
      // parents are all known never asks for the coin rows.
      if (!rows) rows.emplace(utxoRows(walletId));
      Future<std::optional<BitcoinUtxo>> finding = rows->find(prev, n);
      const std::optional<BitcoinUtxo> coin = co_await std::move(finding);
      if (coin) {
        // Address and amount both come from the stored coin, as there is no parent output to read
        // them from.
        links.push_back(TransactionAddressLink{
            .address = coin->address, .direction = "input", .amount = coin->satoshis, .vin = static_cast<std::int64_t>(i)});
        continue;
      }
    }
    unlinked.push_back(prev + ":" + std::to_string(n));
  }
  if (!unlinked.empty()) {
    proofsLog().info("Address links for " + txid + ": " + std::to_string(unlinked.size()) + " of " +
                     std::to_string(parsed.inputs.size()) + " input(s) spend an output we do not hold (" +
                     joined(unlinked, ", ") +
                     "); they are left unlinked rather than linked to a guessed address or a zero amount");
  }
  // One call hands over all links of the transaction, and it is made even when the list is empty.
  Future<void> storing = storage_->storeTransactionAddresses(walletId, txid, std::move(links));
  co_await storing;
}

// Finds the transactions whose outputs this one spends, trying the ancestors that came along, then
// the stored ancestors in one batch, then the wallet's transactions one by one. Each later source
// is asked only for what is still missing. A parent found nowhere is simply absent from the
// result.
Future<std::map<std::string, bsv::Transaction>> WalletProjection::resolveInputParents(
    std::string walletId, bsv::Transaction transaction, std::vector<BeefAncestor> ancestors) {
  // Several inputs may spend outputs of the same parent; the set asks for it once.
  std::set<std::string> wanted;
  for (const bsv::TxInput& input : transaction.inputs) wanted.insert(input.prevout.txidHex());
  std::map<std::string, bsv::Transaction> found;
  if (wanted.empty()) co_return found;

  // Only a raw transaction that hashes to the txid it is offered under.
  auto offer = [&wanted, &found](const std::string& txid, const std::string& rawHex) {
    // The first raw transaction accepted for a txid wins. Skipping known and unwanted ones here
    // also saves parsing them.
    if (rawHex.empty() || wanted.count(txid) == 0 || found.count(txid) != 0) return;
    try {
      bsv::Transaction parsed = bsv::Transaction::fromHex(rawHex);
      if (parsed.txid() == txid) found.emplace(txid, std::move(parsed));
    } catch (const std::exception&) {
      // Not a transaction: the next source may have it.
    }
  };
  auto missing = [&wanted, &found] {
    std::vector<std::string> out;
    for (const std::string& txid : wanted) {
      if (found.count(txid) == 0) out.push_back(txid);
    }
    return out;
  };

  for (const BeefAncestor& ancestor : ancestors) offer(ancestor.txid, ancestor.rawHex);
  std::vector<std::string> stillWanted = missing();
  if (!stillWanted.empty()) {
    Future<std::map<std::string, std::string>> batch = storage_->getAncestorTransactionsBatch(stillWanted);
    const std::map<std::string, std::string> stored = co_await std::move(batch);
    for (const auto& [txid, rawHex] : stored) offer(txid, rawHex);
  }
  // The list is made once, before the loop starts, so what offer adds to found along the way does
  // not disturb the iteration.
  for (const std::string& txid : missing()) {
    Future<std::optional<BitcoinTransaction>> reading = storage_->getTransaction(txid, walletId);
    const std::optional<BitcoinTransaction> row = co_await std::move(reading);
    if (row) offer(txid, row->rawHex);
  }
  co_return found;
}

// Turns both unrecognised scripts and errors while reading one into no destination, so a single
// odd script does not stop the linking of the other inputs and outputs.
std::optional<std::string> WalletProjection::destinationOf(const bsv::Script& script,
                                                           const ScriptTypeRegistry& registry) {
  try {
    const std::optional<Value> metadata = registry.extractScriptMetadata(script);
    if (!metadata) return std::nullopt;
    return extractPaymentDestination(*metadata, script);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Gives each kind of script a stable name to link under: a plain address where there is one,
// otherwise a prefixed name made from the keys, the script hash or the script itself. No result
// means the output should not be linked.
std::optional<std::string> WalletProjection::extractPaymentDestination(const Value& metadata,
                                                                       const bsv::Script& script) {
  // Metadata that is no map, or has no script type, gives an empty type. It matches none of the
  // cases below and ends at the digest of the script.
  std::string type = metadata.isMap() ? textEntry(metadata, "scriptType").value_or("") : "";
  // Taken as unsigned char because tolower is undefined for negative values, which a plain char
  // can hold.
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  if (type == "p2pkh" || type == "p2pk") return textEntry(metadata, "address");
  if (type == "p2ms") {
    const Value* keys = metadata.get("publicKeys");
    if (keys == nullptr || !keys->isList() || keys->asList().empty()) return std::nullopt;
    // Sorting makes the name independent of the order of the keys in the script: keys B, A and
    // keys A, B both become multisig:A:B. The number of signatures required is not part of the
    // name.
    std::vector<std::string> sorted;
    for (const Value& key : keys->asList()) sorted.push_back(key.isText() ? key.asText() : key.toString());
    std::sort(sorted.begin(), sorted.end());
    return "multisig:" + joined(sorted, ":");
  }
  if (type == "p2sh") {
    const std::optional<std::string> hash = textEntry(metadata, "scriptHash");
    if (!hash) return std::nullopt;
    return "scripthash:" + *hash;
  }
  // Data outputs pay nobody. Both spellings are needed, as lowercasing does not remove the
  // underscore.
  if (type == "opreturn" || type == "op_return") return std::nullopt;
  // Links are stored: the name must be the same in every run and build.
  const std::string hex = script.toHex();
  // The digest is taken over the hex text and not over the bytes it stands for: a two-byte script
  // is hashed as four characters. Hashing the raw bytes instead would give new names that no
  // longer match the links already stored.
  const crypto::Bytes32 digest = crypto::sha256(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size()));
  return "script:" + hexEncode(digest);
}

}  // namespace qm::wallet
