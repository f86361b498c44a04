#pragma once

// Slow frames. On this desktop a frame is one update of the window, from
// Qt's update request to the end of its paint and flush: build is the part
// before painting, raster the painting and flushing. The window reports each
// frame to a `FrameTimingFeed`; `slowFrameLine` says what the "Frames"
// logger writes of it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qm::ui {

// The moments of one frame, in microseconds on one monotonic clock.
struct FrameTiming {
  std::int64_t vsyncStart = 0;
  std::int64_t buildStart = 0;
  std::int64_t buildFinish = 0;
  std::int64_t rasterStart = 0;
  std::int64_t rasterFinish = 0;
};

// Where frames are reported; the window's feed, or a test's.
class FrameTimingFeed {
 public:
  virtual ~FrameTimingFeed() = default;
  // `listener` receives every frame from now on (one listener).
  virtual void setListener(std::function<void(const FrameTiming&)> listener) = 0;
};

// The line of a frame of 250 milliseconds or more (total = raster finish
// minus vsync start): "slow frame: total <t>ms, build <b>ms, raster <r>ms",
// whole milliseconds, truncated; none for a faster frame.
std::optional<std::string> slowFrameLine(const FrameTiming& frame);

// Writes each slow frame of `feed` through the logger "Frames" (INFO).
void logSlowFrames(FrameTimingFeed& feed);

}  // namespace qm::ui
