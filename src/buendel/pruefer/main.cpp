// Build step: loads the bundle declaration files named on the command line exactly as the program
// will load their embedded copies, checks them, and fails the build on the first fault found.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "buendel/buendel.h"
#include "buendel/pruefen.h"

int main(int argc, char** argv) {
  std::vector<std::string> namen, inhalte;
  for (int i = 1; i < argc; ++i) {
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
  return fehler.empty() ? 0 : 1;
}
