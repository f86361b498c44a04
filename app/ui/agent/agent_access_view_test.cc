// The agent access page and the connection dialog on Qt's offscreen platform,
// over a real agent access service (in-memory settings and keychain, a
// configuration database in a temporary folder) and scripted ports.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "app/agent/agent_access_service.h"
#include "app/agent/agent_text.h"
#include "app/models/console_line.h"
#include "app/models/db_schemas.h"
#include "app/services/secure_storage_service.h"
#include "app/services/wallet_policy_service.h"
#include "app/ui/agent/agent_access_view.h"
#include "app/ui/agent/agent_connect_dialog_view.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/language_check.h"
#include "app/ui/testing/wait_until.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/net/tcp.h"
#include "testing/reserved_port.h"

namespace qm::ui {
namespace agent_access_view_test {

using app::agent::AgentAccess;
using app::agent::AgentAccessService;
using testing::waitUntil;

inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// Stands in for the agent tools the service needs at creation. A call returns an already completed
// future with a fixed result, so no case depends on a real tool or wallet.
class NoTools final : public app::agent::AgentToolCalls {
 public:
  Future<app::agent::AgentToolResult> call(app::agent::AgentClient, std::string, Value) override {
    return makeReadyFuture(app::agent::AgentToolResult{"none", std::nullopt, true});
  }
  std::optional<std::string> networkName() override { return "regtest"; }
};

// Runs waitUntil until the future completes, then hands out its value. It uses EXPECT rather than
// ASSERT because ASSERT returns without a value, which a function returning T cannot do.
template <class T>
T await(Future<T> future) {
  EXPECT_TRUE(waitUntil([&] { return future.isCompleted(); }));
  return future.get();
}
// Overload for futures without a value. Overload resolution prefers this plain function to the
// template, so callers write await() the same way for both.
inline void await(Future<void> future) {
  EXPECT_TRUE(waitUntil([&] { return future.isCompleted(); }));
  future.get();
}

// Every text a person or a screen reader meets under `root`.
std::vector<std::string> shownTexts(QWidget* root) {
  std::vector<std::string> texts;
  // findChildren walks the whole subtree but leaves out root itself, and it does not ask whether a
  // widget is visible. Text in a hidden section is therefore collected too, which makes the checks
  // that no text holds a token stricter than a look at the screen.
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (auto* label = qobject_cast<QLabel*>(widget)) texts.push_back(label->text().toStdString());
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts.push_back(button->text().toStdString());
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) texts.push_back(edit->text().toStdString());
    texts.push_back(widget->toolTip().toStdString());
    texts.push_back(widget->accessibleName().toStdString());
    texts.push_back(widget->accessibleDescription().toStdString());
  }
  return texts;
}

