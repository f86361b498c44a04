#pragma once

// `WalletExportView`: the export page over WalletExportModel: the title,
// then a progress circle until the keys are read, the no-keys page, or the
// keys page (the notice, one segment per kind the wallet has, the key card
// hidden behind a reveal area, the tips and the key types). The warning is
// asked right after the page first shows.
//
// The key's text is put on screen only while revealed and taken off the
// label as soon as it is hidden and when the page goes.

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/formats.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/wallet/model/wallet_export_model.h"

class QAbstractButton;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace qm::host {
class SecureStorage;
}

namespace qm::ui {

class Clipboard;
class Services;
struct ShellRoutes;

class WalletExportView : public QWidget {
 public:
  // `formats`: the language in use, read again on every change of language.
  WalletExportView(std::unique_ptr<WalletExportModel> model, std::function<l10n::Formats()> formats,
                   QWidget* parent = nullptr);
  ~WalletExportView() override;

  WalletExportModel& model() { return *model_; }
  QLabel* titleLabel() const { return title_; }
  QWidget* currentPage() const;
  QWidget* waitingPage() const { return waiting_; }
  QWidget* noKeysPage() const { return noKeys_; }
  QWidget* keysPage() const { return keys_; }
  const std::vector<QAbstractButton*>& segments() const { return segments_; }
  QPushButton* revealArea() const { return reveal_; }
  QLabel* keyText() const { return key_; }
  QPushButton* copyButton() const { return copy_; }
  QPushButton* hideButton() const { return hide_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  void buildKinds();
  void writeKinds();
  QWidget* buildKeysPage();
  QWidget* buildNoKeysPage();

  std::unique_ptr<WalletExportModel> model_;
  std::function<l10n::Formats()> formats_;
  FixedTexts said_;
  std::uint64_t listener_ = 0;
  bool warned_ = false;
  bool kindsBuilt_ = false;
  QLabel* title_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QWidget* waiting_ = nullptr;
  QWidget* noKeys_ = nullptr;
  QWidget* keys_ = nullptr;
  QWidget* segmentRow_ = nullptr;
  std::vector<QAbstractButton*> segments_;
  QLabel* label_ = nullptr;
  QPushButton* reveal_ = nullptr;
  QWidget* revealed_ = nullptr;
  QLabel* key_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* hide_ = nullptr;
  QLabel* about_ = nullptr;
  // Each kind's title and body in the about card.
  std::vector<std::pair<QLabel*, QLabel*>> kindInfo_;
};

// Asks the warning on `navigator` (which must outlive the answer): true only
// for the continue button; a click outside does not close it.
std::function<Future<bool>(ExportWarningTexts)> exportWarningOn(Navigator& navigator);

struct WalletExportParts {
  // Must outlive the pages.
  Services& services;
  SnackHandle snacks;
  std::function<l10n::Formats()> formats;
  std::shared_ptr<Clipboard> clipboard;
  // The keychain's store.
  std::shared_ptr<host::SecureStorage> keychain;
};

// The export page of a wallet (id, name).
Route<NoResult> exportWalletRoute(WalletExportParts parts, std::string walletId, std::string walletName);

// Fills the shell's export entry.
void connectExportWallet(ShellRoutes& routes, WalletExportParts parts);

}  // namespace qm::ui
