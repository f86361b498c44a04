#pragma once

// A loopback ARC transaction processor for tests, over testing/http_server:
//  - "POST /tx" takes {"rawTx": hex} in raw or Extended Format, records the
//    submission with its callback headers, and answers the txid's next
//    scripted status (SEEN_ON_NETWORK when nothing is scripted);
//  - a mempool ledger answers a transaction spending an outpoint that
//    another submitted transaction already spends with
//    DOUBLE_SPEND_ATTEMPTED and "competingTxs" [the first spender];
//  - "GET /tx/<txid>" answers the txid's next scripted status, its last one
//    again once the script is used up, and 404 for a txid neither submitted
//    nor scripted;
//  - "GET /policy" answers the configured mining fee, nested under "policy"
//    or at the top level, or a body set by the test.
// A scripted answer may be an HTTP failure instead of a status. A route may
// be held: its requests wait until the test releases them (a client time-out
// then runs on the virtual clock). Every request is recorded and counted.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/net/http_client.h"
#include "platform/value/value.h"
#include "testing/http_server.h"

namespace qm::testing {

class RegtestChain;

// One answer of a txid's script: a status with its fields, or a failure.
struct ArcScriptedAnswer {
  std::string txStatus;
  std::optional<std::string> extraInfo;
  std::optional<std::int64_t> blockHeight;
  std::optional<std::string> blockHash;
  std::optional<std::string> merklePath;  // a BUMP as hex
  std::optional<std::vector<std::string>> competingTxs;
  // When set, the request fails with this HTTP status and `failureBody`.
  std::optional<int> httpFailure;
  std::string failureBody;

  static ArcScriptedAnswer status(std::string txStatus) {
    ArcScriptedAnswer a;
    a.txStatus = std::move(txStatus);
    return a;
  }
  static ArcScriptedAnswer rejected(std::optional<std::string> extraInfo) {
    ArcScriptedAnswer a = status("REJECTED");
    a.extraInfo = std::move(extraInfo);
    return a;
  }
  static ArcScriptedAnswer doubleSpend(std::vector<std::string> competing) {
    ArcScriptedAnswer a = status("DOUBLE_SPEND_ATTEMPTED");
    a.competingTxs = std::move(competing);
    return a;
  }
  static ArcScriptedAnswer failure(int httpStatus, std::string body) {
    ArcScriptedAnswer a;
    a.httpFailure = httpStatus;
    a.failureBody = std::move(body);
    return a;
  }
  // MINED with the block's height and hash and the transaction's BUMP, for a
  // transaction mined on `chain`.
  static ArcScriptedAnswer mined(const RegtestChain& chain, const std::string& txid);
};

// A submission as the fake received it.
struct ArcSubmission {
  std::string txid;   // of the raw form
  std::string rawTx;  // as posted
  bool extendedFormat = false;
  std::optional<std::string> callbackUrl;
  std::optional<std::string> callbackToken;
};

enum class ArcRoute { submit, status, policy };

class FakeArcServer {
 public:
  // Listens on 127.0.0.1 on the current loop.
  FakeArcServer();
  ~FakeArcServer();
  FakeArcServer(const FakeArcServer&) = delete;
  FakeArcServer& operator=(const FakeArcServer&) = delete;

  std::string baseUrl() const;

  // Replaces the txid's script; its answers are taken in order, the last one
  // repeated. A scripted txid answers status requests without a submission.
  void script(const std::string& txid, std::vector<ArcScriptedAnswer> answers);
  // The mining fee of the policy; `nested` puts it under "policy". Values
  // are written as given (ints, texts).
  void setPolicy(Value satoshis, Value bytes, bool nested = true);
  // A policy body written as it is.
  void setPolicyBody(int httpStatus, std::string body);

  // Holds the route's requests until release(); released requests are then
  // answered as usual. Requests that arrive after release() pass.
  void hold(ArcRoute route);
  void release(ArcRoute route);

  const std::vector<ArcSubmission>& submissions() const;
  // Every request read: method, path and headers.
  const std::vector<HttpServerRequest>& requests() const;
  std::size_t count(ArcRoute route) const;
  // Every request the loopback server read, unknown paths included.
  std::size_t totalRequests() const { return server_->requestCount(); }
  // The txid spending an outpoint ("<txid>:<vout>") in the mempool ledger.
  std::optional<std::string> spenderOf(const std::string& outpoint) const;

  struct State;

 private:
  std::unique_ptr<HttpServer> server_;
  std::shared_ptr<State> state_;
};

}  // namespace qm::testing
