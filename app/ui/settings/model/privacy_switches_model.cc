/*
 * Reads and changes four privacy settings through the callbacks in Deps, and works out the texts
 * and enabled states that go with them. load() fills the state and clears loading_; until then the
 * toggles return without doing anything. A toggle raises busy_ or advertising_, notifies the
 * listeners, awaits the outside call, then stores the outcome and notifies again. A call that
 * throws is caught inside its toggle and becomes state and a snack message.
 */
#include "app/ui/settings/model/privacy_switches_model.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"

namespace qm::ui {

// The length comes from the string_view and so leaves out the terminating zero: 25 bytes for
// everyone, 23 for nobody.
crypto::Bytes presenceDocument(bool visible) {
  constexpr std::string_view everyone = R"({"visibility":"everyone"})";
  constexpr std::string_view nobody = R"({"visibility":"nobody"})";
  const std::string_view text = visible ? everyone : nobody;
  crypto::Bytes out(text.size());
  std::memcpy(out.data(), text.data(), text.size());
  return out;
}

PrivacySwitchesModel::PrivacySwitchesModel(Deps deps, LifeRef life) : deps_(std::move(deps)), life_(std::move(life)) {}

// No advertiser and a status call that throws both give nullopt, so callers need no catch of their
// own. After the await only locals are used.
Future<std::optional<app::MessageBoxAdvertisement>> PrivacySwitchesModel::readAdvertisement() {
  std::optional<Advertiser> advertiser = deps_.advertiser ? deps_.advertiser() : std::nullopt;
  if (!advertiser) co_return std::nullopt;
  std::optional<app::MessageBoxAdvertisement> read;
  try {
    Future<app::MessageBoxAdvertisement> asked = advertiser->status();
    read = co_await asked;
  } catch (...) {
    read.reset();
  }
  co_return read;
}

// Results are gathered in locals and written to the members together after the last await, so
// listeners get one notification with a complete state. Publication counts as on when there is no
// key, no publisher, or the read throws.
Future<void> PrivacySwitchesModel::load() {
  const LifeRef life = life_;
  bool published = true;
  const std::optional<std::string> key = deps_.identityKey ? deps_.identityKey() : std::nullopt;
  std::optional<Publisher> publisher = deps_.publisher ? deps_.publisher() : std::nullopt;
  if (key && publisher) {
    try {
      Future<bool> enabled = publisher->isEnabled(*key);
      published = co_await enabled;
    } catch (...) {
      published = true;
    }
    // readAdvertisement() starts by reading deps_, so the model must still be there before it is
    // called; one check at the end would come too late.
    if (!life.alive()) co_return;
  }
  std::optional<app::MessageBoxAdvertisement> read = co_await readAdvertisement();
  if (!life.alive()) co_return;
  paymentKeyPublished_ = published;
  status_ = std::move(read);
  listed_ = deps_.listed && deps_.listed();
  // A missing callback and a preference that was never stored both mean visible.
  const std::optional<bool> presence = deps_.readPresencePreference ? deps_.readPresencePreference() : std::nullopt;
  presenceVisible_ = presence.value_or(true);
  loading_ = false;
  notifyListeners();
}

// Asks deps_.publisher() on each call instead of remembering the answer, so the switch follows a
// publisher that starts or goes away later. advertising_ plays no part here.
bool PrivacySwitchesModel::paymentKeyEnabled() const {
  const bool runs = deps_.publisher && deps_.publisher().has_value();
  return !loading_ && !busy_ && runs;
}

// status_ is tested before it is dereferenced, so a status that could not be read disables the
// switch. All three conditions must hold: available and hasIdentity true with funded false still
// gives false.
bool PrivacySwitchesModel::advertiseEnabled() const {
  const bool runs = deps_.advertiser && deps_.advertiser().has_value();
  if (loading_ || busy_ || !runs || !status_ || advertising_) return false;
  return status_->available && status_->hasIdentity && status_->funded;
}

std::string PrivacySwitchesModel::title() const { return l10n::AppLocalizations(words()).directoryPrivacyTitle(); }
std::string PrivacySwitchesModel::directoryTitle() const { return l10n::AppLocalizations(words()).privacyDirectory(); }
std::string PrivacySwitchesModel::directoryHint() const {
  return l10n::AppLocalizations(words()).privacyDirectoryHint();
}
std::string PrivacySwitchesModel::onlineTitle() const { return l10n::AppLocalizations(words()).privacyOnline(); }
std::string PrivacySwitchesModel::onlineHint() const { return l10n::AppLocalizations(words()).privacyOnlineHint(); }
std::string PrivacySwitchesModel::paymentKeyTitle() const {
  return l10n::AppLocalizations(words()).privacyPaymentKey();
}
std::string PrivacySwitchesModel::paymentKeyHint() const {
  return l10n::AppLocalizations(words()).privacyPaymentKeyHint();
}
std::string PrivacySwitchesModel::advertiseTitle() const { return l10n::AppLocalizations(words()).privacyAdvertise(); }

// The first unmet condition wins: with available and funded both false the answer is mainnetOnly,
// not needFunds. Without a status the answer depends on the advertiser: none running gives
// needPaymentKey, while one whose status could not be read gives hint.
AdvertiseSubtitle PrivacySwitchesModel::advertiseSubtitleKind() const {
  const bool runs = deps_.advertiser && deps_.advertiser().has_value();
  if (status_) {
    if (!status_->available) return AdvertiseSubtitle::mainnetOnly;
    if (!status_->hasIdentity) return AdvertiseSubtitle::needPaymentKey;
    if (!status_->funded) return AdvertiseSubtitle::needFunds;
  } else if (!runs) {
    return AdvertiseSubtitle::needPaymentKey;
  }
  return AdvertiseSubtitle::hint;
}

std::string PrivacySwitchesModel::advertiseSubtitle() const {
  const l10n::AppLocalizations t(words());
  switch (advertiseSubtitleKind()) {
    case AdvertiseSubtitle::mainnetOnly: return t.privacyMainnetOnly();
    case AdvertiseSubtitle::needPaymentKey: return t.privacyNeedPaymentKey();
    case AdvertiseSubtitle::needFunds: return t.privacyNeedFunds();
    case AdvertiseSubtitle::hint: break;
  }
  // Reached for the hint kind only. The advertiser is asked for again because status_ may date
  // from one that has since gone; the host name is then left empty.
  const bool runs = deps_.advertiser && deps_.advertiser().has_value();
  return t.privacyAdvertiseHint(runs && deps_.hostName ? deps_.hostName() : std::string());
}

Future<void> PrivacySwitchesModel::toggleDirectoryListing(bool on) {
  if (busy_ || loading_) co_return;
  const LifeRef life = life_;
  // The copy keeps the callbacks and the snack handle usable after the awaits, even when the model
  // has been destroyed meanwhile.
  const Deps deps = deps_;
  busy_ = true;
  notifyListeners();
  bool answered = false;
  try {
    if (on) {
      std::optional<Profile> profile;
      const std::optional<std::string> key = deps.identityKey ? deps.identityKey() : std::nullopt;
      if (key && deps.profile) {
        // A profile read that throws lands in the same catch as the join, so nobody is listed
        // under the fallback name because of a failed read.
        Future<std::optional<Profile>> read = deps.profile(*key);
        profile = co_await read;
      }
      std::string name = "Anonymous";
      std::optional<std::string> bio;
      if (profile) {
        // An empty display name counts as none and keeps the fallback, while the bio is passed on
        // as stored, including when it is absent.
        if (profile->displayName && !profile->displayName->empty()) name = *profile->displayName;
        bio = profile->bio;
      }
      Future<bool> joined = deps.joinDirectory(std::move(name), std::move(bio));
      answered = co_await joined;
    } else {
      Future<bool> left = deps.leaveDirectory();
      answered = co_await left;
    }
  } catch (...) {
    answered = false;
  }
  if (!life.alive()) co_return;
  // listed_ moves only on a true answer; a false one and an exception both leave the old value and
  // show the same message.
  if (answered) listed_ = on;
  busy_ = false;
  notifyListeners();
  if (!answered) {
    const l10n::AppLocalizations t(words());
    SnackMessage message;
    message.text = on ? t.privacyJoinFailed() : t.privacyLeaveFailed();
    deps.snacks.show(std::move(message));
  }
}

Future<void> PrivacySwitchesModel::togglePresenceVisibility(bool on) {
  if (busy_ || loading_) co_return;
  const LifeRef life = life_;
  const Deps deps = deps_;
  busy_ = true;
  notifyListeners();
  std::optional<std::int64_t> status;
  std::exception_ptr failure;
  try {
    Future<std::optional<std::int64_t>> put = deps.putDocument(presenceDocument(on), kPresenceContentType, kPresencePath);
    status = co_await put;
  } catch (...) {
    failure = std::current_exception();
  }
  // No answer and any other status, such as 202 or 500, count as not stored.
  const bool stored = !failure && status && (*status == 200 || *status == 201 || *status == 204);
  // The local preference is written only once the store has accepted the document, so it never
  // records a choice the store refused.
  if (stored) {
    try {
      co_await deps.writePresencePreference(on);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!life.alive()) co_return;
  busy_ = false;
  if (stored) presenceVisible_ = on;
  notifyListeners();
  // Two different cases end here. After a 204 whose preference write throws, the switch has moved
  // and the error is still shown. After a 500 the switch stays as it was and errorSnack receives
  // an empty exception_ptr, since nothing was thrown.
  if (!stored || failure) {
    const l10n::AppLocalizations t(words());
    if (deps.errorSnack) deps.snacks.show(deps.errorSnack(failure, t.failedChangePresence()));
  }
}

Future<void> PrivacySwitchesModel::togglePaymentKeyPublished(bool on) {
  if (busy_ || loading_) co_return;
  std::optional<Publisher> publisher = deps_.publisher ? deps_.publisher() : std::nullopt;
  if (!publisher) co_return;
  const LifeRef life = life_;
  const Deps deps = deps_;
  const bool before = paymentKeyPublished_;
  busy_ = true;
  // Unlike the directory and presence switches, this one shows the new value while the call runs;
  // `before` is kept for the way back.
  paymentKeyPublished_ = on;
  notifyListeners();
  std::exception_ptr failure;
  try {
    Future<void> set = publisher->setEnabled(on);
    co_await set;
  } catch (...) {
    failure = std::current_exception();
  }
  bool stored = on;
  if (failure) {
    // Show what is stored now: the choice may or may not have been kept
    // before the publication failed.
    stored = before;
    // Example: publication was on, the user turns it off, setEnabled throws, yet isEnabled answers
    // false. The switch then shows off and the error is reported as well. Without a key, or if
    // this read throws too, it returns to `before`.
    const std::optional<std::string> key = deps.identityKey ? deps.identityKey() : std::nullopt;
    if (key) {
      try {
        Future<bool> enabled = publisher->isEnabled(*key);
        stored = co_await enabled;
      } catch (...) {
        stored = before;
      }
    }
  }
  if (!life.alive()) co_return;
  busy_ = false;
  paymentKeyPublished_ = stored;
  notifyListeners();
  if (failure && deps.errorSnack) {
    const l10n::AppLocalizations t(words());
    deps.snacks.show(deps.errorSnack(failure, t.failedSaveSettings()));
  }
}

Future<void> PrivacySwitchesModel::toggleAdvertised(bool on) {
  if (advertising_ || loading_) co_return;
  std::optional<Advertiser> advertiser = deps_.advertiser ? deps_.advertiser() : std::nullopt;
  if (!advertiser) co_return;
  const LifeRef life = life_;
  const Deps deps = deps_;
  // Made ahead of the first await, because the reports below are worded after it.
  const l10n::AppLocalizations t(words());
  advertising_ = true;
  notifyListeners();
  std::string report;
  try {
    if (on) {
      Future<std::string> done = advertiser->advertise();
      // The returned value is dropped; what the row shows comes from the status read further down.
      co_await done;
      report = t.privacyAdvertised();
    } else {
      Future<std::optional<std::string>> done = advertiser->withdraw();
      co_await done;
      report = t.privacyNoLongerAdvertised();
    }
  } catch (...) {
    report = l10n::errorSentence(t, std::current_exception(), t.failedChangeAdvertisement());
  }
  // Read again after success and failure alike, so the row shows what the advertiser reports and
  // not what was asked for. If this read fails, status_ becomes empty and advertiseEnabled() stays
  // false.
  std::optional<app::MessageBoxAdvertisement> read = co_await readAdvertisement();
  if (!life.alive()) co_return;
  status_ = std::move(read);
  advertising_ = false;
  notifyListeners();
  SnackMessage message;
  message.text = std::move(report);
  message.duration = kAdvertiseMessageDuration;
  deps.snacks.show(std::move(message));
}

}  // namespace qm::ui
