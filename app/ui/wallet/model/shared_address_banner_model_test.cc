#include "app/ui/wallet/model/shared_address_banner_model.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/l10n/locale.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/models/app_error.h"
#include "app/services/shared_address_store.h"
#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"
#include "platform/value/bigint.h"

namespace qm::ui {
namespace shared_address_banner_model_test {

l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

class BannerTest : public ::testing::Test {
 protected:
  BannerTest()
      : loop(EventLoop::createVirtual()),
        store(std::make_shared<app::SharedAddressStore>(std::make_shared<host::InMemoryPreferences>())) {}

  SharedAddressBannerModel::Deps deps() {
    SharedAddressBannerModel::Deps d;
    d.waiting = [this](std::string wallet) { return store->waiting(std::move(wallet)); };
    d.dismiss = [this](std::string wallet) { return store->dismiss(std::move(wallet)); };
    d.scan = [this](std::vector<std::string> addresses, std::string, std::string) -> Future<app::AddressScanOutcome> {
      scanned.push_back(addresses);
      if (raise) return makeFailedFuture<app::AddressScanOutcome>(std::make_exception_ptr(std::runtime_error("disk")));
      if (hold) {
        pending = Completer<app::AddressScanOutcome>();
        return pending.future();
      }
      return recordAndAnswer(outcome);
    };
    d.watchChanges = [](std::function<void()> f) {
      const auto id = app::SharedAddressStore::addChangesListener(std::move(f));
      return std::function<void()>([id] { app::SharedAddressStore::removeChangesListener(id); });
    };
    d.announce = [this](std::string text) { snacks.push_back(std::move(text)); };
    d.formats = [this] {
      return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
    };
    return d;
  }

  // What AddressScan does after the worker's report: record the scan.
  Future<app::AddressScanOutcome> recordAndAnswer(app::AddressScanOutcome answer) {
    std::vector<std::string> paid;
    for (const auto& [address, sats] : answer.received) paid.push_back(address);
    if (!answer.error) co_await store->scanned(scanned.back(), paid);
    co_return answer;
  }

