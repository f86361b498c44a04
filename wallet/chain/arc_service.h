#pragma once

// `ArcService`: the wallet's client of an ARC transaction processor, a REST
// service that takes transactions for the network and reports their state.
// Three requests: submit a transaction (POST /tx), one transaction's status
// (GET /tx/<txid>) and the fee policy (GET /policy). Every path is appended
// to the configured base URL as text; every request is bounded by the
// configuration's time-out (30 seconds) and fails with the platform's
// TimeoutError past it. Failures are thrown to the caller (a refused status
// as `ArcException`, a body that does not read as the reader's error); the
// service retries nothing and keeps no state between requests.
//
// The answer readers take the decoded JSON value (platform/value), so the
// status envelopes of status callbacks read their items with the same rules.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"
#include "platform/log/duration.h"
#include "platform/log/errors.h"
#include "platform/value/value.h"
#include "wallet/model/arc_transaction_status.h"
#include "wallet/model/fee_rate.h"

namespace qm::net {
class HttpClient;
}

namespace qm::wallet {

// The built-in processor endpoints; each constructor below takes its URL as
// an argument defaulting to these, so the application's settings may replace
// them.
inline constexpr std::string_view kBsvaArcadeMainnetUrl = "https://arc.bsvb.tech";
inline constexpr std::string_view kBsvaArcadeTestnetUrl = "https://testnet.arc.bsvb.tech";

struct ArcServiceConfig {
  std::string baseUrl;
  Duration timeout = Duration::seconds(30);
  // The lowest rate a fee quote may give; none for no floor.
  std::optional<FeeRate> feeRateFloor;

  // The main-network service, floored at 100 satoshis per 1000 bytes.
  static ArcServiceConfig bsvaArcadeMainnet(std::string baseUrl = std::string(kBsvaArcadeMainnetUrl));
  static ArcServiceConfig bsvaArcadeTestnet(std::string baseUrl = std::string(kBsvaArcadeTestnetUrl));
  static ArcServiceConfig custom(std::string baseUrl);
};

// A refused request. Text form "ArcException: " + message.
class ArcException : public Error {
 public:
  explicit ArcException(std::string message, std::optional<int> statusCode = std::nullopt)
      : message_(std::move(message)), statusCode_(statusCode) {}
  const std::string& message() const { return message_; }
  const std::optional<int>& statusCode() const { return statusCode_; }
  std::string toString() const override { return "ArcException: " + message_; }

 private:
  std::string message_;
  std::optional<int> statusCode_;
};

struct ArcTransactionResponse;

// The fields both answers share.
struct ArcAnswerFields {
  std::string txid;  // "" when the answer has none
  ArcTransactionStatus txStatus = ArcTransactionStatus::unknown;
  std::optional<std::string> reason;  // "message", else "extraInfo"
  std::optional<std::int64_t> blockHeight;
  std::optional<std::string> blockHash;
  std::optional<std::vector<std::string>> competingTxids;
  std::optional<std::vector<std::string>> merklePath;

  // The status's wire text ("SEEN_ON_NETWORK", ...).
  std::string_view statusText() const { return arcWireText(txStatus); }
  // The single element of merklePath when it has exactly one non-empty
  // element (the block's BUMP in hex); else none.
  std::optional<std::string> merklePathHex() const;
};

// The answer to a submission.
struct ArcSubmitResponse : ArcAnswerFields {
  // Reads a JSON object. Throws TypeError for a value that is not an object
  // and for fields of the wrong JSON type ("txid" or "blockHash" not a text,
  // "blockHeight" a number with a fraction, a reason that is not a text).
  // "competingTxs" is taken only as a list here.
  static ArcSubmitResponse fromJson(const Value& json);
  // Every field of a status answer but its timestamp.
  static ArcSubmitResponse fromStatus(const ArcTransactionResponse& status);
};

// The answer to a status request; also an item of a status envelope.
struct ArcTransactionResponse : ArcAnswerFields {
  std::optional<std::string> timestamp;

  // As ArcSubmitResponse::fromJson, and a single non-empty text under
  // "competingTxs" is a list of that one txid; "rawTx" and "merkleRoot",
  // when present and not null, must be texts.
  static ArcTransactionResponse fromJson(const Value& json);
};

struct ArcPolicyResponse {
  FeeRate miningFee;  // as given, not reduced

  // The fee from "policy" when that is an object, else from the answer
  // itself: "miningFee" {satoshis >= 0, bytes > 0}, each an integer, a
  // number truncated toward zero or a decimal text. ArcException "ARC
  // policy has no valid miningFee {satoshis, bytes}: " + the answer as JSON
  // otherwise.
  static ArcPolicyResponse fromJson(const Value& json);
};

// True for exactly 64 hexadecimal digits (either case).
bool isTxidHex(std::string_view text);

class ArcService {
 public:
  ArcService(ArcServiceConfig config, std::shared_ptr<net::HttpClient> client);
  // The configuration's base URL, a 30-second time-out and the HTTP client
  // of the current context (HttpClient::current()). The client is never
  // closed by the service.
  static std::shared_ptr<ArcService> fromConfig(const ArcServiceConfig& config);

  const std::string& baseUrl() const { return baseUrl_; }
  Duration timeout() const { return timeout_; }

  // POST baseUrl + "/tx" with {"rawTx": rawTx}; "X-CallbackUrl" and
  // "X-CallbackToken" each only when given. HTTP 200 to 202 is read as the
  // answer; any other status throws ArcException "Failed to submit
  // transaction: " + body, with the status code. A submission the processor
  // read and left unanswered (HttpError `unanswered`) is sent once more:
  // the same transaction twice is one transaction.
  Future<ArcSubmitResponse> submitTransaction(std::string rawTx, std::optional<std::string> callbackUrl = std::nullopt,
                                              std::optional<std::string> callbackToken = std::nullopt);
  // GET baseUrl + "/tx/" + txid. A txid that is not 64 hexadecimal digits
  // throws ArcException before any request, since it would otherwise steer
  // the request's path. HTTP 200 is read as the answer; any other status
  // (404 for a txid the processor does not know) throws ArcException
  // "Failed to get transaction: " + body, with the status code.
  Future<ArcTransactionResponse> getTransaction(std::string txid);
  // GET baseUrl + "/policy". HTTP 200 is read with ArcPolicyResponse::fromJson;
  // any other status throws ArcException "Failed to get policy: " + body,
  // without a status code.
  Future<ArcPolicyResponse> getPolicy();

 private:
  std::string baseUrl_;
  Duration timeout_;
  std::shared_ptr<net::HttpClient> client_;
};

}  // namespace qm::wallet
