// The hover-row delegate painting 1,000 rows of a two-column table (one row
// hovered, one selected) into an image, beside a plain QStyledItemDelegate
// painting the same texts into the same image. The ratio of the two is the
// figure that matters (aim: within 1.5 times).

#include <benchmark/benchmark.h>

#include <memory>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTableView>

#include "app/l10n/catalogue.h"
#include "app/ui/widgets/hover_row_delegate.h"
#include "testing/private_runtime_folder.h"

namespace {

constexpr int kRows = 1000;
constexpr int kWidth = 720;

struct Fixture {
  Fixture() : model(kRows, 2) {
    for (int r = 0; r < kRows; ++r) {
      model.setItem(r, 0, new QStandardItem(QString("Payment from Ann Example %1").arg(r)));
      model.setItem(r, 1, new QStandardItem(QString("%1 sats").arg(r * 1234)));
    }
    hoverTable = std::make_unique<QTableView>();
    hoverTable->setModel(&model);
    qm::ui::HoverRowDelegate::Options options;
    options.onTap = [](const QModelIndex&) {};
    options.actions = [](const QModelIndex&) { return std::vector<qm::ui::RowAction>{}; };
    hover = new qm::ui::HoverRowDelegate(qm::l10n::lookupCatalogue(qm::l10n::Locale::parse("en")), options,
                                         hoverTable.get());
    hoverTable->resize(kWidth, 600);
    hoverTable->selectRow(7);
    plainTable = std::make_unique<QTableView>();
    plainTable->setModel(&model);
    plain = new QStyledItemDelegate(plainTable.get());
    plainTable->setItemDelegate(plain);
    plainTable->resize(kWidth, 600);
    plainTable->selectRow(7);
    image = QImage(kWidth, 34, QImage::Format_ARGB32_Premultiplied);
  }

  // Paints every row's cells, as a view would, one row band at a time.
  void paintAll(QAbstractItemDelegate* delegate, QTableView* table, int hoveredRow) {
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.initFrom(table->viewport());
    option.font = table->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.features = QStyleOptionViewItem::HasDisplay;
    const int half = kWidth / 2;
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < 2; ++c) {
        QStyleOptionViewItem cell = option;
        cell.rect = QRect(c * half, 0, half, 34);
        cell.state = QStyle::State_Enabled;
        if (r == 7) cell.state |= QStyle::State_Selected;
        if (r == hoveredRow) cell.state |= QStyle::State_MouseOver;
        delegate->paint(&painter, cell, model.index(r, c));
      }
    }
  }

  QStandardItemModel model;
  std::unique_ptr<QTableView> hoverTable;
  std::unique_ptr<QTableView> plainTable;
  qm::ui::HoverRowDelegate* hover;
  QStyledItemDelegate* plain;
  QImage image;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_HoverRowDelegate1000Rows(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) f.paintAll(f.hover, f.hoverTable.get(), 3);
  benchmark::DoNotOptimize(f.image.constBits());
}
BENCHMARK(BM_HoverRowDelegate1000Rows)->Unit(benchmark::kMillisecond);

void BM_PlainStyledDelegate1000Rows(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) f.paintAll(f.plain, f.plainTable.get(), 3);
  benchmark::DoNotOptimize(f.image.constBits());
}
BENCHMARK(BM_PlainStyledDelegate1000Rows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const qm::testing::PrivateRuntimeFolder runtime;
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
