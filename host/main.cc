// Quillmoor: the program. It makes the application (Fusion style), the
// user-interface loop on this thread with its I/O on a thread of its own,
// the driver that lets Qt's event loop run that loop, and the main window.
// Closing the window ends the program with status 0; SIGTERM and SIGINT close
// it the same way.

#include <QtWidgets/QApplication>

#include "app/ui/core/snack_queue.h"
#include "app/ui/kit/main_window.h"
#include "app/ui/kit/qt_loop_driver.h"
#include "host/exit_request.h"
#include "platform/async/event_loop.h"
#include "platform/log/logger.h"

int main(int argc, char** argv) {
  qm::Logger::get("Quillmoor").info("Quillmoor starting");
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));

  qm::EventLoop::Options options;
  options.ioThread = true;
  qm::EventLoop loop(options);
  qm::ui::QtLoopDriver driver(loop);

  qm::ui::MainWindow window(qm::ui::SnackQueue::create());
  window.setWindowTitle(QStringLiteral("Quillmoor"));
  window.resize(960, 600);
  qm::host::ExitRequest exitRequest([&window] { window.close(); });
  window.show();
  return QApplication::exec();
}
