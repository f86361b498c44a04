#pragma once

// `TeranodeMerkleProofSource`: the client of the merkle-proof service the
// ARC actor asks about transactions the processor does not know or still has
// in flight. One request: GET <base URL>/merkle_proof/<txid>/hex, given up
// after 20 seconds, answering the transaction's BUMP in hex.
//
// Only a txid of exactly 64 hexadecimal digits goes into the path; anything
// else is answered as a missing proof without a request, so outside text
// never steers the request elsewhere.

#include <memory>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/log/duration.h"

namespace qm::net {
class HttpClient;
}

namespace qm::wallet {

class TeranodeMerkleProofSource {
 public:
  static constexpr Duration kTimeout = Duration::seconds(20);

  // The base URL loses one trailing "/". Without a client the context's
  // (HttpClient::current()) is used.
  explicit TeranodeMerkleProofSource(std::string baseUrl, std::shared_ptr<net::HttpClient> client = nullptr);

  const std::string& baseUrl() const { return baseUrl_; }

  // The proof as lower-case hex, or none: another status than 200, an answer
  // that is not whole bytes of hex, or a txid that is not 64 hex digits. A
  // network failure or the time-out fails the future.
  Future<std::optional<std::string>> merkleProofHex(std::string txid);

 private:
  std::string baseUrl_;
  std::shared_ptr<net::HttpClient> client_;
};

}  // namespace qm::wallet
