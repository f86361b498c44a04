// Painting a spread bar of 10,000 segments through the bar's own paint (the
// rectangles worked out from the amounts, clipped to the rounded corners,
// filled) beside filling the same 10,000 rectangles bare, on the same image
// in the same run. The ratio of the two is the figure that matters (aim:
// within 1.5 times).

#include <benchmark/benchmark.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <memory>
#include <set>
#include <vector>

#include "app/ui/wallet/coin_widgets_view.h"
#include "app/ui/wallet/model/coin_widgets.h"

namespace qm::ui {
namespace {

constexpr int kSegments = 10000;
constexpr double kWidth = 1200;
constexpr double kHeight = 28;

struct BarFixture {
  BarFixture() : image(static_cast<int>(kWidth), static_cast<int>(kHeight), QImage::Format_ARGB32_Premultiplied) {
    auto amounts = std::make_shared<std::vector<std::int64_t>>();
    for (int i = 0; i < kSegments; ++i) amounts->push_back(1'000 + (i * 7919) % 90'000);
    auto highlighted = std::make_shared<std::set<std::size_t>>();
    for (std::size_t i = 0; i < amounts->size(); i += 500) highlighted->insert(i);
    SpreadBarData data;
    data.values = amounts;
    data.highlighted = highlighted;
    data.height = kHeight;
    data.label = "spread";
    bar = std::make_unique<SpreadBar>(std::move(data));
    bar->resize(static_cast<int>(kWidth), static_cast<int>(kHeight));
    // The bare run fills the very rectangles the bar fills, in its colours.
    bare = spreadRects(*amounts, *highlighted, kWidth, kHeight, bar->paintInputs().colours);
  }
  QImage image;
  std::unique_ptr<SpreadBar> bar;
  std::vector<SpreadRect> bare;
};

BarFixture& barFixture() {
  static BarFixture* f = new BarFixture();
  return *f;
}

// The same rectangles, worked out once beforehand, filled with the same
// render hint (the bar's segments are antialiased) and nothing else: no
// proportions, no clip, no picture.
void BM_BareRectFills(benchmark::State& state) {
  BarFixture& f = barFixture();
  for (auto _ : state) {
    QPainter painter(&f.image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const SpreadRect& r : f.bare) {
      painter.fillRect(QRectF(r.x, r.y, r.width, r.height), QColor::fromRgba(r.colour));
    }
  }
}
BENCHMARK(BM_BareRectFills)->Unit(benchmark::kMicrosecond);

// The bar's own paint of its picture: the rectangles worked out from the
// amounts, the rounded clip, the fills.
void BM_SpreadBarPaint(benchmark::State& state) {
  BarFixture& f = barFixture();
  for (auto _ : state) {
    QPainter painter(&f.image);
    f.bar->paintBar(painter, QRectF(0, 0, kWidth, kHeight));
  }
}
BENCHMARK(BM_SpreadBarPaint)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qm::ui
