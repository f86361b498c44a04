#include "app/ui/widgets/model/guided_tour.h"

#include <algorithm>
#include <utility>

#include "platform/log/errors.h"

namespace qm::ui {

GuidedTour& GuidedTour::instance() {
  static GuidedTour tour;
  return tour;
}

std::optional<std::size_t> GuidedTour::currentIndex() const {
  if (!current_) return std::nullopt;
  const auto at = std::find(marks_.begin(), marks_.end(), *current_);
  if (at == marks_.end()) return std::nullopt;
  return std::size_t(at - marks_.begin());
}

void GuidedTour::start(TourStage stage, std::vector<TourMark> marks) {
  if (marks.empty()) throw ArgumentError("a tour needs at least one mark");
  stage_ = stage;
  marks_ = std::move(marks);
  current_ = marks_.front();
  hidden_ = false;
  notifyListeners();
}

void GuidedTour::passed(TourMark mark) {
  if (current_ != mark) return;
  const auto index = currentIndex();
  if (index && *index + 1 < marks_.size()) {
    current_ = marks_[*index + 1];
    hidden_ = false;
    notifyListeners();
    return;
  }
  stop();
}

void GuidedTour::stop() {
  stage_.reset();
  marks_.clear();
  current_.reset();
  hidden_ = false;
  notifyListeners();
}

void GuidedTour::setHidden(bool value) {
  if (value == hidden_) return;
  hidden_ = value;
  notifyListeners();
}

}  // namespace qm::ui
