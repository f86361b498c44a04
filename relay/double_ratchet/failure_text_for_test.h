#pragma once

// The text form of what a call throws, for tables of failure cases.

#include <functional>
#include <string>

#include "platform/log/errors.h"

namespace qm::double_ratchet::test {

// "Class: text" of the error `f` threw, or "no failure".
inline std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.toString();
  }
  return "no failure";
}

}  // namespace qm::double_ratchet::test
