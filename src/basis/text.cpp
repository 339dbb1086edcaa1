#include "basis/text.h"

namespace tavik::basis {

void utf8Anhaengen(std::string& ziel, char32_t r) {
  if (r < 0x80) {
    ziel += static_cast<char>(r);
  } else if (r < 0x800) {
    ziel += static_cast<char>(0xC0 | (r >> 6));
    ziel += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    ziel += static_cast<char>(0xE0 | (r >> 12));
    ziel += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    ziel += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    ziel += static_cast<char>(0xF0 | (r >> 18));
    ziel += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    ziel += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    ziel += static_cast<char>(0x80 | (r & 0x3F));
  }
}

}  // namespace tavik::basis
