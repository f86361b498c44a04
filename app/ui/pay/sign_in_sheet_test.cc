/*
 * Drives openSignInSheet against a real navigator, view and sign-in service, and checks that a
 * valid challenge ends in a consent sheet while a refused one ends in a snack. SheetRig owns
 * everything the call needs and hands it over through parts(), while challenge() builds a link
 * dated relative to the event loop's clock. Opening is asynchronous, so the tests wait with
 * waitUntil before they look at the navigator's depth or the current snack. A depth of 1 is the
 * root page alone; 2 means the sheet lies over it.
 */
#include "app/ui/pay/code_routes.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/services/identity_account_manager.h"
#include "app/services/identity_auth_service.h"
#include "app/services/secure_storage_service.h"
#include "app/services/startup/later_services.h"
#include "app/ui/core/services.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/pay/code_views.h"
#include "app/ui/testing/wait_until.h"
#include "platform/async/event_loop.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/net/http_client.h"
#include "platform/value/base64.h"
#include "platform/value/json.h"
#include "platform/value/value.h"

namespace qm::ui {
namespace sign_in_sheet_test {

const char* const kPhrase = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// The start-up's face of the sign-in service over the real one.
class SignInOver final : public app::IdentityAuthService {
 public:
  explicit SignInOver(std::shared_ptr<app::identity_services::IdentityAuthService> real) : real_(std::move(real)) {}
  std::shared_ptr<app::identity_services::IdentityAuthService> service() const override { return real_; }

 private:
  std::shared_ptr<app::identity_services::IdentityAuthService> real_;
};

// A pane with its navigator and view, a registry with the real sign-in
// service over one identity.
struct SheetRig {
  SheetRig()
      : navigator(AnyRoute(Route<NoResult>{"root", widgetPage([](const PageContext&) { return new QWidget(); }),
                                           nullptr})) {
    view = std::make_unique<NavigatorView>(navigator);
    view->resize(900, 700);
    view->show();
    // A widget reports keyboard focus only while its window is active, so the pane is activated
    // and waited for here; without it the first test's check on the code field could not pass.
    QApplication::setActiveWindow(view.get());
    EXPECT_TRUE(testing::waitUntil([this] { return view->isActiveWindow(); }));
    // Creating the identity is asynchronous too. The constructor waits for it, so the account
    // exists before the sign-in service is provided and before a test opens a sheet.
    Future<std::shared_ptr<const app::IdentityAccount>> created =
        manager.createIdentityAccount(host::secretText(kPhrase), true);
    EXPECT_TRUE(testing::waitUntil([&] { return created.isCompleted(); }));
    services.provide<app::IdentityAuthService>(std::make_shared<SignInOver>(
        std::make_shared<app::identity_services::IdentityAuthService>(manager, std::make_shared<net::HttpClient>())));
    snacks = SnackQueue::create();
  }

  std::string challenge(std::int64_t skew) const {
    // Microseconds cut down to whole seconds, the unit `skew` is added in: 0 dates the challenge
    // now, -301 dates it 301 seconds ago.
    const std::int64_t now = EventLoop::currentOrThrow().wallNow().microsecondsSinceEpoch() / 1000000;
    const Value fields = Value::map({
        {"v", 2},
        {"domain", "127.0.0.1"},
        {"nonce", "abcdefghijklmnopqrstuv"},
        {"ts", now + skew},
        {"mode", "code"},
        {"callback", "http://127.0.0.1:9/cb"},
        {"name", "Example Shop"},
    });
    // Base64url keeps the JSON's quotes, braces and colons out of the link's query.
    return "quillmoor://auth?c=" + base64UrlEncode(jsonEncode(fields));
  }

  PayPageParts parts() { return PayPageParts{services, snacks->handle(), [] { return english(); }, nullptr}; }

