#pragma once

// A QR symbol's modules, row by row, true for dark; `size` modules a side,
// without the quiet zone around them.

#include <cstddef>
#include <vector>

namespace qm::ui {

struct QrMatrix {
  int size = 0;
  std::vector<bool> dark;
  bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * size + x)]; }
};

}  // namespace qm::ui
