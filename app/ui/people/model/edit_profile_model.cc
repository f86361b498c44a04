/*
 * Keeps the texts and picture choices of a profile edit and turns them into one result on saving.
 * Each picture has a picked path, picked bytes and a removed flag, which picking and removing
 * change together before telling listeners. Building the result only reads this state. Picking and
 * saving copy the life reference before they wait or call out, because the model may be gone
 * afterwards, and touch members again only once it proves alive.
 */
#include "app/ui/people/model/edit_profile_model.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/ui/core/file_panels.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace edit_profile_model {

// Trimmed of ASCII white space; none when nothing is left.
std::optional<std::string> trimmedOrNone(const std::string& text) {
  const char* blanks = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::nullopt;
  // A non-blank character is known to exist here, so this search succeeds. For "  Al \n" first is
  // 2 and last is 3, which gives a length of 2 and the text "Al"; blanks inside the text stay.
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace edit_profile_model

Future<db::Bytes> readFileAtMost(std::string path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Taken before the message strings are built, since later library calls may change errno.
    const std::string cause = std::strerror(errno);
    throw NamedError("FileSystemException", "Cannot open file, path = '" + path + "'", cause);
  }
  db::Bytes bytes(limit);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
  // A file shorter than the limit sets the end and fail flags but not the bad one, so testing fail
  // here would refuse it. The buffer starts at the full limit and is then cut to what arrived: a
  // 10-byte file leaves 10 bytes.
  if (in.bad()) throw NamedError("FileSystemException", "Cannot read file, path = '" + path + "'");
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  co_return bytes;
}

EditProfileModel::EditProfileModel(std::optional<app::UserProfile> profile, std::optional<db::Bytes> currentAvatar,
                                   std::optional<db::Bytes> currentBanner, Deps deps, LifeRef life)
    : profile_(std::move(profile)),
      currentAvatar_(std::move(currentAvatar)),
      currentBanner_(std::move(currentBanner)),
      deps_(std::move(deps)),
      life_(std::move(life)) {
  if (profile_) {
    name_ = profile_->displayName.value_or("");
    bio_ = profile_->bio.value_or("");
    location_ = profile_->location.value_or("");
  }
}

// A pick counts whatever the removed flag says; the flag only hides the picture the dialog was
// given.
bool EditProfileModel::hasAvatar() const { return avatarFile_ || avatarData_ || (!avatarRemoved_ && currentAvatar_); }

bool EditProfileModel::hasBanner() const { return bannerFile_ || bannerData_ || (!bannerRemoved_ && currentBanner_); }

// Points into the model's own bytes, so don't keep the pointer across a later pick or removal.
const db::Bytes* EditProfileModel::avatarShown() const {
  if (avatarData_) return &*avatarData_;
  if (!avatarRemoved_ && currentAvatar_) return &*currentAvatar_;
  return nullptr;
}

const db::Bytes* EditProfileModel::bannerShown() const {
  if (bannerData_) return &*bannerData_;
  if (bannerRemoved_) return nullptr;
  if (currentBanner_) return &*currentBanner_;
  return nullptr;
}

