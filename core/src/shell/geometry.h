// Screen arithmetic of the windows and the tray: where the live panel, the
// pill and the tray popup go on a monitor, and the recording badge painted
// onto the tray icon. Pure functions over physical pixels.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace talvoro::geometry {

// A monitor in physical pixels with its scale factor (physical per logical).
struct Area {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1.0;
};

struct Box {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// A coordinate as a window position: limited to the 32-bit signed range, a
// value that is not a number becomes 0.
std::int32_t clamp_to_i32(double v);
// Rounded to the nearest whole pixel, halves away from zero, then limited.
std::int32_t round_to_i32(double v);
// Cut toward zero, then limited.
std::int32_t truncate_to_i32(double v);

// The live panel: at the right edge, vertically centred for a 720 logical
// pixel panel, never closer than 12 logical pixels to the top.
Point live_panel_position(const Area& monitor);
// The pill: the bottom-right corner with a 12 logical pixel margin, never
// closer than 12 pixels to the left or top edge.
Point pill_position(const Area& monitor);
// The tray popup next to the tray icon's rectangle: above it when the icon is
// in the lower half of the monitor, below it otherwise, inside the monitor
// with an 8 logical pixel margin.
Point tray_popup_position(const Area& monitor, const Box& icon);

// A copy of RGBA pixels (4 bytes a pixel, rows top to bottom) with a red dot
// in a white ring painted at the top-right corner. Icons smaller than 8 × 8,
// or whose data is not exactly width·height·4 bytes, come back unchanged.
std::vector<std::uint8_t> with_recording_badge(std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> rgba);

}  // namespace talvoro::geometry
