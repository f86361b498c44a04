/*
 * Runs the profile editing model over real files in a temporary folder and checks what it hands
 * over when the user saves. The table test builds a fresh Rig for each row, lets the row act on
 * the model, saves, and then checks both the model and the result that reached the close callback.
 * The file panel is a fake that waits for an answer and the event loop is virtual, so a pick moves
 * forward just when the test runs the loop. Two further tests cover a huge file and a panel
 * answered after the screen's lifetime has ended.
 */
#include "app/ui/people/model/edit_profile_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/ui/core/fake_ports.h"
#include "platform/async/event_loop.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace edit_profile_model_test {

inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// The real file reading over files in a temporary folder; the image panel,
// the snack bars and the error snack bar are recording fakes.
struct Rig {
  Rig() : loop(EventLoop::createVirtual()), queue(SnackQueue::create()) {}

  // Writes `size` copies of `fill` into the rig's folder and returns the full path. The stream is
  // a temporary, so the file is flushed and closed at the end of its statement, before a test can
  // pick it.
  std::string file(const std::string& name, std::size_t size, char fill = 'x') {
    const std::string path = (std::filesystem::path(dir.path()) / name).string();
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
    return path;
  }

  // The callbacks capture this Rig, so it must outlive the model. The tests declare the rig first,
  // which destroys the model first.
  std::unique_ptr<EditProfileModel> model(std::optional<app::UserProfile> profile = std::nullopt,
                                          std::optional<db::Bytes> avatar = std::nullopt,
                                          std::optional<db::Bytes> banner = std::nullopt) {
    EditProfileModel::Deps deps;
    deps.files = panels;
    // A coroutine lambda reaches its captured `this` through the closure object, so the closure
    // must still exist when the read resumes. The path and the limit are parameters and live in
    // the coroutine frame.
    deps.readFile = [this](std::string path, std::size_t limit) -> Future<db::Bytes> {
      // Recorded before the wait, while `read` is filled after it: a read that throws leaves an
      // entry in `asked` and none in `read`.
      asked.push_back(limit);
      db::Bytes bytes = co_await readFileAtMost(std::move(path), limit);
      read.push_back(bytes.size());
      co_return bytes;
    };
    // `closed` is kept apart from `result` so that a cancel can be told from a save: both set
    // `closed`, but a cancel leaves `result` empty.
    deps.close = [this](std::optional<EditProfileResult> result) {
      closed = true;
      this->result = std::move(result);
    };
    deps.snacks = queue->handle();
    // Joins the lead and the error text with " | " so that a row can check both with a single
    // string comparison.
    deps.showError = [this](const SnackHandle&, const std::exception_ptr& e, const std::string& lead) {
      errors.push_back(lead + " | " + errorText(e));
    };
    deps.formats = english;
    return std::make_unique<EditProfileModel>(std::move(profile), std::move(avatar), std::move(banner),
                                              std::move(deps), life.ref());
  }

  // Picks `path` (none: cancels) in the panel the command opened.
  void pick(Future<void> command, std::optional<std::string> path) {
    // The command has to run up to its wait before there is a panel to answer. Running to
    // completion afterwards lets the reading and the size check finish before the row goes on.
    loop->runUntilIdle();
    // A failed ASSERT returns from this helper alone. The calling row carries on, with the panel
    // unanswered.
    ASSERT_EQ(panels->openPanels(), 1u);
    panels->answer(std::move(path));
    loop->runUntilComplete(command);
  }

  // Empties the queue while reading it, so a second call returns nothing new. Failure messages get
  // the suffix " [red]", which puts text and tone into one comparison.
  std::vector<std::string> snackTexts() {
    std::vector<std::string> out;
    while (const SnackMessage* m = queue->current()) {
      out.push_back(m->text + (m->tone == SnackTone::Failure ? " [red]" : ""));
      // Dismissed after its text and tone have been copied out, since `m` points at the queue's
      // current message.
      queue->dismiss();
    }
    return out;
  }

  // Declared first and therefore destroyed last, so the other members go away while the loop still
  // exists.
  std::unique_ptr<EventLoop> loop;
  db::testing::TempDir dir;
  std::shared_ptr<FakeFilePanels> panels = std::make_shared<FakeFilePanels>();
  std::shared_ptr<SnackQueue> queue;
  Lifetime life;
  std::vector<std::size_t> asked;
  std::vector<std::size_t> read;
  std::vector<std::string> errors;
  bool closed = false;
  std::optional<EditProfileResult> result;
};

