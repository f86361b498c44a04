/*
 * Fetches a transaction's merkle proof over HTTP and reduces the answer to lower-case hex or
 * nothing. The txid is checked before the URL is built; the body is trimmed and then checked as
 * hex before it is returned.
 */
#include "wallet/chain/teranode_merkle_proof_source.h"

#include <cctype>
#include <utility>

#include "platform/log/logger.h"
#include "platform/net/http_client.h"
#include "wallet/chain/arc_service.h"

namespace qm::wallet {

namespace {

Logger& teranodeLog() { return Logger::get("TeranodeMerkleProofSource"); }

// A body of nothing but white space becomes empty, which `wholeHexBytes` then rejects.
std::string trimmedBody(const std::string& body) {
  std::size_t begin = 0;
  std::size_t end = body.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(body[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(body[end - 1]))) --end;
  return body.substr(begin, end - begin);
}

// Whole bytes of hex, in lower case; none for anything else.
std::optional<std::string> wholeHexBytes(const std::string& text) {
  // Empty text needs its own test, since the loop below would accept it. "abc" fails too: three
  // digits are not whole bytes.
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The cast matters because the `<cctype>` functions are undefined for negative `char` values.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

}  // namespace

TeranodeMerkleProofSource::TeranodeMerkleProofSource(std::string baseUrl, std::shared_ptr<net::HttpClient> client)
    : baseUrl_(std::move(baseUrl)), client_(std::move(client)) {
  // Keeps the path appended later from starting with a double slash. Only one is removed.
  if (!baseUrl_.empty() && baseUrl_.back() == '/') baseUrl_.pop_back();
}

Future<std::optional<std::string>> TeranodeMerkleProofSource::merkleProofHex(std::string txid) {
  // The txid goes into the path unescaped, so this check has to stay ahead of the URL.
  if (!isTxidHex(txid)) {
    teranodeLog().warning("Not asking " + baseUrl_ + " for the merkle proof of \"" + txid +
                          "\": not a transaction id of 64 hex digits");
    co_return std::nullopt;
  }
  // The fallback client is looked up at each call, not at construction. The local pointer also
  // keeps the client alive while the request is awaited.
  std::shared_ptr<net::HttpClient> client = client_ ? client_ : net::HttpClient::current();
  net::HttpRequest request;
  request.url = baseUrl_ + "/merkle_proof/" + txid + "/hex";
  request.timeout = kTimeout;
  Future<net::HttpResponse> sent = client->send(std::move(request));
  net::HttpResponse response = co_await sent;
  // Having no proof is an ordinary outcome and logged as fine; a failed request throws from the
  // `co_await` above and reaches the caller.
  if (response.status != 200) {
    teranodeLog().fine("No merkle proof for " + txid + " at " + baseUrl_ + " (" + std::to_string(response.status) +
                       ")");
    co_return std::nullopt;
  }
  std::optional<std::string> hex = wholeHexBytes(trimmedBody(response.body));
  if (!hex) {
    teranodeLog().warning("The merkle proof of " + txid + " from " + baseUrl_ + " is not hex; ignored");
    co_return std::nullopt;
  }
  co_return hex;
}

}  // namespace qm::wallet
