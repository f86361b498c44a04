#include "app/ui/widgets/model/peer_link_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/locale.h"
#include "platform/async/event_loop.h"

namespace qm::ui {
namespace peer_link_model_test {

using app::p2p_service::PeerConnection;
using app::p2p_service::PeerConnectionInfo;

l10n::Formats englishFormats() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

PeerConnection connectionOf(std::string address, bool relayed, std::string direction, std::int64_t streams = 1) {
  PeerConnection c;
  c.remoteAddress = std::move(address);
  c.relayed = relayed;
  c.direction = std::move(direction);
  c.streams = streams;
  return c;
}

class PeerLinkTest : public ::testing::Test {
 protected:
  PeerLinkTest() : loop(EventLoop::createVirtual()) {}

  std::unique_ptr<PeerLinkModel> model(bool coordinator = true) {
    PeerLinkModel::Deps d;
    if (coordinator) {
      d.peerConnections = [this](std::string peerId) -> Future<std::optional<PeerConnectionInfo>> {
        asked.push_back(peerId);
        if (held) {
          pending = Completer<std::optional<PeerConnectionInfo>>();
          return pending.future();
        }
        return makeReadyFuture(answer);
      };
    }
    d.formats = englishFormats;
    return std::make_unique<PeerLinkModel>("peer-1", Duration::seconds(5), std::move(d), life.ref());
  }

  const l10n::AppLocalizations t{*l10n::catalogueNamed("en")};
  std::unique_ptr<EventLoop> loop;
  Lifetime life;
  std::optional<PeerConnectionInfo> answer;
  bool held = false;
  Completer<std::optional<PeerConnectionInfo>> pending;
  std::vector<std::string> asked;
};

TEST_F(PeerLinkTest, States) {
  const std::string relay52 = "12D3KooW" + std::string(36, 'r') + "ENDS1234";
  const std::string relay33 = "12D3KooW" + std::string(25, 's');
  const std::string relayed52 = "/ip4/1.2.3.4/tcp/4001/p2p/" + relay52 + "/p2p-circuit";
  const std::string relayed33 = "/ip4/1.2.3.4/tcp/4001/p2p/" + relay33 + "/p2p-circuit";
  struct Case {
    const char* name;
    bool coordinator;
    std::optional<std::vector<PeerConnection>> connections;
    std::string label;
    std::string hint;
    std::vector<std::string> summaries;
    std::vector<std::optional<std::string>> relays;
  };
  const Case cases[] = {
      {"the peer-to-peer side stopped", false, std::nullopt, t.peerLinkUnknown(), t.peerLinkUnknownHint(), {}, {}},
      {"no answer", true, std::nullopt, t.peerLinkUnknown(), t.peerLinkUnknownHint(), {}, {}},
      {"not connected", true, std::vector<PeerConnection>{}, t.peerLinkNone(), t.peerLinkNoneHint(), {}, {}},
      {"relayed only, a relay id of 52", true,
       std::vector<PeerConnection>{connectionOf(relayed52, true, "outbound", 2)}, t.peerLinkRelayed(),
       t.peerLinkRelayedHint(), {"Relayed \u00B7 TCP \u00B7 we dialled \u00B7 2 streams"},
       {t.peerLinkRelay("\u2026ENDS1234")}},
      {"a relay id of 33 shown whole", true, std::vector<PeerConnection>{connectionOf(relayed33, true, "inbound")},
       t.peerLinkRelayed(), t.peerLinkRelayedHint(), {"Relayed \u00B7 TCP \u00B7 they dialled \u00B7 1 stream"},
       {t.peerLinkRelay(relay33)}},
      {"direct over UDX with IPv4, listed first", true,
       std::vector<PeerConnection>{connectionOf(relayed33, true, "inbound"),
                                   connectionOf("/ip4/5.6.7.8/udp/4001/udx", false, "sideways", 0)},
       "Direct \u00B7 UDX \u00B7 IPv4", t.peerLinkDirectRelayOpenHint(),
       {"Direct \u00B7 UDX \u00B7 sideways \u00B7 0 streams", "Relayed \u00B7 TCP \u00B7 they dialled \u00B7 1 stream"},
       {std::nullopt, t.peerLinkRelay(relay33)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer.reset();
    if (c.connections) answer = PeerConnectionInfo{*c.connections, DateTime::now()};
    auto m = model(c.coordinator);
    EXPECT_EQ(m->headline().label, t.peerLinkChecking());
    EXPECT_EQ(m->headline().hint, "");
    EXPECT_FALSE(m->checkedLine());
    loop->runUntilComplete(m->refresh());
    EXPECT_EQ(m->headline().label, c.label);
    EXPECT_EQ(m->headline().hint, c.hint);
    EXPECT_EQ(m->checkedLine().has_value(), c.connections.has_value());
    const std::vector<PeerConnectionRow> rows = m->rows();
    ASSERT_EQ(rows.size(), c.summaries.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].summary, c.summaries[i]);
      EXPECT_EQ(rows[i].relay, c.relays[i]);
    }
  }
  // In a right-to-left language the relay's id is isolated, and a cut one's
  // ellipsis follows its span, where the line shows it at the tail's head.
  EXPECT_EQ(PeerLinkModel::shortRelayId(relay52, false), "\u2026ENDS1234");
  EXPECT_EQ(PeerLinkModel::shortRelayId(relay52, true), "\u2066ENDS1234\u2069\u2026");
  EXPECT_EQ(PeerLinkModel::shortRelayId(relay33, true), "\u2066" + relay33 + "\u2069");
}

TEST_F(PeerLinkTest, ReadsEveryIntervalUntilStopped) {
  answer = PeerConnectionInfo{{}, DateTime::now()};
  auto m = model();
  m->start();
  loop->runUntilIdle();
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(m->checkedLine(), t.peerLinkChecked(englishFormats().ago(answer->answeredAt), 5));
  loop->advance(Duration::seconds(5));
  EXPECT_EQ(asked.size(), 2u);
  loop->advance(Duration::seconds(10));
  EXPECT_EQ(asked.size(), 4u);
  // A later empty answer after a good one shows "Unknown".
  answer.reset();
  held = true;
  loop->advance(Duration::seconds(5));
  EXPECT_EQ(asked.size(), 5u);
  m->stop();
  pending.complete(std::nullopt);
  loop->runUntilIdle();
  EXPECT_EQ(m->headline().label, t.peerLinkNone()) << "an answer after the stop changes nothing";
  loop->advance(Duration::seconds(30));
  EXPECT_EQ(asked.size(), 5u);
  EXPECT_FALSE(m->running());
  held = false;
  loop->runUntilComplete(m->refresh());
  EXPECT_EQ(m->headline().label, t.peerLinkNone()) << "stopped for good";
  m->start();
  loop->runUntilIdle();
  EXPECT_EQ(m->headline().label, t.peerLinkUnknown());
}

}  // namespace peer_link_model_test
}  // namespace qm::ui
