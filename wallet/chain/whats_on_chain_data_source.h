#pragma once

// `WhatsOnChainDataSource`: the wallet's client of the WhatsOnChain block
// explorer's REST API, the one `BlockchainDataSource`. One instance serves
// one network ("main" or "test"; the regression-test network has no explorer
// and is refused) and may be shared by every caller of a loop.
//
// Every request is a GET of the network's base URL and a path, run through
// one pacing and retry path:
//  - pacing: at most three requests start within any 1,050 milliseconds of
//    the loop's clock; the slots are computed under an async mutex and waited
//    for outside it, so waiting requests never hold up the others;
//  - retries: an answer 429 and network failures (time-outs, socket, TLS and
//    HTTP client errors) are retried after 1, 2 and 4 seconds; a fourth
//    failed attempt, of any kind, fails with "<failure text> (max retries
//    exceeded)". Every other failure reaches the caller at once, unchanged;
//  - each attempt is bounded by 30 seconds. Its time-out says whether the
//    explorer was reached: one that passed while a request's connection
//    stood open, or after the explorer answered one of the attempt's
//    requests, is the network layer's AnswerTimeoutError (an explorer too
//    slow), any other a plain TimeoutError.
//
// The light check (checkAnswers) is a GET of "/chain/info" through the same
// pacing, one attempt bounded by its own time-out and never retried: the
// check's schedule is its retry.
//
// Every txid, address, output number and paging token that goes into a
// request is checked first: a txid must be exactly 64 hexadecimal digits, an
// address a Base58Check address of the source's network, an output number
// within 0 .. 2^32-1, and a token is percent-encoded as a query value.
// Anything else fails at once with a DataSourceException, before any request.
//
// Operations may run concurrently; the state they share (the request slots)
// lives in a shared block, so a request still in flight when the source is
// destroyed finishes on its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wallet/chain/blockchain_data_source.h"

namespace qm::net {
class HttpClient;
}

namespace qm::wallet {

// The explorer's API roots, one per network. The library names no explorer
// of its own: the program passes the one its build names, so a build that
// names another explorer sends nothing to a public one.
struct WhatsOnChainBaseUrls {
  std::string main;
  std::string test;

  // The roots below an explorer's host (scheme and host, no path):
  // host + "/v1/bsv/main" and host + "/v1/bsv/test".
  static WhatsOnChainBaseUrls atHost(const std::string& host);
};

class WhatsOnChainDataSource final : public BlockchainDataSource {
 public:
  static constexpr int kMaxRetries = 3;
  static constexpr std::int64_t kInitialBackoffMs = 1000;
  static constexpr std::size_t kRequestsPerWindow = 3;
  static constexpr std::int64_t kWindowMs = 1050;
  static constexpr std::int64_t kAttemptTimeoutSeconds = 30;
  static constexpr int kHistoryPageLimit = 1000;

  // A source for the network (any name the wallet knows: a main-network name
  // gives "main" and asks baseUrls.main, "regtest" is refused with
  // ArgumentError "Unsupported network type: <name>", every other name gives
  // "test" and asks baseUrls.test). The source owns `client` and closes it
  // in dispose(); without one (null) it makes its own with the options of
  // the context's client (HttpClient::current()), so a shared client is
  // never closed by a source.
  WhatsOnChainDataSource(std::string networkName, std::shared_ptr<net::HttpClient> client,
                         WhatsOnChainBaseUrls baseUrls);
  ~WhatsOnChainDataSource() override;

  // "main" or "test".
  const std::string& networkKey() const;
  const std::string& baseUrl() const;

  Future<std::string> getRawTransaction(std::string txid) override;
  Future<MerkleProofData> getMerkleProof(std::string txid) override;
  Future<std::vector<UtxoInfo>> getUtxos(std::string address) override;
  Future<std::vector<TransactionInfo>> getTransactionHistory(std::string address) override;
  Future<std::optional<OutputSpender>> getOutputSpender(std::string txid, std::int64_t vout) override;
  Future<void> checkAnswers(Duration timeout) override;
  // Each attempt's exchange: answered for any answer but 429 and 5xx
  // (answeredError, as an answer that is no HTTP or too long is), or what
  // its failure says of the explorer (serviceAnswerOf).
  void observeAnswers(AnswerObserver observer) override;
  void dispose() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qm::wallet
