#pragma once

// `ErrorClassifier`: turns anything thrown, or an error text that arrived in
// a reply, into one `ErrorCode`, so that a screen shows a catalogue text and
// not a technical message; and tells whether a failure is worth retrying.
// Pure functions without state, usable on any loop (the user-interface
// services and the peer-to-peer worker's payment sessions both use them).
//
// `codeOf` takes the first of these that yields a code:
//   1-2  the code of AppError::of(error), unless it is `unknown`;
//   3    the wallet library's code of the error (wallet/core/olvane_error.h:
//        a coded library error, a socket or data-source failure, a time-out)
//        through errorCodeOfOlvane;
//   4    `classify` of the AppError's detail; else `unknown`.
// What an error is decides before what its text says: a socket failure whose
// message happens to read like a wallet failure is still unreachable.
//
// `classify` tries the texts of its table in order and the first found
// decides (see error_classifier.cc). Only the first test ignores case.

#include <exception>
#include <optional>
#include <string_view>

#include "app/models/error_code.h"

namespace qm::app {

class ErrorClassifier {
 public:
  ErrorClassifier() = delete;

  // The code of any thrown value; never none. A null pointer is `unknown`.
  static ErrorCode codeOf(const std::exception_ptr& error);
  static ErrorCode codeOf(const std::exception& error);

  // The code the text reveals; none for no text, an empty text or no match.
  static std::optional<ErrorCode> classify(std::optional<std::string_view> message);

  // Worth retrying: walletNotReady and walletNoAnswer are; every other code
  // is not; without a code, a message containing "not initialized" or
  // "timed out" (exactly so) is.
  static bool isTransient(std::optional<ErrorCode> code, std::optional<std::string_view> message);
};

}  // namespace qm::app