  // The order of these members matters: storage is built from store, manager from storage and view
  // from navigator. They are destroyed in reverse, so the view goes before the navigator it shows.
  host::InMemorySecureStorage store;
  app::SecureStorageService storage{store};
  app::IdentityAccountManager manager{storage};
  Services services;
  std::shared_ptr<SnackQueue> snacks;
  Navigator navigator;
  std::unique_ptr<NavigatorView> view;
};

TEST(SignInSheet, AValidChallengeOpensTheConsentAsTheKitsSheetAndARefusedOneOnlyASnack) {
  SheetRig rig;
  // Valid: the kit's sheet over the pane, holding the consent, its code
  // field focused; the close button ends it.
  Future<void> open = openSignInSheet(rig.parts(), rig.navigator, rig.challenge(0));
  ASSERT_TRUE(testing::waitUntil([&] { return rig.navigator.depth() == 2; }));
  EXPECT_EQ(rig.navigator.top().name(), kSheetRouteName);
  OverlayHost* sheet = rig.view->overlayOf(rig.navigator.top().id());
  ASSERT_NE(sheet, nullptr);
  // A sheet with some other widget in it gives null here, and the assertion stops the test before
  // the pointer is used.
  auto* consent = dynamic_cast<AuthConsentView*>(sheet->content());
  ASSERT_NE(consent, nullptr);
  EXPECT_TRUE(testing::waitUntil([&] { return consent->codeField()->hasFocus(); }));
  auto* close = sheet->findChild<QToolButton*>("authConsentClose");
  ASSERT_NE(close, nullptr);
  close->click();
  ASSERT_TRUE(testing::waitUntil([&] { return open.isCompleted(); }));
  EXPECT_EQ(rig.navigator.depth(), 1u);
  // Closing the sheet by hand is not a failure, so the call completes without leaving a message.
  EXPECT_FALSE(rig.snacks->current());
  // Expired: no sheet, the reason as a short message.
  Future<void> refused = openSignInSheet(rig.parts(), rig.navigator, rig.challenge(-301));
  ASSERT_TRUE(testing::waitUntil([&] { return refused.isCompleted(); }));
  EXPECT_EQ(rig.navigator.depth(), 1u);
  ASSERT_TRUE(rig.snacks->current());
  // rfind with position 0 tests the start of the text, so whatever reason follows this sentence is
  // left open.
  EXPECT_EQ(rig.snacks->current()->text.rfind("This sign-in request is not valid.", 0), 0u);
}

// A sign-in link that carries no challenge reaches the consent with an empty
// one (the deep links' router passes what its "c" held): it is refused in
// the words a challenge that cannot be read is refused in, and no sheet opens.
TEST(SignInSheet, ALinkWithoutAChallengeIsRefusedAsAnUnreadableOneIs) {
  SheetRig rig;
  Future<void> unreadable = openSignInSheet(rig.parts(), rig.navigator, "abc");
  ASSERT_TRUE(testing::waitUntil([&] { return unreadable.isCompleted(); }));
  ASSERT_TRUE(rig.snacks->current());
  // Taken as a copy, because the loop below dismisses this snack and still compares each later one
  // with it.
  const SnackMessage refusal = *rig.snacks->current();
  EXPECT_EQ(refusal.text.rfind("This sign-in request is not valid.", 0), 0u) << refusal.text;
  EXPECT_EQ(refusal.tone, SnackTone::Failure);
  struct Case {
    const char* name;
    std::string challenge;
  };
  const Case cases[] = {
      {"no c at all", ""},
      {"the whole link without c", "quillmoor://auth?x=1"},
      {"the whole link with an empty c", "quillmoor://auth?c="},
  };
  for (const Case& c : cases) {
    // The last refusal is cleared first; otherwise a case that showed no message would pass on the
    // one before it.
    rig.snacks->dismiss();
    ASSERT_FALSE(rig.snacks->current()) << c.name;
    Future<void> refused = openSignInSheet(rig.parts(), rig.navigator, c.challenge);
    ASSERT_TRUE(testing::waitUntil([&] { return refused.isCompleted(); })) << c.name;
    EXPECT_EQ(rig.navigator.depth(), 1u) << c.name << ": no sheet";
    ASSERT_TRUE(rig.snacks->current()) << c.name;
    EXPECT_EQ(rig.snacks->current()->text, refusal.text) << c.name;
    EXPECT_EQ(rig.snacks->current()->tone, refusal.tone) << c.name;
  }
}

}  // namespace sign_in_sheet_test
}  // namespace qm::ui
