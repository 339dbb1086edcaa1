#include "mcp/steuerung/steuerung.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "basis/text.h"
#include "basis/url.h"
#include "bundle/packen.h"
#include "mcp/steuerung/einstellungen.h"
#include "mcp/steuerung/steuerung_verbinder.h"

namespace tavik::mcp {
namespace {

using basis::gleichOhneFall;

// The per-call client's total time for connecting, sending and reading the answer.
constexpr std::chrono::seconds kZeitlimit{60};

void kopfSetzen(basis::Anfrage& a, std::string name, std::string wert) {
  std::erase_if(a.kopfzeilen, [&](const auto& k) { return gleichOhneFall(k.first, name); });
  a.kopfzeilen.emplace_back(std::move(name), std::move(wert));
}

// A configured address may carry a user and password; messages show it without them.
std::string basisFuerText(std::string_view basisAdresse) {
  if (basisAdresse.find_first_of("@?#") == std::string_view::npos) {
    return std::string(basisAdresse);
  }
  return basis::adresseOhneGeheimnis(basisAdresse);
}

// A text field of the refusal body; absent, null or of another type reads as empty, as the
// refusal is shown whatever else the body holds.
std::string refusalFeld(const basis::Json& objekt, std::string_view name) {
  const basis::Json* f = basis::feldSuchen(objekt, name);
  return f != nullptr && f->is_string() ? f->get<std::string>() : std::string();
}

std::string dauerText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

// A success whose body did not arrive whole. The control plane has done what was asked, so the
// text names the status; and it says why the body is missing, where a reader would only report
// a body that ends too early.
basis::Error unvollstaendig(const basis::Klient& klient, const basis::Anfrage& anfrage, int status,
                            const basis::Error& grund) {
  const auto* http = grund.als<basis::HttpFehler>();
  std::string text;
  if (http != nullptr && http->art == basis::HttpArt::ZuGross) {
    text = fmt::format(
        "die Antwort von Tavik (Status {}) ist größer als {} und wurde nicht gelesen", status,
        bundle::GroesseText(static_cast<int64_t>(klient.einstellungen().maxAntwort)));
  } else if (http != nullptr && http->art == basis::HttpArt::Zeitlimit) {
    text = fmt::format(
        "die Antwort von Tavik (Status {}) kam nicht innerhalb von {} vollständig an", status,
        dauerText(anfrage.zeitlimit.value_or(klient.einstellungen().zeitlimit)));
  } else {
    text = fmt::format("die Antwort von Tavik (Status {}) brach ab, bevor sie vollständig war",
                       status);
  }
  return basis::Error::mitUrsache(std::move(text), grund);
}

basis::Error ablehnung(int status, std::string rumpf) {
  std::string message, code, vorgang;
  if (auto wert = basis::jsonLesen(rumpf); wert && wert->is_object()) {
    message = refusalFeld(*wert, "message");
    code = refusalFeld(*wert, "code");
    vorgang = refusalFeld(*wert, "case");
  }
  SteuerFehler f{.Status = status, .Code = {}, .Rumpf = std::move(rumpf), .text = {}};
  if (message.empty()) {
    f.text = fmt::format("Tavik antwortete mit {}", status);
  } else {
    f.Code = code;
    f.text = vorgang.empty() ? fmt::format("{} ({})", message, code)
                             : fmt::format("{} ({}, Vorgang {})", message, code, vorgang);
    if (auto katalog = Fehlerkatalog(); katalog) {
      std::string_view schritt = (*katalog)->schrittFuer(code);
      if (!schritt.empty()) f.text += fmt::format("\n→ {}", schritt);
    }
  }
  std::string text = f.text;
  return basis::Error::mitWert(std::move(text), std::move(f));
}

}  // namespace

const basis::Error& kOhneSchluessel() {
  static const basis::Error e(fmt::format(
      "kein TAVIK_TOKEN gesetzt -- ohne Schlüssel kann Tavik nicht wissen, wer du bist. Den "
      "Schlüssel gibt es im Portal unter «MCP & Schlüssel» ({})",
      einstellungen::kSchluesselseite));
  return e;
}

const basis::Error& kSchluesselMitUmbruch() {
  static const basis::Error e(
      "TAVIK_TOKEN enthält einen Zeilenumbruch -- so lässt sich der Schlüssel nicht senden. Setz "
      "TAVIK_TOKEN auf den Schlüssel allein, ohne Zeilenumbruch davor, darin oder danach, und "
      "starte deinen Agenten neu.");
  return e;
}

std::string steuerBasis(const Dienst& d) {
  return d.Basis.empty() ? std::string(einstellungen::kStandardApi) : d.Basis;
}

basis::Result<const fehlerkatalog::Katalog*> Fehlerkatalog() {
  static const basis::Result<fehlerkatalog::Katalog> katalog = fehlerkatalog::Katalog::bauen(
      {.adresse = std::string(einstellungen::kPortal),
       .schluesselseite = std::string(einstellungen::kSchluesselseite)});
  if (!katalog) return basis::fehlschlag(katalog.error());
  return &*katalog;
}

namespace {

basis::Result<SteuerAntwort> ruf(const Dienst& d, std::string_view methode, std::string_view pfad,
                                 const std::optional<std::string_view>& rumpf) {
  const std::string basisAdresse = steuerBasis(d);
  basis::Anfrage anfrage{.methode = std::string(methode), .url = basisAdresse + std::string(pfad)};
  if (rumpf) {
    anfrage.rumpf = *rumpf;
    anfrage.kopfzeilen.emplace_back("Content-Type", "application/json");
  }
  if (auto ok = basis::anfragePruefen(anfrage); !ok) return basis::fehlschlag(ok.error());

  std::optional<basis::Klient> eigener;
  basis::Klient* klient = d.Klient.get();
  if (klient == nullptr) {
    eigener.emplace(basis::KlientEinstellungen{.zeitlimit = kZeitlimit});
    klient = &*eigener;
  }
  auto antwort = schicken(d, *klient, anfrage, basisAdresse);
  if (!antwort) return basis::fehlschlag(antwort.error());
  if (antwort->status < 400) {
    return SteuerAntwort{.status = antwort->status, .rumpf = std::move(antwort->rumpf)};
  }
  return basis::fehlschlag(ablehnung(antwort->status, std::move(antwort->rumpf)));
}

}  // namespace

basis::Result<SteuerAntwort> rufMitStatus(const Dienst& d, std::string_view methode,
                                          std::string_view pfad,
                                          const std::optional<basis::Json>& rumpf) {
  if (!rumpf) return ruf(d, methode, pfad, std::nullopt);
  const std::string bytes = basis::jsonText(*rumpf);
  return ruf(d, methode, pfad, bytes);
}

basis::Result<SteuerAntwort> rufMitStatusRoh(const Dienst& d, std::string_view methode,
                                             std::string_view pfad, std::string_view rumpfJson) {
  return ruf(d, methode, pfad, rumpfJson);
}

basis::Result<std::string> bearer(const Dienst& d) {
  if (!d.Token.empty()) {
    // Stored tokens are checked when they arrive, so only the environment can bring this one.
    if (!basis::kopfwertSendbar(d.Token)) return basis::fehlschlag(kSchluesselMitUmbruch());
    return d.Token;
  }
  if (!d.Verbinder) return basis::fehlschlag(kOhneSchluessel());
  if (d.ProjektFehler) return basis::fehlschlag(*d.ProjektFehler);
  return verbinderToken(d);
}

basis::Result<basis::Antwort> schicken(const Dienst& d, basis::Klient& klient,
                                       const basis::Anfrage& anfrage,
                                       std::string_view basisAdresse) {
  auto token = bearer(d);
  if (!token) return basis::fehlschlag(token.error());
  auto antwort = einmal(d, klient, anfrage, *token, basisAdresse);
  if (!antwort) return antwort;
  if (!d.Token.empty() || !d.Verbinder) return antwort;

  if (antwort->status == 401) {
    verbinderUngueltig(d);
    token = bearer(d);
    if (!token) return basis::fehlschlag(token.error());
    antwort = wiederholen(d, klient, anfrage, std::move(*antwort), *token, basisAdresse);
    if (!antwort) return antwort;
  }
  if (antwort->status != 403) return antwort;
  return erweiternUndWiederholen(d, klient, anfrage, std::move(*antwort), *token, basisAdresse);
}

basis::Result<basis::Antwort> einmal(const Dienst& d, basis::Klient& klient, basis::Anfrage anfrage,
                                     std::string_view token, std::string_view basisAdresse) {
  kopfSetzen(anfrage, "Authorization", "Bearer " + std::string(token));
  if (!d.Aufruf.empty()) kopfSetzen(anfrage, "X-Tavik-Call-Id", d.Aufruf);
  if (!d.Begruendung.empty()) {
    kopfSetzen(anfrage, "X-Tavik-Reason", basis::queryKomponente(d.Begruendung));
  }
  auto antwort = klient.senden(anfrage, basis::Kontext());
  if (!antwort) {
    // Once the head of the answer has arrived the control plane has answered. A refusal keeps
    // the part of its body that was read, which is enough for its status; a success without
    // its whole body is no success a tool could read.
    const auto* http = antwort.error().als<basis::HttpFehler>();
    if (http != nullptr && http->teilweise) {
      if (http->teilweise->status >= 400) return *http->teilweise;
      return basis::fehlschlag(
          unvollstaendig(klient, anfrage, http->teilweise->status, antwort.error()));
    }
    return basis::fehlschlag(basis::Error::mitUrsache(
        fmt::format("Tavik ist nicht erreichbar ({}): {}", basisFuerText(basisAdresse),
                    antwort.error().nachricht()),
        antwort.error()));
  }
  return antwort;
}

basis::Result<basis::Antwort> wiederholen(const Dienst& d, basis::Klient& klient,
                                          const basis::Anfrage& anfrage, basis::Antwort,
                                          std::string_view token, std::string_view basisAdresse) {
  // The earlier answer was read whole, so dropping it is all it needs; the body lives in the
  // caller's bytes, so the request can always go again.
  return einmal(d, klient, anfrage, token, basisAdresse);
}

std::optional<basis::Error> abbruch(const Dienst& d, const basis::Error& fehler) {
  if (!d.Kontext.beendet()) return std::nullopt;
  auto eigener = d.Kontext.fehler();
  if (!eigener || !(fehler == *eigener)) return std::nullopt;
  return d.Kontext.ursache();
}

}  // namespace tavik::mcp
