/*
 * Builds error texts from a fixed prefix and whichever optional parts are present, and turns other
 * exceptions into text too. For an Error, what() and both errorText overloads end in the virtual
 * toString(), so a subclass defines its wording once.
 */
#include "platform/log/errors.h"

namespace qm {

const char* Error::what() const noexcept {
  try {
    // Kept in the object because the caller gets a bare pointer, which holds until the next what()
    // call here or the object's destruction.
    what_ = toString();
  } catch (...) {
    // Building the text may throw on a failed allocation, and an exception leaving a noexcept
    // method would terminate the process.
    return "Error";
  }
  return what_.c_str();
}

std::string StateError::toString() const { return "Bad state: " + message_; }

std::string ArgumentError::toString() const {
  // Without a rejected value the error speaks of its argument(s) in general.
  std::string text = value_ ? "Invalid argument" : "Invalid argument(s)";
  if (name_) text += " (" + *name_ + ")";
  if (!message_.empty()) text += ": " + message_;
  if (value_) text += ": " + *value_;
  return text;
}

std::string RangeError::toString() const {
  std::string text = "RangeError";
  if (!message().empty()) text += ": " + message();
  return text;
}

std::string UnsupportedError::toString() const { return "Unsupported operation: " + message_; }

std::string TimeoutError::toString() const {
  std::string text = "TimeoutException";
  if (duration_) text += " after " + duration_->toString();
  if (!message_.empty()) text += ": " + message_;
  return text;
}

std::string FormatError::toString() const {
  std::string text = "FormatException";
  if (!message_.empty()) text += ": " + message_;
  if (offset_) text += " (at character " + std::to_string(*offset_) + ")";
  return text;
}

std::string NamedError::toString() const {
  std::string text = name_ + ": " + message_;
  if (cause_) text += " (caused by: " + *cause_ + ")";
  return text;
}

std::string errorText(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->toString();
  return e.what();
}

std::string errorText(const std::exception_ptr& e) {
  if (!e) return "null";
  try {
    // Rethrowing gives the held exception a type that the handlers below can match.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return errorText(ex);
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace qm
