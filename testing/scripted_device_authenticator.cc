/*
 * Answers support checks and prompts from a script held in members, which the test may change
 * between calls. A prompt reads the script when it is asked for, so a later change affects only
 * later prompts. Held prompts wait in a queue of completers, and the release methods end them
 * oldest first.
 */
#include "testing/scripted_device_authenticator.h"

#include <utility>

#include "platform/log/errors.h"

namespace qm::testing {

// Clears any scripted failure too, because a stored failure takes precedence over the flag.
void ScriptedDeviceAuthenticator::setAvailable(bool available) {
  available_ = available;
  supportCheckFailure_ = nullptr;
}

void ScriptedDeviceAuthenticator::failSupportCheck(std::string message) {
  failSupportCheck(std::make_exception_ptr(host::DeviceAuthenticationError(std::move(message))));
}

// A null `failure` leaves the support check succeeding again.
void ScriptedDeviceAuthenticator::failSupportCheck(std::exception_ptr failure) {
  supportCheckFailure_ = std::move(failure);
}

// Replaces all three values together, so an omitted message or failure returns to its default.
void ScriptedDeviceAuthenticator::answer(Answer answer, std::string message, std::exception_ptr failure) {
  answer_ = answer;
  message_ = std::move(message);
  failure_ = std::move(failure);
}

void ScriptedDeviceAuthenticator::release(bool passed) {
  if (held_.empty()) throw StateError("No prompt is held open");
  // Taken off the queue before completing, so code that runs on completion finds this prompt
  // already gone.
  Completer<bool> prompt = std::move(held_.front());
  held_.pop_front();
  prompt.complete(passed);
}

void ScriptedDeviceAuthenticator::releaseWithError(std::exception_ptr error) {
  if (held_.empty()) throw StateError("No prompt is held open");
  Completer<bool> prompt = std::move(held_.front());
  held_.pop_front();
  prompt.completeError(std::move(error));
}

Future<bool> ScriptedDeviceAuthenticator::available() {
  ++supportChecks_;
  if (supportCheckFailure_) return makeFailedFuture<bool>(supportCheckFailure_);
  return makeReadyFuture(available_);
}

Future<bool> ScriptedDeviceAuthenticator::authenticate(std::string reason) {
  if (!available_ || supportCheckFailure_) {
    return makeFailedFuture<bool>(
        std::make_exception_ptr(host::DeviceAuthenticationUnavailable("no way to authenticate is set up")));
  }
  // Recorded before the answer is chosen, so prompts that fail or stay held count as shown too.
  reasons_.push_back(std::move(reason));
  switch (answer_) {
    case Answer::passes:
      return makeReadyFuture(true);
    case Answer::refuses:
    case Answer::cancels:
      return makeReadyFuture(false);
    case Answer::platformError:
      return makeFailedFuture<bool>(std::make_exception_ptr(host::DeviceAuthenticationError(message_)));
    case Answer::otherFailure:
      return makeFailedFuture<bool>(failure_ ? failure_ : std::make_exception_ptr(StateError(message_)));
    case Answer::held:
      break;
  }
  held_.emplace_back();
  return held_.back().future();
}

}  // namespace qm::testing
