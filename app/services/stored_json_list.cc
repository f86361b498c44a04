#include "app/services/stored_json_list.h"

namespace qm::app {

namespace {

bool storedJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::vector<std::string_view> storedJsonItemTexts(std::string_view arrayText) {
  std::vector<std::string_view> items;
  std::size_t at = 0;
  while (at < arrayText.size() && storedJsonSpace(arrayText[at])) ++at;
  if (at >= arrayText.size() || arrayText[at] != '[') return items;
  ++at;
  // The item under way: where it began and where its last letter ended.
  std::size_t begin = std::string_view::npos;
  std::size_t end = 0;
  int depth = 0;
  bool inText = false;
  for (; at < arrayText.size(); ++at) {
    const char c = arrayText[at];
    if (inText) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        inText = false;
      }
      end = at + 1;
      continue;
    }
    if (storedJsonSpace(c)) continue;
    if (depth == 0 && (c == ',' || c == ']')) {
      if (begin != std::string_view::npos) items.push_back(arrayText.substr(begin, end - begin));
      begin = std::string_view::npos;
      if (c == ']') break;
      continue;
    }
    if (begin == std::string_view::npos) begin = at;
    if (c == '"') {
      inText = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
    end = at + 1;
  }
  return items;
}

}  // namespace qm::app
