#include "anmeldung/internal/hilfen.h"

#include <utf8proc.h>

#include <cstring>

#include "basis/quote.h"

namespace tavik::anmeldung::internal {

basis::Error systemGrund(int fehlernummer) {
  std::string grund = std::strerror(fehlernummer);
  // "Permission denied" reads as "permission denied"; an acronym such as "ELOOP" would stay.
  if (grund.size() > 1 && grund[0] >= 'A' && grund[0] <= 'Z' &&
      !(grund[1] >= 'A' && grund[1] <= 'Z')) {
    grund[0] = static_cast<char>(grund[0] - 'A' + 'a');
  }
  return basis::Error(std::move(grund));
}

std::string ordnerVon(const std::string& pfad) {
  size_t schraeg = pfad.find_last_of('/');
  if (schraeg == std::string::npos) return ".";
  if (schraeg == 0) return "/";
  return pfad.substr(0, schraeg);
}

std::string nameVon(const std::string& pfad) {
  size_t schraeg = pfad.find_last_of('/');
  return schraeg == std::string::npos ? pfad : pfad.substr(schraeg + 1);
}

std::string klein(std::string_view text) {
  std::string aus;
  aus.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto [r, n] = basis::utf8Dekodieren(text, i);
    i += n;
    if (r < 0x80) {
      aus += static_cast<char>(r >= 'A' && r <= 'Z' ? r + 32 : r);
      continue;
    }
    utf8proc_uint8_t puffer[4];
    auto laenge = utf8proc_encode_char(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)), puffer);
    aus.append(reinterpret_cast<const char*>(puffer), static_cast<size_t>(laenge));
  }
  return aus;
}

}  // namespace tavik::anmeldung::internal
