/*
 * Drives AddContactScreen through callbacks that record what it asks for, and checks the directory
 * search, the peer id lookup, saving, and choosing a directory entry. deps() ties the screen to
 * fixture fields, so a test sets a field, acts on the screen, then reads other fields or the snack
 * queue. A directory request stays pending until the test completes it, which lets the search test
 * choose the order of the answers and move the debounce clock with advance(). The lookup and save
 * tests are tables whose cases share one peer and one contact store, so a contact saved by one
 * case is still there for the next.
 */
#include "app/ui/people/model/add_contact_screen.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/models/console_line.h"
#include "app/services/profile_documents_test_support.h"
#include "app/ui/people/model/contact_detail_screen.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace add_contact_screen_test {

using app::Contact;
using app::p2p_service::DirectoryBrowseResult;
using app::p2p_service::DirectoryEntryInfo;

inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }
inline crypto::Bytes bytesOf(const std::string& text) { return crypto::Bytes(text.begin(), text.end()); }

// The total is passed apart from the count, as one page may hold 20 of 45 matches. The prefix
// becomes each display name and starts each peer id, so an assertion can tell which answer an
// entry came from: pageOf("bob", 1, ...) yields "bob-peer-0", named "bob".
inline DirectoryBrowseResult pageOf(const std::string& prefix, int count, std::optional<std::string> next,
                                    std::int64_t total) {
  DirectoryBrowseResult page;
  for (int i = 0; i < count; ++i) page.entries.push_back({prefix + "-peer-" + std::to_string(i), prefix, std::nullopt});
  page.nextCursor = std::move(next);
  page.totalCount = total;
  return page;
}

// The real databases, contact service and profile sync over the fake relay
// document store; the directory answers through completers the test holds.
class AddContactTest : public app::testing::ProfileRig {
 protected:
  AddContactTest() { now = DateTime::parse("2026-03-01T12:00:00Z"); }

  // One recorded directory request. The completer is shared with the pending future's maker, so
  // the test can answer long after the browse callback has returned, in whatever order it likes.
  struct Browse {
    std::optional<std::string> query;
    std::optional<std::string> cursor;
    std::shared_ptr<Completer<std::optional<DirectoryBrowseResult>>> answer;
  };

  // The callbacks capture the fixture and read its fields when called, not when deps() runs, so a
  // field changed later still takes effect on the next call.
  AddContactScreen::Deps deps() {
    AddContactScreen::Deps d;
    d.openContacts = [this]() -> Future<std::shared_ptr<app::ContactService>> {
      // An exception inside the future, rather than a throw from the callback, so the screen meets
      // the failure where it awaits the service.
      if (!dbOpen) return makeFailedFuture<std::shared_ptr<app::ContactService>>(
                         std::make_exception_ptr(StateError("no identity database")));
      return makeReadyFuture(contacts);
    };
    d.profileSync = sync;
    d.p2pReady = [this] { return p2pReady; };
    d.browse = [this](std::optional<std::string> query, std::optional<std::string> cursor) {
      auto answer = std::make_shared<Completer<std::optional<DirectoryBrowseResult>>>();
      // Requests are kept in call order, so browses[n] is the request made after n earlier ones.
      // Tests rely on these indexes.
      browses.push_back({query, cursor, answer});
      return answer->future();
    };
    d.trackContact = [this](const std::string& peerId) { tracked.push_back(peerId); };
    d.isBlocked = [this](const std::string& peerId) { return blockedPeers.count(peerId) != 0; };
    d.toggleBlock = [this](const std::string& peerId, const std::string&) { blockedPeers[peerId] = true; };
    d.close = [this](const std::string& peerId) { closedWith = peerId; };
    d.snacks = queue->handle();
    // Errors are recorded by their lead text alone and never enter the snack queue, so
    // shortMessages() does not return them.
    d.showError = [this](const SnackHandle&, const std::exception_ptr&, const std::string& lead) {
      errorSnacks.push_back(lead);
    };
    d.formats = [] { return english(); };
    d.now = [this] { return now; };
    return d;
  }

