/*
 * Keeps the state behind adding a contact and tells its listeners after each change. One path
 * searches the directory after a short typing pause and appends further pages; choosing an entry
 * copies its peer id into the other path, which looks up the profile and its images and then saves
 * them as a contact. The long operations are coroutines that can outlive the screen, so they copy
 * what they need before waiting and check `life` before touching members again. Lookups and
 * searches also carry a number, and an answer whose number is no longer the current one changes
 * nothing.
 */
#include "app/ui/people/model/add_contact_screen.h"

#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/models/app_error.h"
#include "app/models/peer_id_short.h"
#include "app/models/console_line.h"
#include "app/models/text_trim.h"
#include "app/services/contact_service.h"
#include "app/services/profile_sync_service.h"
#include "app/ui/people/model/contact_detail_screen.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace add_contact_screen {

// A failure the lookup reports in plain words (no catalogue code).
class LookupFailure : public Error {
 public:
  explicit LookupFailure(std::string text) : text_(std::move(text)) {}
  std::string toString() const override { return text_; }

 private:
  std::string text_;
};

// The name ends up in the error's detail text. The switch has no default label, so a compiler can
// warn when a status is added; the last return covers a value outside the enumeration.
const char* statusName(app::ProfileFetchStatus status) {
  switch (status) {
    case app::ProfileFetchStatus::fresh: return "fresh";
    case app::ProfileFetchStatus::notModified: return "notModified";
    case app::ProfileFetchStatus::notFound: return "notFound";
    case app::ProfileFetchStatus::forbidden: return "forbidden";
    case app::ProfileFetchStatus::error: return "error";
  }
  return "error";
}

// The failure of a lookup that ended with `status`.
std::exception_ptr statusFailure(app::ProfileFetchStatus status) {
  // Not found is the starting value, so a status without its own line below, such as
  // `notModified`, is reported as a missing profile.
  app::ErrorCode code = app::ErrorCode::profileNotFound;
  if (status == app::ProfileFetchStatus::forbidden) code = app::ErrorCode::profileNotPublic;
  if (status == app::ProfileFetchStatus::error) code = app::ErrorCode::profileStoreUnreachable;
  return std::make_exception_ptr(app::AppError(code, {}, std::string("Profile lookup: ") + statusName(status)));
}

// The first code point of `text` in upper case (ASCII letters only change),
// or "P" for an empty text.
std::string initialOf(const std::string& text) {
  if (text.empty()) return "P";
  // UTF-8 continuation bytes have the form 10xxxxxx, and the loop takes them along with the first
  // byte. "anna" gives "A"; "élan" starts with the bytes C3 A9, so both are taken and "é" is
  // returned unchanged.
  std::size_t end = 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  std::string first = text.substr(0, end);
  if (first.size() == 1 && first[0] >= 'a' && first[0] <= 'z') first[0] = static_cast<char>(first[0] - 'a' + 'A');
  return first;
}

std::optional<std::string> imageHash(const std::optional<db::Bytes>& bytes,
                                     const std::optional<std::string>& published) {
  // Without bytes there is no hash, even if the profile published one, so a contact never records
  // the hash of an image it does not hold. With bytes the published hash wins and one is computed
  // only when it is missing.
  if (!bytes) return std::nullopt;
  if (published) return published;
  return app::ProfileSyncService::computeHash(*bytes);
}

}  // namespace add_contact_screen

AddContactScreen::AddContactScreen(Deps deps, LifeRef life) : deps_(std::move(deps)), life_(std::move(life)) {}

AddContactScreen::~AddContactScreen() { dispose(); }

// Stops only the waiting timer. Coroutines already under way end by themselves when they find
// `life` over.
void AddContactScreen::dispose() { debounce_.cancel(); }

DateTime AddContactScreen::now() const { return deps_.now ? deps_.now() : loopNow(); }

l10n::Formats AddContactScreen::formats() const { return deps_.formats(); }

void AddContactScreen::showShort(std::string text) {
  SnackMessage message;
  message.text = std::move(text);
  deps_.snacks.show(std::move(message));
}

