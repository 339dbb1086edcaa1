// The built-in tables of the error catalog, kept apart from the lookup so the rows can be read
// and reviewed as data. Not part of the module's interface.
#pragma once

#include <span>
#include <string_view>

#include "basis/error.h"
#include "fehlerkatalog/katalog.h"

namespace tavik::fehlerkatalog::internal {

// One row of a group. A step may contain the placeholders "{portal}" and "{schluesselseite}",
// which `registryAus` replaces with the addresses of `Portal`.
struct Zeile {
  std::string_view code;
  std::string_view satz;
  std::string_view schritt;
};

struct Gruppe {
  std::string_view name;
  std::span<const Zeile> zeilen;
};

// The five groups in the order they are merged into the registry.
std::span<const Gruppe> gruppen();

struct Umsetzungszeile {
  std::string_view wort;
  std::string_view code;
};

// The failure-state words and the codes they stand for.
std::span<const Umsetzungszeile> umsetzungen();

// Fills a registry from `gruppen` in order, refusing the first code that is already there with
// "fehler: <code> steht zweimal in der Registry".
basis::Result<Registry> registryAus(std::span<const Gruppe> gruppen, const Portal& portal);

}  // namespace tavik::fehlerkatalog::internal
