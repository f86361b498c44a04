/*
 * Turns SIGTERM and SIGINT into callbacks on Qt's event loop: the constructor readies the pipe and
 * its notifier before installing the handlers, and the destructor restores the old handlers before
 * taking those down.
 */
#include "host/exit_request.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QtCore/QSocketNotifier>

#include "platform/log/errors.h"

namespace qm::host {

namespace {

volatile sig_atomic_t gWriteFd = -1;
struct sigaction gPreviousTerm;
struct sigaction gPreviousInt;

void onSignal(int signal) {
  // The write may change errno under the code the signal interrupted.
  const int saved = errno;
  // Signal numbers fit in a byte; the reader takes the last one.
  const char byte = static_cast<char>(signal);
  if (gWriteFd >= 0) {
    // A full pipe already holds a request: nothing is lost.
    [[maybe_unused]] ssize_t written = ::write(gWriteFd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

ExitRequest::ExitRequest(std::function<void(int)> onRequest) : onRequest_(std::move(onRequest)) {
  // Non-blocking, so a full pipe cannot stall the handler, and the read loop ends once the pipe is
  // empty.
  if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw StateError(std::string("Cannot make the signal pipe: ") + std::strerror(errno));
  }
  gWriteFd = fds_[1];
  notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    // SIGINT then SIGTERM before one wake-up leave bytes 2 and 15: one callback, with 15.
    char buffer[64];
    int signal = 0;
    ssize_t got = 0;
    while ((got = ::read(fds_[0], buffer, sizeof buffer)) > 0) signal = static_cast<unsigned char>(buffer[got - 1]);
    if (signal != 0 && onRequest_) onRequest_(signal);
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, &gPreviousTerm);
  ::sigaction(SIGINT, &action, &gPreviousInt);
}

ExitRequest::~ExitRequest() {
  ::sigaction(SIGTERM, &gPreviousTerm, nullptr);
  ::sigaction(SIGINT, &gPreviousInt, nullptr);
  gWriteFd = -1;
  // The notifier goes before the descriptor it watches is closed.
  notifier_.reset();
  ::close(fds_[0]);
  ::close(fds_[1]);
}

}  // namespace qm::host
