#pragma once

// The views of the message box, privacy and mailbox settings screens over
// app/ui/settings/model. Hosts and folder paths are outside text.

#include <functional>
#include <memory>
#include <vector>

#include <QtWidgets/QWidget>

#include "app/ui/settings/model/mailbox_settings_model.h"
#include "app/ui/settings/model/message_box_settings_model.h"
#include "app/ui/settings/model/privacy_switches_model.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace qm::ui {

class MessageBoxSettingsView : public QWidget {
 public:
  // `openPrivacy` opens the privacy screen and completes when it closed.
  MessageBoxSettingsView(std::unique_ptr<MessageBoxSettingsModel> model, std::function<Future<void>()> openPrivacy,
                         QWidget* parent = nullptr);
  ~MessageBoxSettingsView() override;

 private:
  void render();
  std::unique_ptr<MessageBoxSettingsModel> model_;
  std::uint64_t listener_ = 0;
  // The fixed texts, written again on a change of language.
  std::vector<std::function<void()>> fixed_;
  QLabel* host_;
  QLabel* inUse_;
  QPushButton* useDefault_;
  QLabel* advertisedValue_;
  QLineEdit* field_;
  QLabel* fieldError_;
  QPushButton* useHost_;
  QWidget* readAlsoCard_;
  QVBoxLayout* readAlsoRows_;
};

class PrivacySwitchesView : public QWidget {
 public:
  explicit PrivacySwitchesView(std::unique_ptr<PrivacySwitchesModel> model, QWidget* parent = nullptr);
  ~PrivacySwitchesView() override;
  PrivacySwitchesModel& model() { return *model_; }

 private:
  void render();
  std::unique_ptr<PrivacySwitchesModel> model_;
  std::uint64_t listener_ = 0;
  // The fixed texts, written again on a change of language.
  std::vector<std::function<void()>> fixed_;
  QCheckBox* directory_;
  QCheckBox* online_;
  QCheckBox* paymentKey_;
  QCheckBox* advertise_;
  QLabel* advertiseSubtitle_;
  QProgressBar* progress_;
};

class MailboxSettingsView : public QWidget {
 public:
  explicit MailboxSettingsView(std::unique_ptr<MailboxSettingsModel> model, QWidget* parent = nullptr);
  ~MailboxSettingsView() override;
  MailboxSettingsModel& model() { return *model_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void render();
  std::unique_ptr<MailboxSettingsModel> model_;
  std::uint64_t listener_ = 0;
  QVBoxLayout* body_;
};

}  // namespace qm::ui
