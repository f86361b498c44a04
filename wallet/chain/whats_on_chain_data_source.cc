/*
 * Turns each lookup into paced and retried GET requests to the block explorer, as coroutines over
 * one shared State. A public method hands that state to a detail coroutine, which builds a
 * one-attempt function and passes it to retryApiCall. The loop there takes a request slot, runs
 * the attempt within its bound, then returns the result, waits to try again or lets the failure
 * out. Requests go through get, which tells the observer before the status is judged, and
 * WhatsOnChainAnswers reads the bodies. The light check uses the pacing and get but not the retry
 * loop.
 */
#include "wallet/chain/whats_on_chain_data_source.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <utility>

#include "platform/async/async_mutex.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/keys.h"
#include "platform/log/logger.h"
#include "platform/net/http_client.h"
#include "platform/net/net_errors.h"
#include "platform/net/url.h"
#include "platform/value/json.h"
#include "wallet/chain/whats_on_chain_answers.h"
#include "wallet/core/olvane_error.h"

namespace qm::wallet {

struct WhatsOnChainDataSource::State {
  Logger& logger = Logger::get("WhatsOnChainDataSource");
  std::string networkKey;
  std::string baseUrl;
  bsv::Network addressNetwork = bsv::Network::testnet;
  std::shared_ptr<net::HttpClient> client;
  int maxRetries = kMaxRetries;
  // Doubled after each retry, so with three retries the waits are 1,000, 2,000 and 4,000
  // milliseconds, and attempts that fail at once start at 0, 1,000, 3,000 and 7,000.
  Duration initialBackoff = Duration::milliseconds(kInitialBackoffMs);
  std::size_t requestsPerWindow = kRequestsPerWindow;
  // Used twice: as a request's own time-out in get, and as the bound of a whole attempt, which for
  // a proof spans both of its requests.
  Duration attemptTimeout = Duration::seconds(kAttemptTimeoutSeconds);
  // Times (the loop's monotonic clock) at which requests were or will be
  // sent; only touched under `pacingLock`.
  std::vector<Duration> requestSlots;
  AsyncMutex pacingLock;
  BlockchainDataSource::AnswerObserver observer;
};

namespace whats_on_chain_detail {

using State = WhatsOnChainDataSource::State;
using StatePtr = std::shared_ptr<State>;

// An answer of the explorer with a status the operation does not take. It
// keeps the status, so the retry path knows rate limiting by the status
// itself and not by a search through a text that also holds the txid or the
// address asked about.
class StatusFailure final : public DataSourceException {
 public:
  StatusFailure(int status, std::string message, Details details)
      : DataSourceException(std::move(message), std::move(details)), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The history page's refusal: a plain error ("Exception: ..."), not a
// DataSourceException, that also keeps its status. It is still an answer of
// the explorer, and says so to whoever asks for its code.
class HistoryStatusFailure final : public NamedError, public OlvaneCodedError {
 public:
  HistoryStatusFailure(int status, std::string message) : NamedError("Exception", std::move(message)), status_(status) {}
  int status() const { return status_; }
  std::optional<OlvaneErrorCode> olvaneCode() const override { return OlvaneErrorCode::chainServiceAnsweredError; }

