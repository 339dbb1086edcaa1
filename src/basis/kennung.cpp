#include "basis/kennung.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tavik::basis {

std::string aufrufkennung() {
  // The kernel's generator is the cryptographic source; it only blocks before the pool is
  // seeded at boot and never returns short for 16 bytes.
  unsigned char b[16];
  ssize_t n;
  do {
    n = getrandom(b, sizeof b, 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof b)) {
    std::fputs("tavik-mcp: keine Zufallszahlen verfügbar\n", stderr);
    std::abort();
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string s(32, '0');
  for (int i = 0; i < 16; ++i) {
    s[2 * i] = hex[b[i] >> 4];
    s[2 * i + 1] = hex[b[i] & 0xf];
  }
  return s;
}

}  // namespace tavik::basis
