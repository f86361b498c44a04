// The screens' ports over the registry as the program fills it: a real
// start-up controller with the real later services (a scripted peer-to-peer
// worker, the real wallet worker on the regression-test network) under the
// root model, on the virtual loop. Start-up provides stand-ins with the real
// services behind them and keeps the running identity's services in its
// slots; each screen's look-up must reach them, and an identity switch's
// new instances at the next use.

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include <functional>
#include <memory>
#include <string>

// Qt's `emit` keyword would rename the services' own emit() members.
#pragma push_macro("emit")
#undef emit
#include "app/services/app_node_config_service.h"
#include "app/services/brc100_identity_publisher.h"
#include "app/services/brc100_identity_service.h"
#include "app/services/directory_service.h"
#include "app/services/identity_account_manager.h"
#include "app/services/offline_payment_service.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/p2p_coordinator_test_support.h"
#include "app/services/payment_service.h"
#include "app/services/peer_sessions/owner_keys.h"
#include "app/services/presence_service.h"
#include "app/services/published_records_check.h"
#include "app/services/secure_storage_service.h"
#include "app/services/startup/real_later_services.h"
#include "app/services/startup/startup_test_support.h"
#include "app/services/trust_safety_services.h"
#include "app/services/viru_duz_service.h"
#pragma pop_macro("emit")
#include "app/ui/pay/model/code_service_ports.h"
#include "app/ui/pay/model/pay_link_ports.h"
#include "app/ui/pay/model/pay_service_ports.h"
#include "app/ui/people/model/payment_key_card_ports.h"
#include "app/l10n/catalogue.h"
#include "app/ui/kit/main_window.h"
#include "app/ui/pay/get_paid_dialog.h"
#include "app/ui/pay/pay_routes.h"
#include "app/ui/pay/receive_views.h"
#include "app/ui/root/app_root_model.h"
#include "app/ui/root/root_views.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/widgets/model/program_services.h"

