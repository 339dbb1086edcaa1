// The catalog and the bundle list as the build wrote them (katalog_vorbereitet.cpp in the build
// folder, made by katalog_schreiben from werkzeuge/tabelle.cpp and the bundle declarations): the
// start answers `initialize` and `tools/list` from these texts without building a JSON value.
#pragma once

#include <span>
#include <string_view>

namespace tavik::mcp::vorbereitet {

struct Werkzeugtext {
  std::string_view name;
  std::string_view eintrag;  // the entry of `tools/list` as JSON text, escaped as frames are
  std::string_view schema;   // the input schema alone, as JSON text
};

struct Buendeltext {
  std::string_view name;
  std::span<const std::string_view> werkzeuge;  // its built-in tools in declaration order
};

// The built-in tools in catalog order.
std::span<const Werkzeugtext> werkzeuge();
// The embedded bundle declarations' names and tools, sorted by name like buendel::Alle().
std::span<const Buendeltext> buendel();
// buendel::anlassTabelle of the embedded declarations.
std::string_view anlaesse();

}  // namespace tavik::mcp::vorbereitet
