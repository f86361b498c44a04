#pragma once

// `EditProfileView`: the profile editor's face over EditProfileModel: on
// black, a header with the close cross, the title and a white pill Save
// button (a spinner while saving); the banner area 200 high with its pill
// buttons at the top end corner; the round avatar of radius 50 in a black
// ring lifted over the banner's lower edge, its round buttons at its bottom
// end corner; and the three fields. Pictures that do not decode show the
// image icon. `showEditProfileDialog` opens it over a pane.

#include <functional>
#include <memory>
#include <optional>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/models/user_profile.h"
#include "app/ui/core/navigator.h"
#include "app/ui/people/identity_view_deps.h"
#include "app/ui/people/model/edit_profile_model.h"
#include "platform/async/future.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace qm::ui {

class EditProfileView : public QWidget {
 public:
  // Written in the language `formats` gives, and again when it changes.
  EditProfileView(std::unique_ptr<EditProfileModel> model, std::function<l10n::Formats()> formats,
                  QWidget* parent = nullptr);
  ~EditProfileView() override;

  EditProfileModel& model() { return *model_; }
  QPushButton* saveButton() const { return save_; }
  QToolButton* closeButton() const { return close_; }
  QLineEdit* nameField() const { return name_; }
  QPlainTextEdit* bioField() const { return bio_; }
  QLineEdit* locationField() const { return location_; }
  QWidget* bannerArea() const { return banner_; }
  QWidget* avatarCircle() const { return avatar_; }
  // As tall as the dialog allows; the form scrolls inside it.
  QSize sizeHint() const override { return QSize(520, 4000); }
  bool hasHeightForWidth() const override { return false; }

 private:
  // The editor's own texts in the language in use.
  void writeTexts();
  void render();

  std::unique_ptr<EditProfileModel> model_;
  std::function<l10n::Formats()> formats_;
  std::uint64_t listener_ = 0;
  QToolButton* close_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* scroll_ = nullptr;
  QPushButton* save_ = nullptr;
  QWidget* saveSpinner_ = nullptr;
  QWidget* banner_ = nullptr;
  QWidget* avatar_ = nullptr;
  QPushButton* removeBanner_ = nullptr;
  QPushButton* pickBanner_ = nullptr;
  QToolButton* removeAvatar_ = nullptr;
  QToolButton* pickAvatar_ = nullptr;
  QLabel* nameLabel_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLabel* bioLabel_ = nullptr;
  QPlainTextEdit* bio_ = nullptr;
  QLabel* locationLabel_ = nullptr;
  QLineEdit* location_ = nullptr;
};

// The editor over the services of `deps` for the profile and its current
// pictures; `close` hears the result of Save, or none when it was closed.
// `life` is the life of what shows it.
EditProfileView* makeEditProfileView(IdentityViewDeps deps, std::optional<app::UserProfile> profile,
                                     std::optional<db::Bytes> currentAvatar, std::optional<db::Bytes> currentBanner,
                                     std::function<void(std::optional<EditProfileResult>)> close, const LifeRef& life);

// Opens the editor over `navigator`'s pane for the profile and its current
// pictures; the result of Save, or none when it was closed.
Future<std::optional<EditProfileResult>> showEditProfileDialog(IdentityViewDeps deps, Navigator& navigator,
                                                               std::optional<app::UserProfile> profile,
                                                               std::optional<db::Bytes> currentAvatar,
                                                               std::optional<db::Bytes> currentBanner);

}  // namespace qm::ui
