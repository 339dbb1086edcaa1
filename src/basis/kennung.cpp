#include "basis/kennung.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace tavik::basis {

std::string aufrufkennung() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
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
