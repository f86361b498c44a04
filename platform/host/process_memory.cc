/*
 * Turns the page count in the second field of the kernel's statm line into bytes, with the parsing
 * kept apart from the file access so that it works on any text.
 */
#include "platform/host/process_memory.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace qm::host {

std::optional<std::int64_t> residentBytesFromStatm(std::string_view statm, std::int64_t pageSize) {
  if (pageSize <= 0) return std::nullopt;
  // "size resident shared text lib data dt", numbers of pages.
  std::size_t pos = statm.find_first_not_of(' ');
  // Field 0 is skipped and field 1 converted: "100 25 7" with pages of 4096 bytes gives 25 * 4096
  // = 102400.
  for (int field = 0; field < 2; ++field) {
    if (pos == std::string_view::npos) return std::nullopt;
    std::size_t end = statm.find_first_of(" \n", pos);
    if (end == std::string_view::npos) end = statm.size();
    if (field == 1) {
      std::int64_t pages = 0;
      const char* first = statm.data() + pos;
      const char* last = statm.data() + end;
      auto [ptr, ec] = std::from_chars(first, last, pages);
      if (ec != std::errc() || ptr != last || pages < 0) return std::nullopt;
      // Dividing the maximum tests the product without computing it, as signed overflow would be
      // undefined.
      if (pages > std::numeric_limits<std::int64_t>::max() / pageSize) return std::nullopt;
      return pages * pageSize;
    }
    pos = statm.find_first_not_of(' ', end);
  }
  return std::nullopt;
}

std::optional<std::int64_t> residentMemoryBytes() {
  std::ifstream file("/proc/self/statm");
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // sysconf returns -1 on failure, which the page size check turns into none.
  return residentBytesFromStatm(text, static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE)));
}

}  // namespace qm::host
