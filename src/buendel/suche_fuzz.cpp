// Bundle records from the control plane and questions from the agent are outside input: neither
// may crash the search or the texts, and every record read must survive writing and reading back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "buendel/buendel.h"
#include "buendel/suche.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t groesse) {
  using namespace tavik::buendel;
  std::string_view text(reinterpret_cast<const char*>(daten), groesse);

  if (auto b = lesen(text)) {
    auto zurueck = ausJson(alsJson(*b));
    if (!zurueck || !(*zurueck == *b)) __builtin_trap();
    (void)buendellisteText({*b}, "fehler");
    (void)aktiviertText(*b, false);
  }
  if (auto liste = listeLesen(text)) (void)buendellisteText(*liste, "");
  (void)buendellisteText(Alle(), text);
  (void)nichtAktivText(text, Alle());
  return 0;
}
