/*
 * Decodes the explorer's JSON bodies and maps their varying shapes onto fixed records. Proofs take
 * two steps: `readTscProof` brings every accepted shape to one map, and `merkleProof` joins that
 * map with the transaction details. History also takes two: `readHistoryPage` gives a page, from
 * which `readHistoryEntries` appends entries and returns the token to ask the next page with. List
 * readers skip entries that are not maps, while an unusable proof throws.
 */
#include "wallet/chain/whats_on_chain_answers.h"

#include <utility>

#include "platform/value/json.h"
#include "wallet/core/data_source_exception.h"

namespace qm::wallet {

namespace {

// The text entries of a list, in order; the others dropped.
Value tscNodes(const Value& list) {
  ValueList nodes;
  for (const Value& node : list.asList()) {
    // This filter is what lets `merkleProof` call `asText` on every node. The "*" by which the TSC
    // format marks a duplicated sibling is text too and stays.
    if (node.isText()) nodes.push_back(node);
  }
  return Value::list(std::move(nodes));
}

// A key's value, or none when it is absent or null.
const Value* present(const Value& map, std::string_view key) {
  const Value* v = map.get(key);
  return v == nullptr || v->isNull() ? nullptr : v;
}

Value standardMap(Value index, Value txOrId, Value target, Value nodes) {
  return Value::map({{"index", std::move(index)},
                     {"txOrId", std::move(txOrId)},
                     {"target", std::move(target)},
                     {"nodes", std::move(nodes)}});
}

// The explorer's proof in one of its shapes, as one map of "index",
// "txOrId", "target" and "nodes".
Value standardizeTscProof(const Value& proof, const std::string& txid) {
  const Value* source = nullptr;
  // Allows "hash" and "merkleroot" as second names, for a bare map only. {"hash": "ab"} gives "ab"
  // as `txOrId`, while [{"hash": "ab"}] ignores that key and falls back to the requested `txid`.
  bool fallbacks = true;
  if (proof.isList()) {
    const ValueList& items = proof.asList();
    if (items.empty()) throw DataSourceException("Empty merkle proof", {.txid = txid});
    // The first item alone decides the shape; when it is a map, the items after it are not looked
    // at.
    if (items[0].isMap()) {
      source = &items[0];
      fallbacks = false;
    } else {
      // Each position has its own default, so a short list still gives a full map: ["id", "root"]
      // yields target "root", no nodes and index 0. The first item is not used; the requested
      // `txid` takes its place. A wrong kind of target or index passes here and fails in
      // `merkleProof`.
      Value target = items.size() >= 2 ? items[1] : Value("");
      Value nodes = items.size() > 2 && items[2].isList() ? tscNodes(items[2]) : Value::emptyList();
      Value index = items.size() >= 4 ? items[3] : Value(0);
      return standardMap(std::move(index), Value(txid), std::move(target), std::move(nodes));
    }
  } else if (proof.isMap()) {
    source = &proof;
  } else {
    throw DataSourceException("Unexpected merkle proof format", {.txid = txid});
  }
  const Value* index = present(*source, "index");
  const Value* txOrId = present(*source, "txOrId");
  if (txOrId == nullptr && fallbacks) txOrId = present(*source, "hash");
  const Value* target = present(*source, "target");
  if (target == nullptr && fallbacks) target = present(*source, "merkleroot");
  // Plain `get` is enough here, as the list check below also turns away a null.
  const Value* nodes = source->get("nodes");
  return standardMap(index ? *index : Value(0), txOrId ? *txOrId : Value(txid), target ? *target : Value(""),
                     nodes != nullptr && nodes->isList() ? tscNodes(*nodes) : Value::emptyList());
}

}  // namespace

Value WhatsOnChainAnswers::readTscProof(std::string_view body, const std::string& txid) {
  // The raw text is searched before decoding. Without this, a body of [null] would pass as a
  // positional list and give a proof with index 0 and no nodes.
  if (body.find("null") != std::string_view::npos) {
    throw DataSourceException("Transaction not confirmed or proof not available", {.txid = txid});
  }
  return standardizeTscProof(jsonDecode(body), txid);
}

MerkleProofData WhatsOnChainAnswers::merkleProof(const Value& standardized, const Value& details) {
  MerkleProofData data;
  // The height comes from the transaction details because the standardised proof map has no field
  // for it.
  data.blockHeight = details.optionalInt("blockheight").value_or(0);
  data.txid = standardized["txOrId"].asText();
  data.merkleRoot = standardized["target"].asText();
  data.index = standardized["index"].asInt();
  for (const Value& node : standardized["nodes"].asList()) data.nodes.push_back(node.asText());
  // Keeps the standardised map, not the body the explorer sent.
  data.rawData = standardized;
  return data;
}

std::vector<UtxoInfo> WhatsOnChainAnswers::readUtxos(std::string_view body, const std::string& address) {
  const Value decoded = jsonDecode(body);
  // Points into `decoded`, which therefore has to stay alive through the loop. It stays null for a
  // body of another shape, which then reads like an address without outputs.
  const ValueList* entries = nullptr;
  if (decoded.isMap()) {
    entries = decoded.optionalList("result");
  } else if (decoded.isList()) {
    entries = &decoded.asList();
  }
  std::vector<UtxoInfo> out;
  if (entries == nullptr) return out;
  for (const Value& entry : *entries) {
    if (!entry.isMap()) continue;
    const std::string status = entry.optionalText("status").value_or("unknown");
    UtxoInfo utxo;
    utxo.txid = entry.optionalText("tx_hash").value_or("");
    utxo.vout = entry.optionalInt("tx_pos").value_or(0);
    utxo.value = entry.optionalInt("value").value_or(0);
    // A missing status counts as "unknown", so the height stays unset even when the entry carries
    // one.
    if (status == "confirmed") utxo.height = entry.optionalInt("height");
    utxo.scriptPubKey = entry.optionalText("hex");
    utxo.address = address;
    utxo.spentInMempool = entry.optionalBool("isSpentInMempoolTx").value_or(false);
    // The defaults above feed this test: an entry without "tx_hash" or "value" ends up with an
    // empty txid or a value of 0 and is dropped. Outputs spent in the mempool are kept, leaving
    // that choice to the caller.
    if (!utxo.txid.empty() && utxo.value > 0) out.push_back(std::move(utxo));
  }
  return out;
}

Value WhatsOnChainAnswers::readHistoryPage(std::string_view body, const std::string& address) {
  const Value page = jsonDecode(body);
  if (!page.isMap()) return emptyHistoryPage(address, "Unexpected response format");
  // Replaces an "address" the body may carry, so the page names the address that was asked.
  return page.with("address", address);
}

Value WhatsOnChainAnswers::emptyHistoryPage(const std::string& address, const char* error) {
  // With an empty "result" and no "token", `readHistoryEntries` takes this page as the end of the
  // history.
  return Value::map({{"address", address}, {"result", Value::emptyList()}, {"error", error}});
}

std::optional<std::string> WhatsOnChainAnswers::readHistoryEntries(const Value& page,
                                                                   std::vector<TransactionInfo>& out) {
  const Value* result = page.get("result");
  // An empty list ends the history even if the page has a token, so a walk through the pages
  // cannot go on over empty ones.
  if (result == nullptr || !result->isList() || result->asList().empty()) return std::nullopt;
  for (const Value& entry : result->asList()) {
    if (!entry.isMap()) continue;
    // Entries are added behind those of earlier pages, so one vector can gather a whole history.
    out.push_back(TransactionInfo{entry.optionalText("tx_hash").value_or(""), entry.optionalInt("height")});
  }
  const Value* next = page.get("token");
  if (next == nullptr || !next->isText() || next->asText().empty()) return std::nullopt;
  return next->asText();
}

std::optional<OutputSpender> WhatsOnChainAnswers::readOutputSpender(std::string_view body) {
  const Value decoded = jsonDecode(body);
  if (!decoded.isMap()) return std::nullopt;
  const Value* spender = decoded.get("txid");
  if (spender == nullptr || !spender->isText()) return std::nullopt;
  const Value* vin = decoded.get("vin");
  // "vin" only helps to judge the answer: it may be absent, but one of another kind discards the
  // spender. Its value is not passed on.
  if (vin != nullptr && !vin->isInt()) return std::nullopt;
  const Value* status = decoded.get("status");
  // A missing status, or one that is not text, gives an unconfirmed spender and not a failure.
  return OutputSpender{spender->asText(), status != nullptr && status->isText() && status->asText() == "confirmed"};
}

}  // namespace qm::wallet
