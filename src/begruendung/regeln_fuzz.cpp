// Tool arguments and justifications come from the agent: no input may crash the rules, and a text
// that passes the check must come back from the arguments trimmed and unchanged otherwise.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "basis/json.h"
#include "basis/leerraum.h"
#include "begruendung/begruendung.h"
#include "begruendung/regeln.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t groesse) {
  using namespace tavik;
  std::string_view text(reinterpret_cast<const char*>(daten), groesse);

  for (auto aendert :
       {begruendung::konfigAendert, begruendung::volumenAendert, begruendung::planAendert,
        begruendung::groesseAendert, begruendung::nameAendert, begruendung::loeschenAendert}) {
    const begruendung::Regel regel = begruendung::bedingt(aendert);
    (void)begruendung::schreibend(&regel, text);
  }
  (void)begruendung::mitBegruendung(true, text);
  if (auto wert = basis::jsonLesen(text)) {
    (void)begruendung::begruendungEinsetzen(*wert, begruendung::kSchreibt);
    (void)begruendung::begruendungEinsetzen(*wert,
                                            begruendung::bedingt(begruendung::konfigAendert));
  }

  if (begruendung::Passt(text)) {
    std::string argumente = basis::jsonText(basis::Json{{"begruendung", std::string(text)}});
    auto b = begruendung::mitBegruendung(true, argumente);
    if (!b || *b != basis::ohneLeerraumRand(text)) __builtin_trap();
  }
  return 0;
}
