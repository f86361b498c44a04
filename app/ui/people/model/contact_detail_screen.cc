/*
 * Holds the state behind one contact's detail view: it checks the connection, refreshes the
 * profile, fetches keys, deletes the contact, and turns the results into display texts. open()
 * starts the first loads together; each stores its result in members, calls notifyListeners(), and
 * the const getters then derive texts from those members. Work outside the screen goes through
 * callbacks in deps_, many of which may be absent. The coroutines copy life_ and what they need
 * before waiting, and touch members afterwards only once life.alive() has confirmed that the
 * screen still exists. Contact writes go through storage_, which stays empty until
 * initializeStorage() succeeds.
 */
#include "app/ui/people/model/contact_detail_screen.h"

#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/models/console_line.h"
#include "app/models/contacts_storage.h"
#include "app/models/worker_answer.h"
#include "app/services/peer_sessions/peer_session_exception.h"
#include "app/services/profile_sync_service.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace contact_detail_screen {

// A ping that did not get through, with the text its answer gave.
class PingFailure : public Error {
 public:
  // Thrown directly when stream pings are unavailable, and named as the error type for ping
  // answers that are not accepted, so both kinds of failure reach the same catch block.
  explicit PingFailure(std::string text) : text_(std::move(text)) {}
  std::string toString() const override { return text_; }

 private:
  std::string text_;
};

SnackMessage toned(std::string text, SnackTone tone) {
  SnackMessage message;
  message.text = std::move(text);
  message.tone = tone;
  return message;
}

}  // namespace contact_detail_screen


std::string hexOf(crypto::ByteView bytes) { return crypto::toHex(bytes); }

ContactDetailScreen::ContactDetailScreen(app::Contact contact, Deps deps, LifeRef life)
    : contact_(std::move(contact)), deps_(std::move(deps)), life_(std::move(life)) {}

// The injected clock wins; without one the event loop's time is used. Refresh checks, sync stamps
// and the "fetched ago" text share this source, so they agree with each other.
DateTime ContactDetailScreen::now() const { return deps_.now ? deps_.now() : loopNow(); }

// Asked for anew on each call, so texts follow the current language. Unlike many other callbacks
// this one is called without a check, so it must be set.
l10n::Formats ContactDetailScreen::formats() const { return deps_.formats(); }

// The awaits only gather the four results. Each load handles its own failures, so one that fails
// does not keep the others from finishing.
Future<void> ContactDetailScreen::open() {
  // Started together; none waits for another.
  Future<void> storage = initializeStorage();
  Future<void> check = connectionCheck();
  Future<void> profile = loadContactProfile(false);
  Future<void> key = loadPaymentKey();
  co_await storage;
  co_await check;
  co_await profile;
  co_await key;
}

Future<void> ContactDetailScreen::initializeStorage() {
  // The copy lives in the coroutine's frame and can still be asked after the await, when reading
  // life_ itself would touch a screen that may be gone.
  const LifeRef life = life_;
  // Copied for the same reason: the function object has to outlast the wait even if deps_ does
  // not.
  auto open = deps_.contactStore;
  std::shared_ptr<app::ContactsStorage> store;
  try {
    // A missing callback is turned into an exception so that it ends in the same log line as a
    // failed open. storage_ then stays empty, which the profile load tolerates and deleteContact()
    // reports.
    if (!open) throw StateError("no contact store");
    store = co_await open();
  } catch (...) {
    app::consoleLine("Error initializing contacts storage: " + qm::errorText(std::current_exception()));
    co_return;
  }
  if (!life.alive()) co_return;
  storage_ = std::move(store);
}

