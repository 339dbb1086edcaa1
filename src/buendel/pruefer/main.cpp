// Build step: loads the bundle declaration files named on the command line, checks them, and fails
// the build on the first fault found. With `--json <folder>` it then writes each declaration as
// JSON there, the form the program embeds and loads with the same reader.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "basis/json.h"
#include "basis/yaml.h"
#include "buendel/buendel.h"
#include "buendel/pruefen.h"

int main(int argc, char** argv) {
  std::vector<std::string> namen, inhalte;
  std::filesystem::path jsonOrdner;
  int erste = 1;
  if (argc > 2 && std::string(argv[1]) == "--json") {
    jsonOrdner = argv[2];
    erste = 3;
  }
  for (int i = erste; i < argc; ++i) {
    std::ifstream datei(argv[i], std::ios::binary);
    if (!datei) {
      std::fprintf(stderr, "bündeldeklarationen: %s lässt sich nicht lesen\n", argv[i]);
      return 1;
    }
    std::ostringstream puffer;
    puffer << datei.rdbuf();
    namen.push_back("deklarationen/" + std::filesystem::path(argv[i]).filename().string());
    inhalte.push_back(std::move(puffer).str());
  }
  tavik::basis::Eingebettet dateien;
  for (size_t i = 0; i < namen.size(); ++i) dateien.emplace_back(namen[i], inhalte[i]);

  auto alle = tavik::buendel::deklarationenLaden(dateien);
  if (!alle) {
    std::fprintf(stderr, "%s\n", alle.error().nachricht().c_str());
    return 1;
  }
  auto fehler = tavik::buendel::pruefen(*alle);
  for (const auto& f : fehler) std::fprintf(stderr, "bündeldeklarationen: %s\n", f.c_str());
  if (!fehler.empty()) return 1;
  if (jsonOrdner.empty()) return 0;

  std::filesystem::create_directories(jsonOrdner);
  for (size_t i = 0; i < namen.size(); ++i) {
    auto wert = tavik::basis::yamlLesen(inhalte[i]);  // read above already, so it cannot fail
    auto ziel = jsonOrdner / std::filesystem::path(namen[i]).filename().replace_extension(".json");
    std::ofstream aus(ziel, std::ios::binary | std::ios::trunc);
    aus << tavik::basis::jsonText(*wert);
    if (!aus.flush()) {
      std::fprintf(stderr, "bündeldeklarationen: %s lässt sich nicht schreiben\n", ziel.c_str());
      return 1;
    }
  }
  return 0;
}
