#pragma once

// `ScriptedDeviceAuthenticator`: a device authenticator whose answers the
// test sets, for the tests of the guarded actions and of whatever combines
// authenticators. It records every support check and every prompt shown
// (with its reason text), so a test can tell "refused without a prompt"
// from "refused by the user".
//
// The support check answers `setAvailable`, or fails after
// `failSupportCheck`. A prompt answers after the script of `answer`: at once
// (passing, refusing, cancelled, a platform error, any other failure), or,
// with `Answer::held`, not until the test calls `release`, so that a test
// can make a second call while the first prompt is open. A prompt asked for
// while the authenticator is unavailable is never shown: it fails with
// DeviceAuthenticationUnavailable, as the real back ends do. Used from one
// event loop.

#include <cstddef>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/host/device_authenticator.h"

namespace qm::testing {

class ScriptedDeviceAuthenticator : public host::DeviceAuthenticator {
 public:
  enum class Answer {
    passes,         // true
    refuses,        // false: the user gave a wrong answer
    cancels,        // false: the user dismissed the prompt
    platformError,  // fails with DeviceAuthenticationError
    otherFailure,   // fails with the error given to `answer`
    held,           // open until `release`
  };

  // Available and passing.
  ScriptedDeviceAuthenticator() = default;

  // What `available` answers from now on; also ends a failing support check.
  void setAvailable(bool available);
  // From now on `available` fails with DeviceAuthenticationError(message),
  // or with `failure`.
  void failSupportCheck(std::string message);
  void failSupportCheck(std::exception_ptr failure);
  // How the prompts shown from now on answer. `message` is the text of a
  // platform error; `failure` the error of `otherFailure` (StateError by
  // default).
  void answer(Answer answer, std::string message = "the platform failed", std::exception_ptr failure = nullptr);

  // Ends the oldest held prompt with `passed` (StateError when none is open).
  void release(bool passed);
  // Ends the oldest held prompt with the error.
  void releaseWithError(std::exception_ptr error);

  // Prompts held open now.
  std::size_t openPrompts() const { return held_.size(); }
  // The reason texts of every prompt shown, in order.
  const std::vector<std::string>& reasons() const { return reasons_; }
  std::size_t promptsShown() const { return reasons_.size(); }
  std::size_t supportChecks() const { return supportChecks_; }

  Future<bool> available() override;
  Future<bool> authenticate(std::string reason) override;

 private:
  bool available_ = true;
  std::exception_ptr supportCheckFailure_;
  Answer answer_ = Answer::passes;
  std::string message_ = "the platform failed";
  std::exception_ptr failure_;
  std::deque<Completer<bool>> held_;
  std::vector<std::string> reasons_;
  std::size_t supportChecks_ = 0;
};

}  // namespace qm::testing
