/*
 * Draws the window icon by sampling a small vector mark, so one description serves any size. For
 * each pixel draw_window_icon places a 4 × 4 lattice of points on the 26-unit grid, asks inside
 * which shapes cover each point and keeps the frontmost. The hits give the pixel its colour, and
 * their share of the sixteen gives its alpha.
 */
#include "src/config/window_icon.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace talvoro::config {

namespace {

// A rectangle with its top left corner at x, y and corners rounded by radius r. Twice r must not
// exceed w or h, or the clamps in inside get a lower bound above the upper one.
struct Shape {
  double x, y, w, h, r;
  std::array<std::uint8_t, 3> rgb;
};

constexpr std::array<std::uint8_t, 3> kInk{0x0C, 0x12, 0x22};
constexpr std::array<std::uint8_t, 3> kBg{0xFA, 0xFB, 0xFD};
constexpr std::array<std::uint8_t, 3> kMarker{0xFF, 0xE2, 0x4A};

// The mark on its 26-unit grid, back to front.
constexpr std::array<Shape, 5> kMark{{
    {0, 0, 26, 26, 8, kInk},
    {4, 11, 14, 7, 2, kMarker},
    {5, 8, 16, 2.5, 1.25, kBg},
    {5, 13, 16, 2.5, 1.25, kInk},
    {5, 18, 11, 2.5, 1.25, kBg},
}};

bool inside(const Shape& s, double px, double py) {
  if (px < s.x || py < s.y || px > s.x + s.w || py > s.y + s.h) return false;
  // The nearest point of the rectangle shrunk by r on each side; a point is inside when it lies
  // within r of it. For the ink square, (0.1, 0.1) clamps to (8, 8), and 7.9² + 7.9² = 124.82
  // exceeds 64, so the corner is cut.
  const double cx = std::clamp(px, s.x + s.r, s.x + s.w - s.r);
  const double cy = std::clamp(py, s.y + s.r, s.y + s.h - s.r);
  const double dx = px - cx, dy = py - cy;
  return dx * dx + dy * dy <= s.r * s.r;
}

}  // namespace

RgbaIcon draw_window_icon(int size) {
  // Must come before the size is used: zero would be a divisor below, and a negative value would
  // turn into a huge unsigned width.
  if (size <= 0) size = 32;
  RgbaIcon icon;
  icon.width = icon.height = static_cast<std::uint32_t>(size);
  icon.pixels.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4, 0);
  constexpr int kSamples = 4;  // 4 × 4 samples per pixel for smooth edges
  const double scale = 26.0 / size;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double px = (x + (sx + 0.5) / kSamples) * scale;
          const double py = (y + (sy + 0.5) / kSamples) * scale;
          const Shape* top = nullptr;
          for (const auto& s : kMark) {
            // No break here: the shapes run back to front, so the last hit is the one on top.
            if (inside(s, px, py)) top = &s;
          }
          if (top == nullptr) continue;
          r += top->rgb[0];
          g += top->rgb[1];
          b += top->rgb[2];
          a += 1;
        }
      }
      auto* p = &icon.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)) * 4];
      // Colour is averaged over the hits alone, so edges are not darkened by the empty part and
      // alpha stays separate. Four ink hits give pure ink with alpha 64 (255 × 4 / 16, rounded).
      // Without a hit the pixel keeps its zeros, and the division is skipped.
      if (a > 0) {
        p[0] = static_cast<std::uint8_t>(std::lround(r / a));
        p[1] = static_cast<std::uint8_t>(std::lround(g / a));
        p[2] = static_cast<std::uint8_t>(std::lround(b / a));
        p[3] = static_cast<std::uint8_t>(std::lround(255.0 * a / (kSamples * kSamples)));
      }
    }
  }
  return icon;
}

}  // namespace talvoro::config
