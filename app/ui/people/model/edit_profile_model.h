#pragma once

// `EditProfileModel`: the state of the dialog that edits an identity's
// public profile (name, bio, location, avatar and banner) and hands the
// edits back. It stores and sends nothing: the screen that opened it saves
// the profile, publishes it and applies the image changes.
//
// Pictures come through the desktop's image panel. A picked file is read at
// most one byte past its limit (256,000 bytes for the avatar, 512,000 for
// the banner), so a file that is too large is refused without being read
// whole; the earlier choice stays. A removal and a new picture never stand
// together: picking clears the removal, removing clears the pick, and a
// removal counts only when the dialog was given a current picture.
//
// Every command checks the dialog's lifetime after each wait. Use on the
// user-interface loop's thread.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/l10n/formats.h"
#include "app/models/user_profile.h"
#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "platform/async/future.h"
#include "platform/db/collection.h"

namespace qm::ui {

class FilePanels;

// What Save hands back.
struct EditProfileResult {
  app::UserProfile profile;
  // The newly picked pictures; none when none was picked.
  std::optional<db::Bytes> avatarData;
  std::optional<db::Bytes> bannerData;
  // The user removed the picture the profile had.
  bool avatarRemoved = false;
  bool bannerRemoved = false;
};

// The first `limit` bytes of the file at `path` (fewer when it is shorter);
// never reads past them. Fails with NamedError "FileSystemException" when it cannot be read.
Future<db::Bytes> readFileAtMost(std::string path, std::size_t limit);

class EditProfileModel : public app::ListenableService {
 public:
  static constexpr std::size_t kMaxAvatarBytes = 256000;
  static constexpr std::size_t kMaxBannerBytes = 512000;

  enum class Picture { avatar, banner };

  struct Deps {
    std::shared_ptr<FilePanels> files;
    // Reads at most `limit` bytes of a file; readFileAtMost when empty.
    std::function<Future<db::Bytes>(std::string path, std::size_t limit)> readFile;
    // Closes the dialog with the result, or none for the close button.
    std::function<void(std::optional<EditProfileResult>)> close;
    SnackHandle snacks;
    std::function<void(const SnackHandle&, const std::exception_ptr&, const std::string& lead)> showError;
    std::function<l10n::Formats()> formats;
  };

  EditProfileModel(std::optional<app::UserProfile> profile, std::optional<db::Bytes> currentAvatar,
                   std::optional<db::Bytes> currentBanner, Deps deps, LifeRef life);

  // ---- Fields (the view writes them as the user types) ----
  const std::string& name() const { return name_; }
  const std::string& bio() const { return bio_; }
  const std::string& location() const { return location_; }
  void setName(std::string text) { name_ = std::move(text); }
  void setBio(std::string text) { bio_ = std::move(text); }
  void setLocation(std::string text) { location_ = std::move(text); }

  // ---- Commands ----
  Future<void> pickAvatar() { return pick(Picture::avatar); }
  Future<void> pickBanner() { return pick(Picture::banner); }
  void removeAvatar();
  void removeBanner();
  // Builds the result and closes the dialog with it.
  void save();
  // The close button: no result.
  void cancel();

  // ---- State ----
  bool saving() const { return saving_; }
  bool avatarRemoved() const { return avatarRemoved_; }
  bool bannerRemoved() const { return bannerRemoved_; }
  const std::optional<std::string>& avatarFile() const { return avatarFile_; }
  const std::optional<std::string>& bannerFile() const { return bannerFile_; }
  const std::optional<db::Bytes>& avatarData() const { return avatarData_; }
  const std::optional<db::Bytes>& bannerData() const { return bannerData_; }
  bool hasAvatar() const;
  bool hasBanner() const;
  // The bytes the avatar circle shows (the pick, else the current picture
  // unless removed); none for the person icon.
  const db::Bytes* avatarShown() const;
  // The bytes the banner area shows; none for the "No banner" text (after a
  // removal) or the image icon.
  const db::Bytes* bannerShown() const;
  // The result Save would hand back now.
  EditProfileResult result() const;

 private:
  Future<void> pick(Picture which);

  std::optional<app::UserProfile> profile_;
  std::optional<db::Bytes> currentAvatar_;
  std::optional<db::Bytes> currentBanner_;
  Deps deps_;
  LifeRef life_;
  std::string name_;
  std::string bio_;
  std::string location_;
  std::optional<std::string> avatarFile_;
  std::optional<std::string> bannerFile_;
  std::optional<db::Bytes> avatarData_;
  std::optional<db::Bytes> bannerData_;
  bool avatarRemoved_ = false;
  bool bannerRemoved_ = false;
  bool saving_ = false;
};

}  // namespace qm::ui
