/*
 * Runs a queue of legs with one current mark at a time. `start` checks and stores the legs,
 * `enterLeg` loads the next one whose work is not done, and `passed` advances within its marks and
 * returns to `enterLeg` at their end. Once no leg is left, `stop` clears everything.
 */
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

std::vector<TourLeg> newVaultTour(std::function<bool()> phraseWrittenDown) {
  std::vector<TourLeg> legs;
  legs.push_back({TourStage::wallet, {TourMark::createWallet}});
  legs.push_back({TourStage::identity,
                  {TourMark::exportPhrase, TourMark::revealPhrase, TourMark::phraseWrittenDown},
                  std::move(phraseWrittenDown)});
  legs.push_back({TourStage::backup, {TourMark::backupButton}});
  return legs;
}

void GuidedTour::start(TourStage stage, std::vector<TourMark> marks) {
  std::vector<TourLeg> legs;
  legs.push_back({stage, std::move(marks)});
  start(std::move(legs));
}

void GuidedTour::start(std::vector<TourLeg> legs) {
  // Checked before `legs_` is touched, so a throw leaves a running tour as it was; `enterLeg`
  // relies on it when it takes `marks_.front()`.
  for (const TourLeg& leg : legs) {
    if (leg.marks.empty()) throw ArgumentError("a tour needs at least one mark");
  }
  legs_ = std::move(legs);
  if (!enterLeg()) {
    stop();
    return;
  }
  notifyListeners();
}

bool GuidedTour::enterLeg() {
  while (!legs_.empty()) {
    TourLeg leg = std::move(legs_.front());
    legs_.erase(legs_.begin());
    // Asked as the leg's turn comes, not in `start`, so work done during earlier stages counts.
    if (leg.done && leg.done()) continue;
    stage_ = leg.stage;
    marks_ = std::move(leg.marks);
    current_ = marks_.front();
    hidden_ = false;
    return true;
  }
  return false;
}

void GuidedTour::passed(TourMark mark) {
  // With no tour `current_` is empty and differs from every mark, so this returns.
  if (current_ != mark) return;
  const auto index = currentIndex();
  if (index && *index + 1 < marks_.size()) {
    current_ = marks_[*index + 1];
    hidden_ = false;
    notifyListeners();
    return;
  }
  if (enterLeg()) {
    notifyListeners();
    return;
  }
  stop();
}

void GuidedTour::stop() {
  stage_.reset();
  marks_.clear();
  legs_.clear();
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
