#pragma once

// A scene of the screenshot program: a name (the PNG's), a window size, a
// builder that makes the window with demo data, and the checks of its image.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QtCore/QSize>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/testing/wait_until.h"
#include "platform/async/future.h"

class QObject;

namespace qm::ui {
class Clipboard;
}

namespace qm::ui::screens {

// A clipboard of the scene's: what a screen copies stays in memory, as it
// would in the program's clipboard, and never reaches the desktop's.
std::shared_ptr<Clipboard> sceneClipboard();

// Waits, as a widget test does, for something a scene needs before it is
// shown. A wait that ends unmet fails the scene being shot, naming `what`
// ("waited in vain for <what>"), rather than letting it draw a half-made
// screen in silence. True when `condition` held.
bool sceneWaitUntil(const std::string& what, const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = testing::kWaitLimit);
// Waits as above for a step of the scene's making and gives its value; a
// step that failed, or never ended, throws and so fails the scene.
template <class T>
T sceneAwait(const Future<T>& future) {
  sceneWaitUntil("a step of the scene's making", [&future] { return future.isCompleted(); });
  return future.get();
}
// What the scene waited for in vain since the last call, taken.
std::vector<std::string> takeSceneWaitFailures();

// The languages every scene is shown in, in this order: English, Arabic
// (right to left), Japanese, Thai (marks above and below the line), Urdu
// (right to left, with many texts that open with a Latin word) and the
// long-text pseudo-locale en_XA (every text of the catalogue accented and
// about a third longer, so a text that does not come from the catalogue
// stands out plain). A scene's name ends in "-" and its language.
const std::vector<const char*>& sceneLanguages();

// The language a scene shown in `language` writes its screens in now:
// `language` itself, except while the check of a run-time change of
// language (language_switch_check.h) has the scene started in another,
// until it changes the language as the program changes it. A scene takes
// every language its screens read (texts, formats, direction) from here,
// at each reading, and its demo data (names, notes, amounts: what a
// person's wallet keeps through a change of language) from `language` as
// given, so that the scene changed into its language shows what a start in
// it shows.
std::string sceneLanguage(const std::string& language);
// Its formats and words as they are now.
l10n::Formats sceneFormats(const std::string& language);
// The formats of `language` itself, for demo data a person wrote in it (an
// amount typed), which a change of language keeps as written.
l10n::Formats demoFormats(const std::string& language);
// What the program hands its views: a source that gives the formats of the
// language in use at each call.
std::function<l10n::Formats()> sceneFormatsNow(const std::string& language);
// Whether the language now is written right to left.
bool sceneRightToLeft(const std::string& language);
Qt::LayoutDirection sceneDirection(const std::string& language);
// Runs `apply` when the check changes the language of the scene being shown
// (and `owner` is still there), after the direction changed and before
// every widget is told: what the program does on a change beyond telling
// its widgets (the root hands the lock gate the new formats, an AppLocale
// resolves again).
void onSceneLanguageChange(QObject* owner, std::function<void()> apply);
// Said by a scene that no change of language reaches as it shows: one whose
// screen the program makes anew on a change (the root rebuilds everything
// but the application, so a change is a fresh start), or one that is modal
// over the window, where the language cannot be changed. The check says
// `why` rather than compare.
void sceneNoLanguageChange(std::string why);
// The reason of a settings category's first page: the settings pane makes
// it anew in the new language (unless it guards unsaved edits), and shows
// another category's page made anew when the person goes there.
inline constexpr const char* kSettingsPageMadeAnew = "the settings pane makes its category's page anew on a change";
// The reason of a scene with a menu open: a click anywhere else closes it,
// so the language cannot be changed while it shows.
inline constexpr const char* kMenuOpen = "an open menu closes on any click elsewhere";

// A built scene: the window, and what must outlive it (a navigator under a
// navigator view), released after the window.
struct SceneInstance {
  std::vector<std::shared_ptr<void>> keep;
  std::unique_ptr<QWidget> window;
};

struct Scene {
  std::string name;
  QSize size;
  std::function<SceneInstance()> build;
  // Problems seen in the grabbed image of the shown window (none: empty).
  std::function<std::vector<std::string>(const QImage&, QWidget*)> check;
};

// The agent requests screens: the approval sheet, board, split view, empty
// view and QR dialog ("agent-requests-<view>-<theme>-<language>").
std::vector<Scene> agentRequestsScenes();
// Every scene, in the order of the contact sheet.
std::vector<Scene> allScenes();
// The sample page in every theme ("theme-<name>").
std::vector<Scene> themeScenes();
// The shared widgets ("widgets-…"): the result cards, the amount field and
// the name editor.
std::vector<Scene> widgetScenes();
// The shared widgets in Light and Blue Dark One, in en, ar and ja
// ("widgets-<theme>-<language>"): notices, avatars, notes, pills, panels,
// rows and badges.
std::vector<Scene> desktopWidgetScenes();
// The start-up screen, the lock screen, the phrase reveal, the
// app-elsewhere band, the tour callout and the wallet-password prompt, each
// in English, Arabic and Japanese ("startup-…", "lock-…", "reveal-…",
// "banner-…", "tour-…", "auth-…").
std::vector<Scene> startupScenes();
// The first-run screens ("welcome-…").
std::vector<Scene> welcomeScenes();
// The shell's toolbar, sidebar, footer and settings pane ("shell-chrome-…").
std::vector<Scene> shellChromeScenes();
// The desktop shell with its Go menu open, in Light and Blue Dark One, in en
// and ar ("shell-<light|dark>-<language>").
std::vector<Scene> shellScenes();
// The command palette with "pay" typed, in Light and Blue Dark One, in
// English and Arabic ("palette-<theme>-<language>").
std::vector<Scene> paletteScenes();
// The activity pane with the inspector open, in Light and Blue Dark One, in
// en, ar and ja ("activity-<theme>-<language>").
std::vector<Scene> activityScenes();
// The wallet detail screen ("wallet-detail-…").
std::vector<Scene> walletDetailScenes();
// The coins tab, the splitting result, the locked coins and the lock coins
// screens ("coins-<view>-<theme>-<language>").
std::vector<Scene> coinScenes();
// The overview and wallets panes over demo data ("overview-…", "wallets-…").
std::vector<Scene> overviewScenes();
// The transaction detail with its held payment panel and the stranded
// payments sheet ("transaction-…").
std::vector<Scene> transactionScenes();
// The import forms and the derivation path explorer ("import-forms-…").
std::vector<Scene> importFormScenes();
// The create-wallet form and its back-up reminder
// ("wallet-setup-create-…").
std::vector<Scene> walletCreateScenes();
// The export warning and a revealed key ("wallet-setup-export-…").
std::vector<Scene> walletExportScenes();
// The import sheet, network card, confirmation, progress page and result
// pages ("import-…").
std::vector<Scene> importScenes();
// The back-up page and the restore review ("wallet-setup-backup-…",
// "wallet-setup-restore-…").
std::vector<Scene> vaultBackupScenes();

// The payment screens ("pay-<view>-<theme>-<language>").
std::vector<Scene> payScenes();
// Codes that come in: the cannot-pay pages, paying a payment key, the
// scanner without a camera and the sign-in consent ('codes-…').
std::vector<Scene> codeScenes();
// The contact detail and add-contact pages, in Light and Blue Dark One, in
// en, ar and ja ("contacts-…").
std::vector<Scene> peopleScenes();
// The identities pane, its dialogs and the phrase import page
// ("identities-<view>-<theme>-<language>").
std::vector<Scene> identitiesScenes();
// The receiving screens ("receive-<view>-<theme>-<language>").
std::vector<Scene> receiveScenes();
// The pay link screen and the payee details sheet
// ("pay-link-<view>-<theme>-<language>").
std::vector<Scene> payLinkScenes();
// An identity's own screens: the profile editor, the payment key card, the
// phrase export and the website link ("identity-<view>-<theme>-<language>").
std::vector<Scene> identityScenes();
// The contacts pane with a conversation, a payment key's conversation and
// empty, in Light and Blue Dark One, in en, ar and ja ("contacts-pane-…").
std::vector<Scene> contactsPaneScenes();
// The message box, privacy, mailbox, blocked people, report sheet and
// reports screens ("settings-2-<view>-<theme>-<language>").
std::vector<Scene> settingsTwoScenes();
// The first settings pages ("settings-1-<page>-<theme>-<language>").
std::vector<Scene> settingsScenes();
// The agent activity screen, wide with a refused pay's detail, narrow, and
// narrow with that detail in its sheet
// ("agent-activity-<wide|narrow|sheet>-<theme>-<language>").
std::vector<Scene> agentActivityScenes();
// The agent access page off, on, at its limits, with the problem card and
// with the paused card, and the connection dialog's Claude Desktop, Claude
// Code and any-agent pages ("agent-access-<view>-<theme>-<language>",
// "agent-connect-<page>-<theme>-<language>").
std::vector<Scene> agentAccessScenes();
}  // namespace qm::ui::screens
