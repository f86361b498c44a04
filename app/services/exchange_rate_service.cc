#include "app/services/exchange_rate_service.h"

#include <exception>
#include <utility>

#include "app/services/whats_on_chain_service.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/net/http_client.h"
#include "platform/value/json.h"
#include "platform/value/value.h"

namespace qm::app {

namespace {

Logger& log() { return Logger::get(ExchangeRateService::kLoggerName); }

// The "rate" of the explorer's answer; FormatError for any other shape.
double rateOf(const std::string& body) {
  const Value answer = jsonDecode(body);
  if (!answer.isMap()) throw FormatError("The exchange rate answer is not an object");
  const Value* rate = answer.asMap().find("rate");
  if (rate == nullptr || !rate->isNumber()) throw FormatError("The exchange rate answer holds no numeric rate");
  return rate->asNumber();
}

}  // namespace

struct ExchangeRateService::State {
  std::shared_ptr<net::HttpClient> client;
  std::string url;
  std::optional<double> rate;
  Duration fetchedAt;
  bool disposed = false;
};

ExchangeRateService::ExchangeRateService(std::string network, std::shared_ptr<net::HttpClient> client,
                                         std::string host)
    : state_(std::make_shared<State>()) {
  if (!client) client = std::make_shared<net::HttpClient>(net::HttpClient::current()->options());
  state_->client = std::move(client);
  state_->url = blockExplorerBaseUrl(host.empty() ? blockExplorerHost() : host, network) + "/exchangerate";
}

ExchangeRateService::~ExchangeRateService() = default;

Future<std::optional<double>> ExchangeRateService::getExchangeRate() {
  std::shared_ptr<State> s = state_;
  if (s->disposed) co_return std::nullopt;
  EventLoop& loop = EventLoop::currentOrThrow();
  if (s->rate && loop.now() - s->fetchedAt < kCacheLife) co_return s->rate;
  std::exception_ptr failure;
  try {
    net::HttpRequest request;
    request.url = s->url;
    request.maxBodyBytes = kMaxAnswerBytes;
    Future<net::HttpResponse> sent = s->client->send(std::move(request));
    net::HttpResponse response = co_await sent;
    if (response.status != 200) {
      log().warning("Failed to fetch exchange rate: " + std::to_string(response.status));
      co_return s->disposed ? std::nullopt : s->rate;
    }
    const double rate = rateOf(response.body);
    s->rate = rate;
    s->fetchedAt = loop.now();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) log().warning("Error fetching exchange rate: " + errorText(failure));
  if (s->disposed) co_return std::nullopt;
  co_return s->rate;
}

void ExchangeRateService::dispose() {
  state_->disposed = true;
  state_->client->close();
}

std::shared_ptr<ExchangeRateSource> ExplorerExchangeRateSources::create(const std::string& network) {
  return std::make_shared<ExchangeRateService>(network, nullptr, host_);
}

}  // namespace qm::app