Future<void> EditProfileModel::pick(Picture which) {
  // What is needed across the waits is copied into locals first, so the panel and the reader stay
  // usable even if the model goes away meanwhile.
  const LifeRef life = life_;
  const SnackHandle snacks = deps_.snacks;
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations texts(formats.words());
  const bool avatar = which == Picture::avatar;
  const std::size_t limit = avatar ? kMaxAvatarBytes : kMaxBannerBytes;
  std::shared_ptr<FilePanels> files = deps_.files;
  auto read = deps_.readFile ? deps_.readFile : readFileAtMost;
  std::exception_ptr failure;
  std::optional<std::string> path;
  db::Bytes bytes;
  try {
    // A missing panel takes the same route as a failed read and ends in the same error message.
    if (!files) throw StateError("no image panel");
    const std::string title = avatar ? texts.profileAddPhoto() : texts.profileAddBanner();
    path = co_await files->pickImage(title, title);
    if (path) {
      // One byte past the limit tells a file that is too large without
      // reading the rest of it.
      bytes = co_await read(*path, limit + 1);
    }
  } catch (...) {
    // Held rather than reported at once, because reporting uses deps_ and the lifetime has to be
    // checked before that.
    failure = std::current_exception();
  }
  if (!life.alive()) co_return;
  if (failure) {
    if (deps_.showError) deps_.showError(snacks, failure, texts.failedOpenImage());
    co_return;
  }
  // No path came back, so the earlier choice stays and nothing is shown.
  if (!path) co_return;
  // An avatar of exactly 256,000 bytes passes; one of 256,001 or more arrives as 256,001 bytes and
  // is refused. The message gives the limit, as the file's real size is not known.
  if (bytes.size() > limit) {
    const std::string size = formats.fileSize(static_cast<std::int64_t>(limit));
    SnackMessage message;
    message.text = avatar ? texts.profileAvatarTooBig(size) : texts.profileBannerTooBig(size);
    message.tone = SnackTone::Failure;
    snacks.show(std::move(message));
    co_return;
  }
  if (avatar) {
    avatarFile_ = std::move(path);
    avatarData_ = std::move(bytes);
    avatarRemoved_ = false;
  } else {
    bannerFile_ = std::move(path);
    bannerData_ = std::move(bytes);
    bannerRemoved_ = false;
  }
  notifyListeners();
}

void EditProfileModel::removeAvatar() {
  avatarFile_.reset();
  avatarData_.reset();
  // Dropping a pick does not bring the current picture back: if there was one, it counts as
  // removed too. Without one the flag stays false, as there is nothing to remove.
  avatarRemoved_ = currentAvatar_.has_value();
  notifyListeners();
}

void EditProfileModel::removeBanner() {
  bannerFile_.reset();
  bannerData_.reset();
  bannerRemoved_ = currentBanner_.has_value();
  notifyListeners();
}

EditProfileResult EditProfileModel::result() const {
  using edit_profile_model::trimmedOrNone;
  EditProfileResult out;
  // Text that is empty or all blanks becomes none, both for an existing profile and for a new one.
  const std::optional<std::string> name = trimmedOrNone(name_);
  const std::optional<std::string> bio = trimmedOrNone(bio_);
  const std::optional<std::string> location = trimmedOrNone(location_);
  if (profile_) {
    app::UserProfile::Changes changes;
    changes.displayName = name;
    changes.bio = bio;
    changes.location = location;
    out.profile = profile_->copyWith(changes);
  } else {
    out.profile.publicKey = "";
    out.profile.displayName = name;
    out.profile.bio = bio;
    out.profile.location = location;
  }
  // Copied, not moved, so the result can be asked for again while the dialog stays open.
  out.avatarData = avatarData_;
  out.bannerData = bannerData_;
  out.avatarRemoved = avatarRemoved_;
  out.bannerRemoved = bannerRemoved_;
  return out;
}

void EditProfileModel::save() {
  // Ignores a second save that arrives while the first is still running, for example from a
  // listener or from within close.
  if (saving_) return;
  const LifeRef life = life_;
  saving_ = true;
  notifyListeners();
  try {
    // Built inside the try, so a failure here is reported just like one from close.
    EditProfileResult built = result();
    if (deps_.close) deps_.close(std::move(built));
  } catch (...) {
    if (life.alive() && deps_.showError) {
      deps_.showError(deps_.snacks, std::current_exception(),
                      l10n::AppLocalizations(deps_.formats().words()).failedSaveProfile());
    }
  }
  // Closing may have ended the dialog, in which case no member may be touched. If it is still
  // open, clearing the flag lets the user save again.
  if (!life.alive()) return;
  saving_ = false;
  notifyListeners();
}

void EditProfileModel::cancel() {
  // None sets this apart from a save without edits, which still hands over a result.
  if (deps_.close) deps_.close(std::nullopt);
}

}  // namespace qm::ui
