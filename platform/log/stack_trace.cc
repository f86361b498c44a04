#include "platform/log/stack_trace.h"

#include <execinfo.h>

#include <cstdlib>

namespace qm {

std::string currentStackTrace() {
  void* frames[48];
  const int count = ::backtrace(frames, 48);
  std::string out;
  char** symbols = ::backtrace_symbols(frames, count);
  for (int i = 0; i < count; ++i) {
    out += "#" + std::to_string(i) + " " + (symbols != nullptr ? symbols[i] : "?");
    if (i + 1 < count) out += "\n";
  }
  std::free(symbols);  // NOLINT: allocated by backtrace_symbols
  return out;
}

}  // namespace qm
