#pragma once

// `WhatsOnChainService`: the user-interface side's client of the block
// explorer, for the unspent outputs of an address (outputs still in the
// mempool among them), apart from the wallet library's own explorer
// client.
//
// The explorer's API lives at its host (by default the build's,
// blockExplorerHost()) followed by "/v1/bsv/main" or "/v1/bsv/test".
//
// Pacing: before every attempt, when 3 requests started within the last
// second, the call waits until the oldest of them is 1,050 ms old (logged),
// on the loop's clock. The request times are guarded by an asynchronous
// mutex; concurrent calls wait on their own, so they may start close
// together after a wait. Retries: a failure whose text holds "429" is tried
// again after 1, 2 and 4 seconds; any other failure, or a fourth, fails with
// "Error getting UTXOs: " + the failure. So one call makes at most four
// attempts.
//
// Every address is checked before any request: it must read as a
// Base58Check address of the service's network, so no text can reach
// another path of the explorer. Every answer is read as outside bytes:
// bounded by the request's body limit, and a body that is not JSON, or an
// unspent-output entry of the wrong shape, fails the attempt.
//
// Runs on a loop's thread; the pacing state is shared with calls in flight,
// so the service may be destroyed while they finish.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/services/block_explorer_host.h"
#include "platform/async/future.h"
#include "platform/log/duration.h"
#include "platform/value/value.h"

namespace qm::net {
class HttpClient;
}

namespace qm::app {

class WhatsOnChainService {
 public:
  static constexpr const char* kLoggerName = "WhatsOnChainService";
  static constexpr int kRetryLimit = 3;
  static constexpr Duration kFirstRetryDelay = Duration::milliseconds(1000);
  static constexpr std::size_t kRequestLimit = 3;
  static constexpr Duration kRateWindow = Duration::milliseconds(1000);
  static constexpr Duration kRateSpacing = Duration::milliseconds(1050);
  // The largest unspent-output answer read.
  static constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

  // Over `client` (the context's client, HttpClient::current(), at each
  // request when null) and the explorer at `host`; network "main".
  explicit WhatsOnChainService(std::shared_ptr<net::HttpClient> client = nullptr,
                               std::string host = blockExplorerHost());

  // "main" or "test"; any other key throws ArgumentError "Unsupported
  // network type: " + key and changes nothing.
  void setNetworkType(const std::string& network);
  const std::string& networkType() const;

  // The explorer's answer for the address's unspent outputs: a JSON object
  // as it came; a list as {"address", "result": list, "error": ""}; another
  // value with an empty result; 404 as an empty result with the error
  // "Address not found or no UTXOs". Throws ArgumentError, before any
  // request, for a text that is not an address of the network; other
  // failures as described above.
  Future<ValueMap> getUtxosByAddress(std::string address);

  // The unspent outputs of an answer's "result" list (none when it is
  // missing or not a list), in order, each {"txid", "vout", "satoshis",
  // "scriptPubKey", "height", "confirmed"}: outputs spent in the mempool,
  // without a txid or of no value are left out; an unconfirmed one has
  // height -1. An entry that is not an object, and a field of another kind,
  // count as missing.
  static std::vector<ValueMap> parseUtxos(const ValueMap& answer);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qm::app