// A plain byte search, so letter case counts and a match inside a longer text is enough. An empty
// list gives false, which means an EXPECT_FALSE on it also passes when nothing was collected.
bool anyHolds(const std::vector<std::string>& texts, const std::string& part) {
  for (const auto& text : texts) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

// Builds the least a wallet needs to be listed here: id, name, type and a balance in sats. The
// remaining fields keep their defaults.
app::WalletInfo wallet(std::string id, std::string name, std::int64_t spendable) {
  app::WalletInfo w;
  w.walletId = std::move(id);
  w.name = std::move(name);
  w.walletType = "hd";
  w.availableSats = BigInt(spendable);
  return w;
}

// Holds the real service with its storage, and the fakes around it. Members are built in the order
// they are declared, so secure must stand before keychain, and preferences, keychain and configDb
// before the constructor body that creates the service from them.
class AgentAccessViewTest : public ::testing::Test {
 protected:
  db::testing::TempDir dir;
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  host::InMemorySecureStorage secure;
  std::shared_ptr<app::SecureStorageService> keychain = std::make_shared<app::SecureStorageService>(secure);
  std::shared_ptr<db::Database> configDb = db::Database::open({dir.path(), "config", app::configSchemas()});
  std::shared_ptr<AgentAccessService> service;
  std::vector<app::WalletInfo> wallets;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  std::shared_ptr<FakeClipboardBackend> backend = std::make_shared<FakeClipboardBackend>();
  Clipboard clipboard{backend};
  Lifetime page;
  std::vector<std::string> connected;
  std::unique_ptr<QWidget> window;
  // The endpoint's ports, held while the case runs so that no other program
  // takes one first.
  std::vector<qm::testing::ReservedPort> reserved;

  AgentAccessViewTest() {
    // The lambda captures a local copy of the shared pointer rather than this, so the service's
    // policy factory keeps the database object alive by itself.
    auto db = configDb;
    service = AgentAccessService::create([db] { return app::WalletPolicyService(db); },
                                         app::agent::DeviceAgentAccessStore(preferences, keychain),
                                         [](AgentAccessService&) { return std::make_shared<NoTools>(); });
    // The first load runs against empty preferences, so a case starts with agent access off unless
    // it writes settings and loads again.
    await(service->load());
  }
  ~AgentAccessViewTest() override {
    // The order matters: the view goes first because its screen holds a raw pointer to clipboard
    // and uses the service, then the service is disposed, and the database it reads policies from
    // is closed last.
    window.reset();
    service->dispose();
    configDb->close();
  }

  // Turns access on the way a restart would: the settings are written first, load() then reads
  // them, and start() opens the endpoint on that port. Calling load() before the write would leave
  // the service with the old settings.
  void enableOnFreePort() {
    // The reservation stays in the vector until the fixture is destroyed. Taking port() from a
    // temporary instead would give the port up before start() could listen on it.
    const std::uint16_t port = reserved.emplace_back(qm::testing::ReservedPort::Use::forListener).port();
    await(preferences->setString(app::agent::DeviceAgentAccessStore::kSettingsKey,
                                 R"({"enabled":true,"port":)" + std::to_string(port) + "}"));
    await(service->load());
    await(service->start());
  }

  // Builds the page over the fixture's service and shows it. The window member owns the view, so
  // the returned pointer is valid until the next show() or the end of the case.
  AgentAccessView* show() {
    AgentAccessScreen::Deps deps;
    deps.service = service;
    deps.policies = [db = configDb] { return app::WalletPolicyService(db); };
    deps.allWallets = [this] { return makeReadyFuture(wallets); };
    deps.currentWalletId = [] { return std::optional<std::string>(); };
    // Answers as if the person had cancelled the add dialog. The dialog itself is exercised
    // separately through askAddAgentOn.
    deps.askAddAgent = [] { return makeReadyFuture(std::optional<AgentAccessAddAnswer>()); };
    // Records which agent the page asked to connect instead of opening a dialog. The token
    // argument is dropped, so the cases can check the name alone.
    deps.connect = [this](app::agent::AgentClientRecord agent, std::string) {
      connected.push_back(agent.name);
      return makeReadyFuture();
    };
    deps.clipboard = &clipboard;
    deps.snacks = snacks->handle();
    deps.formats = [] { return english(); };
    auto* view = new AgentAccessView(std::make_unique<AgentAccessScreen>(std::move(deps), page.ref()),
                                     [] { return english(); });
    window.reset(view);
    view->resize(900, 1400);
    view->show();
    // Lets the posted show, polish and layout events run, so sizes and visibility are settled
    // before a case reads them.
    QApplication::processEvents();
    return view;
  }
  // Saves a policy for the wallet before binding it, so the service and the page find one under
  // that id. The limits are left at the policy's defaults, which the limit fields then show.
  void agentWalletBound(const std::string& id) {
    app::WalletPolicy policy;
    policy.walletId = id;
    policy.kind = "agent";
    await(app::WalletPolicyService(configDb).save(policy));
    await(service->setWallet(id));
  }
};

TEST_F(AgentAccessViewTest, OffShowsOnlyTheOffCard) {
  AgentAccessView* view = show();
  // isVisible() is true only when the widget and its ancestors are shown, so these checks rely on
  // show() having shown the window. Waiting for the one card expected to appear makes the negative
  // checks below meaningful.
  ASSERT_TRUE(waitUntil([&] { return view->offCard()->isVisible(); }));
  EXPECT_FALSE(view->enabledSwitch()->isChecked());
  EXPECT_FALSE(view->walletSection()->isVisible());
  EXPECT_FALSE(view->agentsSection()->isVisible());
  EXPECT_FALSE(view->limitsSection()->isVisible());
  EXPECT_FALSE(view->problemCard()->isVisible());
  EXPECT_TRUE(testing::unnamedControls(view).empty());
}

TEST_F(AgentAccessViewTest, OnWithAWalletAgentsAndLimits) {
  enableOnFreePort();
  wallets = {wallet("bot", "Bot wallet", 12000)};
  agentWalletBound("bot");
  std::vector<std::string> tokens;
  // The empty third name is deliberate: it tests the fallback label. The tokens are kept so that
  // the page's texts can be searched for them later.
  for (const char* name : {"Claude Code", "Cursor", ""}) tokens.push_back(await(service->addClient(name, AgentAccess::read)));
  AgentAccessView* view = show();
  ASSERT_TRUE(waitUntil([&] { return view->limitsSection()->isVisible(); }));
  EXPECT_TRUE(view->enabledSwitch()->isChecked());
  EXPECT_FALSE(view->offCard()->isVisible());
  EXPECT_TRUE(view->walletSection()->isVisible());
  EXPECT_EQ(view->endpointLabel()->text().toStdString(), "Listening on this computer only, at " + service->endpoint());
  EXPECT_EQ(view->agentsSection()->findChildren<QPushButton*>("agent-client-connect").size(), 3);
  auto* combo = view->walletSection()->findChild<QComboBox*>("agent-wallet-bot");
  ASSERT_NE(combo, nullptr);
  // The displayed name is wrapped in invisible direction marks, which are stripped before
  // comparing. The balance of 12000 appears grouped as 12,000.
  EXPECT_EQ(withoutBidiControls(combo->currentText()).toStdString(), "Bot wallet · 12,000 sats");
  agent_access::LimitRow* single = view->limitRow(AgentAccessScreen::Field::single);
  EXPECT_EQ(single->field()->text(), "10000");
  EXPECT_EQ(single->field()->width(), agent_access::LimitRow::kFieldWidth);
  EXPECT_FALSE(view->saveButton()->isEnabled());
  single->field()->setText("12_000");
  // QLineEdit::setText does not emit textEdited, which Qt keeps for typing by the user. The signal
  // is sent by hand so that the page takes the change as an edit.
  emit single->field()->textEdited("12_000");
  EXPECT_TRUE(view->saveButton()->isEnabled());
  view->saveButton()->click();
  // The save runs asynchronously. The button turning disabled again marks that no unsaved edit is
  // left, and after that the policy can be read back. The typed 12_000 is stored as 12000, so the
  // underscore counts as a digit separator.
  ASSERT_TRUE(waitUntil([&] { return !view->saveButton()->isEnabled(); }));
  EXPECT_EQ(await(app::WalletPolicyService(configDb).policyFor("bot"))->maxSingleSats, 12000);
  // The empty name reads "Agent"; no text on the page holds a token.
  EXPECT_TRUE(anyHolds(shownTexts(view), "Agent"));
  for (const auto& token : tokens) EXPECT_FALSE(anyHolds(shownTexts(view), token));
  // Copying the address is a plain copy.
  view->agentsSection()->findChild<QToolButton*>("agent-access-copy-address")->click();
  ASSERT_FALSE(backend->writes.empty());
  EXPECT_EQ(backend->writes.back().text, service->endpoint());
  EXPECT_FALSE(backend->writes.back().secret);
  // Connect opens the dialog with the stored token.
  view->agentsSection()->findChildren<QPushButton*>("agent-client-connect")[0]->click();
  ASSERT_TRUE(waitUntil([&] { return !connected.empty(); }));
  EXPECT_EQ(connected[0], "Claude Code");
  // The streamed element [0] is evaluated only when the expectation fails, that is when the list
  // has at least one entry, so indexing does not touch an empty vector.
  EXPECT_TRUE(testing::unnamedControls(view).empty()) << testing::unnamedControls(view)[0];
}

TEST_F(AgentAccessViewTest, TheProblemAndPausedCards) {
  // Port 0 lets the system choose a free port, and the listener then occupies it. It stays in
  // scope for the whole case, so the service's start() below meets a port already in use.
  auto taken = net::TcpListener::bind("127.0.0.1", 0);
  // Both conditions are set at once, enabled on an occupied port and paused, to show that the two
  // cards can stand side by side.
  await(preferences->setString(app::agent::DeviceAgentAccessStore::kSettingsKey,
                               R"({"enabled":true,"paused":true,"port":)" + std::to_string(taken->port()) + "}"));
  await(service->load());
  await(service->start());
  AgentAccessView* view = show();
  ASSERT_TRUE(waitUntil([&] { return view->problemCard()->isVisible(); }));
  EXPECT_TRUE(anyHolds(shownTexts(view->problemCard()), "is in use by another program."));
  EXPECT_TRUE(view->pausedCard()->isVisible());
  EXPECT_EQ(view->pauseAllButton()->text(), "Resume agents");
  // Resuming clears the pause alone. The button in the header must follow the same state as the
  // card, hence the check on its text afterwards.
  view->pausedCard()->findChild<QPushButton*>("agent-access-resume")->click();
  ASSERT_TRUE(waitUntil([&] { return !view->pausedCard()->isVisible(); }));
  EXPECT_EQ(view->pauseAllButton()->text(), "Pause all agents");
}

TEST_F(AgentAccessViewTest, TheAddDialogAnswersTheNameAndTheChosenLevel) {
  // The navigator starts with one blank page, so its depth is 1. A dialog opened on it makes the
  // depth 2, which the loop checks before reaching into the top page.
  Navigator navigator(AnyRoute(Route<NoResult>{"page", widgetPage([](const PageContext&) { return new QWidget(); }), nullptr}));
  auto formats = [] { return english(); };
  // One run of the dialog: the name typed, the level clicked, the button pressed and the answer
  // expected. An access of nullopt means that no answer at all is expected.
  struct Case {
    const char* name;
    const char* level;  // nullptr: the preselected one
    const char* button;
    std::optional<AgentAccess> access;
  };
  const Case cases[] = {
      {"Claude Code", nullptr, "agent-add-confirm", AgentAccess::prepare},
      {"", "agent-level-pay", "agent-add-confirm", AgentAccess::pay},
      {"my script", "agent-level-read", "agent-add-cancel", std::nullopt},
  };
  for (const Case& c : cases) {
    // The future stays pending while the dialog is open, and completes when a button closes it.
    // Since the depth must be 2 again in the next round, the loop also proves that the previous
    // dialog was removed.
    Future<std::optional<AgentAccessAddAnswer>> asked = askAddAgentOn(navigator, formats);
    ASSERT_EQ(navigator.depth(), 2u) << c.name;
    QWidget* card = static_cast<WidgetPage*>(navigator.top().page())->widget();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->minimumWidth(), 420);
    auto* hint = card->findChild<QLabel*>("agent-add-hint");
    // The hint describes the level selected when the dialog opens, the one that lets the agent
    // prepare payments. The first case confirms without touching the levels and so expects that
    // same level back.
    EXPECT_EQ(hint->text(), "Can read the agent wallet and prepare payments for you to send");
    card->findChild<QLineEdit*>("agent-add-name")->setText(c.name);
    if (c.level != nullptr) {
      card->findChild<QPushButton*>(c.level)->click();
      EXPECT_NE(hint->text(), "Can read the agent wallet and prepare payments for you to send") << c.name;
    }
    EXPECT_TRUE(testing::unnamedControls(card).empty()) << c.name;
    card->findChild<QPushButton*>(c.button)->click();
    const std::optional<AgentAccessAddAnswer> answer = await(asked);
    EXPECT_EQ(answer.has_value(), c.access.has_value()) << c.name;
    // Compared only when both sides have a value. The cancelled case has neither, and the
    // has_value() check above already covers a mismatch.
    if (answer && c.access) {
      EXPECT_EQ(answer->name, c.name);
      EXPECT_EQ(answer->access, *c.access) << c.name;
    }
  }
}

