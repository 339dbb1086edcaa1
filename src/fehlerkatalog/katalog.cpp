/*
 * Builds the error registry from the built-in groups and answers lookups on it. registryAus walks
 * the groups in order, fills the portal addresses into each step and stops at the first repeated
 * code. Katalog::bauen feeds it the built-in groups, and schrittFuer chains umsetzen and suchen.
 */
#include "fehlerkatalog/katalog.h"

#include <string>

#include "fehlerkatalog/internal/tabellen.h"

namespace tavik::fehlerkatalog {

namespace internal {
namespace {

// The search resumes after the inserted value, so a value that itself contains the placeholder is
// not replaced again. For example, "{portal} und {portal}" with "P" becomes "P und P".
void ersetzen(std::string& text, std::string_view platzhalter, std::string_view wert) {
  for (size_t pos = text.find(platzhalter); pos != std::string::npos;
       pos = text.find(platzhalter, pos + wert.size())) {
    text.replace(pos, platzhalter.size(), wert);
  }
}

std::string einsetzen(std::string_view schritt, const Portal& portal) {
  std::string text(schritt);
  ersetzen(text, "{portal}", portal.adresse);
  ersetzen(text, "{schluesselseite}", portal.schluesselseite);
  return text;
}

}  // namespace

// Only the rows of each group are read, and the group name plays no part. On a duplicate the
// partly filled registry is dropped.
basis::Result<Registry> registryAus(std::span<const Gruppe> gruppen, const Portal& portal) {
  Registry registry;
  for (const Gruppe& gruppe : gruppen) {
    for (const Zeile& z : gruppe.zeilen) {
      // The main table is checked too: a repeated row there would otherwise silently replace
      // the first one.
      auto [it, neu] = registry.try_emplace(std::string(z.code));
      if (!neu) {
        return basis::fehlschlag("fehler: " + std::string(z.code) +
                                 " steht zweimal in der Registry");
      }
      it->second = Eintrag{std::string(z.satz), einsetzen(z.schritt, portal)};
    }
  }
  return registry;
}

}  // namespace internal

basis::Result<Katalog> Katalog::bauen(const Portal& portal) {
  auto registry = internal::registryAus(internal::gruppen(), portal);
  if (!registry) return basis::fehlschlag(registry.error());
  return Katalog(std::move(*registry));
}

const Eintrag* Katalog::suchen(std::string_view code) const {
  auto it = registry_.find(code);
  return it == registry_.end() ? nullptr : &it->second;
}

std::optional<std::string_view> Katalog::umsetzen(std::string_view wort) const {
  for (const auto& u : internal::umsetzungen()) {
    if (u.wort == wort) return u.code;
  }
  return std::nullopt;
}

std::string_view Katalog::schrittFuer(std::string_view code) const {
  // A failure word such as "build_failed" becomes its code first, and any other text is looked up
  // as it is. The returned view points into the registry and stays valid as long as this Katalog.
  const Eintrag* e = suchen(umsetzen(code).value_or(code));
  return e == nullptr ? std::string_view() : std::string_view(e->schritt);
}

}  // namespace tavik::fehlerkatalog
