#include "app/ui/settings/model/update_settings_screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/models/console_line.h"
#include "app/services/update_check_service.h"
#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"
#include "testing/fake_release_site.h"
#include "testing/test_certificates.h"

namespace qm::ui {
namespace update_settings_screen_test {

using qm::testing::FakeReleaseSite;
using qm::testing::ReleaseFileAnswer;

inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// The real update check against a loopback release site.
struct UpdateRig {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2026, 11, 20, 10, 0, 0, 0));
  app::ConsoleCapture console;
  FakeReleaseSite site;
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  std::shared_ptr<app::update_services::UpdateCheckService> service;
  std::vector<std::string> opened;
  std::unique_ptr<UpdateSettingsScreen> screen;
  int changes = 0;

  explicit UpdateRig(std::optional<app::update_services::InstalledRelease> installed) {
    app::update_services::UpdateCheckOptions options;
    options.release = site.settings();
    options.http.tls = qm::testing::testClientTls();
    options.installed = [installed] {
      if (!installed) throw StateError("no package information");
      return *installed;
    };
    service = app::update_services::UpdateCheckService::create(preferences, options);
    service->start();
    loop->runUntilComplete(service->started());
    UpdateSettingsScreen::Deps deps;
    deps.service = service;
    deps.openReleasePage = [this](const app::ReleaseManifest& m) { opened.push_back(m.pageUrl); };
    deps.formats = [] { return english(); };
    screen = std::make_unique<UpdateSettingsScreen>(std::move(deps));
    screen->addListener([this] { ++changes; });
  }
  ~UpdateRig() { service->dispose(); }
  void check() {
    Future<void> checked = screen->checkNow();
    loop->runUntilComplete(checked);
  }
};

TEST(UpdateSettingsScreenTest, WhatTheCheckKnowsAndWhatThePageSays) {
  struct Case {
    const char* name;
    std::optional<app::update_services::InstalledRelease> installed;
    std::function<void(UpdateRig&)> act;
    std::string versionTitle;
    std::string versionSubtitle;
    std::string latestTitle;
    std::string latestSubtitle;
    bool getIt;
  };
  const Case cases[] = {
      {"not checked yet", app::update_services::InstalledRelease{"1.4.2", "36"}, [](UpdateRig&) {}, "Quillmoor 1.4.2",
       "Build 36", "No release information yet", "Not checked yet", false},
      {"an unknown version", std::nullopt, [](UpdateRig&) {}, "Quillmoor", "Version unknown",
       "No release information yet", "Not checked yet", false},
      {"a manifest equal to the running version", app::update_services::InstalledRelease{"1.4.2", "37"},
       [](UpdateRig& r) {
         r.site.publish(FakeReleaseSite::manifestJson("1.4.2", 37));
         r.check();
       },
       "Quillmoor 1.4.2", "Build 37", "You have the latest release", "Last checked a moment ago", false},
      {"a build-number-only update", app::update_services::InstalledRelease{"1.4.2", "36"},
       [](UpdateRig& r) {
         r.site.publish(FakeReleaseSite::manifestJson("1.4.2", 37));
         r.check();
       },
       "Quillmoor 1.4.2", "Build 36", "1.4.2 is available, released November 2, 2026", "Last checked a moment ago", true},
      {"a failed check after a good one keeps the title and adds the error",
       app::update_services::InstalledRelease{"1.4.2", "36"},
       [](UpdateRig& r) {
         r.site.publish(FakeReleaseSite::manifestJson("1.4.3", 1));
         r.check();
         r.loop->advance(Duration::minutes(5));
         r.site.setManifest(ReleaseFileAnswer{404, "", {}, std::nullopt});
         r.check();
       },
       "Quillmoor 1.4.2", "Build 36", "1.4.3 is available, released November 2, 2026", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateRig rig(c.installed);
    c.act(rig);
    EXPECT_EQ(rig.screen->versionTitle(), c.versionTitle);
    EXPECT_EQ(rig.screen->versionSubtitle(), c.versionSubtitle);
    EXPECT_EQ(rig.screen->latestTitle(), c.latestTitle);
    if (!c.latestSubtitle.empty()) {
      EXPECT_EQ(rig.screen->latestSubtitle(), c.latestSubtitle);
    } else {
      const std::string subtitle = rig.screen->latestSubtitle();
      EXPECT_EQ(subtitle.rfind("Last checked ", 0), 0u) << subtitle;
      EXPECT_NE(subtitle.find(" · "), std::string::npos) << subtitle;
    }
    EXPECT_EQ(rig.screen->showsGetIt(), c.getIt);
    rig.screen->getIt();
    EXPECT_EQ(rig.opened.size(), c.getIt ? 1u : 0u);
  }
}

TEST(UpdateSettingsScreenTest, TheCheckButtonAndTheAutomaticCheck) {
  UpdateRig rig(app::update_services::InstalledRelease{"1.4.2", "36"});
  rig.site.publish(FakeReleaseSite::manifestJson("1.4.2", 37));
  Future<void> first = rig.screen->checkNow();
  EXPECT_TRUE(rig.screen->checking());
  Future<void> second = rig.screen->checkNow();
  rig.loop->runUntilComplete(first);
  rig.loop->runUntilComplete(second);
  EXPECT_FALSE(rig.screen->checking());
  EXPECT_EQ(rig.site.requests().size(), 2u) << "one check: the manifest and its signature";
  EXPECT_GT(rig.changes, 0);
  const bool before = rig.screen->autoCheck();
  Future<void> set = rig.screen->setAutoCheck(!before);
  rig.loop->runUntilComplete(set);
  EXPECT_EQ(rig.screen->autoCheck(), !before);
  EXPECT_EQ(rig.screen->title(), "Updates");
  EXPECT_EQ(rig.screen->checkLabel(), "Check now");
  EXPECT_EQ(rig.screen->getItLabel(), "Get it");
}

}  // namespace update_settings_screen_test
}  // namespace qm::ui