// The add dialog, open while the language goes from English to Arabic and
// then to Japanese, is written again where it stands, in the language's
// direction; the name typed and the level chosen stay.
TEST_F(AgentAccessViewTest, TheAddDialogFollowsAChangeOfLanguageKeepingTheNameAndTheLevel) {
  Navigator navigator(
      AnyRoute(Route<NoResult>{"page", widgetPage([](const PageContext&) { return new QWidget(); }), nullptr}));
  std::string language = "en";
  // Captures language by reference and reads it at each call. Changing the string later is thus
  // enough for the open dialog to get formats in the new language.
  auto formats = [&language] {
    return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
  };
  Future<std::optional<AgentAccessAddAnswer>> asked = askAddAgentOn(navigator, formats);
  ASSERT_EQ(navigator.depth(), 2u);
  QWidget* card = static_cast<WidgetPage*>(navigator.top().page())->widget();
  ASSERT_NE(card, nullptr);
  // Nothing in this case places the card in a window, so it is shown directly to receive its
  // events and layout.
  card->show();
  card->findChild<QLineEdit*>("agent-add-name")->setText("nightly script");
  card->findChild<QPushButton*>("agent-level-pay")->click();
  QApplication::processEvents();
  // The probe must be taken while the card is still in English. The assertion that it found some
  // text guards the loop: with nothing recorded, the search for leftovers could not fail.
  const ui::testing::LanguageProbe probe(card);
  ASSERT_FALSE(probe.englishShown().empty());
  for (const char* next : {"ar", "ja"}) {
    SCOPED_TRACE(next);
    // The string has to change before the announcement, because the card asks for its formats
    // again in response to it.
    language = next;
    const Qt::LayoutDirection direction = language == "ar" ? Qt::RightToLeft : Qt::LeftToRight;
    QApplication::setLayoutDirection(direction);
    announceLanguageChange(card);
    QApplication::processEvents();
    EXPECT_EQ(card->layoutDirection(), direction);
    for (const std::string& left : probe.leftInEnglish(card, *l10n::catalogueNamed(next))) ADD_FAILURE() << left;
    EXPECT_EQ(card->findChild<QLineEdit*>("agent-add-name")->text(), "nightly script");
    EXPECT_TRUE(card->findChild<QPushButton*>("agent-level-pay")->isChecked());
    EXPECT_EQ(card->findChild<QLabel*>("agent-add-hint")->text().toStdString(),
              app::agent::agentAccessText(formats(), AgentAccess::pay, true))
        << "the chosen level's description, in the new language";
  }
  // The layout direction belongs to the whole application, so it is put back for the cases that
  // run later in the same process.
  QApplication::setLayoutDirection(Qt::LeftToRight);
  card->findChild<QPushButton*>("agent-add-confirm")->click();
  const std::optional<AgentAccessAddAnswer> answer = await(asked);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->name, "nightly script");
  EXPECT_EQ(answer->access, AgentAccess::pay);
}

