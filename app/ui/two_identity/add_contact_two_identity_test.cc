// Adding a contact between two identities over the real services: Bob edits
// his profile on his identity page (the editor's picture from a file), which
// publishes it on the relay; Alice's add-contact page looks his peer id up
// there, finds his name and picture and saves him; her contact page's
// connection check reaches his peer-to-peer worker, his pre-key bundle is
// verified and the stream ping answers.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/contact_service.h"
#include "app/ui/people/model/edit_profile_model.h"
#include "app/ui/two_identity/two_identity_harness.h"
#include "app/ui/two_identity/two_identity_people.h"

namespace qm::ui {
namespace add_contact_two_identity_test {

using testing::HarnessParty;
using testing::TwoIdentityHarness;

// The profile editor as its dialog runs it: the name and bio typed, the
// picture picked from `avatarPath`, Save.
Future<std::optional<ProfileEdit>> editInDialog(ProfileEditInput input, std::string name, std::string bio,
                                                std::string avatarPath) {
  auto files = std::make_shared<testing::ChosenFiles>();
  files->path = avatarPath;
  auto answer = std::make_shared<std::optional<EditProfileResult>>();
  Lifetime life;
  EditProfileModel::Deps d;
  d.files = files;
  d.close = [answer](std::optional<EditProfileResult> result) { *answer = std::move(result); };
  d.showError = [](const SnackHandle&, const std::exception_ptr& e, const std::string& lead) {
    ADD_FAILURE() << lead << ": " << errorText(e);
  };
  d.formats = testing::englishFormats;
  EditProfileModel editor(input.profile, input.currentAvatar, input.currentBanner, std::move(d), life.ref());
  editor.setName(std::move(name));
  editor.setBio(std::move(bio));
  Future<void> picking = editor.pickAvatar();
  co_await picking;
  editor.save();
  if (!*answer) co_return std::nullopt;
  ProfileEdit edit;
  edit.profile = (*answer)->profile;
  edit.avatarData = (*answer)->avatarData;
  edit.bannerData = (*answer)->bannerData;
  edit.avatarRemoved = (*answer)->avatarRemoved;
  edit.bannerRemoved = (*answer)->bannerRemoved;
  co_return edit;
}

TEST(AddContactTwoIdentities, AliceAddsBobByPeerIdAndHerContactPageReachesHim) {
  TwoIdentityHarness h;
  ASSERT_TRUE(h.start());
  HarnessParty& alice = h.alice;
  HarnessParty& bob = h.bob;

  // Bob's picture, and his profile edited and published from his page.
  const std::string avatarPath = bob.on([&bob] { return bob.rig->root.path() + "/bob.png"; });
  const db::Bytes avatar(3000, 0x5b);
  {
    std::ofstream out(avatarPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(avatar.data()), static_cast<std::streamsize>(avatar.size()));
  }
  testing::ShownErrors bobErrors;
  Lifetime bobPage;
  std::unique_ptr<IdentityDetailScreen> page = bob.on([&] {
    auto edit = [avatarPath](ProfileEditInput input) {
      return editInDialog(std::move(input), "Bob Baker", "Bread and payments", avatarPath);
    };
    return std::make_unique<IdentityDetailScreen>(
        bob.identityKey, testing::identityPagePorts(*bob.services, bobErrors, edit), bobPage.ref());
  });
  h.complete(bob, [&] { return page->open(); });
  ASSERT_TRUE(bob.on([&] { return page->showsEdit(); }));
  h.complete(bob, [&] { return page->openEditProfileDialog(); });
  bob.on([&] { EXPECT_EQ(page->name(), "Bob Baker"); });
  EXPECT_TRUE(bobErrors.lines.empty()) << bobErrors.lines.front();
  EXPECT_EQ(h.dump(bob).find("Failed to sync profile"), std::string::npos) << h.dump(bob);

  // Alice looks his peer id up and saves him.
  testing::ShownErrors aliceErrors;
  Lifetime addLife;
  std::unique_ptr<AddContactScreen> add = alice.on([&] {
    return std::make_unique<AddContactScreen>(testing::addContactPorts(*alice.services, aliceErrors), addLife.ref());
  });
  h.complete(alice, [&] { return add->initializeService(); });
  alice.on([&] {
    EXPECT_TRUE(add->serviceReady());
    add->setTab(AddContactScreen::kPeerIdTab);
    add->setPeerIdText(bob.peerId);
  });
  h.complete(alice, [&] { return add->lookupProfile(); });
  alice.on([&] {
    EXPECT_EQ(add->lookupView(), LookupView::found) << add->lookupError().value_or("");
    EXPECT_EQ(add->foundName(), "Bob Baker");
    ASSERT_TRUE(add->foundProfile().has_value());
    EXPECT_EQ(add->foundProfile()->bio, std::optional<std::string>("Bread and payments"));
    EXPECT_EQ(add->avatarBytes(), std::optional<db::Bytes>(avatar));
  });
  h.complete(alice, [&] { return add->saveContact(); });
  const std::optional<app::Contact> saved = h.complete(alice, [&] {
    return app::ContactService().getContactByPeerId(bob.peerId);
  });
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->name, "Bob Baker");
  EXPECT_EQ(saved->avatarData, std::optional<db::Bytes>(avatar));
  EXPECT_TRUE(aliceErrors.lines.empty()) << aliceErrors.lines.front();

  // Her contact page: the connection check reaches him, his keys verify,
  // the stream ping answers.
  Lifetime detailLife;
  std::unique_ptr<ContactDetailScreen> detail = alice.on([&] {
    return std::make_unique<ContactDetailScreen>(*saved, testing::contactDetailPorts(*alice.services, aliceErrors),
                                                 detailLife.ref());
  });
  h.complete(alice, [&] { return detail->open(); });
  alice.on([&] {
    EXPECT_TRUE(detail->reachable()) << detail->connectionStatusText();
    EXPECT_EQ(detail->linkCheck(), LinkCheck::online) << detail->connectionStatusText();
    EXPECT_EQ(detail->name(), "Bob Baker");
  });
  h.complete(alice, [&] { return detail->loadPreKeys(); });
  alice.on([&] {
    EXPECT_TRUE(detail->bundle().has_value()) << detail->preKeyError().value_or("");
    EXPECT_EQ(detail->preKeysBody(), PreKeysBody::bundle) << detail->preKeysMessage();
  });
  h.complete(alice, [&] { return detail->streamConnectionCheck(); });
  // Answered (over the in-memory network the round trip takes no virtual
  // time, which the pill shows as not tried: its rule counts from 1 ms).
  alice.on([&] { EXPECT_FALSE(detail->streamChecking()); });
  EXPECT_TRUE(aliceErrors.lines.empty()) << aliceErrors.lines.front();
  const std::string aliceLines = h.dump(alice);
  EXPECT_NE(aliceLines.find("Initiating Stream ping to peer: " + bob.peerId), std::string::npos);
  EXPECT_EQ(aliceLines.find("Stream connection check error"), std::string::npos) << aliceLines;

  alice.on([&] {
    detail.reset();
    add.reset();
  });
  bob.on([&] { page.reset(); });
}

}  // namespace add_contact_two_identity_test
}  // namespace qm::ui
