#pragma once

// The main window's frames as plain values: the working size of the main
// window, the frame it takes (a saved one, or a size placed around a centre),
// and the reading of the window channel's "growToMainFrame" call. Qt-free, so
// the rules are tested as tables and the program's window only applies them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value/value.h"

namespace qm::ui {

struct FrameSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

struct FrameRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double centreX() const { return x + width / 2; }
  double centreY() const { return y + height / 2; }
  bool contains(double px, double py) const { return px >= x && px < x + width && py >= y && py < y + height; }
  friend bool operator==(const FrameRect&, const FrameRect&) = default;
};

// The least size of the main window.
inline constexpr FrameSize kMainWindowMinimum{960, 600};
// The logical screen size taken when the window has no screen.
inline constexpr FrameSize kNoScreenSize{1280, 820};
// The window channel's name and its one method.
inline constexpr std::string_view kWindowChannel = "quillmoor/window";
inline constexpr std::string_view kGrowToMainFrame = "growToMainFrame";

// The working size for a screen of `logical` size (device-independent
// pixels; nothing when there is no screen): 0.9 of its width within 960 to
// 1280, 0.8 of its height within 600 to 820.
FrameSize mainWindowSize(std::optional<FrameSize> logical);

// The frame saved at the last run.
struct SavedFrame {
  FrameRect frame;
  bool maximised = false;
};

struct GrowInput {
  // The frame whose centre a requested size shares (the program's window,
  // shown at its main frame from the first, gives an empty frame at the
  // centre of its screen's available area).
  FrameRect startupFrame;
  std::optional<SavedFrame> saved;
  FrameSize requested;
  // The available areas of the screens present.
  std::vector<FrameRect> screens;
  // The available area of the window's screen (the primary one when the
  // window has none).
  FrameRect windowScreen;
  // Whether the program may place its window (not under Wayland).
  bool canPlace = true;
};

struct GrowResult {
  FrameRect frame;
  bool maximised = false;
  // False under Wayland: only the size is applied.
  bool applyPosition = true;
};

// The frame to grow to: the saved frame when there is one whose centre lies
// on a present screen, else the requested size around the start-up frame's
// centre; kept within the screen's available area (the saved frame's screen,
// else the window's).
GrowResult chooseMainFrame(const GrowInput& input);

// The size asked for by a call on the window channel, or nothing when the
// call is not one this channel implements: another method (names are
// compared exactly), arguments that are not a map, a width or height that
// is missing, not a number, not finite, zero or negative.
std::optional<FrameSize> growRequest(std::string_view method, const Value& arguments);

// The preference key of the main window's frame.
inline constexpr std::string_view kMainWindowFrameKey = "QuillmoorMainWindow";
// A saved frame as stored: "x,y,width,height,maximised" (maximised 0 or 1).
std::string savedFrameText(const SavedFrame& saved);
// The frame of a stored text; nothing for a text that is not one (or has a
// size that is not positive).
std::optional<SavedFrame> parseSavedFrame(std::string_view text);

// What the window channel answers a call.
enum class ChannelAnswer { success, notImplemented };

// The host's window channel ("quillmoor/window"), implemented by the program
// so the application calls it without depending on the program.
class WindowChannel {
 public:
  virtual ~WindowChannel() = default;
  virtual ChannelAnswer invoke(std::string_view method, const Value& arguments) = 0;
};

}  // namespace qm::ui
