#pragma once

// `AppElsewhereBanner`: a full-width band in the error container colour
// while another application holds this identity's offline payments, with
// the devices icon, the title and body, and "Use it here" (a small progress
// circle while moving). Zero-sized while this app holds the identity. The
// rules are AppElsewhereBannerModel's; the question before a move is a
// confirmation over the window (Cancel or Escape answer no; a click beside
// it does nothing), and a failed move's message goes to the window's short
// messages. Its texts are the language's in use, again on every change.

#include <QWidget>

#include <functional>
#include <memory>

#include "app/l10n/formats.h"
#include "app/ui/core/snack_queue.h"
#include "platform/async/future.h"

class QLabel;
class QPushButton;

namespace qm::ui {

class AppElsewhereBannerModel;
class Services;

class AppElsewhereBanner : public QWidget {
 public:
  AppElsewhereBanner(Services& services, SnackHandle snacks, std::function<l10n::Formats()> formats,
                     QWidget* parent = nullptr);
  ~AppElsewhereBanner() override;

  AppElsewhereBannerModel& model() { return *model_; }
  QLabel* titleLabel() const { return title_; }
  QPushButton* useHereButton() const { return button_; }
  QWidget* progress() const { return progress_; }
  // The open question's card, while it shows.
  QWidget* question() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Future<bool> ask();
  void render();

  std::unique_ptr<AppElsewhereBannerModel> model_;
  std::function<l10n::Formats()> formats_;
  std::uint64_t listener_ = 0;
  QLabel* title_;
  QLabel* body_;
  QLabel* icon_;
  QPushButton* button_;
  QWidget* progress_;
  QWidget* overlay_ = nullptr;
};

}  // namespace qm::ui