// Each way out that still has a live screen clears checking_ and sets reachable_, linkCheck_ and
// latencyMs_ together before notifying, so listeners do not see a mix of old and new results.
Future<void> ContactDetailScreen::connectionCheck() {
  const LifeRef life = life_;
  if (!life.alive()) co_return;
  checking_ = true;
  notifyListeners();
  const std::string peerId = contact_.peerId;
  // Settled before a ping is tried, so that an unstarted P2P layer reads as unavailable and not as
  // a failed check.
  if (!deps_.p2pStarted || !deps_.p2pStarted()) {
    reachable_ = false;
    linkCheck_ = LinkCheck::p2pUnavailable;
    latencyMs_ = 0;
    checking_ = false;
    notifyListeners();
    co_return;
  }
  std::exception_ptr failure;
  PeerPingAnswer answer;
  try {
    app::consoleLine("Initiating ping to peer: " + peerId + " via P2P isolate");
    auto ping = deps_.pingPeer;
    answer = co_await ping(peerId);
    // An answer that arrives may still say that the ping failed. Passing it through here moves
    // that case into the catch below, with a fallback text for an answer that gives no reason.
    app::accepted<contact_detail_screen::PingFailure>(
        answer, {.unnamed = "Ping failed for unknown reason", .emptyIsUnnamed = false});
  } catch (...) {
    failure = std::current_exception();
  }
  // Failure is only remembered in the catch, so this one check covers both outcomes before members
  // are written.
  if (!life.alive()) co_return;
  if (failure) {
    // The reason stays in the log; the pill only says "Error".
    app::consoleLine("Connection check error: " + qm::errorText(failure));
    reachable_ = false;
    linkCheck_ = LinkCheck::failed;
    latencyMs_ = 0;
    checking_ = false;
    notifyListeners();
    co_return;
  }
  reachable_ = true;
  linkCheck_ = LinkCheck::online;
  // An answer without a latency still counts as online and is shown as 0 ms.
  latencyMs_ = answer.latencyMs.value_or(0);
  checking_ = false;
  notifyListeners();
  app::consoleLine("✅ Ping successful to " + peerId + "! Latency: " + std::to_string(latencyMs_) + " ms");
  if (!answer.addresses.empty()) {
    std::string joined;
    // The separator is added only once something has been joined: "a" and "b" become "a, b", and a
    // single address stays as it is.
    for (const std::string& a : answer.addresses) joined += (joined.empty() ? "" : ", ") + a;
    app::consoleLine("   Peer addresses: " + joined);
  }
}

