// The device login, the refresh and the extension of rights come with the login; until then a
// stored connection serves while its token is valid, and anything else fails plainly.
#include "mcp/steuerung_verbinder.h"

#include <cstdlib>

#include "anmeldung/verbinder.h"
#include "mcp/einstellungen.h"

namespace tavik::mcp {

// A valid entry yields its access token. A read error other than "no connection", such as a
// damaged store file, passes through unchanged. A missing or expired entry falls to the sentence
// naming the project and TAVIK_TOKEN.
basis::Result<std::string> verbinderToken(const Dienst& d) {
  auto e = d.Verbinder->ablage()->Lesen(d.Projekt.Schluessel);
  if (e && d.Verbinder->gueltig(*e)) return e->Zugang;
  if (!e && !e.error().ist(anmeldung::kKeineVerbindung())) return basis::fehlschlag(e.error());
  return basis::fehlschlag(
      "Anmeldung: für «" + d.Projekt.Name +
      "» ist keine gültige Verbindung gespeichert, und anmelden kann sich dieser Build noch "
      "nicht — setz TAVIK_TOKEN");
}

void verbinderUngueltig(const Dienst& d) {
  // Passes both key and name, so the store can find the entry by key.
  d.Verbinder->Ungueltig(d.Projekt.Schluessel, d.Projekt.Name);
}

basis::Result<basis::Antwort> erweiternUndWiederholen(const Dienst&, basis::Klient&,
                                                      const basis::Anfrage&, basis::Antwort antwort,
                                                      std::string_view, std::string_view) {
  // The 403 answer comes back as received; no extension and no repeat are made here.
  return antwort;
}

std::shared_ptr<anmeldung::Verbinder> verbinderFuerStart(const std::string& basis) {
  auto ordner = anmeldung::KonfigVerzeichnis();
  if (!ordner) return nullptr;
  const std::string standard(einstellungen::kStandardApi);
  // An empty basis means the default API address. Address and default are both normalised to hosts
  // and handed to HostAblage, and the tests show keys for a non-default host stored as "host#key".
  const std::string adresse = basis.empty() ? standard : basis;
  const std::string standardHost = anmeldung::BasisNormalisieren(standard, standard);
  auto ablage = std::make_shared<anmeldung::HostAblage>(
      anmeldung::Oeffnen(*ordner, std::string(einstellungen::kSchluesselbundDienst)),
      anmeldung::BasisNormalisieren(adresse, standardHost), standardHost);
  return std::make_shared<anmeldung::Verbinder>(std::move(ablage),
                                                anmeldung::Anmeldung{.Basis = adresse});
}

basis::Result<Projekt> projektAus(const Dienst& d, const basis::RohJSON& argumente,
                                  const std::string& heim) {
  std::string pfad;
  if (!argumente.leer()) {
    // Only a string `pfad` inside an object is taken; any other shape leaves pfad empty, which
    // ProjektFuer resolves from the working folder.
    if (auto w = argumente.wert(); w && w->is_object()) {
      const basis::Json* f = basis::feldSuchen(*w, "pfad");
      if (f != nullptr && f->is_string()) pfad = f->get<std::string>();
    }
  }
  auto p = anmeldung::ProjektFuer(pfad, heim);
  if (!p) return p;
  // A resolved project, or a process without a connector, returns as is; only the no-project case
  // consults the stored connections.
  if (p->Schluessel != anmeldung::kOhneProjekt || !d.Verbinder) return p;
  auto einzige = d.Verbinder->EinzigeVerbindung();
  if (!einzige) {
    if (einzige.error().ist(anmeldung::kMehrereVerbindungen())) {
      return basis::fehlschlag(
          "Ich weiss nicht, für welches Projekt das ist — du hast mehrere Verbindungen. Ruf das "
          "Werkzeug mit `pfad` deines Projekts auf, oder aktiviere `konto` und nimm "
          "`tavik_verbindung`.");
    }
    return basis::fehlschlag(einzige.error());
  }
  // When EinzigeVerbindung yields a project it replaces the no-project result; when it yields
  // none, the no-project result stands.
  if (*einzige) return **einzige;
  return p;
}

std::string heimverzeichnis() {
  const char* h = std::getenv("HOME");
  // An unset HOME gives an empty string rather than a null pointer.
  return h != nullptr ? h : "";
}

}  // namespace tavik::mcp
