/*
 * Loops over getrandom until the whole buffer is filled and makes text tokens from it; a failed
 * draw gives no token at all.
 */
#include "network/random.h"

#include <sys/random.h>

#include <cerrno>

#include "network/encoding.h"

namespace lkp {

bool secureRandom(uint8_t* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::getrandom(buf + done, n - done, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // getrandom may deliver fewer bytes than asked, so the next round continues behind them.
    done += static_cast<size_t>(r);
  }
  return true;
}

std::optional<std::string> randomToken() {
  uint8_t raw[16];
  if (!secureRandom(raw, sizeof raw)) return std::nullopt;
  return base64UrlRaw(raw, sizeof raw);
}

}  // namespace lkp
