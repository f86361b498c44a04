#include "app/ui/widgets/model/phrase_reminder_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/services/identity_account.h"
#include "app/services/phrase_saved_store.h"
#include "app/ui/widgets/model/guided_tour.h"
#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace {

constexpr const char* kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

struct ReminderRig {
  ReminderRig() {
    Future<app::IdentityAccount> making = app::IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(kPhrase)));
    identity = std::make_shared<const app::IdentityAccount>(loop->runUntilComplete(making));
  }
  std::unique_ptr<PhraseReminderModel> make() {
    PhraseReminderModel::Deps deps;
    deps.identity = [this] { return identity; };
    deps.writtenDownAt = [this](const std::string& key) -> std::optional<DateTime> {
      if (readFails) throw StateError("preferences unreadable");
      return store.writtenDownAt(key);
    };
    deps.showPhrase = [this]() -> Future<void> {
      ++shown;
      if (markInExport) co_await store.markWrittenDown(identity->publicKey());
    };
    deps.tour = &tour;
    auto model = std::make_unique<PhraseReminderModel>(std::move(deps));
    model->addListener([this] { ++changes; });
    return model;
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2026, 3, 1, 12, 0, 0));
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  app::PhraseSavedStore store{preferences};
  std::shared_ptr<const app::IdentityAccount> identity;
  GuidedTour tour;
  bool readFails = false;
  bool markInExport = true;
  int shown = 0;
  int changes = 0;
};

// The band shows while the active identity's phrase was never marked written
// down, opens the export, and goes once the phrase is marked there or the
// tour says something changed.
TEST(PhraseReminderModelTest, ShownUntilThePhraseIsMarkedWrittenDown) {
  struct Case {
    const char* name;
    std::function<void(ReminderRig&)> arrange;
    bool shownAtFirst;
  };
  const Case cases[] = {
      {"a phrase never marked written down", nullptr, true},
      {"marked before", [](ReminderRig& r) { r.loop->runUntilComplete(r.store.markWrittenDown(r.identity->publicKey())); },
       false},
      {"no active identity", [](ReminderRig& r) { r.identity = nullptr; }, false},
      {"a store that cannot be read: no band (the back-up page still leads to the export)",
       [](ReminderRig& r) { r.readFails = true; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReminderRig r;
    if (c.arrange) c.arrange(r);
    auto model = r.make();
    EXPECT_EQ(model->shown(), c.shownAtFirst);
  }

  // The export marks it: gone after the export closes.
  {
    ReminderRig r;
    auto model = r.make();
    ASSERT_TRUE(model->shown());
    r.loop->runUntilComplete(model->showPhrase());
    EXPECT_EQ(r.shown, 1);
    EXPECT_FALSE(model->shown());
    EXPECT_EQ(r.changes, 1);
  }
  // The export closed unmarked: it stays.
  {
    ReminderRig r;
    r.markInExport = false;
    auto model = r.make();
    r.loop->runUntilComplete(model->showPhrase());
    EXPECT_TRUE(model->shown());
    EXPECT_EQ(r.changes, 0);
  }
  // Marked elsewhere (the identity menu's export): the tour's notice is
  // enough.
  {
    ReminderRig r;
    auto model = r.make();
    r.loop->runUntilComplete(r.store.markWrittenDown(r.identity->publicKey()));
    EXPECT_TRUE(model->shown()) << "nothing read yet";
    r.tour.notify();
    EXPECT_FALSE(model->shown());
    EXPECT_EQ(r.changes, 1);
  }
}

}  // namespace
}  // namespace qm::ui