TEST_F(AgentAccessViewTest, TheConnectDialogOpensOverTheWindowAndCloses) {
  const std::string token = await(service->addClient("Claude Desktop", AgentAccess::pay));
  auto host = std::make_unique<QWidget>();
  host->resize(1200, 800);
  host->show();
  FakeFilePanels panels;
  AgentConnectParts parts;
  parts.clipboard = &clipboard;
  parts.files = &panels;
  parts.writeFile = [](std::string, crypto::Bytes) { return makeReadyFuture(); };
  parts.openFile = [](const std::string&) { return true; };
  parts.version = [] { return std::string("1.4.2"); };
  parts.snacks = snacks->handle();
  parts.formats = [] { return english(); };
  // The returned future stands for the dialog being open: it is still pending after the events
  // have run, and it completes once Done is pressed.
  Future<void> shown = showAgentConnectDialog(host.get(), parts, *service, service->clients()[0], token);
  QApplication::processEvents();
  auto* dialog = host->findChild<AgentConnectDialogView*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->size(), QSize(AgentConnectDialogView::kWidth, AgentConnectDialogView::kHeight));
  EXPECT_TRUE(dialog->listRow("claude-desktop")->isChecked());
  EXPECT_FALSE(shown.isCompleted());
  dialog->doneButton()->click();
  EXPECT_TRUE(waitUntil([&] { return shown.isCompleted(); }));
  // A widget released with deleteLater() remains a child until its DeferredDelete event is
  // delivered, and processEvents() does not deliver those. Sending them by hand lets the next line
  // see that the dialog is really gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(host->findChild<AgentConnectDialogView*>(), nullptr);
}