 private:
  int status_;
};

// True when the failure, or an explorer failure it wraps, is an answer 429.
bool isRateLimited(const std::exception_ptr& error) {
  // Rethrowing is how an exception_ptr is asked for its type. StatusFailure must be caught ahead
  // of its base DataSourceException, or a plain 429 would land in the base's handler, where just
  // the cause is looked at, and count as no rate limit.
  try {
    std::rethrow_exception(error);
  } catch (const StatusFailure& e) {
    return e.status() == 429;
  } catch (const HistoryStatusFailure& e) {
    return e.status() == 429;
  } catch (const DataSourceException& e) {
    // Looks through a wrapper such as "max retries exceeded": when the details request inside a
    // proof attempt runs out of retries on 429, the proof's own loop still sees a rate limit and
    // tries again.
    return e.cause() != nullptr && isRateLimited(e.cause());
  } catch (...) {
    return false;
  }
}

// The type name of a network failure, or none for any other failure.
std::optional<std::string> networkFailureName(const std::exception_ptr& error) {
  // Unlike isRateLimited, this does not open a DataSourceException's cause, so a network failure
  // already wrapped by an inner retry loop gives none and the outer loop does not retry it.
  try {
    std::rethrow_exception(error);
  } catch (const TimeoutError&) {
    return "TimeoutException";
  } catch (const net::SocketError&) {
    return "SocketException";
  } catch (const net::TlsError&) {
    return "HandshakeException";
  } catch (const net::HttpError&) {
    return "HttpException";
  } catch (...) {
    return std::nullopt;
  }
}

// ---- Checks of what goes into a request ----

void requireTxid(const std::string& txid) {
  // Digits of either case pass. The cast matters: isxdigit on a negative char is undefined
  // behaviour.
  const bool hex = txid.size() == 64 && std::all_of(txid.begin(), txid.end(), [](char c) {
                     return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                   });
  if (!hex) {
    throw DataSourceException("Not a transaction id (64 hexadecimal digits expected)", {.txid = txid});
  }
}

void requireAddress(const State& s, const std::string& address) {
  // Parsing alone is not enough: the text must also equal the parsed address written out again, so
  // the characters that enter the path are exactly the canonical form, with no slash or question
  // mark among them.
  auto parsed = bsv::Address::tryFromString(address);
  if (!parsed || parsed->network != s.addressNetwork || parsed->toString() != address) {
    throw DataSourceException("Not an address of the " + s.networkKey + " network", {.address = address});
  }
}

void requireOutputNumber(const std::string& txid, std::int64_t vout) {
  // An output index is an unsigned 32-bit number, so 4,294,967,295 passes and 4,294,967,296 does
  // not; the wider signed type lets a value past either end be seen instead of wrapping.
  if (vout < 0 || vout > 0xFFFFFFFFLL) {
    throw DataSourceException("Not an output number: " + std::to_string(vout), {.txid = txid});
  }
}

// ---- The request path ----

// How the explorer met one exchange: what the network's state is made of.
// The reason names the kind of failure only: the failure's own text holds
// the path asked, and with it an address of the wallet.
void tellAnswer(const State& s, const std::exception_ptr& failure, int status) {
  if (!s.observer) return;
  if (failure) {
    s.observer(serviceAnswerOf(failure), networkFailureName(failure).value_or("Exception"));
  } else if (status == 429 || status >= 500) {
    s.observer(ServiceAnswer::answeredError, "HTTP " + std::to_string(status));
  } else {
    s.observer(ServiceAnswer::answered, std::string());
  }
}

// What one attempt heard of the explorer: whether one of its requests was
// answered. An attempt of two requests (a proof, then the transaction's
// details) that passes its bound after the first was answered met an
// explorer that was reached and too slow, not one never reached.
struct Attempt {
  // Set by get and read by attemptBoundPassed when the bound passes. Any status sets it, since
  // even a 500 shows that the explorer was reached.
  bool answered = false;
};
using AttemptPtr = std::shared_ptr<Attempt>;

// Gives back the response whatever its status; judging it is left to the caller. The parameters
// are taken by value because they must live in the coroutine's frame across the wait.
Future<net::HttpResponse> get(StatePtr s, AttemptPtr attempt, std::string path,
                              std::optional<Duration> limit = std::nullopt) {
  net::HttpRequest request;
  request.url = s->baseUrl + path;
  request.timeout = limit.value_or(s->attemptTimeout);
  std::exception_ptr failure;
  net::HttpResponse response;
  try {
    auto sent = s->client->send(std::move(request));
    response = co_await sent;
  } catch (...) {
    failure = std::current_exception();
  }
  // Told before a failure is rethrown, so the observer also hears of exchanges that a later retry
  // hides from the caller.
  tellAnswer(*s, failure, response.status);
  if (failure) std::rethrow_exception(failure);
  attempt->answered = true;
  co_return response;
}

// Takes a request slot under the pacing lock and waits for it outside the
// lock: at most `requestsPerWindow` slots within any 1,050 milliseconds.
Future<void> waitForRateLimit(StatePtr s) {
  // Runs whole under the lock with no wait inside, so two callers cannot read the same list and
  // claim the same slot.
  auto computeSlot = [s]() -> Duration {
    const Duration now = EventLoop::currentOrThrow().now();
    std::erase_if(s->requestSlots, [now](Duration slot) { return (now - slot).inMilliseconds() > 1000; });
    Duration slot = now;
    const std::size_t n = s->requestSlots.size();
    if (n >= s->requestsPerWindow) {
      // With slots 0, 0, 0 a fourth request at 0 has n = 3 and reads index 0: 0 + 1,050, a wait of
      // 1,050 milliseconds. A fifth reads index 1 and gets 1,050 as well; a seventh reads index 3,
      // which holds 1,050, and gets 2,100.
      const Duration earliest = s->requestSlots[n - s->requestsPerWindow] + Duration::milliseconds(WhatsOnChainDataSource::kWindowMs);
      if (earliest > now) slot = earliest;
    }
    s->requestSlots.push_back(slot);
    return slot - now;
  };
  auto computing = s->pacingLock.synchronized(computeSlot);
  const Duration wait = co_await computing;
  if (wait > Duration::microseconds(0)) {
    s->logger.fine("Rate limit approaching, waiting " + std::to_string(wait.inMilliseconds()) + "ms");
    co_await delay(wait);
  }
}

// The attempt's bound, passed: a time-out of the explorer's answer once it
// answered one of the attempt's requests, else a time-out before any answer
// (a lone request's own time-out, which says which it was, fails first).
template <class T>
Future<T> attemptBoundPassed(const AttemptPtr& attempt, Duration bound) {
  if (attempt->answered) {
    return makeFailedFuture<T>(std::make_exception_ptr(net::AnswerTimeoutError("Future not completed", bound)));
  }
  return makeFailedFuture<T>(std::make_exception_ptr(TimeoutError("Future not completed", bound)));
}

// Calls request anew for each try, since a Future stands for one run. The limit on tries is
// checked before the kind of failure, so a fourth failure is wrapped even if it is a 500, while a
// first 500 leaves unchanged.
template <class T>
Future<T> retryApiCall(StatePtr s, std::function<Future<T>(AttemptPtr)> request, std::string failureText) {
  Duration backoff = s->initialBackoff;
  int retries = 0;
  for (;;) {
    std::exception_ptr error;
    try {
      // The wait for a slot comes before the bound is started, so a queue of requests does not eat
      // into this attempt's 30 seconds.
      auto pacing = waitForRateLimit(s);
      co_await pacing;
      // A new record per try: an answer heard in an earlier try must not turn this try's time-out
      // into an AnswerTimeoutError.
      auto heard = std::make_shared<Attempt>();
      const Duration bound = s->attemptTimeout;
      std::function<Future<T>()> passed = [heard, bound] { return attemptBoundPassed<T>(heard, bound); };
      Future<T> attempt = timeout(request(heard), bound, std::move(passed));
      T result = co_await attempt;
      co_return result;
    } catch (...) {
      // C++ allows no co_await inside a handler, so the failure is kept here and the wait takes
      // place after the block.
      error = std::current_exception();
    }
    if (retries >= s->maxRetries) {
      throw DataSourceException(failureText + " (max retries exceeded)", {.cause = error});
    }
    std::string reason;
    if (isRateLimited(error)) {
      reason = "Rate limit hit";
    } else if (auto name = networkFailureName(error)) {
      reason = "Request failed (" + *name + ")";
    } else {
      // Neither a rate limit nor a network failure: a 404, a 500 or a body that is no JSON goes to
      // the caller with its own type and fields.
      std::rethrow_exception(error);
    }
    ++retries;
    s->logger.warning(reason + ", retrying in " + std::to_string(backoff.inMilliseconds()) + "ms (attempt " +
                      std::to_string(retries) + " of " + std::to_string(s->maxRetries) + ")");
    co_await delay(backoff);
    backoff = backoff * 2;
  }
}

std::string statusText(int status) { return std::to_string(status); }

// ---- Raw transaction ----

Future<std::string> rawTransactionAttempt(StatePtr s, AttemptPtr attempt, std::string txid) {
  auto sent = get(s, attempt, "/tx/" + txid + "/hex");
  net::HttpResponse response = co_await sent;
  if (response.status == 200) co_return response.body;
  // The one 404 here that sets notFound, which lets a caller tell an unknown transaction from
  // other failures; the 404 answers for details and proofs leave it unset.
  if (response.status == 404) throw DataSourceException("Transaction not found", {.txid = txid, .notFound = true});
  throw StatusFailure(response.status, "Failed to get raw transaction: " + statusText(response.status),
                      {.txid = txid});
}

Future<std::string> rawTransaction(StatePtr s, std::string txid) {
  requireTxid(txid);
  s->logger.fine("Getting raw transaction for " + txid);
  // Not a coroutine itself: it passes copies into rawTransactionAttempt, whose frame owns them, so
  // a running attempt does not refer back to these captures.
  std::function<Future<std::string>(AttemptPtr)> request = [s, txid](AttemptPtr attempt) {
    return rawTransactionAttempt(s, std::move(attempt), txid);
  };
  auto call = retryApiCall<std::string>(s, request, "Error getting raw transaction");
  co_return co_await call;
}

// ---- Transaction details ----

Future<Value> transactionDetailsAttempt(StatePtr s, AttemptPtr attempt, std::string txid) {
  auto sent = get(s, attempt, "/tx/hash/" + txid);
  net::HttpResponse response = co_await sent;
  if (response.status == 200) co_return jsonDecode(response.body);
  if (response.status == 404) throw DataSourceException("Transaction not found", {.txid = txid});
  throw StatusFailure(response.status, "Failed to get transaction details: " + statusText(response.status),
                      {.txid = txid});
}

// Does not check the txid, because its caller merkleProof did; a new caller has to run requireTxid
// first.
Future<Value> transactionDetails(StatePtr s, std::string txid) {
  std::function<Future<Value>(AttemptPtr)> request = [s, txid](AttemptPtr attempt) {
    return transactionDetailsAttempt(s, std::move(attempt), txid);
  };
  auto call = retryApiCall<Value>(s, request, "Error getting transaction details");
  co_return co_await call;
}

// ---- Merkle proof ----

Future<MerkleProofData> merkleProofAttempt(StatePtr s, AttemptPtr attempt, std::string txid) {
  auto sent = get(s, attempt, "/tx/" + txid + "/proof/tsc");
  net::HttpResponse response = co_await sent;
  if (response.status == 404) throw DataSourceException("Transaction not found or not confirmed", {.txid = txid});
  if (response.status != 200) {
    throw StatusFailure(response.status, "Failed to get merkle proof: " + statusText(response.status),
                        {.txid = txid});
  }
  // Read before the details are asked for, so a body such as "null" or "[]" fails here and costs
  // no second request.
  const Value standardized = WhatsOnChainAnswers::readTscProof(response.body, txid);
  // A full retry loop inside one attempt: its slots, waits and tries all run within the proof's 30
  // seconds. If the proof's loop tries again, both requests are made anew.
  auto detailsCall = transactionDetails(s, txid);
  const Value details = co_await detailsCall;
  co_return WhatsOnChainAnswers::merkleProof(standardized, details);
}

Future<MerkleProofData> merkleProof(StatePtr s, std::string txid) {
  requireTxid(txid);
  s->logger.fine("Getting merkle proof for " + txid);
  std::function<Future<MerkleProofData>(AttemptPtr)> request = [s, txid](AttemptPtr attempt) {
    return merkleProofAttempt(s, std::move(attempt), txid);
  };
  auto call = retryApiCall<MerkleProofData>(s, request, "Error getting merkle proof");
  co_return co_await call;
}

// ---- Unspent outputs ----

Future<std::vector<UtxoInfo>> utxosAttempt(StatePtr s, AttemptPtr attempt, std::string address) {
  auto sent = get(s, attempt, "/address/" + address + "/unspent/all");
  net::HttpResponse response = co_await sent;
  if (response.status == 404) co_return std::vector<UtxoInfo>{};
  if (response.status != 200) {
    throw StatusFailure(response.status, "Failed to get UTXOs: " + statusText(response.status), {.address = address});
  }
  co_return WhatsOnChainAnswers::readUtxos(response.body, address);
}

Future<std::vector<UtxoInfo>> utxos(StatePtr s, std::string address) {
  requireAddress(*s, address);
  s->logger.fine("Getting UTXOs for " + address);
  std::function<Future<std::vector<UtxoInfo>>(AttemptPtr)> request = [s, address](AttemptPtr attempt) {
    return utxosAttempt(s, std::move(attempt), address);
  };
  auto call = retryApiCall<std::vector<UtxoInfo>>(s, request, "Error getting UTXOs");
  co_return co_await call;
}

// ---- Confirmed history ----

Future<Value> confirmedHistoryAttempt(StatePtr s, AttemptPtr attempt, std::string address,
                                      std::optional<std::string> token) {
  std::string path = "/address/" + address + "/confirmed/history?limit=" + std::to_string(WhatsOnChainDataSource::kHistoryPageLimit);
  // A raw token could end the parameter or the query: "p&1000" is sent as "p%261000". An empty
  // token is left out as if there were none.
  if (token && !token->empty()) path += "&token=" + net::encodeQueryComponent(*token);
  auto sent = get(s, attempt, path);
  net::HttpResponse response = co_await sent;
  // Gives a 404 the shape of a normal page, so transactionHistory reads it like any other and
  // finds no entries in it.
  if (response.status == 404) co_return WhatsOnChainAnswers::emptyHistoryPage(address, "Address not found or no history");
  if (response.status != 200) {
    throw HistoryStatusFailure(response.status, "Failed to get confirmed history: " + statusText(response.status));
  }
  co_return WhatsOnChainAnswers::readHistoryPage(response.body, address);
}

Future<Value> confirmedHistory(StatePtr s, std::string address, std::optional<std::string> token) {
  std::function<Future<Value>(AttemptPtr)> request = [s, address, token](AttemptPtr attempt) {
    return confirmedHistoryAttempt(s, std::move(attempt), address, token);
  };
  auto call = retryApiCall<Value>(s, request, "Error getting confirmed transaction history");
  co_return co_await call;
}

Future<std::vector<TransactionInfo>> transactionHistory(StatePtr s, std::string address) {
  requireAddress(*s, address);
  s->logger.fine("Getting transaction history for " + address);
  std::vector<TransactionInfo> out;
  std::optional<std::string> token;
  // Entries gather in out across pages until a page names no next token. A page that fails ends
  // the whole lookup, and the entries read so far are dropped rather than returned as if complete.
  for (;;) {
    auto pageCall = confirmedHistory(s, address, token);
    const Value page = co_await pageCall;
    std::optional<std::string> next = WhatsOnChainAnswers::readHistoryEntries(page, out);
    if (!next) break;
    token = std::move(next);
  }
  s->logger.fine("Fetched " + std::to_string(out.size()) + " transactions for " + address);
  co_return out;
}

// ---- The light check ----

Future<void> checkAnswers(StatePtr s, Duration limit) {
  try {
    auto pacing = waitForRateLimit(s);
    co_await pacing;
    // get needs a record to mark, but nothing reads this one: there is no outer bound here, so the
    // request's own time-out is what ends it.
    auto sent = get(s, std::make_shared<Attempt>(), "/chain/info", limit);
    co_await sent;
  } catch (...) {
    // What it says of the explorer went to the observer with the exchange;
    // the check itself has nothing more to tell.
  }
}

// ---- Output spender ----

Future<std::optional<OutputSpender>> outputSpenderAttempt(StatePtr s, AttemptPtr attempt, std::string txid,
                                                          std::int64_t vout) {
  const std::string outpoint = txid + ":" + std::to_string(vout);
  auto sent = get(s, attempt, "/tx/" + txid + "/" + std::to_string(vout) + "/spent");
  net::HttpResponse response = co_await sent;
  if (response.status == 404) co_return std::nullopt;
  if (response.status != 200) {
    throw StatusFailure(response.status,
                        "Failed to get the spender of " + outpoint + ": " + statusText(response.status),
                        {.txid = txid});
  }
  co_return WhatsOnChainAnswers::readOutputSpender(response.body);
}

Future<std::optional<OutputSpender>> outputSpender(StatePtr s, std::string txid, std::int64_t vout) {
  requireTxid(txid);
  requireOutputNumber(txid, vout);
  s->logger.fine("Getting the spender of " + txid + ":" + std::to_string(vout));
  std::function<Future<std::optional<OutputSpender>>(AttemptPtr)> request = [s, txid, vout](AttemptPtr attempt) {
    return outputSpenderAttempt(s, std::move(attempt), txid, vout);
  };
  auto call = retryApiCall<std::optional<OutputSpender>>(s, request, "Error getting the spender of an output");
  co_return co_await call;
}

}  // namespace whats_on_chain_detail

// Joined as given: a host ending in a slash would put a double slash into the root.
WhatsOnChainBaseUrls WhatsOnChainBaseUrls::atHost(const std::string& host) {
  return WhatsOnChainBaseUrls{host + "/v1/bsv/main", host + "/v1/bsv/test"};
}

WhatsOnChainDataSource::WhatsOnChainDataSource(std::string networkName, std::shared_ptr<net::HttpClient> client,
                                               WhatsOnChainBaseUrls baseUrls)
    : state_(std::make_shared<State>()) {
  if (bsv::NetworkName::isMainnet(networkName)) {
    state_->networkKey = "main";
    state_->baseUrl = std::move(baseUrls.main);
    state_->addressNetwork = bsv::Network::mainnet;
  } else if (bsv::NetworkName::isRegtest(networkName)) {
    // The regression-test network has no block explorer.
    throw ArgumentError("Unsupported network type: " + networkName);
  } else {
    state_->networkKey = "test";
    state_->baseUrl = std::move(baseUrls.test);
    state_->addressNetwork = bsv::Network::testnet;
  }
  // With null it takes the current client's options but not that client itself, which other code
  // may be using, because dispose() closes whatever is stored here.
  state_->client = client ? std::move(client) : std::make_shared<net::HttpClient>(net::HttpClient::current()->options());
}

WhatsOnChainDataSource::~WhatsOnChainDataSource() = default;

const std::string& WhatsOnChainDataSource::networkKey() const { return state_->networkKey; }
const std::string& WhatsOnChainDataSource::baseUrl() const { return state_->baseUrl; }

Future<std::string> WhatsOnChainDataSource::getRawTransaction(std::string txid) {
  return whats_on_chain_detail::rawTransaction(state_, std::move(txid));
}

Future<MerkleProofData> WhatsOnChainDataSource::getMerkleProof(std::string txid) {
  return whats_on_chain_detail::merkleProof(state_, std::move(txid));
}

Future<std::vector<UtxoInfo>> WhatsOnChainDataSource::getUtxos(std::string address) {
  return whats_on_chain_detail::utxos(state_, std::move(address));
}

Future<std::vector<TransactionInfo>> WhatsOnChainDataSource::getTransactionHistory(std::string address) {
  return whats_on_chain_detail::transactionHistory(state_, std::move(address));
}

Future<std::optional<OutputSpender>> WhatsOnChainDataSource::getOutputSpender(std::string txid, std::int64_t vout) {
  return whats_on_chain_detail::outputSpender(state_, std::move(txid), vout);
}

Future<void> WhatsOnChainDataSource::checkAnswers(Duration timeout) {
  return whats_on_chain_detail::checkAnswers(state_, timeout);
}

// Takes the place of any earlier observer, and an empty one ends the telling. Requests already
// under way are affected too, because tellAnswer reads the observer when the exchange ends.
void WhatsOnChainDataSource::observeAnswers(AnswerObserver observer) { state_->observer = std::move(observer); }

// Closes the client but keeps the state, so a later lookup still runs and fails at the closed
// client.
void WhatsOnChainDataSource::dispose() { state_->client->close(); }

}  // namespace qm::wallet
