#pragma once

// Pictures for the scanner as grey frames: a camera frame scaled down to
// about 640 pixels on its long side, an image file the user picked, and an
// image pasted from the clipboard.
//
// Files and pasted images are outside input: a file over 20 MB, or a picture
// whose decoded size would pass 64 MiB (the image reader's allocation limit
// is set to the same), is refused before it is decoded whole, as is anything
// that is not an image.

#include <cstdint>
#include <string>

#include "app/ui/core/clipboard.h"
#include "app/ui/core/file_panels.h"
#include "app/ui/pay/model/qr_scanner_model.h"
#include "platform/async/future.h"

class QByteArray;
class QImage;

namespace qm::ui {

// The long side the camera's frames are scaled to before decoding: a code
// across a good part of the picture stays readable, and decoding stays a
// few milliseconds.
inline constexpr int kCameraLongSide = 640;

// A picture of 8-bit luma values (`pixelStride` bytes apart in a row,
// rows `bytesPerLine` apart) as a grey frame, scaled down (never up) by a
// whole step of at most 16, each grey pixel the mean of its block, so the
// long side comes nearest `longSide` (1280 × 720 gives 640 × 360, 1920 ×
// 1080 gives 640 × 360, 1024 × 768 gives 512 × 384); 0 keeps the size.
GreyFrame greyFrameOfLuma(const std::uint8_t* bits, int bytesPerLine, int pixelStride, int width, int height,
                          int longSide = 0);

// `image` in 8-bit grey, scaled down the same way. A null image gives an
// empty frame. A pixel counts as its stored colour, whatever its alpha.
GreyFrame greyFrameOf(const QImage& image, int longSide = 0);

// The picture in the file at `path` in grey, or a refusal.
ImageRead readImageFile(const std::string& path);
// The picture encoded in `bytes` (a pasted PNG, say) in grey, or a refusal.
ImageRead readImageBytes(const QByteArray& bytes);
// The image on the clipboard in grey, a refusal, or nothing when the
// clipboard holds no image.
Future<ImageRead> pastedImage(Clipboard& clipboard);

// The user's pick through the file panel limited to images, then read; a
// closed panel gives nothing.
Future<ImageRead> pickImageFile(FilePanels& panels, std::string title, std::string filterLabel);

}  // namespace qm::ui
