#pragma once

// What the lists' search fields compare: text lower-cased by the Unicode
// rules (not only ASCII), so a name typed in any case is found.

#include <string>
#include <string_view>

namespace qm::ui {

std::string searchLower(std::string_view text);
// Without the white space at either end, then lower-cased.
std::string searchQuery(std::string_view text);

}  // namespace qm::ui
