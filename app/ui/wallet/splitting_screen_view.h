#pragma once

// `SplittingScreenView`: the page that carries out a planned coin split, a
// thin view over SplittingScreenModel: the running view, the failure view
// with "Try again", or the result with the spread of the balance now. The
// split starts on the first show; the back button, Escape and the Back key
// close the page in every view. The view shown is made again on a change of
// language, in the new one.

#include <functional>
#include <memory>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/wallet/model/splitting_screen_model.h"

class QPushButton;

namespace qm::ui {

class CoinPageBar;

class SplittingScreenView : public QWidget {
 public:
  SplittingScreenView(std::unique_ptr<SplittingScreenModel> model, std::function<l10n::Formats()> formats,
                      QWidget* parent = nullptr);
  ~SplittingScreenView() override;

  SplittingScreenModel& model() { return *model_; }
  CoinPageBar* bar() const { return bar_; }
  // The view shown now (made again on each change).
  QWidget* body() const { return body_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  QWidget* running();
  QWidget* failed();
  QWidget* done();

  std::unique_ptr<SplittingScreenModel> model_;
  std::function<l10n::Formats()> formats_;
  std::uint64_t listener_ = 0;
  bool started_ = false;
  CoinPageBar* bar_ = nullptr;
  QWidget* body_ = nullptr;
};

}  // namespace qm::ui
