#pragma once

// `WhatsOnChainAnswers`: the readers of the block explorer's answers, the
// bodies of its 200 answers turned into the data source's records. Pure
// functions of the text they are given: `WhatsOnChainDataSource` sends the
// requests and retries, these read what comes back, so a hostile body can be
// tried without a server.
//
// A body that is no JSON fails with the JSON reader's FormatError; a value
// of the wrong kind where a reader needs a certain one fails with the
// value's TypeError; the explorer's own refusals are DataSourceException.
// Nothing else is thrown, and nothing is kept between calls.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value/value.h"
#include "wallet/chain/blockchain_data_source.h"
#include "wallet/model/merkle_proof_data.h"

namespace qm::wallet {

class WhatsOnChainAnswers {
 public:
  WhatsOnChainAnswers() = delete;

  // The TSC proof answer in one of the explorer's shapes (a map, a list
  // holding a map, or the positional list [txid, target, nodes, index]) as
  // one map of "index", "txOrId", "target" and "nodes" (the text nodes
  // only). DataSourceException naming `txid` for a body holding "null"
  // anywhere ("Transaction not confirmed or proof not available"), an empty
  // list ("Empty merkle proof"), or any other JSON value ("Unexpected merkle
  // proof format").
  static Value readTscProof(std::string_view body, const std::string& txid);

  // The proof of a standardised map (readTscProof) at the "blockheight" of
  // the decoded transaction details (0 when absent). TypeError when the map
  // or the details hold a value of another kind than the proof needs.
  static MerkleProofData merkleProof(const Value& standardized, const Value& details);

  // The unspent outputs of an answer (a bare list, or a map with "result")
  // for `address`: map entries only, those spent in the mempool flagged
  // `spentInMempool` ("isSpentInMempoolTx" true), and only those with a txid
  // and a value above 0; the height only for a "confirmed" status.
  static std::vector<UtxoInfo> readUtxos(std::string_view body, const std::string& address);

  // A confirmed-history page (a map) with "address" set to `address`; a body
  // that is no map gives an empty page with the error "Unexpected response
  // format".
  static Value readHistoryPage(std::string_view body, const std::string& address);
  // The page the explorer answers for an address it does not know.
  static Value emptyHistoryPage(const std::string& address, const char* error);
  // Appends the entries of a page (map entries only) to `out` and returns
  // the token of the next page, or none when the history ends with this
  // page: no "result" list, an empty one, or no token text.
  static std::optional<std::string> readHistoryEntries(const Value& page, std::vector<TransactionInfo>& out);

  // The spender of an output, or none when the answer names no spending
  // txid (a body that is no map, a "txid" that is no text, a "vin" that is
  // no integer).
  static std::optional<OutputSpender> readOutputSpender(std::string_view body);
};

}  // namespace qm::wallet
