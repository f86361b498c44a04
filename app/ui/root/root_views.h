#pragma once

// The thin views of the application root, each over the root model or the
// controller it shows, holding no rule of its own:
//   - the start-up screen (app/ui/widgets) following the controller's step,
//     in the language the root model was given;
//   - StartupErrorView: an error icon, the title in bold, the error's
//     sentence in the theme's error colour, the failure's own text behind
//     a Details button (selectable, left to right) and the button that
//     starts again (disabled while it does), or Close once the app cannot
//     start again;
//   - the welcome flow (app/ui/welcome) over the controller's first-run
//     question, its leftover identity and its start fresh, with the
//     desktop's file panel and clipboard and a restore service of its own;
//   - the restore summary over the controller's choice and the report of
//     the restore this start applied, its button marking it seen;
//   - ShellHost: the desktop shell over the registry's services, with the
//     window's menu bar; its screens are connected as they are built. It
//     sits behind the app lock gate over the providers' lock service (the
//     peer-to-peer side's state is the inert one until that side reports
//     its own).
// `RootHost` (the widget) shows the one the model asks for and replaces it
// on every rebuild. Its window wears the fixed welcome theme while the
// start-up, its error, welcome and summary screens show (whatever theme was
// chosen: none is read before the start),
// otherwise the application's; once the application shows, a `ThemeFollower`
// keeps that on the theme manager's choice for as long as the host lives.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QPushButton;

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qm::l10n {
class Catalogue;
}

namespace qm::ui {

class AppRootModel;
class ThemeFollower;

// What the start-up error screen shows: its title, the failure's sentence
// for a person, the failure's own text (none: no Details), and the labels
// of the Details button, of the details' box and of its one other button.
struct StartupErrorTexts {
  std::string title;
  std::string sentence;
  std::optional<std::string> details;
  std::string detailsButton;
  std::string detailsName;
  std::string button;
};

// The start-up error screen's face over its texts: an error icon, the title
// in bold, the sentence in the theme's error colour, the details behind a
// Details button (selectable plain text, left to right in every language),
// and one filled button whose press is the caller's.
class StartupErrorPanel : public QWidget {
 public:
  explicit StartupErrorPanel(const StartupErrorTexts& texts, QWidget* parent = nullptr);
  QPushButton* button() const { return button_; }

 private:
  QPushButton* button_;
};

// The panel over the root model: Restart (disabled while it starts again),
// or Close once the app cannot start again.
class StartupErrorView : public StartupErrorPanel {
 public:
  StartupErrorView(AppRootModel& model, QWidget* parent = nullptr);
};

// The welcome flow with the desktop's ports; first-run answers go to the
// controller.
QWidget* welcomeView(AppRootModel& model, QWidget* parent);
// The restore summary of the controller's first-run choice.
QWidget* restoreSummaryView(AppRootModel& model, QWidget* parent);

class AgentApprovalPresenter;
class Navigator;
class DesktopShell;
class DesktopShellModel;
class ShellMenuBar;
class ShellServiceFeed;

// The application once start-up has finished: the shell, its model and the
// menu bar it puts in the window. Quit closes the window, which the window
// turns into the exit request.
class ShellHost : public QWidget {
 public:
  ShellHost(AppRootModel& model, QWidget* parent = nullptr);
  ~ShellHost() override;
  DesktopShellModel& shellModel() { return *shellModel_; }
  // Reads every text again, keeping the panes and their history.
  void languageChanged();

 protected:
  // The window brought back to the front shows its page again.
  void changeEvent(QEvent* event) override;

 private:
  // The import sheet the create page offers: held here, and only weakly by
  // the create page's route, since the sheet's own Create holds that route.
  std::shared_ptr<std::function<void(Navigator&, std::function<void()>)>> importSheet_;
  // The agent activity screen and the agent access settings open each other:
  // their parts are held here and only weakly by each other's routes.
  std::shared_ptr<void> agentRoutes_;
  std::unique_ptr<DesktopShellModel> shellModel_;
  std::unique_ptr<ShellServiceFeed> feed_;
  DesktopShell* shell_ = nullptr;
  // Shows the agents' approval requests over the shell.
  std::unique_ptr<AgentApprovalPresenter> approvals_;
  QPointer<ShellMenuBar> menus_;
};

// The root of the window: the view of the model's current state.
class RootHost : public QWidget {
 public:
  RootHost(AppRootModel& model, QWidget* parent = nullptr);
  ~RootHost() override;
  QWidget* current() const { return current_; }
  // Called when the lock screen's unlock was refused, with whether nothing
  // can prompt (the lock service gave a reason it cannot ask): the window
  // explains the refusal (the wait after wrong answers, or the offer to set
  // a wallet password).
  void setOnUnlockRefused(std::function<void(bool nothingCanPrompt)> onRefused);
  // Explains a refused confirmation of the owner the same way (the export
  // of the recovery phrase asks as the lock screen does).
  void unlockRefused(bool nothingCanPrompt) const;

 protected:
  bool event(QEvent* event) override;

 private:
  void rebuild();
  // Puts the theme of what is shown on the window the host is in.
  void applyTheme();
  AppRootModel& model_;
  QWidget* current_ = nullptr;
  std::uint64_t listener_;
  // The window given a theme of its own, so that moving into another one
  // gives it back.
  QPointer<QWidget> themed_;
  std::unique_ptr<ThemeFollower> follower_;
  std::function<void(bool)> onUnlockRefused_;
};

// The About box over `window` (window-modal, deleted when closed), in the
// language of `catalogue`, written again on a change of language while it
// is open.
void showAboutBox(QWidget* window, std::function<l10n::Catalogue()> catalogue);

struct ReceiveParts;
// The payment key card's code of a wallet (id, name): the wallet's get-paid
// code for BRC-100 wallets, over `over`'s window while `over` lives.
std::function<void(const std::string& walletId, const std::string& name)> brc100CodeOver(QWidget* over,
                                                                                         ReceiveParts parts);

}  // namespace qm::ui
