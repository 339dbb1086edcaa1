/*
 * Implements `tavik_verbindung`. It reads `aktion`, refuses or redirects calls made with an
 * environment key, without a connector, or without a clear project, and then shows, disconnects or
 * replaces the project's stored connection. Showing first asks the connector whether an entry
 * exists. It then fetches the server's self-description through `zeigenRuf`, which refreshes the
 * token once on a 401 and removes the connection after a second 401. Disconnecting and replacing
 * both go through `Abmelden`; replacing then obtains a fresh token through `bearer`. An entry that
 * was removed without being revoked is explained with `satzNichtWiderrufen`.
 */
#include "mcp/werkzeuge/verbindung.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <optional>
#include <vector>

#include "anmeldung/schluesselbund.h"
#include "anmeldung/verbinder.h"
#include "basis/text.h"
#include "mcp/steuerung/app.h"
#include "mcp/steuerung/steuerung.h"
#include "mcp/werkzeuge/aussen.h"
#include "mcp/werkzeuge/hilfen.h"

namespace tavik::mcp {
namespace {

using basis::einzeilig;

// Plain answer texts, returned as results and not as errors.
constexpr std::string_view kKeine = "Für dieses Projekt besteht keine Verbindung.";
constexpr std::string_view kKeineMehr =
    "Für dieses Projekt besteht keine Verbindung mehr (widerrufen oder abgelaufen).";
constexpr std::string_view kGetrennt =
    "Getrennt. Beim nächsten Tavik-Werkzeug fragt Tavik neu nach.";
constexpr std::string_view kEntsperren = "Entsperre den Schlüsselbund und versuch es noch einmal.";

// The control plane's description of the connection behind a token.
struct SelbstauskunftAussen {
  std::string Konto, Email, Geraet, Projekt, Recht;
  bool Loeschen = false;
  std::optional<std::vector<std::string>> Apps;  // absent or null: all, future ones included
  std::string LaeuftAb;
};

// The fields are read through `AussenLeser`, and failures are checked once at the end through
// `ergebnis()`. The tests show a number in `tenant` failing as "field selbstauskunft.tenant of
// type string".
basis::Result<SelbstauskunftAussen> selbstauskunftLesen(std::string_view rumpf) {
  auto objekt = aussenObjekt(rumpf, "selbstauskunft");
  if (!objekt) return basis::fehlschlag(objekt.error());
  SelbstauskunftAussen s;
  AussenLeser l(*objekt, "selbstauskunft");
  l.text("tenant", s.Konto);
  l.text("email", s.Email);
  l.text("device", s.Geraet);
  l.text("project", s.Projekt);
  l.text("rights", s.Recht);
  l.flag("delete", s.Loeschen);
  // `apps` is only read when it is present and not null, so both cases leave `Apps` empty (all
  // apps). An empty array gives an empty vector, which is shown as "keine".
  if (const basis::Json* apps = basis::feldSuchen(*objekt, "apps"); apps && !apps->is_null()) {
    std::vector<std::string> namen;
    l.texte("apps", namen);
    s.Apps = std::move(namen);
  }
  l.text("expires_at", s.LaeuftAb);
  if (auto ok = l.ergebnis(); !ok) return basis::fehlschlag(ok.error());
  return s;
}

// The calendar date of an RFC 3339 time in the offset it was written with; the text as received
// when it does not read.
std::string datum(const std::string& text) {
  auto t = anmeldung::zeitLesen(text);
  if (!t) return text;
  // The offset is added before flooring to whole days, which gives the local date. For example,
  // "2027-01-01T00:30:00+01:00" is 23:30 UTC on 2026-12-31; adding 3600 s lands on 2027-01-01.
  auto tage = std::chrono::floor<std::chrono::days>(t->sekunden + std::chrono::seconds(t->versatz));
  std::chrono::year_month_day ymd(tage);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// A damaged entry gets the advice to disconnect and reconnect; every other reason, such as a
// locked keychain, gets the advice to unlock.
std::string rat(const basis::Error& grund) {
  return grund.ist(anmeldung::kEintragBeschaedigt()) ? "Melde diese Verbindung ab und verbinde neu."
                                                     : std::string(kEntsperren);
}

// GET /v1/connection with the stored token (never a login). A token the server refuses is
// refreshed once; refused again, the connection is removed and the answer is that it no longer
// holds.
basis::Result<SteuerAntwort> zeigenRuf(const Dienst& d) {
  auto& v = *d.Verbinder;
  const auto& p = d.Projekt;
  // At most two attempts: first with the stored token, then with the one fetched after `Ungueltig`
  // has marked it invalid.
  for (int versuch = 0; versuch < 2; ++versuch) {
    auto token = v.ZugangOhneAnmeldung(basis::Kontext(), p.Schluessel, p.Name);
    if (!token) return basis::fehlschlag(token.error());
    // The request is made on a copy that holds this token and has its connector reset.
    Dienst mit = d;
    mit.Token = *token;
    mit.Verbinder.reset();
    auto antwort = rufMitStatus(mit, "GET", "/v1/connection");
    const SteuerFehler* f = antwort ? nullptr : antwort.error().als<SteuerFehler>();
    // Success, and every failure that is not a 401 from the control plane, is returned unchanged.
    if (f == nullptr || f->Status != 401) return antwort;
    // Only the first refusal marks the token invalid. In the tests the second GET carries the
    // refreshed token "tok-2".
    if (versuch == 0) v.Ungueltig(p.Schluessel, p.Name);
  }
  (void)v.Abmelden(basis::Kontext(), p.Schluessel, p.Name);
  return basis::fehlschlag(anmeldung::kVerbindungUngueltig());
}

basis::Result<std::string> verbindungZeigen(const Dienst& d) {
  // No entry at all is an answer, not an error.
  auto verbunden = d.Verbinder->Verbunden(d.Projekt.Schluessel, d.Projekt.Name);
  if (!verbunden) return std::string(kKeine);
  // An entry that exists but cannot be read fails the call with advice attached; the original
  // error is kept as the cause.
  if (verbunden->Fehler) {
    const basis::Error& grund = *verbunden->Fehler;
    return basis::fehlschlag(
        basis::Error::mitUrsache(grund.nachricht() + ". " + rat(grund), grund));
  }
  auto antwort = zeigenRuf(d);
  if (!antwort) {
    // Both "no longer valid" and "no connection" end as the `kKeineMehr` text rather than as an
    // error.
    if (antwort.error().ist(anmeldung::kVerbindungUngueltig()) ||
        antwort.error().ist(anmeldung::kKeineVerbindung())) {
      return std::string(kKeineMehr);
    }
    return basis::fehlschlag(antwort.error());
  }
  auto s = selbstauskunftLesen(antwort->rumpf);
  if (!s) {
    return basis::fehlschlag(
        basis::Error::mitPrefix("die Antwort von tavik_verbindung ist nicht lesbar", s.error()));
  }
  std::string rechte = "lesen";
  // Only "manage" widens the rights, and only with it does `delete` change the text. "read" or any
  // other value shows just reading.
  if (s->Recht == "manage") {
    rechte = s->Loeschen ? "lesen, ausrollen, verwalten, löschen und vom Netz nehmen"
                         : "lesen, ausrollen und verwalten";
  }
  // Three cases: no list means all apps, including future ones; an empty list means none;
  // otherwise the names are joined with ", ".
  std::string apps = !s->Apps           ? "alle, auch künftige"
                     : s->Apps->empty() ? "keine"
                                        : fmt::format("{}", fmt::join(*s->Apps, ", "));
  // Each text that comes from the server or the store passes through `einzeilig`; the rights text
  // built here does not.
  return fmt::format(
      "Konto «{}» als {}, Gerät «{}», Projekt «{}».\nRechte: {}.\nApps: {}.\nLäuft ab: {}. Die "
      "Verbindung läuft ab, wenn sie 90 Tage nicht benutzt wurde, spätestens nach einem Jahr. Du "
      "kannst sie jederzeit unter ‹MCP & Schlüssel› widerrufen.",
      einzeilig(s->Konto), einzeilig(s->Email), einzeilig(s->Geraet), einzeilig(s->Projekt), rechte,
      einzeilig(apps), einzeilig(datum(s->LaeuftAb)));
}

// Lists every stored connection. An unreadable entry gets its own line with advice instead of
// failing the whole list, and `deckel` caps the result.
basis::Result<std::string> alleVerbindungen(const Dienst& d) {
  auto alle = d.Verbinder->Verbindungen();
  if (!alle) return basis::fehlschlag(alle.error());
  std::string text = "Du hast mehrere Verbindungen:\n";
  for (const auto& v : *alle) {
    if (v.Fehler) {
      text += fmt::format("- {}: nicht lesbar ({}). {}\n", v.Projekt.Schluessel,
                          v.Fehler->nachricht(), rat(*v.Fehler));
    } else {
      text += fmt::format("- {}: Konto «{}» als {}, Gerät «{}»\n", v.Projekt.Schluessel,
                          einzeilig(v.Konto), einzeilig(v.Email), einzeilig(v.Geraet));
    }
  }
  text +=
      "Ruf `tavik_verbindung` mit `pfad` des Projekts auf, um eine davon zu zeigen, zu trennen "
      "oder zu wechseln.";
  return deckel(text);
}

// `NichtWiderrufen` means the entry was deleted locally but not revoked at the server, so the
// answer is still "Getrennt", followed by the explaining sentence.
basis::Result<std::string> abmelden(const Dienst& d) {
  auto weg = d.Verbinder->Abmelden(basis::Kontext(), d.Projekt.Schluessel, d.Projekt.Name);
  if (weg) return std::string(kGetrennt);
  if (weg.error().ist(anmeldung::kKeineVerbindung())) return std::string(kKeine);
  if (const auto* n = weg.error().als<anmeldung::NichtWiderrufen>()) {
    return std::string(kGetrennt) + " " + satzNichtWiderrufen(n->Grund);
  }
  return basis::fehlschlag(weg.error());
}

// Replaces the connection: drops the old one unless a login is already running, then runs
// `bearer`, which obtains the new token.
basis::Result<std::string> wechseln(const Dienst& d) {
  auto& v = *d.Verbinder;
  const auto& p = d.Projekt;
  std::string nachsatz;
  // A login already running is joined, not thrown away for a new one.
  if (!v.Laeuft(p.Schluessel, p.Name)) {
    auto verbunden = v.Verbunden(p.Schluessel, p.Name);
    // Only an unreadable entry that is not damaged stops the switch. A damaged entry is removed
    // like a readable one.
    if (verbunden && verbunden->Fehler &&
        !verbunden->Fehler->ist(anmeldung::kEintragBeschaedigt())) {
      // A locked keychain is not a damaged entry: throwing the connection away would lose it.
      const basis::Error& grund = *verbunden->Fehler;
      return basis::fehlschlag(
          basis::Error::mitUrsache(grund.nachricht() + " -- " + std::string(kEntsperren), grund));
    }
    // A missing connection is no obstacle here, and an unrevoked deletion only adds the closing
    // sentence; any other failure ends the call.
    auto weg = v.Abmelden(basis::Kontext(), p.Schluessel, p.Name);
    if (!weg) {
      if (const auto* n = weg.error().als<anmeldung::NichtWiderrufen>()) {
        nachsatz = " " + satzNichtWiderrufen(n->Grund);
      } else if (!weg.error().ist(anmeldung::kKeineVerbindung())) {
        return basis::fehlschlag(weg.error());
      }
    }
  }
  // If `bearer` fails, the old connection has already been revoked and removed; the tests show
  // this with a cancelled login.
  auto token = bearer(d);
  if (!token) return basis::fehlschlag(token.error());
  return "Die alte Verbindung ist getrennt, die neue steht." + nachsatz;
}

}  // namespace

// "beschädigt" for a damaged entry, "nicht lesbar" for any other reason, with the reason's message
// in brackets.
std::string satzNichtWiderrufen(const basis::Error& grund) {
  return fmt::format(
      "Der Eintrag war {} ({}), darum konnte Tavik die Verbindung nicht beim Server widerrufen. "
      "Widerrufe sie im Portal unter «Verbindungen».",
      grund.ist(anmeldung::kEintragBeschaedigt()) ? "beschädigt" : "nicht lesbar",
      grund.nachricht());
}

// Checks run in this order: arguments, action, environment key, connector, project. An unknown
// `aktion` therefore fails even when a key is set.
basis::Result<std::string> verbindung(const Dienst& d, const basis::RohJSON& argumente) {
  std::string aktion;
  if (auto ok = argumenteLesen(argumente, "argumente von tavik_verbindung",
                               [&](AussenLeser& l) { l.text("aktion", aktion); });
      !ok) {
    return basis::fehlschlag(ok.error());
  }
  if (aktion != "zeigen" && aktion != "abmelden" && aktion != "wechseln") {
    return basis::fehlschlag("tavik_verbindung: `aktion` ist «zeigen», «abmelden» oder «wechseln»");
  }
  // Any non-empty `Token` takes this branch before the connector is used, so a stored entry stays
  // untouched, whatever the action.
  if (!d.Token.empty()) {
    return std::string(
        "Du arbeitest mit einem Schlüssel aus TAVIK_TOKEN. Abmelden heisst hier: den Schlüssel im "
        "Portal unter «MCP & Schlüssel» widerrufen und aus der Konfiguration deines Agenten "
        "nehmen.");
  }
  if (!d.Verbinder) return basis::fehlschlag(kOhneSchluessel());
  if (d.ProjektFehler) {
    // With several connections and no chosen project, every action answers with the list.
    if (d.ProjektFehler->ist(anmeldung::kMehrereVerbindungen())) return alleVerbindungen(d);
    return basis::fehlschlag(*d.ProjektFehler);
  }
  if (aktion == "zeigen") return verbindungZeigen(d);
  if (aktion == "abmelden") return abmelden(d);
  return wechseln(d);
}

}  // namespace tavik::mcp
