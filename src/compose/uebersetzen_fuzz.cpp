// Any bytes as a compose file: the translation must answer with a proposal or an error, never
// crash, hang or grow without bound, and a proposal must always be readable JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "basis/json.h"
#include "compose/compose.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t groesse) {
  std::string_view text(reinterpret_cast<const char*>(daten), groesse);
  auto u = tavik::compose::Uebersetzen(text);
  if (u && !tavik::basis::jsonLesen(u->vorschlag)) std::abort();
  return 0;
}
