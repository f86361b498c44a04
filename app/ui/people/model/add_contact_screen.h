#pragma once

// `AddContactScreen`: the state of the page that adds a person to the
// active identity's contacts, from the public directory (searched by name,
// page by page) or by a typed peer id whose published profile is looked up
// and saved with the contact. When no profile is found the contact may still
// be saved under a name the user types.
//
// Searches and page requests are numbered when they start: an answer of a
// search that a later one replaced, or a page of an earlier query, is
// dropped, so the list always belongs to the text in the field.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/models/contact.h"
#include "app/models/user_profile.h"
#include "app/services/listenable_service.h"
#include "app/services/p2p_directory_records.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"

namespace qm::app {
class ContactService;
class ProfileSyncService;
}  // namespace qm::app

namespace qm::ui {

struct PersonReport;

// What the directory tab shows under its search field.
enum class DirectoryView { notSearched, nothingFound, results };

// What the peer-id tab's lookup shows.
enum class LookupView { idle, lookingUp, found, failed };

class AddContactScreen : public app::ListenableService {
 public:
  static constexpr Duration kSearchDebounce = Duration::milliseconds(300);
  static constexpr int kDirectoryTab = 0;
  static constexpr int kPeerIdTab = 1;

  struct Deps {
    // A contact service over the open identity database; fails when none is
    // open.
    std::function<Future<std::shared_ptr<app::ContactService>>()> openContacts;
    std::shared_ptr<app::ProfileSyncService> profileSync;
    // Whether the peer-to-peer side is started and knows its own peer id.
    std::function<bool()> p2pReady;
    // One page of the directory (the query, the cursor); none when the
    // directory could not be asked.
    std::function<Future<std::optional<app::p2p_service::DirectoryBrowseResult>>(std::optional<std::string> query,
                                                                                 std::optional<std::string> cursor)>
        browse;
    std::function<void(const std::string& peerId)> trackContact;
    std::function<bool(const std::string& peerId)> isBlocked;
    // Empty when the entry's menu does not offer them.
    std::function<void(const std::string& peerId, const std::string& name)> toggleBlock;
    std::function<void(PersonReport)> report;
    // Closes the page once a contact is saved, with its peer id.
    std::function<void(const std::string& peerId)> close;
    SnackHandle snacks;
    std::function<void(const SnackHandle&, const std::exception_ptr&, const std::string& lead)> showError;
    std::function<l10n::Formats()> formats;
    // The current time; the loop's clock when empty.
    std::function<DateTime()> now;
  };

  AddContactScreen(Deps deps, LifeRef life);
  ~AddContactScreen() override;

  // After the first frame: opens the contact service.
  Future<void> initializeService();

  // ---- Tabs ----
  int tab() const { return tab_; }
  void setTab(int tab);

  // ---- Peer-id tab ----
  const std::string& peerIdText() const { return peerIdText_; }
  void setPeerIdText(std::string text);
  const std::string& displayNameText() const { return displayNameText_; }
  void setDisplayNameText(std::string text);
  bool serviceReady() const { return contactService_ != nullptr; }
  bool lookingUp() const { return isLookingUp_; }
  bool lookupFailed() const { return lookupFailed_; }
  // Why the lookup failed, in the language in use now.
  std::optional<std::string> lookupError() const;
  const std::optional<app::UserProfile>& foundProfile() const { return foundProfile_; }
  const std::optional<db::Bytes>& avatarBytes() const { return avatarBytes_; }
  const std::optional<db::Bytes>& bannerBytes() const { return bannerBytes_; }
  LookupView lookupView() const;
  bool canAdd() const { return serviceReady() && !isLookingUp_; }
  // The found profile's shown name ("Unknown" without one) and its badge
  // letter.
  std::string foundName() const;
  std::string foundInitial() const;

  Future<void> lookupProfile();
  Future<void> saveContact();
  void scanQr();

  // ---- Directory tab ----
  const std::string& searchText() const { return searchText_; }
  // Every change of the search field: restarts the 300 ms wait.
  void onSearchChanged(std::string text);
  Future<void> searchDirectory(std::string query);
  Future<void> loadMoreResults();
  Future<void> selectDirectoryEntry(const app::p2p_service::DirectoryEntryInfo& entry);
  bool searching() const { return isSearching_; }
  bool hasSearched() const { return hasSearched_; }
  const std::vector<app::p2p_service::DirectoryEntryInfo>& results() const { return results_; }
  const std::optional<std::string>& nextCursor() const { return nextCursor_; }
  std::int64_t totalCount() const { return totalCount_; }
  DirectoryView directoryView() const;
  // The received entries without the blocked people, asked at each redraw
  // (valid until the results change).
  std::vector<const app::p2p_service::DirectoryEntryInfo*> shownResults() const;
  // The block list changed: the list is filtered again and redrawn.
  void blocksChanged();
  // "N users found"; empty while the count is 0.
  std::string countLine() const;
  // Whether the "Load more" row is there.
  bool hasMoreRow() const { return nextCursor_.has_value(); }
  // The entry menu, for the views: empty labels for entries not offered.
  std::string reportLabel(const app::p2p_service::DirectoryEntryInfo& entry) const;
  std::string blockLabel(const app::p2p_service::DirectoryEntryInfo& entry) const;
  void reportEntry(const app::p2p_service::DirectoryEntryInfo& entry);
  void blockEntry(const app::p2p_service::DirectoryEntryInfo& entry);

  // The badge letter of a directory entry, and its subtitle (the bio, else
  // the peer id cut after 20 characters with "...").
  static std::string entryInitial(const std::string& displayName);
  static std::string entrySubtitle(const app::p2p_service::DirectoryEntryInfo& entry);
  // Whether the subtitle is the peer id (shown in a monospace font).
  static bool entrySubtitleIsPeerId(const app::p2p_service::DirectoryEntryInfo& entry);

  // Ends the pending search wait.
  void dispose();

 private:
  DateTime now() const;
  l10n::Formats formats() const;
  void showProfile(app::UserProfile profile, std::optional<db::Bytes> avatar, std::optional<db::Bytes> banner);
  void showShort(std::string text);

  Deps deps_;
  LifeRef life_;
  int tab_ = kDirectoryTab;
  std::shared_ptr<app::ContactService> contactService_;
  std::string peerIdText_;
  std::string displayNameText_;
  bool isLookingUp_ = false;
  bool lookupFailed_ = false;
  // The lookup's failure, kept to be named in the language of the moment
  // it is shown.
  std::exception_ptr lookupFailure_;
  std::optional<app::UserProfile> foundProfile_;
  std::optional<db::Bytes> avatarBytes_;
  std::optional<db::Bytes> bannerBytes_;
  std::uint64_t lookupNumber_ = 0;

  std::string searchText_;
  Timer debounce_;
  std::vector<app::p2p_service::DirectoryEntryInfo> results_;
  std::optional<std::string> nextCursor_;
  std::int64_t totalCount_ = 0;
  bool isSearching_ = false;
  bool hasSearched_ = false;
  // The number of the search whose answers the list shows; a page request
  // carries the number it was made under.
  std::uint64_t searchNumber_ = 0;
  // The filtered list, made again only when the results or the block list
  // changed (a redraw for the spinner alone reuses it).
  mutable std::optional<std::vector<const app::p2p_service::DirectoryEntryInfo*>> shown_;
};

}  // namespace qm::ui
