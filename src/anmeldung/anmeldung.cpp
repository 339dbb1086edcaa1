#include "anmeldung/anmeldung.h"

#include <fmt/format.h>

#include <algorithm>

#include "anmeldung/internal/hilfen.h"
#include "anmeldung/internal/oauth.h"
#include "anmeldung/projekt.h"
#include "basis/json.h"
#include "basis/text.h"
#include "basis/url.h"

namespace tavik::anmeldung {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kBestaetige = " Bestätige im Browser, dann ruf das Werkzeug erneut auf.";
constexpr std::string_view kClientId = "tavik-mcp";
constexpr std::string_view kGeraetecodeArt = "urn:ietf:params:oauth:grant-type:device_code";
// Beyond this, a longer expiry or interval changes nothing: the login ends after ten minutes.
constexpr int64_t kHoechstensSekunden = 24 * 3600;

bool istNutzercode(std::string_view c) {
  constexpr std::string_view kKonsonanten = "BCDFGHJKLMNPQRSTVWXZ";
  if (c.size() != 9 || c[4] != '-') return false;
  for (size_t i = 0; i < 9; ++i) {
    if (i < 4 && kKonsonanten.find(c[i]) == std::string_view::npos) return false;
    if (i > 4 && (c[i] < '0' || c[i] > '9')) return false;
  }
  return true;
}

bool istAbgleich(std::string_view c) {
  return c.size() == 4 && c[0] >= '1' && c[0] <= '9' &&
         std::all_of(c.begin() + 1, c.end(), [](char z) { return z >= '0' && z <= '9'; });
}

// Unicode case folding, as hosts are compared; basis::gleichOhneFall folds ASCII alone.
bool gleichOhneFallUnicode(std::string_view a, std::string_view b) {
  return basis::kleingeschrieben(a) == basis::kleingeschrieben(b);
}

std::chrono::seconds sekundenOder(int64_t wert, int64_t standard) {
  if (wert < 1) return std::chrono::seconds(standard);
  return std::chrono::seconds(std::min(wert, kHoechstensSekunden));
}

}  // namespace

basis::Error wartet(std::string text) {
  std::string nachricht = text + std::string(kBestaetige);
  return basis::Error::mitWert(std::move(nachricht), ErrWartet{std::move(text)});
}

basis::Error wartenAbgebrochen(std::string text, const basis::Error& grund) {
  std::string nachricht = text + std::string(kBestaetige);
  return basis::Error::mitWertUndUrsache(std::move(nachricht), ErrWartet{std::move(text)}, grund);
}

const basis::Error& kAbgebrochen() {
  static const basis::Error e("abgebrochen");
  return e;
}

basis::Error abgebrochen(std::string_view was) {
  return basis::Error::mitUrsache(
      fmt::format("Du hast die {} abgebrochen. Ruf das Werkzeug erneut auf, um es noch einmal zu "
                  "versuchen.",
                  was),
      kAbgebrochen());
}

const basis::Error& kNichtBestaetigt() {
  static const basis::Error e("die Verbindung wurde nicht bestaetigt");
  return e;
}

const basis::Error& kAbgelaufen() {
  static const basis::Error e("die Anfrage ist abgelaufen");
  return e;
}

basis::Result<Start> pruefen(std::string_view vorsatz, std::string geraetecode,
                             std::string nutzercode, std::string abgleich,
                             const std::string& adresse, const std::string& adresseVoll,
                             int64_t laeuftAb, int64_t intervall,
                             std::chrono::system_clock::time_point jetzt) {
  auto fehler = [&](std::string_view satz) {
    return basis::fehlschlag(fmt::format("{}: {}", vorsatz, satz));
  };
  if (geraetecode.empty()) return fehler("Tavik antwortet ohne Geraetecode");
  if (!istNutzercode(nutzercode) || !istAbgleich(abgleich)) {
    return fehler("Tavik antwortet mit Code oder Abgleichnummer in fremder Form");
  }
  const std::string zuLang =
      fmt::format("Tavik nennt eine Adresse mit mehr als {} Bytes, die tavik-mcp nicht zeigt",
                  kAdresseHoechstens);
  auto seite = adresseErlaubt(adresse);
  if (!seite) return fehler("Tavik nennt eine Adresse, die tavik-mcp nicht zeigt");
  if (seite->size() > kAdresseHoechstens) return fehler(zuLang);
  auto voll = adresseErlaubt(adresseVoll);
  auto u1 = basis::urlParsen(*seite);
  auto u2 = voll ? basis::urlParsen(*voll) : u1;
  if (!voll || !u1 || !u2 || u1->schema != u2->schema ||
      !gleichOhneFallUnicode(u1->host, u2->host)) {
    return fehler("Tavik nennt eine Adresse, die tavik-mcp nicht oeffnet");
  }
  if (voll->size() > kAdresseHoechstens) return fehler(zuLang);
  Start s;
  s.Geraetecode = std::move(geraetecode);
  s.Nutzercode = std::move(nutzercode);
  s.Abgleich = std::move(abgleich);
  s.Adresse = std::move(*seite);
  s.AdresseVoll = std::move(*voll);
  s.Intervall = sekundenOder(intervall, 5);
  s.GiltBis = jetzt + sekundenOder(laeuftAb, 600);
  return s;
}

