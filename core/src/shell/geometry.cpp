/*
 * Each placement function works in doubles from a monitor's origin and size, multiplies the
 * logical panel, pill and popup sizes by its scale, and turns the top-left corner into whole
 * pixels only at the end. That last step goes through clamp_to_i32, so infinite or huge input
 * still gives a valid integer. The badge function is separate: it copies the icon and paints the
 * copy pixel by pixel.
 */
#include "core/src/shell/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvoro::geometry {
namespace {

// A double holds both limits exactly, so the clamped value can be cast without leaving the integer
// range.
constexpr double kI32Min = static_cast<double>(std::numeric_limits<std::int32_t>::min());
constexpr double kI32Max = static_cast<double>(std::numeric_limits<std::int32_t>::max());

constexpr double kPanelWidth = 400;
constexpr double kPanelHeight = 720;
constexpr double kPillWidth = 420;
constexpr double kPillHeight = 120;
constexpr double kPopupWidth = 360;
constexpr double kPopupHeight = 520;

}  // namespace

std::int32_t clamp_to_i32(double v) {
  // This test must come first: std::clamp would hand a NaN back, and casting that to an integer is
  // undefined.
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(v, kI32Min, kI32Max));
}

std::int32_t round_to_i32(double v) { return clamp_to_i32(std::round(v)); }

std::int32_t truncate_to_i32(double v) { return clamp_to_i32(std::trunc(v)); }

Point live_panel_position(const Area& m) {
  const double s = m.scale;
  // On a short monitor the height used for centring shrinks. With 768 pixels at scale 1.25 it is
  // min(900, 738) = 738, and y becomes max(15, 15) = 15.
  const double h = std::min(kPanelHeight * s, m.height - 24 * s);
  const double x = m.x + m.width - kPanelWidth * s - 12 * s;
  const double y = m.y + std::max((m.height - h) / 2, 12 * s);
  return {truncate_to_i32(x), truncate_to_i32(y)};
}

Point pill_position(const Area& m) {
  const double s = m.scale;
  // The left margin wins over the right one: a monitor 300 wide gives max(-132, 12) = 12.
  const double x = std::max(m.x + m.width - kPillWidth * s - 12 * s, m.x + 12 * s);
  const double y = std::max(m.y + m.height - kPillHeight * s - 12 * s, m.y + 12 * s);
  return {round_to_i32(x), round_to_i32(y)};
}

Point tray_popup_position(const Area& m, const Box& icon) {
  const double s = m.scale;
  const double g = 8 * s;
  const double cx = icon.x + icon.width / 2;
  const double cy = icon.y + icon.height / 2;

  double x = m.x + g;
  const double x_hi = m.x + m.width - kPopupWidth * s - g;
  // std::clamp needs its low bound not above its high one. On a monitor 300 wide x_hi is -68, so x
  // stays at the margin of 8.
  if (x <= x_hi) x = std::clamp(cx - kPopupWidth / 2 * s, x, x_hi);

  // Icon in the lower half: the taskbar is at the bottom, open upwards.
  const double candidate = cy >= m.y + m.height / 2
                               ? std::min(icon.y, m.y + m.height) - kPopupHeight * s - g
                               : std::max(icon.y + icon.height, m.y) + g;
  double y = m.y + g;
  const double y_hi = m.y + m.height - kPopupHeight * s - g;
  if (y <= y_hi) y = std::clamp(candidate, y, y_hi);
  return {round_to_i32(x), round_to_i32(y)};
}

std::vector<std::uint8_t> with_recording_badge(std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> out(rgba.begin(), rgba.end());
  // The exact size check also keeps the pixel indexing below inside the buffer.
  if (width < 8 || height < 8 || out.size() != static_cast<std::size_t>(width) * height * 4) return out;

  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  const float r = std::max(std::min(w, h) * 0.22f, 2.5f);
  const float cx = w - r - 1.5f;
  const float cy = r + 1.5f;
  const float ring = r + 1.4f;
  for (std::uint32_t j = 0; j < height; ++j) {
    for (std::uint32_t i = 0; i < width; ++i) {
      // Distances run from pixel centres, hence the 0.5. In a 16 × 16 icon, pixel (14, 5) has dx =
      // 3.52 and dy = 0.48, so d is about 3.55: just past r = 3.52, and white.
      const float dx = static_cast<float>(i) + 0.5f - cx;
      const float dy = static_cast<float>(j) + 0.5f - cy;
      const float d = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* p = &out[(static_cast<std::size_t>(j) * width + i) * 4];
      if (d <= r) {
        p[0] = 217, p[1] = 58, p[2] = 63, p[3] = 255;
      } else if (d <= ring) {
        p[0] = 255, p[1] = 255, p[2] = 255, p[3] = 255;
      }
    }
  }
  return out;
}

}  // namespace talvoro::geometry
