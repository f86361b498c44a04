#pragma once

// The relay actor's log lines (logger "BellwakeActor", every line beginning
// "[BellwakeActor] "), shared by the actor's source files.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/log/stack_trace.h"

namespace qm::app::p2p_worker::bellwake_log {

inline Logger& logger() { return Logger::get("BellwakeActor"); }

inline void info(std::string_view line) { logger().info("[BellwakeActor] " + std::string(line)); }
inline void warning(std::string_view line) { logger().warning("[BellwakeActor] " + std::string(line)); }
inline void fine(std::string_view line) { logger().fine("[BellwakeActor] " + std::string(line)); }
// A failure line with the stack where it was met.
inline void failure(std::string_view line) {
  logger().log(Level::INFO, "[BellwakeActor] " + std::string(line), std::nullopt, currentStackTrace());
}
inline void warningWithStack(std::string_view line) {
  logger().log(Level::WARNING, "[BellwakeActor] " + std::string(line), std::nullopt, currentStackTrace());
}

// The text of an optional value in the actor's lines: the value, or `none`.
inline std::string orText(const std::optional<std::string>& text, std::string_view none) {
  return text ? *text : std::string(none);
}
inline std::string orText(const std::optional<std::int64_t>& number, std::string_view none) {
  return number ? std::to_string(*number) : std::string(none);
}
inline std::string folderText(const std::optional<std::string>& folder) { return orText(folder, "inbox"); }

}  // namespace qm::app::p2p_worker::bellwake_log
