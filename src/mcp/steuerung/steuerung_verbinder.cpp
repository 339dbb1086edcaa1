// The connector's side of the call layer: the token of the stored connection (refreshed, or a
// device login), and the one extension of rights per tool call.
#include "mcp/steuerung/steuerung_verbinder.h"

#include <fmt/format.h>

#include <cstdlib>

#include "anmeldung/verbinder.h"
#include "basis/leerraum.h"
#include "basis/text.h"
#include "mcp/steuerung/einstellungen.h"
#include "mcp/steuerung/steuerung.h"

namespace tavik::mcp {
namespace {

const basis::Error& kFreigabeReichtNicht() {
  static const basis::Error e(
      "Die Freigabe reicht dafür noch nicht. Ruf das Werkzeug erneut auf, dann fragt Tavik nach "
      "dem nächsten Recht.");
  return e;
}

// The name under which this workstation asks for a connection; the host name is asked once.
std::string geraetFuer(const std::string& client) {
  return anmeldung::GeraetVorschlag(client, anmeldung::Rechnername());
}

}  // namespace

basis::Result<std::string> verbinderToken(const Dienst& d) {
  const auto wartezeit = anmeldung::Wartezeit(d.Client, static_cast<bool>(d.Lebenszeichen));
  auto zugang =
      d.Verbinder->Token(d.Kontext, d.Projekt.Schluessel, d.Projekt.Name, geraetFuer(d.Client),
                         d.Client, wartezeit, d.Lebenszeichen, d.Nachfrage);
  if (!zugang) {
    if (auto grund = abbruch(d, zugang.error())) return basis::fehlschlag(*grund);
    if (zugang.error().ist(anmeldung::kNichtBestaetigt())) {
      return basis::fehlschlag(
          "Die Verbindung wurde nicht bestätigt. Ruf das Werkzeug erneut auf, um es noch einmal "
          "zu versuchen.");
    }
    if (zugang.error().ist(anmeldung::kAbgelaufen())) {
      return basis::fehlschlag(
          "Die Verbindung wurde nicht innerhalb von 10 Minuten bestätigt. Ruf das Werkzeug erneut "
          "auf, um es noch einmal zu versuchen.");
    }
    return basis::fehlschlag(zugang.error());
  }
  if (zugang->neu && d.Hinweise) {
    const anmeldung::Eintrag& e = *zugang->neu;
    d.hinweis(fmt::format("Verbunden: Konto «{}» als {}, Gerät «{}».", basis::einzeilig(e.Konto),
                          basis::einzeilig(e.Email), basis::einzeilig(e.Geraet)));
    if (std::string ort = d.Verbinder->Ort(); !ort.empty()) {
      d.hinweis("Kein Schlüsselbund gefunden — die Verbindung liegt in " + ort +
                " (nur für dich lesbar).");
    }
  }
  return std::move(zugang->token);
}

void verbinderUngueltig(const Dienst& d) {
  d.Verbinder->Ungueltig(d.Projekt.Schluessel, d.Projekt.Name);
}

bool freigabeFehlt(const basis::Antwort& antwort) {
  return antwort.status == 403 && anmeldung::bedarfAus(antwort.rumpf).has_value();
}

void entscheidHinweis(const Dienst& d, const std::string& entscheid, std::string_view text) {
  if (!d.Hinweise) return;
  // Bounded as the consent dialog bounds the same text: the note is one line of the answer.
  std::string t = basis::einzeilig(text, 200);
  while (!t.empty() && t.back() == '.') t.pop_back();
  if (entscheid == "once") d.hinweis("Einmal erlaubt: " + t + ".");
  if (entscheid == "permanent") d.hinweis("Freigabe erweitert: " + t + ".");
}

basis::Result<basis::Antwort> erweiternUndWiederholen(const Dienst& d, basis::Klient& klient,
                                                      const basis::Anfrage& anfrage,
                                                      basis::Antwort antwort,
                                                      std::string_view token,
                                                      std::string_view basisAdresse) {
  if (antwort.status != 403 || !d.Erweitert) return antwort;
  auto bedarf = anmeldung::bedarfAus(antwort.rumpf);
  if (!bedarf) return antwort;
  if (d.Erweitert->exchange(true)) return basis::fehlschlag(kFreigabeReichtNicht());
  const std::string text = bedarf->Text;
  const auto wartezeit = anmeldung::Wartezeit(d.Client, static_cast<bool>(d.Lebenszeichen));
  auto entscheid = d.Verbinder->ErweiternEntscheid(d.Kontext, d.Projekt.Schluessel, d.Projekt.Name,
                                                   std::string(token), std::move(*bedarf),
                                                   wartezeit, d.Lebenszeichen, d.Nachfrage);
  if (!entscheid) {
    if (auto grund = abbruch(d, entscheid.error())) return basis::fehlschlag(*grund);
    return basis::fehlschlag(entscheid.error());
  }
  // The refused request's token may have been refreshed while the user decided (the polling
  // refreshes it on a 401); the repeat goes with the connection's current one.
  auto aktuell = bearer(d);
  if (!aktuell) return basis::fehlschlag(aktuell.error());
  auto wieder = wiederholen(d, klient, anfrage, std::move(antwort), *aktuell, basisAdresse);
  if (!wieder) return wieder;
  if (freigabeFehlt(*wieder)) return basis::fehlschlag(kFreigabeReichtNicht());
  entscheidHinweis(d, *entscheid, text);
  return wieder;
}

std::shared_ptr<anmeldung::Verbinder> verbinderFuerStart(const std::string& basis) {
  auto ordner = anmeldung::KonfigVerzeichnis();
  if (!ordner) return nullptr;
  const std::string standard(einstellungen::kStandardApi);
  const std::string adresse = basis.empty() ? standard : basis;
  const std::string standardHost = anmeldung::BasisNormalisieren(standard, standard);
  auto ablage = std::make_shared<anmeldung::HostAblage>(
      anmeldung::Oeffnen(*ordner, std::string(einstellungen::kSchluesselbundDienst)),
      anmeldung::BasisNormalisieren(adresse, standardHost), standardHost);
  return std::make_shared<anmeldung::Verbinder>(
      std::move(ablage), anmeldung::Anmeldung{.Basis = adresse,
                                              .Zeitlimit = std::chrono::seconds(30),
                                              .Oeffnen = anmeldung::AdresseOeffnen,
                                              .MitBrowser = anmeldung::MitBrowser});
}

basis::Result<Projekt> projektAus(const Dienst& d, const basis::RohJSON& argumente,
                                  const std::string& heim) {
  std::string pfad;
  if (!argumente.leer()) {
    if (auto w = argumente.wert(); w && w->is_object()) {
      const basis::Json* f = basis::feldSuchen(*w, "pfad");
      if (f != nullptr && f->is_string()) pfad = f->get<std::string>();
    }
  }
  auto p = anmeldung::ProjektFuer(pfad, heim);
  if (!p) return p;
  if (p->Schluessel != anmeldung::kOhneProjekt || !d.Verbinder) return p;
  auto einzige = d.Verbinder->EinzigeVerbindung();
  if (!einzige) {
    if (einzige.error().ist(anmeldung::kMehrereVerbindungen())) {
      // Still recognisable as the shared error: the connection tool lists the connections then.
      return basis::fehlschlag(basis::Error::mitUrsache(
          "Ich weiss nicht, für welches Projekt das ist — du hast mehrere Verbindungen. Ruf das "
          "Werkzeug mit `pfad` deines Projekts auf, oder aktiviere `konto` und nimm "
          "`tavik_verbindung`.",
          anmeldung::kMehrereVerbindungen()));
    }
    return basis::fehlschlag(einzige.error());
  }
  if (*einzige) return **einzige;
  return p;
}

std::string heimverzeichnis() {
  const char* h = std::getenv("HOME");
  return h != nullptr ? h : "";
}

}  // namespace tavik::mcp