Future<void> AddContactScreen::initializeService() {
  // Life, snack handle and error text are copied into the coroutine before the wait, because the
  // screen may be gone when it resumes.
  const LifeRef life = life_;
  if (!life.alive()) co_return;
  const SnackHandle snacks = deps_.snacks;
  const std::string lead = l10n::AppLocalizations(formats().words()).failedOpenContacts();
  std::exception_ptr failure;
  std::shared_ptr<app::ContactService> service;
  try {
    if (!deps_.openContacts) throw StateError("no identity database");
    // The callable is copied too, so it stays valid while its future is awaited, even if `deps_`
    // is destroyed meanwhile.
    auto open = deps_.openContacts;
    service = co_await open();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    app::consoleLine("Error initializing ContactService in AddContactScreen: " + qm::errorText(failure));
    if (life.alive() && deps_.showError) deps_.showError(snacks, failure, lead);
    co_return;
  }
  if (!life.alive()) co_return;
  // From here `serviceReady()` is true, which `canAdd()` depends on; hence the notification.
  contactService_ = std::move(service);
  notifyListeners();
}

void AddContactScreen::setTab(int tab) {
  // An unknown tab number is ignored, and choosing the current tab again causes no redraw.
  if (tab == tab_ || (tab != kDirectoryTab && tab != kPeerIdTab)) return;
  tab_ = tab;
  notifyListeners();
}

void AddContactScreen::setPeerIdText(std::string text) {
  if (text == peerIdText_) return;
  peerIdText_ = std::move(text);
  notifyListeners();
}

void AddContactScreen::setDisplayNameText(std::string text) {
  if (text == displayNameText_) return;
  displayNameText_ = std::move(text);
  notifyListeners();
}

// The running lookup is tested first, so it hides any other outcome; a found profile comes before
// a failure.
LookupView AddContactScreen::lookupView() const {
  if (isLookingUp_) return LookupView::lookingUp;
  if (foundProfile_) return LookupView::found;
  if (lookupFailed_) return LookupView::failed;
  return LookupView::idle;
}

// A missing name and an empty one are treated alike: both give the translated placeholder.
std::string AddContactScreen::foundName() const {
  if (foundProfile_ && foundProfile_->displayName && !foundProfile_->displayName->empty()) {
    return *foundProfile_->displayName;
  }
  return l10n::AppLocalizations(formats().words()).addContactUnknownName();
}

std::string AddContactScreen::foundInitial() const {
  return add_contact_screen::initialOf(foundProfile_ ? foundProfile_->displayName.value_or("") : "");
}

// Sets the whole outcome before the single notification, so listeners do not see a new profile
// beside old images or a spinner still turning.
void AddContactScreen::showProfile(app::UserProfile profile, std::optional<db::Bytes> avatar,
                                   std::optional<db::Bytes> banner) {
  foundProfile_ = std::move(profile);
  avatarBytes_ = std::move(avatar);
  bannerBytes_ = std::move(banner);
  isLookingUp_ = false;
  lookupFailed_ = false;
  notifyListeners();
}

