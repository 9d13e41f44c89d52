// The default window icon: the product mark drawn as 8-bit RGBA pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace talvoro::config {

struct RgbaIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4, row by row, R G B A
};

// The product mark (ink square, marker bar, three text bars) at size × size
// pixels. A size of zero or less stands for the standard 32.
RgbaIcon draw_window_icon(int size);

}  // namespace talvoro::config