  // Waits for initializeService() to finish, so the contact service is already opened or refused
  // when the test gets the screen. Set dbOpen before calling this.
  std::unique_ptr<AddContactScreen> opened() {
    auto screen = std::make_unique<AddContactScreen>(deps(), life.ref());
    run(screen->initializeService());
    return screen;
  }

  // Empties the queue as it reads, so a second call returns only what was shown since. The loop
  // runs after each dismissal to let the next message become current; the guard ends the walk
  // after 100 messages should the queue never run dry.
  std::vector<std::string> shortMessages() {
    std::vector<std::string> out;
    for (int guard = 0; queue->current() && guard < 100; ++guard) {
      out.push_back(queue->current()->text);
      queue->dismiss();
      rig.loop().runUntilIdle();
    }
    return out;
  }

  // A missing display name still publishes a profile, together with both images. That is how a
  // test gets a peer that is found but has no name.
  void publish(std::optional<std::string> displayName) {
    store->publishProfile(peer.id,
                          app::testing::profileDocument(peer.key, std::move(displayName), std::nullopt, std::nullopt),
                          "\"p1\"");
    store->publish(peer.id, "avatar", bytesOf("AVATAR"), "\"a1\"");
    store->publish(peer.id, "banner", bytesOf("BANNER"), "\"b1\"");
  }

  void advance(Duration d) { rig.loop().advance(d); }

  app::testing::ProfilePeer peer = app::testing::profilePeer(5);
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  // Owned by the fixture, so it outlives the screens, which are locals of the test bodies.
  Lifetime life;
  app::ConsoleCapture console;
  // Fixed by the constructor and handed to the screen as its clock, so a stored sync time can be
  // compared exactly.
  DateTime now;
  bool dbOpen = true;
  bool p2pReady = true;
  std::vector<Browse> browses;
  std::map<std::string, bool> blockedPeers;
  std::vector<std::string> tracked, errorSnacks;
  std::optional<std::string> closedWith;
};

