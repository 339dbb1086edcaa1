// katalog_schreiben <datei.cpp>: writes the tool rows and the embedded bundle declarations as the
// prepared texts of verteilung/vorbereitet.h, a C++ source the program is built with, after
// checking that the rows and the declarations agree: a tool in no bundle, or a bundle naming a
// tool without a row, fails the build here.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "basis/json.h"
#include "buendel/buendel.h"
#include "buendel/pruefen.h"
#include "buendel/suche.h"
#include "mcp/werkzeuge/tabelle.h"

namespace {

using namespace tavik;

// A C++ string literal of any bytes: everything but printable ASCII as a three-digit octal
// escape, which can never run into the next character.
std::string literal(std::string_view text) {
  std::string aus = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      aus += '\\';
      aus += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      aus += static_cast<char>(c);
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      aus += esc;
    }
  }
  return aus + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Aufruf: %s <datei.cpp>\n", argv[0]);
    return 2;
  }
  std::vector<std::string_view> katalog;
  for (const auto& z : mcp::Zeilen()) katalog.push_back(z.name);
  auto fehler = buendel::katalogPruefen(buendel::Alle(), katalog);
  for (const auto& f : fehler) std::fprintf(stderr, "katalog_schreiben: %s\n", f.c_str());
  if (!fehler.empty()) return 1;

  std::string q =
      "// Written by katalog_schreiben from src/mcp/werkzeuge/tabelle.cpp and the bundle "
      "declarations.\n#include \"mcp/verteilung/vorbereitet.h\"\n\nnamespace "
      "tavik::mcp::vorbereitet {\nnamespace {\n\nconstexpr Werkzeugtext kWerkzeuge[] = {\n";
  for (const auto& z : mcp::Zeilen()) {
    q += "    {" + literal(z.name) + ",\n     " + literal(basis::jsonText(mcp::eintrag(z))) +
         ",\n     " + literal(basis::jsonText(z.schema)) + "},\n";
  }
  q += "};\n\n";
  const auto& alle = buendel::Alle();
  for (size_t i = 0; i < alle.size(); ++i) {
    q += "constexpr std::string_view kWerkzeuge" + std::to_string(i) + "[] = {";
    for (const auto& t : alle[i].Tools) q += literal(t) + ", ";
    q += "};\n";
  }
  q += "\nconstexpr Buendeltext kBuendel[] = {\n";
  for (size_t i = 0; i < alle.size(); ++i)
    q += "    {" + literal(alle[i].Name) + ", kWerkzeuge" + std::to_string(i) + "},\n";
  q += "};\n\n}  // namespace\n\n";
  q += "std::span<const Werkzeugtext> werkzeuge() { return kWerkzeuge; }\n";
  q += "std::span<const Buendeltext> buendel() { return kBuendel; }\n";
  q += "std::string_view anlaesse() { return " + literal(buendel::anlassTabelle(alle)) + "; }\n";
  q += "\n}  // namespace tavik::mcp::vorbereitet\n";

  std::ofstream aus(argv[1], std::ios::binary | std::ios::trunc);
  aus << q;
  aus.close();
  if (!aus) {
    std::fprintf(stderr, "katalog_schreiben: %s lässt sich nicht schreiben\n", argv[1]);
    return 1;
  }
  return 0;
}
