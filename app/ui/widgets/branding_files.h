#pragma once

// The compiled-in pictures by name ("emblem", "emblem_ring",
// "emblem_letters", "background"): their SVG bytes, or an empty view.

#include <string_view>

namespace qm::ui::detail {

std::string_view embeddedBrandingFile(std::string_view name);

}  // namespace qm::ui::detail
