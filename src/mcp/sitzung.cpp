#include "mcp/sitzung.h"

#include "mcp/katalog.h"

namespace tavik::mcp {

Sitzung NeueSitzung() {
  Sitzung s;
  s.aktiv.insert("platform");
  for (const auto& w : Werkzeuge())
    if (w.buendel == "platform") s.werkzeuge.insert(w.name);
  return s;
}

}  // namespace tavik::mcp
