// Writes what the X screen shows now (the whole root window) to a PNG, for
// the runs that use the program as a person would (scripts/person-steps):
// each of their steps is kept as a picture of the screen. With --read, it
// writes instead a copy of part of the screen (or of a picture already
// taken) made for reading its words (scripts/person-screen): grey, every
// text dark on white whatever the theme's colours (light words on a dark
// page or on a coloured button as much as dark ones on a light page), and
// scaled up, since the reader misses small words in a screen's own size.
//
//   quillmoor_screen_grab FILE.png
//   quillmoor_screen_grab --read X,Y,WIDTH,HEIGHT SCALE FILE [FROM.png]
//
// FILE's ending names its format (scripts/person-screen reads .pgm).
//
// Exits with 1 when the screen cannot be read or the file written, 2 on bad
// arguments.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>

namespace {

// Half the side of the square around a pixel whose median is the background
// the pixel stands on: a screen's backgrounds are even, and its words cover
// less than half of any square larger than a word's height, so the median
// is the background's own shade, at the edge of a word as well as inside a
// button.
constexpr int kAround = 10;
// Differences from the background up to this much are no word: the edge
// between two backgrounds of nearly one shade (a row's highlight, a card on
// its page), and the soft shades around a card.
constexpr int kFaint = 20;
// How much darker each step of a pixel's difference beyond that makes it:
// the palest word of a theme (a muted grey on a dark page) comes out near
// black.
constexpr int kGain = 4;
// A straight dark run at least this long is an edge (of a field, a button,
// a focus frame), longer than any stroke of a letter: the reader takes a
// word inside a frame for a picture and leaves it out, so edges are taken
// away.
constexpr int kEdge = 30;
// How dark a pixel of an edge is.
constexpr int kEdgeShade = 160;

// Whitens each run of kEdge or more pixels darker than kEdgeShade among the
// `count` pixels from `first` on, `step` apart.
void whitenRuns(uchar* first, int count, int step) {
  int start = -1;
  for (int i = 0; i <= count; ++i) {
    const bool dark = i < count && first[i * step] < kEdgeShade;
    if (dark && start < 0) start = i;
    if (!dark && start >= 0) {
      if (i - start >= kEdge) {
        for (int k = start; k < i; ++k) first[k * step] = 255;
      }
      start = -1;
    }
  }
}

// Whitens each connected patch of pixels darker than kEdgeShade (touching
// side or corner) that stands kEdge or more high and is at least a third as
// wide: no letter is that tall (as no stroke of one runs that long), and
// such a patch is a round end left once a frame's straight runs are gone:
// the half circles of a pill-shaped button, which the reader would
// otherwise take for brackets around the button's word and misread it, or
// a round icon's ring. The thin curved side of a field with rounded corners
// is left as it was.
void whitenRoundEnds(QImage& image) {
  const int width = image.width();
  const int height = image.height();
  const int stride = int(image.bytesPerLine());
  uchar* bits = image.bits();
  std::vector<bool> seen(std::size_t(width) * std::size_t(height), false);
  std::vector<int> patch;
  std::vector<int> waiting;
  for (int start = 0; start < width * height; ++start) {
    const int sx = start % width;
    const int sy = start / width;
    if (seen[std::size_t(start)] || bits[sy * stride + sx] >= kEdgeShade) continue;
    seen[std::size_t(start)] = true;
    patch.clear();
    waiting.assign(1, start);
    int top = sy;
    int bottom = sy;
    int left = sx;
    int right = sx;
    while (!waiting.empty()) {
      const int at = waiting.back();
      waiting.pop_back();
      patch.push_back(at);
      const int x = at % width;
      const int y = at / width;
      top = std::min(top, y);
      bottom = std::max(bottom, y);
      left = std::min(left, x);
      right = std::max(right, x);
      for (int ny = std::max(0, y - 1); ny <= std::min(height - 1, y + 1); ++ny) {
        for (int nx = std::max(0, x - 1); nx <= std::min(width - 1, x + 1); ++nx) {
          const int next = ny * width + nx;
          if (seen[std::size_t(next)] || bits[ny * stride + nx] >= kEdgeShade) continue;
          seen[std::size_t(next)] = true;
          waiting.push_back(next);
        }
      }
    }
    if (bottom - top + 1 < kEdge || (right - left + 1) * 3 < bottom - top + 1) continue;
    for (const int at : patch) bits[(at / width) * stride + at % width] = 255;
  }
}

// Each pixel's difference from the median of the square around it, as dark
// on white: the strokes of words, lighter or darker than what lies under
// them, come out dark, and even areas white.
QImage forReading(const QImage& picture) {
  const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
  const int width = grey.width();
  const int height = grey.height();
  QImage out(width, height, QImage::Format_Grayscale8);
  // Along each row a histogram of the square, moved one column at a time,
  // with the median kept by counting what lies below it.
  for (int y = 0; y < height; ++y) {
    const int top = std::max(0, y - kAround);
    const int bottom = std::min(height - 1, y + kAround);
    int histogram[256] = {};
    int count = 0;
    int median = 0;
    int below = 0;  // how many of the square's pixels are darker than `median`
    // Takes a column of the square in (+1) or out (-1).
    auto column = [&](int x, int sign) {
      for (int r = top; r <= bottom; ++r) {
        const uchar v = grey.constScanLine(r)[x];
        histogram[v] += sign;
        if (v < median) below += sign;
      }
      count += sign * (bottom - top + 1);
    };
    for (int x = 0; x < std::min(width, kAround); ++x) column(x, 1);
    const uchar* row = grey.constScanLine(y);
    uchar* target = out.scanLine(y);
    for (int x = 0; x < width; ++x) {
      if (x - kAround - 1 >= 0) column(x - kAround - 1, -1);
      if (x + kAround < width) column(x + kAround, 1);
      // The median: the shade at which half the square lies below.
      const int half = count / 2;
      while (below > half) below -= histogram[--median];
      while (median < 255 && below + histogram[median] <= half) below += histogram[median++];
      const int standsOut = std::min(255, kGain * std::max(0, std::abs(int(row[x]) - median) - kFaint));
      target[x] = uchar(255 - standsOut);
    }
  }
  const int stride = int(out.bytesPerLine());
  uchar* bits = out.bits();
  for (int y = 0; y < height; ++y) whitenRuns(bits + y * stride, width, 1);
  for (int x = 0; x < width; ++x) whitenRuns(bits + x, height, stride);
  whitenRoundEnds(out);
  return out;
}

bool parseArea(const QString& text, QRect& area) {
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != 4) return false;
  int values[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    values[i] = parts[i].toInt(&ok);
    if (!ok) return false;
  }
  area = QRect(values[0], values[1], values[2], values[3]);
  return area.width() > 0 && area.height() > 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: quillmoor_screen_grab FILE.png\n"
               "       quillmoor_screen_grab --read X,Y,WIDTH,HEIGHT SCALE FILE.png [FROM.png]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = QGuiApplication::arguments();
  const bool reading = args.size() >= 2 && args[1] == QStringLiteral("--read");
  if (!(args.size() == 2 || (reading && (args.size() == 5 || args.size() == 6)))) return usage();
  QRect area;
  int scale = 1;
  if (reading) {
    bool ok = false;
    scale = args[3].toInt(&ok);
    if (!parseArea(args[2], area) || !ok || scale < 1 || scale > 4) return usage();
  }
  const QString file = reading ? args[4] : args[1];
  QImage image;
  if (reading && args.size() == 6) {
    image = QImage(args[5]);
    if (image.isNull()) {
      std::fprintf(stderr, "quillmoor_screen_grab: cannot read %s\n", qPrintable(args[5]));
      return 1;
    }
  } else {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
      std::fprintf(stderr, "quillmoor_screen_grab: no screen\n");
      return 1;
    }
    image = screen->grabWindow(0).toImage();
  }
  image = image.convertToFormat(QImage::Format_RGB32);
  if (reading) {
    image = image.copy(area.intersected(image.rect()));
    if (image.isNull()) {
      std::fprintf(stderr, "quillmoor_screen_grab: the area lies off the picture\n");
      return 1;
    }
    image = forReading(image).scaled(image.size() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  if (image.isNull() || !image.save(file)) {
    std::fprintf(stderr, "quillmoor_screen_grab: cannot write %s\n", qPrintable(file));
    return 1;
  }
  return 0;
}
