// The theme of a window: one byte, 1 "gelap" (dark), anything else "terang"
// (light). The platform reports it and the pages receive its text.
#pragma once

#include <cstdint>
#include <string_view>

namespace talvoro {

enum class Tema : std::uint8_t { terang = 0, gelap = 1 };

constexpr std::string_view serialize_tema(Tema t) { return t == Tema::gelap ? "gelap" : "terang"; }

}  // namespace talvoro
