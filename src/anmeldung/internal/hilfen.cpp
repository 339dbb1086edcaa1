/*
 * Wraps an errno's system text as an error and splits slash-separated paths at their last slash,
 * without touching the file system.
 */
#include "anmeldung/internal/hilfen.h"

#include "basis/text.h"

namespace tavik::anmeldung::internal {

basis::Error systemGrund(int fehlernummer) { return basis::Error(basis::systemText(fehlernummer)); }

std::string ordnerVon(const std::string& pfad) {
  size_t schraeg = pfad.find_last_of('/');
  if (schraeg == std::string::npos) return ".";
  // A slash at index 0, as in "/a", leaves the root as the folder.
  if (schraeg == 0) return "/";
  return pfad.substr(0, schraeg);
}

std::string nameVon(const std::string& pfad) {
  size_t schraeg = pfad.find_last_of('/');
  return schraeg == std::string::npos ? pfad : pfad.substr(schraeg + 1);
}

}  // namespace tavik::anmeldung::internal
