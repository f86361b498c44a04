#include "app/models/console_line.h"

#include <cstdio>

namespace qm::app {

namespace {
thread_local ConsoleCapture* consoleCaptureOfThread = nullptr;
}  // namespace

void consoleLine(std::string_view line) {
  if (consoleCaptureOfThread != nullptr) {
    consoleCaptureOfThread->lines_.emplace_back(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

ConsoleCapture::ConsoleCapture() : previous_(consoleCaptureOfThread) { consoleCaptureOfThread = this; }

ConsoleCapture::~ConsoleCapture() { consoleCaptureOfThread = previous_; }

}  // namespace qm::app
