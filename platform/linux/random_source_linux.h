// RandomSource on getrandom(2): the kernel's CSPRNG, blocking only until it
// is seeded once after boot.
#pragma once

#include "platform/api/random_source.h"

namespace talvoro::platform {

class GetrandomSource final : public RandomSource {
 public:
  Status fill(std::span<std::uint8_t> out) override;
};

}  // namespace talvoro::platform
