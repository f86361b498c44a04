/*
 * Fetches an address's unspent outputs over HTTP and turns the answers into uniform records.
 * getUtxosByAddress checks the address, builds the URL and loops over attempt, which first passes
 * through pace, sends one request and shapes the body. The coroutines share one State through
 * their own pointer to it and do not go back to the service object after a suspension. parseUtxos
 * is a separate step that the caller applies to the answer.
 */
#include "app/services/whats_on_chain_service.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/async/async_mutex.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/keys.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/net/http_client.h"
#include "platform/value/json.h"

namespace qm::app {

namespace {

Logger& log() { return Logger::get(WhatsOnChainService::kLoggerName); }

// A plain failure: its text is "Exception: " + message.
[[noreturn]] void fail(std::string message) { throw NamedError("Exception", std::move(message)); }

// A missing field (null pointer) and a JSON null both fit, so only a present value of another kind
// is refused.
bool ofKind(const Value* v, ValueKind kind) { return v == nullptr || v->isNull() || v->kind() == kind; }

// Whether every entry of a "result" list has the shape parseUtxos reads: an
// object whose fields, when present, are of their kinds.
void checkUnspentShape(const ValueMap& answer) {
  // No list under "result" is accepted here, since parseUtxos reads such an answer as no outputs.
  const Value* result = answer.find("result");
  if (result == nullptr || !result->isList()) return;
  for (const Value& entry : result->asList()) {
    if (!entry.isMap()) throw FormatError("An unspent output is not an object");
    const ValueMap& e = entry.asMap();
    const bool fits = ofKind(e.find("tx_hash"), ValueKind::text) && ofKind(e.find("tx_pos"), ValueKind::integer) &&
                      ofKind(e.find("value"), ValueKind::integer) && ofKind(e.find("hex"), ValueKind::text) &&
                      ofKind(e.find("height"), ValueKind::integer) && ofKind(e.find("status"), ValueKind::text) &&
                      ofKind(e.find("isSpentInMempoolTx"), ValueKind::boolean);
    if (!fits) throw FormatError("An unspent output has a field of the wrong kind");
  }
}

}  // namespace

struct WhatsOnChainService::State {
  std::shared_ptr<net::HttpClient> client;
  // The keys double as the set of supported networks: setNetworkType refuses any other, so the
  // lookup by `network` always finds an entry.
  std::map<std::string, std::string> baseUrls;
  std::string network = "main";
  AsyncMutex lock;
  // Loop-clock readings of request starts, appended under `lock` in rising order, so the front is
  // the oldest.
  std::vector<Duration> requestTimes;
};

namespace {

using StatePtr = std::shared_ptr<WhatsOnChainService::State>;

// Returns once the caller may send, with its start recorded. With starts at 0, 100 and 200 ms, a
// call at 300 ms finds three entries, the oldest 300 ms old, and waits 1050 - 300 = 750 ms.
Future<void> pace(StatePtr s) {
  EventLoop& loop = EventLoop::currentOrThrow();
  Duration wait = Duration::seconds(0);
  {
    AsyncMutex::Guard guard = co_await s->lock.lock();
    const Duration now = loop.now();
    // An entry exactly 1000 ms old stays, so whatever remains is younger than the 1050 ms spacing
    // and a full list gives a wait of at least 50 ms.
    std::erase_if(s->requestTimes, [&](Duration t) { return now - t > WhatsOnChainService::kRateWindow; });
    if (s->requestTimes.size() >= WhatsOnChainService::kRequestLimit) {
      const Duration since = now - s->requestTimes.front();
      if (since < WhatsOnChainService::kRateSpacing) wait = WhatsOnChainService::kRateSpacing - since;
    }
    // Without a wait the start is recorded under the same hold, so calls
    // made together cannot all see a free slot.
    if (wait == Duration::seconds(0)) {
      s->requestTimes.push_back(now);
      co_return;
    }
  }
  log().info("Rate limit approaching, waiting " + std::to_string(wait.inMilliseconds()) + "ms before next request");
  // The guard's scope has ended, so other calls can take the lock while this one sleeps.
  co_await delay(wait);
  AsyncMutex::Guard guard = co_await s->lock.lock();
  // The clock is read afresh: the earlier `now` predates the wait and would make this request drop
  // out of the window too soon.
  s->requestTimes.push_back(loop.now());
}

Future<ValueMap> attempt(StatePtr s, std::string url, std::string address) {
  co_await pace(s);
  std::shared_ptr<net::HttpClient> client = s->client ? s->client : net::HttpClient::current();
  net::HttpRequest request;
  request.url = std::move(url);
  request.maxBodyBytes = WhatsOnChainService::kMaxAnswerBytes;
  net::HttpResponse response = co_await client->send(std::move(request));
  // An answer rather than a failure, so it is neither retried nor reported as an error to the
  // caller.
  if (response.status == 404) {
    co_return ValueMap(Value::map({{"address", address}, {"result", Value::list({})}, {"error", "Address not found or no UTXOs"}})
                           .asMap());
  }
  // The status goes into the text because getUtxosByAddress looks there for "429" to decide on a
  // retry.
  if (response.status != 200) fail("Failed to get UTXOs: " + std::to_string(response.status));
  const Value body = jsonDecode(response.body);
  if (body.isMap()) {
    checkUnspentShape(body.asMap());
    co_return body.asMap();
  }
  const Value result = body.isList() ? body : Value::list({});
  // Wrapped before the check, because checkUnspentShape looks for its entries under "result".
  ValueMap wrapped = Value::map({{"address", address}, {"result", result}, {"error", ""}}).asMap();
  checkUnspentShape(wrapped);
  co_return wrapped;
}

}  // namespace

WhatsOnChainService::WhatsOnChainService(std::shared_ptr<net::HttpClient> client, std::string host)
    : state_(std::make_shared<State>()) {
  state_->client = std::move(client);
  state_->baseUrls = {{"main", blockExplorerBaseUrl(host, "main")}, {"test", blockExplorerBaseUrl(host, "test")}};
}

void WhatsOnChainService::setNetworkType(const std::string& network) {
  if (!state_->baseUrls.contains(network)) throw ArgumentError("Unsupported network type: " + network);
  state_->network = network;
}

const std::string& WhatsOnChainService::networkType() const { return state_->network; }

Future<ValueMap> WhatsOnChainService::getUtxosByAddress(std::string address) {
  StatePtr s = state_;
  // Copied so that a setNetworkType during a wait cannot change the network of a call under way.
  const std::string network = s->network;
  // Only an address of the network reaches the path.
  const std::optional<bsv::Address> read = bsv::Address::tryFromString(address);
  const bsv::Network wanted = network == "main" ? bsv::Network::mainnet : bsv::Network::testnet;
  // Comparing with the re-encoded address lets only its exact standard spelling into the URL.
  if (!read || read->network != wanted || read->toString() != address) {
    throw ArgumentError::value(address, "address", "Not an address of the " + network + " network");
  }
  const std::string url = s->baseUrls.at(network) + "/address/" + address + "/unspent/all";
  int retries = 0;
  Duration retryDelay = kFirstRetryDelay;
  while (true) {
    // Kept outside the handler because a coroutine cannot co_await inside a catch block, and the
    // retry has to wait.
    std::exception_ptr failure;
    try {
      Future<ValueMap> one = attempt(s, url, address);
      ValueMap answer = co_await one;
      co_return answer;
    } catch (...) {
      failure = std::current_exception();
    }
    const std::string text = errorText(failure);
    // `retries` counts the retries already begun: the fourth failure finds it at 3 and ends the
    // call.
    if (text.find("429") == std::string::npos || retries >= kRetryLimit) fail("Error getting UTXOs: " + text);
    ++retries;
    log().info("Rate limit hit, retrying in " + std::to_string(retryDelay.inMilliseconds()) + "ms (attempt " +
               std::to_string(retries) + " of " + std::to_string(kRetryLimit) + ")");
    co_await delay(retryDelay);
    // Doubles from 1000 ms to 2000 and 4000; pace may add its own wait on top, as each retry
    // passes through it again.
    retryDelay = retryDelay + retryDelay;
  }
}

std::vector<ValueMap> WhatsOnChainService::parseUtxos(const ValueMap& answer) {
  std::vector<ValueMap> out;
  const Value* result = answer.find("result");
  if (result == nullptr || !result->isList()) return out;
  // These readers check kinds again, since this static method also takes answers that never went
  // through checkUnspentShape.
  auto text = [](const ValueMap& e, const char* key) -> std::string {
    const Value* v = e.find(key);
    return v != nullptr && v->isText() ? v->asText() : std::string();
  };
  auto integer = [](const ValueMap& e, const char* key, std::int64_t missing) -> std::int64_t {
    const Value* v = e.find(key);
    return v != nullptr && v->isInt() ? v->asInt() : missing;
  };
  for (const Value& entry : result->asList()) {
    if (!entry.isMap()) continue;
    const ValueMap& e = entry.asMap();
    const Value* spent = e.find("isSpentInMempoolTx");
    if (spent != nullptr && spent->isBool() && spent->asBool()) continue;
    // Anything but the exact text "confirmed" counts as unconfirmed: an entry with height 100 and
    // no status comes out with height -1.
    const std::string status = e.find("status") != nullptr && e.find("status")->isText() ? text(e, "status") : "unknown";
    const bool confirmed = status == "confirmed";
    const std::string txid = text(e, "tx_hash");
    const std::int64_t satoshis = integer(e, "value", 0);
    if (txid.empty() || satoshis <= 0) continue;
    // A confirmed entry lacking a height also gets -1, so "confirmed" is the field to test, not
    // the height.
    out.push_back(Value::map({{"txid", txid},
                              {"vout", integer(e, "tx_pos", 0)},
                              {"satoshis", satoshis},
                              {"scriptPubKey", text(e, "hex")},
                              {"height", confirmed ? integer(e, "height", -1) : std::int64_t{-1}},
                              {"confirmed", confirmed}})
                      .asMap());
  }
  return out;
}

}  // namespace qm::app
