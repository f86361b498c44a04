#include "app/ui/people/model/identities_pane_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/models/console_line.h"
#include "app/models/db_service_test_support.h"
#include "app/services/crypto_utils.h"
#include "app/services/identity_account_manager.h"
#include "app/services/secure_storage_service.h"
#include "app/services/user_profile_service.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::ui {
namespace identities_pane_model_test {

inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }
inline crypto::Bytes bytesOf(const std::string& text) { return crypto::Bytes(text.begin(), text.end()); }

const char* const kPhrases[] = {
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
    "legal winner thank year wave sausage worth useful legal winner thank yellow",
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage above",
};

// The real identity manager over an in-memory keychain with three
// identities, the real user profiles over the configuration database, and
// recording fakes of the clipboard, the snack bars and the next frame.
class IdentitiesPaneTest : public ::testing::Test, public app::testing::DbServiceRig {
 protected:
  IdentitiesPaneTest() {
    run(service.openConfigDB());
    int n = 0;
    for (const char* phrase : kPhrases) {
      run(store.setString("identity_" + std::to_string(n++),
                          host::secretText(std::string(R"({"seed_words":")") + phrase + "\"}")));
    }
    run(identities.loadAllIdentities());
    for (const auto& account : identities.identities()) keys.push_back(account->publicKey());
  }

  IdentitiesPaneModel::Deps deps() {
    IdentitiesPaneModel::Deps d;
    d.identityKeys = [this] {
      std::vector<std::string> out;
      for (const auto& account : identities.identities()) {
        if (account->publicKey() != removedElsewhere) out.push_back(account->publicKey());
      }
      return out;
    };
    d.activeKey = [this]() -> std::optional<std::string> {
      if (noActive || !identities.currentIdentity()) return std::nullopt;
      return identities.currentIdentity()->publicKey();
    };
    d.getAllIdentitySummaries = [this]() -> Future<std::vector<app::IdentityProfileSummary>> {
      ++summaryReads;
      if (summariesFail) {
        return makeFailedFuture<std::vector<app::IdentityProfileSummary>>(
            std::make_exception_ptr(StateError("config closed")));
      }
      return profiles.getAllIdentitySummaries();
    };
    d.generatePhrase = [this]() -> Future<crypto::SecretBytes> {
      if (createGate) co_await createGate->future();
      if (createFails) throw StateError("no entropy");
      co_return co_await app::CryptoUtils::generateMnemonic();
    };
    d.createIdentityAccount = [this](crypto::SecretBytes phrase) -> Future<void> {
      co_await identities.createIdentityAccount(std::move(phrase));
    };
    d.copyToClipboard = [this](const std::string& text) { clipboard.push_back(text); };
    d.afterNextFrame = [this](std::function<void()> task) { frames.push_back(std::move(task)); };
    d.snacks = queue->handle();
    d.showError = [this](const SnackHandle&, const std::exception_ptr& error, const std::string& lead) {
      errors.push_back(lead + " / " + qm::errorText(error));
    };
    d.formats = [] { return english(); };
    return d;
  }

  void summary(const std::string& key, std::optional<std::string> name, std::optional<db::Bytes> avatar) {
    app::IdentityProfileSummary s;
    s.publicKey = key;
    s.displayName = std::move(name);
    s.avatarData = std::move(avatar);
    auto config = service.configDb();
    config->writeTxnSync([&] { app::identityProfileSummarys(*config).put(s); });
  }

  std::unique_ptr<IdentitiesPaneModel> opened() {
    auto pane = std::make_unique<IdentitiesPaneModel>(deps(), life.ref());
    run(pane->open());
    return pane;
  }

  std::vector<std::string> snackTexts() {
    std::vector<std::string> out;
    while (queue->current()) {
      out.push_back(queue->current()->text);
      queue->dismiss();
    }
    return out;
  }
  void runFrames() {
    auto due = std::move(frames);
    frames.clear();
    for (auto& task : due) task();
    loop().runUntilIdle();
  }

