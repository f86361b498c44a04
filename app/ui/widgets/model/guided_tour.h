#pragma once

// `GuidedTour`: the shared step-by-step tour. It holds which marked control
// the user should use next (`current`), the tour's ordered marks and stage,
// and whether the current callout is folded into its bulb (`hidden`).
//
// A screen reports a mark as `passed` when the user used its control: the
// tour moves to the next mark (unfolded) or, after the last, stops. Passing
// any other mark changes nothing and tells nobody.
//
// A tour may run several stages one after the other (`TourLeg`): passing
// the last mark of one stage makes the next stage's first mark current,
// unfolded. A stage whose work is found done when its turn comes is passed
// over. The program starts one tour, when a new vault is made
// (`newVaultTour`).
//
// One instance for the process (`instance`, made on first use), used on the
// user-interface loop's thread. Listeners hear every change and every plain
// `notify`.

#include <functional>
#include <optional>
#include <vector>

#include "app/services/peer_network_state.h"

namespace qm::ui {

enum class TourMark {
  homeNoWallet,
  walletsCreate,
  createWallet,
  homeAvatar,
  identityKeys,
  editProfile,
  identityMenu,
  exportPhrase,
  revealPhrase,
  phraseWrittenDown,
  settingsTab,
  settingsBackup,
  backupButton,
};
inline constexpr TourMark kAllTourMarks[] = {
    TourMark::homeNoWallet, TourMark::walletsCreate, TourMark::createWallet,      TourMark::homeAvatar,
    TourMark::identityKeys, TourMark::editProfile,   TourMark::identityMenu,      TourMark::exportPhrase,
    TourMark::revealPhrase, TourMark::phraseWrittenDown, TourMark::settingsTab,   TourMark::settingsBackup,
    TourMark::backupButton,
};

enum class TourStage { wallet, identity, backup };

// One stage of a tour with its marks in order. `done`, when set, tells
// whether the stage's work is done already when its turn comes (then the
// tour goes on past it).
struct TourLeg {
  TourStage stage;
  std::vector<TourMark> marks;
  std::function<bool()> done = nullptr;
};

// The tour of a new vault, its three stages in order: create a wallet; the
// identity menu's export, the reveal and "Written down" (passed over when
// `phraseWrittenDown` says the phrase was marked written down already); the
// back-up button.
std::vector<TourLeg> newVaultTour(std::function<bool()> phraseWrittenDown);

class GuidedTour : public app::StateListeners {
 public:
  static GuidedTour& instance();

  GuidedTour() = default;
  GuidedTour(const GuidedTour&) = delete;
  GuidedTour& operator=(const GuidedTour&) = delete;

  std::optional<TourStage> stage() const { return stage_; }
  // The marks of the current stage.
  const std::vector<TourMark>& marks() const { return marks_; }
  std::optional<TourMark> current() const { return current_; }
  bool hidden() const { return hidden_; }
  // The current mark's place in the marks (from 0), or none.
  std::optional<std::size_t> currentIndex() const;

  // Runs `marks` (not empty) from the first, unfolded.
  void start(TourStage stage, std::vector<TourMark> marks);
  // Runs the stages in order (each with at least one mark) from the first
  // whose work is not done; none left: the tour ends.
  void start(std::vector<TourLeg> legs);
  // The user used the control of `mark`.
  void passed(TourMark mark);
  // Ends the tour: no stage, no marks, no current mark, unfolded.
  void stop();
  // Folds or unfolds the callout; nothing when it already is.
  void setHidden(bool value);
  // Tells the listeners without a change, so every callout reads the tour
  // again.
  void notify() { notifyListeners(); }

 private:
  // From the first leg of `legs_` on; false when none is left.
  bool enterLeg();

  std::optional<TourStage> stage_;
  std::vector<TourMark> marks_;
  // The stages still to come after the current one.
  std::vector<TourLeg> legs_;
  std::optional<TourMark> current_;
  bool hidden_ = false;
};

}  // namespace qm::ui
