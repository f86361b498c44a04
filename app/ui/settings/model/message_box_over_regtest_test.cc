// The message box screen with the real advertiser: a BRC-100 identity whose
// key is designated in a wallet the real wallet worker keeps on the
// regression-test network, funded from a regtest chain; the advertisement
// paid from that wallet, broadcast to the loopback transaction processor and
// submitted to a loopback overlay host found through a loopback lookup host.
// The advertiser is told that this network advertises (only the main
// network does in the program); everything else is the program's path.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/services/brc100_identity_service.h"
#include "app/services/identity_account.h"
#include "app/services/message_box_advertiser.h"
#include "app/services/message_box_host_store.h"
#include "app/services/regtest_wallet_test_support.h"
#include "app/ui/settings/model/message_box_settings_model.h"
#include "platform/host/preferences.h"
#include "platform/net/resolver.h"
#include "testing/fake_overlay_host.h"
#include "testing/test_certificates.h"
#include "wallet/chain/overlay_client.h"
#include "wallet/model/pushdrop.h"

namespace qm::ui {
namespace message_box_over_regtest_test {

using qm::testing::FakeOverlayHost;

inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

constexpr const char* kWalletPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
constexpr const char* kIdentityPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const std::string kWallet = "aaaaaaaa-0000-4000-8000-000000000148";
const std::string kDefaultHost = "https://messagebox.quillmoor.net";

class MessageBoxOverRegtest : public ::testing::Test, public app::testing::RegtestWalletRig {
 protected:
  MessageBoxOverRegtest() {
    const std::string root = createWallet(kWallet, "Alice", kWalletPhrase);
    EXPECT_FALSE(root.empty());
    funding = fund(kWallet, root, 100000);
    const app::IdentityAccount account =
        run(app::IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(kIdentityPhrase))));
    identity = std::make_shared<app::Brc100IdentityService>(facade, account, preferences.get());
    key = run(identity->designate(kWallet));

    app::MessageBoxHostStore::Options options;
    options.defaultHost = kDefaultHost;
    hosts = std::make_shared<app::MessageBoxHostStore>(preferences, options);
    hosts->load();

    ship.outputs("ls_ship", {FakeOverlayHost::advertisementOutput("SHIP", overlay.baseUrl(), "tm_messagebox", 1)});
    overlay.answerSubmit(200, "{\"tm_messagebox\":{\"outputsToAdmit\":[0]}}");

    app::MessageBoxAdvertiser::Parts parts;
    parts.wallet = facade;
    parts.identity = identity;
    const std::string shipUrl = ship.baseUrl();
    parts.overlay = [shipUrl] {
      wallet::OverlayClientOptions o;
      o.slapTrackers = {};
      o.hostOverrides = {{"ls_ship", {shipUrl}}};
      o.testTrust = qm::testing::testClientTls();
      o.testResolver =
          std::make_shared<net::FixedResolver>(std::map<std::string, std::string>{{"localhost", "127.0.0.1"}});
      return std::make_shared<wallet::OverlayClient>(std::move(o));
    };
    parts.host = [this] { return hosts->host(); };
    parts.balance = app::MessageBoxAdvertiser::walletBalance(databases);
    parts.advertisesHere = [] { return true; };
    advertiser = app::MessageBoxAdvertiser::create(std::move(parts));
  }

  // The screen over the host store and the running advertiser.
  MessageBoxSettingsModel::Deps deps() {
    MessageBoxSettingsModel::Deps d;
    d.hosts = hosts;
    d.advertiser = [this]() -> std::optional<MessageBoxSettingsModel::Advertiser> {
      MessageBoxSettingsModel::Advertiser a;
      std::shared_ptr<app::MessageBoxAdvertiser> running = advertiser;
      a.status = [running] { return running->status(); };
      a.advertise = [running] { return running->advertise(); };
      return a;
    };
    d.ask = [this](YesNoQuestion q) {
      questions.push_back(q);
      return makeReadyFuture(std::optional<bool>(true));
    };
    d.snacks = queue->handle();
    d.errorSnack = [this](const std::exception_ptr&, const std::string& lead) {
      errors.push_back(lead);
      SnackMessage m;
      m.text = lead;
      return m;
    };
    d.formats = [] { return english(); };
    return d;
  }
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    while (const SnackMessage* m = queue->current()) {
      out.push_back(m->text);
      queue->dismiss();
    }
    return out;
  }
  // The hosts the wallet's advertisement tokens name, read from its token
  // outputs.
  std::vector<std::string> advertisedHosts() { return run(advertiser->status()).hosts; }

  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  bsv::Transaction funding;
  std::shared_ptr<app::Brc100IdentityService> identity;
  app::Brc100Identity key;
  std::shared_ptr<app::MessageBoxHostStore> hosts;
  FakeOverlayHost ship;
  FakeOverlayHost overlay;
  std::shared_ptr<app::MessageBoxAdvertiser> advertiser;
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  std::vector<YesNoQuestion> questions;
  std::vector<std::string> errors;
  Lifetime life;
};