// ---- the connection dialog ----

const std::string kToken = "qm_agt_7Hq2mZkR9vXc4LpWbN3sTy8F";

// Builds the dialog view directly, without a host window or service. The view member is declared
// last and so destroyed first, while the clipboard, panels, language and flags that its callbacks
// point to still exist.
class AgentConnectDialogViewTest : public ::testing::Test {
 protected:
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  std::shared_ptr<FakeClipboardBackend> backend = std::make_shared<FakeClipboardBackend>();
  Clipboard clipboard{backend};
  FakeFilePanels panels;
  std::vector<std::string> written;
  // What the fake openFile returns. A case sets it to false to take the path where the system
  // cannot open the saved file.
  bool openSucceeds = true;
  bool closed = false;
  app::ConsoleCapture console;
  // The language the dialog's formats read in.
  std::string language = "en";
  std::unique_ptr<AgentConnectDialogView> view;

  // Replaces any earlier dialog with one for an agent of the given name. Pointers from a previous
  // call dangle afterwards, so a case must use the newest one.
  AgentConnectDialogView* show(const std::string& name) {
    AgentConnectDialog::Deps deps;
    deps.endpoint = "http://127.0.0.1:47321/mcp";
    deps.agent.id = "abcdefghijk";
    deps.agent.name = name;
    deps.agent.access = AgentAccess::pay;
    deps.token = kToken;
    deps.version = [] { return std::string("1.4.2"); };
    deps.clipboard = &clipboard;
    deps.files = &panels;
    deps.writeFile = [this](std::string path, crypto::Bytes) {
      written.push_back(path);
      return makeReadyFuture();
    };
    deps.openFile = [this](const std::string&) { return openSucceeds; };
    deps.snacks = snacks->handle();
    deps.formats = [this] {
      return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
    };
    // The view shares ownership of the lifetime while the screen gets just a reference to it, so
    // work bound to the page can end together with the view.
    auto life = std::make_shared<Lifetime>();
    view = std::make_unique<AgentConnectDialogView>(std::make_unique<AgentConnectDialog>(std::move(deps), life->ref()),
                                                    life, [this] { closed = true; });
    view->resize(AgentConnectDialogView::kWidth, AgentConnectDialogView::kHeight);
    view->show();
    QApplication::processEvents();
    return view.get();
  }
};

