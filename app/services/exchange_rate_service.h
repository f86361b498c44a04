#pragma once

// `ExchangeRateService`: the exchange rate of BSV in US dollars from the
// block explorer ("/exchangerate" below the network's base address), kept
// for 300 seconds on the loop's clock. A failed fetch is logged and answers
// the rate fetched before, however old (none when there never was one). The
// answer is read as outside bytes: bounded, and anything but a JSON object
// with a numeric "rate" is a failed fetch.
//
// Each service has its HTTP client of its own, closed by dispose(); a
// screen makes one through `ExplorerExchangeRateSources` when it opens and
// disposes of it when it closes. Runs on a loop's thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "app/services/exchange_rate_source.h"
#include "platform/log/duration.h"

namespace qm::net {
class HttpClient;
}

namespace qm::app {

class ExchangeRateService final : public ExchangeRateSource {
 public:
  static constexpr const char* kLoggerName = "ExchangeRateService";
  static constexpr Duration kCacheLife = Duration::seconds(300);
  static constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

  // For the network ("main", "mainnet", ... for the main network; any other
  // name for the test network) of the explorer at `host`. Without a client
  // it makes its own with the options of the context's client.
  explicit ExchangeRateService(std::string network, std::shared_ptr<net::HttpClient> client = nullptr,
                               std::string host = std::string());
  ~ExchangeRateService() override;

  // The cached rate when fetched less than 300 seconds ago, else a fresh
  // one, else the cached one; none after dispose(). Never fails.
  Future<std::optional<double>> getExchangeRate() override;
  void dispose() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Makes one ExchangeRateService per screen, each with its own client, for
// the explorer at `host` (the build's when empty).
class ExplorerExchangeRateSources final : public ExchangeRateSources {
 public:
  explicit ExplorerExchangeRateSources(std::string host = std::string()) : host_(std::move(host)) {}
  std::shared_ptr<ExchangeRateSource> create(const std::string& network) override;

 private:
  std::string host_;
};

}  // namespace qm::app
