#include "app/ui/pay/code_routes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QtWidgets/QApplication>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/ui/core/services.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/pay/code_views.h"
#include "app/ui/testing/wait_until.h"

namespace qm::ui {
namespace code_deep_links_test {

l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// A pane with a navigator and its view, and the deep-link screens over an
// empty registry (no wallet service, no sign-in service).
struct LinksRig {
  LinksRig()
      : navigator(AnyRoute(Route<NoResult>{"root", widgetPage([](const PageContext&) { return new QWidget(); }),
                                           nullptr})) {
    view = std::make_unique<NavigatorView>(navigator);
    view->resize(900, 700);
    view->show();
    snacks = SnackQueue::create();
    PayPageParts parts{services, snacks->handle(), [] { return english(); }, nullptr};
    links = CodeDeepLinks::over(
        parts, ScannerParts{}, [this]() -> Navigator* { return hasPane ? &navigator : nullptr; },
        [this](std::function<void()> call) { frames.push_back(std::move(call)); });
  }

  Services services;
  Navigator navigator;
  std::unique_ptr<NavigatorView> view;
  std::shared_ptr<SnackQueue> snacks;
  std::shared_ptr<CodeDeepLinks> links;
  std::vector<std::function<void()>> frames;
  bool hasPane = true;
};

TEST(CodeDeepLinks, PaymentCodesRunTheScannedCodeFlowOnThePaneAndSignInNeedsItsService) {
  LinksRig rig;
  EXPECT_TRUE(rig.links->hasScreen());
  // A plain address is not paid directly: the cannot-pay page opens on the
  // pane the router was given.
  rig.links->openScannedCode("1BoatSLRHtKNngkdXEeobR76b53LETtpyT");
  ASSERT_TRUE(testing::waitUntil([&] { return rig.navigator.depth() == 2; }));
  ASSERT_EQ(rig.navigator.depth(), 2u);
  auto* page = dynamic_cast<WidgetPage*>(rig.navigator.top().page());
  ASSERT_NE(page, nullptr);
  EXPECT_NE(dynamic_cast<CannotPayView*>(page->widget()), nullptr);
  rig.navigator.pop();
  QApplication::processEvents();
  // Without the sign-in service a sign-in link opens nothing.
  rig.links->openSignInConsent("quillmoor://auth?c=abc");
  QApplication::processEvents();
  EXPECT_EQ(rig.navigator.depth(), 1u);
  // Calls for after the next frame reach the window's frame hook.
  bool called = false;
  rig.links->afterNextFrame([&called] { called = true; });
  ASSERT_EQ(rig.frames.size(), 1u);
  rig.frames.front()();
  EXPECT_TRUE(called);
  // Without a pane there is no screen, and nothing opens.
  rig.hasPane = false;
  EXPECT_FALSE(rig.links->hasScreen());
  rig.links->openScannedCode("1BoatSLRHtKNngkdXEeobR76b53LETtpyT");
  QApplication::processEvents();
  EXPECT_EQ(rig.navigator.depth(), 1u);
}

}  // namespace code_deep_links_test
}  // namespace qm::ui
