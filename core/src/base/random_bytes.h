// Bytes from the operating system's random source.
#pragma once

#include <cstdint>
#include <span>

namespace talvoro {

void os_random_bytes(std::span<std::uint8_t> out);

}  // namespace talvoro
