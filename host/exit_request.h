#pragma once

// `ExitRequest`: SIGTERM and SIGINT ask the program to close its window, the
// same way a person closing it would, so it ends with status 0; the callback
// is told which signal asked, for the line that says why the program ends.
//
// A signal handler may do almost nothing safely, so it only writes one byte
// to a pipe; a QSocketNotifier on Qt's event loop reads the pipe and calls
// the callback there. One ExitRequest at a time per process.

#include <functional>
#include <memory>

class QSocketNotifier;

namespace qm::host {

class ExitRequest {
 public:
  // Installs the handlers; `onRequest` runs on Qt's thread for each signal,
  // with its number (the last one, when several came at once).
  explicit ExitRequest(std::function<void(int signal)> onRequest);
  // Puts the previous handlers back and closes the pipe.
  ~ExitRequest();
  ExitRequest(const ExitRequest&) = delete;
  ExitRequest& operator=(const ExitRequest&) = delete;

 private:
  std::function<void(int)> onRequest_;
  int fds_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace qm::host