basis::Result<Start> geraeteantwort(std::string_view rumpf,
                                    std::chrono::system_clock::time_point jetzt) {
  const basis::Error kaputt("Anmeldung: Tavik antwortet kein gueltiges JSON");
  auto wert = basis::jsonLesen(rumpf);
  if (!wert || !(wert->is_object() || wert->is_null())) return basis::fehlschlag(kaputt);
  basis::Json o = wert->is_null() ? basis::Json::object() : std::move(*wert);
  auto code = basis::leseText(o, "device_code", "geraeteantwort.device_code");
  auto nutzer = basis::leseText(o, "user_code", "geraeteantwort.user_code");
  auto seite = basis::leseText(o, "verification_uri", "geraeteantwort.verification_uri");
  auto voll =
      basis::leseText(o, "verification_uri_complete", "geraeteantwort.verification_uri_complete");
  auto ablauf = basis::leseGanz(o, "expires_in", "geraeteantwort.expires_in");
  auto intervall = basis::leseGanz(o, "interval", "geraeteantwort.interval");
  auto abgleich = basis::leseText(o, "match_code", "geraeteantwort.match_code");
  if (!code || !nutzer || !seite || !voll || !ablauf || !intervall || !abgleich) {
    return basis::fehlschlag(kaputt);
  }
  return pruefen("Anmeldung", std::move(*code), std::move(*nutzer), std::move(*abgleich), *seite,
                 *voll, *ablauf, *intervall, jetzt);
}

basis::Error serverFehler(int status, std::string_view code) {
  std::string c = sauber(code, 40);
  bool gut = !c.empty() && std::all_of(c.begin(), c.end(),
                                       [](char z) { return (z >= 'a' && z <= 'z') || z == '_'; });
  return basis::Error(
      fmt::format("Anmeldung: Tavik antwortet {} ({})", status, gut ? c : "unbekannt"));
}

basis::Error serverFehlerAus(int status, std::string_view rumpf) {
  std::string code;
  if (auto w = basis::jsonLesen(rumpf); w && w->is_object()) {
    const basis::Json* f = basis::feldSuchen(*w, "error");
    if (f != nullptr && f->is_string()) code = f->get<std::string>();
  }
  return serverFehler(status, code);
}

std::string Anmeldung::basis() const {
  std::string b = Basis;
  if (!b.empty() && b.back() == '/') b.pop_back();
  return b;
}

bool Anmeldung::oeffnen(const std::string& adresse) const {
  if (!MitBrowser || !MitBrowser() || !Oeffnen) return false;
  return Oeffnen(adresse).has_value();
}

basis::Result<Start> Anmeldung::beginnen(const basis::Kontext& kontext, const std::string& geraet,
                                         const std::string& projektName, const std::string& client,
                                         bool browser, const Uhrzeit& jetzt) const {
  auto pkce = internal::pkceNeu();
  if (!pkce) return basis::fehlschlag(basis::Error::mitPrefix("Anmeldung", pkce.error()));
  Angaben a = angaben(geraet, projektName, client);
  std::string form;
  basis::Anfrage anfrage = internal::formAnfrage(basis() + "/v1/oauth/device",
                                                 {{"client_id", std::string(kClientId)},
                                                  {"code_challenge", pkce->challenge},
                                                  {"code_challenge_method", "S256"},
                                                  {"device_name", a.geraet},
                                                  {"project", a.projekt},
                                                  {"client", a.client}},
                                                 form, true);
  auto antwort = internal::senden(anfrage, Zeitlimit, internal::kAntwortGrenze, kontext);
  if (!antwort) {
    const auto& f = antwort.error();
    switch (f.art) {
      case internal::Ausfall::Ungueltig:
        return basis::fehlschlag(basis::Error::mitPrefix("Anmeldung", f.grund));
      case internal::Ausfall::Transport:
        return basis::fehlschlag(
            basis::Error::mitPrefix("Anmeldung: Tavik nicht erreicht", f.grund));
      case internal::Ausfall::Lesen:
        return basis::fehlschlag(
            basis::Error::mitPrefix("Anmeldung: Antwort nicht gelesen", f.grund));
    }
  }
  if (antwort->status != 200)
    return basis::fehlschlag(serverFehlerAus(antwort->status, antwort->rumpf));
  auto start = geraeteantwort(antwort->rumpf, jetzt());
  if (!start) return start;
  start->Verifier = std::move(pkce->verifier);
  if (browser) start->Browser = oeffnen(start->AdresseVoll);
  return start;
}

