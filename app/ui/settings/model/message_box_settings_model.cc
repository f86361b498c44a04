/*
 * Turns the chosen host and the last advertisement status read into the screen's texts, and
 * carries out a change of host. A typed host passes a check, and both it and a return to the
 * default may need a yes/no question; they then share one routine that stores the host, advertises
 * again if needed and reports the result. The host is read from the store at each call, while the
 * status, the typed text, its error and the busy flag live in the model. Coroutines that use
 * members after an await copy `life_` first, because the model may be gone when they resume.
 */
#include "app/ui/settings/model/message_box_settings_model.h"

#include <algorithm>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/services/message_box_host_store.h"

namespace qm::ui {

std::string bareHostName(const std::string& uri) {
  std::string text = app::MessageBoxHostStore::hostText(uri);
  constexpr std::string_view scheme = "https://";
  if (text.starts_with(scheme)) text.erase(0, scheme.size());
  return text;
}

std::string messageBoxExampleHost() { return QM_MESSAGE_BOX_EXAMPLE_HOST; }

MessageBoxSettingsModel::MessageBoxSettingsModel(Deps deps, LifeRef life)
    : deps_(std::move(deps)), life_(std::move(life)) {
  if (deps_.exampleHost.empty()) deps_.exampleHost = messageBoxExampleHost();
  // The callback captures `this`, so the listener must not outlive the model: the destructor
  // removes it by this id, with 0 standing for "none registered".
  if (deps_.hosts) hostListener_ = deps_.hosts->addListener([this] { notifyListeners(); });
}

MessageBoxSettingsModel::~MessageBoxSettingsModel() {
  if (deps_.hosts && hostListener_ != 0) deps_.hosts->removeListener(hostListener_);
}

Future<void> MessageBoxSettingsModel::open() { co_await readAdvertisement(); }

Future<void> MessageBoxSettingsModel::returnedFromPrivacy() {
  if (!life_.alive()) co_return;
  co_await readAdvertisement();
}

// Replaces `status_` only after a successful read. With no advertiser, or when the read throws,
// the earlier status stays and listeners are not told.
Future<void> MessageBoxSettingsModel::readAdvertisement() {
  // Copied into the coroutine's own frame: after the await, `life_` itself may already be
  // destroyed.
  const LifeRef life = life_;
  std::optional<Advertiser> advertiser = deps_.advertiser ? deps_.advertiser() : std::nullopt;
  if (!advertiser) co_return;
  std::optional<app::MessageBoxAdvertisement> read;
  try {
    Future<app::MessageBoxAdvertisement> asked = advertiser->status();
    read = co_await asked;
  } catch (...) {
    // A status that cannot be read keeps the one shown.
  }
  if (!life.alive() || !read) co_return;
  status_ = std::move(read);
  notifyListeners();
}

std::string MessageBoxSettingsModel::title() const { return l10n::AppLocalizations(words()).messageBoxTitle(); }
std::string MessageBoxSettingsModel::intro() const { return l10n::AppLocalizations(words()).messageBoxIntro(); }
std::string MessageBoxSettingsModel::hostName() const { return bareHostName(deps_.hosts->host()); }
std::string MessageBoxSettingsModel::inUseText() const {
  const l10n::AppLocalizations t(words());
  return deps_.hosts->isDefault() ? t.messageBoxInUseDefault() : t.messageBoxInUseOther();
}
bool MessageBoxSettingsModel::offersDefault() const { return !deps_.hosts->isDefault(); }
std::string MessageBoxSettingsModel::useDefaultText() const {
  return l10n::AppLocalizations(words()).messageBoxUseDefault();
}
std::string MessageBoxSettingsModel::advertiseTitle() const {
  return l10n::AppLocalizations(words()).messageBoxAdvertise();
}
std::string MessageBoxSettingsModel::advertiseHint() const {
  return l10n::AppLocalizations(words()).messageBoxAdvertiseHint();
}
std::optional<std::string> MessageBoxSettingsModel::advertisedValue() const {
  if (!status_) return std::nullopt;
  const l10n::AppLocalizations t(words());
  // Availability is tested first, so an unavailable status never reads as "Off".
  if (!status_->available) return t.messageBoxMainnetOnly();
  return status_->advertised() ? t.settingsValueOn() : t.settingsValueOff();
}
std::string MessageBoxSettingsModel::otherHostTitle() const {
  return l10n::AppLocalizations(words()).messageBoxOtherHost();
}
std::string MessageBoxSettingsModel::useHostText() const { return l10n::AppLocalizations(words()).messageBoxUseHost(); }
std::vector<std::string> MessageBoxSettingsModel::readAlso() const {
  std::vector<std::string> names;
  for (const std::string& uri : deps_.hosts->readAlso()) names.push_back(bareHostName(uri));
  return names;
}
std::string MessageBoxSettingsModel::readAlsoTitle() const {
  return l10n::AppLocalizations(words()).messageBoxReadAlso();
}
std::string MessageBoxSettingsModel::readAlsoHint() const {
  return l10n::AppLocalizations(words()).messageBoxReadAlsoHint();
}

// Decides whether a change to `host` must also advertise again. With hosts {a} advertised, b gives
// true and a gives false; with {a, b}, b gives false. No status read yet, or nothing advertised,
// gives false too, so such a change leaves the advertisement alone.
bool MessageBoxSettingsModel::advertisedElsewhere(const std::string& host) const {
  if (!status_ || !status_->advertised()) return false;
  const std::string text = app::MessageBoxAdvertiser::hostText(host);
  return std::find(status_->hosts.begin(), status_->hosts.end(), text) == status_->hosts.end();
}

std::optional<std::string> MessageBoxSettingsModel::fieldError() const {
  if (!fieldError_) return std::nullopt;
  return fieldError_(l10n::AppLocalizations(words()));
}

void MessageBoxSettingsModel::setField(std::string text) {
  field_ = std::move(text);
  fieldError_ = nullptr;
  notifyListeners();
}

Future<void> MessageBoxSettingsModel::use() {
  if (busy_) co_return;
  const LifeRef life = life_;
  const std::optional<std::string> parsed = app::MessageBoxHostStore::parse(field_);
  if (!parsed) {
    fieldError_ = [](const l10n::AppLocalizations& t) { return t.messageBoxHostInvalid(); };
    notifyListeners();
    co_return;
  }
  // The parsed form is compared, not the text as typed. A host already in use ends here, before a
  // question is asked or the store is written.
  if (*parsed == deps_.hosts->host()) {
    fieldError_ = [](const l10n::AppLocalizations& t) { return t.messageBoxHostInUse(); };
    notifyListeners();
    co_return;
  }
  // Worked out once, before the question, and handed to `change`, so that what the user agreed to
  // and what is then done rest on the same status.
  const bool elsewhere = advertisedElsewhere(*parsed);
  const bool isDefault = *parsed == deps_.hosts->defaultHost();
  // The question has one paragraph per consequence: another host without advertising gives two,
  // another host that must be advertised gives three, the default that must be advertised gives
  // one. The default with nothing to advertise has no consequence to explain and is not asked
  // about.
  if (!isDefault || elsewhere) {
    const std::string name = bareHostName(*parsed);
    const std::string defaultName = bareHostName(deps_.hosts->defaultHost());
    // The builder captures copies and the `formats` function instead of `this`, so it does not
    // depend on the model's lifetime, and each run takes its words from the formats of that
    // moment.
    Future<std::optional<bool>> asked = deps_.ask(followingQuestion([formats = deps_.formats, name, defaultName,
                                                                     isDefault, elsewhere] {
      const l10n::AppLocalizations now(formats().words());
      std::vector<std::string> paragraphs;
      if (!isDefault) {
        paragraphs.push_back(now.messageBoxOtherPayers(name, defaultName));
        paragraphs.push_back(now.messageBoxOtherPayees(name));
      }
      if (elsewhere) paragraphs.push_back(now.messageBoxReadvertise(name));
      std::string text;
      for (const std::string& p : paragraphs) text += (text.empty() ? "" : "\n\n") + p;
      return YesNoQuestion{now.messageBoxUseOtherTitle(), text, now.commonCancel(), now.messageBoxUseIt()};
    }));
    const std::optional<bool> answer = co_await asked;
    // `answer` has three states: an empty one compares unequal to true, so a question closed
    // without an answer counts as a refusal.
    if (answer != true || !life.alive()) co_return;
  }
  co_await change(*parsed, elsewhere);
  if (!life.alive()) co_return;
  field_.clear();
  notifyListeners();
}

Future<void> MessageBoxSettingsModel::reset() {
  if (busy_) co_return;
  const LifeRef life = life_;
  // Going back to the default asks only when the advertisement would have to be renewed; otherwise
  // the change starts at once.
  const bool elsewhere = advertisedElsewhere(deps_.hosts->defaultHost());
  if (elsewhere) {
    Future<std::optional<bool>> asked = deps_.ask(
        followingQuestion([formats = deps_.formats, name = bareHostName(deps_.hosts->defaultHost())] {
          const l10n::AppLocalizations now(formats().words());
          return YesNoQuestion{now.messageBoxUseDefaultTitle(), now.messageBoxReadvertise(name), now.commonCancel(),
                               now.messageBoxUseIt()};
        }));
    const std::optional<bool> answer = co_await asked;
    if (answer != true || !life.alive()) co_return;
  }
  co_await change(std::nullopt, elsewhere);
}

// Stores the host, renews the advertisement if `elsewhere` is set, then shows one message for the
// whole outcome. An empty `host` is how `reset` asks for the default. `busy_` stays set across the
// awaits, which makes `use` and `reset` return at once meanwhile.
Future<void> MessageBoxSettingsModel::change(std::optional<std::string> host, bool elsewhere) {
  const LifeRef life = life_;
  // The dependencies and the words are taken before the first await, because the steps after it
  // can run when the model no longer exists.
  const Deps deps = deps_;
  const l10n::AppLocalizations t(words());
  busy_ = true;
  fieldError_ = nullptr;
  notifyListeners();
  std::exception_ptr failure;
  try {
    co_await deps.hosts->setHost(host);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (!life.alive()) co_return;
    busy_ = false;
    notifyListeners();
    if (deps.errorSnack) deps.snacks.show(deps.errorSnack(failure, t.failedSaveSettings()));
    co_return;
  }
  // No life check comes before this on success: once the host is stored, the advertisement is
  // renewed even if the screen was closed meanwhile. Up to the next check only locals may be used,
  // not members.
  const std::string name = bareHostName(deps.hosts->host());
  const bool isDefault = deps.hosts->isDefault();
  std::string report = isDefault ? t.messageBoxNowUsesDefault(name) : t.messageBoxNowUses(name);
  std::optional<Advertiser> advertiser = deps.advertiser ? deps.advertiser() : std::nullopt;
  if (elsewhere && advertiser) {
    try {
      Future<std::string> advertised = advertiser->advertise();
      co_await advertised;
      report = isDefault ? t.messageBoxNowUsesDefaultAdvertised(name) : t.messageBoxNowUsesAdvertised(name);
    } catch (...) {
      // The host is already changed here, so the message keeps the sentence about the new host and
      // adds why the advertisement failed.
      report = t.messageBoxChangedNotAdvertised(
          report, l10n::errorSentence(t, std::current_exception(), t.failedOldHostAdvertised()));
    }
    if (!life.alive()) co_return;
    // Read again after success and failure alike, so that the value shown follows what the
    // advertiser now reports. This await is why life is checked once more below.
    co_await readAdvertisement();
  }
  if (!life.alive()) co_return;
  busy_ = false;
  notifyListeners();
  SnackMessage message;
  message.text = std::move(report);
  message.duration = kHostChangeMessageDuration;
  deps.snacks.show(std::move(message));
}

}  // namespace qm::ui