TEST_F(MessageBoxOverRegtest, AnotherHostWhileAdvertisedIsPaidBroadcastAndSubmittedAgain) {
  // Nothing advertised yet: the funded wallet reads "Off".
  MessageBoxSettingsModel model(deps(), life.ref());
  run(model.open());
  ASSERT_TRUE(model.status().has_value());
  EXPECT_TRUE(model.status()->funded);
  EXPECT_TRUE(model.status()->hasIdentity);
  EXPECT_EQ(model.advertisedValue(), std::optional<std::string>("Off"));

  // The first advertisement (the privacy screen's switch makes it), paid
  // from the wallet and spending its funding coin.
  const std::string first = run(advertiser->advertise());
  EXPECT_EQ(arc.spenderOf(funding.txid() + ":0"), std::optional<std::string>(first));
  EXPECT_EQ(overlay.submissions(), 1u);
  EXPECT_EQ(advertisedHosts(), std::vector<std::string>{kDefaultHost});
  run(model.returnedFromPrivacy());
  EXPECT_EQ(model.advertisedValue(), std::optional<std::string>("On"));
  EXPECT_FALSE(model.advertisedElsewhere(kDefaultHost));
  EXPECT_TRUE(model.advertisedElsewhere("https://box.example.com"));

  // Another host while advertised: three paragraphs, then the change
  // advertises again, spending the earlier token in the same transaction.
  model.setField("box.example.com");
  run(model.use());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].text.find("Your advertisement on the BSV overlay will name box.example.com"),
            std::string::npos)
      << questions[0].text;
  EXPECT_EQ(hosts->host(), "https://box.example.com");
  EXPECT_EQ(shown(), std::vector<std::string>{"ViruDuz now uses box.example.com, and advertises it"});
  EXPECT_FALSE(model.busy());
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(overlay.submissions(), 2u);
  EXPECT_EQ(advertisedHosts(), std::vector<std::string>{"https://box.example.com"});
  EXPECT_EQ(model.advertisedValue(), std::optional<std::string>("On"));
  // The new transaction spends the first advertisement's token.
  bool spendsFirst = false;
  for (int vout = 0; vout < 3; ++vout) {
    const std::optional<std::string> spender = arc.spenderOf(first + ":" + std::to_string(vout));
    if (spender && *spender != first) spendsFirst = true;
  }
  EXPECT_TRUE(spendsFirst);

  // Back to the default while advertised elsewhere: asked, then advertised
  // once more from the change of the transactions before.
  ASSERT_TRUE(model.offersDefault());
  run(model.reset());
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[1].text,
            "Your advertisement on the BSV overlay will name messagebox.quillmoor.net: a small transaction from your "
            "default wallet.");
  EXPECT_EQ(hosts->host(), kDefaultHost);
  EXPECT_EQ(shown(), std::vector<std::string>{"ViruDuz now uses the default, messagebox.quillmoor.net, and advertises it"});
  EXPECT_EQ(overlay.submissions(), 3u);
  EXPECT_EQ(advertisedHosts(), std::vector<std::string>{kDefaultHost});
  EXPECT_FALSE(model.busy());
}

TEST_F(MessageBoxOverRegtest, AReadvertisementTheOverlayRefusesKeepsTheNewHostAndJoinsBothReports) {
  const std::string first = run(advertiser->advertise());
  ASSERT_FALSE(first.empty());
  MessageBoxSettingsModel model(deps(), life.ref());
  run(model.open());
  ASSERT_EQ(model.advertisedValue(), std::optional<std::string>("On"));

  // The overlay admits nothing this time.
  overlay.answerSubmit(200, "{\"tm_messagebox\":{\"outputsToAdmit\":[]}}");
  model.setField("box.example.com");
  run(model.use());
  EXPECT_EQ(hosts->host(), "https://box.example.com");
  EXPECT_EQ(shown(), std::vector<std::string>{"ViruDuz now uses box.example.com. The advertisement still names the "
                                              "old host. The advertisement could not be published."});
  // Paid and broadcast, but the overlay admitted nothing.
  EXPECT_EQ(overlay.submissions(), 2u);
  EXPECT_FALSE(model.busy());
}

}  // namespace message_box_over_regtest_test
}  // namespace qm::ui
