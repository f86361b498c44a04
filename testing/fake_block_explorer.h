#pragma once

// A loopback block explorer for tests, over testing/http_server, answering
// the explorer's REST paths from a RegtestChain (the transactions of its
// active blocks are mined, those of its mempool unmined) and from a mempool
// of its own for transactions the chain does not know:
//  - "GET /tx/<txid>/hex": the raw transaction (or the lie set for it);
//  - "GET /tx/<txid>/proof/tsc": the TSC proof of a mined transaction in the
//    shape the test picks, "null" for an unmined one;
//  - "GET /tx/hash/<txid>": the details, "blockheight" only when mined;
//  - "GET /address/<address>/unspent/all": the P2PKH outputs to the address
//    that no mined transaction spends, those spent by an unmined one flagged
//    "isSpentInMempoolTx", wrapped under "result" or bare;
//  - "GET /address/<address>/confirmed/history?limit=n[&token=t]": the mined
//    transactions paying or spending the address (or a history the test
//    sets), a page of at most n with the next page's "token";
//  - "GET /tx/<txid>/<vout>/spent": the spender with its input index and
//    "confirmed" or "unconfirmed", 404 while unspent;
//  - "GET /exchangerate": {"currency": "USD", "rate": r, "time": t} with the
//    rate the test sets (404 while none is set);
//  - "GET /chain/info": the chain's summary ("chain", "blocks", "headers",
//    "bestblockhash"), what a light check of the explorer asks.
// Every path may also come below "/v1/bsv/main" or "/v1/bsv/test", as the
// explorer's host serves its networks; the request log names the network.
// Unknown transactions are answered 404. A route may be scripted (answers
// taken in order before the usual one: 429, 500, any body, or a connection
// closed without an answer) and held until the test releases it, and the
// whole explorer can be taken down (every request then closed without an
// answer, as by a host that went away) and brought back. Every request is
// logged with the loop's time at its arrival.
//
// Addresses are written on the test network, as the regtest chain's are.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitcoin/transaction.h"
#include "platform/log/duration.h"
#include "testing/http_server.h"

namespace qm::testing {

class RegtestChain;

enum class ExplorerRoute { rawTx, proof, details, unspent, history, spent, unknown, exchangeRate, chainInfo };

// The shape in which the proof of a mined transaction is written.
enum class TscProofShape {
  object,            // {"index", "txOrId", "target", "nodes"}
  listOfObject,      // [that object]
  hashAndMerkleroot, // {"index", "hash", "merkleroot", "nodes"}
  positional,        // [txid, target, nodes, index]
};

// One scripted answer.
struct ExplorerAnswer {
  int status = 200;
  std::string body;
  bool closeWithoutAnswer = false;

  static ExplorerAnswer of(int status, std::string body = "") { return ExplorerAnswer{status, std::move(body), false}; }
  static ExplorerAnswer dropped() { return ExplorerAnswer{0, "", true}; }
};

struct ExplorerRequest {
  ExplorerRoute route = ExplorerRoute::unknown;
  std::string target;  // as sent
  std::string path;
  std::optional<std::string> query;
  Duration at;  // the loop's clock at arrival
  // "main" or "test" for a path below "/v1/bsv/<network>", else none.
  std::optional<std::string> network = {};
};

struct ExplorerHistoryEntry {
  std::string txid;
  std::optional<std::int64_t> height;
};

class FakeBlockExplorer {
 public:
  // Listens on 127.0.0.1 on the current loop; reads `chain` at every
  // request, so blocks mined later are seen.
  explicit FakeBlockExplorer(const RegtestChain& chain);
  ~FakeBlockExplorer();
  FakeBlockExplorer(const FakeBlockExplorer&) = delete;
  FakeBlockExplorer& operator=(const FakeBlockExplorer&) = delete;

  std::string baseUrl() const;

  // An unmined transaction the chain does not hold.
  void addToMempool(const bsv::Transaction& tx);
  // Answers `rawHex` (another transaction's bytes) as the raw form of txid.
  void lie(const std::string& txid, std::string rawHex);
  void setProofShape(TscProofShape shape);
  // Unspent outputs as a bare list instead of under "result".
  void setUnspentBare(bool bare);
  // Unspent-output entries carry the locking script as "hex".
  void setUnspentScripts(bool withScripts);
  // The address's confirmed history, in place of the one the chain gives.
  void setHistory(const std::string& address, std::vector<ExplorerHistoryEntry> entries);
  // The token of the page starting at `offset` (default "page-<offset>").
  void setTokenOf(std::function<std::string(std::size_t offset)> tokenOf);

  // The rate "/exchangerate" answers; none: 404.
  void setExchangeRate(std::optional<double> rate);

  // The route's next requests take these answers, in order, before the
  // usual ones.
  void script(ExplorerRoute route, std::vector<ExplorerAnswer> answers);
  // While down, every request (logged still) is closed without an answer.
  void setDown(bool down);

  // Holds the route's requests until release().
  void hold(ExplorerRoute route);
  void release(ExplorerRoute route);

  const std::vector<ExplorerRequest>& requests() const;
  std::size_t count(ExplorerRoute route) const;
  void clearRequests();

  struct State;

 private:
  std::unique_ptr<HttpServer> server_;
  std::shared_ptr<State> state_;
};

}  // namespace qm::testing
