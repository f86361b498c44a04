#pragma once

// A scene's twin in a theme of the other brightness: the same screen over
// the same data, named with the other theme's word ("overview-light-ar" and
// "overview-blueDarkOne-ar"). Light's twin is Blue Dark One (or "dark" where
// a group names its dark scenes so), Retro Light's is Retro Dark, and back.

#include <functional>
#include <string>

namespace qm::ui::screens {

// The name of the first twin of `name` for which `exists` holds, trying
// each word of the name that names a theme (words are separated by "-");
// empty when there is none.
std::string twinInOtherBrightness(const std::string& name, const std::function<bool(const std::string&)>& exists);

}  // namespace qm::ui::screens
