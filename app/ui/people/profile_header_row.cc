#include "app/ui/people/profile_header_row.h"

#include <algorithm>

#include <QtGui/QResizeEvent>

namespace qm::ui {

namespace profile_header_row {

// A part's size: its hint, never below its minimum (a plain widget has no
// hint of its own).
QSize partSize(const QWidget* w) { return w->sizeHint().expandedTo(w->minimumSize()).expandedTo(QSize(0, 0)); }

int partHeight(const QWidget* w, int width) {
  return w->hasHeightForWidth() ? std::max(w->heightForWidth(width), w->minimumHeight()) : partSize(w).height();
}

}  // namespace profile_header_row

ProfileHeaderRow::ProfileHeaderRow(QWidget* avatar, QWidget* details, std::vector<QWidget*> actions, QWidget* parent)
    : QWidget(parent), avatar_(avatar), details_(details), actions_(std::move(actions)) {
  avatar_->setParent(this);
  details_->setParent(this);
  for (QWidget* a : actions_) a->setParent(this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int ProfileHeaderRow::place(int width, bool apply) const {
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // A rectangle given in reading order, mirrored for right-to-left.
  const auto put = [&](QWidget* w, int x, int y, int wide, int high) {
    if (!apply) return;
    w->setGeometry(rtl ? width - x - wide : x, y, wide, high);
  };
  const QSize avatar = profile_header_row::partSize(avatar_);
  int actionsWidth = 0;
  int actionsHeight = 0;
  for (QWidget* a : actions_) {
    actionsWidth += profile_header_row::partSize(a).width() + (actionsWidth > 0 ? kGap : 0);
    actionsHeight = std::max(actionsHeight, profile_header_row::partSize(a).height());
  }
  if (width >= kWideFrom) {
    // One row aligned at the bottom; the avatar drawn kAvatarLift higher.
    const int detailsWidth = std::max(0, width - avatar.width() - actionsWidth - 3 * 16);
    const int detailsHeight = profile_header_row::partHeight(details_, detailsWidth);
    // The avatar sits on the bottom line lifted by kAvatarLift; the row's top
    // kAvatarLift pixels lie over the banner (the caller's part).
    const int rowHeight = std::max({avatar.height(), detailsHeight, actionsHeight});
    put(avatar_, 0, rowHeight - avatar.height(), avatar.width(), avatar.height());
    int x = avatar.width() + 16;
    put(details_, x, rowHeight - detailsHeight + kAvatarLift, detailsWidth, detailsHeight);
    x += detailsWidth + 16;
    for (QWidget* a : actions_) {
      const QSize s = profile_header_row::partSize(a);
      put(a, x, rowHeight - s.height() + kAvatarLift, s.width(), s.height());
      x += s.width() + kGap;
    }
    return rowHeight + kAvatarLift;
  }
  // A column: the avatar and details, then the actions wrapped at the end.
  const int detailsWidth = std::max(0, width - avatar.width() - 16);
  const int detailsHeight = profile_header_row::partHeight(details_, detailsWidth);
  const int rowHeight = std::max(avatar.height(), detailsHeight);
  put(avatar_, 0, 0, avatar.width(), avatar.height());
  put(details_, avatar.width() + 16, rowHeight - detailsHeight, detailsWidth, detailsHeight);
  int y = rowHeight + kGap;
  // Lines of actions filled from the end of the row.
  std::vector<std::vector<QWidget*>> lines(1);
  int used = 0;
  for (QWidget* a : actions_) {
    const int w = profile_header_row::partSize(a).width();
    if (!lines.back().empty() && used + kGap + w > width) {
      lines.emplace_back();
      used = 0;
    }
    used += (lines.back().empty() ? 0 : kGap) + w;
    lines.back().push_back(a);
  }
  for (const auto& line : lines) {
    if (line.empty()) continue;
    int lineWidth = 0;
    int lineHeight = 0;
    for (QWidget* a : line) {
      lineWidth += profile_header_row::partSize(a).width() + (lineWidth > 0 ? kGap : 0);
      lineHeight = std::max(lineHeight, profile_header_row::partSize(a).height());
    }
    int x = std::max(0, width - lineWidth);
    for (QWidget* a : line) {
      const QSize s = profile_header_row::partSize(a);
      put(a, x, y, std::min(s.width(), width), s.height());
      x += s.width() + kGap;
    }
    y += lineHeight + kGap;
  }
  return y - kGap;
}

int ProfileHeaderRow::heightForWidth(int width) const { return place(width, false); }

QSize ProfileHeaderRow::sizeHint() const { return QSize(kWideFrom, heightForWidth(kWideFrom)); }

QSize ProfileHeaderRow::minimumSizeHint() const {
  return QSize(profile_header_row::partSize(avatar_).width(), heightForWidth(320));
}

void ProfileHeaderRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place(event->size().width(), true);
}

}  // namespace qm::ui
