#include "core/src/shell/geometry.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace talvoro::geometry {
namespace {

TEST(Placement, LivePanelAndPillOnCommonAndOddMonitors) {
  struct Case {
    const char* name;
    Area monitor;
    Point panel;
    Point pill;
  };
  const Case cases[] = {
      {"1080p at scale 1", {0, 0, 1920, 1080, 1.0}, {1508, 180}, {1488, 948}},
      {"scale 1.5", {0, 0, 2880, 1620, 1.5}, {2262, 270}, {2232, 1422}},
      // A second monitor to the left of the primary one.
      {"negative origin", {-1920, 0, 1920, 1080, 1.0}, {-412, 180}, {-432, 948}},
      // Too small for either window: the margins to the left and top hold.
      {"tiny monitor", {0, 0, 300, 200, 1.0}, {-112, 12}, {12, 68}},
      {"tiny at scale 2", {0, 0, 400, 300, 2.0}, {-424, 24}, {24, 36}},
      // Halves round away from zero for the pill, the panel cuts toward zero.
      {"fractional scale", {0, 0, 1366, 768, 1.25}, {851, 15}, {826, 603}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(live_panel_position(c.monitor), c.panel) << c.name;
    EXPECT_EQ(pill_position(c.monitor), c.pill) << c.name;
  }
}

TEST(Placement, TrayPopupOpensTowardTheMiddleOfTheScreen) {
  struct Case {
    const char* name;
    Area monitor;
    Box icon;
    Point popup;
  };
  const Case cases[] = {
      {"taskbar at the bottom", {0, 0, 1920, 1080, 1.0}, {1800, 1040, 24, 24}, {1552, 512}},
      {"taskbar at the top", {0, 0, 1920, 1080, 1.0}, {1800, 0, 24, 24}, {1552, 32}},
      {"icon near the left edge", {0, 0, 1920, 1080, 1.0}, {10, 1040, 24, 24}, {8, 512}},
      {"centred under the icon", {0, 0, 1920, 1080, 1.0}, {900, 0, 24, 24}, {732, 32}},
      {"scale 1.5", {0, 0, 2880, 1620, 1.5}, {2700, 1560, 36, 36}, {2328, 768}},
      {"tiny monitor", {0, 0, 300, 200, 1.0}, {280, 180, 16, 16}, {8, 8}},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_popup_position(c.monitor, c.icon), c.popup) << c.name;
}

TEST(Placement, CoordinatesStayInTheSignedRange) {
  EXPECT_EQ(clamp_to_i32(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(clamp_to_i32(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(clamp_to_i32(-1e12), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(round_to_i32(2.5), 3);
  EXPECT_EQ(round_to_i32(-2.5), -3);
  EXPECT_EQ(truncate_to_i32(-2.7), -2);
  const Area huge{0, 0, std::numeric_limits<double>::infinity(), 1080, 1.0};
  EXPECT_EQ(pill_position(huge).x, std::numeric_limits<std::int32_t>::max());
}

std::vector<std::uint8_t> blank(std::uint32_t w, std::uint32_t h) { return std::vector<std::uint8_t>(w * h * 4, 7); }

struct Pixel {
  std::uint8_t r, g, b, a;
  bool operator==(const Pixel&) const = default;
};
Pixel at(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t i, std::uint32_t j) {
  const auto* p = &px[(j * w + i) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(Badge, RedDotWithAWhiteRingAtTheTopRight) {
  constexpr Pixel red{217, 58, 63, 255};
  constexpr Pixel white{255, 255, 255, 255};
  constexpr Pixel untouched{7, 7, 7, 7};
  // 16 × 16: r = 3.52, centre (10.98, 5.02).
  auto px = with_recording_badge(16, 16, blank(16, 16));
  EXPECT_EQ(at(px, 16, 10, 4), red);                    // the centre pixel
  EXPECT_EQ(at(px, 16, 13, 5), red);                    // d = 3.0
  EXPECT_EQ(at(px, 16, 14, 5), white);                  // d = 3.98, in the ring
  EXPECT_EQ(at(px, 16, 10, 0), white);                  // d = 4.52 <= 4.92
  EXPECT_EQ(at(px, 16, 15, 5), white);                  // d = 4.52
  EXPECT_EQ(at(px, 16, 15, 10), untouched);             // outside the ring
  EXPECT_EQ(at(px, 16, 0, 15), untouched);              // bottom left
  // Counting the painted pixels pins the radius: a disc of 3.52 and a ring to 4.92.
  int reds = 0, whites = 0;
  for (std::uint32_t j = 0; j < 16; ++j) {
    for (std::uint32_t i = 0; i < 16; ++i) {
      reds += at(px, 16, i, j) == red;
      whites += at(px, 16, i, j) == white;
    }
  }
  EXPECT_EQ(reds, 37);
  EXPECT_EQ(whites, 39);

  // 32 × 32: r = 7.04, centre (23.46, 8.54).
  auto big = with_recording_badge(32, 32, blank(32, 32));
  EXPECT_EQ(at(big, 32, 23, 8), red);
  EXPECT_EQ(at(big, 32, 29, 8), red);    // d = 6.04
  EXPECT_EQ(at(big, 32, 31, 8), white);  // d = 8.04, in the ring
}

TEST(Badge, SmallOrMismatchedIconsStayUnchanged) {
  EXPECT_EQ(with_recording_badge(7, 7, blank(7, 7)), blank(7, 7));
  EXPECT_EQ(with_recording_badge(8, 7, blank(8, 7)), blank(8, 7));
  auto short_data = blank(16, 16);
  short_data.pop_back();
  EXPECT_EQ(with_recording_badge(16, 16, short_data), short_data);
  // 8 × 8 is the smallest that gets one: r = 2.5 (the floor).
  EXPECT_NE(with_recording_badge(8, 8, blank(8, 8)), blank(8, 8));
}

}  // namespace
}  // namespace talvoro::geometry
