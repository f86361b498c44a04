#pragma once

// Trimming of user-visible texts (names, labels): the white space of
// Unicode, not only ASCII blanks, so that a text of ideographic or
// no-break spaces counts as blank.

#include <string>
#include <string_view>

namespace qm::app {

// Whether the code point is white space that trimming removes.
bool isTrimmedSpace(char32_t cp);

// The text without white space at either end. Text that is not strict UTF-8
// is trimmed of ASCII white space only.
std::string trimmedText(std::string_view text);

}  // namespace qm::app