// Fetches only when a refresh is due, P2P is started and knows its own peer id, and a sync service
// exists. Otherwise the stored contact stays on view. force is passed to the due check alone and
// does not lift the other conditions.
Future<void> ContactDetailScreen::loadContactProfile(bool force) {
  const LifeRef life = life_;
  // A snapshot taken before the waits. The tag and image hashes sent to the service all come from
  // this one record, even if contact_ is replaced in the meantime.
  const app::Contact shown = contact_;
  const bool due = shown.profileRefreshDue(now(), force);
  // Lets listeners show the stored name or bio at once, before a network answer.
  if (shown.displayName || shown.bio) notifyListeners();
  const bool p2pReady = deps_.p2pStarted && deps_.p2pStarted() && deps_.p2pKnowsOwnPeerId &&
                        deps_.p2pKnowsOwnPeerId();
  const std::shared_ptr<app::ProfileSyncService> sync = deps_.profileSync;
  if (!due || !p2pReady || !sync) co_return;
  const std::string peerId = shown.peerId;
  try {
    // The service is told the stored tag before the fetch, so an unchanged profile can be answered
    // with "not modified" instead of a full document.
    if (shown.profileEtag) sync->seedEtag(peerId, *shown.profileEtag);
    const app::ProfileFetchResult result = co_await sync->fetchProfileFromBellwake(peerId, shown.profileEtag);
    if (!life.alive()) co_return;
    if (result.status == app::ProfileFetchStatus::notModified) {
      std::optional<db::Bytes> avatar;
      std::optional<db::Bytes> banner;
      // An unchanged profile does not mean that the images are held locally. A missing one is
      // fetched here, and its tag is cleared first so that the request is not answered as
      // unchanged while there are no bytes to show.
      if (!shown.avatarData) {
        sync->clearEtag(peerId, "avatar");
        avatar = co_await sync->fetchAvatarFromBellwake(peerId);
        if (!life.alive()) co_return;
      }
      if (!shown.bannerData) {
        sync->clearEtag(peerId, "banner");
        banner = co_await sync->fetchBannerFromBellwake(peerId);
        if (!life.alive()) co_return;
      }
      // The shown record itself: a profile answered meanwhile stays.
      contact_ = contact_.withUnchangedProfile(avatar, banner, now());
      const bool fetched = avatar.has_value() || banner.has_value();
      const std::shared_ptr<app::ContactsStorage> store = storage_;
      // Without an open store the result still reaches the screen; it is just not saved. The save
      // also happens when no image was fetched, because the record was updated with the current
      // time.
      if (store) {
        co_await store->addContact(contact_);
        if (!life.alive()) co_return;
      }
      // Listeners hear of this path only if an image arrived.
      if (fetched) notifyListeners();
      app::consoleLine("[ContactDetailScreen] Profile not modified (304) for " + peerId +
                       (fetched ? " (fetched missing blobs)" : ""));
      co_return;
    }
    // Other statuses, or a fresh answer without a profile, leave the contact as it was.
    if (result.status != app::ProfileFetchStatus::fresh || !result.profile) co_return;
    const app::UserProfile& profile = *result.profile;
    // Records whether the profile names an image address, and the hash it announces. The bytes
    // stay empty until a fetch returns some, so "no image named" and "image named but not fetched"
    // remain distinct.
    app::Contact::FreshImage avatar{profile.avatarUrl.has_value(), profile.avatarHash, std::nullopt};
    app::Contact::FreshImage banner{profile.bannerUrl.has_value(), profile.bannerHash, std::nullopt};
    if (avatar.addressNamed) {
      // Held and announced hashes are both passed, so the service can skip a download when they
      // match.
      avatar.fetched = co_await sync->fetchAvatarIfChanged(peerId, shown.heldAvatarHash(), profile.avatarHash);
      if (!life.alive()) co_return;
    }
    if (banner.addressNamed) {
      banner.fetched = co_await sync->fetchBannerIfChanged(peerId, shown.heldBannerHash(), profile.bannerHash);
      if (!life.alive()) co_return;
    }
    app::Contact fresh = shown.withFreshProfile(profile.displayName, profile.bio, avatar, banner, result.etag, now());
    const std::shared_ptr<app::ContactsStorage> store = storage_;
    // Saved before it is shown: if the store throws, the catch below runs and contact_ keeps its
    // previous value.
    if (store) {
      co_await store->addContact(fresh);
      if (!life.alive()) co_return;
    }
    contact_ = std::move(fresh);
    notifyListeners();
    app::consoleLine("[ContactDetailScreen] Profile updated from Bellwake for " + peerId);
  } catch (...) {
    // A failed refresh is only logged, and the contact already on view stays.
    app::consoleLine("[ContactDetailScreen] Failed to load profile from Bellwake: " +
                     qm::errorText(std::current_exception()));
  }
}

// brc100KeyLoaded_ becomes true even when the callback is missing or throws. It means that the
// lookup has ended, not that a key exists; paymentKeyPendingText() depends on that to stop saying
// that it is still looking.
Future<void> ContactDetailScreen::loadPaymentKey() {
  const LifeRef life = life_;
  auto fetch = deps_.fetchPaymentKey;
  std::optional<std::string> key;
  if (fetch) {
    try {
      key = co_await fetch(contact_.peerId);
    } catch (...) {
      // Only logged: the line then reads "Not published".
      app::consoleLine("[ContactDetailScreen] Payment key lookup failed: " + qm::errorText(std::current_exception()));
    }
  }
  if (!life.alive()) co_return;
  brc100Key_ = std::move(key);
  brc100KeyLoaded_ = true;
  notifyListeners();
}

// The cached avatar is forgotten before the load starts, so the old picture is not served from
// that cache afterwards.
Future<void> ContactDetailScreen::refreshProfile() {
  if (deps_.forgetCachedAvatar) deps_.forgetCachedAvatar(contact_.peerId);
  co_await loadContactProfile(true);
}

