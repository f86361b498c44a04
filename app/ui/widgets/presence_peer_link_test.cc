/*
 * Checks two widgets that follow a peer: the presence dot and the connection view. The dot gets a
 * hand-driven presence service through Services, so a test decides when a peer appears and reads
 * the colour right after. The view gets its answer from a stubbed dependency, and is followed from
 * its first text through the loaded answer to being hidden.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include <memory>
#include <set>
#include <string>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/services/startup/later_services.h"
#include "app/ui/core/services.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/widgets/peer_link_view.h"
#include "app/ui/widgets/presence_indicator.h"

namespace qm::ui {
namespace presence_peer_link_test {

using testing::waitUntil;

// A presence service whose peers come online when the test says so; the set is the whole state and
// isOnline() looks the id up in it.
class FlippingPresence final : public app::PresenceService {
 public:
  Future<void> startTracking(std::string) override { return makeReadyFuture(); }
  bool isOnline(const std::string& peerId) const override { return online.count(peerId) > 0; }
  void comesOnline(const std::string& peerId) {
    // Inserted before the listeners run, since the dot calls isOnline() again from inside that
    // notification.
    online.insert(peerId);
    notifyListeners();
  }
  std::set<std::string> online;
};

l10n::Formats linkEnglish() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

TEST(PresenceIndicator, TurnsGreenWhenThePeerComesOnline) {
  Services services;
  auto presence = std::make_shared<FlippingPresence>();
  services.provide<app::PresenceService>(presence);
  PresenceIndicator dot(services, "peer-1", 12);
  dot.show();
  EXPECT_FALSE(dot.online());
  EXPECT_EQ(dot.fill(), QColor::fromRgba(PresenceIndicator::kOffline));
  // The dot is notified here too, but its own id is still not in the set, so its flag stays false.
  presence->comesOnline("peer-2");
  EXPECT_FALSE(dot.online()) << "another peer";
  presence->comesOnline("peer-1");
  EXPECT_TRUE(dot.online());
  EXPECT_EQ(dot.fill(), QColor::fromRgba(PresenceIndicator::kOnline));
  EXPECT_EQ(dot.sizeHint(), QSize(12, 12));
  // Declared before the dot that uses it: the indicator holds a reference to its services, so they
  // must outlive it.
  Services none;
  PresenceIndicator lonely(none, "peer-1", 12);
  EXPECT_FALSE(lonely.online()) << "no presence service: grey";
}

TEST(PeerLinkView, ShowsTheAnswerAndStopsWhenHidden) {
  const l10n::AppLocalizations t(*l10n::catalogueNamed("en"));
  int asked = 0;
  PeerLinkModel::Deps deps;
  // Answers at once with a single relayed connection, which is what the headline and the one row
  // expected below come from.
  deps.peerConnections = [&asked](std::string) {
    ++asked;
    app::p2p_service::PeerConnection relayed;
    relayed.remoteAddress = "/ip4/1.2.3.4/tcp/4001/p2p/12D3KooWRelay/p2p-circuit";
    relayed.relayed = true;
    relayed.direction = "outbound";
    relayed.security = "noise";
    relayed.muxer = "yamux";
    return makeReadyFuture(std::optional<app::p2p_service::PeerConnectionInfo>(
        app::p2p_service::PeerConnectionInfo{{relayed}, DateTime::now()}));
  };
  deps.formats = linkEnglish;
  auto view = std::make_unique<PeerLinkView>("peer-1", Duration::seconds(5), std::move(deps));
  // Read before show(), while no answer has been loaded.
  EXPECT_EQ(view->headlineLabel()->text().toStdString(), t.peerLinkChecking());
  view->resize(420, 300);
  view->show();
  // The stub's future is already complete, but the model may take it in on a later turn of the
  // event loop, so the test waits for loaded().
  ASSERT_TRUE(waitUntil([&] { return view->model().loaded(); }));
  EXPECT_EQ(view->headlineLabel()->text().toStdString(), t.peerLinkRelayed());
  EXPECT_EQ(view->rows().size(), 1u);
  EXPECT_TRUE(view->checkedLabel()->isVisible());
  EXPECT_EQ(view->checkAgainButton()->toolTip().toStdString(), t.peerLinkCheckAgain());
  EXPECT_EQ(testing::unnamedControls(view.get()), std::vector<std::string>{});
  EXPECT_TRUE(view->model().running());
  view->hide();
  EXPECT_FALSE(view->model().running()) << "no readings while the view is not shown";
  view.reset();
}

}  // namespace presence_peer_link_test
}  // namespace qm::ui
