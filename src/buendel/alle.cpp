/*
 * Loads the embedded bundle declarations once, in a function-local static, and aborts with the
 * load error on standard error if loading fails.
 */
#include <cstdio>
#include <cstdlib>

#include "buendel/buendel.h"

namespace tavik::basis {
const Eingebettet& buendelDeklarationen();
}

namespace tavik::buendel {

const std::vector<Buendel>& Alle() {
  static const std::vector<Buendel> alle = [] {
    auto geladen = deklarationenLaden(basis::buendelDeklarationen());
    if (!geladen) {
      std::fprintf(stderr, "tavik-mcp: %s\n", geladen.error().nachricht().c_str());
      std::fflush(stderr);
      std::abort();
    }
    return std::move(*geladen);
  }();
  return alle;
}

}  // namespace tavik::buendel
