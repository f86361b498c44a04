// Blocking and reporting as the window's screens offer them, over the real
// start-up (a fake worker) with the identity's real block list, report
// outbox and content reports: the shell's block entries are connected; the
// block question shows over the current pane and its answer decides; the
// pay link's more menu, a contact's page (with the blocked person's card)
// and the contacts pane's conversation header offer block and report and
// act on the real list, following it as it changes.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtGui/QAction>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/models/contact.h"
#include "app/services/payment_link.h"
#include "app/services/startup/startup_test_support.h"
#include "app/services/trust_safety_format.h"
#include "app/services/trust_safety_services.h"
#include "app/ui/core/navigator.h"
#include "app/ui/kit/main_window.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/pay/pay_link_view.h"
#include "app/ui/people/contact_detail_view.h"
#include "app/ui/people/contacts_pane_routes.h"
#include "app/ui/people/model/contacts_pane_ports.h"
#include "app/ui/people/conversation_view.h"
#include "app/ui/root/app_root_model.h"
#include "app/ui/root/root_test_support.h"
#include "app/ui/root/root_views.h"
#include "app/ui/settings/trust_safety_views.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/testing/ui_test_environment.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/widgets/app_lock_gate.h"
#include "platform/p2p/peer_id.h"

namespace qm::ui {
namespace blocking_routes_test {

// Trust & Safety's side of the outbox: nothing is sent in these tests.
class QuietRelay final : public app::TrustSafetyRelay {
 public:
  Future<bool> send(std::string, Bytes, std::int64_t, std::string) override { return makeReadyFuture(false); }
  Future<void> retrieve(std::string) override { return makeReadyFuture(); }
};

inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

std::string peerOf(std::uint8_t fill) {
  crypto::Bytes32 key{};
  key.fill(fill);
  return p2p::PeerId::fromEd25519PublicKey(key).toText();
}

// The first widget of type T under `root` (the views carry no meta-object
// of their own, so Qt's `findChild` cannot tell them apart).
template <class T>
T* viewIn(QWidget& root) {
  for (QWidget* w : root.findChildren<QWidget*>()) {
    if (auto* view = dynamic_cast<T*>(w)) return view;
  }
  return nullptr;
}

// The menu's entries by their values.
std::vector<std::string> valuesOf(const QMenu* menu) {
  std::vector<std::string> out;
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator()) out.push_back(action->data().toString().toStdString());
  }
  return out;
}

QAction* actionOf(const QMenu* menu, const char* value) {
  for (QAction* action : menu->actions()) {
    if (action->data().toString() == value) return action;
  }
  return nullptr;
}

// Answers the block question showing over the window's pane with the
// button of that object name.
bool answerQuestion(QWidget& window, const char* button) {
  QPushButton* found = nullptr;
  if (!testing::waitUntil([&] { return (found = window.findChild<QPushButton*>(button)) != nullptr; })) return false;
  found->click();
  return testing::waitUntil([&] { return window.findChild<QPushButton*>(button) == nullptr; });
}

struct Rig {
  Rig() : startup(&testing::uiLoop()) {
    testing::prepareReturningStart(startup);
    startup.later.blockList = [this](std::shared_ptr<app::DbProvider> provider) -> std::shared_ptr<app::BlockList> {
      list = app::IdentityBlockList::create(std::move(provider));
      return list;
    };
    startup.later.reportOutbox = [](std::function<bool()> maySend, std::shared_ptr<app::DbProvider> provider,
                                    BroadcastStream<app::RelayUpTick> relayUp,
                                    auto) -> std::shared_ptr<app::ReportOutbox> {
      return app::IdentityReportOutbox::create(std::move(maySend), std::move(provider), std::move(relayUp),
                                               std::make_shared<QuietRelay>(), peerOf(90));
    };
    startup.later.contentReports = [](std::shared_ptr<app::BlockList> blocks,
                                      std::shared_ptr<app::ReportOutbox> outbox) -> std::shared_ptr<app::ContentReports> {
      return std::make_shared<app::IdentityContentReports>(
          [] { return app::reportApp("test"); }, std::dynamic_pointer_cast<app::IdentityBlockList>(blocks),
          std::dynamic_pointer_cast<app::IdentityReportOutbox>(outbox),
          [] { return makeReadyFuture(std::optional<app::Reporter>()); }, std::nullopt);
    };
    startup.make();
    model = std::make_unique<AppRootModel>(*startup.controller, AppRootModel::Hooks{});
  }
  ~Rig() {
    model.reset();
    startup.run(startup.controller->shutdown());
  }

