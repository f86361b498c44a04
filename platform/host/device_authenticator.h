#pragma once

// `DeviceAuthenticator`: asks the person at the computer to prove they are
// the user before a guarded action goes ahead (a payment, showing a recovery
// phrase or keys, a backup, deleting a wallet or an identity). On this
// desktop there are two ways: the desktop's polkit authority, which asks for
// the user's own login password through the session's agent, and a wallet
// password the user sets in the program. Both complete on the loop that
// asked; neither blocks it.
//
// A guarded action goes ahead only on `authenticate` answering true. An
// authenticator that cannot prompt says so through `available`, and its
// callers refuse the action: nothing guarded ever happens unprompted.

#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/log/errors.h"

namespace qm::host {

// The platform could not run the prompt (no authority, the bus failed, the
// prompt is locked out after wrong answers, another prompt is open):
// "DeviceAuthenticationError: <message> (caused by: <cause>)". The message
// is meant for the log and the user; it never holds a password.
class DeviceAuthenticationError : public NamedError {
 public:
  explicit DeviceAuthenticationError(std::string message, std::optional<std::string> cause = std::nullopt)
      : NamedError("DeviceAuthenticationError", std::move(message), std::move(cause)) {}
};

// A DeviceAuthenticationError meaning this way of authenticating cannot
// prompt at all now (no authority or agent answers, no password is set, no
// prompt is filled), as opposed to one that failed while it ran: a caller
// with another way may try that one instead.
class DeviceAuthenticationUnavailable : public DeviceAuthenticationError {
 public:
  using DeviceAuthenticationError::DeviceAuthenticationError;
};

// Marks a prompt as open for as long as it lives, however the prompt ends
// (answered, failed, or its coroutine dropped): every way of authenticating,
// and the app lock above them, shows one prompt at a time.
class OpenPromptMark {
 public:
  explicit OpenPromptMark(bool& open) : open_(open) { open_ = true; }
  OpenPromptMark(const OpenPromptMark&) = delete;
  OpenPromptMark& operator=(const OpenPromptMark&) = delete;
  ~OpenPromptMark() { open_ = false; }

 private:
  bool& open_;
};

class DeviceAuthenticator {
 public:
  virtual ~DeviceAuthenticator() = default;

  // Whether a prompt can be shown now. Fails when the question itself cannot
  // be answered (for example the bus broke while asking).
  virtual Future<bool> available() = 0;

  // Shows a prompt with the reason text and completes once the user has
  // answered: true when they proved who they are, false when they refused,
  // dismissed the prompt or gave a wrong answer. Fails with
  // DeviceAuthenticationError when the prompt could not be run
  // (DeviceAuthenticationUnavailable when it cannot prompt at all).
  virtual Future<bool> authenticate(std::string reason) = 0;
};

}  // namespace qm::host
