// The privacy screen's payment-key switch over the program's own start
// (startup_relay_rig.h): the publisher the start-up keeps puts the signed
// record of the BRC-100 key on the loopback relay server through the real
// peer-to-peer worker, and withdraws it; the key is designated in a wallet
// of the real wallet worker on the regression-test network. The running
// advertiser is the start-up's too: on this network it says "mainnet only".

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/brc100_identity_publisher.h"
#include "app/services/brc100_identity_service.h"
#include "app/services/message_box_advertiser.h"
#include "app/services/startup/startup_relay_rig.h"
#include "app/ui/settings/model/privacy_switches_model.h"
#include "app/wallet_worker/lifecycle_messages.h"

namespace qm::ui {
namespace privacy_over_startup_test {

using app::StartupController;
using app::testing::RelayRig;

inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

const std::string kWallet = "aaaaaaaa-0000-4000-8000-000000000248";
constexpr const char* kWalletPhrase =
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";

TEST(PrivacyOverTheStartup, ThePaymentKeySwitchPublishesAndWithdrawsTheRecordOnTheRelay) {
  RelayRig rig;
  rig.storeNodeConfig();
  const std::string identityKey = rig.storeIdentity();
  rig.make();
  const std::vector<app::StartupProvider> providers = rig.run(rig.controller->initialize());
  ASSERT_EQ(rig.count("✅ ViruDuz ready"), 1) << rig.dump();
  std::shared_ptr<app::BitcoinWalletService> wallet;
  for (const app::StartupProvider& p : providers) {
    if (p.typeName == "BitcoinWalletService") wallet = std::static_pointer_cast<app::BitcoinWalletService>(p.object);
  }
  ASSERT_TRUE(wallet);
  rig.wait([&wallet] { return wallet->isInitialized(); });
  const std::optional<std::string> peerId = rig.real()->peerId();
  ASSERT_TRUE(peerId);

  // A wallet of its own phrase, the BRC-100 key designated in it.
  auto creating = std::make_shared<const app::worker::CreateWalletCommand>(app::worker::CreateWalletKeys{
      .walletId = kWallet, .walletName = "Keys", .mnemonic = crypto::SecretBytes(crypto::textBytes(kWalletPhrase))});
  auto created = rig.run(wallet->request<app::worker::WalletCreatedEvent>(
      creating, [](const app::worker::WalletCreatedEvent& e) { return e.walletId == kWallet; }));
  ASSERT_TRUE(created->success) << created->error.value_or("");
  std::shared_ptr<app::Brc100IdentityService> keys = StartupController::brc100Identity.get();
  std::shared_ptr<app::Brc100IdentityPublisher> publisher = StartupController::identityPublisher.get();
  host::Preferences* preferences = StartupController::peerSessionContext.preferences;
  ASSERT_TRUE(keys && publisher && preferences != nullptr);
  const app::Brc100Identity key = rig.run(keys->designate(kWallet));
  // What a reader of the relay finds, once the publisher's passes have
  // landed: a pass already running takes a later change over when it ends,
  // so a switch's call may return before its own pass has run. Each read is
  // a round trip through the worker, during which those passes go on.
  auto settlesTo = [&](std::optional<std::string> wanted) {
    std::optional<std::string> found;
    for (int read = 0; read < 50; ++read) {
      found = rig.run(publisher->fetchKey(*peerId));
      if (found == wanted) break;
    }
    return found;
  };
  // The designation publishes the key at once.
  EXPECT_EQ(settlesTo(key.identityKey), std::optional<std::string>(key.identityKey)) << rig.dump();

  // The screen's ports as the settings pane gives them.
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  std::vector<std::string> errors;
  PrivacySwitchesModel::Deps deps;
  deps.identityKey = [identityKey] { return std::optional<std::string>(identityKey); };
  deps.publisher = [publisher, preferences]() -> std::optional<PrivacySwitchesModel::Publisher> {
    PrivacySwitchesModel::Publisher p;
    p.isEnabled = [preferences](std::string k) { return app::Brc100IdentityPublisher::isEnabled(*preferences, k); };
    p.setEnabled = [publisher](bool on) { return publisher->setEnabled(on); };
    return p;
  };
  deps.advertiser = []() -> std::optional<PrivacySwitchesModel::Advertiser> {
    std::shared_ptr<app::MessageBoxAdvertiser> running = StartupController::messageBoxAdvertiser.get();
    if (!running) return std::nullopt;
    PrivacySwitchesModel::Advertiser a;
    a.status = [running] { return running->status(); };
    a.advertise = [running] { return running->advertise(); };
    a.withdraw = [running] { return running->withdraw(); };
    return a;
  };
  deps.hostName = [] { return std::string("messagebox.quillmoor.net"); };
  deps.listed = [] { return false; };
  deps.snacks = queue->handle();
  deps.errorSnack = [&errors](const std::exception_ptr&, const std::string& lead) {
    errors.push_back(lead);
    SnackMessage m;
    m.text = lead;
    return m;
  };
  deps.formats = [] { return english(); };
  Lifetime life;
  PrivacySwitchesModel model(std::move(deps), life.ref());
  rig.run(model.load());
  EXPECT_FALSE(model.loading());
  EXPECT_TRUE(model.paymentKeyPublished());
  EXPECT_TRUE(model.paymentKeyEnabled());
  // The running advertiser on the regression-test network.
  ASSERT_TRUE(StartupController::messageBoxAdvertiser.get());
  ASSERT_TRUE(model.status().has_value());
  EXPECT_FALSE(model.status()->available);
  EXPECT_EQ(model.advertiseSubtitleKind(), AdvertiseSubtitle::mainnetOnly);
  EXPECT_FALSE(model.advertiseEnabled());

  // Off, then on: the record is withdrawn, then published again, signed by
  // both keys; another reader finds the designated key.
  rig.run(model.togglePaymentKeyPublished(false));
  EXPECT_FALSE(model.paymentKeyPublished());
  EXPECT_FALSE(model.busy());
  EXPECT_FALSE(rig.run(app::Brc100IdentityPublisher::isEnabled(*preferences, identityKey)));
  EXPECT_EQ(settlesTo(std::nullopt), std::nullopt) << rig.dump();
  rig.run(model.togglePaymentKeyPublished(true));
  EXPECT_TRUE(model.paymentKeyPublished());
  EXPECT_FALSE(model.busy());
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(settlesTo(key.identityKey), std::optional<std::string>(key.identityKey)) << rig.dump();
}

}  // namespace privacy_over_startup_test
}  // namespace qm::ui
