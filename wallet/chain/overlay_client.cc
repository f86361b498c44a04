#include "wallet/chain/overlay_client.h"

#include <cmath>
#include <set>
#include <unordered_set>

#include "platform/async/event_loop.h"
#include "platform/crypto/utf8.h"
#include "platform/log/logger.h"
#include "platform/net/http_client.h"
#include "platform/net/url.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "wallet/model/brc95.h"
#include "wallet/model/pushdrop.h"

#ifndef QM_OVERLAY_SLAP_TRACKERS
#define QM_OVERLAY_SLAP_TRACKERS ""
#endif

namespace qm::wallet {

namespace {

Logger& overlayLog() { return Logger::get("OverlayClient"); }

// A JSON number as an integer, its fraction dropped; none for anything else
// and for a double no 64-bit integer holds.
std::optional<std::int64_t> integerOf(const Value& v) {
  if (v.isInt()) return v.asInt();
  if (!v.isDouble()) return std::nullopt;
  const double d = std::trunc(v.asDouble());
  // 2^63 as a double; every double below it in magnitude converts exactly.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

std::optional<LookupOutput> outputOf(const Value& element) {
  if (!element.isMap()) return std::nullopt;
  const Value* beefList = element.get("beef");
  const Value* index = element.get("outputIndex");
  if (beefList == nullptr || !beefList->isList() || index == nullptr) return std::nullopt;
  const std::optional<std::int64_t> outputIndex = integerOf(*index);
  if (!outputIndex || *outputIndex < 0) return std::nullopt;

  Bytes bytes;
  bytes.reserve(beefList->size());
  for (const Value& n : beefList->asList()) {
    // A value beyond a byte is a broken answer, not a byte to wrap around.
    const std::optional<std::int64_t> b = integerOf(n);
    if (!b || *b < 0 || *b > 255) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(*b));
  }

  Brc95::ReadResult package = Brc95::read(bytes);
  Bytes raw;
  if (package.subjectTxid) {
    const Bytes txid = hexDecode(*package.subjectTxid);
    const std::optional<BeefTransactionEntry> entry = package.beef.findTransactionByTxid(txid);
    if (!entry) return std::nullopt;
    raw.assign(entry->txData.begin(), entry->txData.end());
  } else {
    if (package.beef.transactions.empty()) return std::nullopt;
    raw = package.beef.transactions.back();
  }
  LookupOutput out;
  out.transaction = bsv::Transaction::fromBytes(raw);
  if (static_cast<std::uint64_t>(*outputIndex) >= out.transaction.outputs.size()) return std::nullopt;
  out.outputIndex = *outputIndex;
  return out;
}

std::vector<std::int64_t> integerList(const Value& map, std::string_view key) {
  std::vector<std::int64_t> out;
  const Value* list = map.get(key);
  if (list == nullptr || list->isNull()) return out;
  if (!list->isList()) throw FormatError("\"" + std::string(key) + "\" is not a list");
  for (const Value& v : list->asList()) {
    const std::optional<std::int64_t> n = integerOf(v);
    if (!n) throw FormatError("\"" + std::string(key) + "\" holds " + std::string(v.kindName()) + ", not an integer");
    out.push_back(*n);
  }
  return out;
}

std::optional<std::string> utf8Field(const Bytes& field) {
  std::string text(field.begin(), field.end());
  if (crypto::firstUtf8Fault(text)) return std::nullopt;
  return text;
}

bool isHttpsAddress(const std::string& domain) {
  const std::optional<net::Url> url = net::Url::tryParse(domain);
  return url && url->isHttps();
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Adds `item` unless the list holds it already.
void addOnce(std::vector<std::string>& list, std::set<std::string>& seen, const std::string& item) {
  if (seen.insert(item).second) list.push_back(item);
}

}  // namespace

std::string LookupOutput::txid() const { return transaction.txid(); }

const bsv::TxOutput& LookupOutput::output() const {
  return transaction.outputs.at(static_cast<std::size_t>(outputIndex));
}

std::optional<OverlayAdminToken> OverlayAdminToken::decode(const bsv::Script& lockingScript,
                                                           const TokenFieldReader& readToken) {
  if (!readToken) return std::nullopt;
  const std::optional<std::vector<Bytes>> fields = readToken(lockingScript);
  if (!fields || fields->size() <= 3) return std::nullopt;
  std::optional<std::string> protocol = utf8Field((*fields)[0]);
  if (!protocol || (*protocol != "SHIP" && *protocol != "SLAP")) return std::nullopt;
  std::optional<std::string> domain = utf8Field((*fields)[2]);
  std::optional<std::string> topicOrService = utf8Field((*fields)[3]);
  if (!domain || !topicOrService) return std::nullopt;
  return OverlayAdminToken{std::move(*protocol), std::move(*domain), std::move(*topicOrService)};
}

bool TopicAdmittance::acknowledged() const {
  return !outputsToAdmit.empty() || !coinsToRetain.empty() || !coinsRemoved.empty();
}

TopicAdmittance TopicAdmittance::fromJson(const Value& map) {
  TopicAdmittance out;
  if (!map.isMap()) return out;
  out.outputsToAdmit = integerList(map, "outputsToAdmit");
  out.coinsToRetain = integerList(map, "coinsToRetain");
  const Value* removed = map.get("coinsRemoved");
  if (removed != nullptr && !removed->isNull()) {
    if (!removed->isList()) throw FormatError("\"coinsRemoved\" is not a list");
    for (const Value& v : removed->asList()) out.coinsRemoved.push_back(v.isText() ? v.asText() : jsonEncode(v));
  }
  return out;
}

bool SubmitResult::acknowledgedIn(std::string_view topic) const {
  for (const auto& [host, topics] : admitted) {
    auto found = topics.find(std::string(topic));
    if (found != topics.end() && found->second.acknowledged()) return true;
  }
  return false;
}

std::vector<LookupOutput> parseOutputList(const Value& json) {
  const Value* type = json.isMap() ? json.get("type") : nullptr;
  if (type == nullptr || !type->isText() || type->asText() != "output-list") {
    throw FormatError("Not an output-list answer");
  }
  std::vector<LookupOutput> out;
  const Value* outputs = json.get("outputs");
  if (outputs == nullptr || outputs->isNull()) return out;
  if (!outputs->isList()) throw FormatError("Not an output-list answer");
  for (const Value& element : outputs->asList()) {
    try {
      if (std::optional<LookupOutput> output = outputOf(element)) out.push_back(std::move(*output));
    } catch (const std::exception&) {
      // An unreadable package or transaction drops this element only.
    }
  }
  return out;
}

std::optional<std::vector<Bytes>> pushDropTokenFields(const bsv::Script& lockingScript) {
  std::optional<PushDropToken> token = PushDrop::decode(lockingScript);
  if (!token) return std::nullopt;
  return std::move(token->fields);
}

std::vector<std::string> defaultSlapTrackers() {
  std::vector<std::string> out;
  const std::string setting = QM_OVERLAY_SLAP_TRACKERS;
  std::size_t start = 0;
  while (start <= setting.size()) {
    std::size_t end = setting.find(',', start);
    if (end == std::string::npos) end = setting.size();
    std::string item = setting.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (!item.empty()) out.push_back(std::move(item));
    start = end + 1;
  }
  return out;
}

struct OverlayClient::State {
  OverlayClientOptions options;
  std::shared_ptr<net::HttpClient> http;
  struct CachedHosts {
    Duration found;
    std::vector<std::string> hosts;
  };
  std::map<std::string, CachedHosts> hostCache;
};

namespace {

using State = OverlayClient::State;

// One host's outputs, or none when it failed in any way.
Future<std::optional<std::vector<LookupOutput>>> lookupAt(std::shared_ptr<State> state, std::string host,
                                                          std::string service, Value query) {
  try {
    net::HttpRequest request;
    request.method = "POST";
    request.url = host + "/lookup";
    request.headers.set("Content-Type", "application/json");
    request.body = jsonEncode(Value::map({{"service", Value(service)}, {"query", query}}));
    request.timeout = OverlayClient::kTimeout;
    request.maxBodyBytes = OverlayClient::kMaxLookupAnswerBytes;
    Future<net::HttpResponse> sent = state->http->send(std::move(request));
    net::HttpResponse response = co_await sent;
    if (response.status != 200) {
      overlayLog().fine("Overlay host " + host + " answered the lookup service " + service + " with HTTP " +
                        std::to_string(response.status));
      co_return std::nullopt;
    }
    co_return parseOutputList(jsonDecode(response.body));
  } catch (const std::exception& e) {
    overlayLog().fine("Overlay host " + host + " failed the lookup service " + service + ": " + errorText(e));
  }
  co_return std::nullopt;
}

Future<std::vector<LookupOutput>> lookupIn(std::shared_ptr<State> state, std::string service, Value query);

Future<std::vector<std::string>> hostsForIn(std::shared_ptr<State> state, std::string service) {
  if (auto overridden = state->options.hostOverrides.find(service); overridden != state->options.hostOverrides.end()) {
    co_return overridden->second;
  }
  if (service == "ls_slap") co_return state->options.slapTrackers;
  const Duration now = EventLoop::currentOrThrow().now();
  if (auto cached = state->hostCache.find(service);
      cached != state->hostCache.end() && now - cached->second.found < OverlayClient::kHostCacheLifetime) {
    co_return cached->second.hosts;
  }
  Future<std::vector<LookupOutput>> found = lookupIn(state, "ls_slap", Value::map({{"service", Value(service)}}));
  const std::vector<LookupOutput> outputs = co_await found;
  std::vector<std::string> hosts;
  std::set<std::string> seen;
  for (const LookupOutput& output : outputs) {
    const std::optional<OverlayAdminToken> token =
        OverlayAdminToken::decode(output.output().lockingScript, state->options.readToken);
    if (token && token->protocol == "SLAP" && token->topicOrService == service && isHttpsAddress(token->domain)) {
      addOnce(hosts, seen, token->domain);
    }
  }
  state->hostCache[service] = State::CachedHosts{EventLoop::currentOrThrow().now(), hosts};
  co_return hosts;
}

Future<std::vector<LookupOutput>> lookupIn(std::shared_ptr<State> state, std::string service, Value query) {
  Future<std::vector<std::string>> found = hostsForIn(state, service);
  const std::vector<std::string> hosts = co_await found;
  if (hosts.empty()) throw OverlayException("No overlay host runs the lookup service " + service);

  std::vector<Future<std::optional<std::vector<LookupOutput>>>> asked;
  asked.reserve(hosts.size());
  for (const std::string& host : hosts) asked.push_back(lookupAt(state, host, service, query));
  Future<std::vector<std::optional<std::vector<LookupOutput>>>> all = waitAll(std::move(asked));
  std::vector<std::optional<std::vector<LookupOutput>>> answers = co_await all;

  bool anyAnswered = false;
  std::vector<LookupOutput> joinedOutputs;
  std::unordered_set<std::string> seen;
  for (auto& answer : answers) {
    if (!answer) continue;
    anyAnswered = true;
    for (LookupOutput& output : *answer) {
      if (seen.insert(output.txid() + "." + std::to_string(output.outputIndex)).second) {
        joinedOutputs.push_back(std::move(output));
      }
    }
  }
  if (!anyAnswered) throw OverlayException("No overlay host answered the lookup service " + service);
  co_return joinedOutputs;
}

Future<std::vector<std::string>> hostsInterestedInFor(std::shared_ptr<State> state, std::string topic) {
  Future<std::vector<LookupOutput>> found =
      lookupIn(state, "ls_ship", Value::map({{"topics", Value::list({Value(topic)})}}));
  const std::vector<LookupOutput> outputs = co_await found;
  std::vector<std::string> hosts;
  std::set<std::string> seen;
  for (const LookupOutput& output : outputs) {
    const std::optional<OverlayAdminToken> token =
        OverlayAdminToken::decode(output.output().lockingScript, state->options.readToken);
    if (token && token->protocol == "SHIP" && token->topicOrService == topic && isHttpsAddress(token->domain)) {
      addOnce(hosts, seen, token->domain);
    }
  }
  co_return hosts;
}

// One host's submission; its outcome goes into `result` when it arrives.
Future<void> submitTo(std::shared_ptr<State> state, std::string host, std::shared_ptr<const Bytes> beef,
                      std::string topicsHeader, std::shared_ptr<SubmitResult> result) {
  try {
    net::HttpRequest request;
    request.method = "POST";
    request.url = host + "/submit";
    request.headers.set("Content-Type", "application/octet-stream");
    request.headers.set("X-Topics", topicsHeader);
    request.body.assign(beef->begin(), beef->end());
    request.timeout = OverlayClient::kTimeout;
    request.maxBodyBytes = OverlayClient::kMaxSubmitAnswerBytes;
    Future<net::HttpResponse> sent = state->http->send(std::move(request));
    net::HttpResponse response = co_await sent;
    if (response.status != 200) {
      result->errors.emplace_back(host, "HTTP " + std::to_string(response.status) + ": " + response.body);
      co_return;
    }
    const Value answer = jsonDecode(response.body);
    if (!answer.isMap()) throw FormatError("The submit answer is not a JSON object");
    std::map<std::string, TopicAdmittance> topics;
    for (const auto& [topic, entry] : answer.asMap()) {
      if (entry.isMap()) topics[topic] = TopicAdmittance::fromJson(entry);
    }
    result->admitted[host] = std::move(topics);
  } catch (const std::exception& e) {
    result->errors.emplace_back(host, errorText(e));
  }
}

Future<SubmitResult> submitIn(std::shared_ptr<State> state, Bytes beef, std::vector<std::string> topics) {
  std::vector<std::string> hosts;
  std::set<std::string> seen;
  for (const std::string& topic : topics) {
    Future<std::vector<std::string>> found = hostsInterestedInFor(state, topic);
    const std::vector<std::string> interested = co_await found;
    for (const std::string& host : interested) addOnce(hosts, seen, host);
  }
  if (hosts.empty()) throw OverlayException("No overlay host takes transactions for " + joined(topics, ", "));

  auto result = std::make_shared<SubmitResult>();
  auto shared = std::make_shared<const Bytes>(std::move(beef));
  const std::string topicsHeader = joined(topics, ",");
  std::vector<Future<void>> sent;
  sent.reserve(hosts.size());
  for (const std::string& host : hosts) sent.push_back(submitTo(state, host, shared, topicsHeader, result));
  Future<void> all = waitAll(std::move(sent));
  co_await all;
  co_return std::move(*result);
}

}  // namespace

OverlayClient::OverlayClient(OverlayClientOptions options) : state_(std::make_shared<State>()) {
  net::HttpClientOptions http;
  http.timeout = kTimeout;
  http.maxBodyBytes = kMaxLookupAnswerBytes;
  http.tls = options.testTrust;
  http.resolver = options.testResolver;
  state_->http = std::make_shared<net::HttpClient>(std::move(http));
  state_->options = std::move(options);
}

OverlayClient::~OverlayClient() = default;

void OverlayClient::close() { state_->http->close(); }

Future<SubmitResult> OverlayClient::submit(Bytes beef, std::vector<std::string> topics) {
  return submitIn(state_, std::move(beef), std::move(topics));
}

Future<std::vector<LookupOutput>> OverlayClient::lookup(std::string service, Value query) {
  return lookupIn(state_, std::move(service), std::move(query));
}

Future<std::vector<std::string>> OverlayClient::hostsFor(std::string service) {
  return hostsForIn(state_, std::move(service));
}

Future<std::vector<std::string>> OverlayClient::hostsInterestedIn(std::string topic) {
  return hostsInterestedInFor(state_, std::move(topic));
}

}  // namespace qm::wallet
