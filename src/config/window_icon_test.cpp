/*
 * Draws real icons and reads single pixels back at points of the design grid, so the expectations
 * do not depend on the pixel size chosen.
 */
#include "src/config/window_icon.h"

#include <gtest/gtest.h>

#include <array>

namespace talvoro::config {
namespace {

// Scales and truncates to a pixel: at 64 pixels (13, 24) becomes column 32, row 59. Both
// coordinates must stay below 26, since 26 itself is one past the edge.
std::array<int, 4> at(const RgbaIcon& icon, double ux, double uy) {
  // A point of the 26-unit grid.
  const auto x = static_cast<size_t>(ux / 26.0 * icon.width), y = static_cast<size_t>(uy / 26.0 * icon.height);
  const auto* p = &icon.pixels[(y * icon.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(WindowIcon, DrawsTheProductMarkAsRgba) {
  const auto icon = draw_window_icon(64);
  ASSERT_EQ(icon.pixels.size(), 64u * 64u * 4u);
  EXPECT_EQ(at(icon, 13, 24), (std::array<int, 4>{0x0C, 0x12, 0x22, 255}));  // ink square
  EXPECT_EQ(at(icon, 4.5, 16.5), (std::array<int, 4>{0xFF, 0xE2, 0x4A, 255}));  // marker
  EXPECT_EQ(at(icon, 12, 9), (std::array<int, 4>{0xFA, 0xFB, 0xFD, 255}));  // first bar
  // Just the alpha is compared, as a pixel that no shape touches has no colour of its own.
  EXPECT_EQ(at(icon, 0.1, 0.1)[3], 0);  // outside the rounded corner
}

TEST(WindowIcon, ZeroOrNegativeSizeMeansThirtyTwo) {
  for (int size : {0, -5}) {
    const auto icon = draw_window_icon(size);
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
  }
}

}  // namespace
}  // namespace talvoro::config