// One screen goes through the whole sequence, and the browses indexes run on from step to step, so
// adding or removing a search shifts the later ones.
TEST_F(AddContactTest, SearchDebounceSequencingAndPages) {
  auto screen = opened();
  EXPECT_EQ(screen->directoryView(), DirectoryView::notSearched);

  // "a" then "al" within 300 ms: one search, for "al".
  screen->onSearchChanged("a");
  advance(Duration::milliseconds(200));
  screen->onSearchChanged("al");
  // "al" was typed at 200 ms, so its wait ends at 500 ms. The clock now stands at 499 ms, well
  // past the 300 ms at which "a" alone would have been sent, which shows that the second keystroke
  // restarted the wait.
  advance(Duration::milliseconds(299));
  EXPECT_TRUE(browses.empty());
  advance(Duration::milliseconds(1));
  ASSERT_EQ(browses.size(), 1u);
  EXPECT_EQ(browses[0].query, "al");
  EXPECT_FALSE(browses[0].cursor);

  // A newer search answered first; the older answer arriving later is dropped.
  screen->onSearchChanged("alic");
  advance(AddContactScreen::kSearchDebounce);
  ASSERT_EQ(browses.size(), 2u);
  browses[1].answer->complete(pageOf("alic", 20, std::string("c2"), 45));
  rig.loop().runUntilIdle();
  // Were this late answer accepted, the list would hold 3 entries named "al" instead of 20 named
  // "alic".
  browses[0].answer->complete(pageOf("al", 3, std::nullopt, 3));
  rig.loop().runUntilIdle();
  ASSERT_EQ(screen->results().size(), 20u);
  EXPECT_EQ(screen->results()[0].displayName, "alic");
  // The count comes from the total the directory reports, 45, not from the 20 entries loaded so
  // far.
  EXPECT_EQ(screen->countLine(), "45 users found");
  EXPECT_TRUE(screen->hasMoreRow());

  // "Load more" appends; a failed page keeps the list and offers the row again.
  ignore(screen->loadMoreResults());
  // The request is recorded as soon as the call is made, before the loop runs again.
  ASSERT_EQ(browses.size(), 3u);
  EXPECT_EQ(browses[2].cursor, "c2");
  EXPECT_EQ(browses[2].query, "alic");
  browses[2].answer->complete(pageOf("alic2", 20, std::string("c3"), 45));
  rig.loop().runUntilIdle();
  EXPECT_EQ(screen->results().size(), 40u);
  ignore(screen->loadMoreResults());
  // An answer without a page stands for a failed request here. The cursor has to survive it, or
  // the row for loading more would vanish.
  browses[3].answer->complete(std::nullopt);
  rig.loop().runUntilIdle();
  EXPECT_EQ(screen->results().size(), 40u);
  EXPECT_TRUE(screen->hasMoreRow());
  EXPECT_FALSE(screen->searching());

  // A page of an earlier query is dropped once a new search started.
  ignore(screen->loadMoreResults());
  ASSERT_EQ(browses.size(), 5u);
  screen->onSearchChanged("bob");
  advance(AddContactScreen::kSearchDebounce);
  // Accepting this page would have grown the list from 40 to 60 entries. The 40 stay visible while
  // the search for "bob" is still pending.
  browses[4].answer->complete(pageOf("alic3", 20, std::nullopt, 45));
  rig.loop().runUntilIdle();
  EXPECT_EQ(screen->results().size(), 40u);
  browses[5].answer->complete(pageOf("bob", 1, std::nullopt, 1));
  rig.loop().runUntilIdle();
  ASSERT_EQ(screen->results().size(), 1u);
  EXPECT_EQ(screen->countLine(), "1 user found");

  // Blocked entries are left out; the count line stays.
  blockedPeers["bob-peer-0"] = true;
  screen->shownResults();  // the cached list until the block list reports
  screen->blocksChanged();
  EXPECT_TRUE(screen->shownResults().empty());
  EXPECT_EQ(screen->countLine(), "1 user found");
  EXPECT_EQ(screen->directoryView(), DirectoryView::results);

  // Clearing the field gives the first empty state, not "No users found".
  screen->onSearchChanged("  ");
  // A field holding only spaces counts as cleared. No request goes out, so the number of browses
  // stays at 6.
  advance(AddContactScreen::kSearchDebounce);
  EXPECT_EQ(screen->directoryView(), DirectoryView::notSearched);
  EXPECT_EQ(browses.size(), 6u);

  // A failed search shows "No users found".
  screen->onSearchChanged("zed");
  advance(AddContactScreen::kSearchDebounce);
  browses[6].answer->completeError(std::make_exception_ptr(StateError("down")));
  rig.loop().runUntilIdle();
  EXPECT_EQ(screen->directoryView(), DirectoryView::nothingFound);
}

