#include "app/ui/widgets/model/background_recolour.h"

#include <algorithm>
#include <cmath>

namespace qm::ui {

std::uint8_t recolouredAlpha(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  const double alpha = 623.0 - 0.55276 * red - 1.85952 * green - 0.18772 * blue;
  return static_cast<std::uint8_t>(std::clamp(std::lround(alpha), 0L, 255L));
}

void recolourPixels(const std::uint32_t* source, std::uint32_t* target, std::size_t count, std::uint32_t primary) {
  const std::uint32_t colour = primary & 0x00FFFFFFu;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t p = source[i];
    const std::uint8_t alpha = recolouredAlpha(std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p));
    target[i] = (std::uint32_t(alpha) << 24) | colour;
  }
}

double backgroundOpacity(double strength, bool darkTheme) {
  return std::min(1.0, darkTheme ? strength : 1.3 * strength);
}

}  // namespace qm::ui
