// Every place that names the network's state names the same one: the
// overview's network card, the sidebar's footer, the peer network settings
// page and the lock screen, over one table of the facts (the peer network
// running or not, its peers, the chain's sources reached or not, suspended,
// the wallet worker not heard), in one word and one colour.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/l10n/formats.h"
#include "app/services/app_lock_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/settings/model/p2p_settings_screen.h"
#include "app/ui/shell/model/overview_panels.h"
#include "app/ui/shell/model/shell_chrome.h"
#include "app/ui/widgets/model/lock_screen_model.h"
#include "app/ui/widgets/model/network_state.h"
#include "app/ui/widgets/model/network_state_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::ui {
namespace {

l10n::Formats placesFormatsIn(const std::string& language) {
  return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
}

struct Places {
  std::string card;
  std::string footer;
  std::string page;
  std::string lock;
  NetworkTone cardTone;
  NetworkTone footerTone;
  NetworkTone pageTone;
  NetworkTone lockTone;
};

Places placesOf(const NetworkStateFacts& facts, const std::string& language) {
  const l10n::Formats formats = placesFormatsIn(language);
  Places places;
  NetworkPanelFacts panel;
  static_cast<NetworkStateFacts&>(panel) = facts;
  const NetworkPanelTexts card = networkPanelTexts(formats, panel);
  places.card = card.state;
  places.cardTone = card.tone;
  const FooterContent footer = footerContent(facts, std::nullopt, formats.words());
  places.footer = footer.status;
  places.footerTone = footer.dot;

  Lifetime life;
  P2PSettingsScreen::Deps deps;
  deps.network = [facts] { return facts; };
  deps.formats = [formats] { return formats; };
  const P2PSettingsScreen page(std::move(deps), life.ref());
  places.page = page.statusText();
  places.pageTone = page.status().tone;

  auto authenticator = std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  auto lock = app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
  const LockScreenModel screen(lock, std::make_shared<FixedNetworkState>(facts));
  places.lock = screen.statusText(formats.words());
  places.lockTone = screen.statusTone();
  return places;
}

TEST(NetworkStatePlaces, EveryPlaceNamesTheSameStateInOneColour) {
  auto loop = EventLoop::createVirtual();
  using T = NetworkTone;
  struct Case {
    const char* name;
    testing::NetworkFactsRow facts;
    // In English: the card's word, the footer's line, the page's, the lock
    // screen's; and the one colour.
    const char* card;
    const char* footer;
    const char* page;
    const char* lock;
    T tone;
  };
  // Each row's facts: running, peers, suspended, the peer network failed;
  // synced, the chain's sources offline, Bitcoin peers, the header service
  // answering, the wallet worker not heard.
  const Case cases[] = {
      {"nothing known yet", {false, 0, false, false, false, false, 0, false, false}, "Starting…", "Starting…",
       "Starting…", "Starting…", T::muted},
      {"in the background", {false, 0, true, false, false, false, 0, false, false}, "Suspended", "Suspended",
       "Suspended", "Suspended", T::muted},
      {"a relay connected, synced", {true, 1, false, false, true, false, 3, true, false}, "Online", "Online · synced",
       "Connected", "Still online", T::green},
      {"nothing outside reachable: no peer, no chain source", {true, 0, false, false, false, true, 0, false, false},
       "Offline", "Offline · not syncing", "Offline", "Offline", T::muted},
      {"no peer connected, the chain's sources not answering yet",
       {true, 0, false, false, false, false, 0, false, false}, "Running · no peer connected",
       "Running · no peer connected", "Running · no peer connected", "Running · no peer connected", T::muted},
      {"no peer connected, the header service answers", {true, 0, false, false, true, false, 0, true, false},
       "Online", "Online · synced", "Connected", "Still online", T::green},
      {"a relay connected, no chain source", {true, 2, false, false, false, true, 0, false, false}, "Online",
       "Online · not syncing", "Connected", "Still online", T::green},
      {"the peer network failed, Bitcoin peers answer", {false, 0, false, true, true, false, 4, false, false},
       "Peer network not running", "Peer network not running", "Peer network not running", "Peer network not running",
       T::muted},
      {"the peer network failed, nothing answers", {false, 0, false, true, false, false, 0, false, false}, "Offline",
       "Offline · not syncing", "Offline", "Offline", T::muted},
      {"the peer network failed with a count of peers left from before",
       {false, 2, false, true, false, false, 0, false, false}, "Offline", "Offline · not syncing", "Offline",
       "Offline", T::muted},
      {"the wallet worker not heard while a relay answers", {true, 1, false, false, false, false, 0, false, true},
       "Network error", "Network error", "Network error", "Network error", T::error},
      {"the wallet worker not heard while nothing answers", {true, 0, false, false, false, true, 0, false, true},
       "Offline", "Offline · not syncing", "Offline", "Offline", T::muted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NetworkStateFacts facts = testing::networkFactsOf(c.facts);

    const Places en = placesOf(facts, "en");
    EXPECT_EQ(en.card, c.card);
    EXPECT_EQ(en.footer, c.footer);
    EXPECT_EQ(en.page, c.page);
    EXPECT_EQ(en.lock, c.lock);
    for (NetworkTone tone : {en.cardTone, en.footerTone, en.pageTone, en.lockTone}) EXPECT_EQ(tone, c.tone);

    // In every language the places that say the state's word alone say the
    // same one (online has each place's own word for it).
    for (const char* language : {"ar", "ja"}) {
      SCOPED_TRACE(language);
      const Places other = placesOf(facts, language);
      EXPECT_NE(other.card, en.card) << "said in the language";
      if (c.tone != T::green) {
        EXPECT_EQ(other.page, other.card);
        EXPECT_EQ(other.lock, other.card);
      }
    }
  }
}

}  // namespace
}  // namespace qm::ui
