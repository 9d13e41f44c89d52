#include "core/src/base/random_bytes.h"

#include <sodium.h>

namespace talvoro {

void os_random_bytes(std::span<std::uint8_t> out) {
  // randombytes_buf reads the kernel's source (getrandom) and needs no init.
  randombytes_buf(out.data(), out.size());
}

}  // namespace talvoro