// The early exits, for an empty peer id or P2P not being ready, set a message and leave bundle_
// alone. Once a fetch has run, its outcome replaces both the bundle and the error, so a failed
// fetch clears an earlier bundle.
Future<void> ContactDetailScreen::loadPreKeys() {
  const LifeRef life = life_;
  const l10n::AppLocalizations texts(formats().words());
  if (contact_.peerId.empty()) {
    preKeyError_ = texts.contactNoPeerId();
    notifyListeners();
    co_return;
  }
  loadingPreKeys_ = true;
  // The old error is dropped at the start, so a retry does not carry the previous message along.
  preKeyError_.reset();
  notifyListeners();
  if (!deps_.p2pStarted || !deps_.p2pStarted() || !deps_.verifiedBundle) {
    preKeyError_ = texts.contactP2pNotStarted();
    loadingPreKeys_ = false;
    notifyListeners();
    co_return;
  }
  std::optional<double_ratchet::PreKeyBundle> bundle;
  std::optional<std::string> error;
  try {
    auto fetch = deps_.verifiedBundle;
    bundle = co_await fetch(contact_.peerId);
  } catch (const app::peer_sessions::PeerSessionException& e) {
    // Two failures get a sentence of their own because they say something about the peer's keys:
    // none are available, or they do not check out. The rest share the general text.
    switch (e.failure()) {
      case app::peer_sessions::PeerSessionFailure::noBundle: error = texts.contactPrekeysNotMoved(); break;
      case app::peer_sessions::PeerSessionFailure::badBundle: error = texts.contactPrekeysNotTheirs(); break;
      default: error = texts.failedLoadPrekeys(); break;
    }
  } catch (...) {
    error = l10n::errorSentence(texts, std::current_exception(), texts.failedLoadPrekeys());
  }
  if (!life.alive()) co_return;
  bundle_ = std::move(bundle);
  loadingPreKeys_ = false;
  preKeyError_ = std::move(error);
  notifyListeners();
}

Future<void> ContactDetailScreen::streamConnectionCheck() {
  const LifeRef life = life_;
  // A second call during a running check returns at once, so two stream pings never overlap.
  if (!life.alive() || streamChecking_) co_return;
  streamChecking_ = true;
  notifyListeners();
  const std::string peerId = contact_.peerId;
  // Taken before the wait, along with the texts, so the outcome is reported through the handle and
  // in the language that were current when the check began.
  const SnackHandle snacks = deps_.snacks;
  const l10n::AppLocalizations texts(formats().words());
  std::exception_ptr failure;
  StreamPingAnswer answer;
  try {
    if (!deps_.p2pStarted || !deps_.p2pStarted() || !deps_.streamPingPeer) {
      // Thrown inside the try so that an unavailable P2P layer takes the ordinary failure path,
      // which resets streamChecking_ and shows the error.
      throw contact_detail_screen::PingFailure("P2P not available");
    }
    app::consoleLine("Initiating Stream ping to peer: " + peerId);
    auto ping = deps_.streamPingPeer;
    answer = co_await ping(peerId);
    app::accepted<contact_detail_screen::PingFailure>(answer,
                                                      {.unnamed = "Stream ping failed", .emptyIsUnnamed = false});
  } catch (...) {
    failure = std::current_exception();
  }
  if (!life.alive()) co_return;
  streamChecking_ = false;
  if (failure) {
    app::consoleLine("Stream connection check error: " + qm::errorText(failure));
    notifyListeners();
    if (deps_.showError) deps_.showError(snacks, failure, texts.failedPing());
    co_return;
  }
  // Written on success only, so after a failed check streamPill() goes on showing the last
  // measured time.
  streamRoundTripMs_ = answer.roundTripMs;
  notifyListeners();
  snacks.show(contact_detail_screen::toned(texts.contactStreamPingWorks(answer.roundTripMs), SnackTone::Success));
  app::consoleLine("✅ Stream ping successful! Latency: " + std::to_string(answer.roundTripMs) + "ms");
}

