#pragma once

// `WalletImportProgressView`: the import progress page over
// WalletImportProgressModel: a bar with the close button (while the import
// runs) or the back button and the page's title (what runs, then its end), the wallet's name and source, the ring with the
// percentage, the step, the elapsed time, three counts, the two transaction
// bars, the refusals line, the failure view, the view of a wallet whose
// history waits for the block explorer (a success: the green mark, its own
// heading, Open Wallet first) and the slow note. While no lookup runs (a
// wallet made offline) a turning circle stands for the ring, and no counts
// show. The model starts the import when the page is first shown.
//
// Redraws are coalesced: however many changes the model reports while
// Qt's queue is busy, the page is drawn once when the queue turns, so a
// burst of progress events costs one redraw. The lines that change with
// every event (the step, the counts, the elapsed time) are one-line texts
// of a fixed height that only repaint: a new count never lays the page out
// again, which would measure every wrapped sentence on it anew.

#include <memory>
#include <optional>

#include <QtGui/QPixmap>
#include <QtGui/QStaticText>
#include <QtWidgets/QWidget>

#include "app/ui/wallet/model/import_progress_model.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace qm::ui {

class ImportLiveLine;

// The ring: a track and an arc of the fraction, 120 by 120 with a stroke of
// 8, the percentage in its centre.
class ImportRing : public QWidget {
 public:
  explicit ImportRing(QWidget* parent = nullptr);
  void setValue(double fraction, const QString& text);
  double value() const { return fraction_; }
  QSize sizeHint() const override { return {120, 120}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

  void changeEvent(QEvent* event) override;

 private:
  double fraction_ = 0;
  QString text_;
  // The parts that do not change with the fraction, made once: the track
  // as an image, the percentage laid out once per text.
  QPixmap track_;
  QStaticText label_;
};

class WalletImportProgressView : public QWidget {
 public:
  explicit WalletImportProgressView(std::shared_ptr<WalletImportProgressModel> model, QWidget* parent = nullptr);
  ~WalletImportProgressView() override;

  WalletImportProgressModel& model() const { return *model_; }
  // How many times the page was laid out from the model.
  std::uint64_t renders() const { return renders_; }
  QToolButton* leadingButton() const { return leading_; }
  QLabel* titleLine() const { return title_; }
  QPushButton* retryButton() const { return retry_; }
  QPushButton* backButton() const { return back_; }
  QLabel* keptLine() const { return kept_; }
  // The view of a page whose history waits, and its buttons.
  QWidget* waitsView() const { return waits_; }
  QLabel* waitsTitleLine() const { return waitsTitle_; }
  QLabel* waitsKeptLine() const { return waitsKept_; }
  QPushButton* openWalletButton() const { return openWallet_; }
  QPushButton* waitsBackButton() const { return waitsBack_; }
  QWidget* ring() const;
  QWidget* statsRow() const { return stats_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void scheduleRender();
  void render();

  std::shared_ptr<WalletImportProgressModel> model_;
  std::uint64_t listener_ = 0;
  bool started_ = false;
  bool pending_ = false;
  std::uint64_t renders_ = 0;
  // The bar's button as last drawn: close while running, else back.
  std::optional<bool> leadingRunning_;

  QToolButton* leading_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* scroll_ = nullptr;
  QLabel* source_ = nullptr;
  QWidget* running_ = nullptr;
  ImportRing* ring_ = nullptr;
  QWidget* turning_ = nullptr;
  QWidget* stats_ = nullptr;
  ImportLiveLine* step_ = nullptr;
  ImportLiveLine* elapsed_ = nullptr;
  ImportLiveLine* statValues_[3] = {nullptr, nullptr, nullptr};
  QLabel* statLabels_[3] = {nullptr, nullptr, nullptr};
  QWidget* bars_ = nullptr;
  QLabel* barLabels_[2] = {nullptr, nullptr};
  ImportLiveLine* barCounts_[2] = {nullptr, nullptr};
  QWidget* barTracks_[2] = {nullptr, nullptr};
  QLabel* barNote_ = nullptr;
  QLabel* refusals_ = nullptr;
  QWidget* failure_ = nullptr;
  QLabel* failedTitle_ = nullptr;
  QLabel* errorText_ = nullptr;
  QLabel* kept_ = nullptr;
  QPushButton* retry_ = nullptr;
  QPushButton* back_ = nullptr;
  QWidget* waits_ = nullptr;
  QLabel* waitsTitle_ = nullptr;
  QLabel* waitsKept_ = nullptr;
  QLabel* waitsReason_ = nullptr;
  QLabel* waitsMark_ = nullptr;
  QPushButton* openWallet_ = nullptr;
  QPushButton* waitsBack_ = nullptr;
  QWidget* slow_ = nullptr;
  QLabel* slowText_ = nullptr;
};

}  // namespace qm::ui
