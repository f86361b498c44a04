#pragma once

// The get-paid dialog's frame: its size in a window, and the scope its pages
// are given. The dialog is 440 wide (never less than 280, narrower windows
// clip it) and 85 % of the window's height, at most 820; its pages live on a
// navigator of their own under its header.
//
// Qt has no inherited elements, so the dialog hands its navigator's pages a
// `ReceiveDialogScope`: `maybeOf` asks a page's navigator for it, and
// `close` closes the top overlay of the window — the frame itself, or a
// dialog a page opened above it.
//
// Use on the user-interface loop's thread.

#include <functional>

namespace qm::ui {

class Navigator;

struct DialogSize {
  int width = 0;
  int height = 0;
  bool operator==(const DialogSize&) const = default;
};

inline constexpr int kGetPaidWidth = 440;
inline constexpr int kGetPaidMinWidth = 280;
inline constexpr int kGetPaidMaxHeight = 820;
// The room kept free on each side of the window.
inline constexpr int kGetPaidSideInset = 40;

DialogSize getPaidDialogSize(int windowWidth, int windowHeight);

class ReceiveDialogScope {
 public:
  // `closeTop` closes the window's top overlay.
  ReceiveDialogScope(const Navigator& navigator, std::function<void()> closeTop);
  ~ReceiveDialogScope();
  ReceiveDialogScope(const ReceiveDialogScope&) = delete;
  ReceiveDialogScope& operator=(const ReceiveDialogScope&) = delete;

  void close() const {
    if (closeTop_) closeTop_();
  }
  // The scope of the dialog whose navigator this is, or null.
  static ReceiveDialogScope* maybeOf(const Navigator& navigator);

 private:
  const Navigator* navigator_;
  std::function<void()> closeTop_;
};

}  // namespace qm::ui
