#include "mcp/katalog.h"

namespace tavik::mcp {

const std::vector<Werkzeug>& Werkzeuge() {
  static const std::vector<Werkzeug> liste;
  return liste;
}

const Werkzeug* werkzeug(const std::string& name) {
  for (const auto& w : Werkzeuge())
    if (w.name == name) return &w;
  return nullptr;
}

bool istBedient(const std::string& name) { return werkzeug(name) != nullptr; }

const basis::Error& kUnbekanntesWerkzeug() {
  static const basis::Error e("unbekanntes Werkzeug");
  return e;
}

basis::Result<std::string> Aufrufen(const Dienst& d, const std::string& name,
                                    const basis::RohJSON& argumente) {
  const Werkzeug* w = werkzeug(name);
  if (w == nullptr || !w->funktion) return basis::fehlschlag(kUnbekanntesWerkzeug());
  return w->funktion(d, argumente);
}

}  // namespace tavik::mcp
