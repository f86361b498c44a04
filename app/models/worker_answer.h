#pragma once

// `refusalOf` and `accepted`: the one reading of a worker's answer that says
// whether it succeeded (its `success` flag, with an `error` text and, in
// some answers, an `errorCode`). An answer that says it did not succeed is
// a failure wherever it is read, whatever else it carries (an address, a
// root address, counts): no reader takes it for what it asked, and none
// reads the flag, the text or the code on its own.
//
// Each reader keeps its own words (`Reading`): the refusal's message is the
// answer's error text, led by the reader's context ("<context>: <error>")
// when it gives one, and an answer that names no error is told by the
// reader's own text for that ("no reason given" when it gives none). The
// words are what its logs, its callers and its peers have always read, so
// one reading serves them all without changing a text.
//
// The refusal's code is the answer's own code when it carries one, else the
// code its text reveals (ErrorClassifier::classify: a locked keychain, one
// that could not be read or refused a write, funds too few ...), else the
// reader's own code for what failed, else `unknown`; a reader whose failure
// has one code whatever the text says reads no code from it (`classify`
// false). The screens turn the code into the catalogue's sentence
// (l10n::errorSentence), so the person is told what failed in the
// catalogue's words; the text is the technical detail.
//
// The refusal is a `WorkerRefusal` unless the reader names its own failure
// type: one made of a message and a code gets both, one made of a message
// alone (a StateError, whose text form is "Bad state: <message>") the
// message.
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
};

// How one reader reads an answer: its own words for a refusal, and what
// more it asks of a success. The texts are views: they must outlive the
// call that reads with them.
struct Reading {
  // Leads the message: "<context>: <reason>". Empty: the reason alone.
  std::string_view context = {};
  // The reason of an answer that names no error.
  std::string_view unnamed = "no reason given";
  // Whether an empty error text names none; when false, the empty text is
  // the reason as it came.
  bool emptyIsUnnamed = true;
  // The code of a refusal that names none and whose text reveals none.
  ErrorCode code = ErrorCode::unknown;
  // Whether the text may reveal the code; false: the answer's own code, or
  // `code` (a failure of one code, an answer passed on to a peer, which
  // hears what the worker said).
  bool classify = true;
  // The answer says it succeeded but lacks what the reader asked for (an
  // address, a key, a package): a refusal all the same, worded the same
  // way from what the answer carries.
  bool lacking = false;
};

// The reading of a reader whose texts show an error it was not given as
// "null", the text form of none in its logs and failures, and an empty one
// as it came.
constexpr Reading nullWhenUnnamed(std::string_view context = {}, bool lacking = false) {
  return {.context = context, .unnamed = "null", .emptyIsUnnamed = false, .lacking = lacking};
}

namespace worker_answer_detail {

template <class A>
concept Answer = requires(const A& answer) {
  { answer.success } -> std::convertible_to<bool>;
};

template <class F>
concept Failure = std::constructible_from<F, std::string, ErrorCode> || std::constructible_from<F, std::string>;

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

struct Refused {
  std::string message;
  ErrorCode code;
};

// The message and code of the refusal of an answer whose error text and own
// code are these, as `reading` words it.
Refused refused(const Reading& reading, const std::optional<std::string>& error, std::optional<ErrorCode> ownCode);

}  // namespace worker_answer_detail

// None when `answer` says it succeeded and lacks nothing; else its refusal
// (see the top), a `Failure`.
template <worker_answer_detail::Failure Failure = WorkerRefusal, worker_answer_detail::Answer A>
std::optional<Failure> refusalOf(const A& answer, const Reading& reading = {}) {
  if (answer.success && !reading.lacking) return std::nullopt;
  worker_answer_detail::Refused refused = worker_answer_detail::refused(
      reading, worker_answer_detail::errorTextOf(answer), worker_answer_detail::ownCodeOf(answer));
  if constexpr (std::constructible_from<Failure, std::string, ErrorCode>) {
    return Failure(std::move(refused.message), refused.code);
  } else {
    return Failure(std::move(refused.message));
  }
}

// `answer` when it says it succeeded and lacks nothing; else throws its
// refusal (refusalOf).
template <worker_answer_detail::Failure Failure = WorkerRefusal, worker_answer_detail::Answer A>
const A& accepted(const A& answer, const Reading& reading = {}) {
  if (std::optional<Failure> refused = refusalOf<Failure>(answer, reading)) throw std::move(*refused);
  return answer;
}

}  // namespace qm::app