TEST_F(AgentConnectDialogViewTest, EachNameOpensItsPage) {
  // Pairs an agent's name with the row that must be preselected and a title its page must show.
  // The cases cover a name inside a longer one, a lower-case name, and a name that matches no
  // known agent and falls back to the general row.
  struct Case {
    const char* name;
    const char* row;
    const char* title;
  };
  const Case cases[] = {
      {"Claude Desktop", "claude-desktop", "Install Quillmoor as a Claude Desktop extension"},
      {"claude", "claude-code", "Connect Claude Code"},
      {"My Cursor agent", "cursor", "Connect Cursor"},
      {"Gemini agent", "gemini-cli", "Connect Gemini CLI"},
      {"Agent", "any", "Any agent that speaks MCP"},
  };
  for (const Case& c : cases) {
    AgentConnectDialogView* dialog = show(c.name);
    EXPECT_TRUE(dialog->listRow(c.row)->isChecked()) << c.name;
    EXPECT_TRUE(anyHolds(shownTexts(dialog->page()), c.title)) << c.name;
  }
  // Choosing another row opens its page.
  AgentConnectDialogView* dialog = show("Agent");
  dialog->listRow("windsurf")->click();
  EXPECT_TRUE(dialog->listRow("windsurf")->isChecked());
  EXPECT_FALSE(dialog->listRow("any")->isChecked());
  EXPECT_TRUE(anyHolds(shownTexts(dialog->page()), "Connect Windsurf"));
  EXPECT_EQ(dialog->width(), AgentConnectDialogView::kWidth);
}