Future<void> AddContactScreen::lookupProfile() {
  const LifeRef life = life_;
  const l10n::AppLocalizations texts(formats().words());
  const std::string peerId = app::trimmedText(peerIdText_);
  if (peerId.empty()) {
    showShort(texts.addContactPeerIdEmpty());
    co_return;
  }
  // A later lookup (a directory entry chosen meanwhile) replaces this one.
  const std::uint64_t number = ++lookupNumber_;
  // The old outcome is cleared before the first wait. That shows the spinner, makes `canAdd()`
  // false and keeps the previous person's images from staying beside a new peer id.
  isLookingUp_ = true;
  lookupFailed_ = false;
  lookupFailure_ = nullptr;
  foundProfile_.reset();
  avatarBytes_.reset();
  bannerBytes_.reset();
  notifyListeners();
  // Must be asked after every wait. `life` is tested first because `lookupNumber_` is a member and
  // cannot be read once the screen is gone. Example: lookup 1 is waiting when a directory entry
  // starts lookup 2; the answer to 1 finds 1 against 2 and is dropped.
  const auto current = [&] { return life.alive() && number == lookupNumber_; };
  // These shared pointers keep both services alive across the waits, whatever happens to the
  // screen.
  const std::shared_ptr<app::ProfileSyncService> sync = deps_.profileSync;
  const std::shared_ptr<app::ContactService> contacts = contactService_;
  std::exception_ptr failure;
  try {
    // An empty `p2pReady` counts as not ready. The throw lands in the catch below, so it is shown
    // like any other failed lookup.
    if (!deps_.p2pReady || !deps_.p2pReady() || !sync) {
      throw add_contact_screen::LookupFailure("P2P system not available. Please ensure you are connected.");
    }
    // Dropping the remembered tag first makes the request ask for the whole profile instead of
    // only for a change since the last fetch.
    sync->clearEtag(peerId, "profile");
    app::ProfileFetchResult result = co_await sync->fetchProfileFromBellwake(peerId);
    if (!current()) co_return;
    // Should the answer still be "not modified", the profile is taken from the stored contact. If
    // there is no such contact, the fetch is tried once more, and this second answer has to be
    // fresh to pass the check below.
    if (result.status == app::ProfileFetchStatus::notModified) {
      std::optional<app::Contact> stored;
      if (contacts) {
        stored = co_await contacts->getContactByPeerId(peerId);
        if (!current()) co_return;
      }
      if (stored) {
        app::UserProfile profile;
        profile.publicKey = stored->peerId;
        profile.displayName = stored->ownName();
        profile.bio = stored->bio;
        showProfile(std::move(profile), stored->avatarData, stored->bannerData);
        co_return;
      }
      result = co_await sync->fetchProfileFromBellwake(peerId);
      if (!current()) co_return;
    }
    // A fresh answer without a profile is turned into not found, so the error does not carry the
    // status "fresh".
    if (result.status != app::ProfileFetchStatus::fresh || !result.profile) {
      std::rethrow_exception(add_contact_screen::statusFailure(
          result.status == app::ProfileFetchStatus::fresh ? app::ProfileFetchStatus::notFound : result.status));
    }
    // The images are fetched one after the other, and an exception from either fails the whole
    // lookup, although the profile itself has arrived.
    std::optional<crypto::Bytes> avatar = co_await sync->fetchAvatarFromBellwake(peerId);
    if (!current()) co_return;
    std::optional<crypto::Bytes> banner = co_await sync->fetchBannerFromBellwake(peerId);
    if (!current()) co_return;
    // An image fetched earlier in this run comes back as "not modified",
    // without bytes; saving would then drop the copy the contact already
    // holds. While the profile still names the image, that copy is kept.
    const bool avatarHeldElsewhere = !avatar && result.profile->avatarUrl;
    const bool bannerHeldElsewhere = !banner && result.profile->bannerUrl;
    if (contacts && (avatarHeldElsewhere || bannerHeldElsewhere)) {
      const std::optional<app::Contact> stored = co_await contacts->getContactByPeerId(peerId);
      if (!current()) co_return;
      if (stored && avatarHeldElsewhere) avatar = stored->avatarData;
      if (stored && bannerHeldElsewhere) banner = stored->bannerData;
    }
    showProfile(std::move(*result.profile), std::move(avatar), std::move(banner));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // Logged before the check, so the failure of a replaced lookup still leaves a trace but does not
  // touch the newer lookup's state.
  app::consoleLine("[AddContactScreen] Profile lookup failed: " + qm::errorText(failure));
  if (!current()) co_return;
  isLookingUp_ = false;
  lookupFailed_ = true;
  lookupFailure_ = failure;
  notifyListeners();
}

// The text is made from the kept exception at each call, so it follows a change of language
// without a new lookup.
std::optional<std::string> AddContactScreen::lookupError() const {
  if (!lookupFailure_) return std::nullopt;
  const l10n::AppLocalizations texts(formats().words());
  return l10n::errorText(texts, lookupFailure_, texts.errorProfileStoreUnreachable());
}

// Builds the contact from what is on screen, saves it, and only then announces it and closes the
// page. A found profile takes precedence over the typed name, which is used only when there is
// none.
Future<void> AddContactScreen::saveContact() {
  const LifeRef life = life_;
  const l10n::AppLocalizations texts(formats().words());
  const std::string peerId = app::trimmedText(peerIdText_);
  if (peerId.empty()) {
    showShort(texts.addContactPeerIdEmpty());
    co_return;
  }
  const std::string typedName = app::trimmedText(displayNameText_);
  // After a failed lookup a typed name is required. Without any lookup an empty name passes, and
  // the contact is saved by its peer id alone.
  if (lookupFailed_ && typedName.empty()) {
    showShort(texts.addContactNameMissing());
    co_return;
  }
  app::Contact contact;
  contact.peerId = peerId;
  if (foundProfile_) {
    const std::optional<std::string>& shown = foundProfile_->displayName;
    // A profile without a name gives `name` the peer id, while `displayName` stays empty, so the
    // contact does not claim a name the person never published.
    contact.name = shown ? *shown : peerId;
    contact.displayName = shown;
    contact.bio = foundProfile_->bio;
    contact.lastProfileSync = now();
  } else {
    contact.name = typedName;
    contact.displayName = typedName;
  }
  contact.avatarData = avatarBytes_;
  contact.bannerData = bannerBytes_;
  contact.cachedAvatarHash = add_contact_screen::imageHash(
      avatarBytes_, foundProfile_ ? foundProfile_->avatarHash : std::optional<std::string>());
  contact.cachedBannerHash = add_contact_screen::imageHash(
      bannerBytes_, foundProfile_ ? foundProfile_->bannerHash : std::optional<std::string>());
  // Added by its peer id alone, the contact has no name of its own yet: the
  // toast names it as every screen will.
  const std::string name = l10n::contactShownName(formats().words(), contact);
  // Everything used after the wait is taken now. The shown name is also worked out before this
  // point because the contact is moved into the save call below.
  const SnackHandle snacks = deps_.snacks;
  const std::string lead = texts.failedSaveContact();
  const std::shared_ptr<app::ContactService> contacts = contactService_;
  std::exception_ptr failure;
  try {
    // A contact service that did not open takes the same path as a failed save: a log line and the
    // error message.
    if (!contacts) throw StateError("the contacts are not open");
    co_await contacts->saveContact(std::move(contact));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    app::consoleLine("Error saving contact: " + qm::errorText(failure));
    if (life.alive() && deps_.showError) deps_.showError(snacks, failure, lead);
    co_return;
  }
  // The contact is already stored here; a screen that has gone away only skips the tracking, the
  // toast and the closing.
  if (!life.alive()) co_return;
  if (deps_.trackContact) deps_.trackContact(peerId);
  SnackMessage added;
  added.text = texts.addContactAdded(name);
  snacks.show(std::move(added));
  // Kept last: closing may end this screen, and no member is used after it.
  if (deps_.close) deps_.close(peerId);
}

void AddContactScreen::scanQr() { showShort(l10n::AppLocalizations(formats().words()).addContactScanSoon()); }

// The text is stored at once and the search waits. Typing "a", "an", "ann" 100 ms apart cancels
// the first two timers, and one search for "ann" starts 300 ms after the last key.
void AddContactScreen::onSearchChanged(std::string text) {
  searchText_ = std::move(text);
  debounce_.cancel();
  const LifeRef life = life_;
  debounce_ = Timer::oneShot(kSearchDebounce, [this, life, query = searchText_] {
    if (!life.alive()) return;
    // Nobody waits for this future; the search catches a failed request itself and logs it.
    ignore(searchDirectory(query));
  });
}

Future<void> AddContactScreen::searchDirectory(std::string query) {
  const LifeRef life = life_;
  const std::string trimmed = app::trimmedText(query);
  // Every search and every clearing of the field replaces what came before.
  const std::uint64_t number = ++searchNumber_;
  // The number was raised before this return, so an answer still on its way cannot refill a list
  // the user has just cleared.
  if (trimmed.empty()) {
    shown_.reset();
    results_.clear();
    totalCount_ = 0;
    nextCursor_.reset();
    hasSearched_ = false;
    isSearching_ = false;
    notifyListeners();
    co_return;
  }
  isSearching_ = true;
  // Without a cursor the "Load more" row disappears and `loadMoreResults()` returns early. The old
  // entries stay visible until the new page arrives.
  nextCursor_.reset();
  notifyListeners();
  std::optional<app::p2p_service::DirectoryBrowseResult> page;
  std::exception_ptr failure;
  try {
    if (!deps_.browse) throw StateError("no directory");
    auto browse = deps_.browse;
    page = co_await browse(trimmed, std::nullopt);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) app::consoleLine("[AddContactScreen] Directory search error: " + qm::errorText(failure));
  if (!life.alive() || number != searchNumber_) co_return;
  isSearching_ = false;
  hasSearched_ = true;
  // The filtered list points into `results_`, so it is dropped before the entries are replaced.
  shown_.reset();
  if (page) {
    results_ = std::move(page->entries);
    nextCursor_ = std::move(page->nextCursor);
    totalCount_ = page->totalCount;
  } else {
    // A failed request and an answer without a page both empty the list. As `hasSearched_` is now
    // true, the view then says that nothing was found.
    results_.clear();
    totalCount_ = 0;
  }
  notifyListeners();
}

Future<void> AddContactScreen::loadMoreResults() {
  const LifeRef life = life_;
  // Also keeps a second tap from requesting the same page twice, since `isSearching_` stays true
  // until the first request ends.
  if (!nextCursor_ || isSearching_) co_return;
  // Takes the current number without raising it: a page belongs to the running search, while a new
  // search makes it outdated. An outdated page leaves `isSearching_` alone, because the newer
  // search is using it.
  const std::uint64_t number = searchNumber_;
  isSearching_ = true;
  notifyListeners();
  std::optional<app::p2p_service::DirectoryBrowseResult> page;
  try {
    if (!deps_.browse) throw StateError("no directory");
    auto browse = deps_.browse;
    page = co_await browse(app::trimmedText(searchText_), nextCursor_);
  } catch (...) {
    app::consoleLine("[AddContactScreen] Directory page error: " + qm::errorText(std::current_exception()));
  }
  // A page of an earlier query is not this list's.
  if (!life.alive() || number != searchNumber_) co_return;
  isSearching_ = false;
  // When the page fails, entries and cursor stay as they were, so the same page can be asked for
  // again.
  if (page) {
    // Appending can move the entries to new memory, which would leave the cached pointers
    // dangling.
    shown_.reset();
    results_.insert(results_.end(), std::make_move_iterator(page->entries.begin()),
                    std::make_move_iterator(page->entries.end()));
    nextCursor_ = std::move(page->nextCursor);
    totalCount_ = page->totalCount;
  }
  notifyListeners();
}

Future<void> AddContactScreen::selectDirectoryEntry(const app::p2p_service::DirectoryEntryInfo& entry) {
  // `entry` may point into `results_`, so its peer id is copied here, before any wait, and the
  // lookup reads it from `peerIdText_`.
  setPeerIdText(entry.peerId);
  setTab(kPeerIdTab);
  co_await lookupProfile();
}

// During the very first search the list is empty and `hasSearched_` is false, so the view stays at
// `notSearched`. A new search after an empty one gives `results` until its answer is in, so
// "nothing found" is not shown for a query still running.
DirectoryView AddContactScreen::directoryView() const {
  if (!hasSearched_ && results_.empty()) return DirectoryView::notSearched;
  if (hasSearched_ && results_.empty() && !isSearching_) return DirectoryView::nothingFound;
  return DirectoryView::results;
}

// The pointers lead into `results_` and hold only until it changes, so code that changes
// `results_` must also reset `shown_`. Without an `isBlocked` function all entries are shown.
std::vector<const app::p2p_service::DirectoryEntryInfo*> AddContactScreen::shownResults() const {
  if (shown_) return *shown_;
  std::vector<const app::p2p_service::DirectoryEntryInfo*> out;
  out.reserve(results_.size());
  for (const auto& entry : results_) {
    if (!deps_.isBlocked || !deps_.isBlocked(entry.peerId)) out.push_back(&entry);
  }
  shown_ = out;
  return out;
}

void AddContactScreen::blocksChanged() {
  shown_.reset();
  notifyListeners();
}

// The total comes with the directory page and does not subtract blocked people, so it can be
// higher than the number of rows.
std::string AddContactScreen::countLine() const {
  if (totalCount_ <= 0) return {};
  return l10n::AppLocalizations(formats().words()).addContactUsersFound(totalCount_);
}

// The empty label tells the view to leave the menu item out; `blockLabel()` works the same way for
// blocking.
std::string AddContactScreen::reportLabel(const app::p2p_service::DirectoryEntryInfo& entry) const {
  if (!deps_.report) return {};
  return l10n::AppLocalizations(formats().words()).reportPerson(entry.displayName);
}

std::string AddContactScreen::blockLabel(const app::p2p_service::DirectoryEntryInfo& entry) const {
  if (!deps_.toggleBlock) return {};
  return l10n::AppLocalizations(formats().words()).blockPerson(entry.displayName);
}

void AddContactScreen::reportEntry(const app::p2p_service::DirectoryEntryInfo& entry) {
  if (deps_.report) deps_.report(PersonReport{entry.peerId, entry.displayName});
}

void AddContactScreen::blockEntry(const app::p2p_service::DirectoryEntryInfo& entry) {
  if (deps_.toggleBlock) deps_.toggleBlock(entry.peerId, entry.displayName);
}

std::string AddContactScreen::entryInitial(const std::string& displayName) {
  return add_contact_screen::initialOf(displayName);
}

bool AddContactScreen::entrySubtitleIsPeerId(const app::p2p_service::DirectoryEntryInfo& entry) {
  return !entry.bio || entry.bio->empty();
}

std::string AddContactScreen::entrySubtitle(const app::p2p_service::DirectoryEntryInfo& entry) {
  // The bio can be dereferenced here because the test above is false only when a bio is present
  // and not empty.
  if (!entrySubtitleIsPeerId(entry)) return *entry.bio;
  return app::shortPeerId(entry.peerId);
}

}  // namespace qm::ui
