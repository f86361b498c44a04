#pragma once

// `refusalOf` and `accepted`: the one reading of a worker's answer that says
// whether it succeeded (its `success` flag, with an `error` text and, in
// some answers, an `errorCode`). An answer that says it did not succeed is
// a failure wherever it is read, whatever else it carries (an address, a
// root address, counts): no reader takes it for what it asked, and none
// reads the flag, the text or the code on its own.
//
// The refusal is a `WorkerRefusal`: its message is the answer's error text
// (led by the reader's context when one is given, "no reason given" for an
// answer that names none), and its code is the answer's own code when it
// carries one, else the code its text reveals (ErrorClassifier::classify: a
// locked keychain, one that could not be read or refused a write, funds
// too few ...), else `unknown`. The screens turn the code into the
// catalogue's sentence (l10n::errorSentence), so the person is told what
// failed in the catalogue's words; the text is the technical detail.
//
// Pure functions, usable on any loop.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/models/app_error.h"

namespace qm::app {

// A worker's answer that says it did not succeed (see the top).
class WorkerRefusal : public CodedException {
 public:
  using CodedException::CodedException;
  // The code, or `fallback` (the reader's own word for what failed) when the
  // answer named none and its text revealed none.
  ErrorCode codeOr(ErrorCode fallback) const { return code() == ErrorCode::unknown ? fallback : code(); }
};

namespace worker_answer_detail {

template <class A>
concept Answer = requires(const A& answer) {
  { answer.success } -> std::convertible_to<bool>;
};

template <class A>
std::optional<std::string> errorTextOf(const A& answer) {
  if constexpr (requires { answer.error; }) {
    if constexpr (std::is_convertible_v<decltype(answer.error), std::optional<std::string>>) return answer.error;
  }
  return std::nullopt;
}

template <class A>
std::optional<ErrorCode> ownCodeOf(const A& answer) {
  if constexpr (requires {
                  { answer.errorCode } -> std::convertible_to<std::optional<ErrorCode>>;
                }) {
    return answer.errorCode;
  } else {
    return std::nullopt;
  }
}

// The refusal of an answer whose error text and own code are these.
WorkerRefusal refusal(std::string_view context, const std::optional<std::string>& error,
                      std::optional<ErrorCode> ownCode);

}  // namespace worker_answer_detail

// None when `answer` says it succeeded; else its refusal (see the top),
// whose message is "<context>: <error>" when a context is given.
template <worker_answer_detail::Answer A>
std::optional<WorkerRefusal> refusalOf(const A& answer, std::string_view context = {}) {
  if (answer.success) return std::nullopt;
  return worker_answer_detail::refusal(context, worker_answer_detail::errorTextOf(answer),
                                       worker_answer_detail::ownCodeOf(answer));
}

// `answer` when it says it succeeded; else throws its refusal (refusalOf).
template <worker_answer_detail::Answer A>
const A& accepted(const A& answer, std::string_view context = {}) {
  if (std::optional<WorkerRefusal> refused = refusalOf(answer, context)) throw std::move(*refused);
  return answer;
}

}  // namespace qm::app