// The fill character tells pictures apart by content: the rows use 'c' for current ones and 'a' or
// 'n' for certain picks.
db::Bytes bytes(std::size_t n, char c = 'x') { return db::Bytes(n, static_cast<std::uint8_t>(c)); }

// A profile with distinct values in its fields, so a field lost or swapped on the way through the
// model shows up in the checks.
app::UserProfile stored() {
  app::UserProfile p;
  p.publicKey = "ab12";
  p.displayName = "Ada";
  p.bio = "Counting engines";
  p.location = "London";
  p.avatarHash = "aa";
  p.bannerHash = "bb";
  return p;
}

TEST(EditProfileModel, EdgeCases) {
  // `act` runs before the save and `check` after it, with the model still alive. The two flags
  // choose whether the model starts with a current avatar of 5 bytes or a current banner of 6.
  struct Case {
    const char* name;
    std::optional<app::UserProfile> profile;
    bool currentAvatar;
    bool currentBanner;
    std::function<void(Rig&, EditProfileModel&)> act;
    std::function<void(Rig&, const EditProfileModel&, const EditProfileResult&)> check;
  };
  const Case cases[] = {
      {"an avatar of exactly 256,000 bytes is taken", std::nullopt, false, false,
       [](Rig& rig, EditProfileModel& m) { rig.pick(m.pickAvatar(), rig.file("a.png", 256000)); },
       [](Rig& rig, const EditProfileModel& m, const EditProfileResult& r) {
         // Guards the dereference on the next line: a failed ASSERT leaves this lambda before an
         // empty optional is read.
         ASSERT_TRUE(r.avatarData);
         EXPECT_EQ(r.avatarData->size(), 256000u);
         EXPECT_FALSE(r.avatarRemoved);
         EXPECT_TRUE(m.hasAvatar());
         EXPECT_TRUE(rig.snackTexts().empty());
       }},
      {"an avatar of 256,001 bytes is refused", std::nullopt, false, false,
       [](Rig& rig, EditProfileModel& m) { rig.pick(m.pickAvatar(), rig.file("a.png", 256001)); },
       [](Rig& rig, const EditProfileModel& m, const EditProfileResult& r) {
         EXPECT_FALSE(r.avatarData);
         EXPECT_FALSE(m.hasAvatar());
         // The figure is the byte limit in units of 1,024: 256,000 / 1,024 = 250.0. The banner's
         // 512,000 bytes give 500.0 in the same way.
         EXPECT_EQ(rig.snackTexts(), std::vector<std::string>{
                                         "Avatar must be less than 250.0 KB. Please select a smaller image. [red]"});
       }},
      {"a banner of exactly 512,000 bytes is taken", std::nullopt, false, false,
       [](Rig& rig, EditProfileModel& m) { rig.pick(m.pickBanner(), rig.file("b.png", 512000)); },
       [](Rig&, const EditProfileModel& m, const EditProfileResult& r) {
         ASSERT_TRUE(r.bannerData);
         EXPECT_EQ(r.bannerData->size(), 512000u);
         EXPECT_TRUE(m.hasBanner());
       }},
      {"a banner of 512,001 bytes is refused and the earlier pick stays", std::nullopt, false, false,
       [](Rig& rig, EditProfileModel& m) {
         // The two files differ in size and fill, so the check can tell that the bytes kept are
         // those of the first pick.
         rig.pick(m.pickBanner(), rig.file("b1.png", 1000, 'a'));
         rig.pick(m.pickBanner(), rig.file("b2.png", 512001));
       },
       [](Rig& rig, const EditProfileModel&, const EditProfileResult& r) {
         // Comparing an optional with a plain value is false when the optional is empty, so this
         // covers both presence and content.
         EXPECT_EQ(r.bannerData, bytes(1000, 'a'));
         EXPECT_EQ(rig.snackTexts(), std::vector<std::string>{
                                         "Banner must be less than 500.0 KB. Please select a smaller image. [red]"});
       }},
      {"removing a just-picked avatar without a current one", std::nullopt, false, false,
       [](Rig& rig, EditProfileModel& m) {
         rig.pick(m.pickAvatar(), rig.file("a.png", 10));
         m.removeAvatar();
       },
       [](Rig&, const EditProfileModel& m, const EditProfileResult& r) {
         // With no current avatar there is nothing to delete, so the removal undoes the pick and
         // reports no change.
         EXPECT_FALSE(r.avatarRemoved);
         EXPECT_FALSE(r.avatarData);
         EXPECT_FALSE(m.hasAvatar());
         EXPECT_EQ(m.avatarShown(), nullptr);
       }},
      {"removing a just-picked avatar with a current one removes the current one", stored(), true, false,
       [](Rig& rig, EditProfileModel& m) {
         rig.pick(m.pickAvatar(), rig.file("a.png", 10));
         m.removeAvatar();
       },
       [](Rig&, const EditProfileModel& m, const EditProfileResult& r) {
         // One removal drops the pick and the current avatar together. It does not fall back to
         // showing the current one.
         EXPECT_TRUE(r.avatarRemoved);
         EXPECT_FALSE(r.avatarData);
         EXPECT_FALSE(m.hasAvatar());
       }},
      {"remove the current avatar, then pick a new one", stored(), true, false,
       [](Rig& rig, EditProfileModel& m) {
         m.removeAvatar();
         // The removal is visible on the model before any save. The pick that follows takes it
         // back, so the result carries new data and no removal.
         EXPECT_TRUE(m.avatarRemoved());
         rig.pick(m.pickAvatar(), rig.file("a.png", 20, 'n'));
       },
       [](Rig&, const EditProfileModel& m, const EditProfileResult& r) {
         EXPECT_FALSE(r.avatarRemoved);
         EXPECT_EQ(r.avatarData, bytes(20, 'n'));
         ASSERT_NE(m.avatarShown(), nullptr);
         EXPECT_EQ(*m.avatarShown(), bytes(20, 'n'));
       }},
      {"removing the current banner shows no banner", stored(), false, true,
       [](Rig&, EditProfileModel& m) { m.removeBanner(); },
       [](Rig&, const EditProfileModel& m, const EditProfileResult& r) {
         EXPECT_TRUE(r.bannerRemoved);
         EXPECT_EQ(m.bannerShown(), nullptr);
         EXPECT_FALSE(m.hasBanner());
       }},
      {"an emptied name keeps the old one, the other fields are trimmed", stored(), false, false,
       [](Rig&, EditProfileModel& m) {
         // Three inputs, two rules: "   " trims to nothing and "" is already empty, so name and
         // location keep "Ada" and "London", while the bio loses its outer spaces and replaces the
         // old text.
         m.setName("   ");
         m.setBio("  Poet of numbers ");
         m.setLocation("");
       },
       [](Rig&, const EditProfileModel&, const EditProfileResult& r) {
         EXPECT_EQ(r.profile.displayName, "Ada");
         EXPECT_EQ(r.profile.bio, "Poet of numbers");
         EXPECT_EQ(r.profile.location, "London");
         EXPECT_EQ(r.profile.publicKey, "ab12");
         EXPECT_EQ(r.profile.avatarHash, "aa") << "the hashes stay";
         EXPECT_EQ(r.profile.bannerHash, "bb");
       }},
      {"no profile and empty fields", std::nullopt, false, false, [](Rig&, EditProfileModel&) {},
       [](Rig&, const EditProfileModel&, const EditProfileResult& r) {
         EXPECT_EQ(r.profile.publicKey, "");
         // Fields left empty without a profile stay unset instead of becoming empty strings.
         EXPECT_FALSE(r.profile.displayName);
         EXPECT_FALSE(r.profile.bio);
         EXPECT_FALSE(r.profile.location);
         EXPECT_FALSE(r.avatarData);
         EXPECT_FALSE(r.avatarRemoved);
         EXPECT_FALSE(r.bannerRemoved);
       }},
      {"a cancelled picker changes nothing", stored(), true, true,
       [](Rig& rig, EditProfileModel& m) { rig.pick(m.pickAvatar(), std::nullopt); },
       [](Rig& rig, const EditProfileModel& m, const EditProfileResult& r) {
         // The result carries picked data alone: the current avatar is still shown, yet it is not
         // handed back as new.
         EXPECT_FALSE(r.avatarData);
         EXPECT_FALSE(r.avatarRemoved);
         EXPECT_TRUE(m.hasAvatar()) << "the current avatar still shows";
         EXPECT_TRUE(rig.read.empty()) << "nothing was read";
         EXPECT_TRUE(rig.snackTexts().empty());
         EXPECT_TRUE(rig.errors.empty());
       }},
      {"a file that cannot be read", std::nullopt, false, false,
       [](Rig& rig, EditProfileModel& m) { rig.pick(m.pickAvatar(), rig.dir.path() + "/missing.png"); },
       [](Rig& rig, const EditProfileModel& m, const EditProfileResult& r) {
         EXPECT_FALSE(r.avatarData);
         EXPECT_FALSE(m.hasAvatar());
         ASSERT_EQ(rig.errors.size(), 1u);
         // `rfind` with position 0 can match at the start only, which makes this a prefix test.
         // The rest of the error text is left open.
         EXPECT_EQ(rig.errors[0].rfind("The image could not be used. | FileSystemException", 0), 0u) << rig.errors[0];
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each row gives it an empty folder, queue and set of records, so rows can reuse
    // names such as a.png.
    Rig rig;
    std::optional<db::Bytes> avatar = c.currentAvatar ? std::optional<db::Bytes>(bytes(5, 'c')) : std::nullopt;
    std::optional<db::Bytes> banner = c.currentBanner ? std::optional<db::Bytes>(bytes(6, 'c')) : std::nullopt;
    auto model = rig.model(c.profile, avatar, banner);
    c.act(rig, *model);
    model->save();
    // Checked without running the loop, so the save must have called close before it returned. A
    // failed ASSERT here ends the whole test, including the rows still to come.
    ASSERT_TRUE(rig.closed);
    ASSERT_TRUE(rig.result);
    EXPECT_FALSE(model->saving()) << "Save is enabled again";
    c.check(rig, *model, *rig.result);
    // These two hold for each row, whatever its own check looks at.
    EXPECT_FALSE(rig.result->avatarRemoved && rig.result->avatarData) << "a removal and a pick never stand together";
    EXPECT_FALSE(rig.result->bannerRemoved && rig.result->bannerData);
    // The extra byte is what reveals an oversized file: 256,000 bytes read means it fits, 256,001
    // means it is too large, and the rest need not be read. Rows without a pick have no entries
    // here.
    for (std::size_t limit : rig.asked) {
      EXPECT_TRUE(limit == EditProfileModel::kMaxAvatarBytes + 1 || limit == EditProfileModel::kMaxBannerBytes + 1)
          << "files are read one byte past their limit, no further: " << limit;
    }
  }
}

// A 1-GB sparse file is refused after reading 256,001 bytes of it.
TEST(EditProfileModel, LargeFileIsNotReadWhole) {
  Rig rig;
  const std::string path = rig.dir.path() + "/huge.png";
  // `resize_file` needs an existing file, so an empty one is created and closed first. It is then
  // stretched to 1 << 30 = 1,073,741,824 bytes without writing them.
  std::ofstream(path, std::ios::binary).close();
  std::filesystem::resize_file(path, std::uintmax_t{1} << 30);
  auto model = rig.model();
  rig.pick(model->pickAvatar(), path);
  ASSERT_EQ(rig.read.size(), 1u);
  EXPECT_EQ(rig.read[0], 256001u);
  EXPECT_FALSE(model->hasAvatar());
  EXPECT_EQ(rig.snackTexts(),
            std::vector<std::string>{"Avatar must be less than 250.0 KB. Please select a smaller image. [red]"});
}

// The panel is asked for an image, titled by the button; the close button
// hands back no result; answers after the dialog closed change nothing.
TEST(EditProfileModel, PanelCloseAndLateAnswers) {
  Rig rig;
  auto model = rig.model(stored(), bytes(3), std::nullopt);
  EXPECT_EQ(model->name(), "Ada");
  // The future is kept because the command must still be run to its end after the lifetime is
  // over.
  Future<void> picking = model->pickBanner();
  rig.loop->runUntilIdle();
  ASSERT_EQ(rig.panels->requests.size(), 1u);
  EXPECT_EQ(rig.panels->requests[0].kind, FakeFilePanels::Kind::Image);
  EXPECT_EQ(rig.panels->requests[0].title, "Add banner");
  // Ended before the panel answers; the other order would be an ordinary pick.
  rig.life.end();
  rig.panels->answer(rig.file("late.png", 10));
  rig.loop->runUntilComplete(picking);
  EXPECT_FALSE(model->bannerData()) << "a pick answered after closing is dropped";
  // A separate rig, because the first one's lifetime has ended and its records belong to the late
  // pick.
  Rig other;
  auto second = other.model();
  second->cancel();
  EXPECT_TRUE(other.closed);
  EXPECT_FALSE(other.result);
}

}  // namespace edit_profile_model_test
}  // namespace qm::ui
