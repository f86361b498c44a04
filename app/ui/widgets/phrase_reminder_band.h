#pragma once

// `PhraseReminderBand`: a full-width band in the tertiary container colours
// under the toolbar, beside the app-elsewhere band, while the active
// identity's phrase was never marked written down (PhraseReminderModel):
// a key, the title and body, and "Show the identity phrase", which opens the
// identity export. Zero-sized while hidden. Written in the language in use,
// again after each change.

#include <QWidget>

#include <functional>
#include <memory>

#include "app/l10n/formats.h"

class QLabel;
class QPushButton;

namespace qm::ui {

class PhraseReminderModel;

class PhraseReminderBand : public QWidget {
 public:
  PhraseReminderBand(std::unique_ptr<PhraseReminderModel> model, std::function<l10n::Formats()> formats,
                     QWidget* parent = nullptr);
  ~PhraseReminderBand() override;

  PhraseReminderModel& model() { return *model_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* bodyLabel() const { return body_; }
  QPushButton* showButton() const { return button_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The icon and the button take the colours of the theme the band stands
  // in, which is known once it is in its window.
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void render();

  std::unique_ptr<PhraseReminderModel> model_;
  std::function<l10n::Formats()> formats_;
  std::uint64_t listener_ = 0;
  QLabel* icon_;
  QLabel* title_;
  QLabel* body_;
  QPushButton* button_;
};

}  // namespace qm::ui
