/*
 * Fills a span from getrandom, advancing past short reads until it is full.
 */
#include "platform/linux/random_source_linux.h"

#include <cerrno>

#include <sys/random.h>

namespace talvoro::platform {

Status GetrandomSource::fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // A signal came before any byte was delivered, so done still holds.
      if (errno == EINTR) continue;
      return fail("getrandom gagal");
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace talvoro::platform
