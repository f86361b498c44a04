/*
 * Turns the timing of a slow frame into one line of text and passes it to the logger.
 */
#include "app/ui/root/frame_timing.h"

#include "platform/log/logger.h"

namespace qm::ui {

std::optional<std::string> slowFrameLine(const FrameTiming& frame) {
  constexpr std::int64_t kSlowMicros = 250000;
  const std::int64_t total = frame.rasterFinish - frame.vsyncStart;
  if (total < kSlowMicros) return std::nullopt;
  const std::int64_t build = frame.buildFinish - frame.buildStart;
  const std::int64_t raster = frame.rasterFinish - frame.rasterStart;
  // Each part is cut by itself, so the parts may not add up: a build of 100600 and a raster of
  // 150600 microseconds read 251, 100 and 150.
  return "slow frame: total " + std::to_string(total / 1000) + "ms, build " + std::to_string(build / 1000) +
         "ms, raster " + std::to_string(raster / 1000) + "ms";
}

void logSlowFrames(FrameTimingFeed& feed) {
  feed.setListener([](const FrameTiming& frame) {
    if (std::optional<std::string> line = slowFrameLine(frame)) Logger::get("Frames").info(*line);
  });
}

}  // namespace qm::ui
