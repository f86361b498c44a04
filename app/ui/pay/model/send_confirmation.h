#pragma once
// The owner's say-so before money leaves, asked the one way every pay
// screen asks it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/l10n/formats.h"
#include "platform/async/future.h"

namespace qm::ui {

// True only when `confirm` says yes: no confirmer, a refusal and a failed
// prompt (logged as "[<tag>] authentication: …") all mean no.
// A message a pay screen keeps as how to write it (its kind, with the
// figures of the moment it was said) rather than as written, so what its
// error box shows is written again in a new language.
class KeptMessage {
 public:
  using Write = std::function<std::string(const l10n::Formats&)>;
  void set(Write write) { write_ = std::move(write); }
  void reset() { write_ = nullptr; }
  explicit operator bool() const { return static_cast<bool>(write_); }
  // Written in `formats`' language; none while nothing is said.
  std::optional<std::string> in(const l10n::Formats& formats) const {
    if (!write_) return std::nullopt;
    return write_(formats);
  }

 private:
  Write write_;
};

Future<bool> confirmedToSend(std::function<Future<bool>(std::int64_t)> confirm, std::int64_t amountSats,
                             std::string tag);

}  // namespace qm::ui
