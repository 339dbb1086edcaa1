// Feeds arbitrary ignore files and paths to the matcher: it must never crash, hang or read out
// of bounds, whatever the patterns look like. Input: the ignore file, a NUL byte, then paths
// separated by line feeds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bundle/gitignore.h"
#include "bundle/internal/wildmatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t groesse) {
  std::string_view ein(reinterpret_cast<const char*>(daten), groesse);
  size_t trenner = ein.find('\0');
  std::string_view datei = ein.substr(0, trenner);
  std::string_view pfade = trenner == std::string_view::npos ? "" : ein.substr(trenner + 1);
  tavik::bundle::Regeln regeln(tavik::bundle::musterAusDatei(datei, "a"));
  for (size_t s = 0; s <= pfade.size();) {
    size_t e = pfade.find('\n', s);
    if (e == std::string_view::npos) e = pfade.size();
    std::string_view pfad = pfade.substr(s, e - s);
    regeln.ignoriert(pfad, false);
    regeln.ignoriert(pfad, true);
    tavik::bundle::internal::wildmatch(datei.substr(0, 256), pfad, true);
    tavik::bundle::internal::wildmatch(datei.substr(0, 256), pfad, false);
    s = e + 1;
  }
  return 0;
}
