// The activity pane with the inspector open on a selected row, in Light and
// Blue Dark One, in English, Arabic and Japanese ("activity-<theme>-<lang>");
// and with only a wallet made offline, its history not checked yet, so that
// the empty list says what the history waits for ("activity-owed-…").

#include <memory>
#include <string>
#include <vector>

#include <QtCore/QVariantAnimation>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

#include "app/l10n/formats.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/services.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/activity_pane.h"
#include "app/ui/shell/model/activity_test_support.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/screens/themed_scene.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "app/ui/widgets/hover_row_delegate.h"

namespace qm::ui::screens {

namespace {

using ui::testing::TxSpec;

struct ActivityDemo {
  std::vector<std::string> names;
  std::string everyday;
  std::string savings;
  std::string note;
};

ActivityDemo activityDemoFor(const std::string& language) {
  if (language == "ar") {
    return {{"\u0639\u0644\u064A \u062D\u0633\u0646", "\u0645\u0631\u064A\u0645", "\u0645\u0642\u0647\u0649 \u0627\u0644\u0632\u0627\u0648\u064A\u0629",
             "\u0627\u0644\u0645\u0643\u062A\u0628\u0629"},
            "\u0627\u0644\u064A\u0648\u0645\u064A\u0629",
            "\u0627\u0644\u0645\u062F\u062E\u0631\u0627\u062A",
            "\u0644\u0644\u0625\u064A\u062C\u0627\u0631 \u2014 \u0634\u0643\u0631\u064B\u0627!"};
  }
  if (language == "ja") {
    return {{"\u3055\u304F\u3089", "\u5065\u592A", "\u89D2\u306E\u30B3\u30FC\u30D2\u30FC\u5E97", "\u672C\u5C4B"},
            "\u666E\u6BB5\u4F7F\u3044",
            "\u8CAF\u91D1",
            "\u5BB6\u8CC3\u306E\u5206\u3067\u3059\u3002\u3042\u308A\u304C\u3068\u3046\uFF01"};
  }
  return {{"Ann Example", "Bea", "Corner coffee", "Bookshop"}, "Everyday", "Savings", "For the rent - thanks!"};
}

struct ActivityState {
  Services services;
  std::unique_ptr<Navigator> navigator;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
};

SceneInstance buildActivity(BuiltInTheme themeId, const std::string& language, bool owed) {
  const ActivityDemo demo = activityDemoFor(language);
  auto state = std::make_shared<ActivityState>();
  state->navigator = std::make_unique<Navigator>(
      AnyRoute(Route<NoResult>{"scene", widgetPage([](const PageContext&) { return new QWidget(); }), nullptr}));

  auto pages = std::make_shared<ui::testing::FakePages>();
  auto resolver = std::make_shared<ui::testing::RecordingResolver>();
  const char* peers[] = {"12D3KooWAnnPeer", "12D3KooWBeaPeer", "12D3KooWCafePeer", "12D3KooWBookPeer"};
  for (int i = 0; i < 4; ++i) resolver->contacts[peers[i]] = demo.names[static_cast<std::size_t>(i)];
  const TxSpec specs[] = {
      {.txid = "a3f1c2" + ui::testing::txidOf(1).substr(6), .amount = 250000, .marker = peers[0]},
      {.txid = "9b27e4" + ui::testing::txidOf(2).substr(6), .incoming = false, .outgoing = true, .amount = 4000,
       .status = "seenOnNetwork", .confirmations = 0, .marker = peers[2]},
      {.txid = "c0ffee" + ui::testing::txidOf(3).substr(6), .walletId = "w2", .amount = 1200000,
       .status = "broadcast", .confirmations = 0, .marker = peers[1]},
      {.txid = "77d0a1" + ui::testing::txidOf(4).substr(6), .incoming = false, .outgoing = true, .amount = 32000,
       .marker = peers[3]},
      {.txid = "e1e2e3" + ui::testing::txidOf(5).substr(6), .incoming = false, .outgoing = true, .amount = 15000,
       .status = "failed", .confirmations = 0, .marker = peers[2]},
      {.txid = "5a5a5a" + ui::testing::txidOf(6).substr(6), .amount = 800, .status = "orphaned", .confirmations = 0,
       .address = "1BoatSLRHtKNngkdXEeobR76b53LETtpyT"},
      {.txid = "0d0e0f" + ui::testing::txidOf(7).substr(6), .walletId = "w2", .amount = 99000000, .marker = peers[0]},
      {.txid = "4b4c4d" + ui::testing::txidOf(8).substr(6), .incoming = false, .outgoing = true, .amount = 2100,
       .status = "reclaimed", .confirmations = 0, .marker = peers[1]},
  };
  if (!owed) {
    for (const TxSpec& spec : specs) pages->store.push_back(ui::testing::transaction(spec));
  }
  const std::string selected = owed ? std::string() : pages->store[0].txid;

  const std::string note = demo.note;
  ActivityPaneModel::Deps deps = ui::testing::fakeActivityDeps(
      pages, resolver, language, state->snacks->handle(), std::make_shared<FakeClipboardBackend>(),
      [note](std::string txid, std::string) {
        app::TransactionDetailInfo detail;
        detail.txid = txid;
        detail.blockHeight = 871204;
        detail.confirmations = 12;
        detail.isIncoming = true;
        detail.createdAt = loopNow() - Duration::hours(3);
        detail.counterpartyMarker = "12D3KooWAnnPeer";
        detail.note = note;
        return makeReadyFuture(std::optional<app::TransactionDetailInfo>(detail));
      });
  deps.formats = sceneFormatsNow(language);
  deps.actions.catalogue = [language] { return sceneFormats(language).words(); };
  deps.actions.clipboard = sceneClipboard();
  std::vector<app::WalletInfo> wallets{ui::testing::walletNamed("w1", demo.everyday),
                                       ui::testing::walletNamed("w2", demo.savings)};
  if (owed) {
    wallets.resize(1);
    deps.history = [](const std::string&) {
      WalletHistoryState state(WalletHistory::owed);
      state.networkAnswers = false;
      return state;
    };
  }
  auto model = std::make_unique<ActivityPaneModel>(std::move(deps), std::move(wallets), state->navigator.get());
  ActivityPaneModel* pane = model.get();

  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("Quillmoor");
  window->setAutoFillBackground(true);
  applySceneTheme(window.get(), withSharedComponentThemes(*desktopTheme(*builtInThemeData(themeId))));
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new ActivityPane(std::move(model), &state->services, state->navigator.get(), window.get());
  layout->addWidget(view);
  // As the shell tells the pane the program puts in it (activityPaneRoot).
  onSceneLanguageChange(view, [view] { view->relabel(); });
  // The first page lands after a turn of the loop; the row is selected then,
  // once, and shown with its selection faded in.
  auto chosen = std::make_shared<bool>(false);
  pane->addListener([pane, view, selected, chosen] {
    if (*chosen) return;
    for (std::size_t i = 0; i < pane->rows().size(); ++i) {
      if (pane->rows()[i].tx.txid != selected) continue;
      *chosen = true;
      pane->click(i);
      if (auto* fade = view->delegate()->findChild<QVariantAnimation*>()) fade->setCurrentTime(fade->duration());
      return;
    }
  });
  return SceneInstance{{state}, std::move(window)};
}

std::vector<std::string> checkActivity(const QImage& image, QWidget* window, bool owed) {
  std::vector<std::string> problems;
  // No meta-object of its own: found by its C++ type.
  ActivityPane* pane = nullptr;
  for (QWidget* child : window->findChildren<QWidget*>()) {
    if (auto* found = dynamic_cast<ActivityPane*>(child)) pane = found;
  }
  if (pane == nullptr) return {"no activity pane"};
  if (owed) {
    if (!pane->model().rows().empty()) problems.push_back("rows of a history not checked");
    if (!pane->emptyLabel()->isVisible()) problems.push_back("no empty text");
    return problems;
  }
  if (pane->inspectorView() == nullptr) problems.push_back("the inspector is not open");
  if (pane->model().rows().empty()) problems.push_back("no rows");
  (void)image;
  return problems;
}

}  // namespace

std::vector<Scene> activityScenes() {
  std::vector<Scene> scenes;
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : sceneLanguages()) {
      for (const bool owed : {false, true}) {
        const std::string name =
            std::string(owed ? "activity-owed-" : "activity-") + std::string(builtInThemeName(theme)) + "-" + language;
        scenes.push_back(Scene{name, QSize(1280, 720), [theme, language, owed] { return buildActivity(theme, language, owed); },
                               [owed](const QImage& image, QWidget* window) { return checkActivity(image, window, owed); }});
      }
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