// Each case sets up the store, looks up the same peer on a new screen, and compares the view with
// either the shown name or the error sentence.
TEST_F(AddContactTest, LookupStatuses) {
  struct Case {
    const char* name;
    bool publishProfile;
    // Left empty, the document keeps the answer it was published with.
    std::optional<std::int64_t> status;  // the profile document's scripted status
    bool stored;                         // the peer is already a contact
    bool seedTag;                        // the document answers 304
    bool p2p;
    LookupView view;
    std::string shownName;
    std::string error;
  };
  const std::string notPublic =
      "This peer's profile isn't public yet. It becomes visible once they open an up-to-date Quillmoor.";
  const std::string notFound = "Profile not found for this Peer ID.";
  const std::string unreachable = "Could not reach the profile store. Check your connection and try again.";
  const Case cases[] = {
      {"fresh", true, std::nullopt, false, false, true, LookupView::found, "Ada", ""},
      {"not modified, not stored", true, 304, false, false, true, LookupView::failed, "", notFound},
      {"forbidden", true, 403, false, false, true, LookupView::failed, "", notPublic},
      {"error", true, 500, false, false, true, LookupView::failed, "", unreachable},
      {"not found", false, std::nullopt, false, false, true, LookupView::failed, "", notFound},
      {"p2p down", true, std::nullopt, false, false, false, LookupView::failed, "", unreachable},
      // Last: the contact it stores stays for the cases after it.
      {"not modified, stored", true, 304, true, false, true, LookupView::found, "Stored Ada", ""},
  };
  for (const Case& c : cases) {
    // Documents are dropped between cases so that a scripted status does not leak into the next
    // one. Saved contacts are not dropped, which is why the order of the cases matters.
    store->documents.clear();
    if (c.publishProfile) publish("Ada");
    if (c.status) store->documents[{peer.id, "profile"}].status = c.status;
    if (c.stored) {
      Contact stored;
      stored.peerId = peer.id;
      // Name and avatar differ from the published "Ada" and "AVATAR", so the assertions show that
      // a 304 was answered from the stored contact.
      stored.name = "Stored Ada";
      stored.bio = "stored bio";
      stored.avatarData = bytesOf("STORED");
      run(contacts->saveContact(stored));
    }
    // Set before the screen is created, so opening and lookup both see the same state.
    p2pReady = c.p2p;
    auto screen = opened();
    // The padding checks that spaces around a pasted peer id are ignored.
    screen->setPeerIdText("  " + peer.id + " ");
    run(screen->lookupProfile());
    EXPECT_EQ(screen->lookupView(), c.view) << c.name;
    if (c.view == LookupView::found) {
      EXPECT_EQ(screen->foundName(), c.shownName) << c.name;
    } else {
      EXPECT_EQ(screen->lookupError().value_or(""), c.error) << c.name;
    }
    if (c.stored) {
      EXPECT_EQ(screen->avatarBytes(), bytesOf("STORED")) << c.name;
    }
  }
}

// The cases save the same peer one after another, so from the second case on a save meets an
// existing contact and must update it instead of adding a row.
TEST_F(AddContactTest, Saves) {
  struct Case {
    const char* name;
    bool lookup;              // look up before adding
    bool profileFound;        // the lookup finds a profile
    std::optional<std::string> publishedName;
    std::string typedName;
    std::string message;      // the short message shown
    std::string storedName;
    std::optional<std::string> storedDisplayName;
  };
  // A peer without a name is announced by an ellipsis and the last six characters of its id.
  const std::string peerAdded = "peer \u2026" + peer.id.substr(peer.id.size() - 6) + " added successfully!";
  const Case cases[] = {
      // Offline, by its peer id alone: it has no name of its own, and is
      // named by its peer id's short form.
      {"before any lookup", false, false, std::nullopt, "", peerAdded, "", ""},
      {"failed lookup, no name", true, false, std::nullopt, "", "Please enter a display name for this contact", "", ""},
      {"failed lookup, typed name", true, false, std::nullopt, " Bea ", "Bea added successfully!", "Bea", "Bea"},
      {"profile without a name", true, true, std::nullopt, "", peerAdded, "", std::nullopt},
      {"profile with a name", true, true, std::string("Ada"), "", "Ada added successfully!", "Ada", "Ada"},
  };
  for (const Case& c : cases) {
    store->documents.clear();
    if (c.profileFound) publish(c.publishedName);
    tracked.clear();
    // Cleared for each case, or the peer id left by an earlier save would make a refused save look
    // as if it had closed the screen.
    closedWith.reset();
    auto screen = opened();
    screen->setPeerIdText(peer.id);
    if (c.lookup) run(screen->lookupProfile());
    screen->setDisplayNameText(c.typedName);
    (void)shortMessages();
    // Messages from the lookup were drained just above, so what is read next was shown by the
    // save.
    run(screen->saveContact());
    const auto messages = shortMessages();
    // A refusal is recognised by its sentence starting with "Please". Such a case may only check
    // that the screen stayed open: the contact from the first case is still stored.
    const bool refused = c.message.rfind("Please", 0) == 0;
    if (!c.message.empty()) {
      ASSERT_FALSE(messages.empty()) << c.name;
      EXPECT_EQ(messages.back(), c.message) << c.name;
    }
    const auto saved = run(contacts->getContactByPeerId(peer.id));
    if (refused) {
      EXPECT_FALSE(closedWith) << c.name;
      continue;
    }
    ASSERT_TRUE(saved) << c.name;
    // A profile that was found without a name is stored under the full peer id, although the
    // message uses the short form. The other cases take the name from the table.
    const std::string expectedName = c.profileFound && !c.publishedName ? peer.id : c.storedName;
    EXPECT_EQ(saved->name, expectedName) << c.name;
    EXPECT_EQ(saved->displayName, c.storedDisplayName) << c.name;
    EXPECT_EQ(closedWith, peer.id) << c.name;
    EXPECT_EQ(tracked, std::vector<std::string>{peer.id}) << c.name;
    if (c.profileFound) {
      EXPECT_EQ(saved->avatarData, bytesOf("AVATAR")) << c.name;
      // The expected hash is computed from the published bytes, so it ties the stored hash to the
      // stored image.
      EXPECT_EQ(saved->cachedAvatarHash, app::ProfileSyncService::computeHash(bytesOf("AVATAR"))) << c.name;
      EXPECT_EQ(saved->lastProfileSync, now) << c.name;
    }
    // The peer was a contact from the earlier case: one row per peer id.
    EXPECT_EQ(run(contacts->getAllContacts()).size(), 1u) << c.name;
  }
}