namespace qm::ui {
namespace program_services_root_test {

using app::StartupController;

// The start-up rig with the program's real later services; the
// identity-bound services outlive a controller, so this test's are cleared
// with it.
struct ProgramRig : app::testing::StartupRig {
  ProgramRig() {
    app::RealServiceOptions o;
    o.databases = databases.get();
    o.preferences = preferences;
    o.p2pEntry = app::p2p_service::testing::scriptedP2PEntry({}, nullptr);
    o.p2pSettings =
        [](std::shared_ptr<app::P2PSettingsService>) -> std::shared_ptr<app::p2p_service::P2PSettingsSource> {
      return std::make_shared<app::p2p_service::testing::FakeP2PSettings>();
    };
    later = app::realLaterServices(std::move(o));
    StartupController::ledgerReplayed = false;
  }
  ~ProgramRig() {
    // The pass in progress may wait for relay answers the scripted worker
    // never gives: the virtual clock moves on to their time-outs.
    if (auto keys = StartupController::ownerKeys.clear()) loop->runUntilComplete(keys->dispose());
    if (auto v = StartupController::viruDuz.clear()) v->dispose();
    if (auto p = StartupController::identityPublisher.clear()) p->dispose();
    if (auto c = StartupController::recordsCheck.clear()) c->dispose();
    StartupController::brc100Identity.clear();
    StartupController::appGuard.clear();
    StartupController::messageBoxAdvertiser.clear();
    StartupController::directory.clear();
    if (auto b = StartupController::blockList.clear()) b->dispose();
    if (auto r = StartupController::reportOutbox.clear()) r->dispose();
    if (auto n = StartupController::notices.clear()) n->dispose();
    if (controller) run(controller->shutdown());
    controller.reset();
    loop->runUntilIdle();
  }
};

TEST(ProgramServices, EachScreensPortsFindTheServicesStartUpProvides) {
  ProgramRig rig;
  rig.storeNodeConfig();
  rig.storeIdentity();
  rig.make();
  l10n::LocaleOverride locale;
  {
    AppRootModel model(*rig.controller, AppRootModel::Hooks{}, &locale);
    model.start();
    rig.wait([&] { return model.view() == RootView::application || model.errorText().has_value(); });
    ASSERT_EQ(model.view(), RootView::application) << model.errorText().value_or("");
    Services& services = model.services();
    const std::shared_ptr<app::p2p_service::TollamereP2PCoordinator> coordinator =
        rig.controller->coordinator()->service();
    ASSERT_NE(coordinator, nullptr);

    // The ports as each screen fills them.
    PayPaymentKeyModel::Deps payKey;
    fillPayPaymentKeyPorts(payKey, services);
    PayLinkScreen::Deps payLink;
    fillPayLinkPorts(payLink, services);
    PaymentKeyCardModel::Deps keyCard = paymentKeyCardPorts(services, nullptr, nullptr, nullptr, nullptr, {}, nullptr);

    struct Row {
      const char* name;
      std::function<bool()> found;
    };
    const Row rows[] = {
        {"payment service: paying a contact (send, contacts pane)",
         [&] { return hasPaymentService(services) && paymentServiceIn(services) != nullptr; }},
        {"presence: contact pages' dot and tracking, pay link", [&] { return presenceIn(services) != nullptr; }},
        {"presence changes: the contact detail's redraw", [&] { return watchPresenceIn(services, [] {}).active(); }},
        {"coordinator: pay link, mailboxes, website page, peer link",
         [&] { return coordinatorIn(services) == coordinator; }},
        {"pay link: peer-to-peer ready", [&] { return payLink.p2pReady && payLink.p2pReady(); }},
        {"directory: add contact, privacy", [&] { return directoryIn(services) != nullptr; }},
        {"node settings page", [&] { return nodeConfigIn(services) != nullptr; }},
        {"ViruDuz: paying a payment key, key conversations",
         [&] { return viruDuzIn(services) != nullptr && viruDuzIn(services) == StartupController::viruDuz.get(); }},
        {"pay payment key: ViruDuz running", [&] { return payKey.viruDuzRunning && payKey.viruDuzRunning(); }},
        {"pay link: ViruDuz running", [&] { return payLink.viruDuzRunning && payLink.viruDuzRunning(); }},
        {"BRC-100 identity: payment key card, website page, my code",
         [&] {
           return brc100IdentityIn(services) != nullptr &&
                  brc100IdentityIn(services) == StartupController::brc100Identity.get();
         }},
        {"payment key card: the service exists", [&] { return keyCard.serviceExists && keyCard.serviceExists(); }},
        {"identity publisher: payee keys of send and contact detail",
         [&] { return identityPublisherIn(services) == StartupController::identityPublisher.get(); }},
        {"offline payments: my code, stranded payments, contacts pane",
         [&] {
           return offlinePaymentsIn(services) != nullptr &&
                  offlinePaymentsIn(services) == StartupController::offlinePayments.get();
         }},
    };
    for (const Row& row : rows) EXPECT_TRUE(row.found()) << row.name;
    ASSERT_NE(StartupController::identityPublisher.get(), nullptr);

    // An identity switch runs the peer sessions again: the same ports reach
    // the new instances, never the ones of the identity before.
    const std::shared_ptr<app::ViruDuzService> viruDuzBefore = viruDuzIn(services);
    const std::shared_ptr<app::Brc100IdentityPublisher> publisherBefore = identityPublisherIn(services);
    {
      app::SecureStorageService storage(*rig.keychain);
      app::IdentityAccountManager identities(storage);
      rig.run(identities.loadAllIdentities());
      rig.loop->runUntilComplete(StartupController::initializePeerSessions(identities, coordinator));
    }
    struct Switched {
      const char* name;
      std::function<bool()> current;
    };
    const Switched switched[] = {
        {"ViruDuz",
         [&] { return viruDuzIn(services) != viruDuzBefore && viruDuzIn(services) == StartupController::viruDuz.get(); }},
        {"identity publisher",
         [&] {
           return identityPublisherIn(services) != publisherBefore &&
                  identityPublisherIn(services) == StartupController::identityPublisher.get();
         }},
        {"pay payment key: ViruDuz running", [&] { return payKey.viruDuzRunning(); }},
        {"BRC-100 identity",
         [&] { return brc100IdentityIn(services) == StartupController::brc100Identity.get(); }},
    };
    for (const Switched& row : switched) EXPECT_TRUE(row.current()) << row.name;
    rig.run(rig.controller->shutdown());
  }
}


// The first widget of type T under `root`.
template <class T>
T* firstOf(QObject* root) {
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (auto* found = dynamic_cast<T*>(widget)) return found;
  }
  return nullptr;
}

// The payment key card's code at the root: the get-paid dialog of the
// wallet, titled with its name, its code page for BRC-100 wallets; nothing
// once the window it opens over is gone.
TEST(ProgramServices, ThePaymentKeyCardsCodeIsTheGetPaidCodeForBrc100Wallets) {
  Services services;
  auto snacks = SnackQueue::create();
  const ReceiveParts parts{
      PayPageParts{services, snacks->handle(),
                   [] { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }, nullptr},
      nullptr};
  struct Case {
    const char* name;
    std::string walletName;
    QString title;
  };
  const Case cases[] = {
      {"a named wallet", "Savings", QStringLiteral("Get paid into \u2068Savings\u2069")},
      {"a name that looks like markup", "<b>x</b>", QStringLiteral("Get paid into \u2068<b>x</b>\u2069")},
  };
  for (const Case& c : cases) {
    MainWindow window(SnackQueue::create());
    window.resize(1200, 800);
    window.show();
    auto* page = new QWidget;
    window.setRoot(page);
    brc100CodeOver(page, parts)("w1", c.walletName);
    GetPaidFrame* frame = nullptr;
    ASSERT_TRUE(testing::waitUntil([&] { return (frame = firstOf<GetPaidFrame>(&window)) != nullptr; })) << c.name;
    EXPECT_EQ(frame->title()->accessibleName(), c.title) << c.name;
    MyCodeView* code = nullptr;
    ASSERT_TRUE(testing::waitUntil([&] { return (code = firstOf<MyCodeView>(frame)) != nullptr; })) << c.name;
    EXPECT_EQ(code->model().audience(), CodeAudience::brc100) << c.name;
    frame->closeButton()->click();
    QApplication::processEvents();
  }

  // Over a page that is gone, nothing opens.
  MainWindow window(SnackQueue::create());
  window.show();
  auto* page = new QWidget;
  window.setRoot(page);
  auto show = brc100CodeOver(page, parts);
  delete page;
  show("w1", "Savings");
  QApplication::processEvents();
  EXPECT_EQ(firstOf<GetPaidFrame>(&window), nullptr);
}

}  // namespace program_services_root_test
}  // namespace qm::ui
