/*
 * Works out the size and place of the main window and turns its saved frame into text and back. A
 * size asked for by message is checked by growRequest, and chooseMainFrame then prefers a saved
 * frame over centring that size on the startup window. Both ways end in the same fitting to a
 * screen area. The functions keep no state between calls.
 */
#include "app/ui/shell/model/window_frames.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace qm::ui {

namespace {

// The size is cut first, so that the upper bound of each clamp below cannot fall under its lower
// one, which std::clamp requires.
FrameRect constrained(FrameRect frame, const FrameRect& area) {
  frame.width = std::min(frame.width, area.width);
  frame.height = std::min(frame.height, area.height);
  frame.x = std::clamp(frame.x, area.x, area.x + area.width - frame.width);
  frame.y = std::clamp(frame.y, area.y, area.y + area.height - frame.height);
  return frame;
}

std::optional<double> positiveNumber(const Value* value) {
  if (value == nullptr || !value->isNumber()) return std::nullopt;
  const double number = value->isInt() ? static_cast<double>(value->asInt()) : value->asDouble();
  if (!std::isfinite(number) || number <= 0) return std::nullopt;
  return number;
}

}  // namespace

// A 1366 by 768 screen gives 1229.4 by 614.4; a 1920 by 1080 one reaches both upper limits, 1280
// by 820.
FrameSize mainWindowSize(std::optional<FrameSize> logical) {
  const FrameSize screen = logical.value_or(kNoScreenSize);
  return FrameSize{std::clamp(0.9 * screen.width, 960.0, 1280.0), std::clamp(0.8 * screen.height, 600.0, 820.0)};
}

GrowResult chooseMainFrame(const GrowInput& input) {
  GrowResult result;
  result.applyPosition = input.canPlace;
  if (input.saved) {
    const FrameRect& saved = input.saved->frame;
    for (const FrameRect& screen : input.screens) {
      // The centre decides which screen a frame belongs to; if no screen holds it, the saved frame
      // and its maximised flag are both passed over.
      if (!screen.contains(saved.centreX(), saved.centreY())) continue;
      // Without placement the window stays on its present screen, so the size must fit that one,
      // not the screen it was saved on.
      result.frame = input.canPlace ? constrained(saved, screen) : constrained(saved, input.windowScreen);
      result.maximised = input.saved->maximised;
      return result;
    }
  }
  FrameRect frame{input.startupFrame.centreX() - input.requested.width / 2,
                  input.startupFrame.centreY() - input.requested.height / 2, input.requested.width,
                  input.requested.height};
  result.frame = constrained(frame, input.windowScreen);
  return result;
}

std::optional<FrameSize> growRequest(std::string_view method, const Value& arguments) {
  if (method != kGrowToMainFrame || !arguments.isMap()) return std::nullopt;
  const ValueMap& map = arguments.asMap();
  auto width = positiveNumber(map.find("width"));
  auto height = positiveNumber(map.find("height"));
  if (!width || !height) return std::nullopt;
  return FrameSize{*width, *height};
}

std::string savedFrameText(const SavedFrame& saved) {
  auto whole = [](double v) { return std::to_string(static_cast<long long>(std::lround(v))); };
  return whole(saved.frame.x) + "," + whole(saved.frame.y) + "," + whole(saved.frame.width) + "," +
         whole(saved.frame.height) + "," + (saved.maximised ? "1" : "0");
}

std::optional<SavedFrame> parseSavedFrame(std::string_view text) {
  std::vector<long long> numbers;
  std::size_t start = 0;
  // The bound includes text.size() so that an empty text or a trailing comma yields an empty part,
  // which is refused. After the last part start is size + 1, which ends the loop.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view part = text.substr(start, comma - start);
    long long number = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    // The whole part must be consumed, so "12px", "1.5" and numbers too large for long long are
    // refused.
    if (part.empty() || error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    numbers.push_back(number);
    start = comma + 1;
  }
  if (numbers.size() != 5 || numbers[2] <= 0 || numbers[3] <= 0 || (numbers[4] != 0 && numbers[4] != 1)) {
    return std::nullopt;
  }
  return SavedFrame{FrameRect{double(numbers[0]), double(numbers[1]), double(numbers[2]), double(numbers[3])},
                    numbers[4] == 1};
}

}  // namespace qm::ui
