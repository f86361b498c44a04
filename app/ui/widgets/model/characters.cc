#include "app/ui/widgets/model/characters.h"

#include <algorithm>

namespace qm::ui {

int characterCount(std::string_view utf8) {
  return static_cast<int>(std::count_if(utf8.begin(), utf8.end(), startsCharacter));
}

std::string_view firstCharacters(std::string_view utf8, int n) {
  int seen = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (startsCharacter(utf8[i]) && seen++ == n) return utf8.substr(0, i);
  }
  return utf8;
}

std::string_view lastCharacters(std::string_view utf8, int n) {
  const int count = characterCount(utf8);
  return count <= n ? utf8 : utf8.substr(firstCharacters(utf8, count - n).size());
}

}  // namespace qm::ui