  LogCapture quiet;
  app::ConsoleCapture lines;
  host::InMemorySecureStorage store;
  app::SecureStorageService storage{store};
  app::IdentityAccountManager identities{storage};
  app::UserProfileService profiles{service};
  std::vector<std::string> keys;
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  Lifetime life;
  bool noActive = false;
  std::string removedElsewhere;
  bool summariesFail = false;
  bool createFails = false;
  std::optional<Completer<void>> createGate;
  int summaryReads = 0;
  std::vector<std::string> clipboard, errors;
  std::vector<std::function<void()>> frames;
};

TEST_F(IdentitiesPaneTest, ListsTheIdentitiesActiveFirst) {
  struct Case {
    const char* name;
    bool noActive;
    std::size_t activeIndex;
    std::vector<std::size_t> order;
  };
  const Case cases[] = {
      {"no active identity keeps the manager's order", true, 0, {0, 1, 2}},
      {"the active one first", false, 2, {2, 0, 1}},
      {"the active one already first", false, 0, {0, 1, 2}},
  };
  summary(keys[1], "Bea", bytesOf("PIC"));
  summary(keys[0], "", db::Bytes{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    noActive = c.noActive;
    run(identities.setCurrentIdentity(keys[c.activeIndex]));
    auto pane = opened();
    const auto rows = pane->rows();
    ASSERT_EQ(rows.size(), 3U);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].key, keys[c.order[i]]) << "row " << i;
      EXPECT_EQ(rows[i].active, !c.noActive && i == 0) << "row " << i;
      EXPECT_EQ(rows[i].shortKey, rows[i].key.substr(0, 10) + "…" + rows[i].key.substr(56)) << "row " << i;
      if (rows[i].key == keys[1]) {
        EXPECT_EQ(rows[i].name, "Bea");
        ASSERT_TRUE(rows[i].avatar);
        EXPECT_EQ(*rows[i].avatar, bytesOf("PIC"));
      } else {
        // No summary, or an empty name and an empty picture: the fallback
        // name of the row's place and its letter.
        EXPECT_EQ(rows[i].name, "Identity " + std::to_string(i + 1));
        EXPECT_EQ(rows[i].letter, "I");
        EXPECT_FALSE(rows[i].avatar) << "an empty picture shows the letter";
      }
    }
    if (c.noActive) {
      EXPECT_FALSE(pane->detailKey().has_value()) << "\"Choose an identity\"";
      pane->select(keys[1]);
      EXPECT_EQ(pane->detailStackId(), keys[1] + "#0");
    } else {
      EXPECT_EQ(pane->detailStackId(), keys[c.activeIndex] + "#0");
    }
  }
  EXPECT_EQ(shortIdentityKey(std::string(20, 'k')), std::string(20, 'k'));
  EXPECT_EQ(shortIdentityKey(std::string(21, 'k')), std::string(10, 'k') + "…" + std::string(8, 'k'));
}

TEST_F(IdentitiesPaneTest, CopiesTheWholeKeyAndSelectsRows) {
  auto pane = opened();
  int redraws = 0;
  pane->addListener([&] { ++redraws; });
  pane->copyKey(keys[2]);
  EXPECT_EQ(clipboard, (std::vector<std::string>{keys[2]}));
  EXPECT_EQ(snackTexts(), (std::vector<std::string>{"Public key copied"}));
  pane->select(keys[0]);
  EXPECT_EQ(redraws, 0) << "the selected row chosen again changes nothing";
  pane->select(keys[1]);
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(pane->detailStackId(), keys[1] + "#0");
}