  std::unique_ptr<SharedAddressBannerModel> banner(std::string wallet = "w1") {
    auto m = std::make_unique<SharedAddressBannerModel>(wallet, "Daily", [this] { ++found; }, deps(), life.ref());
    loop->runUntilComplete(m->start());
    return m;
  }
  void share(std::string wallet, std::string address) {
    loop->runUntilComplete(store->add(std::move(wallet), std::move(address)));
    loop->runUntilIdle();
  }

  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<app::SharedAddressStore> store;
  Lifetime life;
  std::vector<std::vector<std::string>> scanned;
  app::AddressScanOutcome outcome;
  // The language the page is shown in.
  std::string language = "en";
  bool raise = false;
  bool hold = false;
  Completer<app::AddressScanOutcome> pending;
  std::vector<std::string> snacks;
  int found = 0;
};

TEST_F(BannerTest, EdgeCases) {
  const l10n::Formats en = english();
  struct Case {
    const char* name;
    int addresses;
    std::map<std::string, BigInt> received;
    std::optional<app::ErrorCode> error;
    const char* sentence;
    std::size_t waitingAfter;
    int foundAfter;
  };
  const Case cases[] = {
      {"one, nothing found", 1, {}, std::nullopt, "No coins at this address yet.", 1, 0},
      {"two, one paid", 2, {{"a1", BigInt(2500)}}, std::nullopt, "Found 2,500 sats. It is in this wallet now.", 1, 1},
      {"worker not started", 1, {}, app::ErrorCode::walletNotReady, nullptr, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store = std::make_shared<app::SharedAddressStore>(std::make_shared<host::InMemoryPreferences>());
    found = 0;
    snacks.clear();
    auto m = banner();
    EXPECT_FALSE(m->visible());
    for (int i = 0; i < c.addresses; ++i) share("w1", "a" + std::to_string(i + 1));
    ASSERT_EQ(m->waiting().size(), static_cast<std::size_t>(c.addresses));
    if (c.addresses == 1) {
      EXPECT_EQ(m->title(en), "Scan your bitcoin address for coins?");
      EXPECT_EQ(m->body(en).rfind("You shared an address on ", 0), 0u) << m->body(en);
    } else {
      EXPECT_EQ(m->title(en), "Scan your 2 bitcoin addresses for coins?");
      EXPECT_EQ(m->body(en).rfind("You shared these addresses, the last on ", 0), 0u) << m->body(en);
    }
    EXPECT_EQ(m->scanLabel(en), "Scan");
    outcome = app::AddressScanOutcome{};
    outcome.received = c.received;
    if (c.error) outcome.error = app::AppError(*c.error);
    loop->runUntilComplete(m->scan());
    loop->runUntilIdle();
    ASSERT_FALSE(scanned.empty());
    EXPECT_EQ(scanned.back().front(), "a" + std::to_string(c.addresses)) << "newest first";
    ASSERT_TRUE(m->scanResult());
    if (c.sentence) {
      EXPECT_EQ(*m->scanResult(), c.sentence);
    } else {
      EXPECT_EQ(m->scanResult()->rfind("The scan did not finish.", 0), 0u) << *m->scanResult();
    }
    EXPECT_EQ(m->scanLabel(en), "Scan again");
    EXPECT_EQ(m->waiting().size(), c.waitingAfter);
    EXPECT_EQ(found, c.foundAfter);
    EXPECT_EQ(snacks.size(), static_cast<std::size_t>(c.foundAfter));
  }
}

TEST_F(BannerTest, DismissHidesUntilANewShareAndIsDisabledWhileScanning) {
  auto m = banner();
  share("w1", "a1");
  share("w2", "b1");
  hold = true;
  Future<void> scanning = m->scan();
  EXPECT_TRUE(m->scanning());
  EXPECT_FALSE(m->canDismiss());
  loop->runUntilComplete(m->dismiss());
  EXPECT_TRUE(m->visible());
  pending.complete(app::AddressScanOutcome{});
  loop->runUntilComplete(scanning);
  loop->runUntilComplete(m->dismiss());
  loop->runUntilIdle();
  EXPECT_FALSE(m->visible());
  EXPECT_EQ(loop->runUntilComplete(store->waiting("w2")).size(), 1u);
  share("w1", "a2");
  EXPECT_EQ(m->waiting().size(), 1u);
}

TEST_F(BannerTest, AScanThatRaisesLeavesTheScanningStateWithTheFailure) {
  auto m = banner();
  share("w1", "a1");
  raise = true;
  loop->runUntilComplete(m->scan());
  EXPECT_FALSE(m->scanning());
  ASSERT_TRUE(m->scanResult());
  EXPECT_EQ(m->scanResult()->rfind("The scan did not finish.", 0), 0u) << *m->scanResult();
  EXPECT_EQ(found, 0);
  EXPECT_TRUE(m->visible());
}

// A scan's sentence stays on the card through a change of language, written
// again in the new one; the snack bar said it once, in the language then.
TEST_F(BannerTest, TheSentenceFollowsAChangeOfLanguage) {
  auto m = banner();
  share("w1", "a1");
  outcome = app::AddressScanOutcome{};
  outcome.received = {{"a1", BigInt(1'500)}};
  loop->runUntilComplete(m->scan());
  loop->runUntilIdle();
  ASSERT_EQ(snacks.size(), 1u);
  const std::string said = snacks.front();
  for (const char* shown : {"en", "ar", "ja"}) {
    language = shown;
    const l10n::Formats formats(shown, l10n::Locale::parse(shown), *l10n::catalogueNamed(shown));
    EXPECT_EQ(m->scanResult(), l10n::addressScanText(formats.words(), formats, outcome)) << shown;
  }
  EXPECT_NE(*m->scanResult(), said) << "Japanese now";
  EXPECT_EQ(snacks.size(), 1u);
  language = "en";
}

TEST_F(BannerTest, AnotherWalletForgetsTheSentence) {
  auto m = banner();
  share("w1", "a1");
  loop->runUntilComplete(m->scan());
  ASSERT_TRUE(m->scanResult());
  loop->runUntilComplete(m->setWallet("w2", "Savings"));
  EXPECT_FALSE(m->scanResult());
  EXPECT_FALSE(m->visible());
}

}  // namespace shared_address_banner_model_test
}  // namespace qm::ui
