// Feeds arbitrary bytes to the project file reader, and to the quantity and cron readers it
// relies on: none may crash, hang or return a half-made result, and every refusal of the file
// must carry its configuration error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "projekt/config.h"
#include "projekt/cron.h"
#include "projekt/menge.h"
#include "projekt/speicher.h"

using namespace tavik::projekt;

namespace {

void pruefe(bool bedingung) {
  if (!bedingung) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t groesse) {
  std::string_view text(reinterpret_cast<const char*>(daten), groesse);

  auto c = ParseProjectConfig(text);
  if (!c) {
    const Error* e = c.error().als<Error>();
    pruefe(e != nullptr && !e->Code.empty() && c.error().nachricht() == e->text());
  } else {
    pruefe(!c->Processes.empty() && c->roh.is_object());
    for (size_t i = 1; i < c->Processes.size(); ++i)
      pruefe(c->Processes[i - 1].Name < c->Processes[i].Name);
    pruefe(BudgetPasst(*c).passt);
    pruefe(Zuteilung(*c).size() == c->Processes.size());
  }

  // A canonical text reads back as the same value.
  if (auto m = Menge::lesen(text)) {
    auto wieder = Menge::lesen(m->text());
    pruefe(wieder && *wieder == *m);
  }
  (void)cronLesen(text);
  return 0;
}
