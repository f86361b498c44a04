#pragma once

// The get-paid dialog on Qt: a card over the window, 440 wide (never less
// than 280) and 85 % of the window's height (at most 820), its header (the
// title cut with an ellipsis and a close button) over a page stack of its
// own whose first page is the get-paid code; a click on the shading and
// Escape close it, and focus stays inside it while it is open. The address
// code opens as a second dialog of the same frame above it, and the wallet
// choosers as sheets anchored at the bottom of the dialog, with a handle.
//
// `ReceiveDialogScope::close` closes the window's top dialog: the address
// code when it is open above the get-paid dialog, else the get-paid dialog.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtWidgets/QWidget>

#include "app/ui/core/navigator.h"
#include "app/ui/pay/model/get_paid_frame.h"
#include "app/ui/pay/model/my_code_data.h"
#include "app/ui/pay/model/wallet_choices.h"
#include "app/ui/pay/pay_routes.h"

class QLabel;
class QToolButton;

namespace qm::host {
class Preferences;
}

namespace qm::ui {

class NavigatorView;
class OverlayHost;
struct ShellRoutes;

// A page of the dialog's stack that tells `onHeight` the height the stack
// gives it (once per height): its content fits itself into that height.
class SizedPage : public QWidget {
 public:
  SizedPage(QWidget* content, std::function<void(int)> onHeight);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::function<void(int)> onHeight_;
  int told_ = -1;
  bool telling_ = false;
};

// The frame of a get-paid dialog: header and page stack.
class GetPaidFrame : public QWidget {
 public:
  // `first` builds the first page; `closeTop` closes the window's top
  // dialog (the scope's `close`), `closeThis` this dialog (the cross).
  GetPaidFrame(const QString& title, const QString& closeTip, PageFactory first, std::function<void()> closeTop,
               std::function<void()> closeThis, QWidget* parent = nullptr);
  ~GetPaidFrame() override;

  Navigator& navigator() { return *navigator_; }
  NavigatorView* pages() const { return view_; }
  QLabel* title() const { return title_; }
  QToolButton* closeButton() const { return close_; }
  // Tells the pages the height their stack gives them.
  std::function<void(int height)> onBodyHeight;
  // Writes the title and the close control's tip again from `texts` (title,
  // tip) whenever the language changes; the pages follow on their own.
  void followTexts(std::function<std::pair<QString, QString>()> texts);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::unique_ptr<Navigator> navigator_;
  std::unique_ptr<ReceiveDialogScope> scope_;
  NavigatorView* view_ = nullptr;
  QLabel* title_ = nullptr;
  QToolButton* close_ = nullptr;
  QString fullTitle_;
};

// Shows a dialog of the get-paid frame over `over`'s window; the future
// completes when it closes. `shown`, when given, receives the overlay.
Future<void> showGetPaidFrame(QWidget* over, const QString& title, const QString& closeTip, PageFactory first,
                              std::function<void(OverlayHost*)> shown = nullptr);

// Closes the top dialog over `window` (its shading's dismissal); false when
// none is open.
bool closeTopDialog(QWidget* window);

// The wallet chooser's title and rows, as written in one language, and the
// line that names the listed wallets it leaves out (empty: none).
struct WalletChooserTexts {
  QString title;
  std::vector<WalletChooserRow> rows;
  QString leftOut;
};
using WalletChooserWriter = std::function<WalletChooserTexts()>;

// Shows the wallet chooser over `dialog` (anchored at its bottom, with a
// handle) titled `title`; calls `chosen` with the row picked. Closing it
// otherwise calls nothing. With `again`, a change of language while it is
// open writes the title, the rows' details and the line of the wallets left
// out (`leftOut`, under the title; none when empty) again from it.
OverlayHost* showWalletChooser(QWidget* dialog, const QString& title, std::vector<WalletChooserRow> rows,
                               std::function<void(const WalletChooserRow&)> chosen,
                               WalletChooserWriter again = nullptr, const QString& leftOut = QString());

struct ReceiveParts {
  PayPageParts pay;
  // For the payee domain the code names (none: no domain).
  std::shared_ptr<host::Preferences> preferences;
};

// The get-paid dialog for `walletId` (none: the active wallet), titled with
// `walletName` when given; completes when it closes.
Future<void> showGetPaidCode(QWidget* over, ReceiveParts parts, std::optional<std::string> walletId,
                             std::optional<std::string> walletName, CodeAudience audience = CodeAudience::quillmoor);

// The address code dialog for `walletId` (none: the active wallet), above
// whatever is open.
Future<void> showAddressCode(QWidget* over, ReceiveParts parts, std::optional<std::string> walletId);

// Fills the shell's get-paid entry: the dialog over `window()`'s window.
void connectReceiveScreens(ShellRoutes& routes, ReceiveParts parts, std::function<QWidget*()> window);

}  // namespace qm::ui