// With no contact service the screen still opens, reports the problem once, and a save ends
// without closing it.
TEST_F(AddContactTest, ClosedIdentityDatabase) {
  dbOpen = false;
  auto screen = opened();
  EXPECT_FALSE(screen->canAdd());
  EXPECT_EQ(errorSnacks, std::vector<std::string>{"Contacts could not be opened."});
  screen->setPeerIdText("peer");
  run(screen->saveContact());
  EXPECT_FALSE(closedWith);
}

TEST_F(AddContactTest, EntriesAndChoosing) {
  // An empty name falls back to "P"; otherwise the first letter is upper-cased.
  EXPECT_EQ(AddContactScreen::entryInitial(""), "P");
  EXPECT_EQ(AddContactScreen::entryInitial("ada"), "A");
  DirectoryEntryInfo entry{peer.id, "Ada", std::nullopt};
  // Without a bio the subtitle is the id's first ten characters, an ellipsis and its last six. A
  // bio replaces it.
  EXPECT_EQ(AddContactScreen::entrySubtitle(entry), peer.id.substr(0, 10) + "…" + peer.id.substr(peer.id.size() - 6));
  entry.bio = "hello";
  EXPECT_EQ(AddContactScreen::entrySubtitle(entry), "hello");

  publish("Ada");
  auto screen = opened();
  EXPECT_EQ(screen->blockLabel(entry), "Block Ada");
  // deps() supplies nothing for reporting, and the label is then empty.
  EXPECT_EQ(screen->reportLabel(entry), "");
  // Choosing an entry switches the tab, fills in the peer id and runs the lookup, so the profile
  // has to be published beforehand.
  run(screen->selectDirectoryEntry(entry));
  EXPECT_EQ(screen->tab(), AddContactScreen::kPeerIdTab);
  EXPECT_EQ(screen->peerIdText(), peer.id);
  EXPECT_EQ(screen->lookupView(), LookupView::found);
  screen->blockEntry(entry);
  EXPECT_TRUE(blockedPeers.count(peer.id));
  (void)shortMessages();
  screen->scanQr();
  EXPECT_EQ(shortMessages(), std::vector<std::string>{"QR code scanning coming soon"});
}

}  // namespace add_contact_screen_test
}  // namespace qm::ui
