#include "app/services/exchange_rate_source.h"

namespace qm::app {

namespace {

class NoRate final : public ExchangeRateSource {
 public:
  Future<std::optional<double>> getExchangeRate() override { co_return std::nullopt; }
  void dispose() override {}
};

}  // namespace

std::shared_ptr<ExchangeRateSource> StandInExchangeRateSources::create(const std::string&) {
  return std::make_shared<NoRate>();
}

}  // namespace qm::app
