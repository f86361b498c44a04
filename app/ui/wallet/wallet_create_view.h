#pragma once

// `WalletCreateView`: the create-wallet page over WalletCreateModel: the
// title, then either the busy view (a progress circle and two lines) or the
// form (heading, network banner, name field, the two-segment kind choice
// with its hint, the create button inside the tour's callout, the import
// button when the program has an import sheet, and what happens next).
//
// `createWalletRoute` is the page as the shell opens it, wired to the
// program's registry and databases; `connectCreateWallet` fills the shell's
// entry with it.

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "app/l10n/formats.h"
#include "app/models/wallet_policy.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/snack_queue.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace qm::l10n {
class AppLocalizations;
}

namespace qm::ui {

class Services;
class TourCallout;
class WalletCreateModel;
struct ShellRoutes;

class WalletCreateView : public QWidget {
 public:
  WalletCreateView(std::unique_ptr<WalletCreateModel> model, std::function<l10n::Formats()> formats,
                   QWidget* parent = nullptr);
  ~WalletCreateView() override;

  WalletCreateModel& model() { return *model_; }
  QLineEdit* nameField() const { return name_; }
  QLabel* nameError() const { return nameError_; }
  QAbstractButton* everydaySegment() const { return everyday_; }
  QAbstractButton* agentSegment() const { return agent_; }
  QLabel* kindHint() const { return kindHint_; }
  QPushButton* createButton() const { return create_; }
  QPushButton* importButton() const { return import_; }
  QLabel* bannerTitle() const { return bannerTitle_; }
  // True while the busy view shows.
  bool showsBusy() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void tintCreateIcon();
  // Writes the page's fixed texts in the language in use.
  void writeTexts();
  // `write` writes one of them; it is run now and on a change of language.
  void said(std::function<void(const l10n::AppLocalizations&)> write);
  void render();
  QWidget* buildForm();
  QWidget* buildBusy();

  std::unique_ptr<WalletCreateModel> model_;
  std::function<l10n::Formats()> formats_;
  std::uint64_t listener_ = 0;
  std::vector<std::function<void(const l10n::AppLocalizations&)>> writers_;
  bool shown_ = false;
  QStackedWidget* stack_ = nullptr;
  QWidget* form_ = nullptr;
  QWidget* busy_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLabel* nameError_ = nullptr;
  QAbstractButton* everyday_ = nullptr;
  QAbstractButton* agent_ = nullptr;
  QLabel* kindHint_ = nullptr;
  QPushButton* create_ = nullptr;
  QPushButton* import_ = nullptr;
  QLabel* bannerTitle_ = nullptr;
};

struct WalletSetupParts {
  // Must outlive the pages.
  Services& services;
  SnackHandle snacks;
  std::function<l10n::Formats()> formats;
};

// The create page for a wallet of `kind`, over the registry's wallet facade
// and app lock and the open configuration database; `importOptions` is the
// shell's import sheet (may be empty: no import button).
Route<bool> createWalletRoute(WalletSetupParts parts, app::WalletKind kind,
                              std::function<void(Navigator&, std::function<void()>)> importOptions);

// Fills the shell's create-wallet entry (an everyday wallet). The page's
// import button opens the sheet `importSheet` answers when the page opens:
// the create page and the import sheet open each other, so one of them is
// connected before the other exists. Without `importSheet`, the sheet is
// `routes.importOptions` as it is now.
void connectCreateWallet(
    ShellRoutes& routes, WalletSetupParts parts,
    std::function<std::function<void(Navigator&, std::function<void()>)>()> importSheet = nullptr);

}  // namespace qm::ui
