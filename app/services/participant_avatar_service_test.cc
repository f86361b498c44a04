/*
 * Runs the service against a fake document store and the rig's database and loop, one table row
 * per behaviour. Each row arranges stored contacts and published documents, asks the service, lets
 * the loop run until the background fetch is done, and then checks the answers, the requests made
 * and what was saved. An ask only starts a fetch, so a row that expects fetched data has to settle
 * between the first ask and the check.
 */
#include "app/services/participant_avatar_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/services/profile_documents_test_support.h"
#include "platform/async/event_loop.h"

namespace qm::app {
namespace {

using testing::FakeDocumentStore;
using testing::profileDocument;
using testing::profilePeer;

// Two distinct peers: kFriend has a contact in the rows that store one and is a stranger
// otherwise, while kMe serves as the own identity and as the foreign key.
const testing::ProfilePeer kFriend = profilePeer(0x31);
const testing::ProfilePeer kMe = profilePeer(0x32);

class ParticipantAvatarServiceTest : public testing::ProfileRig {
 protected:
  void settle() { rig.loop().runUntilIdle(); }
  // Moves the loop's clock, which the fetch interval is measured on, so no test really waits.
  void later(Duration d) { rig.loop().advance(d); }

  Contact friendContact() {
    Contact c;
    c.name = "friend";
    c.peerId = kFriend.id;
    c.profilePicturePath = "../../outside/picture.png";
    return c;
  }
  void storeFriend(const Contact& c) { run(contacts->saveContact(c)); }
  std::optional<Contact> storedFriend() { return run(contacts->getContactByPeerId(kFriend.id)); }
  // Counts by path, which leaves avatar and banner requests together for imageGets.
  int profileGets() const {
    int n = 0;
    for (const auto& g : store->gets) n += g.path == "profile" ? 1 : 0;
    return n;
  }
  int imageGets() const { return static_cast<int>(store->gets.size()) - profileGets(); }
};

TEST_F(ParticipantAvatarServiceTest, BackgroundFetchesFollowTheCacheAndTheThrottle) {
  const crypto::Bytes oldImage{1, 1, 1};
  const crypto::Bytes newImage{2, 2, 2, 2};
  const std::string newHash = ProfileSyncService::computeHash(newImage);
  // The lambdas reach store and sync through the fixture, so they see the objects that the loop
  // below creates anew for each row.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void(ParticipantAvatarService&)> act;
    std::function<void(ParticipantAvatarService&)> check;
  };
  const Case cases[] = {
      {"two asks within 60 seconds make one fetch, a third after them another",
       [&] { store->publishProfile(kFriend.id, profileDocument(kFriend.key, "Friend", {}, {}, false, false), "\"p\""); },
       [&](ParticipantAvatarService& s) {
         EXPECT_EQ(s.getAvatar(kFriend.id), std::nullopt);
         settle();
         // 59 s after the end of the first fetch is still inside the 60 s interval, so the next
         // ask must add no request. Two more seconds make 61, and the ask after them goes out.
         later(Duration::seconds(59));
         EXPECT_EQ(s.getAvatar(kFriend.id), std::nullopt);
         settle();
         EXPECT_EQ(profileGets(), 1);
         later(Duration::seconds(2));
         EXPECT_EQ(s.getAvatar(kFriend.id), std::nullopt);
         settle();
       },
       [&](ParticipantAvatarService& s) {
         EXPECT_EQ(profileGets(), 2);
         // No contact is stored in this row, so the name can only come from memory.
         EXPECT_EQ(s.getDisplayName(kFriend.id), "Friend");
       }},
      {"a contact without a profile tag gets an unconditional fetch and a fresh avatar",
       [&] {
         storeFriend(friendContact());
         store->publishProfile(kFriend.id, profileDocument(kFriend.key, "Friend", newHash, {}, true, false), "\"p\"");
         store->publish(kFriend.id, "avatar", newImage, "\"a\"");
       },
       [&](ParticipantAvatarService& s) {
         s.getAvatar(kFriend.id);
         settle();
       },
       [&](ParticipantAvatarService& s) {
         ASSERT_FALSE(store->gets.empty());
         // The profile is requested before any image, so the first entry is the profile request.
         // It carries no tag, because the contact had none.
         EXPECT_EQ(store->gets.front().ifNoneMatch, std::nullopt);
         EXPECT_EQ(s.getAvatar(kFriend.id), newImage);
         const auto stored = storedFriend();
         EXPECT_EQ(stored->avatarData, newImage);
         EXPECT_EQ(stored->cachedAvatarHash, newHash);
         // The tag is saved with the contact, ready for the next conditional request.
         EXPECT_EQ(stored->profileEtag, "\"p\"");
         EXPECT_EQ(stored->displayName, "Friend");
         EXPECT_TRUE(stored->lastProfileSync.has_value());
         EXPECT_EQ(stored->profilePicturePath, "../../outside/picture.png") << "left as stored, never opened";
       }},
      {"a stored profile tag is seeded and sent; a 304 stops the refresh",
       [&] {
         Contact c = friendContact();
         c.profileEtag = "\"p\"";
         c.displayName = "Cached";
         storeFriend(c);
         store->publishProfile(kFriend.id, profileDocument(kFriend.key, "Friend", {}, {}), "\"p\"");
       },
       [&](ParticipantAvatarService& s) {
         // The contact already has a name, but the service starts with empty maps and reads the
         // contact only in the fetch.
         EXPECT_EQ(s.getDisplayName(kFriend.id), std::nullopt);
         settle();
       },
       [&](ParticipantAvatarService& s) {
         // The published tag equals the stored one, so a single request is made and "Friend" is
         // never taken over: the name stays "Cached".
         EXPECT_EQ(store->getPaths(), std::vector<std::string>{"profile"});
         EXPECT_EQ(store->gets.front().ifNoneMatch, "\"p\"");
         EXPECT_EQ(sync->cachedEtag(kFriend.id, "profile"), "\"p\"");
         EXPECT_EQ(s.getDisplayName(kFriend.id), "Cached");
       }},
      {"a profile without an avatar URL removes the held avatar",
       [&] {
         Contact c = friendContact();
         c.avatarData = oldImage;
         c.cachedAvatarHash = "old";
         storeFriend(c);
         store->publishProfile(kFriend.id, profileDocument(kFriend.key, "Friend", {}, {}, false, false), "\"p2\"");
       },
       [&](ParticipantAvatarService& s) {
         // None here only means not loaded yet. The fetch then loads the old picture from the
         // contact and drops it again when the profile shows no URL.
         EXPECT_EQ(s.getAvatar(kFriend.id), std::nullopt);
         settle();
       },
       [&](ParticipantAvatarService& s) {
         EXPECT_EQ(s.getAvatar(kFriend.id), std::nullopt);
         const auto stored = storedFriend();
         // Bytes and hash must go together, or a hash would remain for a picture that is no longer
         // stored.
         EXPECT_EQ(stored->avatarData, std::nullopt);
         EXPECT_EQ(stored->cachedAvatarHash, std::nullopt);
         EXPECT_TRUE(logs.contains("Avatar removed by " + kFriend.id));
       }},
      {"an equal avatar hash makes no image request and keeps the bytes",
       [&] {
         Contact c = friendContact();
         c.avatarData = oldImage;
         c.cachedAvatarHash = "same";
         storeFriend(c);
         // The profile has an avatar URL and the hash "same" on both sides, so the bytes already
         // held are kept. No image is published that could hide a needless request.
         store->publishProfile(kFriend.id, profileDocument(kFriend.key, "Friend", "same", {}, true, false), "\"p\"");
       },
       [&](ParticipantAvatarService& s) {
         EXPECT_EQ(s.getAvatar(kFriend.id), std::nullopt);
         settle();
       },
       [&](ParticipantAvatarService& s) {
         EXPECT_EQ(imageGets(), 0);
         EXPECT_EQ(s.getAvatar(kFriend.id), oldImage);
         EXPECT_EQ(storedFriend()->avatarData, oldImage);
         EXPECT_EQ(storedFriend()->cachedAvatarHash, "same");
       }},
      {"the own identity is answered from memory and nothing is written",
       [&] {
         UserProfile me;
         me.publicKey = kMe.id;
         me.displayName = "Me";
         me.avatarData = oldImage;
         run(profiles->saveUserProfile(me));
         store->publishProfile(kMe.id, profileDocument(kMe.key, "Me Published", newHash, {}, true, false), "\"m\"");
         store->publish(kMe.id, "avatar", newImage, "\"a\"");
       },
       [&](ParticipantAvatarService& s) {
         EXPECT_EQ(s.getAvatar(kMe.id), std::nullopt);
         settle();
       },
       [&](ParticipantAvatarService& s) {
         // The first source was the own profile with the old picture; the published one has
         // replaced it in memory.
         EXPECT_EQ(s.getAvatar(kMe.id), newImage);
         EXPECT_EQ(s.getDisplayName(kMe.id), "Me Published");
         EXPECT_TRUE(run(contacts->getAllContacts()).empty());
         // The stored own profile still has the old bytes, which shows that the refresh wrote
         // nothing back.
         EXPECT_EQ(run(profiles->getUserProfile(kMe.id))->avatarData, oldImage);
       }},
      {"after clearCacheForPeer the next ask fetches at once",
       [&] {
         storeFriend(friendContact());
         store->publishProfile(kFriend.id, profileDocument(kFriend.key, "Friend", {}, {}, false, false), "\"p\"");
       },
       [&](ParticipantAvatarService& s) {
         s.getAvatar(kFriend.id);
         settle();
         // The listener is added after the first fetch has settled, so the count holds only the
         // call that clearCacheForPeer makes itself.
         int notified = 0;
         s.addListener([&] { ++notified; });
         s.clearCacheForPeer(kFriend.id);
         EXPECT_EQ(notified, 1);
         // The clock has not been advanced since the first fetch ended. Only the erased last fetch
         // lets this ask through, which gives the second profile request.
         EXPECT_EQ(s.getDisplayName(kFriend.id), std::nullopt);
         settle();
       },
       [&](ParticipantAvatarService&) { EXPECT_EQ(profileGets(), 2); }},
      {"an oversized avatar is refused and the contact keeps its picture",
       [&] {
         Contact c = friendContact();
         c.avatarData = oldImage;
         c.cachedAvatarHash = "old";
         storeFriend(c);
         store->publishProfile(kFriend.id, profileDocument(kFriend.key, "Friend", "new", {}, true, false), "\"p\"");
         // The hashes differ, so the image is requested, but its 256001 bytes are not accepted.
         store->publish(kFriend.id, "avatar", crypto::Bytes(256001, 3), "\"a\"");
       },
       [&](ParticipantAvatarService& s) {
         s.getAvatar(kFriend.id);
         settle();
       },
       [&](ParticipantAvatarService& s) {
         EXPECT_EQ(s.getAvatar(kFriend.id), oldImage);
         EXPECT_EQ(storedFriend()->avatarData, oldImage);
         // The hash stays "old" although "new" was published, because it has to describe the bytes
         // that are stored.
         EXPECT_EQ(storedFriend()->cachedAvatarHash, "old");
       }},
      {"a profile in another peer's name changes nothing",
       [&] {
         storeFriend(friendContact());
         // The document is built with kMe's key but published under kFriend's id. It is not taken
         // as a fresh profile, so neither name nor tag may reach the contact.
         store->publishProfile(kFriend.id, profileDocument(kMe.key, "Impostor", {}, {}, false, false), "\"p\"");
       },
       [&](ParticipantAvatarService& s) {
         s.getDisplayName(kFriend.id);
         settle();
       },
       [&](ParticipantAvatarService& s) {
         EXPECT_EQ(s.getDisplayName(kFriend.id), std::nullopt);
         EXPECT_EQ(storedFriend()->displayName, std::nullopt);
         EXPECT_EQ(storedFriend()->profileEtag, std::nullopt);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store and sync service for each row, so that counted requests and remembered tags do
    // not carry over.
    store = std::make_shared<FakeDocumentStore>();
    sync = std::make_shared<ProfileSyncService>(store, profiles);
    rig.service.identityDb()->writeTxnSync([&] {
      // Qualified, because the fixture's member contacts hides the function of that name.
      qm::app::contacts(*rig.service.identityDb()).clear();
      userProfiles(*rig.service.identityDb()).clear();
    });
    c.arrange();
    // Built after arrange with empty maps and no last fetch, so the first ask of a row is never
    // held back by the row before.
    ParticipantAvatarService service(contacts, sync, profiles);
    c.act(service);
    c.check(service);
    // Work still queued runs out before the logs are cleared and the next row replaces the store.
    settle();
    logs.clear();
  }
}

}  // namespace
}  // namespace qm::app
