// One frame of the network ring at 80 × 80 (halo, track, the comet's arc
// with its sweep gradient, its head, four nodes) beside the same circles and
// arc drawn with a plain pen and no gradient into the same image; and the
// lock screen's background recoloured for a 1440 × 900 window, made for a
// new primary colour each time and read back from the cache.

#include <benchmark/benchmark.h>

#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include "app/ui/widgets/app_lock_gate.h"
#include "app/ui/widgets/model/startup_animations.h"
#include "app/ui/widgets/network_ring.h"

namespace {

using namespace qm::ui;

RingFrame sampleFrame() {
  NetworkRingModel ring(true, false, "label", qm::Duration());
  ring.setTime(qm::Duration::milliseconds(900));
  return ring.frame(80, 80);
}

void BM_RingFrame(benchmark::State& state) {
  const RingFrame frame = sampleFrame();
  QImage image(80, 80, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintRing(painter, frame, QColor(0x2A, 0x3F, 0x6B), QColor(0xD6, 0xE3, 0xFF));
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_RingFrame);

// The same shapes with one plain pen: the floor a frame cannot go below.
void BM_RingFramePlainPen(benchmark::State& state) {
  const RingFrame f = sampleFrame();
  QImage image(80, 80, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xD6, 0xE3, 0xFF), f.w));
    const QPointF c(f.centreX, f.centreY);
    painter.drawEllipse(c, f.r, f.r);
    painter.drawEllipse(c, f.r, f.r);
    painter.drawArc(QRectF(c.x() - f.r, c.y() - f.r, 2 * f.r, 2 * f.r), 0, 108 * 16);
    painter.drawEllipse(QPointF(f.comet->headX, f.comet->headY), f.comet->headRadius, f.comet->headRadius);
    for (const auto& node : f.nodes) {
      painter.drawEllipse(QPointF(node.x, node.y), node.discRadius, node.discRadius);
      painter.drawEllipse(QPointF(node.x, node.y), node.outlineRadius, node.outlineRadius);
    }
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_RingFramePlainPen);

void BM_BackgroundFirstTime(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    // A colour not seen before: nothing comes from the cache.
    ++n;
    const QImage image = AppBackground::recoloured(QColor::fromRgb(n & 0xFF, (n >> 8) & 0xFF, 0x80), QSize(1440, 900));
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_BackgroundFirstTime)->Unit(benchmark::kMillisecond);

void BM_BackgroundFromCache(benchmark::State& state) {
  const QColor primary(0x1E, 0x88, 0xE5);
  (void)AppBackground::recoloured(primary, QSize(1440, 900));
  for (auto _ : state) {
    const QImage image = AppBackground::recoloured(primary, QSize(1440, 900));
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_BackgroundFromCache);

}  // namespace

// The folder's benchmark program has one main, which makes the QApplication
// first: hover_row_delegate_bench.cc.
