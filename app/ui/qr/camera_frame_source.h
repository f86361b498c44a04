#pragma once

// `CameraFrameSource`: the scanner's camera on this desktop, over Qt
// Multimedia (a camera, a capture session and a video sink; GStreamer's
// plug-ins do the work underneath). Of the camera's frames every third is
// handed on, scaled to about 640 pixels on its long side and in grey: enough
// for a code held up to the camera, and the decoder, which takes one frame
// at a time, never falls far behind. Frames are converted on the sink's
// thread and delivered on the loop's thread.
//
// `start` fails when the camera reports an error before it runs; a camera
// taken away later simply stops sending frames.

#include <memory>

#include "app/ui/core/frame_source.h"

class QVideoFrame;

namespace qm::ui {

// A camera frame as the scanner's grey frame, about 640 on its long side.
// Frames in a YUV format already carry the grey picture (their luma): it is
// taken as it is, with no colour conversion; other formats go through a
// colour picture. A frame that cannot be read gives an empty frame.
GreyFrame greyFrameOfVideo(const QVideoFrame& frame, int longSide);

// The desktop's default camera, or null when it has none (or Qt has no
// camera support here). Use on the user-interface loop's thread.
std::shared_ptr<FrameSource> cameraFrameSource();

// Every how many camera frames one is decoded.
inline constexpr int kCameraFrameStride = 3;

}  // namespace qm::ui
