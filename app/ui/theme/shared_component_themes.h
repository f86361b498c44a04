#pragma once

// The component settings every applied theme shares, whatever its source.

#include <memory>

#include "app/ui/theme/theme.h"

namespace qm::ui {

// The same theme with collapsible rows drawn without lines, expanded or
// collapsed; their icon and text colours stay as they were.
std::shared_ptr<const Theme> withSharedComponentThemes(const Theme& theme);

}  // namespace qm::ui