  app::testing::StartupRig startup;
  std::shared_ptr<app::IdentityBlockList> list;
  std::unique_ptr<AppRootModel> model;
};

TEST(BlockingRoutes, TheScreensOfferBlockAndReportAndActOnTheRealBlockList) {
  Rig rig;
  {
    MainWindow window(SnackQueue::create());
    const testing::OpenedApplication opened = testing::openApplication(window, *rig.model, 1280, 860);
    ASSERT_TRUE(opened.reached);
    ASSERT_NE(opened.gate, nullptr);
    ShellHost* shell = opened.shell;
    ASSERT_NE(shell, nullptr);
    ASSERT_NE(rig.list, nullptr);
    DesktopShellModel& shellModel = shell->shellModel();
    const ShellRoutes& routes = shellModel.routes();
    ASSERT_TRUE(routes.blockLabel && routes.toggleBlock && routes.blockedPersonCard);

    // The shell's entries: the question decides a block, an unblock is at
    // once; the label follows the real list.
    const std::string ada = peerOf(7);
    struct Case {
      const char* what;
      const char* answer;  // the question's button, none for an unblock
      bool blockedAfter;
      const char* labelAfter;
    };
    const Case cases[] = {
        {"block refused", "dialog-cancel", false, "Block Ada"},
        {"block confirmed", "dialog-confirm", true, "Unblock Ada"},
        {"unblock at once", nullptr, false, "Block Ada"},
    };
    for (const Case& c : cases) {
      routes.toggleBlock(ada, "Ada");
      if (c.answer != nullptr) {
        ASSERT_TRUE(answerQuestion(window, c.answer)) << c.what;
      }
      EXPECT_TRUE(testing::waitUntil([&] { return rig.list->isBlocked(ada) == c.blockedAfter; })) << c.what;
      EXPECT_EQ(routes.blockLabel(ada, "Ada"), c.labelAfter) << c.what;
    }

    Navigator* pane = shellModel.paneNavigator();
    ASSERT_NE(pane, nullptr);

    // The pay link's more menu offers report and block; block asks and
    // blocks on the real list.
    const std::string payee = peerOf(8);
    ignore(pane->push(routes.payLink(app::PaymentLink(
        {.network = "main", .peerId = payee, .paymentKey = "02" + std::string(64, 'a'), .amountSats = 1200}))));
    PayLinkView* payLink = nullptr;
    ASSERT_TRUE(testing::waitUntil([&] { return (payLink = viewIn<PayLinkView>(window)) != nullptr; }));
    auto* payMenu = payLink->findChild<QMenu*>("payee-more");
    ASSERT_NE(payMenu, nullptr);
    EXPECT_TRUE(payLink->moreButton()->isVisible());
    EXPECT_EQ(valuesOf(payMenu), (std::vector<std::string>{"report", "block"}));
    ASSERT_NE(actionOf(payMenu, "block"), nullptr);
    EXPECT_TRUE(actionOf(payMenu, "block")->text().contains("Block ")) << actionOf(payMenu, "block")->text().toStdString();
    actionOf(payMenu, "block")->trigger();
    ASSERT_TRUE(answerQuestion(window, "dialog-confirm"));
    EXPECT_TRUE(testing::waitUntil([&] { return rig.list->isBlocked(payee); }));
    pane->pop();
    ASSERT_TRUE(testing::waitUntil([&] { return viewIn<PayLinkView>(window) == nullptr; }));

    // A blocked contact's page shows the blocked person's card and the
    // unblock entry; the card's button unblocks on the real list and the
    // page follows.
    app::Contact contact;
    contact.name = "Ada";
    contact.peerId = ada;
    routes.toggleBlock(ada, "Ada");
    ASSERT_TRUE(answerQuestion(window, "dialog-confirm"));
    ASSERT_TRUE(testing::waitUntil([&] { return rig.list->isBlocked(ada); }));
    ignore(pane->push(routes.contactDetail(contact)));
    ContactDetailView* detail = nullptr;
    ASSERT_TRUE(testing::waitUntil([&] { return (detail = viewIn<ContactDetailView>(window)) != nullptr; }));
    ASSERT_TRUE(testing::waitUntil([&] { return detail->blockedCard() != nullptr; }));
    EXPECT_EQ(detail->blockedCard()->objectName(), "blocked-person-card");
    EXPECT_EQ(valuesOf(detail->moreMenu()), (std::vector<std::string>{"copy", "report", "block", "delete"}));
    EXPECT_EQ(actionOf(detail->moreMenu(), "block")->text(), outsideText(std::string_view("Unblock Ada")));
    auto* card = dynamic_cast<BlockedPersonCard*>(detail->blockedCard());
    ASSERT_NE(card, nullptr);
    card->unblockButton()->click();
    EXPECT_TRUE(testing::waitUntil([&] { return !rig.list->isBlocked(ada); }));
    EXPECT_TRUE(testing::waitUntil([&] { return detail->blockedCard() == nullptr; })) << "the card goes on unblocking";
    EXPECT_EQ(actionOf(detail->moreMenu(), "block")->text(), outsideText(std::string_view("Block Ada")));
    pane->pop();
    ASSERT_TRUE(testing::waitUntil([&] { return viewIn<ContactDetailView>(window) == nullptr; }));

    // The contacts pane's conversation header, made with the pane's own
    // ports and block entry, offers Report and Block; Block asks, Unblock
    // does not, and the label follows the real list. (The pane itself reads
    // payments from the process's database, which this rig does not open.)
    Services& services = rig.model->services();
    ConversationModel::Deps d;
    fillConversationPorts(d, services);
    offerBlockAndReport(d, services, pane, routes.toggleBlock);
    d.snacks = window.snacks()->handle();
    d.formats = english;
    auto owned = std::make_unique<ConversationView>(contact, std::move(d),
                                                    ConversationView::Parts{&services, pane, english});
    ConversationView* conversation = owned.get();
    conversation->resize(720, 600);
    conversation->show();
    auto* block = conversation->findChild<QPushButton*>("conversation-block");
    auto* report = conversation->findChild<QPushButton*>("conversation-report");
    ASSERT_NE(block, nullptr);
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(block->isVisible());
    EXPECT_TRUE(report->isVisible());
    EXPECT_EQ(block->text(), "Block");
    block->click();
    ASSERT_TRUE(answerQuestion(window, "dialog-confirm"));
    EXPECT_TRUE(testing::waitUntil([&] { return rig.list->isBlocked(ada); }));
    EXPECT_TRUE(testing::waitUntil([&] { return block->text() == "Unblock"; })) << block->text().toStdString();
    block->click();
    EXPECT_TRUE(testing::waitUntil([&] { return !rig.list->isBlocked(ada); }));
    EXPECT_TRUE(testing::waitUntil([&] { return block->text() == "Block"; })) << block->text().toStdString();

    // Report opens the report sheet on the person, under the name the header
    // shows, whichever port was set first.
    report->click();
    ReportSheetView* sheet = nullptr;
    ASSERT_TRUE(testing::waitUntil([&] {
      return (sheet = dynamic_cast<ReportSheetView*>(window.findChild<QWidget*>("report-sheet"))) != nullptr;
    }));
    EXPECT_EQ(sheet->model().subject().name, "Ada");
    EXPECT_EQ(sheet->model().subject().authorPeerId, ada);
  }
}

}  // namespace blocking_routes_test
}  // namespace qm::ui