// Asks first, then deletes, and closes the screen only after the store has confirmed. A failure
// keeps the screen open.
Future<void> ContactDetailScreen::deleteContact() {
  const LifeRef life = life_;
  const l10n::AppLocalizations texts(formats().words());
  // Captures copies of the formats callback and the contact, not the screen, so the dialog can
  // hold on to it and write its texts again, for instance after a language change, without
  // depending on the screen.
  std::function<DeleteContactDialog()> write = [words = deps_.formats, contact = contact_] {
    const l10n::Catalogue catalogue = words().words();
    const l10n::AppLocalizations now(catalogue);
    return DeleteContactDialog{now.contactDeleteTitle(),
                               now.contactDeleteConfirm(l10n::contactShownName(catalogue, contact)),
                               now.commonCancel(), now.commonDelete()};
  };
  // Called before the move on the next line, since a moved-from function may be empty.
  DeleteContactDialog dialog = write();
  dialog.again = std::move(write);
  auto confirm = deps_.confirmDelete;
  if (!confirm) co_return;
  const std::optional<bool> answer = co_await confirm(std::move(dialog));
  // A dialog closed without an answer gives an empty optional, which counts as a refusal just like
  // false.
  if (!life.alive() || answer != true) co_return;
  const SnackHandle snacks = deps_.snacks;
  const std::string lead = texts.failedDeleteContact();
  std::exception_ptr failure;
  try {
    const std::shared_ptr<app::ContactsStorage> store = storage_;
    // Without a store nothing can be deleted; saying so beats a confirmed
    // dialog that silently does nothing.
    if (!store) throw StateError("the contact store is not open");
    co_await store->deleteContact(contact_.id);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    app::consoleLine("[ContactDetailScreen] Delete failed: " + qm::errorText(failure));
    // The failure is logged in any case but shown only while the screen exists; lead and the
    // handle were fetched before the delete began.
    if (life.alive() && deps_.showError) deps_.showError(snacks, failure, lead);
    co_return;
  }
  if (!life.alive()) co_return;
  // True tells the receiver that the contact was deleted.
  if (deps_.close) deps_.close(true);
}

void ContactDetailScreen::report() {
  if (deps_.report) deps_.report(PersonReport{contact_.peerId, name()});
}

void ContactDetailScreen::copyPeerId() {
  // The label is left empty because copyFact() reads only the value and the confirmation text.
  copyFact(ContactFact{"", contact_.peerId, l10n::AppLocalizations(formats().words()).identityDetailPeerIdCopied()});
}

void ContactDetailScreen::toggleBlock() {
  if (deps_.toggleBlock) deps_.toggleBlock(contact_.peerId, name());
}

void ContactDetailScreen::copyFact(const ContactFact& fact) {
  if (deps_.copyToClipboard) deps_.copyToClipboard(fact.value);
  SnackMessage message;
  message.text = fact.copiedText;
  deps_.snacks.show(std::move(message));
}

std::string ContactDetailScreen::name() const { return l10n::contactShownName(formats().words(), contact_); }

// Without the callback nobody counts as blocked, so the banner and bio are shown.
bool ContactDetailScreen::blocked() const { return deps_.isBlocked && deps_.isBlocked(contact_.peerId); }

bool ContactDetailScreen::online() const { return deps_.isOnline && deps_.isOnline(contact_.peerId); }

std::string ContactDetailScreen::presenceText() const {
  const l10n::AppLocalizations texts(formats().words());
  return online() ? texts.presenceOnline() : texts.presenceOffline();
}

// A blocked contact's banner is withheld even though its bytes are still stored. Empty bytes count
// as no banner, so a caller never gets an image without content.
std::optional<db::Bytes> ContactDetailScreen::bannerBytes() const {
  if (blocked() || !contact_.bannerData || contact_.bannerData->empty()) return std::nullopt;
  return contact_.bannerData;
}

std::string ContactDetailScreen::connectionStatusText() const {
  const l10n::AppLocalizations texts(formats().words());
  switch (linkCheck_) {
    case LinkCheck::notChecked: return texts.presenceOffline();
    case LinkCheck::online: return texts.presenceOnline();
    case LinkCheck::p2pUnavailable: return texts.contactP2pUnavailable();
    case LinkCheck::failed: return texts.contactCheckFailed();
  }
  // Reached only for a value outside the enumerators, as each of those returns above.
  return {};
}

// Reads the last finished result, so the pill keeps its text while a new check is running.
CheckPill ContactDetailScreen::reachabilityPill() const {
  if (reachable_) {
    return {l10n::AppLocalizations(formats().words()).contactReachable(latencyMs_), PillTone::good};
  }
  return {connectionStatusText(), PillTone::waiting};
}

