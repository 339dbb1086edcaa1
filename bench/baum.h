// The generated project of the packing and deploy benchmarks: about 20,000 files and 150 MB of
// source text, already compressed binaries, ignored files and a node_modules folder that is left
// out. The same seed gives the same tree every time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace bench {

namespace fs = std::filesystem;

inline void schreiben(const fs::path& p, const std::string& inhalt) {
  std::ofstream(p, std::ios::binary)
      .write(inhalt.data(), static_cast<std::streamsize>(inhalt.size()));
}

// Source text from a small vocabulary: compresses like real code does.
inline std::string quelltext(std::mt19937& z, size_t groesse) {
  static const char* kWoerter[] = {
      "const ",  "return ", "function ",  "if (",  ") {\n", "}\n", "let ", "value", " = ", "await ",
      "import ", "from ",   "'./lib';\n", "data.", "map(",  "=> ", "null", "true",  ", ",  "\n  "};
  std::string s;
  s.reserve(groesse + 16);
  while (s.size() < groesse) s += kWoerter[z() % 20];
  return s;
}

inline std::string zufall(std::mt19937& z, size_t groesse) {
  std::string s(groesse, '\0');
  for (size_t i = 0; i + 4 <= groesse; i += 4) {
    uint32_t w = z();
    std::copy_n(reinterpret_cast<const char*>(&w), 4, s.data() + i);
  }
  return s;
}

inline void projektErzeugen(const fs::path& wurzel) {
  std::mt19937 z(42);
  fs::create_directories(wurzel);
  schreiben(wurzel / "tavik.json", "{\"app\":\"bench\"}\n");
  schreiben(wurzel / ".gitignore", "*.tmp\nlogs/\ncoverage/\n!wichtig.tmp\n");
  for (int m = 0; m < 170; ++m) {
    fs::path ordner = wurzel / "src" / ("modul" + std::to_string(m));
    fs::create_directories(ordner);
    for (int d = 0; d < 100; ++d) {
      schreiben(ordner / ("datei" + std::to_string(d) + ".ts"), quelltext(z, 1500 + z() % 6000));
    }
    schreiben(ordner / "zwischen.tmp", "weg");
  }
  fs::create_directories(wurzel / "assets");
  for (int b = 0; b < 300; ++b) {
    schreiben(wurzel / "assets" / ("bild" + std::to_string(b) + ".webp"),
              zufall(z, 150000 + z() % 200000));
  }
  fs::create_directories(wurzel / "logs");
  schreiben(wurzel / "logs" / "server.log", quelltext(z, 1 << 20));
  for (int p = 0; p < 300; ++p) {
    fs::path ordner = wurzel / "node_modules" / ("paket" + std::to_string(p));
    fs::create_directories(ordner);
    for (int d = 0; d < 10; ++d) {
      schreiben(ordner / ("index" + std::to_string(d) + ".js"), quelltext(z, 3000));
    }
  }
}

}  // namespace bench