// A change of language writes the whole dialog again where it stands: the
// agent chosen and the key shown stay.
TEST_F(AgentConnectDialogViewTest, AChangeOfLanguageWritesTheDialogAgainKeepingTheChoice) {
  AgentConnectDialogView* dialog = show("Agent");
  dialog->listRow("windsurf")->click();
  // Turns the key to plain view first, so the loop can tell a rebuild that keeps this state from
  // one that silently masks the key again.
  dialog->showButton()->click();
  QApplication::processEvents();
  const ui::testing::LanguageProbe probe(dialog);
  ASSERT_FALSE(probe.englishShown().empty());
  for (const char* next : {"ar", "ja"}) {
    SCOPED_TRACE(next);
    language = next;
    announceLanguageChange(dialog);
    QApplication::processEvents();
    for (const std::string& left : probe.leftInEnglish(dialog, *l10n::catalogueNamed(next))) ADD_FAILURE() << left;
    EXPECT_TRUE(dialog->listRow("windsurf")->isChecked());
    EXPECT_EQ(dialog->keyLabel()->text().toStdString(), kToken) << "the key stays shown";
  }
}

// With Show off no text holds the token, yet every copy carries it whole,
// marked sensitive; with Show on only the footer shows it.
TEST_F(AgentConnectDialogViewTest, TheKeyIsMaskedEverywhereButCopiedWhole) {
  for (const char* id : {"claude-desktop", "claude-code", "cursor", "vscode", "windsurf", "gemini-cli", "any"}) {
    AgentConnectDialogView* dialog = show("Agent");
    dialog->listRow(id)->click();
    // Some pages hide further settings behind a fold. It is opened where it exists so that its
    // copy buttons and texts take part in the checks.
    if (auto* fold = dialog->page()->findChild<QToolButton*>("agent-connect-prefer-settings")) fold->click();
    QApplication::processEvents();
    EXPECT_FALSE(anyHolds(shownTexts(dialog), kToken)) << id;
    EXPECT_TRUE(anyHolds(shownTexts(dialog), "qm_agt_••••••••Ty8F")) << id;
    // Cleared for each agent, so the first check below cannot pass on a write left over from the
    // previous page.
    backend->writes.clear();
    int withToken = 0;
    for (QToolButton* copy : dialog->page()->findChildren<QToolButton*>()) {
      if (copy->toolTip() != "Copy") continue;
      copy->click();
      ASSERT_FALSE(backend->writes.empty()) << id;
      const auto& write = backend->writes.back();
      // A copied snippet must not contain the mask's dots. This catches a button that copies the
      // text as displayed instead of the real one.
      EXPECT_EQ(write.text.find("••"), std::string::npos) << id;
      if (write.text.find(kToken) != std::string::npos) {
        ++withToken;
        EXPECT_TRUE(write.secret) << id;
      }
    }
    // Not each copy needs the key, since some hold just an address or a command, but a page
    // without one copy that carries it could not connect an agent.
    EXPECT_GE(withToken, 1) << id;
    EXPECT_TRUE(testing::unnamedControls(dialog).empty()) << id << ": " << testing::unnamedControls(dialog)[0];
  }
  AgentConnectDialogView* dialog = show("Claude Code");
  dialog->copyKeyButton()->click();
  EXPECT_EQ(backend->writes.back().text, kToken);
  EXPECT_TRUE(backend->writes.back().secret);
  dialog->showButton()->click();
  EXPECT_EQ(dialog->showButton()->text(), "Hide");
  EXPECT_EQ(dialog->keyLabel()->text().toStdString(), kToken);
  // Counts the labels that hold the plain key. The check inside the loop names the one allowed
  // place, and the count of 1 proves that it was really found there.
  int holding = 0;
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    if (label->text().toStdString().find(kToken) == std::string::npos) continue;
    ++holding;
    EXPECT_EQ(label, dialog->keyLabel());
  }
  EXPECT_EQ(holding, 1);
  dialog->showButton()->click();
  EXPECT_EQ(dialog->keyLabel()->text().toStdString(), "qm_agt_••••••••Ty8F");
  // The console was captured for the whole case, so this covers building, showing, copying and
  // masking in one go.
  for (const auto& line : console.lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

TEST_F(AgentConnectDialogViewTest, DownloadSaveAndOpenOnTheDesktopPage) {
  AgentConnectDialogView* dialog = show("Claude Desktop");
  // Looks the button up at each use. The page's content may be built anew between the steps, and a
  // kept pointer would then dangle.
  auto download = [&] { return dialog->page()->findChild<QPushButton*>("agent-connect-download"); };
  ASSERT_NE(download(), nullptr);
  EXPECT_EQ(download()->text(), "Download Quillmoor.mcpb");
  download()->click();
  ASSERT_TRUE(waitUntil([&] { return panels.openPanels() == 1; }));
  // An empty answer stands for a cancelled save panel. Nothing may be written, and the button for
  // opening the file must not appear.
  panels.answer(std::nullopt);
  QApplication::processEvents();
  EXPECT_EQ(dialog->page()->findChild<QPushButton*>("agent-connect-open"), nullptr);
  EXPECT_TRUE(written.empty());
  download()->click();
  // The count is 1 again rather than 2, because answering the first panel closed it.
  ASSERT_TRUE(waitUntil([&] { return panels.openPanels() == 1; }));
  panels.answer(std::string("/home/me/Quillmoor.mcpb"));
  ASSERT_TRUE(waitUntil([&] { return dialog->page()->findChild<QPushButton*>("agent-connect-open") != nullptr; }));
  EXPECT_EQ(download()->text(), "Download again");
  EXPECT_EQ(withoutBidiControls(dialog->page()->findChild<QLabel*>("agent-connect-saved")->text()).toStdString(),
            "Saved to /home/me/Quillmoor.mcpb");
  // Opening fails from here on. The error is added to the page while the saved path and the open
  // button stay, so the person can try again without a new download.
  openSucceeds = false;
  dialog->page()->findChild<QPushButton*>("agent-connect-open")->click();
  ASSERT_TRUE(waitUntil([&] { return dialog->page()->findChild<QLabel*>("agent-connect-error") != nullptr; }));
  EXPECT_NE(dialog->page()->findChild<QLabel*>("agent-connect-saved"), nullptr);
  EXPECT_NE(dialog->page()->findChild<QPushButton*>("agent-connect-open"), nullptr);
  dialog->doneButton()->click();
  EXPECT_TRUE(closed);
}

}  // namespace agent_access_view_test
}  // namespace qm::ui