basis::Result<Eintrag> Anmeldung::Abwarten(const basis::Kontext& kontext, const Start& start,
                                           const Uhrzeit& jetzt) const {
  return AbwartenMit(kontext, start, jetzt, {}).ergebnis;
}

Abfrageergebnis Anmeldung::AbwartenMit(const basis::Kontext& kontext, const Start& start,
                                       const Uhrzeit& jetzt, const Rundenhuelle& huelle) const {
  std::chrono::seconds intervall = std::max<std::chrono::seconds>(start.Intervall, 1s);
  auto rest = std::max(start.GiltBis - jetzt(), std::chrono::system_clock::duration::zero());
  // Ends at `GiltBis`; the login's own Kontext may end it earlier.
  const basis::Kontext frist =
      kontext.mitZeitlimit(std::chrono::duration_cast<basis::Uhr::duration>(rest)).first;
  const std::string url = basis() + "/v1/oauth/token";
  const internal::Felder felder = {{"client_id", std::string(kClientId)},
                                   {"code_verifier", start.Verifier},
                                   {"device_code", start.Geraetecode},
                                   {"grant_type", std::string(kGeraetecodeArt)}};
  auto endgueltig = [](basis::Error e) { return Abfrageergebnis{basis::fehlschlag(std::move(e))}; };
  auto offen = [](basis::Error e) {
    return Abfrageergebnis{basis::fehlschlag(std::move(e)), false};
  };
  // The order of the checks matters: the user's decision first, then the end of the login's
  // own lifetime (or its discarding), then the expiry of the request.
  auto fehler = [&](const internal::TokenFehler* f) -> Abfrageergebnis {
    if (f != nullptr && f->art == internal::TokenArt::OAuth) {
      if (f->oauth.code == "access_denied") return endgueltig(kNichtBestaetigt());
      if (f->oauth.code == "expired_token") return endgueltig(kAbgelaufen());
      return endgueltig(serverFehler(f->oauth.status, f->oauth.code));
    }
    if (kontext.beendet())
      return offen(basis::Error::mitPrefix("Anmeldung: Warten beendet", *kontext.fehler()));
    if (jetzt() >= start.GiltBis || frist.fehler() == basis::kFristAbgelaufen())
      return endgueltig(kAbgelaufen());
    if (f != nullptr && f->art == internal::TokenArt::Transport && f->grund) {
      return offen(basis::Error::mitPrefix("Anmeldung: Tavik nicht erreicht", *f->grund));
    }
    return offen(basis::Error("Anmeldung: Tavik antwortet unerwartet"));
  };
  const Abfrage abfrage = [&]() -> std::optional<Abfrageergebnis> {
    auto antwort = internal::tokenAnfrage(url, felder, Zeitlimit, frist);
    if (!antwort) {
      const auto& f = antwort.error();
      if (f.art == internal::TokenArt::OAuth && f.oauth.code == "authorization_pending") {
        return std::nullopt;
      }
      if (f.art == internal::TokenArt::OAuth && f.oauth.code == "slow_down") {
        intervall += 5s;
        return std::nullopt;
      }
      return fehler(&f);
    }
    // The code is spent either way: the server has handed out its tokens.
    if (antwort->zugang.empty() || antwort->erneuerung.empty()) {
      return endgueltig(basis::Error("Anmeldung: Tavik antwortet ohne Zugang oder Erneuerung"));
    }
    // Stored, such a token would fail every call with a header the client refuses to send.
    if (!basis::kopfwertSendbar(antwort->zugang)) {
      return endgueltig(basis::Error(
          "Anmeldung: Tavik antwortet mit einem Zugang, der sich nicht senden lässt (mit "
          "Zeilenumbruch oder Nullzeichen); gespeichert ist nichts. Ruf das Werkzeug erneut auf, "
          "um neu zu verbinden. Kommt das wieder, liegt der Fehler bei Tavik: sag dem Support "
          "Bescheid."));
    }
    Eintrag e;
    e.Zugang = std::move(antwort->zugang);
    e.Erneuerung = std::move(antwort->erneuerung);
    if (antwort->sekunden)
      e.ZugangBis = Zeitpunkt::aus(jetzt() + std::chrono::seconds(*antwort->sekunden));
    e.Konto = std::move(antwort->konto);
    e.Email = std::move(antwort->email);
    e.Geraet = std::move(antwort->geraet);
    return Abfrageergebnis{std::move(e)};
  };
  for (;;) {
    if (!frist.schlafe(intervall)) return fehler(nullptr);
    auto runde = huelle ? huelle(abfrage) : abfrage();
    if (runde) return std::move(*runde);
  }
}

std::chrono::milliseconds Wartezeit(std::string_view client, bool mitLebenszeichen) {
  if ((client == "claude-code" && mitLebenszeichen) ||
      basis::kleingeschrieben(client).starts_with("visual studio code")) {
    return std::chrono::minutes(10);
  }
  return std::chrono::seconds(45);
}

}  // namespace tavik::anmeldung