TEST_F(IdentitiesPaneTest, CreatesAnIdentityWithoutSelectingIt) {
  struct Case {
    const char* name;
    bool fails;
    std::size_t identities;
    std::vector<std::string> snacks;
    std::size_t errors;
  };
  const Case cases[] = {
      {"created", false, 4, {"New identity created"}, 0},
      {"failed", true, 4, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    createFails = c.fails;
    const std::string active = identities.currentIdentity()->publicKey();
    auto pane = opened();
    const int readsBefore = summaryReads;
    createGate.emplace();
    Future<void> creating = pane->createIdentity();
    loop().runUntilIdle();
    EXPECT_TRUE(pane->creating()) << "the spinner replaces the add button";
    Future<void> second = pane->createIdentity();
    createGate->complete();
    run(std::move(creating));
    run(std::move(second));
    createGate.reset();
    EXPECT_FALSE(pane->creating());
    EXPECT_EQ(identities.identities().size(), c.identities) << "one creation at a time";
    EXPECT_EQ(identities.currentIdentity()->publicKey(), active) << "not made active";
    EXPECT_EQ(pane->selectedKey(), std::optional<std::string>(active)) << "not selected";
    EXPECT_EQ(snackTexts(), c.snacks);
    EXPECT_EQ(errors.size(), c.errors);
    if (c.errors == 1) {
      EXPECT_EQ(errors[0].rfind("The identity could not be created.", 0), 0U) << errors[0];
    }
    EXPECT_EQ(summaryReads, readsBefore + 1) << "the list reloads in every case";
  }
}

TEST_F(IdentitiesPaneTest, RootPageClosingReselectsTheActiveIdentity) {
  auto pane = opened();
  const std::string active = identities.currentIdentity()->publicKey();
  RootPopObserver observer([&] { pane->detailClosed(); });

  // A page that the identity screen pushed closes: nothing happens.
  struct Plain : Page {};
  Navigator navigator(Route<NoResult>{"first", [](const PageContext&) { return std::make_unique<Plain>(); }, nullptr});
  navigator.addObserver([&](const NavigationEvent& e) { observer.didChange(e); });
  (void)navigator.push(Route<bool>{"pushed", [](const PageContext&) { return std::make_unique<Plain>(); }, nullptr});
  navigator.pop(true);
  loop().runUntilIdle();
  EXPECT_TRUE(frames.empty());

  // The first page closes itself while the active identity is shown: the
  // stack is rebuilt all the same, after the next frame.
  const int readsBefore = summaryReads;
  observer.rootPageClosed();
  EXPECT_EQ(pane->detailGeneration(), 0);
  runFrames();
  EXPECT_EQ(pane->detailGeneration(), 1);
  EXPECT_EQ(pane->selectedKey(), std::optional<std::string>(active));
  EXPECT_EQ(pane->detailStackId(), active + "#1");
  EXPECT_EQ(summaryReads, readsBefore + 1);

  // From another row, the same.
  pane->select(keys[2] == active ? keys[1] : keys[2]);
  observer.rootPageClosed();
  runFrames();
  EXPECT_EQ(pane->selectedKey(), std::optional<std::string>(active));
  EXPECT_EQ(pane->detailGeneration(), 2);

  // A page closed after the pane went does nothing.
  observer.rootPageClosed();
  life.end();
  runFrames();
  EXPECT_EQ(pane->detailGeneration(), 2);
}

TEST_F(IdentitiesPaneTest, SummariesThatFailAreLoggedOnly) {
  summary(keys[0], "Ada", std::nullopt);
  auto pane = opened();
  EXPECT_EQ(pane->rows()[0].name, "Ada");
  summariesFail = true;
  run(pane->loadProfiles());
  EXPECT_EQ(pane->rows()[0].name, "Ada") << "the summaries stay as they were";
  bool logged = false;
  for (const auto& line : lines.lines()) logged |= line.rfind("[Identities] profiles failed: ", 0) == 0;
  EXPECT_TRUE(logged);
}

TEST_F(IdentitiesPaneTest, SelectedIdentityThatLeftShowsTheChoice) {
  auto pane = opened();
  const std::string gone = keys[1];
  pane->select(gone);
  removedElsewhere = gone;
  EXPECT_FALSE(pane->detailKey().has_value());
  EXPECT_EQ(pane->detailStackId(), "");
}

}  // namespace identities_pane_model_test
}  // namespace qm::ui
