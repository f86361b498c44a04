// Writes what the X screen shows now (the whole root window) to a PNG, for
// the test that uses the program as a person would (scripts/screens): each
// of its steps is kept as a picture of the screen.
//
//   quillmoor_screen_grab FILE.png
//
// Exits with 1 when the screen cannot be read or the file written, 2 on bad
// arguments.

#include <cstdio>

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = QGuiApplication::arguments();
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: quillmoor_screen_grab FILE.png\n");
    return 2;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    std::fprintf(stderr, "quillmoor_screen_grab: no screen\n");
    return 1;
  }
  const QImage image = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  if (image.isNull() || !image.save(args[1])) {
    std::fprintf(stderr, "quillmoor_screen_grab: cannot write %s\n", qPrintable(args[1]));
    return 1;
  }
  return 0;
}
