// The connections file is read at every call without access key and may be damaged in any way:
// reading it must never crash, and an entry that reads must be written back the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "anmeldung/datei.h"
#include "anmeldung/eintrag.h"

namespace {

// One file for the whole run, in a folder of its own.
const std::string& datei() {
  static const std::string pfad = [] {
    std::string muster = "/tmp/verbindungsdatei-fuzz-XXXXXX";
    if (::mkdtemp(muster.data()) == nullptr) std::abort();
    return muster + "/verbindungen.json";
  }();
  return pfad;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t groesse) {
  using namespace tavik;
  FILE* f = std::fopen(datei().c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(daten, 1, groesse, f);
  std::fclose(f);

  anmeldung::DateiAblage ablage(datei());
  auto schluessel = ablage.Schluessel();
  if (!schluessel) return 0;
  for (const auto& k : *schluessel) {
    auto e = ablage.Lesen(k);
    if (!e) continue;
    auto text = anmeldung::eintragKompakt(*e);
    if (!text) continue;
    auto wert = basis::jsonLesen(*text);
    if (!wert) __builtin_trap();
    auto zurueck = anmeldung::eintragAus(*wert);
    if (!zurueck || !(*zurueck == *e)) __builtin_trap();
  }
  return 0;
}
