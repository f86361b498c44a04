#pragma once

// `LockScreenModel`: the state of the lock screen that covers the
// application while the app lock service reports `locked`.
//
// It asks for authentication once by itself, after the screen's first frame
// (`firstFrameShown`), and again on each press of the button (`unlock`),
// never twice at a time (busy). A refused, cancelled or failed
// authentication sets failed; starting a new attempt keeps failed until its
// answer. An answer that arrives after the screen went is dropped. The
// status row names the network's state as every other place does
// (network_state.h): the one green and "Still online" while something
// outside answers, else the state's own word and colour.
//
// Listeners hear every change of busy, failed and the network state. Use on
// the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/services/peer_network_state.h"
#include "app/ui/widgets/model/network_state.h"
#include "app/ui/core/lifetime.h"
#include "platform/async/future.h"

namespace qm::l10n {
class Catalogue;
}

namespace qm::app {
class AppLockService;
}

namespace qm::ui {

class LockScreenModel : public app::StateListeners {
 public:
  static constexpr int kEmblemSize = 88;
  static constexpr int kButtonHeight = 52;
  // The opacity of the background picture on the lock screen.
  static constexpr double kBackgroundStrength = 0.14;

  // `lock` must not be null; a null `network` reads as nothing known.
  LockScreenModel(std::shared_ptr<app::AppLockService> lock, std::shared_ptr<NetworkStateSource> network);
  ~LockScreenModel();
  LockScreenModel(const LockScreenModel&) = delete;
  LockScreenModel& operator=(const LockScreenModel&) = delete;

  // The screen's first frame was drawn: the one automatic attempt (later
  // calls do nothing).
  void firstFrameShown();
  // The button: one attempt unless one runs. Completes with its answer
  // handled (at once when busy).
  Future<void> unlock();

  bool busy() const { return busy_; }
  bool failed() const { return failed_; }
  bool buttonEnabled() const { return !busy_; }
  // The network's state is online.
  bool online() const;
  // How many attempts this screen started.
  int attempts() const { return attempts_; }

  // Called after an attempt was refused (not after one the screen outlived
  // or one that passed), so that the window can explain why: the wait after
  // wrong answers, or the offer to set a wallet password when nothing can
  // prompt.
  std::function<void()> onRefused;

  std::string title(const l10n::Catalogue& l10n) const;
  // "Still online", or the state's word ("Offline", "Suspended" …).
  std::string statusText(const l10n::Catalogue& l10n) const;
  // The status dot's colour role.
  NetworkTone statusTone() const;
  // "Not unlocked. Try again." while failed, else none.
  std::optional<std::string> errorText(const l10n::Catalogue& l10n) const;
  std::string buttonLabel(const l10n::Catalogue& l10n) const;

 private:
  void notify() { notifyListeners(); }

  std::shared_ptr<app::AppLockService> lock_;
  std::shared_ptr<NetworkStateSource> network_;
  std::optional<std::uint64_t> networkListener_;
  bool busy_ = false;
  bool failed_ = false;
  bool askedOnce_ = false;
  int attempts_ = 0;
  Lifetime life_;
};

}  // namespace qm::ui
