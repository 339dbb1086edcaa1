#include "begruendung/begruendung.h"

#include <utf8proc.h>

#include "basis/leerraum.h"

namespace tavik::begruendung {
namespace {

constexpr size_t kMindestens = 3;
constexpr size_t kHoechstens = 200;

// Characters that would break the log line or hide what it says from the person who reads it.
bool verboten(utf8proc_int32_t r) {
  if (r == 0x2028 || r == 0x2029) return true;
  auto kategorie = utf8proc_category(r);
  return kategorie == UTF8PROC_CATEGORY_CC || kategorie == UTF8PROC_CATEGORY_CF;
}

}  // namespace

bool Passt(std::string_view text) {
  std::string_view rest = basis::ohneLeerraumRand(text);
  size_t zeichen = 0;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(rest.data());
  auto uebrig = static_cast<utf8proc_ssize_t>(rest.size());
  while (uebrig > 0) {
    utf8proc_int32_t r = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, uebrig, &r);
    if (n <= 0 || verboten(r)) return false;
    if (++zeichen > kHoechstens) return false;
    p += n;
    uebrig -= n;
  }
  return zeichen >= kMindestens;
}

}  // namespace tavik::begruendung
