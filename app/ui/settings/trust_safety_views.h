#pragma once

// The trust-and-safety views over app/ui/settings/model: the card shown on
// a blocked person's page, the blocked people screen, the report sheet's
// content, the user's reports with one report's detail, and their stage
// chip and notice card. Texts from outside (names, notice titles and bodies)
// are plain text through the shared widgets' function for outside text.

#include <functional>
#include <memory>
#include <string>

#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/models/report_mail.h"
#include "app/models/trust_safety_notice.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/services.h"
#include "app/ui/settings/model/blocking.h"
#include "app/ui/settings/model/my_reports_model.h"
#include "app/ui/settings/model/report_sheet_model.h"

class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QCheckBox;
class QVBoxLayout;

namespace qm::ui {

class AddressOpener;

// The warning box on a blocked person's page ("blocked-person-card"), with
// its Unblock button.
class BlockedPersonCard : public QFrame {
 public:
  BlockedPersonCard(BlockingDeps deps, std::string peerId, std::string name, QWidget* parent = nullptr);
  QPushButton* unblockButton() const { return unblock_; }

 protected:
  // The colours are the theme's of the window the card is in: drawn with
  // it, and the button's read again when the card moves into a window (a
  // card made without a parent) or the theme changes.
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyColours();
  QLabel* text_;
  QPushButton* unblock_;
};

// Everyone the user blocked, newest first; rebuilds on every change of the
// block list.
class BlockedPeopleView : public QWidget {
 public:
  BlockedPeopleView(Services& services, BlockingDeps deps,
                    std::function<std::vector<app::BlockedEntry>()> blockedPeople, QWidget* parent = nullptr);

 private:
  void rebuild();
  Services& services_;
  BlockingDeps deps_;
  std::function<std::vector<app::BlockedEntry>()> blockedPeople_;
  QLabel* note_;
  QVBoxLayout* rows_;
  ServiceWatch watch_;
};

// The report sheet's content over its model; closes through the model's
// `close`.
class ReportSheetView : public QWidget {
 public:
  ReportSheetView(std::unique_ptr<ReportSheetModel> model, std::function<void()> cancel, QWidget* parent = nullptr);
  ~ReportSheetView() override;
  ReportSheetModel& model() { return *model_; }

 private:
  void render();
  // The sheet's fixed texts, in the language in use.
  void writeTexts();
  std::unique_ptr<ReportSheetModel> model_;
  std::uint64_t listener_ = 0;
  std::vector<QWidget*> reasonRows_;
  QLabel* title_;
  QLabel* question_;
  std::vector<std::pair<QAbstractButton*, QLabel*>> reasons_;
  QLabel* commentLabel_;
  QLabel* alsoBlockHint_ = nullptr;
  QLabel* whatIsSent_;
  QPlainTextEdit* comment_;
  QLabel* counter_;
  QCheckBox* alsoBlock_ = nullptr;
  QLabel* failure_;
  QPushButton* cancel_;
  QPushButton* send_;
};

// The small coloured label of a report's stage.
class StageChip : public QLabel {
 public:
  StageChip(app::MyReportStage stage, const QString& text, QWidget* parent = nullptr);
};

// One notice of Trust & Safety.
class NoticeCard : public QFrame {
 public:
  NoticeCard(const NoticeCardText& text, std::shared_ptr<AddressOpener> opener, QWidget* parent = nullptr);
};

// The list of the user's reports; a row opens its detail through `open`.
class MyReportsView : public QWidget {
 public:
  MyReportsView(std::unique_ptr<MyReportsModel> model, std::function<l10n::Formats()> formats,
                std::shared_ptr<AddressOpener> opener, std::function<void(const app::ReportMail&)> open,
                QWidget* parent = nullptr);
  ~MyReportsView() override;

 private:
  void render();
  std::unique_ptr<MyReportsModel> model_;
  std::function<l10n::Formats()> formats_;
  std::shared_ptr<AddressOpener> opener_;
  std::function<void(const app::ReportMail&)> open_;
  std::uint64_t listener_ = 0;
  QVBoxLayout* body_;
};

// One report's detail: header, timeline and notices; rebuilt from the
// notices on every change.
class MyReportView : public QWidget {
 public:
  MyReportView(app::ReportMail report, std::function<std::vector<app::TrustSafetyNotice>()> notices,
               std::function<ServiceWatch(std::function<void()>)> watchNotices, std::function<l10n::Formats()> formats,
               std::shared_ptr<AddressOpener> opener, QWidget* parent = nullptr);

 private:
  void render();
  app::ReportMail report_;
  std::function<std::vector<app::TrustSafetyNotice>()> notices_;
  std::function<l10n::Formats()> formats_;
  std::shared_ptr<AddressOpener> opener_;
  QVBoxLayout* body_;
  ServiceWatch watch_;
};

// A titled, scrolling settings page around `content`; its title is written
// from `title` again on every change of language.
QWidget* settingsPageFrame(std::function<std::string()> title, QWidget* content);

}  // namespace qm::ui
