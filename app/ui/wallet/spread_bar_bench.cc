// Painting a spread bar of 10,000 segments (the rectangles worked out from
// the amounts, then filled) beside filling the same 10,000 rectangles bare,
// on the same image in the same run. The ratio of the two is the figure that
// matters (aim: within 1.5 times).

#include <benchmark/benchmark.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <memory>
#include <vector>

#include "app/ui/wallet/model/coin_widgets.h"

namespace qm::ui {
namespace {

constexpr int kSegments = 10000;
constexpr double kWidth = 1200;
constexpr double kHeight = 28;

struct BarFixture {
  BarFixture() : image(static_cast<int>(kWidth), static_cast<int>(kHeight), QImage::Format_ARGB32_Premultiplied) {
    std::vector<std::int64_t> amounts;
    for (int i = 0; i < kSegments; ++i) amounts.push_back(1'000 + (i * 7919) % 90'000);
    values = std::move(amounts);
    for (std::size_t i = 0; i < values.size(); i += 500) highlighted.insert(i);
    colours.bar = 0xFF2563EB;
    colours.background = 0xFFFFFFFF;
    colours.empty = 0xFFE5E7EB;
    // The bare run fills the very rectangles the painter fills.
    bare = spreadRects(values, highlighted, kWidth, kHeight, colours);
  }
  QImage image;
  std::vector<std::int64_t> values;
  std::set<std::size_t> highlighted;
  SpreadColours colours;
  std::vector<SpreadRect> bare;
};

BarFixture& barFixture() {
  static BarFixture* f = new BarFixture();
  return *f;
}

void BM_BareRectFills(benchmark::State& state) {
  BarFixture& f = barFixture();
  for (auto _ : state) {
    QPainter painter(&f.image);
    for (const SpreadRect& r : f.bare) {
      painter.fillRect(QRectF(r.x, r.y, r.width, r.height), QColor::fromRgba(r.colour));
    }
  }
}
BENCHMARK(BM_BareRectFills)->Unit(benchmark::kMicrosecond);

void BM_SpreadBarPaint(benchmark::State& state) {
  BarFixture& f = barFixture();
  for (auto _ : state) {
    QPainter painter(&f.image);
    for (const SpreadRect& r : spreadRects(f.values, f.highlighted, kWidth, kHeight, f.colours)) {
      painter.fillRect(QRectF(r.x, r.y, r.width, r.height), QColor::fromRgba(r.colour));
    }
  }
}
BENCHMARK(BM_SpreadBarPaint)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qm::ui
