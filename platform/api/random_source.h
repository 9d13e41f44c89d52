// The operating system's cryptographic random generator, for secrets (PKCE
// verifier and state), recording ids and stream serial numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"

namespace talvoro::platform {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out` with unpredictable bytes. Fails only when the generator cannot
  // be read at all; the buffer's content is then undefined. Any thread.
  virtual Status fill(std::span<std::uint8_t> out) = 0;
};

}  // namespace talvoro::platform
