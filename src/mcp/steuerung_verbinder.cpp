// The connector of stored connections comes with the login; until then a call can only reach
// the control plane with an access key, and the entry never sets `Dienst::Verbinder`.
#include "mcp/steuerung_verbinder.h"

namespace tavik::mcp {

basis::Result<std::string> verbinderToken(const Dienst&) {
  return basis::fehlschlag(
      "Anmeldung: gespeicherte Verbindungen gibt es in diesem Build nicht — setz TAVIK_TOKEN");
}

void verbinderUngueltig(const Dienst&) {}

basis::Result<basis::Antwort> erweiternUndWiederholen(const Dienst&, basis::Klient&,
                                                      const basis::Anfrage&, basis::Antwort antwort,
                                                      std::string_view, std::string_view) {
  return antwort;
}

}  // namespace tavik::mcp
