#include "app/ui/wallet/model/coin_widgets.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <unordered_set>

#include "app/l10n/app_localizations.h"
#include "app/services/amounts.h"

namespace qm::ui {

std::string satsText(const l10n::Formats& formats, std::int64_t sats) {
  return app::Amounts::withUnit(formats, sats, app::AmountUnit::sats);
}

std::string receivedText(const l10n::Formats& formats, const DateTime& time) {
  return formats.shortDate(time.toLocal());
}

SpreadBarData SpreadBarData::of(const l10n::Formats& formats, const app::UtxoDistribution& distribution,
                                double height) {
  std::unordered_set<std::string> oversized;
  for (const app::DistributionCoin& coin : distribution.oversized()) oversized.insert(coin.key);
  auto values = std::make_shared<std::vector<std::int64_t>>();
  auto highlighted = std::make_shared<std::set<std::size_t>>();
  values->reserve(distribution.coins().size());
  for (std::size_t i = 0; i < distribution.coins().size(); ++i) {
    const app::DistributionCoin& coin = distribution.coins()[i];
    values->push_back(coin.sats);
    if (oversized.contains(coin.key)) highlighted->insert(i);
  }
  SpreadBarData data;
  data.values = std::move(values);
  data.highlighted = std::move(highlighted);
  data.height = height;
  data.label = l10n::AppLocalizations(formats.words()).coinsSpreadLabel(formats.percent(distribution.largestShare()));
  return data;
}

std::vector<std::int64_t> amountsAfterSplit(const app::CoinSplitPlan& plan) {
  std::unordered_set<std::string> chosen;
  for (const app::DistributionCoin& coin : plan.chosen()) chosen.insert(coin.key);
  std::vector<std::int64_t> pieces;
  std::vector<std::int64_t> whole;
  for (const app::DistributionCoin& coin : plan.distribution().coins()) {
    if (!chosen.contains(coin.key)) {
      whole.push_back(coin.sats);
      continue;
    }
    const std::int64_t n = std::max<std::int64_t>(1, plan.piecesFor(coin.sats));
    pieces.insert(pieces.end(), static_cast<std::size_t>(n), coin.sats / n);
  }
  pieces.insert(pieces.end(), whole.begin(), whole.end());
  std::stable_sort(pieces.begin(), pieces.end(), std::greater<>());
  return pieces;
}

SpreadBarData SpreadBarData::after(const l10n::Formats& formats, const app::CoinSplitPlan& plan) {
  SpreadBarData data;
  data.values = std::make_shared<const std::vector<std::int64_t>>(amountsAfterSplit(plan));
  data.highlighted = std::make_shared<const std::set<std::size_t>>();
  data.height = 16;
  data.label = l10n::AppLocalizations(formats.words()).coinsSpreadAfterLabel(formats.percent(plan.largestShareAfter()));
  return data;
}

std::vector<SpreadRect> spreadRects(const std::vector<std::int64_t>& values, const std::set<std::size_t>& highlighted,
                                    double width, double height, const SpreadColours& colours) {
  // Summed in floating point: ten thousand coins of the largest amounts
  // would not fit an integer sum any better, and the widths are fractions.
  long double total = 0;
  for (std::int64_t v : values) total += static_cast<long double>(v);
  if (total <= 0) return {{0, 0, width, height, colours.empty}};
  std::vector<SpreadRect> rects;
  rects.reserve(values.size() + 1);
  rects.push_back({0, 0, width, height, colours.background});
  double x = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double w = static_cast<double>(static_cast<long double>(values[i]) * width / total);
    const double drawn = w >= 4 ? w - 1.5 : w;
    rects.push_back({x, 0, drawn, height, highlighted.contains(i) ? colours.warning : colours.bar});
    x += w;
  }
  return rects;
}

bool spreadShouldRepaint(const SpreadPaint& previous, const SpreadPaint& next) {
  return !(previous.values == next.values && previous.highlighted == next.highlighted &&
           previous.colours.bar == next.colours.bar && previous.colours.background == next.colours.background);
}

SplitSizeOptionsModel::SplitSizeOptionsModel(const app::CoinSplitPlan& firstPlan)
    : aboutText_(std::to_string(firstPlan.aboutSats())) {}

std::optional<app::CoinSplitPlan> SplitSizeOptionsModel::editAbout(const app::CoinSplitPlan& plan, std::string text) {
  aboutText_ = std::move(text);
  std::int64_t n = 0;
  const char* end = aboutText_.data() + aboutText_.size();
  const auto [at, ec] = std::from_chars(aboutText_.data(), end, n);
  if (aboutText_.empty() || ec != std::errc() || at != end) return std::nullopt;
  return plan.copyWith(std::nullopt, app::SplitSize::aboutSats, std::nullopt, n);
}

app::CoinSplitPlan SplitSizeOptionsModel::step(const app::CoinSplitPlan& plan, std::int64_t n) {
  return plan.copyWith(std::nullopt, app::SplitSize::perCoin, n);
}

std::optional<app::CoinSplitPlan> SplitSizeOptionsModel::choose(const app::CoinSplitPlan& plan,
                                                                std::optional<app::SplitSize> size) {
  if (!size) return std::nullopt;
  return plan.copyWith(std::nullopt, *size);
}

}  // namespace qm::ui
