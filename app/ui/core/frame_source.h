#pragma once

// The camera port: a source of grey frames for the code scanner. It is
// started, stopped and finally released; while started it delivers frames on
// its stream, on the loop's thread.

#include <cstdint>
#include <vector>

#include "platform/async/broadcast.h"
#include "platform/async/future.h"

namespace qm::ui {

// One frame as 8-bit grey values, row by row, `width` * `height` of them.
struct GreyFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Starts delivering frames; fails when no camera can be used.
  virtual Future<void> start() = 0;
  // Stops delivering; start() may follow.
  virtual Future<void> stop() = 0;
  // Gives the camera back; the source is not started again.
  virtual void release() = 0;
  virtual BroadcastStream<GreyFrame> frames() = 0;
};

}  // namespace qm::ui
