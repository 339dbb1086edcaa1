#include "anmeldung/ausstehend.h"

#include <algorithm>

#include "basis/json.h"

namespace tavik::anmeldung {
namespace {

using namespace std::chrono;

// A record this program writes is well under 4 KiB (two pages of at most 2 KiB each and short
// codes); anything far larger was not written by it, and is not parsed.
constexpr size_t kGroessterDatensatz = 16 << 10;
// The device code is the control plane's; real ones are a few dozen characters.
constexpr size_t kGroessterCode = 1024;
// Device names and base addresses are short; project keys are paths.
constexpr size_t kGroessterName = 1024;
constexpr size_t kGroessterPfad = 4096;

// RFC 7636 section 4.1: 43 to 128 characters of [A-Z] [a-z] [0-9] "-" "." "_" "~".
bool istVerifier(std::string_view v) {
  return v.size() >= 43 && v.size() <= 128 && std::all_of(v.begin(), v.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == '_' || c == '~';
         });
}

}  // namespace

std::string ausstehendSchluessel(const std::string& schluessel) {
  // No project key begins so: they are absolute paths or "ohne-projekt".
  return "ausstehend#" + schluessel;
}

basis::Result<Eintrag> ausstehendEintrag(const Ausstehend& a) {
  const Start& s = a.start;
  const int64_t bis = duration_cast<seconds>(s.GiltBis.time_since_epoch()).count();
  basis::Json d = {{"api", a.basis},
                   {"browser", s.Browser},
                   {"device", a.geraet},
                   {"device_code", s.Geraetecode},
                   {"expires_at", bis},
                   {"interval", s.Intervall.count()},
                   {"match_code", s.Abgleich},
                   {"project", a.projekt},
                   {"user_code", s.Nutzercode},
                   {"verification_uri", s.Adresse},
                   {"verification_uri_complete", s.AdresseVoll},
                   {"verifier", s.Verifier}};
  Eintrag e;
  e.VerbindungID = basis::jsonText(d);
  e.ZugangBis = Zeitpunkt::aus(s.GiltBis);
  e.Host = std::string(kAusstehendMarke);
  if (auto t = zeitText(e.ZugangBis); !t) return basis::fehlschlag(t.error());
  return e;
}

std::optional<Ausstehend> ausstehendAus(const Eintrag& e) {
  if (e.Host != kAusstehendMarke || !e.Zugang.empty() || !e.Erneuerung.empty()) return std::nullopt;
  if (e.VerbindungID.size() > kGroessterDatensatz) return std::nullopt;
  auto d = basis::jsonLesen(e.VerbindungID);
  if (!d || !d->is_object()) return std::nullopt;
  auto text = [&](std::string_view name, size_t hoechstens) -> std::optional<std::string> {
    const basis::Json* f = basis::feldSuchen(*d, name);
    if (f == nullptr || !f->is_string()) return std::nullopt;
    std::string s = f->get<std::string>();
    if (s.size() > hoechstens) return std::nullopt;
    return s;
  };
  auto ganz = [&](std::string_view name) -> std::optional<int64_t> {
    const basis::Json* f = basis::feldSuchen(*d, name);
    if (f == nullptr || !f->is_number_integer()) return std::nullopt;
    return f->get<int64_t>();
  };
  auto basisAdresse = text("api", kGroessterName);
  auto geraet = text("device", kGroessterName);
  auto code = text("device_code", kGroessterCode);
  auto abgleich = text("match_code", 4);
  auto projekt = text("project", kGroessterPfad);
  auto nutzer = text("user_code", 9);
  auto seite = text("verification_uri", kAdresseHoechstens);
  auto voll = text("verification_uri_complete", kAdresseHoechstens);
  auto verifier = text("verifier", 128);
  auto bis = ganz("expires_at");
  auto intervall = ganz("interval");
  const basis::Json* browser = basis::feldSuchen(*d, "browser");
  if (!basisAdresse || basisAdresse->empty() || !geraet || !code || !abgleich || !projekt ||
      projekt->empty() || !nutzer || !seite || !voll || !verifier || !istVerifier(*verifier) ||
      !bis || !intervall || browser == nullptr || !browser->is_boolean()) {
    return std::nullopt;
  }
  // No expiry this program writes lies before 1970 or near the clock's end; the bound keeps the
  // time point from overflowing.
  constexpr int64_t kGrenze = int64_t{1} << 40;
  if (*bis < 0 || *bis > kGrenze || *intervall < 1 || *intervall > 86400) return std::nullopt;
  const system_clock::time_point giltBis{seconds(*bis)};
  // The same checks as the device answer had: a changed page could send the user elsewhere.
  auto s = pruefen("Anmeldung", std::move(*code), std::move(*nutzer), std::move(*abgleich), *seite,
                   *voll, 1, *intervall, giltBis);
  if (!s) return std::nullopt;
  s->GiltBis = giltBis;
  s->Verifier = std::move(*verifier);
  s->Browser = browser->get<bool>();
  return Ausstehend{.start = std::move(*s),
                    .geraet = std::move(*geraet),
                    .basis = std::move(*basisAdresse),
                    .projekt = std::move(*projekt)};
}

}  // namespace tavik::anmeldung
