#pragma once

// Puts the shell's chrome in the places DesktopShell keeps for it: the
// toolbar across the top and the sidebar with its network footer on the
// leading side, both over the shell's model and the registry's services.

#include <functional>

#include "app/l10n/formats.h"

namespace qm::ui {

class DesktopShell;
class Services;
class ShellSidebar;
class ShellToolbar;

struct ShellChrome {
  ShellToolbar* toolbar = nullptr;
  ShellSidebar* sidebar = nullptr;
};

// `services` must outlive the shell's views; `formats` gives the current
// language's formats at each redraw.
ShellChrome installShellChrome(DesktopShell& shell, Services& services, std::function<l10n::Formats()> formats);

}  // namespace qm::ui
