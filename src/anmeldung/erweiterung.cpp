// The extension of rights in the connector: the request, its polling in a background task, and
// the wait inside a tool call on the waiting core of the device login.
#include "anmeldung/erweiterung.h"

#include <fmt/format.h>

#include <algorithm>

#include "anmeldung/internal/oauth.h"
#include "anmeldung/internal/vorgang.h"
#include "anmeldung/projekt.h"

namespace tavik::anmeldung {
namespace {

using namespace std::chrono_literals;

// Lifetime of the background context that polls one extension; it matches the ten minutes promised
// by `erweiterungAbgelaufen`.
constexpr auto kLebensdauer = 600s;
// Consecutive transport failures while polling after which the extension gives up.
constexpr int kHoechstensAusfaelle = 3;

bool istKennung(std::string_view k) {
  // Accepts only the 36-character form with lower-case hex digits; upper-case hex is refused.
  if (k.size() != 36) return false;
  for (size_t i = 0; i < k.size(); ++i) {
    bool strich = i == 8 || i == 13 || i == 18 || i == 23;
    // A hyphen is required at positions 8, 13, 18 and 23 and forbidden everywhere else.
    if (strich != (k[i] == '-')) return false;
    if (!strich && !((k[i] >= '0' && k[i] <= '9') || (k[i] >= 'a' && k[i] <= 'f'))) return false;
  }
  return true;
}

// A text member read strictly: absent and null are empty, another type fails.
bool textLesen(const basis::Json& o, std::string_view name, std::string& ziel) {
  const basis::Json* f = basis::feldSuchen(o, name);
  // An absent or null member leaves `ziel` untouched and still counts as success.
  if (f == nullptr || f->is_null()) return true;
  if (!f->is_string()) return false;
  ziel = f->get<std::string>();
  return true;
}

}  // namespace

std::string Bedarf::schluessel(const std::string& projekt) const {
  std::string k = projekt;
  for (const std::string* teil : {&Klasse, &App, &Muster}) {
    // NUL separators keep different tuples from running together, e.g. App "ab" with Muster "c"
    // versus "a" with "bc". `Text` is not part of the key, so needs differing only in wording
    // share one extension.
    k += '\0';
    k += *teil;
  }
  k += '\0';
  k += AlleApps ? "true" : "false";
  return k;
}

std::optional<Bedarf> bedarfAus(std::string_view rumpf) {
  // Oversized bodies are refused before parsing.
  if (rumpf.size() > internal::kAntwortGrenze) return std::nullopt;
  auto w = basis::jsonLesen(rumpf);
  if (!w || !w->is_object()) return std::nullopt;
  std::string code;
  // Every member is type-checked first; the code itself decides only at the end, and any failure
  // just means the body is not a scope request.
  if (!textLesen(*w, "code", code)) return std::nullopt;
  const basis::Json* need = basis::feldSuchen(*w, "need");
  if (need != nullptr && !need->is_null() && !need->is_object()) return std::nullopt;
  Bedarf b;
  if (need != nullptr && need->is_object()) {
    if (!textLesen(*need, "class", b.Klasse) || !textLesen(*need, "app", b.App) ||
        !textLesen(*need, "pattern", b.Muster) || !textLesen(*need, "text", b.Text)) {
      return std::nullopt;
    }
    const basis::Json* alle = basis::feldSuchen(*need, "all_apps");
    if (alle != nullptr && !alle->is_null()) {
      if (!alle->is_boolean()) return std::nullopt;
      b.AlleApps = alle->get<bool>();
    }
  }
  // Only this code with a `need` object yields a need; an empty `need` object gives a need with
  // all fields empty.
  if (code != "TVK_CONNECTION_SCOPE" || need == nullptr || need->is_null()) return std::nullopt;
  return b;
}

const basis::Error& kErweiterungAbgelehnt() {
  // One shared cause, so a denial can be recognised with `ist` wherever it has been wrapped.
  static const basis::Error e("die Erweiterung wurde abgelehnt");
  return e;
}

basis::Error erweiterungAbgelehnt(std::string_view text) {
  return basis::Error::mitUrsache(fmt::format("Du hast «{}» für diesen Agenten abgelehnt.", text),
                                  kErweiterungAbgelehnt());
}

basis::Error erweiterungAbgelaufen() {
  return basis::Error::mitUrsache(
      "Die Freigabe wurde nicht innerhalb von 10 Minuten bestätigt. Ruf das Werkzeug erneut auf, "
      "um es noch einmal zu versuchen.",
      kAbgelaufen());
}

basis::Error apiFehler(int status, std::string_view rumpf) {
  std::string code;
  if (auto w = basis::jsonLesen(rumpf); w && w->is_object()) {
    const basis::Json* f = basis::feldSuchen(*w, "code");
    if (f != nullptr && f->is_string()) code = sauber(f->get<std::string>(), 60);
  }
  // The service code appears in the message only when it is entirely upper-case letters and
  // underscores after trimming to 60 characters; anything else reads "unbekannt", so body text
  // never reaches the message unchecked.
  bool gut = !code.empty() && std::all_of(code.begin(), code.end(), [](char z) {
    return (z >= 'A' && z <= 'Z') || z == '_';
  });
  return basis::Error(
      fmt::format("Erweitern: Tavik antwortet {} ({})", status, gut ? code : "unbekannt"));
}

basis::Result<Verbinder::ApiAntwort> Verbinder::apiRuf(
    const basis::Kontext& kontext, std::string_view methode, std::string_view pfad,
    const std::string& token, const std::optional<basis::Json>& rumpf) const {
  basis::Anfrage a{.methode = std::string(methode), .url = Anmeldung.basis() + std::string(pfad)};
  std::string bytes;
  // Only a given body is serialised and gets a content type; the GET poll sends none.
  if (rumpf) {
    bytes = basis::jsonText(*rumpf);
    a.rumpf = bytes;
    a.kopfzeilen.emplace_back("Content-Type", "application/json");
  }
  a.kopfzeilen.emplace_back("Accept", "application/json");
  a.kopfzeilen.emplace_back("Authorization", "Bearer " + token);
  // The response is capped at `internal::kAntwortGrenze` bytes.
  auto antwort = internal::senden(a, Anmeldung.Zeitlimit, internal::kAntwortGrenze, kontext);
  if (!antwort) {
    const auto& f = antwort.error();
    // Each failure kind gets its own message; a read failure carries no cause.
    switch (f.art) {
      case internal::Ausfall::Ungueltig:
        return basis::fehlschlag(basis::Error::mitPrefix("Erweitern", f.grund));
      case internal::Ausfall::Transport:
        return basis::fehlschlag(
            basis::Error::mitPrefix("Erweitern: Tavik nicht erreicht", f.grund));
      case internal::Ausfall::Lesen:
        return basis::fehlschlag("Erweitern: Antwort nicht gelesen");
    }
  }
  // Any HTTP status counts as an answer here; callers decide which statuses they accept.
  return ApiAntwort{antwort->status, std::move(antwort->rumpf)};
}

basis::Result<std::pair<std::string, Start>> Verbinder::erweiterungAnfragen(
    const basis::Kontext& kontext, const std::string& token, const Bedarf& b) {
  basis::Json rumpf = {
      {"all_apps", b.AlleApps}, {"app", b.App}, {"class", b.Klasse}, {"pattern", b.Muster}};
  auto antwort = apiRuf(kontext, "POST", "/v1/connection/extend", token, rumpf);
  if (!antwort) return basis::fehlschlag(antwort.error());
  // Only 201 counts as a created extension.
  if (antwort->status != 201) return basis::fehlschlag(apiFehler(antwort->status, antwort->rumpf));
  const basis::Error kaputt("Erweitern: Tavik antwortet kein gültiges JSON");
  auto w = basis::jsonLesen(antwort->rumpf);
  if (!w || !(w->is_object() || w->is_null())) return basis::fehlschlag(kaputt);
  // A null body becomes an empty object and then goes through the same member checks as any other
  // object.
  basis::Json o = w->is_null() ? basis::Json::object() : std::move(*w);
  std::string kennung, nutzer, seite, voll, abgleich;
  auto ablauf = basis::leseGanz(o, "expires_in", "erweiterungsantwort.expires_in");
  auto intervall = basis::leseGanz(o, "interval", "erweiterungsantwort.interval");
  if (!textLesen(o, "id", kennung) || !textLesen(o, "user_code", nutzer) ||
      !textLesen(o, "verification_uri", seite) ||
      !textLesen(o, "verification_uri_complete", voll) || !textLesen(o, "match_code", abgleich) ||
      !ablauf || !intervall) {
    return basis::fehlschlag(kaputt);
  }
  // The id is put into the polling path, so only the strict form is accepted.
  if (!istKennung(kennung)) {
    return basis::fehlschlag("Erweitern: Tavik antwortet mit einer Kennung in fremder Form");
  }
  // The remaining values and the current time go to `pruefen`, whose result becomes the `Start`
  // the waiters show.
  auto start = pruefen("Erweitern", kennung, std::move(nutzer), std::move(abgleich), seite, voll,
                       *ablauf, *intervall, jetzt());
  if (!start) return basis::fehlschlag(start.error());
  return std::make_pair(std::move(kennung), std::move(*start));
}

basis::Result<Entscheid> Verbinder::erweiterungsStand(const basis::Kontext& kontext,
                                                      const std::string& schluessel,
                                                      const std::string& name, std::string token,
                                                      const std::string& kennung,
                                                      const Start& start, const Bedarf& b) {
  int ausfaelle = 0;
  for (;;) {
    // Sleeping comes before each poll. If the context ends early for a reason other than its
    // deadline, that error is returned; ending at or after `GiltBis`, or by the deadline itself,
    // reports expiry.
    if (!kontext.schlafe(start.Intervall)) {
      if (jetzt() < start.GiltBis && !(kontext.fehler() == basis::kFristAbgelaufen())) {
        return basis::fehlschlag(*kontext.fehler());
      }
      return basis::fehlschlag(erweiterungAbgelaufen());
    }
    // A sleep that ran past `GiltBis` also ends the wait without another request.
    if (jetzt() >= start.GiltBis) return basis::fehlschlag(erweiterungAbgelaufen());
    auto antwort = apiRuf(kontext, "GET", "/v1/connection/extend/" + kennung, token, std::nullopt);
    if (!antwort) {
      // Transport and read failures are counted; the third in a row returns the last error. Only a
      // "pending" answer resets the count.
      if (++ausfaelle >= kHoechstensAusfaelle) return basis::fehlschlag(antwort.error());
      continue;
    }
    // A 401 triggers a token refresh and a retry with the new token; if the refresh yields
    // nothing, the 401 falls through to `apiFehler` below.
    if (antwort->status == 401) {
      if (auto neu = zugangNeu(kontext, schluessel, name, token)) {
        token = std::move(*neu);
        continue;
      }
    }
    if (antwort->status == 200) {
      std::string stand;
      // An unparseable body or a missing status leaves `stand` empty, which ends in the
      // unknown-state failure.
      if (auto w = basis::jsonLesen(antwort->rumpf); w && w->is_object()) {
        (void)textLesen(*w, "status", stand);
      }
      if (stand == "once" || stand == "permanent") return stand;
      if (stand == "denied") return basis::fehlschlag(erweiterungAbgelehnt(b.Text));
      if (stand == "expired") return basis::fehlschlag(erweiterungAbgelaufen());
      if (stand == "pending") {
        ausfaelle = 0;
        continue;
      }
      return basis::fehlschlag("Erweitern: Tavik antwortet mit einem unbekannten Stand");
    }
    // A vanished extension is reported as expired.
    if (antwort->status == 404) return basis::fehlschlag(erweiterungAbgelaufen());
    return basis::fehlschlag(apiFehler(antwort->status, antwort->rumpf));
  }
}

std::string Verbinder::erweiterungsZeile(const std::string& schluessel, const std::string& name,
                                         const Bedarf& b, const Start& start) const {
  // The browser form shows the device, the wanted right and the match number with the full address
  // as fallback; the other form tells the user to enter the code by hand.
  if (start.Browser) {
    std::string geraet = geraetVon(schluessel, name);
    return "Ich habe deinen Browser geöffnet: «" + (geraet.empty() ? "Dieser Agent" : geraet) +
           "» möchte: " + b.Text + ". Abgleichnummer: " + start.Abgleich +
           ". Falls sich nichts geöffnet hat: " + start.AdresseVoll;
  }
  return "Öffne " + start.Adresse + ", gib " + start.Nutzercode + " ein und danach die Nummer " +
         start.Abgleich + ".";
}

void Verbinder::erweiterungAbholen(const std::string& ekey, const std::shared_ptr<Erweiterung>& e) {
  std::lock_guard g(mu_);
  auto it = erweiterungen_.find(ekey);
  // Only the same object is removed, so a stale extension cannot unregister a newer one stored
  // under the same key.
  if (it != erweiterungen_.end() && it->second == e) erweiterungen_.erase(it);
}

basis::Result<Entscheid> Verbinder::ErweiternEntscheid(
    const basis::Kontext& kontext, const std::string& schluessel, const std::string& name,
    const std::string& token, Bedarf b, std::chrono::milliseconds wartezeit,
    const LebenszeichenFn& lebenszeichen, const NachfrageFn& nachfrage) {
  // The text is trimmed before it reaches any message built below.
  b.Text = sauber(b.Text, 200);
  const std::string ekey = b.schluessel(schluessel);
  auto e = std::make_shared<Erweiterung>();
  std::shared_ptr<Erweiterung> da;
  {
    std::lock_guard g(mu_);
    // Under `mu_` at most one caller registers per key; later callers join the running or recorded
    // extension instead of asking again.
    if (auto it = erweiterungen_.find(ekey); it != erweiterungen_.end()) {
      da = it->second;
    } else if (!kontext.beendet()) {
      erweiterungen_[ekey] = e;
    }
  }
  if (da) return erweiterungAbwarten(kontext, ekey, da, wartezeit, lebenszeichen, nachfrage);
  if (kontext.beendet()) return basis::fehlschlag(*kontext.fehler());

  // The poll runs on its own ten-minute context, so it outlives the caller's context; `ab` cancels
  // it.
  auto [ek, ab] = ende_.mitZeitlimit(kLebensdauer);
  {
    std::lock_guard g(e->mu);
    e->ab = ab;
  }
  auto anfrage = erweiterungAnfragen(ek, token, b);
  if (!anfrage) {
    // On a failed request the context is cancelled, the entry unregistered and the error stored,
    // and both signals are given so any caller that already joined wakes and reads that error.
    ab(std::nullopt);
    erweiterungAbholen(ekey, e);
    e->err = anfrage.error();
    e->gestartet.geben();
    e->fertig.geben();
    return basis::fehlschlag(anfrage.error());
  }
  auto& [kennung, start] = *anfrage;
  // The browser is opened only when no `nachfrage` callback is given and the caller is still live.
  if (!nachfrage && !kontext.beendet()) start.Browser = Anmeldung.oeffnen(start.AdresseVoll);
  e->zeile = erweiterungsZeile(schluessel, name, b, start);
  // A second line phrased as if the browser had opened is kept for waiters that open the page
  // themselves.
  Start mitBrowser = start;
  mitBrowser.Browser = true;
  e->zeileBrowser = erweiterungsZeile(schluessel, name, b, mitBrowser);
  std::string geraet = geraetVon(schluessel, name);
  e->nachfrage = "Tavik fragt für " + (geraet.empty() ? "diesen Agenten" : "«" + geraet + "»") +
                 " nach: " + b.Text + ". Öffne die Seite und tippe die Nummer " + start.Abgleich +
                 " ab.";
  // All display fields are set before `gestartet` is given, because waiters read them right after
  // that signal.
  e->start = start;
  e->gestartet.geben();

  // The task gets its own copies of everything it uses and a shared hold on `e`, so it runs on
  // after this call returns.
  aufgabe([this, e, ek, ab, ekey, schluessel, name, token, kennung, b] {
    auto stand = erweiterungsStand(ek, schluessel, name, token, kennung, e->start, b);
    if (stand) {
      e->stand = *stand;
    } else {
      e->err = stand.error();
    }
    // A denial stays recorded until a call collects it, so the next call that needs the same
    // right learns of it at once instead of asking again.
    if (stand || !stand.error().ist(kErweiterungAbgelehnt())) erweiterungAbholen(ekey, e);
    // `fertig` is given before the context is cancelled, so the result is in place before anything
    // ends the poll.
    e->fertig.geben();
    ab(std::nullopt);
  });
  return erweiterungAbwarten(kontext, ekey, e, wartezeit, lebenszeichen, nachfrage);
}

basis::Result<Entscheid> Verbinder::erweiterungAbwarten(const basis::Kontext& kontext,
                                                        const std::string& ekey,
                                                        const std::shared_ptr<Erweiterung>& e,
                                                        std::chrono::milliseconds wartezeit,
                                                        const LebenszeichenFn& lebenszeichen,
                                                        const NachfrageFn& nachfrage) {
  // A waiter first needs the start fields; an ended context fails at once.
  if (!internal::warteAuf(e->gestartet, kontext)) return basis::fehlschlag(*kontext.fehler());
  // A caller that has ended before the result exists gets an error that still carries the
  // instruction line.
  if (kontext.beendet() && !e->fertig.gegeben()) {
    return basis::fehlschlag(wartenAbgebrochen(e->zeile, *kontext.fehler()));
  }
  Warterahmen r;
  r.fertig = &e->fertig;
  r.zeile = e->zeile;
  r.zeileBrowser = e->zeileBrowser;
  r.adresseVoll = e->start.AdresseVoll;
  r.abgleich = e->start.Abgleich;
  r.abbruch = abgebrochen("Freigabe");
  // Discarding unregisters the extension and aborts it, so the next call starts afresh.
  r.verwerfen = [this, ekey, e] {
    erweiterungAbholen(ekey, e);
    e->abbrechen();
  };
  r.nz = &e->nz;
  // Preparation is only done when there is a device code; a failed request leaves `start` empty.
  if (!e->start.Geraetecode.empty()) {
    vorbereiten(r, e->nz, e->start.Browser, static_cast<bool>(nachfrage), e->nachfrage);
  }
  // If waiting fails, the extension stays registered and keeps running, so a later call with the
  // same need can join it.
  if (auto w = abwarten(kontext, wartezeit, lebenszeichen, nachfrage, r); !w) {
    return basis::fehlschlag(w.error());
  }
  // Collecting the entry here also clears a recorded denial that the background task left in
  // place.
  erweiterungAbholen(ekey, e);
  if (e->err) return basis::fehlschlag(*e->err);
  return e->stand;
}

}  // namespace tavik::anmeldung