// Times start at 1: a value of 0 reads as not tried, while 12 gives a good pill with 12 ms.
CheckPill ContactDetailScreen::streamPill() const {
  const l10n::AppLocalizations texts(formats().words());
  if (streamRoundTripMs_ < 1) return {texts.contactNotTried(), PillTone::neutral};
  return {texts.contactMilliseconds(streamRoundTripMs_), PillTone::good};
}

// An empty label signals that reporting is not offered.
std::string ContactDetailScreen::reportLabel() const {
  if (!deps_.report) return {};
  return l10n::AppLocalizations(formats().words()).reportPerson(name());
}

// Needs both callbacks, since a label without the action behind it would do nothing.
std::string ContactDetailScreen::blockLabel() const {
  if (!deps_.blockLabel || !deps_.toggleBlock) return {};
  return deps_.blockLabel(contact_.peerId, name());
}

std::string ContactDetailScreen::deleteLabel() const {
  return l10n::AppLocalizations(formats().words()).contactDeleteMenu();
}

// The peer id comes first and is always present. The two keys are added only when known, so the
// list has one to three entries; each carries the text copyFact() shows once it is copied.
std::vector<ContactFact> ContactDetailScreen::facts() const {
  const l10n::AppLocalizations texts(formats().words());
  std::vector<ContactFact> out;
  out.push_back({texts.contactPeerId(), contact_.peerId, texts.identityDetailPeerIdCopied()});
  if (contact_.publicKeyEd25519) {
    out.push_back({texts.contactPublicKey(), *contact_.publicKeyEd25519, texts.contactPublicKeyCopied()});
  }
  if (brc100Key_) out.push_back({texts.contactPaymentKey(), *brc100Key_, texts.contactPaymentKeyCopied()});
  return out;
}

std::string ContactDetailScreen::paymentKeyPendingText() const {
  const l10n::AppLocalizations texts(formats().words());
  return brc100KeyLoaded_ ? texts.contactPaymentKeyNotPublished() : texts.contactPaymentKeyLookingUp();
}

std::optional<std::string> ContactDetailScreen::bioText() const {
  if (blocked() || !contact_.bio || contact_.bio->empty()) return std::nullopt;
  return contact_.bio;
}

// Empty when the contact has never been synced, as there is no time to count from.
std::string ContactDetailScreen::profileFetchedText() const {
  if (!contact_.lastProfileSync) return {};
  const l10n::Formats f = formats();
  return l10n::AppLocalizations(f.words()).contactProfileFetched(f.ago(*contact_.lastProfileSync, false, now()));
}

// Empty while loading, so no second fetch is offered; afterwards the wording depends on whether a
// bundle is held.
std::string ContactDetailScreen::preKeysActionLabel() const {
  if (loadingPreKeys_) return {};
  const l10n::AppLocalizations texts(formats().words());
  return bundle_ ? texts.contactPrekeysRefresh() : texts.contactPrekeysFetch();
}

// Loading takes precedence over a bundle that is already held, and a held bundle over a message.
PreKeysBody ContactDetailScreen::preKeysBody() const {
  if (loadingPreKeys_) return PreKeysBody::loading;
  return bundle_ ? PreKeysBody::bundle : PreKeysBody::message;
}

// With no error recorded, the message says that nothing has been fetched yet.
std::string ContactDetailScreen::preKeysMessage() const {
  if (preKeyError_) return *preKeyError_;
  return l10n::AppLocalizations(formats().words()).contactPrekeysNotFetched();
}

// The first 24 hex digits stand for the first 12 bytes of the key, enough to compare by eye; the
// ellipsis marks the cut.
std::string ContactDetailScreen::bundleIdentityKeyText() const {
  if (!bundle_) return {};
  const auto& x = bundle_->identityKey().dh().bytes();
  return hexOf(crypto::ByteView(x.data(), x.size())).substr(0, 24) + "…";
}

// A bundle whose signed prekey id is 7 gives "#7"; without a bundle the text is empty.
std::string ContactDetailScreen::bundleSignedPreKeyText() const {
  if (!bundle_) return {};
  return "#" + std::to_string(bundle_->signedPreKeyId());
}

}  // namespace qm::ui
