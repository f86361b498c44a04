#pragma once

// `ProfileHeaderRow`: the row of a profile header: an avatar, the details
// beside it and the action buttons. From 720 wide it is one row aligned at
// the bottom with the avatar lifted 28 above its place (so that it overlaps
// the banner above it: the caller lays the row out 28 into the banner);
// narrower, the avatar and details form the row and the actions wrap below
// it, aligned at the end, 8 apart both ways.

#include <vector>

#include <QtWidgets/QWidget>

namespace qm::ui {

class ProfileHeaderRow : public QWidget {
 public:
  static constexpr int kWideFrom = 720;
  static constexpr int kAvatarLift = 28;
  static constexpr int kGap = 8;

  // The parts are taken over.
  ProfileHeaderRow(QWidget* avatar, QWidget* details, std::vector<QWidget*> actions, QWidget* parent = nullptr);

  bool wide() const { return width() >= kWideFrom; }
  // How far the row reaches above its place: the avatar's lift when wide.
  int lift() const { return wide() ? kAvatarLift : 0; }
  QWidget* avatar() const { return avatar_; }
  QWidget* details() const { return details_; }
  const std::vector<QWidget*>& actions() const { return actions_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Places the parts for `width`; returns the height they take.
  int place(int width, bool apply) const;

  QWidget* avatar_;
  QWidget* details_;
  std::vector<QWidget*> actions_;
};

}  // namespace qm::ui
