#include "app/models/console_line.h"

#include "platform/log/logger.h"

namespace qm::app {

namespace {
thread_local ConsoleCapture* consoleCaptureOfThread = nullptr;
}  // namespace

void consoleLine(std::string_view line) {
  if (consoleCaptureOfThread != nullptr) {
    consoleCaptureOfThread->lines_.emplace_back(line);
    return;
  }
  writeStdoutLine(line);
}

ConsoleCapture::ConsoleCapture() : previous_(consoleCaptureOfThread) { consoleCaptureOfThread = this; }

ConsoleCapture::~ConsoleCapture() { consoleCaptureOfThread = previous_; }

}  // namespace qm::app
